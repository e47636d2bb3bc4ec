// The Server's job done the plain Qt way, for the benchmark: QTcpServer,
// one QTcpSocket (so one socket notifier) per connection, all that is
// pending read on each readyRead, converted and written with PortOut, the
// latest text shown in a QLineEdit at most once a frame. What it costs
// beside the epoll baseline is what Qt's own loop costs.
//
// Usage: lpt_leanqt [port]   (listens on 127.0.0.1, window "Lean Qt LPT")
#include "common/CodeWordLink.h"
#include "common/PortAddress.h"
#include "io/PortOut.h"
#include "server/codeword/TextToInteger.h"

#include <QApplication>
#include <QHostAddress>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/resource.h>

namespace {

// 10,000 connections need more than a login's 1,024 descriptors.
void RaiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int port = argc > 1 ? std::atoi(argv[1]) : CODE_WORD_PORT;
    RaiseDescriptorLimit();

    QWidget window;
    window.setWindowTitle("Lean Qt LPT");
    auto* field = new QLineEdit(&window);
    field->setReadOnly(true);
    (new QVBoxLayout(&window))->addWidget(field);
    window.resize(240, 60);

    // The newest text waits for the next frame; one repaint however many came.
    QByteArray latest;
    QTimer frame;
    frame.setSingleShot(true);
    frame.setInterval(16);
    QObject::connect(
        &frame, &QTimer::timeout, [&] { field->setText(QString::fromLatin1(latest)); });

    QTcpServer server;
    server.setListenBacklogSize(LISTEN_BACKLOG);
    server.setMaxPendingConnections(LISTEN_BACKLOG);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
                latest = socket->readAll();
                if (!frame.isActive())
                    frame.start();
                try {
                    PortOut(LPT_DATA_PORT, TextToInteger(latest.toStdString()));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "lpt_leanqt: %s\n", e.what());
                }
            });
        }
    });
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        std::fprintf(stderr, "lpt_leanqt: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    window.show();
    return application.exec();
}

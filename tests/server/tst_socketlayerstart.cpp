// The socket layer failing to start while the Server's window is created.
// The layer is the application's, made by its first socket object and gone
// with the application object, so this runs in an application that has made
// none.
#include "platform/forms/Application.h"
#include "platform/sockets/SocketLayer.h"
#include "platform/sockets/SystemError.h"
#include "server/Unit1.h"
#include "tests/support/DescriptorExhaustion.h"
#include "tests/support/MessageBoxWatcher.h"

#include <QRegularExpression>
#include <QTest>

#include <cerrno>

class SocketLayerStartTest : public QObject {
    Q_OBJECT

private slots:
    void failingAtStartEndsTheProgram();
};

void SocketLayerStartTest::failingAtStartEndsTheProgram()
{
    // The first application's went with it.
    QVERIFY(!SocketLayer::Instance());
    MessageBoxWatcher boxes;
    {
        // No descriptor left for the socket layer's epoll instance.
        DescriptorExhaustion exhaustion(256);
        QVERIFY(exhaustion.Full());
        const int exitCode = Application->Run([] { return new TForm1(); });
        QVERIFY(exhaustion.Release());
        QCOMPARE(exitCode, 1);
    }
    QVERIFY(!SocketLayer::Instance());
    QTRY_COMPARE(boxes.shown().size(), 1);
    const auto& box = boxes.shown().front();
    QCOMPARE(box.title, QStringLiteral("Anwendungsfehler"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    const QRegularExpression expected(
        QStringLiteral("^Exception ESocketError in Modul tst_socketlayerstart bei [0-9A-F]{16}\\.\n"
                       "Windows-Socket-Fehler: .+ \\(24\\), auf API 'WSAStartup'\\.$"));
    QVERIFY2(expected.match(box.text).hasMatch(), qPrintable(box.text));

    // Descriptors again: the next window makes the layer after all.
    TForm1 form;
    QVERIFY(SocketLayer::Instance());
}

// The sanitizers check a type, the first time they meet it, through a pipe
// of their own, which a full descriptor table refuses. So a first
// application goes the same way once with descriptors to spare: a Server
// window, then the same failure raised by hand.
int GoTheSameWayOnce(int& argc, char** argv)
{
    TApplication first(argc, argv);
    const MessageBoxWatcher boxes;
    return Application->Run([]() -> TForm* {
        const TForm1 form;
        throw SocketApiError(EMFILE, "WSAStartup");
    });
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (GoTheSameWayOnce(argc, argv) != 1)
        return 1;
    TApplication application(argc, argv);
    SocketLayerStartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_socketlayerstart.moc"

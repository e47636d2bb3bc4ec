// lpt-port-view RECORD: the data lines of the virtual port, live. In a
// window where there is a display, else one line per change on stdout.

#include "io/virtual/view/DataLinesWindow.h"
#include "io/virtual/view/PortLogFollower.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_stopSignal[2] = { -1, -1 };

void OnStop(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(g_stopSignal[1], &byte, 1);
}

void PrintLine(const DataChange& change)
{
    std::printf("%s\n", ChangeLine(change).toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lpt-port-view RECORD\n");
        return 2;
    }
    // First of all, so that a stop never finds the view without its handler.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stopSignal) != 0)
        return 1;
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);

    const bool windowed
        = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    std::unique_ptr<QCoreApplication> application(
        windowed ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));

    PortLogFollower follower(QString::fromLocal8Bit(argv[1]));
    std::unique_ptr<DataLinesWindow> window;
    if (windowed) {
        window = std::make_unique<DataLinesWindow>();
        QObject::connect(
            &follower, &PortLogFollower::dataWritten, window.get(), &DataLinesWindow::Show);
        window->show();
    } else {
        QObject::connect(&follower, &PortLogFollower::dataWritten, PrintLine);
    }

    // Stopped when the program beside it ends: what was written until then
    // still shows.
    QSocketNotifier stop(g_stopSignal[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        follower.Poll();
        QCoreApplication::quit();
    });
    follower.Poll();
    return application->exec();
}

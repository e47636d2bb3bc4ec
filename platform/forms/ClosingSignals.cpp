#include "ClosingSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM, SIGINT and SIGHUP close the main window as its close button
// does. The handler only writes the signal's number into a pipe, which the
// loop watches; a second signal, while the first is still being handled,
// gets its default action and ends the process at once, even when the loop
// is held.
constexpr int kClosingSignals[] = { SIGTERM, SIGINT, SIGHUP };
int g_signalPipe[2] = { -1, -1 };
volatile std::sig_atomic_t g_closing = 0;

void PassSignalToLoop(int signal)
{
    if (g_closing) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_closing = 1;
    const int savedErrno = errno;
    const auto number = static_cast<unsigned char>(signal);
    (void)!write(g_signalPipe[1], &number, 1);
    errno = savedErrno;
}

void RestoreSignalDefaults()
{
    for (const int signal : kClosingSignals)
        std::signal(signal, SIG_DFL);
}

} // namespace

std::unique_ptr<ClosingSignals> ClosingSignals::Watch(std::function<void()> closeMainWindow)
{
    if (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    return std::unique_ptr<ClosingSignals>(new ClosingSignals(std::move(closeMainWindow)));
}

ClosingSignals::ClosingSignals(std::function<void()> closeMainWindow)
    : m_closeMainWindow(std::move(closeMainWindow))
    , m_notifier(std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read))
{
    QObject::connect(
        m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { TakeSignals(); });
    struct sigaction action { };
    action.sa_handler = PassSignalToLoop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kClosingSignals)
        sigaction(signal, &action, nullptr);
}

ClosingSignals::~ClosingSignals()
{
    RestoreSignalDefaults();
    m_notifier.reset();
    for (int& end : g_signalPipe)
        close(std::exchange(end, -1));
}

void ClosingSignals::TakeSignals()
{
    unsigned char numbers[16];
    while (read(g_signalPipe[0], numbers, sizeof numbers) > 0) { }
    m_closeMainWindow();
}

#include "platform/forms/ClosingSignals.h"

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
// The pipe's write end, for the handler; -1 while nothing watches.
volatile std::sig_atomic_t g_writeEnd = -1;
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
    (void)!write(g_writeEnd, &number, 1);
    errno = savedErrno;
}

} // namespace

std::unique_ptr<ClosingSignals> ClosingSignals::Watch(std::function<void()> closeMainWindow)
{
    int ends[2];
    if (g_writeEnd >= 0 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    return std::unique_ptr<ClosingSignals>(
        new ClosingSignals(UniqueFd(ends[0]), UniqueFd(ends[1]), std::move(closeMainWindow)));
}

ClosingSignals::ClosingSignals(
    UniqueFd readEnd, UniqueFd writeEnd, std::function<void()> closeMainWindow)
    : m_readEnd(std::move(readEnd))
    , m_writeEnd(std::move(writeEnd))
    , m_closeMainWindow(std::move(closeMainWindow))
    , m_notifier(m_readEnd.Get(), QSocketNotifier::Read)
{
    QObject::connect(
        &m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { TakeSignals(); });
    g_writeEnd = m_writeEnd.Get();
    struct sigaction action { };
    action.sa_handler = PassSignalToLoop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kClosingSignals)
        sigaction(signal, &action, nullptr);
}

ClosingSignals::~ClosingSignals()
{
    for (const int signal : kClosingSignals)
        std::signal(signal, SIG_DFL);
    g_writeEnd = -1;
}

void ClosingSignals::TakeSignals()
{
    unsigned char numbers[16];
    while (read(m_readEnd.Get(), numbers, sizeof numbers) > 0) { }
    m_closeMainWindow();
}

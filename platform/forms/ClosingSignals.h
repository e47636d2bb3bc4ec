#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP reach the loop as a call of closeMainWindow,
// as if the main window's close button were pressed.
class ClosingSignals {
public:
    // Null where the process watches them already, or no pipe was to be had.
    static std::unique_ptr<ClosingSignals> Watch(std::function<void()> closeMainWindow);
    // The signals' default actions again.
    ~ClosingSignals();
    ClosingSignals(const ClosingSignals&) = delete;
    ClosingSignals& operator=(const ClosingSignals&) = delete;

private:
    explicit ClosingSignals(std::function<void()> closeMainWindow);
    void TakeSignals();

    std::function<void()> m_closeMainWindow;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

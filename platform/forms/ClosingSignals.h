#pragma once

#include "platform/base/UniqueFd.h"

#include <QSocketNotifier>

#include <functional>
#include <memory>

// SIGTERM, SIGINT and SIGHUP reach the loop as a call of closeMainWindow,
// as if the main window's close button were pressed.
class ClosingSignals {
public:
    // Null where the process watches them already, or no pipe was to be had.
    static std::unique_ptr<ClosingSignals> Watch(std::function<void()> closeMainWindow);
    // The signals' default actions again, before the pipe that their
    // handler writes to closes.
    ~ClosingSignals();
    ClosingSignals(const ClosingSignals&) = delete;
    ClosingSignals& operator=(const ClosingSignals&) = delete;

private:
    ClosingSignals(UniqueFd readEnd, UniqueFd writeEnd, std::function<void()> closeMainWindow);
    void TakeSignals();

    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
    std::function<void()> m_closeMainWindow;
    // Goes before the descriptor it watches.
    QSocketNotifier m_notifier;
};

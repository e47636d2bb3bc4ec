#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

// Lets this process's loop run until the condition holds, at most timeoutMs.
template <typename Condition> bool Spin(Condition condition, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

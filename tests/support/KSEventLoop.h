#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

// Runs the main loop until the condition holds or the time is up; answers the condition.
inline bool ksSpinUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the main loop for the given time.
inline void ksSpinFor(int milliseconds)
{
    ksSpinUntil([] { return false; }, milliseconds);
}

#pragma once

#include <QString>

#include <functional>

// Delayed calls on the current thread's event loop, identified by a receiver and a call
// name (the name stands for the operation and, where one is given, its object).
//
// perform() schedules a call after a delay, optionally cancelling the receiver's pending
// calls of the same name first; queue() is the common form that cancels and schedules after
// 0.1 s, so that repeated requests within that time run once. A receiver cancels its calls
// with cancelAll() before it is destroyed.
class KSDelayedCall {
public:
    using Function = std::function<void()>;

    static void perform(const void* receiver, const QString& call, double seconds, Function function,
                        bool cancelPrevious);
    static void queue(const void* receiver, const QString& call, Function function);

    static void cancel(const void* receiver, const QString& call);
    static void cancelAll(const void* receiver);
    static bool isPending(const void* receiver, const QString& call);
    static int pendingCount(const void* receiver, const QString& call);

    static constexpr double QueueDelay = 0.1;
};

#pragma once

// Which thread is the main thread: the one that runs the event loop, where every file
// object, viewer, timer and notification lives.
class KSMainThread {
public:
    // True on the thread of the QCoreApplication (or, before one exists, the thread that
    // first asked).
    static bool isCurrent();
};

#pragma once

#include <QString>

#include <functional>

// The catch at the edges of the program. Errors inside Kestrel are values; an exception that
// still escapes (from the library, a failed allocation, a fault) is caught where control
// enters our code from outside: event handlers, delayed calls, worker threads. It is logged
// and handed to the process-wide handler, and the program goes on.
class KSExceptionGuard {
public:
    // Receives the exception's type name and its reason (what() for a std::exception). May be
    // called on any thread.
    using Handler = std::function<void(const QString& name, const QString& reason)>;

    // Runs fn; an exception escaping it is caught, logged as an error of className:method
    // and reported. Answers true when fn returned normally.
    static bool run(const char* className, const char* method, const std::function<void()>& fn);

    // Logs and reports an exception already caught by an edge of its own.
    static void report(const char* className, const char* method, const QString& name, const QString& reason);

    // The handler of every report; an empty handler leaves only the log line.
    static void setHandler(Handler handler);
};

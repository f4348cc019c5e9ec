/*
 * Runs a function inside a catch-all and turns an escaping exception into a log line, a call of
 * the installed handler and a false result. The one handler of the process sits behind a mutex;
 * setting it and reading it both take the lock.
 */
#include "util/KSExceptionGuard.h"

#include "util/KSLog.h"

#include <QMutex>
#include <QMutexLocker>

#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

QMutex& handlerMutex()
{
    static QMutex mutex;
    return mutex;
}
KSExceptionGuard::Handler& installedHandler()
{
    static KSExceptionGuard::Handler handler;
    return handler;
}

// The demangled name is allocated with malloc, hence the free as deleter; when demangling fails
// the raw name is used.
QString readableTypeName(const std::type_info* type)
{
    if (!type)
        return QStringLiteral("unknown exception");
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                          &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : type->name());
}

} // namespace

bool KSExceptionGuard::run(const char* className, const char* method, const std::function<void()>& fn)
{
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        // typeid on the reference gives the type thrown, such as std::runtime_error, not the base
        // class caught here.
        report(className, method, readableTypeName(&typeid(e)), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Not a std::exception: the runtime still knows the type that was thrown.
        report(className, method, readableTypeName(abi::__cxa_current_exception_type()),
               QStringLiteral("an exception without a reason"));
    }
    return false;
}

void KSExceptionGuard::report(const char* className, const char* method, const QString& name, const QString& reason)
{
    KSLog::error(className, method, QStringLiteral("uncaught exception %1: %2").arg(name, reason));
    Handler handler;
    {
        // The handler is copied under the lock and called after its release, so it may itself set
        // a handler or report without a deadlock.
        QMutexLocker lock(&handlerMutex());
        handler = installedHandler();
    }
    if (!handler)
        return;
    // A handler that throws must not undo the guard.
    try {
        handler(name, reason);
    } catch (...) {
        // Only logged: going through report again would call the failing handler once more.
        KSLog::error(className, method, QStringLiteral("the exception handler failed"));
    }
}

void KSExceptionGuard::setHandler(Handler handler)
{
    QMutexLocker lock(&handlerMutex());
    installedHandler() = std::move(handler);
}

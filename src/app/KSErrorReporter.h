#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

// Shows the user an exception that escaped to an edge of the program (see KSExceptionGuard):
// the reason is kept, replacing an earlier one not yet shown, and errorReport is queued on the
// main loop, where it shows "Internal Error". The program goes on.
class KSErrorReporter {
public:
    // The reporter of the program; install() it at start-up.
    static KSErrorReporter& shared();

    KSErrorReporter();
    ~KSErrorReporter();
    KSErrorReporter(const KSErrorReporter&) = delete;
    KSErrorReporter& operator=(const KSErrorReporter&) = delete;

    // Becomes the handler of every exception the guards catch, until this reporter is destroyed.
    void install();

    // Keeps the reason and queues errorReport on the main loop. Any thread.
    void uncaughtException(const QString& name, const QString& reason);

    // Shows the kept reason, once: "Internal Error" with "<reason>\nPlease restart Kestrel as
    // soon as possible". Main thread.
    void errorReport();

    // The reason waiting to be shown; empty once shown.
    QString lastReason() const;

private:
    void queueErrorReport();

    mutable QMutex m_mutex;
    QString m_reason;
    bool m_installed = false;
    // Lives on the main thread: a worker's report reaches the main loop through it, and
    // nothing posted to it runs once this reporter is gone.
    QObject m_mainThreadContext;
};

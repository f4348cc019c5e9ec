/*
 * Stands in for a back-end so that tests can watch a connection being started. Calls to
 * executeThreadCommand() and operationFinished() are logged and then passed on unchanged to
 * KSFileSystemRep, so the base class behaviour stays in play. loadHomeDirectory() makes its own
 * answer from the public fields, which a test sets before start-up to choose the outcome and reads
 * afterwards.
 */
#pragma once

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "util/KSMainThread.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>

// A file system for the application's tests: its start-up makes the root "/" and the home
// directory /home/tester the way a back-end does, and every start-up call is written to a log
// the test reads.
class KSAppTestFileSystem : public KSFileSystemRep {
public:
    // The log stays the caller's: only the pointer is kept, so the list must outlive this object.
    // With null nothing is recorded.
    explicit KSAppTestFileSystem(QStringList* log = nullptr, bool local = true)
        : m_log(log)
        , m_local(local)
    {
        setSeparatorString(QStringLiteral("/"));
        setSeparatorChar(QLatin1Char('/'));
    }

    QString protocolName() const override { return m_local ? QStringLiteral("Local File Viewer") : QStringLiteral("FTP"); }
    bool isLocal() const override { return m_local; }

    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override
    {
        // The line is written before the base class acts, and main= tells whether the call came on
        // the main thread.
        record(QStringLiteral("executeThreadCommand key=%1 op=%2 arg=%3 main=%4")
                   .arg(key, QString::number(op), arg.isValid() ? QStringLiteral("set") : QStringLiteral("none"),
                        KSMainThread::isCurrent() ? QStringLiteral("yes") : QStringLiteral("no")));
        return KSFileSystemRep::executeThreadCommand(key, op, arg, returnObject);
    }

    void operationFinished(const QString& key, const QVariant& data, int retCode) override
    {
        record(QStringLiteral("operationFinished key=%1 data=%2 ret=%3")
                   .arg(key, data.isValid() ? data.toString() : QStringLiteral("none"), QString::number(retCode)));
        KSFileSystemRep::operationFinished(key, data, retCode);
    }

    int loadHomeDirectory(QString& message) override
    {
        // The dictionary and the count are taken before the result is looked at, so a failed
        // start-up is recorded too; it then returns without setting root or home.
        loginDictAtStartUp = userDict();
        ++startUps;
        if (startUpResult != KSResultCode::Done) {
            message = failureMessage;
            return startUpResult;
        }
        setRootRep(KSFileRep::newWithType(KSFileType::Machine, QStringLiteral("machine"), this));
        setHomePath(QStringLiteral("/home/tester"));
        setHomeDirectoryRep(directoryForPath(QStringLiteral("/home/tester")));
        return KSResultCode::Done;
    }

    QVariantMap loginDictAtStartUp;
    int startUps = 0;
    int startUpResult = KSResultCode::Done;
    QString failureMessage;

private:
    void record(const QString& line)
    {
        if (m_log)
            m_log->append(line);
    }

    QStringList* m_log;
    bool m_local;
};

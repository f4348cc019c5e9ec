#pragma once

#include <QString>
#include <QVariant>

// An object that starts an operation and receives its result: every rep, and a file system
// for its start-up. The result always arrives on the main thread with the operation's key,
// the object the operation handed back (a message text, data, a list) and its result code.
class KSOperationTarget {
public:
    virtual ~KSOperationTarget() = default;
    virtual void operationFinished(const QString& key, const QVariant& data, int retCode) = 0;
};

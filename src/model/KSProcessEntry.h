#pragma once

#include "model/KSModelTypes.h"

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <memory>

class KSOperationTarget;
class OpObjectProtocol;

// What the model knows of one process-panel entry: the running operation's code and key,
// its source and target, its parameters and its operation object. The entry keeps its reps
// alive until the result has been delivered. The process panel owns the entries; the
// engine's KSProcessCell adds what the panel shows.
struct KSProcessEntry {
    KSProcessEntry() = default;
    virtual ~KSProcessEntry() = default;
    KSProcessEntry(const KSProcessEntry&) = delete;
    KSProcessEntry& operator=(const KSProcessEntry&) = delete;

    int op = 0;
    QString key;
    KSRepPtr srcRep;
    KSRepPtr targetRep;
    // Set instead of targetRep when the target is a file system (its start-up). Not owned:
    // a file system outlives its operations because closing waits for them.
    KSFileSystemRep* targetFileSystem = nullptr;
    QVariantMap infoDict;
    bool aborted = false;

    // The running operation object. It may be attached from the operation's worker thread,
    // so the pointer has a lock of its own. Do not call the setter while holding the
    // progress lock: the panel's cell takes it to learn the progress places.
    std::shared_ptr<OpObjectProtocol> opObject() const;
    virtual void setOpObject(std::shared_ptr<OpObjectProtocol> object);

    // The object that receives operationFinished(): the target rep, else the file system.
    KSOperationTarget* deliveryTarget() const;
    // The file systems of the source and the target (the target itself when it is one).
    KSFileSystemRep* srcFSRep() const;
    KSFileSystemRep* targetFSRep() const;

private:
    mutable QMutex m_opObjectLock;
    std::shared_ptr<OpObjectProtocol> m_opObject;
};

using KSProcessEntryPtr = std::shared_ptr<KSProcessEntry>;

#pragma once

#include "model/KSModelTypes.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class KSOperationTarget;
class OpObjectProtocol;

// What the model knows of one process-panel entry: the running operation's code and key,
// its source and target, its parameters and its operation object. The entry keeps its reps
// alive until the result has been delivered. The process panel owns the entries; the GUI's
// cell shows one.
struct KSProcessEntry {
    int op = 0;
    QString key;
    KSRepPtr srcRep;
    KSRepPtr targetRep;
    // Set instead of targetRep when the target is a file system (its start-up). Not owned:
    // a file system outlives its operations because closing waits for them.
    KSFileSystemRep* targetFileSystem = nullptr;
    QVariantMap infoDict;
    std::shared_ptr<OpObjectProtocol> opObject;
    bool aborted = false;

    // The object that receives operationFinished(): the target rep, else the file system.
    KSOperationTarget* deliveryTarget() const;
    // The file systems of the source and the target (the target itself when it is one).
    KSFileSystemRep* srcFSRep() const;
    KSFileSystemRep* targetFSRep() const;
};

using KSProcessEntryPtr = std::shared_ptr<KSProcessEntry>;

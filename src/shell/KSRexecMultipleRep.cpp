/*
 * Builds a selection of entries and duplicates it one entry at a time. Each entry gets a process
 * key and a placeholder in the selection's folder before the file system is asked to start the
 * copy, and both are undone when it does not start. Other codes are passed on to the base class.
 */
#include "shell/KSRexecMultipleRep.h"

#include "model/KSCodes.h"
#include "model/KSFileSystemRep.h"

std::shared_ptr<KSRexecMultipleRep> KSRexecMultipleRep::newWithReps(const KSFileRepList& reps, KSFileSystemRep* fsRep)
{
    auto selection = std::make_shared<KSRexecMultipleRep>(fsRep);
    selection->setFilename(QStringLiteral("%1 items").arg(reps.size()));
    selection->setSelectedArray(reps);
    return selection;
}

bool KSRexecMultipleRep::fileOp(int op, const KSFileRepPtr& source, const KSViewerPtr& sourceViewer)
{
    if (op != KSOperationCode::Duplicate)
        return KSFileRep::fileOp(op, source, sourceViewer);
    if (!fsRep())
        return false;

    const KSFileRepPtr subject = source ? source : sharedAs<KSFileRep>();
    const QVariantMap info{{QString::number(op), QVariant::fromValue(subject)}};
    KSFileRep* directory = parent();
    bool started = false;
    // A copy: the selection may change while the operations start.
    const KSFileRepList selected = selectedArray();
    for (const KSFileRepPtr& entry : selected) {
        const QString key = startOperation(op, entry, info);
        if (key.isEmpty())
            continue;
        KSFileRepPtr copy = entry->newRepOfSameClass(entry->fileType(), entry->duplicateName());
        copy->setRepStatus(KSRepStatus::Known, false);
        if (directory)
            directory->addFileRep(copy);
        if (fsRep()->fileOp(op, copy.get(), entry.get(), key) != 0) {
            started = true;
            continue;
        }
        if (directory)
            directory->removeRep(copy.get());
        // Nothing was started for this key, so no operation will end it later; without this call
        // the process entry from startOperation() would stay open.
        KSGenericRep::operationFinished(key, QVariant(), KSResultCode::Done);
    }
    return started;
}

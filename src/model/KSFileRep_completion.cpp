// The completion of an operation started from a file rep: failures become process-panel
// warnings, the directories and volumes an operation changed are loaded again, a finished
// checking phase of a transfer turns into its transfer phase, and the process entry ends
// with the generic completion.
#include "model/KSFileRep.h"

#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFSInfo.h"
#include "model/KSFileSystemRep.h"
#include "model/KSInspectorInterface.h"
#include "model/KSProcessPanelInterface.h"
#include "model/OpObjectProtocol.h"
#include "util/KSAlertPanel.h"
#include "util/KSLog.h"
#include "util/KSNotificationCenter.h"
#include "util/KSUserDefaults.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// A rep stored in an information dictionary, whichever pointer type it was stored as.
KSFileRepPtr fileRepIn(const QVariant& value)
{
    if (value.canConvert<KSFileRepPtr>())
        return value.value<KSFileRepPtr>();
    if (value.canConvert<KSRepPtr>())
        return std::dynamic_pointer_cast<KSFileRep>(value.value<KSRepPtr>());
    return nullptr;
}

KSFileRepPtr sharedFileRep(KSFileRep* rep) { return rep ? rep->sharedAs<KSFileRep>() : nullptr; }

// The size of the file itself at path (a link's own size, not its target's); -1 when it
// cannot be read.
double sizeWithoutFollowingLinks(const QString& path)
{
    struct stat info {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return double(info.st_size);
}

// The process panel shows the entry's new phase: its title in the list and, for the
// selected entry, its text. The model and the engine are one library; a registry other
// than the engine's (a test's) is only asked to refresh its progress.
} // namespace

QString KSFileRep::failureText(const QVariant& data) const
{
    if (data.typeId() == QMetaType::QByteArray) {
        // The bytes are a C string: a NUL ends the text.
        const QByteArray bytes = data.toByteArray();
        const qsizetype length = qstrnlen(bytes.constData(), size_t(bytes.size()));
        if (fsRep())
            return fsRep()->convertStringFromExternalEncodingCString(bytes.constData(), length);
        return QString::fromLocal8Bit(bytes.constData(), length);
    }
    if (data.typeId() == QMetaType::QStringList)
        return data.toStringList().join(QLatin1Char('\n'));
    return data.toString();
}

void KSFileRep::warnAboutFailure(const QString& key, int code, const QVariant& data) const
{
    QString message = failureText(data);
    // A failure always tells the user something: without a usable text, the operation's name.
    if (message.trimmed().size() <= 1)
        message = QStringLiteral("%1 Failed").arg(opName(code));
    KSProcessPanelInterface::shared().warningForOpKey(key, message, {}, {}, {}, {}, nullptr);
}

void KSFileRep::operationFinished(const QString& key, const QVariant& data, int retCode)
{
    const KSProcessEntryPtr cell = KSProcessPanelInterface::shared().processCellWithKey(key);
    if (!cell)
        return;
    // The entry or a refreshed directory may hold the last reference to this rep.
    const KSRepPtr keepAlive = weak_from_this().lock();
    const int code = cell->op;
    const bool beepAfterFileOp = KSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("BeepAfterFileOp"));

    // A failed directory load has set its status already and shows no warning.
    if (retCode == KSResultCode::ConnectionFailed || (retCode == KSResultCode::Failed && code != KSOperationCode::LoadDirectory))
        warnAboutFailure(key, code, data);

    if (retCode == KSResultCode::ConnectionFailed) {
        // A load's end is announced once, by the generic completion below.
        setRepStatus(KSRepStatus::FailedFatally, !isLoadOperation(code));
    } else {
        FollowUp followUp;
        const CompletionStep step = handleCompletion(*cell, data, retCode, followUp);
        if (step == CompletionStep::TransferContinues)
            return;
        if (step == CompletionStep::FollowUp) {
            if (followUp.refreshRep) {
                followUp.refreshRep->invalidateStatus();
                followUp.refreshRep->validate();
            }
            if (followUp.refreshVolume && fsRep())
                fsRep()->invalidateFSInfo();
            if (followUp.beep && beepAfterFileOp && retCode == KSResultCode::Done)
                KSAlertPanel::shared().beep();
        }
    }

    // A killed load leaves the folder failed; the one announcement below says it was stopped.
    if (retCode == KSResultCode::Killed && isLoadOperation(code) && repStatus() == KSRepStatus::FailedFatally)
        m_loadStopped = true;
    if (fsRep())
        fsRep()->displayAvailSpace();
    KSGenericRep::operationFinished(key, data, retCode);
}

KSFileRep::CompletionStep KSFileRep::handleCompletion(KSProcessEntry& cell, const QVariant& data, int retCode,
                                                      FollowUp& followUp)
{
    const bool done = retCode == KSResultCode::Done;
    const KSFileRepPtr target = std::dynamic_pointer_cast<KSFileRep>(cell.targetRep);
    switch (cell.op) {
    case KSOperationCode::SetPermissions:
        followUp.refreshRep = sharedFileRep(parent());
        invalidateStatus();
        if (!isMultiple())
            validate();
        break;
    case KSOperationCode::LoadFileSystemInfo:
        if (KSFSInfoPtr info = fsInfo())
            info->operationFinished(cell.key, data, retCode);
        break;
    case KSOperationCode::Rename:
        if (done)
            changeNameFinished(cell);
        followUp.refreshRep = sharedFileRep(parent());
        invalidateStatus();
        validate();
        break;
    case KSOperationCode::Sizing:
        KSInspectorInterface::shared().update();
        break;
    case KSOperationCode::Move:
        if (KSFileRepPtr moved = fileRepIn(cell.infoDict.value(QStringLiteral("13")))) {
            if (KSFileRep* from = moved->parent(); from && from != moved.get()) {
                from->invalidateStatus();
                from->validate();
            }
        }
        followUp.refreshRep = sharedFileRep(directoryAncestor());
        followUp.refreshVolume = true;
        break;
    case KSOperationCode::Copy:
    case KSOperationCode::Link:
        followUp.refreshRep = sharedFileRep(directoryAncestor());
        followUp.refreshVolume = true;
        break;
    case KSOperationCode::Destroy:
        followUp.refreshRep = sharedFileRep(parent());
        followUp.refreshVolume = true;
        if (done) {
            if (KSFileRepPtr destroyed = fileRepIn(cell.infoDict.value(QStringLiteral("16"))))
                destroyed->deleteSelf();
        }
        break;
    case KSOperationCode::Compress:
    case KSOperationCode::Duplicate:
    case KSOperationCode::Decompress:
        followUp.refreshRep = sharedFileRep(parent());
        followUp.refreshVolume = true;
        break;
    case KSOperationCode::NewFolder:
    case KSOperationCode::NewFile:
        // The placeholder went into the directory ancestor; listing it again removes it.
        if (!done)
            followUp.refreshRep = sharedFileRep(directoryAncestor());
        break;
    case KSOperationCode::SetGroup:
        followUp.refreshRep = sharedFileRep(parent());
        break;
    case KSOperationCode::RemoteToLocalCheck:
    case KSOperationCode::OpenDocumentCheck:
    case KSOperationCode::LocalToRemoteCheck:
    case KSOperationCode::SaveBackCheck:
    case KSOperationCode::RemoteToRemoteCheck:
        return checkingPhaseFinished(cell, retCode);
    case KSOperationCode::RemoteToLocalTransfer:
        if (done) {
            followUp.refreshRep = target;
            followUp.beep = true;
        }
        cell.op = KSOperationCode::RemoteToLocalCheck;
        if (retCode == KSResultCode::StoppedByUser)
            return CompletionStep::EndEntry;
        break;
    case KSOperationCode::LocalToRemoteTransfer:
        if (done) {
            followUp.refreshRep = target;
            followUp.beep = true;
        }
        cell.op = KSOperationCode::LocalToRemoteCheck;
        break;
    case KSOperationCode::OpenDocumentTransfer:
        if (done)
            KSNotificationCenter::privateCenter().post(QStringLiteral("KS_INIT_%1").arg(identityNumber()), this);
        cell.op = KSOperationCode::OpenDocumentCheck;
        if (retCode == KSResultCode::StoppedByUser)
            return CompletionStep::EndEntry;
        break;
    case KSOperationCode::SaveBackTransfer:
        if (done && cell.infoDict.contains(QStringLiteral("saveBackNewSize")))
            setFSize(cell.infoDict.value(QStringLiteral("saveBackNewSize")).toDouble());
        break;
    case KSOperationCode::RemoteToRemoteTransfer:
        if (done) {
            followUp.refreshRep = target;
            followUp.beep = true;
        }
        cell.op = KSOperationCode::RemoteToRemoteCheck;
        break;
    default:
        break;
    }
    return CompletionStep::FollowUp;
}

bool KSFileRep::prepareSaveBack(KSProcessEntry& cell)
{
    if (isLink()) {
        const QString stop = QStringLiteral("Stop monitoring this document");
        const QString answer = KSAlertPanel::run(
            QStringLiteral("Alert"),
            QStringLiteral("The document you are trying to save is a link. Kestrel opened the file the link points "
                           "to, but saving back this document may fail because of ownership or permission problems. "
                           "If it succeeds, it will replace the link with an actual copy of the document!"),
            {QStringLiteral("Cancel"), QStringLiteral("Save Back Anyway"), stop});
        if (answer == stop)
            KSDocumentMonitorInterface::shared().documentClosed(sharedAs<KSFileRep>());
        if (answer != QStringLiteral("Save Back Anyway"))
            return false;
    }
    // The local copy: stored under the code's text by copyLocalPath(), else the source.
    KSFileRepPtr localCopy = fileRepIn(cell.infoDict.value(QString::number(KSOperationCode::SaveBackCheck)));
    if (!localCopy)
        localCopy = std::dynamic_pointer_cast<KSFileRep>(cell.srcRep);
    cell.infoDict.insert(QStringLiteral("saveBackNewSize"),
                         sizeWithoutFollowingLinks(localCopy ? localCopy->fullPath() : QString()));
    return true;
}

KSFileRep::CompletionStep KSFileRep::checkingPhaseFinished(KSProcessEntry& cell, int retCode)
{
    // Only a check that completed leads to a transfer; a failed, killed or stopped check
    // ends the entry (its warning has been posted).
    if (retCode != KSResultCode::Done)
        return CompletionStep::EndEntry;
    const std::shared_ptr<OpObjectProtocol> opObject = cell.opObject();
    if (!opObject) {
        KSLog::error("KSFileRep", "operationFinished",
                     QStringLiteral("%1 has no operation object, cannot transfer").arg(opName(cell.op)));
        return CompletionStep::EndEntry;
    }
    opObject->preTransferFinished();

    int transferCode = 0;
    bool assembles = true;
    switch (cell.op) {
    case KSOperationCode::RemoteToLocalCheck: transferCode = KSOperationCode::RemoteToLocalTransfer; break;
    case KSOperationCode::OpenDocumentCheck:
        transferCode = KSOperationCode::OpenDocumentTransfer;
        assembles = false;
        break;
    case KSOperationCode::LocalToRemoteCheck: transferCode = KSOperationCode::LocalToRemoteTransfer; break;
    case KSOperationCode::SaveBackCheck:
        if (!prepareSaveBack(cell))
            return CompletionStep::EndEntry;
        transferCode = KSOperationCode::SaveBackTransfer;
        assembles = false;
        break;
    case KSOperationCode::RemoteToRemoteCheck: transferCode = KSOperationCode::RemoteToRemoteTransfer; break;
    default: return CompletionStep::EndEntry;
    }
    cell.op = transferCode;
    if (assembles && opObject->assembleFinalTransferObjects(transferCode) == KSResultCode::StoppedByUser)
        return CompletionStep::EndEntry;

    KSProcessPanelInterface::shared().entryChanged(cell);
    if (fsRep())
        fsRep()->displayMessage();

    // The transfer phase runs on the file system of the far side.
    KSFileSystemRep* farSide = nullptr;
    int started = 0;
    switch (transferCode) {
    case KSOperationCode::RemoteToLocalTransfer:
    case KSOperationCode::OpenDocumentTransfer:
        // A document is fetched by an entry of its own rep, which has no source.
        farSide = cell.srcRep ? cell.srcRep->fsRep() : fsRep();
        if (farSide)
            started = farSide->concludeRemoteToLocal(opObject.get(), transferCode);
        break;
    case KSOperationCode::LocalToRemoteTransfer:
    case KSOperationCode::SaveBackTransfer:
        farSide = cell.targetRep ? cell.targetRep->fsRep() : nullptr;
        if (farSide)
            started = farSide->concludeLocalToRemote(opObject.get(), transferCode);
        break;
    case KSOperationCode::RemoteToRemoteTransfer:
        farSide = cell.targetRep ? cell.targetRep->fsRep() : nullptr;
        if (farSide)
            started = farSide->concludeRemoteToRemote(opObject.get(), transferCode);
        break;
    default: break;
    }
    if (started == 0) {
        // Nothing runs that could end the entry later, and nothing was moved.
        warnAboutFailure(cell.key, transferCode, QVariant());
        return CompletionStep::EndEntry;
    }
    return CompletionStep::TransferContinues;
}

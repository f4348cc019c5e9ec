// Backups before overwriting on an FTP host: the file a top-level item of a transfer replaces
// steps aside under a free backup name ("name_", or "name__" ... when that is taken) before
// the item is sent, is deleted once the item has arrived, and takes its own name again when
// the item failed or was killed. The item itself is stored under a temporary name and renamed
// into place only when complete (KSFTPOperation_transfer.cpp), so the backup is what makes
// room for that rename on servers that do not rename over an existing file, and what puts
// the user's file back whatever went wrong.
#include "ftp/KSFTPOperation.h"

#include "engine/KSFileTransfer.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "util/KSPrintableText.h"

using Code = KSOperationCode;
using Result = KSResultCode;

namespace {

// How many names ("name_", "name__", ...) a backup tries before it gives up.
constexpr int kBackupCandidates = 16;

} // namespace

bool KSFTPOperation::writesToThisHost(int op)
{
    return op == Code::LocalToRemoteTransfer || op == Code::SaveBackTransfer || op == Code::RemoteToRemoteTransfer;
}

int KSFTPOperation::assembleFinalTransferObjects(int op)
{
    const int result = KSConnection::assembleFinalTransferObjects(op);
    // The worker never reads the target folder's rep: what the backups need of its listing
    // is copied here, on the main thread, for each top-level name.
    m_replacedEntries.clear();
    const KSFileRepPtr& folder = targetRep();
    if (!writesToThisHost(op) || !folder)
        return result;
    for (const KSFileTransferPtr& item : transferObjects()) {
        const KSFileRep* rep = item ? item->fileRep() : nullptr;
        if (!rep)
            continue;
        ReplacedEntry entry;
        const KSFileRepPtr existing = folder->fileWithName(rep->filename());
        entry.exists = bool(existing);
        entry.isDirectory = existing && existing->isDirectory();
        QString backup = rep->filename() + QLatin1Char('_');
        for (int i = 0; i < kBackupCandidates && folder->fileWithName(backup); ++i)
            backup += QLatin1Char('_');
        entry.firstFreeBackup = backup;
        m_replacedEntries.insert(rep->filename(), entry);
    }
    return result;
}

std::optional<bool> KSFTPOperation::plainFileExists(const QByteArray& hostName, KSFileHandle* control)
{
    // A plain file answers SIZE (in binary mode) or MDTM; a server that has the command
    // answers 550 for a name it has no file of. A folder answers neither, but a file is never
    // renamed over a folder either. Without either command nothing can be told.
    KSFTPFileSystemRep* fs = ftpFileSystem();
    if (!fs || connStatus() != 1)
        return std::nullopt;
    bool absent = false;
    if (remoteSize(hostName, control))
        return true;
    if (connStatus() != 1)
        return std::nullopt;
    absent = fs->hasSizeCommand() >= 0 && m_reply.answered() && m_reply.code == 550;
    if (remoteModificationDate(hostName, control))
        return true;
    if (connStatus() != 1)
        return std::nullopt;
    absent = absent || (fs->hasMDTMCommand() >= 0 && m_reply.answered() && m_reply.code == 550);
    if (absent)
        return false;
    return std::nullopt;
}

std::optional<QByteArray> KSFTPOperation::backupRemoteEntry(const QByteArray& hostName, const ReplacedEntry* listed,
                                                          KSFileHandle* control)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    if (!fs || !control || connStatus() != 1)
        return std::nullopt;
    if (listed && listed->isDirectory)
        return std::nullopt;
    command(QStringLiteral("TYPE I"), control);

    // Is there a file to back up? The server says so; the folder's listing when it cannot.
    if (!(listed && listed->exists)) {
        const std::optional<bool> exists = plainFileExists(hostName, control);
        if (!exists.value_or(listed && listed->exists))
            return std::nullopt;
    }

    // The first name of "name_", "name__" ... that neither the listing nor the server knows.
    // A name the server cannot tell about counts as free only when the listing was there.
    QString error;
    QByteArray backup = hostName + '_';
    if (listed) {
        const QByteArray planned = commandWithArgument("RNTO", listed->firstFreeBackup, fs, &error);
        if (!planned.isEmpty())
            backup = planned.mid(5);
    }
    bool free = false;
    for (int i = 0; i < kBackupCandidates && connStatus() == 1; ++i) {
        const std::optional<bool> taken = plainFileExists(backup, control);
        if (taken == false || (!taken && listed && connStatus() == 1)) {
            free = true;
            break;
        }
        if (!taken)
            break; // nothing tells whether the name is free: no backup rather than a guess
        backup += '_';
    }
    if (!free || connStatus() != 1) {
        if (connStatus() == 1)
            appendErrorText(QStringLiteral("Could not make backup: no free name beside %1\n").arg(shownName(hostName)));
        return std::nullopt;
    }

    const QByteArray from = commandWithArgument("RNFR", hostName, &error);
    const QByteArray to = commandWithArgument("RNTO", backup, &error);
    if (from.isEmpty() || to.isEmpty())
        return std::nullopt;
    // Anything but "350" (a 550 when nothing of that name is there) means there is nothing
    // to back up.
    if (!commandBytes(from, control).is(KSFTPReplyClass::Intermediate))
        return std::nullopt;
    const KSFTPReply& renamed = commandBytes(to, control);
    if (renamed.isPositive())
        return backup;
    if (renamed.read == KSFTPReply::Read::Stopped)
        return std::nullopt;
    appendErrorText(QStringLiteral("Could not make backup:"));
    updateErrorString();
    appendErrorText(QStringLiteral("\n"));
    return std::nullopt;
}

QString KSFTPOperation::backupFileTransfer(KSFileTransfer* item)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    const KSFileRep* rep = item ? item->fileRep() : nullptr;
    // A link the connection does not copy is left out by the transfer: the file it would have
    // replaced stays as it is, with no backup to be thrown away afterwards.
    if (rep && rep->isLink() && fs && !fs->shouldCopyLinks() && item->opNeeded() != KSFileTransfer::RecreateLink)
        return QString();
    if (!writesToThisHost(m_op))
        return KSConnection::backupFileTransfer(item);
    if (!fs || !rep || connStatus() != 1)
        return QString();
    // A folder is merged into a folder of its name: each file in it replaces its namesake
    // only once it has arrived whole. A VMS server keeps the earlier version of a file by
    // itself.
    if (rep->isDirectory() || fs->ftpStyle() == KSFTPListingStyle::VMSUnixLike)
        return QString();
    QString error;
    const QByteArray named = commandWithArgument("RNFR", rep->filename(), fs, &error);
    if (named.isEmpty())
        return QString();
    const QByteArray hostName = named.mid(5);
    if (!isSingleEntryName(hostName))
        return QString(); // the item itself is refused by the transfer
    const auto planned = m_replacedEntries.constFind(rep->filename());
    const ReplacedEntry* listed = planned == m_replacedEntries.constEnd() ? nullptr : &*planned;
    const std::optional<QByteArray> backup = backupRemoteEntry(hostName, listed, targetHandle().get());
    if (!backup)
        return QString();
    const QString backupName = fs->convertStringFromExternalEncodingCString(backup->constData(), backup->size());
    m_backups.insert(backupName, Backup{*backup, hostName});
    return backupName;
}

int KSFTPOperation::removeBackupFile(const QString& backupName)
{
    if (!writesToThisHost(m_op))
        return KSConnection::removeBackupFile(backupName);
    if (backupName.isEmpty())
        return Result::Done;
    const auto found = m_backups.constFind(backupName);
    if (found == m_backups.constEnd())
        return Result::Done;
    const Backup backup = *found;
    m_backups.remove(backupName);
    QString error;
    const QByteArray remove = commandWithArgument("DELE", backup.backupName, &error);
    if (!remove.isEmpty() && commandBytes(remove, targetHandle().get()).isPositive())
        return Result::Done;
    appendErrorText(QStringLiteral("Could not remove backup file %1:").arg(shownName(backup.backupName)));
    updateErrorString();
    appendErrorText(QStringLiteral("\n"));
    return Result::Failed;
}

std::shared_ptr<KSFileHandle> KSFTPOperation::handleForRepairs()
{
    const std::shared_ptr<KSFileHandle> control = targetHandle();
    if (connStatus() == 1 && control && control->isValidHandle())
        return control;
    // Killed: the kill closed the control connection in the middle of whatever it was doing.
    // The user's file is put back over a connection of its own, which a second kill closes
    // like any other.
    KSRemoteFileSystemRep* pool = handlePool();
    if (!pool)
        return nullptr;
    if (control) {
        setTargetHandle(nullptr);
        pool->handleReleased(control);
    }
    QString reason;
    std::shared_ptr<KSFileHandle> fresh = pool->getFileHandle(reason);
    if (!fresh)
        return nullptr;
    setTargetHandle(fresh);
    m_repairStatus.store(1);
    return fresh;
}

const KSFTPReply& KSFTPOperation::repairCommand(const QByteArray& bytes, KSFileHandle* handle)
{
    // After a kill the operation's status word is 0 and would stop every read at once.
    if (connStatus() == 1)
        return commandBytes(bytes, handle);
    KSFTPFileSystemRep* fs = ftpFileSystem();
    if (!fs) {
        m_reply = KSFTPReply::notSent();
        return m_reply;
    }
    return fs->commandWithFlags(bytes, 1, handle, m_reply, &m_repairStatus);
}

int KSFTPOperation::restoreBackup(const QString& backupName, KSFileRep* rep)
{
    if (!writesToThisHost(m_op))
        return KSConnection::restoreBackup(backupName, rep);
    const auto found = backupName.isEmpty() ? m_backups.constEnd() : m_backups.constFind(backupName);
    if (found == m_backups.constEnd() && m_leftoverPart.isEmpty())
        return Result::Done;
    const std::optional<Backup> backup =
        found == m_backups.constEnd() ? std::nullopt : std::optional<Backup>(*found);
    if (backup)
        m_backups.remove(backupName);
    const QByteArray leftover = std::exchange(m_leftoverPart, QByteArray());

    const bool killed = connStatus() != 1;
    std::shared_ptr<KSFileHandle> control = handleForRepairs();
    QString error;
    if (control && killed) {
        // A fresh connection starts in the home folder; the names are the target folder's.
        const QByteArray change = commandWithArgument("CWD", targetDir(), ftpFileSystem(), &error);
        if (change.isEmpty() || !repairCommand(change, control.get()).isPositive())
            control.reset();
    }
    if (!control) {
        if (backup)
            appendErrorText(QStringLiteral("\nCould not restore the original: no connection to the server; it is kept "
                                           "as %1")
                                .arg(shownName(backup->backupName)));
        return backup ? int(Result::Failed) : int(Result::Done);
    }
    // What a killed upload left under its temporary name goes first.
    if (!leftover.isEmpty()) {
        const QByteArray remove = commandWithArgument("DELE", leftover, &error);
        if (!remove.isEmpty())
            repairCommand(remove, control.get());
    }
    if (!backup)
        return Result::Done;
    const QByteArray from = commandWithArgument("RNFR", backup->backupName, &error);
    const QByteArray to = commandWithArgument("RNTO", backup->originalName, &error);
    if (!from.isEmpty() && !to.isEmpty() && repairCommand(from, control.get()).is(KSFTPReplyClass::Intermediate) &&
        repairCommand(to, control.get()).isPositive()) {
        appendErrorText(
            QStringLiteral("\n%1 on the server is as it was before the transfer").arg(shownName(backup->originalName)));
        return Result::Done;
    }
    appendErrorText(QStringLiteral("\nCould not restore the original:"));
    updateErrorString();
    appendErrorText(QStringLiteral("\nThe original %1 is kept as %2")
                        .arg(shownName(backup->originalName), shownName(backup->backupName)));
    return Result::Failed;
}

#include "engine/KSConnection.h"

#include "engine/KSFileHandle.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProcessPanelInterface.h"
#include "util/KSEntryName.h"
#include "util/KSStringAdditions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/time.h>

// The planning of a transfer between file systems (the questions, on the main thread) and
// its transfer phase (on the worker): directories are made, every file is sent by the
// back-end's primitive, links are recreated, and a replaced local entry is kept as a backup
// until its item has arrived.

using Code = KSOperationCode;
using Result = KSResultCode;

namespace {

// A question that could not be asked (no panel, no entry) is never taken as consent.
bool isUnanswered(int button) { return button < 1; }

} // namespace

int KSConnection::warn(const QString& message, const QString& b1, const QString& b2, const QString& b3,
                       const QString& b4, bool* repeat)
{
    *repeat = false;
    return KSProcessPanelInterface::shared().warningForOpKey(m_connectionKey, message, b1, b2, b3, b4, repeat);
}

// --- Planning (main thread) -------------------------------------------------------------------

int KSConnection::assembleFinalTransferObjects(int)
{
    // The planning runs on the main thread and reads only the reps: it takes no connection.
    // Taking one may wait for the network (a connection test, a new connection and its login,
    // or a free place in a full pool); the transfer phase takes it on its own worker.
    m_totalTransferSize = 0;
    m_transferredBytes.store(0, std::memory_order_relaxed);
    NameAnswer remembered = NameAnswer::None;
    QList<KSFileTransfer*> skipList;
    int result = Result::Done;

    for (qsizetype i = m_transferObjects.size() - 1; i >= 0; --i) {
        KSFileTransfer* item = m_transferObjects.at(i).get();
        const bool exists = m_targetRep && item->fileRep() && m_targetRep->fileWithName(item->fileRep()->filename());
        if (exists) {
            bool skip = false;
            const int answer = askAboutExistingName(item, &remembered, &skip);
            if (answer == Result::StoppedByUser) {
                result = Result::StoppedByUser;
                break;
            }
            if (skip) {
                skipList.append(item);
                continue;
            }
        }
        if (checkFileAttribs(item) == Result::StoppedByUser) {
            result = Result::StoppedByUser;
            break;
        }
    }

    for (KSFileTransfer* skipped : std::as_const(skipList))
        m_transferObjects.removeIf([skipped](const KSFileTransferPtr& item) { return item.get() == skipped; });
    if (m_transferObjects.isEmpty())
        return Result::StoppedByUser;
    return result;
}

int KSConnection::askAboutExistingName(KSFileTransfer* item, NameAnswer* remembered, bool* skip)
{
    if (*remembered == NameAnswer::Skip) {
        *skip = true;
        return Result::Done;
    }
    if (*remembered == NameAnswer::Replace)
        return Result::Done;

    const KSFileRep* rep = item->fileRep();
    const QChar separator = rep->fsRep() ? rep->fsRep()->separatorChar() : QLatin1Char('/');
    bool repeat = false;
    // Joined as a path, so that a file in the root folder reads "/name", not "//name".
    const QString path = m_targetDir.isEmpty() ? rep->filename()
                                            : KSStringAdditions::stringByAppendingPathComponent(m_targetDir, rep->filename(), separator);
    const int button = warn(QStringLiteral("%1 already exist").arg(path),
                            QStringLiteral("Replace"), QStringLiteral("Skip this file"), QStringLiteral("Abort all"),
                            QString(), &repeat);
    if (button == 2) {
        *skip = true;
        if (repeat)
            *remembered = NameAnswer::Skip;
        return Result::Done;
    }
    if (button == 3 || isUnanswered(button))
        return Result::StoppedByUser;
    if (repeat)
        *remembered = NameAnswer::Replace;
    return Result::Done;
}

int KSConnection::checkFileAttribs(KSFileTransfer* item)
{
    for (const KSFileTransferPtr& child : item->transferObjects()) {
        if (checkFileAttribs(child.get()) == Result::StoppedByUser)
            return Result::StoppedByUser;
    }
    KSFileRep* rep = item->fileRep();
    if (!rep)
        return Result::Done;

    if (!rep->isReadable()) {
        bool goOn = false;
        const int answer = askUnreadable(item, &goOn);
        if (!goOn)
            return answer;
    }
    if (rep->isLink())
        return askLink(item);
    m_totalTransferSize += std::max(0.0, rep->fSize());
    return Result::Done;
}

int KSConnection::askUnreadable(KSFileTransfer* item, bool* goOn)
{
    *goOn = false;
    if (m_repeatUnrOp == KSFileTransfer::CopyItem) {
        item->setOpNeeded(KSFileTransfer::CopyItem);
        *goOn = true;
        return Result::Done;
    }
    if (m_repeatUnrOp == KSFileTransfer::SkipItem) {
        item->setOpNeeded(KSFileTransfer::SkipItem);
        return Result::Done;
    }
    bool repeat = false;
    const int button =
        warn(QStringLiteral("%1 is not readable.Copying is likely to fail").arg(item->fileRep()->fullPath()),
             QStringLiteral("Abort all"), QStringLiteral("Skip this file"), QStringLiteral("Try anyway"), QString(),
             &repeat);
    if (button == 2) {
        item->setOpNeeded(KSFileTransfer::SkipItem);
        if (repeat)
            m_repeatUnrOp = KSFileTransfer::SkipItem;
        return Result::Done;
    }
    if (button == 3) {
        item->setOpNeeded(KSFileTransfer::CopyItem);
        if (repeat)
            m_repeatUnrOp = KSFileTransfer::CopyItem;
        *goOn = true;
        return Result::Done;
    }
    return Result::StoppedByUser;
}

int KSConnection::askLink(KSFileTransfer* item)
{
    KSFileRep* rep = item->fileRep();
    // Copying a link sends what it points to; a local link's own size is that of its text.
    double size = std::max(0.0, rep->fSize());
    if (isLocalRep(rep)) {
        const QFileInfo pointedAt(rep->fullPath());
        size = pointedAt.isFile() ? double(pointedAt.size()) : 0.0;
    }
    switch (m_repeatLinkOp) {
    case 1:
        item->setOpNeeded(KSFileTransfer::CopyItem);
        m_totalTransferSize += size;
        return Result::Done;
    case 2:
        item->setOpNeeded(KSFileTransfer::RecreateLink);
        return Result::Done;
    case 3:
        item->setOpNeeded(KSFileTransfer::SkipItem);
        return Result::Done;
    default:
        break;
    }
    bool repeat = false;
    const int button = warn(QStringLiteral("%1 is a symbolic link").arg(rep->fullPath()), QStringLiteral("Copy"),
                            QStringLiteral("Abort all"), QStringLiteral("Skip"), QStringLiteral("New Link"), &repeat);
    switch (button) {
    case 1:
        item->setOpNeeded(KSFileTransfer::CopyItem);
        m_totalTransferSize += size;
        if (repeat)
            m_repeatLinkOp = 1;
        return Result::Done;
    case 3:
        item->setOpNeeded(KSFileTransfer::SkipItem);
        if (repeat)
            m_repeatLinkOp = 3;
        return Result::Done;
    case 4:
        item->setOpNeeded(KSFileTransfer::RecreateLink);
        if (repeat)
            m_repeatLinkOp = 2;
        return Result::Done;
    default:
        return Result::StoppedByUser;
    }
}

// --- Transfer phase (worker thread) ------------------------------------------------------------

int KSConnection::executeFileTransfer()
{
    KSFileRep* sourceParent = m_srcRep ? m_srcRep->parent() : nullptr;
    m_srcDir = sourceParent ? sourceParent->fullPath() : QString();
    m_targetDir = m_targetRep ? m_targetRep->fullPath() : QString();

    int changed = Result::Done;
    if (isLocalTargetCode(m_op)) {
        changed = cdToDir(m_srcDir, targetHandle().get());
    } else if (m_op == Code::RemoteToRemoteTransfer) {
        cdToDir(m_srcDir, srcHandle().get());
        changed = cdToDir(m_targetDir, targetHandle().get());
    } else if (m_op == Code::LocalToRemoteTransfer || m_op == Code::SaveBackTransfer) {
        changed = cdToDir(m_targetDir, targetHandle().get());
    }
    if (changed != Result::Done)
        return changed;

    // A copy: the list must not change under the walk.
    const KSFileTransferList items = m_transferObjects;
    for (const KSFileTransferPtr& item : items) {
        // A skipped item leaves the entry it would have replaced alone: no backup is made,
        // because the backup of an item that succeeds is thrown away.
        const QString backup =
            item->opNeeded() == KSFileTransfer::SkipItem ? QString() : backupFileTransfer(item.get());
        const int result = recursiveFileTransfer(item.get());
        if (result == Result::Done) {
            removeBackupFile(backup);
            continue;
        }
        restoreBackup(backup, item->fileRep());
        return result;
    }
    return Result::Done;
}

QString KSConnection::localTargetPath(const QString& name) const
{
    return KSStringAdditions::stringByAppendingPathComponent(m_targetDir, name, QLatin1Char('/'));
}

int KSConnection::recursiveFileTransfer(KSFileTransfer* item)
{
    if (m_connStatus.load() == 0)
        return Result::Killed;
    KSFileRep* rep = item->fileRep();
    if (!rep)
        return Result::Failed;
    if (item->opNeeded() == KSFileTransfer::SkipItem)
        return Result::Done;
    if (!KSEntryName::isSingle(rep->filename()))
        return refuseUnsafeName(rep->filename(), m_targetDir);
    if (item->opNeeded() == KSFileTransfer::RecreateLink)
        return createSymbolicLinkFor(rep);

    reportProgress(11, QStringLiteral("Transferring  %1").arg(rep->filename()));

    int result = Result::Done;
    // A local link to a folder is sent as the file it points to, which it is not: the upload
    // refuses it rather than making an empty folder of its name.
    if (rep->isDirectory() && !isLocalFolderLink(m_op, rep)) {
        const QString previousSrcDir = m_srcDir;
        const QString previousTargetDir = m_targetDir;
        result = enterTransferDirectory(item);
        if (result != Result::Done && isLocalTargetCode(m_op)) {
            // The local directory could not be made: the operation ends here.
            m_srcDir = previousSrcDir;
            m_targetDir = previousTargetDir;
            return result;
        }
        if (result == Result::Done || (!isLocalTargetCode(m_op) && m_op != Code::RemoteToRemoteTransfer &&
                                       result != Result::Killed)) {
            // The answer of makeRemoteDirectory stands for a directory without entries; an
            // existing remote directory is no reason not to send what goes into it.
            int childResult = Result::Done;
            for (const KSFileTransferPtr& child : item->transferObjects()) {
                childResult = recursiveFileTransfer(child.get());
                if (childResult != Result::Done)
                    break;
            }
            if (item->hasTransferObjects())
                result = childResult;
        }
        if (result == Result::Done && isLocalTargetCode(m_op))
            finishLocalDirectory(rep);
        // The paths are put back whatever happened: restoring a backup relies on them.
        m_srcDir = previousSrcDir;
        m_targetDir = previousTargetDir;
        if (result == Result::Done)
            result = leaveTransferDirectory();
    } else {
        result = transferFile(item);
    }
    if (m_connStatus.load() == 0)
        return Result::Killed;
    return result;
}

int KSConnection::enterTransferDirectory(KSFileTransfer* item)
{
    KSFileRep* rep = item->fileRep();
    m_srcDir = rep->fullPath();
    if (isLocalTargetCode(m_op))
        m_targetDir = localTargetPath(rep->filename());
    else
        m_targetDir = KSStringAdditions::stringByAppendingPathComponent(m_targetDir, rep->filename(),
                                                                         operationSeparator());

    if (m_op == Code::RemoteToRemoteTransfer) {
        const int changed = cdToDir(m_srcDir, srcHandle().get());
        if (changed != Result::Done)
            return changed;
        makeRemoteDirectory(m_targetDir);
        cdToDir(m_targetDir, targetHandle().get());
        return Result::Done;
    }
    if (m_op == Code::LocalToRemoteTransfer || m_op == Code::SaveBackTransfer) {
        const int made = makeRemoteDirectory(m_targetDir);
        cdToDir(m_targetDir, targetHandle().get());
        return made;
    }
    if (isLocalTargetCode(m_op)) {
        cdToDir(m_srcDir, targetHandle().get());
        // An existing real directory will do (the entries are written into it); anything
        // else in its place, a link above all, is not followed.
        const QByteArray path = QFile::encodeName(m_targetDir);
        struct stat st;
        const bool made = ::mkdir(path.constData(), 0700) == 0 ||
                          (errno == EEXIST && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode));
        if (!made) {
            m_errorString += QStringLiteral("Could not create %1, aborting...").arg(m_targetDir);
            m_connStatus.store(0);
            return Result::Failed;
        }
    }
    return Result::Done;
}

void KSConnection::finishLocalDirectory(KSFileRep* rep)
{
    const QByteArray path = QFile::encodeName(m_targetDir);
    if (rep->modifyDate().isValid()) {
        const qint64 ms = rep->modifyDate().toMSecsSinceEpoch();
        struct timeval times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
        times[0].tv_usec = times[1].tv_usec = suseconds_t((ms % 1000) * 1000);
        if (::lutimes(path.constData(), times) != 0)
            m_errorString += QStringLiteral("Could not set the modification date of %1\n").arg(m_targetDir);
    }
    const KSFileSystemRep* fs = rep->fsRep();
    if (fs && fs->hasPermissions()) {
        // The owner keeps access to what was just written into it.
        const mode_t bits = mode_t(safeLocalPermissions(rep->permissions()) | 0700);
        if (::chmod(path.constData(), bits) != 0)
            m_errorString += QStringLiteral("Could not set the permissions of %1\n").arg(m_targetDir);
    }
}

int KSConnection::leaveTransferDirectory()
{
    if (isLocalTargetCode(m_op)) {
        cdToDir(m_srcDir, targetHandle().get());
        return Result::Done;
    }
    if (m_op == Code::RemoteToRemoteTransfer) {
        const int changed = cdToDir(m_srcDir, srcHandle().get());
        if (changed != Result::Done)
            return changed;
        cdToDir(m_targetDir, targetHandle().get());
        return Result::Done;
    }
    if (m_op == Code::LocalToRemoteTransfer || m_op == Code::SaveBackTransfer)
        cdToDir(m_targetDir, targetHandle().get());
    return Result::Done;
}

int KSConnection::transferFile(KSFileTransfer* item)
{
    KSFileRep* rep = item->fileRep();
    if (isLocalTargetCode(m_op))
        return transferRemoteToLocal(rep);
    if (m_op == Code::RemoteToRemoteTransfer)
        return transferRemoteToRemote(rep);
    if (m_op == Code::LocalToRemoteTransfer || m_op == Code::SaveBackTransfer) {
        const QString path = rep->fullPath();
        if (!QFileInfo(path).isReadable()) {
            m_errorString += QStringLiteral("\n%1 is not readable").arg(path);
            return Result::Failed;
        }
        return transferLocalToRemote(rep, -1.0, false);
    }
    m_errorString += QStringLiteral("Operation %1 transfers no files\n").arg(m_op);
    return Result::Failed;
}

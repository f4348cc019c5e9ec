#include "engine/KSConnection.h"

#include "model/KSFileRep.h"
#include "util/KSEntryName.h"
#include "util/KSStringAdditions.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The local side of a download: the backup of an entry that a top-level item replaces, its
// removal once the item has arrived, putting it back when the item failed, and recreating a
// symbolic link. Backups are made by moving the entry to a free name next to it: a rename
// that never replaces anything, which neither follows a link nor copies a byte, so the entry
// comes back exactly as it was.

namespace {

QByteArray localName(const QString& path) { return QFile::encodeName(path); }

bool entryExists(const QString& path)
{
    struct stat st;
    return ::lstat(localName(path).constData(), &st) == 0;
}

// Moves from to the name to, failing when to exists (links are moved, not followed).
bool moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = localName(from);
    const QByteArray target = localName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a hard link also refuses an existing
    // name. Directories cannot be linked; they stay where they are.
    struct stat st;
    if (::lstat(source.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    if (::unlink(source.constData()) != 0) {
        ::unlink(target.constData());
        return false;
    }
    return true;
}

// Removes an entry and, for a real directory, everything in it. Links are removed, never
// followed.
bool removeTree(const QString& path)
{
    const QByteArray name = localName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(name.constData()) == 0;
    bool removed = true;
    const QStringList entries =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        removed = removeTree(path + QLatin1Char('/') + entry) && removed;
    return ::rmdir(name.constData()) == 0 && removed;
}

} // namespace

QString KSConnection::freeBackupPath(const QString& path, const QString& extension)
{
    QString candidate = path + QLatin1Char('.') + extension;
    while (entryExists(candidate))
        candidate += QLatin1Char('_');
    return candidate;
}

QString KSConnection::backupFileTransfer(KSFileTransfer* item)
{
    if (!isLocalTargetCode(m_op) || !item || !item->fileRep())
        return QString();
    const QString name = item->fileRep()->filename();
    if (!KSEntryName::isSingle(name))
        return QString(); // the item itself is refused by the transfer
    const QString path = localTargetPath(name);
    struct stat st;
    const QByteArray entry = localName(path);
    if (::lstat(entry.constData(), &st) != 0)
        return QString();
    if (!S_ISLNK(st.st_mode) && ::access(entry.constData(), W_OK) != 0) {
        m_errorString += QStringLiteral("Could not remove %1\n").arg(path);
        return QString();
    }
    // Another program may take the free name first; the move then refuses and the next
    // free name is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString backup = freeBackupPath(path, QStringLiteral("ksbbackup"));
        if (moveWithoutReplacing(path, backup))
            return backup;
        if (errno != EEXIST)
            break;
    }
    m_errorString += QStringLiteral("Could not remove %1\n").arg(path);
    return QString();
}

int KSConnection::removeBackupFile(const QString& backupPath)
{
    if (backupPath.isEmpty() || !isLocalTargetCode(m_op))
        return KSResultCode::Done;
    if (!removeTree(backupPath)) {
        m_errorString += QStringLiteral("Could not remove %1\n").arg(backupPath);
        return KSResultCode::Failed;
    }
    return KSResultCode::Done;
}

int KSConnection::restoreBackup(const QString& backupPath, KSFileRep* rep)
{
    if (backupPath.isEmpty() || !isLocalTargetCode(m_op) || !rep)
        return KSResultCode::Done;
    const QString path = localTargetPath(rep->filename());
    // What the failed transfer left goes first; the earlier entry takes its name again.
    removeTree(path);
    if (!moveWithoutReplacing(backupPath, path))
        m_errorString += QStringLiteral("Could not put %1 back; the earlier version is kept as %2\n").arg(path, backupPath);
    return KSResultCode::Done;
}

int KSConnection::createSymbolicLinkFor(KSFileRep* rep)
{
    if (!isLocalTargetCode(m_op) || !rep || rep->linkTo().isEmpty())
        return KSResultCode::Done;
    if (!KSEntryName::isSingle(rep->filename()))
        return refuseUnsafeName(rep->filename(), m_targetDir);
    const QString linkTarget = rep->linkTo();
    const QString path = localTargetPath(rep->filename());
    const QByteArray name = localName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0) {
        const int removed = S_ISDIR(st.st_mode) ? ::rmdir(name.constData()) : ::unlink(name.constData());
        if (removed != 0) {
            m_errorString += QStringLiteral("Could not remove %1\n").arg(path);
            return KSResultCode::Failed;
        }
    }
    if (linkTarget.contains(QChar(0)) || ::symlink(localName(linkTarget).constData(), name.constData()) != 0) {
        m_errorString += QStringLiteral("Could not create symbolic link %1 -> %2\n").arg(path, linkTarget);
        return KSResultCode::Failed;
    }
    return KSResultCode::Done;
}

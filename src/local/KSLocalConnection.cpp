/*
 * Carries out file operations on local disks in a worker thread. The launchers fill a connection
 * with the operation, its reps and settings, then start() captures the native paths and hands it
 * to a new thread. There executeThreadCommand calls executeFileOp, which passes each item to the
 * method for its operation. Failures gather as error text, which decides the overall result, while
 * m_returnValue speaks only of the current item. A measured size waits in m_measuredSize until
 * threadCommandFinished stores it in the rep.
 */
#include "local/KSLocalConnection.h"

#include "engine/KSThreadArgument.h"
#include "local/KSLocalArchiver.h"
#include "local/KSLocalFileManager.h"
#include "local/KSLocalFileName.h"
#include "local/KSLocalFileRep.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSMultipleRep.h"
#include "util/KSEntryName.h"
#include "util/KSLog.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

const char* const ClassName = "KSLocalConnection";

// The twelve mode bits a multiple selection's changed mask speaks of.
constexpr int PermissionBits = 07777;

// The root already ends in a slash, so "/" and "tmp" give "/tmp" and not "//tmp".
QByteArray joinPath(const QByteArray& directory, const QByteArray& name)
{
    return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

// The slash is part of the comparison: "/a/bc" is not inside "/a/b", while "/a/b/c" and "/a/b"
// itself are.
bool isInside(const QByteArray& path, const QByteArray& directory)
{
    return path == directory || path.startsWith(directory.endsWith('/') ? directory : directory + '/');
}

} // namespace

// Errors met by the file manager come back through this callback, so they add to the error text
// and mark the current item as failed.
KSLocalConnection::KSLocalConnection(const QString& key, KSFileSystemRep* connectionObject)
    : KSConnection(key, connectionObject)
    , m_fileManager(std::make_unique<KSLocalFileManager>(
          [this](const QString& what, const QByteArray& path, int error) { shouldProceedAfterError(what, path, error); }))
{
}

// Defined here because deleting the file manager needs its complete type.
KSLocalConnection::~KSLocalConnection() = default;

// --- Launchers ----------------------------------------------------------------------------

std::shared_ptr<KSLocalConnection> KSLocalConnection::newConnectionForKey(const QString& key, int op,
                                                                          KSFileRep* target, KSFileRep* source,
                                                                          KSFileSystemRep* fs)
{
    auto connection = KSConnection::newConnectionForKey<KSLocalConnection>(key, fs);
    connection->setOp(op);
    connection->setSrcRep(source ? source->sharedAs<KSFileRep>() : nullptr);
    connection->setTargetRep(target ? target->sharedAs<KSFileRep>() : nullptr);
    return connection;
}

// The paths must be captured before the thread starts, as the worker looks them up in the map
// without a lock. The answer 1 means that a thread was started; the launchers answer 0 when there
// was nothing to start.
int KSLocalConnection::start(const std::shared_ptr<KSLocalConnection>& connection, const QString& key)
{
    connection->capturePaths();
    KSThreadArgument::newThreadForOp(connection->op(), connection, QVariant(), key);
    return 1;
}

// Starts an operation on the source's items, or on the target's when there is no source. Creating
// a file or folder needs no item list, since the target itself names the new entry. For the others
// assembleFilesForOp decides which reps take part, and an absent or empty list ends the call
// before a thread exists.
int KSLocalConnection::fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key, KSFileSystemRep* fs)
{
    if (source && source->isForeign())
        op = KSOperationCode::Copy; // files dropped from another program are always copied
    auto connection = newConnectionForKey(key, op, target, source, fs);
    if (source && !source->isForeign() && source->parent())
        connection->setSrcDir(source->parent()->fullPath());
    if (op == KSOperationCode::NewFolder || op == KSOperationCode::NewFile)
        return start(connection, key);
    KSFileRep* items = source ? source : target;
    if (!items)
        return 0;
    const std::optional<KSFileRepList> reps = items->assembleFilesForOp(op, target, key);
    if (!reps || reps->isEmpty())
        return 0; // nothing left to do: the rep ends the entry with result 1
    connection->setSrcFileReps(*reps);
    return start(connection, key);
}

int KSLocalConnection::localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key,
                                     KSFileSystemRep* fs)
{
    // fileOp takes the destination before the source, the reverse of this method's order.
    return fileOp(op, into, source, key, fs);
}

int KSLocalConnection::changeName(KSFileRep* rep, const QString& newName, const QString& key, KSFileSystemRep* fs)
{
    if (!rep)
        return 0;
    // The new name travels unchecked; renameItem judges it on the worker and reports a bad one as
    // error text.
    auto connection = newConnectionForKey(key, KSOperationCode::Rename, nullptr, rep, fs);
    connection->setNewName(newName);
    connection->setSrcFileReps({rep->sharedAs<KSFileRep>()});
    return start(connection, key);
}

int KSLocalConnection::setGroup(const QString& group, KSFileRep* rep, const QString& key, KSFileSystemRep* fs)
{
    if (!rep)
        return 0;
    auto connection = newConnectionForKey(key, KSOperationCode::SetGroup, nullptr, rep, fs);
    connection->setGroupName(group);
    const std::optional<KSFileRepList> reps = rep->assembleFilesForOp(KSOperationCode::SetGroup, nullptr, key);
    if (!reps || reps->isEmpty())
        return 0;
    connection->setSrcFileReps(*reps);
    return start(connection, key);
}

int KSLocalConnection::setPerms(int mode, KSFileRep* rep, bool recursive, int changedFlag, bool directories,
                                bool files, const QString& key, KSFileSystemRep* fs)
{
    // A mode of 0 is turned away like a missing rep, before a connection is made.
    if (mode == 0 || !rep)
        return 0;
    auto connection = newConnectionForKey(key, KSOperationCode::SetPermissions, nullptr, rep, fs);
    const std::optional<KSFileRepList> reps = rep->assembleFilesForOp(KSOperationCode::SetPermissions, nullptr, key);
    if (!reps || reps->isEmpty())
        return 0;
    connection->setSrcFileReps(*reps);
    connection->setRecursiveFlag(recursive ? 1 : 0);
    connection->setDirectoryFlag(directories ? 1 : 0);
    connection->setFileFlag(files ? 1 : 0);
    connection->setChangedFlag(changedFlag);
    // The launcher of the same name hides the base class's setter, so the call has to name the
    // base class.
    connection->KSConnection::setPerms(mode);
    return start(connection, key);
}

int KSLocalConnection::getSizeInfoFor(KSFileRep* rep, const QString& key, KSFileSystemRep* fs)
{
    if (!rep)
        return 0;
    auto connection = newConnectionForKey(key, KSOperationCode::Sizing, nullptr, rep, fs);
    connection->setSrcFileReps({rep->sharedAs<KSFileRep>()});
    return start(connection, key);
}

// --- The worker ---------------------------------------------------------------------------

int KSLocalConnection::executeThreadCommand(const QString& key, int op, const QVariant&, QVariant* returnObject)
{
    const int result = executeFileOp(op, targetRep().get(), srcRep().get(), key);
    // The error text leaves as UTF-8 bytes; without any, the return object stays as the caller
    // passed it.
    if (returnObject && !errorString().isEmpty())
        *returnObject = errorString().toUtf8();
    return result;
}

// A local rep supplies its path as bytes, which need not survive a trip through QString; any other
// rep has its full path encoded. A null rep gives an empty path.
QByteArray KSLocalConnection::nativePathOf(const KSFileRep* rep)
{
    if (!rep)
        return QByteArray();
    if (const auto* local = dynamic_cast<const KSLocalFileRep*>(rep))
        return local->nativePath();
    return KSLocalFileName::encode(rep->fullPath());
}

// Records the path of each rep the operation may touch, keyed by the rep's address. The source rep
// is often in the item list as well; emplace keeps the first entry and ignores the repeat.
void KSLocalConnection::capturePaths()
{
    const auto capture = [this](const KSFileRep* rep) {
        if (rep)
            m_capturedPaths.emplace(rep, nativePathOf(rep));
    };
    capture(targetRep().get());
    capture(srcRep().get());
    for (const KSFileRepPtr& item : srcFileReps())
        capture(item.get());
}

// Prefers the path captured at the start, so the worker need not ask the rep; a rep that was not
// captured is asked after all.
QByteArray KSLocalConnection::pathOf(const KSFileRep* rep) const
{
    const auto found = m_capturedPaths.find(rep);
    return found != m_capturedPaths.end() ? found->second : nativePathOf(rep);
}

void KSLocalConnection::appendSystemError(int error)
{
    appendErrorText(KSLocalFileManager::systemText(error) + QLatin1Char('\n'));
}

// Works through the items in order, looking for a stop before each. A failed item does not end the
// loop: its text is kept and the next one still gets its turn.
int KSLocalConnection::executeFileOp(int op, KSFileRep* target, KSFileRep*, const QString&)
{
    m_returnValue = 1;
    if (stopped())
        return KSResultCode::Killed;

    if (op == KSOperationCode::NewFolder || op == KSOperationCode::NewFile) {
        const QByteArray path = pathOf(target);
        const bool made = op == KSOperationCode::NewFolder ? ::mkdir(path.constData(), 0777) == 0
                                                           : createEmptyFileAtPath(path);
        if (made)
            return KSResultCode::Done;
        // Saved at once, since building the message may change errno.
        const int error = errno;
        appendErrorText(QStringLiteral("Cannot create %1\n").arg(KSLocalFileName::decode(path)));
        appendSystemError(error);
        return KSResultCode::Failed;
    }

    for (const KSFileRepPtr& item : srcFileReps()) {
        // Each item begins as a success; transferItem relies on this when it decides between
        // restoring and deleting a backup.
        m_returnValue = 1;
        if (stopped())
            return KSResultCode::Killed;
        switch (op) {
        case KSOperationCode::SetPermissions:
            execPerms(item.get());
            break;
        case KSOperationCode::Rename:
            renameItem(item.get());
            break;
        case KSOperationCode::Sizing:
            // Takes no item because it measures the source rep, which getSizeInfoFor also puts in
            // the list as its single item.
            getSize();
            break;
        case KSOperationCode::Move:
        case KSOperationCode::Copy:
        case KSOperationCode::Link:
            transferItem(op, item.get(), target);
            break;
        case KSOperationCode::Destroy:
            m_fileManager->removePath(pathOf(item.get()));
            break;
        case KSOperationCode::SetGroup:
            changeGroup(item.get());
            break;
        case KSOperationCode::Duplicate:
            duplicateItem(item.get());
            break;
        case KSOperationCode::Compress:
            compressItem(item.get());
            break;
        case KSOperationCode::Decompress:
            decompressItem(item.get());
            break;
        default:
            if (!KSLocalFileManager::entryExists(pathOf(item.get())))
                KSLog::line(0, ClassName, "executeFileOp",
                            QStringLiteral("%1 does not exist!").arg(KSLocalFileName::decode(pathOf(item.get()))));
            break;
        }
    }
    // A stop during the last item is noticed only here, and it takes precedence over any error
    // text gathered.
    if (stopped())
        return KSResultCode::Killed;
    return errorString().isEmpty() ? KSResultCode::Done : KSResultCode::Failed;
}

// The answer is true in both cases, so an error never asks the file manager to give up. What tells
// success from failure is m_returnValue, 1 or 2, and the text added for a nonzero error.
bool KSLocalConnection::shouldProceedAfterError(const QString& what, const QByteArray& path, int error)
{
    if (error == 0) {
        m_returnValue = 1;
        return true;
    }
    appendErrorText(QStringLiteral("%1 %2\n").arg(what, KSLocalFileName::decode(path)));
    appendSystemError(error);
    m_returnValue = 2;
    return true;
}

void KSLocalConnection::renameItem(KSFileRep* item)
{
    const QByteArray path = pathOf(item);
    if (!KSEntryName::isSingle(m_newName)) {
        appendErrorText(QStringLiteral("Cannot rename %1\n\"%2\" is not a valid name\n")
                            .arg(KSLocalFileName::decode(path), m_newName));
        m_returnValue = 2;
        return;
    }
    const qsizetype slash = path.lastIndexOf('/');
    // Everything up to and including the last slash is kept: "/a/old.txt" with the new name
    // "new.txt" becomes "/a/new.txt".
    const QByteArray newPath = path.left(slash + 1) + KSLocalFileName::encode(m_newName);
    // Without this check the item would be found below as the entry in its own way, and a folder
    // would be removed before it could be moved.
    if (newPath == path)
        return;
    // The source must be known to exist before a folder in the way is removed for it.
    struct stat source;
    if (::lstat(path.constData(), &source) != 0) {
        shouldProceedAfterError(QStringLiteral("Cannot move"), path, errno);
        return;
    }
    struct stat existing;
    if (::lstat(newPath.constData(), &existing) == 0) {
        // The user agreed to replace the entry. A file or link is replaced in one step by the
        // rename itself, so nothing is lost when the rename fails; a folder in the way goes first.
        const bool atomic = !S_ISDIR(existing.st_mode) && !S_ISDIR(source.st_mode);
        if (!atomic && !m_fileManager->removePath(newPath))
            return;
        if (atomic) {
            if (::rename(path.constData(), newPath.constData()) != 0)
                shouldProceedAfterError(QStringLiteral("Cannot move"), path, errno);
            return;
        }
    }
    // Reached when the new name was free or has just been cleared.
    m_fileManager->movePath(path, newPath);
}

// For "/a/x" the candidates are "/a/x.ksbackup", "/a/x.ksbackup_" and so on. The name is free only
// at the moment of the check, so the caller must still rename without replacing.
QByteArray KSLocalConnection::backupPathForPath(const QByteArray& path)
{
    QByteArray candidate = path + ".ksbackup";
    while (KSLocalFileManager::entryExists(candidate))
        candidate += '_';
    return candidate;
}

// Copies, moves or links one item into the target folder under its own name. The order protects an
// existing entry: checks that need no change come first, then the old entry steps aside, then the
// transfer runs, and only its success deletes the backup.
void KSLocalConnection::transferItem(int op, KSFileRep* item, KSFileRep* target)
{
    const QByteArray source = pathOf(item);
    const QString name = item->filename();
    if (!KSEntryName::isSingle(name) || !target) {
        appendErrorText(QStringLiteral("Cannot copy %1\n\"%2\" is not a valid name\n")
                            .arg(KSLocalFileName::decode(source), name));
        m_returnValue = 2;
        return;
    }
    const QByteArray destination = joinPath(pathOf(target), KSLocalFileName::encode(name));
    if (destination == source)
        return; // already there
    // Copying "/a/b" into "/a/b/c" would give "/a/b/c/b", which lies below its own source, so the
    // copy would feed on itself. A link copies nothing and may point to a folder above it.
    if (op != KSOperationCode::Link && isInside(destination, source)) {
        appendErrorText(QStringLiteral("Cannot copy %1 into itself\n").arg(KSLocalFileName::decode(source)));
        m_returnValue = 2;
        return;
    }
    if (op != KSOperationCode::Link && !KSLocalFileManager::entryExists(source)) {
        // Checked before the entry in the way is touched.
        shouldProceedAfterError(op == KSOperationCode::Move ? QStringLiteral("Cannot move") : QStringLiteral("Cannot copy"),
                                source, ENOENT);
        return;
    }

    // The entry in the way steps aside under a free backup name; a rename that never
    // replaces, so a backup appearing at the same moment is never overwritten.
    QByteArray backup;
    if (KSLocalFileManager::entryExists(destination)) {
        // Another round is worthwhile only when the candidate name was taken in the meantime
        // (EEXIST), and then a fresh one is chosen; other errors end the attempts.
        for (int attempt = 0; attempt < 100 && backup.isEmpty(); ++attempt) {
            const QByteArray candidate = backupPathForPath(destination);
            if (KSLocalFileManager::renameWithoutReplacing(destination, candidate))
                backup = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (backup.isEmpty()) {
            shouldProceedAfterError(QStringLiteral("Cannot replace"), destination, errno ? errno : EEXIST);
            return;
        }
    }

    if (op == KSOperationCode::Copy) {
        m_fileManager->copyPath(source, destination);
    } else if (op == KSOperationCode::Move) {
        m_fileManager->movePath(source, destination);
    } else if (::symlink(source.constData(), destination.constData()) != 0) {
        shouldProceedAfterError(QStringLiteral("Cannot link"), destination, errno);
    }

    if (backup.isEmpty())
        return;
    if (m_returnValue != 1) {
        // The item failed: what it left goes, and the old entry comes back.
        KSLocalFileManager quiet(nullptr);
        // A failed transfer may have left part of the item, which must go before the backup can
        // take its name again. The separate manager has no callback, so this cleanup adds nothing
        // to the error text.
        if (KSLocalFileManager::entryExists(destination))
            quiet.removePath(destination);
        if (::rename(backup.constData(), destination.constData()) != 0)
            shouldProceedAfterError(QStringLiteral("Cannot restore"), destination, errno);
        return;
    }
    // Comes last, as up to here the backup is the only copy of the replaced entry.
    m_fileManager->removePath(backup);
}

// Works out one mode from the top entry and applies it to that entry and, when recursive, to what
// lies below. The folder itself comes last, because a mode without search permission would shut
// the walk out of it.
void KSLocalConnection::execPerms(KSFileRep* rep)
{
    const QByteArray path = pathOf(rep);
    if (KSLog::above(3))
        KSLog::line(4, ClassName, "execPerms", QStringLiteral("setPerms %1\n").arg(KSLocalFileName::decode(path)));
    int mode = perms();
    if (srcRep() && srcRep()->isMultiple()) {
        struct stat st;
        const int own = ::stat(path.constData(), &st) == 0 ? int(st.st_mode & PermissionBits) : rep->permissions();
        // Bits set in the changed mask keep the entry's own value and the rest come from the
        // requested mode. With own 0640, mask 0070 and mode 0604, 0040 is kept and 0604 added,
        // giving 0644.
        mode = (own & changedFlag() & PermissionBits) | (mode & ~changedFlag() & PermissionBits);
    }
    mode &= PermissionBits;
    if (stopped())
        return;
    if (recursiveFlag()) {
        struct stat top;
        // lstat keeps a link to a folder from being walked as a folder.
        if (::lstat(path.constData(), &top) == 0 && S_ISDIR(top.st_mode)) {
            KSLocalFileManager walker(nullptr); // a refused change leaves no error text
            const bool finished = walker.walkBelow(path, [&](const QByteArray& entry, const struct stat* st) {
                if (stopped())
                    return false;
                if (KSLog::above(5))
                    KSLog::line(6, ClassName, "execPerms",
                                QStringLiteral("filepath;%1\n").arg(KSLocalFileName::decode(entry)));
                // A link's mode means nothing, and chmod would change what it points to.
                if (st && !S_ISLNK(st->st_mode))
                    ::chmod(entry.constData(), mode_t(mode));
                return true;
            });
            // After a walk that was cut short the top folder keeps its old mode.
            if (!finished)
                return;
        }
    }
    if (!stopped())
        ::chmod(path.constData(), mode_t(mode));
}

// Adds up the sizes of the entries below the source rep and of the entry itself: a folder of 4096
// bytes holding files of 100 and 200 gives 4396. Unreadable entries are reported and left out, but
// the sum is still stored. A stopped walk or an unknown top entry stores nothing.
void KSLocalConnection::getSize()
{
    KSFileRep* rep = srcRep().get();
    if (!rep)
        return;
    const QByteArray path = pathOf(rep);
    if (KSLog::above(3))
        KSLog::line(4, ClassName, "getSize", QStringLiteral("getSize %1").arg(KSLocalFileName::decode(path)));
    double total = 0;
    if (stopped())
        return;
    auto cannotRead = [this](const QByteArray& entry) {
        appendErrorText(QStringLiteral("\nCannot read %1").arg(KSLocalFileName::decode(entry)));
    };
    KSLocalFileManager walker([&](const QString&, const QByteArray& entry, int) { cannotRead(entry); });
    struct stat top;
    const bool known = ::lstat(path.constData(), &top) == 0;
    if (known && S_ISDIR(top.st_mode)) {
        const bool finished = walker.walkBelow(path, [&](const QByteArray& entry, const struct stat* st) {
            if (stopped())
                return false;
            // Without attributes there is no size to add; answering true lets the walk go on.
            if (!st) {
                cannotRead(entry);
                return true;
            }
            total += double(st->st_size);
            if (KSLog::above(2))
                KSLog::line(3, ClassName, "getSize",
                            QStringLiteral("filepath:%1\n, size:%2")
                                .arg(KSLocalFileName::decode(entry), QString::number(st->st_size)));
            return true;
        });
        if (!finished)
            return;
    }
    if (!known) {
        cannotRead(path);
        return;
    }
    total += double(top.st_size);
    m_measuredSize = total;
}

void KSLocalConnection::threadCommandFinished()
{
    // A negative value means that nothing was measured, as 0 is a valid size. Setting it back to
    // -1 below keeps one measurement from being applied twice.
    if (m_measuredSize < 0)
        return;
    if (KSFileRep* rep = srcRep().get())
        rep->setFSize(m_measuredSize);
    m_measuredSize = -1;
}

void KSLocalConnection::changeGroup(KSFileRep* item)
{
    const QByteArray path = pathOf(item);
    std::vector<char> buffer(16384);
    struct group entry;
    struct group* found = nullptr;
    const QByteArray name = groupName().toUtf8();
    const int lookup = ::getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
    // An unknown group leaves found null with a return value of 0; a nonzero value is the error
    // number of a failed lookup, whose text is then added.
    if (!found) {
        appendErrorText(QStringLiteral("Cannot change the group of %1\nThere is no group named \"%2\"\n")
                            .arg(KSLocalFileName::decode(path), groupName()));
        if (lookup != 0)
            appendSystemError(lookup);
        m_returnValue = 2;
        return;
    }
    // The owner id -1 tells chown to leave the owner as it is.
    if (::chown(path.constData(), uid_t(-1), found->gr_gid) != 0)
        shouldProceedAfterError(QStringLiteral("Cannot change the group of"), path, errno);
}

void KSLocalConnection::duplicateItem(KSFileRep* item)
{
    const QByteArray source = pathOf(item);
    const qsizetype slash = source.lastIndexOf('/');
    const QByteArray directory = source.left(slash + 1);
    QByteArray name = source.mid(slash + 1);
    // The prefix is added at least once and again while the name is taken: "x" becomes "CopyOfx",
    // then "CopyOfCopyOfx".
    do {
        name = "CopyOf" + name;
    } while (KSLocalFileManager::entryExists(directory + name));
    m_fileManager->copyPath(source, directory + name);
}

void KSLocalConnection::compressItem(KSFileRep* item)
{
    KSLocalArchiver archiver([this] { return stopped(); });
    // A stopped run adds no error text, since executeFileOp reports the stop itself as Killed.
    if (!archiver.compress(pathOf(item)) && !archiver.wasStopped()) {
        appendErrorText(archiver.error());
        m_returnValue = 2;
    }
}

void KSLocalConnection::decompressItem(KSFileRep* item)
{
    KSLocalArchiver archiver([this] { return stopped(); });
    // As in compressItem, only a real failure is reported and marks the item.
    if (!archiver.decompress(pathOf(item)) && !archiver.wasStopped()) {
        appendErrorText(archiver.error());
        m_returnValue = 2;
    }
}

bool KSLocalConnection::createEmptyFileAtPath(const QByteArray& path)
{
    // O_EXCL makes the call fail for any existing entry, even a dangling link, so nothing is
    // emptied or replaced. The caller reads errno after a failure, so nothing may come between the
    // failed open and the return.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

/*
 * Performs a connection's file operations on real directories on disk, so that the engine's
 * recursive and transfer logic can be tested without a server. The file system class lists a
 * directory into file objects, and the connection class supplies the primitive steps the inherited
 * logic calls, each noted in calls and able to fail on request through faults. Changing directory
 * merely stores a path per handle, and the steps that work on names join that path with the file's
 * name, so a cdToDir on the right handle has to come first. A scripted panel answers the questions
 * asked on the way.
 */
#include "KSTestBackEnd.h"

#include "engine/KSFileHandle.h"
#include "model/KSFileRep.h"
#include "model/KSMultipleRep.h"
#include "util/KSStringAdditions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// --- KSTestDiskFileSystem -----------------------------------------------------------------------

KSTestDiskFileSystem::KSTestDiskFileSystem(bool local) : m_local(local)
{
    setSeparatorString(QStringLiteral("/"));
    setSeparatorChar(QLatin1Char('/'));
    setRootRep(KSFileRep::newWithType(KSFileType::Machine, QStringLiteral("testhost"), this));
}

// Lists the parent directory anew from disk and then looks the name up in it. The result is null
// when the parent cannot be listed or holds no such name.
KSFileRepPtr KSTestDiskFileSystem::repForPath(const QString& path)
{
    const QFileInfo info(path);
    KSFileRepPtr parent = directoryForPath(info.absolutePath());
    if (!parent || !loadFromDisk(parent.get()))
        return nullptr;
    return parent->fileWithName(info.fileName());
}

// Sets the extra names for one directory, replacing those given before. They take effect the next
// time that directory is loaded; the lock is shared with loadFromDisk.
void KSTestDiskFileSystem::injectNames(const QString& directoryPath, const QStringList& names)
{
    QMutexLocker lock(&m_injectedLock);
    m_injected[directoryPath] = names;
}

// Builds the complete table first and hands it to the directory at the end. A missing directory
// returns false before anything is changed, so its old contents stay.
bool KSTestDiskFileSystem::loadFromDisk(KSFileRep* directory)
{
    const QString path = directory->fullPath();
    QDir dir(path);
    if (!dir.exists())
        return false;
    KSFileTable table;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        struct stat st;
        // lstat looks at the link itself, so a link to a directory is listed as a link and not
        // entered. An entry that vanished since the listing is skipped.
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) != 0)
            continue;
        const bool isDir = S_ISDIR(st.st_mode);
        const bool isLink = S_ISLNK(st.st_mode);
        const int type = isDir ? int(KSFileType::Directory) : isLink ? int(KSFileType::FileLink) : int(KSFileType::PlainFile);
        // An object already known under this name is kept and updated, so pointers to it elsewhere
        // remain current. If the type has changed, say from file to directory, a new object takes
        // its place.
        KSFileRepPtr rep = directory->fileWithName(entry.fileName());
        if (!rep || rep->fileType() != type)
            rep = KSFileRep::newWithType(type, entry.fileName(), this);
        rep->setFSize(isDir ? -1.0 : double(st.st_size)); // a directory's size is its entries'
        rep->setPermissions(int(st.st_mode & 07777));
        rep->setModifyDate(QDateTime::fromSecsSinceEpoch(st.st_mtime));
        if (isLink) {
            char buffer[4096];
            // readlink adds no terminating zero, so the text must be cut by the returned length.
            const ssize_t n = ::readlink(QFile::encodeName(entry.filePath()).constData(), buffer, sizeof buffer);
            if (n > 0)
                rep->setLinkTo(QFile::decodeName(QByteArray(buffer, int(n))));
        }
        table.insert(entry.fileName(), rep);
    }
    QStringList injected;
    {
        QMutexLocker lock(&m_injectedLock);
        injected = m_injected.value(path);
    }
    // These files exist in the table but are not created on disk. The list was copied under the
    // lock, which is no longer held while the objects are made.
    for (const QString& name : std::as_const(injected)) {
        KSFileRepPtr rep = KSFileRep::newWithType(KSFileType::PlainFile, name, this);
        rep->setFSize(1);
        rep->setPermissions(0644);
        table.insert(name, rep);
    }
    directory->setFileDict(std::move(table));
    directory->setRepStatus(KSRepStatus::Known, false);
    return true;
}

// --- KSTestConnection ----------------------------------------------------------------------------

namespace {

// Nothing is sent through the pipe here; it supplies a real handle object, whose address later
// identifies the side in m_cwd. Null if no pipe can be made.
std::shared_ptr<KSFileHandle> newPipeHandle()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return nullptr;
    return KSFileHandle::newWithReadFD(fds[0], fds[1]);
}


} // namespace

KSTestConnection::KSTestConnection(const QString& key, KSFileSystemRep* fs) : KSConnection(key, fs) {}

// Called here because this class's override is out of reach once the base destructor runs.
KSTestConnection::~KSTestConnection() { releaseHandle(); }

int KSTestConnection::allocateHandle()
{
    if (!targetHandle())
        setTargetHandle(newPipeHandle());
    if (!srcHandle())
        setSrcHandle(newPipeHandle());
    return targetHandle() ? 1 : 6;
}

void KSTestConnection::releaseHandle()
{
    if (auto h = targetHandle())
        h->closeFile();
    if (auto h = srcHandle())
        h->closeFile();
    KSConnection::releaseHandle();
}

// Makes sure of the handles, then sends transfer codes to executeFileTransfer and all others to
// recursiveOp. The error text goes to returnObject on success as well as on failure.
int KSTestConnection::executeThreadCommand(const QString&, int op, const QVariant&, QVariant* returnObject)
{
    setOp(op);
    int result = allocateHandle();
    if (result == 1) {
        if (isTransferCode(op)) {
            result = executeFileTransfer();
        } else {
            if (isCheckingCode(op)) {
                // The target is itself the directory to work in, while a source is named by its
                // parent: for /a/b/f the source directory is /a/b.
                setTargetDir(targetRep() ? targetRep()->fullPath() : QString());
                KSFileRep* parent = srcRep() ? srcRep()->parent() : nullptr;
                setSrcDir(parent ? parent->fullPath() : QString());
            }
            result = recursiveOp(op, targetHandle().get());
        }
    }
    if (returnObject)
        *returnObject = errorString();
    return result;
}

// Returns 1 to go on and 2 for an injected failure. onPrimitive runs before faults is consulted,
// so a callback can still add or lift a fault for this very step.
int KSTestConnection::record(const QString& line, const QString& faultKey)
{
    calls.append(line);
    if (onPrimitive)
        onPrimitive(line);
    if (faults.contains(faultKey)) {
        appendErrorText(QStringLiteral("injected failure: %1\n").arg(line));
        return 2;
    }
    return 1;
}

// Empty for a handle without a successful cdToDir; joined with a slash and a name, that gives a
// path directly under the root.
QString KSTestConnection::currentDirectory(KSFileHandle* handle) const { return m_cwd.value(handle); }

int KSTestConnection::synchronousValidate(KSFileRep* directory, bool, bool)
{
    if (record(QStringLiteral("list %1").arg(directory->filename()), directory->filename()) != 1)
        return 2;
    // A directory of another kind of file system gives null here and counts as a failed listing.
    auto* fs = dynamic_cast<KSTestDiskFileSystem*>(directory->fsRep());
    if (!fs || !fs->loadFromDisk(directory)) {
        appendErrorText(QStringLiteral("cannot list %1\n").arg(directory->fullPath()));
        return 2;
    }
    return 1;
}

int KSTestConnection::rereadLocalDirectory(KSFileRep* directory) { return synchronousValidate(directory, false, false); }

// Faults are matched by the full path here, not by the bare name as in the other steps. The
// process's own working directory stays untouched.
int KSTestConnection::cdToDir(const QString& path, KSFileHandle* handle)
{
    if (record(QStringLiteral("cd %1").arg(path), path) != 1)
        return 2;
    if (!handle || !QFileInfo(path).isDir()) {
        appendErrorText(QStringLiteral("cannot change to %1\n").arg(path));
        return 2;
    }
    m_cwd[handle] = path;
    return 1;
}

int KSTestConnection::setPremissions(int permissions, KSFileRep* rep)
{
    if (record(QStringLiteral("chmod %1").arg(rep->filename()), rep->filename()) != 1)
        return 2;
    return ::chmod(QFile::encodeName(rep->fullPath()).constData(), mode_t(permissions)) == 0 ? 1 : 2;
}

int KSTestConnection::copyFile(const QString& from, const QString& to, const QString& faultKey, int permissions)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        appendErrorText(QStringLiteral("cannot read %1\n").arg(from));
        return 2;
    }
    const QByteArray data = source.readAll();
    // Written as a download must be: never through a link, never with unsafe bits.
    const int fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    // O_NOFOLLOW makes the open fail when the target name is itself a link. A new file starts as
    // 0600 and gets its final permissions after the data is written.
    if (fd < 0) {
        appendErrorText(QStringLiteral("cannot write %1\n").arg(to));
        return 2;
    }
    const bool fail = faults.contains(faultKey);
    // An injected fault leaves a damaged file behind, as a broken transfer does: 10 bytes of
    // source become the first 5 plus the 7 of "PARTIAL", 12 in all.
    const QByteArray written = fail ? data.left(data.size() / 2) + "PARTIAL" : data;
    const bool ok = ::write(fd, written.constData(), size_t(written.size())) == written.size();
    ::fchmod(fd, mode_t(safeLocalPermissions(permissions)));
    ::close(fd);
    if (fail) {
        appendErrorText(QStringLiteral("injected failure: transfer of %1\n").arg(faultKey));
        return 2;
    }
    return ok ? 1 : 2;
}

// Does not go through record, which would fail before any byte is written. The fault is left to
// copyFile, so it strikes in the middle of the transfer.
int KSTestConnection::transferLocalToRemote(KSFileRep* rep, double, bool)
{
    calls.append(QStringLiteral("put %1").arg(rep->filename()));
    if (onPrimitive)
        onPrimitive(calls.last());
    const QString into = currentDirectory(targetHandle().get());
    return copyFile(rep->fullPath(), into + QLatin1Char('/') + rep->filename(), rep->filename(), rep->permissions());
}

int KSTestConnection::transferRemoteToLocal(KSFileRep* rep)
{
    calls.append(QStringLiteral("get %1").arg(rep->filename()));
    if (onPrimitive)
        onPrimitive(calls.last());
    // A download goes to targetDir, not to the target handle's directory as the other two
    // transfers do.
    return copyFile(rep->fullPath(), targetDir() + QLatin1Char('/') + rep->filename(), rep->filename(),
                    rep->permissions());
}

int KSTestConnection::transferRemoteToRemote(KSFileRep* rep)
{
    calls.append(QStringLiteral("relay %1").arg(rep->filename()));
    if (onPrimitive)
        onPrimitive(calls.last());
    const QString from = currentDirectory(srcHandle().get()) + QLatin1Char('/') + rep->filename();
    const QString into = currentDirectory(targetHandle().get()) + QLatin1Char('/') + rep->filename();
    return copyFile(from, into, rep->filename(), rep->permissions());
}

int KSTestConnection::copyRep(KSFileRep* rep, const QString& newName)
{
    const QString name = newName.isEmpty() ? rep->filename() : newName;
    if (record(QStringLiteral("copy %1").arg(rep->filename()), rep->filename()) != 1)
        return 2;
    const QString from = currentDirectory(srcHandle().get()) + QLatin1Char('/') + rep->filename();
    const QString into = currentDirectory(targetHandle().get()) + QLatin1Char('/') + name;
    // QFile::copy refuses to overwrite, so an existing target makes this step fail.
    return QFile::copy(from, into) ? 1 : 2;
}

int KSTestConnection::removeRep(KSFileRep* rep, KSFileHandle* handle)
{
    if (record(QStringLiteral("remove %1").arg(rep->filename()), rep->filename()) != 1)
        return 2;
    const QByteArray path = QFile::encodeName(currentDirectory(handle) + QLatin1Char('/') + rep->filename());
    struct stat st;
    // A link to a directory is not a real directory here, so unlink removes the link and leaves
    // its target alone. rmdir demands an empty directory, so the contents must be removed first.
    const bool realDirectory = ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    const int removed = realDirectory ? ::rmdir(path.constData()) : ::unlink(path.constData());
    if (removed != 0) {
        appendErrorText(QStringLiteral("cannot remove %1\n").arg(QFile::decodeName(path)));
        return 2;
    }
    return 1;
}

int KSTestConnection::makeRemoteDirectory(const QString& path)
{
    const QString name = KSStringAdditions::lastPathComponent(path, QLatin1Char('/'));
    if (record(QStringLiteral("mkdir %1").arg(name), name) != 1)
        return 2;
    // A relative path is taken from the target handle's directory. mkdir makes one level and fails
    // if the directory exists.
    const QString full = path.startsWith(QLatin1Char('/')) ? path
                                                            : currentDirectory(targetHandle().get()) + QLatin1Char('/') + path;
    return QDir().mkdir(full) ? 1 : 2;
}

// --- KSScriptedPanel -----------------------------------------------------------------------------

QString KSScriptedPanel::addOp(const KSProcessEntryPtr& entry, bool, bool)
{
    // Code 3 at serial 5 gives "3_5". The serial rises with each call, so keys differ even for
    // equal operations.
    entry->key = QStringLiteral("%1_%2").arg(QString::number(entry->op), QString::number(++m_serial));
    m_entries.insert(entry->key, entry);
    return entry->key;
}

int KSScriptedPanel::warningForOpKey(const QString& key, const QString& message, const QString& b1,
                                     const QString& b2, const QString& b3, const QString& b4, bool* repeat)
{
    // Recorded before the script is consulted, so unanswered questions are seen too. Answers are
    // used up in order; with none left the result is 0 and repeat keeps its value.
    questions.append({key, message, {b1, b2, b3, b4}});
    if (script.isEmpty())
        return 0;
    const Answer answer = script.takeFirst();
    if (repeat)
        *repeat = answer.repeat;
    return answer.button;
}

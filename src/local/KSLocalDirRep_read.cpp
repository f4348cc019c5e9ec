// Reading a local directory: one pass over its entries with their own attributes (links are
// never followed to decide what an entry is), then the directory's own attributes and its
// volume.
#include "local/KSLocalDirRep.h"

#include "local/KSLocalAccess.h"
#include "local/KSLocalFileName.h"
#include "local/KSLocalFileSystemRep.h"
#include "local/KSPackageExtensions.h"
#include "util/KSLog.h"
#include "util/KSStringAdditions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A directory with a package extension is shown as one document; one the user chose to open
// as a directory (state 2) stays so across reads. Files are never packages.
void markPackage(KSFileRep* rep, bool isDirectory)
{
    constexpr int kPackage = 1;
    constexpr int kOpenedAsDirectory = 2;
    if (!isDirectory) {
        rep->setFilePackage(0);
        return;
    }
    if (rep->filePackage() == kOpenedAsDirectory)
        return;
    rep->setFilePackage(KSPackageExtensions::isPackageName(rep->filename()) ? kPackage : 0);
}

// An instant needs no time zone: a UTC date is neither converted on creation nor when
// compared (a local one asks the C library each time).
QDateTime modificationDate(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

QByteArray readLinkAt(int dirFd, const char* name, qint64 sizeHint)
{
    QByteArray target(qsizetype(sizeHint > 0 ? sizeHint : 255) + 1, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = readlinkat(dirFd, name, target.data(), size_t(target.size()));
        if (n < 0)
            return QByteArray();
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        target.resize(target.size() * 2); // the link grew since it was examined
    }
}

// What one entry is, from its own attributes and, for a link, its target's.
struct EntryKind {
    int type = KSFileType::UnknownKind;
    bool isDirectory = false;
    bool isLink = false;
    bool hasOwn = false;
    bool hasTarget = false;
    struct stat own {};
    struct stat target {};
    QByteArray linkText;

    const struct stat& attributes() const { return hasTarget ? target : own; }
};

EntryKind examine(int dirFd, const char* name)
{
    EntryKind kind;
    kind.hasOwn = fstatat(dirFd, name, &kind.own, AT_SYMLINK_NOFOLLOW) == 0;
    if (!kind.hasOwn)
        return kind;
    const mode_t mode = kind.own.st_mode;
    if (S_ISDIR(mode)) {
        kind.type = KSFileType::Directory;
        kind.isDirectory = true;
    } else if (S_ISREG(mode)) {
        kind.type = (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ? KSFileType::Executable : KSFileType::PlainFile;
    } else if (S_ISLNK(mode)) {
        kind.isLink = true;
        kind.linkText = readLinkAt(dirFd, name, kind.own.st_size);
        kind.hasTarget = fstatat(dirFd, name, &kind.target, 0) == 0;
        if (!kind.hasTarget) {
            kind.type = KSFileType::UnknownLink;
        } else if (S_ISDIR(kind.target.st_mode)) {
            kind.type = KSFileType::DirectoryLink;
            kind.isDirectory = true;
        } else {
            kind.type = KSFileType::FileLink;
        }
    } else if (S_ISSOCK(mode)) {
        kind.type = KSFileType::Socket;
    } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
        kind.type = KSFileType::Device;
    } else if (S_ISFIFO(mode)) {
        kind.type = KSFileType::OtherSpecial;
    }
    return kind;
}

} // namespace

void KSLocalDirRep::reloadSelf(bool notify)
{
    auto* fs = dynamic_cast<KSLocalFileSystemRep*>(fsRep());
    const QString path = fullPath();
    if (KSLog::above(2))
        KSLog::line(2, "KSLocalDirRep", "reloadSelf", QStringLiteral("RELOADING %1").arg(path));
    resetFlags();

    const QByteArray native = nativePath();
    struct stat own {};
    if (lstat(native.constData(), &own) != 0) {
        setRepStatus(KSRepStatus::LocalDirectoryGone, false);
        return;
    }
    DIR* dir = opendir(native.constData());
    if (!dir) {
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            setRepStatus(KSRepStatus::Unreadable, false);
        } else if (error == ENOENT || error == ENOTDIR) {
            setRepStatus(KSRepStatus::LocalDirectoryGone, false);
        } else {
            KSLog::error("KSLocalDirRep", "reloadSelf",
                         QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(error))));
            setRepStatus(KSRepStatus::Failed, false);
        }
        return;
    }
    const int dirFd = dirfd(dir);
    // The date before the entries are read: a change made while they are read is then
    // found by the next refresh.
    struct stat self {};
    const bool hasSelf = fstat(dirFd, &self) == 0;

    const KSFileRep* home = fs ? fs->homeDirectoryRep().get() : nullptr;
    // Entries are looked up in the mount table only when a mount point lies here.
    const bool mountsHere = fs && fs->hasMountPointsIn(path);
    // Whether an entry may be read is decided from its mode bits and the user's ids where they
    // decide it as the kernel would; faccessat answers the rest.
    const KSLocalAccess access = KSLocalAccess::forDirectory(dirFd);
    // The names first, so that the table is made at its full size at once.
    std::string names;
    std::vector<size_t> starts;
    while (const dirent* entry = readdir(dir)) {
        const char* rawName = entry->d_name;
        if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0)
            continue;
        starts.push_back(names.size());
        names.append(rawName);
        names.push_back('\0');
    }
    KSFileTable table;
    table.reserve(qMax(qsizetype(starts.size()), childCount()));
    for (const size_t start : starts) {
        const char* rawName = names.data() + start;
        const QByteArray raw(rawName);
        const QString name = KSLocalFileName::decode(raw);
        const EntryKind kind = examine(dirFd, rawName);
        const KSFileRepPtr old = fileWithName(name);

        KSFileRepPtr rep;
        if (kind.isDirectory) {
            if (old && old->isDirectory() && dynamic_cast<KSLocalDirRep*>(old.get()))
                rep = old;
            else
                rep = newLocalRep(KSFileType::Directory, name, fsRep());
            if (rep.get() != home)
                rep->setFileType(kind.type);
        } else {
            if (old && !old->isDirectory() && dynamic_cast<KSLocalFileRep*>(old.get()))
                rep = old;
            else
                rep = newLocalRep(kind.type, name, fsRep());
            rep->setFileType(kind.type);
            rep->setFSize(double(kind.own.st_size));
            rep->setRepStatus(KSRepStatus::Known, false);
        }

        if (kind.isLink) {
            rep->setLinkTo(KSLocalFileName::decode(kind.linkText));
            rep->setFSize(double(kind.own.st_size));
        } else {
            rep->setLinkTo(QString());
            const bool readable = kind.hasOwn && access.isReadable(dirFd, rawName, kind.own);
            if (!readable)
                rep->setRepStatus(KSRepStatus::Unreadable, false);
            else if (kind.isDirectory && rep->repStatus() == KSRepStatus::Unreadable)
                rep->setRepStatus(KSRepStatus::Stale, false); // readable again: read it anew
        }
        if (kind.hasOwn) {
            const struct stat& attributes = kind.attributes();
            if (fs) {
                rep->setFileOwner(fs->accountNames().userName(attributes.st_uid));
                rep->setFileGroup(fs->accountNames().groupName(attributes.st_gid));
            }
            rep->setModifyDate(modificationDate(attributes));
            rep->setPermissions(int(attributes.st_mode & 07777));
        }
        rep->setIsUpperAscii(KSLocalFileName::hasHighBytes(raw));
        markPackage(rep.get(), kind.isDirectory);
        rep->resetFlags();
        if (fs && kind.type == KSFileType::Directory && (mountsHere || rep->fsInfo()))
            fs->applyVolumeState(rep.get(), KSStringAdditions::stringByAppendingPathComponent(path, name, QLatin1Char('/')));
        rep->setParent(this);
        table.insert(name, rep);
    }
    closedir(dir);
    // Every entry was given this directory as its parent on the way.
    setFileDict(std::move(table), true);

    if (hasSelf) {
        // A link to a directory takes its target's attributes: fstat saw the directory itself.
        m_readModifyDate = modificationDate(self);
        setModifyDate(m_readModifyDate);
        if (fs) {
            setFileOwner(fs->accountNames().userName(self.st_uid));
            setFileGroup(fs->accountNames().groupName(self.st_gid));
        }
        setPermissions(int(self.st_mode & 07777));
    }
    if (fs)
        fs->applyVolumeState(this);
    setRepStatus(KSRepStatus::Known, notify);
}

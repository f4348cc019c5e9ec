#include "local/KSLocalFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

// The names in a directory (without "." and ".."); false when it cannot be opened.
bool readNames(const QByteArray& directory, std::vector<QByteArray>* names, int* error)
{
    DIR* dir = ::opendir(directory.constData());
    if (!dir) {
        *error = errno;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names->push_back(QByteArray(entry->d_name));
    }
    *error = errno;
    ::closedir(dir);
    return *error == 0;
}

QByteArray join(const QByteArray& directory, const QByteArray& name)
{
    return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

// What one copy_file_range call is asked for (the kernel copies at most about 2 GiB a call).
constexpr size_t CopyChunk = size_t(1) << 30;

// The errors of copy_file_range that mean "not between these two files": the byte loop
// copies instead. Any other error is the copy's failure.
bool copyFileRangeCannotCopy(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

KSLocalFileManager::KSLocalFileManager(ErrorHandler handler)
    : m_handler(std::move(handler))
{
}

bool KSLocalFileManager::entryExists(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

QString KSLocalFileManager::systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void KSLocalFileManager::report(const char* what, const QByteArray& path, int error)
{
    if (m_handler)
        m_handler(QString::fromLatin1(what), path, error);
}

bool KSLocalFileManager::removePath(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        report("Cannot remove", path, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.constData()) != 0) {
            report("Cannot remove", path, errno);
            return false;
        }
        return true;
    }
    std::vector<QByteArray> names;
    int error = 0;
    bool ok = true;
    if (!readNames(path, &names, &error)) {
        report("Cannot read", path, error);
        ok = false;
    }
    for (const QByteArray& name : names)
        ok = removePath(join(path, name)) && ok;
    if (::rmdir(path.constData()) != 0) {
        report("Cannot remove", path, errno);
        return false;
    }
    return ok;
}

bool KSLocalFileManager::copyPath(const QByteArray& source, const QByteArray& destination)
{
    struct stat st;
    if (::lstat(source.constData(), &st) != 0) {
        report("Cannot copy", source, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode))
        return copyDirectory(source, destination, st.st_mode & 07777);
    if (S_ISREG(st.st_mode))
        return copyFile(source, destination, st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(source.constData(), target.data(), size_t(target.size()));
        if (n < 0) {
            report("Cannot copy", source, errno);
            return false;
        }
        target.truncate(qsizetype(n));
        if (::symlink(target.constData(), destination.constData()) != 0) {
            report("Cannot copy", destination, errno);
            return false;
        }
        return true;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(destination.constData(), st.st_mode & 0777) != 0) {
            report("Cannot copy", destination, errno);
            return false;
        }
        return true;
    }
    // Devices and sockets are not copied: their contents are not files.
    report("Cannot copy", source, ENOTSUP);
    return false;
}

bool KSLocalFileManager::copyFile(const QByteArray& source, const QByteArray& destination, mode_t mode)
{
    const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        report("Cannot copy", source, errno);
        return false;
    }
    const int out = ::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        report("Cannot copy", destination, errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    // The kernel copies from one descriptor to the other without the bytes passing through
    // this process (and may share the blocks, where the file system can). Where it cannot
    // (another file system on an older kernel, a file system without the call, a file that
    // reports no size such as those in /proc) the first call copies nothing and the loop
    // below reads and writes instead, from wherever the kernel stopped.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, CopyChunk, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !copyFileRangeCannotCopy(errno)) {
            const bool destinationFull = errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
            report("Cannot copy", destinationFull ? destination : source, errno);
            ok = false;
        }
        break;
    }
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            report("Cannot copy", source, errno);
            ok = false;
            break;
        }
        if (!writeAll(out, buffer, n)) {
            report("Cannot copy", destination, errno);
            ok = false;
            break;
        }
    }
    if (ok && ::fchmod(out, mode) != 0) {
        report("Cannot copy", destination, errno);
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        report("Cannot copy", destination, errno);
        ok = false;
    }
    ::close(in);
    if (!ok)
        ::unlink(destination.constData()); // no half-written copy stays behind
    return ok;
}

bool KSLocalFileManager::copyDirectory(const QByteArray& source, const QByteArray& destination, mode_t mode)
{
    if (::mkdir(destination.constData(), 0700) != 0) {
        report("Cannot copy", destination, errno);
        return false;
    }
    std::vector<QByteArray> names;
    int error = 0;
    bool ok = true;
    if (!readNames(source, &names, &error)) {
        report("Cannot read", source, error);
        ok = false;
    }
    for (const QByteArray& name : names)
        ok = copyPath(join(source, name), join(destination, name)) && ok;
    if (::chmod(destination.constData(), mode) != 0) {
        report("Cannot copy", destination, errno);
        ok = false;
    }
    return ok;
}

bool KSLocalFileManager::movePath(const QByteArray& source, const QByteArray& destination)
{
    if (renameWithoutReplacing(source, destination))
        return true;
    if (errno != EXDEV) {
        report("Cannot move", source, errno);
        return false;
    }
    // Another file system: the source goes only once the whole copy succeeded.
    if (!copyPath(source, destination))
        return false;
    return removePath(source);
}

bool KSLocalFileManager::renameWithoutReplacing(const QByteArray& source, const QByteArray& destination)
{
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system cannot rename without replacing: a hard link never replaces either.
    // Directories cannot be linked; for them the test and the rename are as close as it gets.
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        if (entryExists(destination)) {
            errno = EEXIST;
            return false;
        }
        return ::rename(source.constData(), destination.constData()) == 0;
    }
    if (::link(source.constData(), destination.constData()) != 0)
        return false;
    return ::unlink(source.constData()) == 0;
}

bool KSLocalFileManager::walkBelow(const QByteArray& directory, const Visitor& visitor)
{
    std::vector<QByteArray> names;
    int error = 0;
    if (!readNames(directory, &names, &error))
        report("Cannot read", directory, error);
    for (const QByteArray& name : names) {
        const QByteArray path = join(directory, name);
        struct stat st;
        const bool known = ::lstat(path.constData(), &st) == 0;
        if (!visitor(path, known ? &st : nullptr))
            return false;
        if (known && S_ISDIR(st.st_mode) && !walkBelow(path, visitor))
            return false;
    }
    return true;
}

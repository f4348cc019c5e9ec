#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

struct stat;

// The file-level work of local operations on paths given as the bytes the disk holds
// (KSLocalFileName::encode / KSLocalFileRep::nativePath), so that names that are not UTF-8
// reach the right entry. Nothing here follows a symbolic link into a directory: links are
// copied, moved and removed as links. Every failing system call is reported to the error
// handler with a short description, the path and errno, and the work goes on with the
// remaining entries of the tree, as the local operations expect.
class KSLocalFileManager {
public:
    using ErrorHandler = std::function<void(const QString& what, const QByteArray& path, int error)>;
    // Called before each entry of a walk; false stops the walk.
    using Visitor = std::function<bool(const QByteArray& path, const struct stat* st)>;

    explicit KSLocalFileManager(ErrorHandler handler);

    // Whether anything (a dangling link included) is at the path.
    static bool entryExists(const QByteArray& path);
    // Removes the entry; a directory with its contents, a link as the link itself.
    bool removePath(const QByteArray& path);
    // Copies the entry to a destination that must not exist yet; directories with their
    // contents, links as links, fifos as fifos. A file is written through a descriptor opened
    // with O_CREAT|O_EXCL|O_NOFOLLOW, so a link planted at the destination is never written
    // through; its bytes are copied by the kernel (copy_file_range) where it can, and read and
    // written otherwise.
    bool copyPath(const QByteArray& source, const QByteArray& destination);
    // Moves the entry (rename, or a copy and a removal across file systems). The
    // destination must not exist yet.
    bool movePath(const QByteArray& source, const QByteArray& destination);
    // Renames without ever replacing an entry at the destination (renameat2 with
    // RENAME_NOREPLACE, or link and unlink where the file system lacks it). errno is
    // EEXIST when the destination is taken.
    static bool renameWithoutReplacing(const QByteArray& source, const QByteArray& destination);
    // Every entry below the directory (all depths, parents before their contents, links not
    // followed); an unreadable directory is reported as "Cannot read". Answers false when
    // the visitor stopped it.
    bool walkBelow(const QByteArray& directory, const Visitor& visitor);

    // The system's text for an error number.
    static QString systemText(int error);

private:
    bool copyFile(const QByteArray& source, const QByteArray& destination, mode_t mode);
    bool copyDirectory(const QByteArray& source, const QByteArray& destination, mode_t mode);
    void report(const char* what, const QByteArray& path, int error);

    ErrorHandler m_handler;
};

#pragma once

// A real tree of every kind of local entry in a temporary folder, and a local file system
// whose mount table the test sets.

#include "local/KSLocalDirRep.h"
#include "local/KSLocalFileName.h"
#include "local/KSLocalFileSystemRep.h"

#include <QByteArray>
#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

// Bytes helpers on real paths: the tree holds names QFile cannot spell.
inline void ksWriteFile(const QByteArray& path, const QByteArray& content, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path.constData() << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
    ::chmod(path.constData(), mode);
}

inline QByteArray ksReadFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return QByteArray();
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, qsizetype(n));
    ::close(fd);
    return out;
}

// Sets the modification date of a path (without following a link) to seconds since 1970.
inline void ksSetModified(const QByteArray& path, qint64 seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.constData();
}

class KSLocalTree {
public:
    KSLocalTree()
    {
        EXPECT_TRUE(m_dir.isValid());
        root = QFile::encodeName(m_dir.path());
    }
    ~KSLocalTree()
    {
        // Folders the tests locked must be opened again to be removed.
        ::chmod((root + "/locked").constData(), 0755);
        // QDir cannot name the entries that are not UTF-8: remove the tree by its bytes.
        ::nftw(root.constData(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
               FTW_DEPTH | FTW_PHYS);
    }

    QByteArray path(const QByteArray& name) const { return root + "/" + name; }
    QString textPath(const QByteArray& name) const { return KSLocalFileName::decode(path(name)); }

    // Every kind of entry the local file system tells apart.
    void buildAllKinds()
    {
        ksWriteFile(path("plain.txt"), "twelve bytes");
        ksWriteFile(path("run.sh"), "#!/bin/sh\n", 0750);
        ASSERT_EQ(::mkdir(path("sub").constData(), 0755), 0);
        ksWriteFile(path("sub/inner.txt"), "x");
        ASSERT_EQ(::symlink("plain.txt", path("link_file").constData()), 0);
        ASSERT_EQ(::symlink("sub", path("link_dir").constData()), 0);
        ASSERT_EQ(::symlink("missing-target", path("dangling").constData()), 0);
        ASSERT_EQ(::mkfifo(path("fifo").constData(), 0644), 0);
        makeSocket(path("sock"));
        ksWriteFile(path("with space"), "s");
        ksWriteFile(path("quote'\"s"), "q");
        ksWriteFile(path("new\nline"), "n");
        ksWriteFile(path("bad\xff\xfe" "name"), "raw bytes");
        ksWriteFile(path("bad\xff" "name"), "other raw bytes");
        ksWriteFile(path("Case"), "C");
        ksWriteFile(path("case"), "c");
        ASSERT_EQ(::mkdir(path("locked").constData(), 0755), 0);
        ksWriteFile(path("locked/secret"), "s");
        ::chmod(path("locked").constData(), 0);
    }

    void makeSocket(const QByteArray& socketPath)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ::close(fd); // the socket file stays
    }

    QTemporaryDir m_dir;
    QByteArray root;
};

// A local file system started as the application starts it, with a mount table the test
// owns (only "/" unless the test adds more).
class KSLocalFileSystemFixture {
public:
    KSLocalFileSystemFixture()
    {
        mounts = {{QStringLiteral("/dev/vda"), QStringLiteral("/"), QStringLiteral("ext4")}};
        fs.setMountTableSource([this] { return mounts; });
        fs.setRemovableProbe([](const QString&) { return false; });
        QString message;
        EXPECT_EQ(fs.loadHomeDirectory(message), 1);
    }

    std::shared_ptr<KSLocalDirRep> dirFor(const QString& path)
    {
        return std::dynamic_pointer_cast<KSLocalDirRep>(fs.directoryForPath(path));
    }
    std::shared_ptr<KSLocalDirRep> readDir(const QString& path)
    {
        auto dir = dirFor(path);
        if (dir)
            dir->validate(false);
        return dir;
    }

    KSMountEntryList mounts;
    KSLocalFileSystemRep fs;
};

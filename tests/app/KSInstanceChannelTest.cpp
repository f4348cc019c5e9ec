// One running copy per user: a second launch hands its arguments and working directory to
// the running copy over a local socket in a private folder; a socket left by a copy that
// ended is replaced; unsafe folders, foreign peers and malformed messages are refused.
#include "app/KSInstanceChannel.h"

#include "support/KSEventLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An upper limit for the waits, which end as soon as their condition holds.
constexpr int WaitMs = 10000;

// lstat describes a link itself and not its target. The result still holds the file type bits, so
// callers mask it, and it is 0 when the path cannot be examined.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// A socket file bound and closed without being removed: what a copy that crashed leaves.
bool leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The path has to be shorter than sun_path (108 bytes on Linux); the zeroed address then
    // supplies the ending null byte.
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // bind() creates the file and close() does not remove it. As listen() was not called, a later
    // connect to it is refused.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Writes raw bytes to the socket and reads until the peer closes.
QByteArray exchangeRaw(const QString& path, const QByteArray& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    QByteArray reply;
    // MSG_NOSIGNAL keeps a peer that closes early from ending the test process with SIGPIPE.
    // Shutting down the writing side tells the peer that the message is complete, while the reply
    // can still come in.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Limits each read to five seconds, so a peer that neither answers nor closes cannot hang
        // the thread.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[64];
        ssize_t n;
        // Zero means that the peer closed, a negative result an error or the time limit; both end
        // the loop with what has arrived so far.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, n);
    }
    ::close(fd);
    return reply;
}

class KSInstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The folder is not made here: listen() has to create it, and tests that need certain
        // permissions make it themselves.
        folder = m_tmp.path() + QStringLiteral("/run");
        socketPath = folder + QStringLiteral("/instance");
    }

    struct Received {
        QStringList arguments;
        QString workingDirectory;
    };

    // The function holds a pointer to the fixture, so a channel that uses it must not outlive the
    // test; the channels here are locals of the test bodies.
    KSInstanceChannel::Receiver recorder()
    {
        return [this](const QStringList& arguments, const QString& workingDirectory) {
            received.append({arguments, workingDirectory});
        };
    }

    // A second launch: it sends on its own thread while this one runs the main loop, as two
    // processes would.
    bool launchAgain(const QStringList& arguments, const QString& workingDirectory, QString* error = nullptr)
    {
        // Atomic because this thread polls it while the other one runs. The plain variables beside
        // it are read only after the join.
        std::atomic<bool> done{false};
        bool delivered = false;
        QString reason;
        std::thread launch([&] {
            KSInstanceChannel second(socketPath);
            delivered = second.sendToRunningInstance(arguments, workingDirectory, WaitMs, &reason);
            done = true;
        });
        // The loop must turn while the launch is sending, since joining at once would stop the
        // running copy from answering. Twice WaitMs lets the sender's own time limit run out
        // first.
        ksSpinUntil([&] { return done.load(); }, WaitMs * 2);
        launch.join();
        if (error)
            *error = reason;
        return delivered;
    }

    QTemporaryDir m_tmp;
    QString folder;
    QString socketPath;
    QList<Received> received;
};

TEST_F(KSInstanceChannelTest, ASecondLaunchHandsItsArgumentsToTheRunningCopy)
{
    KSInstanceChannel running(socketPath);
    QString error;
    ASSERT_TRUE(running.listen(recorder(), &error)) << error.toStdString();
    // listen() made the folder, and its mode must be exactly rwx for the owner with nothing for
    // group and others.
    EXPECT_EQ(modeOf(folder) & 0777, 0700u);
    EXPECT_EQ(modeOf(socketPath) & 077, 0u) << "the socket is the user's alone";

    // Texts that separators or formatting calls would spoil: non-ASCII letters, %1 and %s, an
    // empty argument and a line break. The null QString compares equal to an empty one, so it
    // matches even if it arrives as "".
    const QStringList arguments = {QStringLiteral("/home/u/ftp.example.org@anna@FTP.ksd"),
                                   QStringLiteral("na\u00efve file %1 %s.ksd"), QString(),
                                   QStringLiteral("line\nbreak")};
    ASSERT_TRUE(launchAgain(arguments, QStringLiteral("/home/u/w\u00f6rk"), &error)) << error.toStdString();
    // A successful send does not say that the receiver has been called yet, so the loop runs until
    // it has.
    ASSERT_TRUE(ksSpinUntil([&] { return received.size() == 1; }, WaitMs));
    EXPECT_EQ(received[0].arguments, arguments);
    EXPECT_EQ(received[0].workingDirectory, QStringLiteral("/home/u/w\u00f6rk"));

    // Every later launch is heard too, an empty one included.
    ASSERT_TRUE(launchAgain({}, QStringLiteral("/")));
    ASSERT_TRUE(ksSpinUntil([&] { return received.size() == 2; }, WaitMs));
    EXPECT_TRUE(received[1].arguments.isEmpty());
}

TEST_F(KSInstanceChannelTest, WithoutARunningCopyTheLaunchBecomesItAndReplacesAStaleSocket)
{
    QString error;
    KSInstanceChannel probe(socketPath);
    // The folder does not exist yet, so there is nothing to connect to.
    EXPECT_FALSE(probe.sendToRunningInstance({"a"}, "/", 1000, &error));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(QDir().mkpath(folder));
    // mkpath() leaves the mode to the umask, often 0755. The folder would then be refused for its
    // permissions and the stale socket would not be reached.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_TRUE(leaveStaleSocket(socketPath));
    EXPECT_FALSE(probe.sendToRunningInstance({"a"}, "/", 1000, &error)) << "nobody listens on a stale socket";

    KSInstanceChannel running(socketPath);
    // bind() fails on a path that exists, so listening here means that the stale file was
    // replaced.
    ASSERT_TRUE(running.listen(recorder(), &error)) << error.toStdString();
    ASSERT_TRUE(launchAgain({"b"}, "/"));
    ASSERT_TRUE(ksSpinUntil([&] { return received.size() == 1; }, WaitMs));
    EXPECT_EQ(received[0].arguments, QStringList({"b"}));
}

TEST_F(KSInstanceChannelTest, OnlyOneCopyListensAndAFileInTheWayIsLeftAlone)
{
    KSInstanceChannel first(socketPath);
    ASSERT_TRUE(first.listen(recorder()));
    KSInstanceChannel second(socketPath);
    QString error;
    EXPECT_FALSE(second.listen(recorder(), &error));
    EXPECT_EQ(error, QStringLiteral("another copy is already running"));
    // The refused attempt must not have disturbed the copy that holds the socket.
    EXPECT_TRUE(first.isListening());
    // Frees the path; opening it for writing as a plain file would fail while a socket lies there.
    first.close();

    // A plain file where the socket belongs is not removed.
    QFile plain(socketPath);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("keep me");
    plain.close();
    EXPECT_FALSE(second.listen(recorder(), &error));
    EXPECT_TRUE(error.contains("no socket")) << error.toStdString();
    // Reading the text back shows that the file was neither replaced nor emptied.
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), "keep me");
}

TEST_F(KSInstanceChannelTest, AFolderOthersCanEnterIsRefusedOnBothSides)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    KSInstanceChannel running(socketPath);
    QString error;
    EXPECT_FALSE(running.listen(recorder(), &error));
    EXPECT_TRUE(error.contains("open to other users")) << error.toStdString();
    // Nobody listens here, yet the error names the folder: the sender too judges the folder before
    // it hands over anything.
    EXPECT_FALSE(running.sendToRunningInstance({"a"}, "/", 1000, &error));
    EXPECT_TRUE(error.contains("open to other users")) << error.toStdString();

    // A link in place of the folder is refused as well.
    const QString linked = m_tmp.path() + QStringLiteral("/linked");
    // The link points to a real folder with mode 0755. The error "is not a folder" instead of
    // "open to other users" shows that the link itself is examined.
    ASSERT_EQ(::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(linked).constData()), 0);
    KSInstanceChannel throughLink(linked + QStringLiteral("/instance"));
    EXPECT_FALSE(throughLink.listen(recorder(), &error));
    EXPECT_TRUE(error.contains("is not a folder")) << error.toStdString();
}

TEST_F(KSInstanceChannelTest, MalformedMessagesAreDroppedAndTheChannelKeepsServing)
{
    KSInstanceChannel running(socketPath);
    ASSERT_TRUE(running.listen(recorder()));
    // After the header comes a four-byte count, here 2147483647 entries with none following. It
    // must be refused without waiting for them or making room for them.
    const QByteArray hugeCount = QByteArray("KSARGS1\n") + QByteArray::fromHex("7fffffff");
    // One entry that claims a length of 2147483647 and brings no data.
    const QByteArray hugeLength = QByteArray("KSARGS1\n") + QByteArray::fromHex("00000001") +
                                  QByteArray::fromHex("7fffffff");
    // A complete message of one entry, "/" with length 1, followed by four bytes that belong to
    // nothing.
    const QByteArray trailing = QByteArray("KSARGS1\n") + QByteArray::fromHex("00000001") +
                                QByteArray::fromHex("00000001") + "/" + "junk";
    // The other two samples are text of another protocol and a count of zero. A launch without
    // arguments is accepted, but a message with no entry at all is not.
    for (const QByteArray& bad : {QByteArray("GET / HTTP/1.0\r\n\r\n"), hugeCount, hugeLength, trailing,
                                  QByteArray("KSARGS1\n") + QByteArray::fromHex("00000000")}) {
        std::atomic<bool> done{false};
        QByteArray reply;
        std::thread peer([&] {
            reply = exchangeRaw(socketPath, bad);
            done = true;
        });
        // The running copy is served by this thread's loop, so it has to turn while the peer waits
        // for the connection to close.
        ksSpinUntil([&] { return done.load(); }, WaitMs);
        peer.join();
        EXPECT_TRUE(reply.isEmpty()) << bad.toHex().toStdString();
    }
    EXPECT_TRUE(received.isEmpty());
    // A proper launch after all five samples shows that none of them stopped the channel or left
    // it waiting for more data.
    ASSERT_TRUE(launchAgain({"after"}, "/"));
    ASSERT_TRUE(ksSpinUntil([&] { return received.size() == 1; }, WaitMs));
    EXPECT_EQ(received[0].arguments, QStringList({"after"}));
}

TEST(KSInstanceChannelPath, TheDefaultSocketIsInTheUsersRuntimeFolder)
{
    // The process environment is shared with the other tests, so the old value is put back at the
    // end; if it was unset or empty, the variable stays unset.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EXPECT_EQ(KSInstanceChannel::defaultSocketPath(), runtime.path() + QStringLiteral("/kestrel/instance"));
    qunsetenv("XDG_RUNTIME_DIR");
    // Without the variable the path falls back to the temporary folder, with the effective user id
    // in the name to keep users apart: id 1000 and /tmp give /tmp/kestrel-1000/instance.
    EXPECT_EQ(KSInstanceChannel::defaultSocketPath(),
              QDir::tempPath() + QStringLiteral("/kestrel-%1/instance").arg(::geteuid()));
    if (!saved.isEmpty())
        qputenv("XDG_RUNTIME_DIR", saved);
}

} // namespace

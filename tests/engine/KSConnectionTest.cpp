// The operation object's engine end to end over real folders: the recursive walks (delete,
// copy within one host, permissions, sizing), the planning of a transfer with its questions
// and remembered answers, the transfer phase with backups, links and restores, kills from
// another thread, and names from listings that must not become local paths.
#include "KSTestBackEnd.h"

#include "engine/KSConnection.h"
#include "engine/KSFileHandle.h"
#include "engine/KSFileTransfer.h"
#include "engine/KSRemoteFileSystemRep.h"
#include "model/KSFileRep.h"
#include "model/KSMultipleRep.h"
#include "model/KSProgressLock.h"
#include "util/KSMainThread.h"

#include "support/KSEventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <semaphore>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// Gives each test a fresh temporary root with a "remote" and a "local" folder, both real
// directories on this machine. A test builds its files there, registers an operation with the
// scripted panel, runs the phases and then inspects the folders, the recorded calls and the
// questions asked.
class KSConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths
        // that were not created.
        ASSERT_TRUE(m_tmp.isValid());
        remoteDir = m_tmp.path() + QStringLiteral("/remote");
        localDir = m_tmp.path() + QStringLiteral("/local");
        ASSERT_TRUE(QDir().mkpath(remoteDir));
        ASSERT_TRUE(QDir().mkpath(localDir));
    }

    // Missing parent folders are made and an existing file is emptied first. The file is closed
    // when the helper returns, so its content is on disk for the next step. The ASSERT leaves only
    // this helper, not the test that called it.
    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // The marker text tells a file that is absent from one that is there but empty.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // lstat looks at the entry itself, so a link counts as existing even when its target is gone.
    static bool exists(const QString& path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    }
    // The names in a folder, sorted.
    static QStringList namesIn(const QString& path)
    {
        // Hidden and System are included so that leftovers such as dot files and dangling links
        // cannot escape the comparison.
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
    }

    // The entry is registered first because addOp supplies the key under which the new operation
    // is attached to it. The file system is passed as a plain pointer and must outlive the
    // connection.
    template <class Connection = KSTestConnection>
    std::shared_ptr<Connection> newConnection(int op, KSFileSystemRep* fs)
    {
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = op;
        const QString key = panel.addOp(entry, true, true);
        auto connection = KSConnection::newConnectionForKey<Connection>(key, fs);
        connection->setOp(op);
        return connection;
    }

    // One rep, or a selection of several, of the file system's paths.
    static KSFileRepPtr source(KSTestDiskFileSystem& fs, const QStringList& paths)
    {
        KSFileRepList reps;
        for (const QString& path : paths)
            reps.append(fs.repForPath(path));
        if (reps.size() == 1)
            return reps.first();
        return KSMultipleRep::newWithReps(reps, &fs);
    }

    // The folder is listed at the moment of the call, so a test has to write its local files
    // before it asks for the target.
    KSFileRepPtr localTarget()
    {
        KSFileRepPtr dir = local.directoryForPath(localDir);
        local.loadFromDisk(dir.get());
        return dir;
    }

    // A download of remote items into the local folder: the checking phase, the planning and
    // the transfer phase, the phases on a worker as the background layer runs them.
    struct Outcome {
        // A phase that was not reached keeps 0. Otherwise 1 means it succeeded, 2 that it failed,
        // 4 that it was killed and 7 that the plan ended with nothing to carry out.
        int checked = 0;
        int planned = 0;
        int transferred = 0;
    };
    // Runs a whole download in its required order and stops at the first phase that does not
    // return 1, leaving the later results at 0. Tests that must change something between two
    // phases spell out these steps themselves.
    Outcome download(const std::shared_ptr<KSTestConnection>& connection, const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names)
            paths.append(remoteDir + QLatin1Char('/') + name);
        connection->setSrcRep(source(remote, paths));
        connection->setTargetRep(localTarget());
        Outcome outcome;
        outcome.checked = runOnWorker(connection, KSOperationCode::RemoteToLocalCheck);
        if (outcome.checked != 1)
            return outcome;
        connection->preTransferFinished();
        // The operation changes from its check code to its transfer code before planning, since
        // planning and transfer both work under the latter.
        connection->setOp(KSOperationCode::RemoteToLocalTransfer);
        // Planning runs on the calling thread, not on a worker, and this is where the panel is
        // asked its questions.
        outcome.planned = connection->assembleFinalTransferObjects(KSOperationCode::RemoteToLocalTransfer);
        if (outcome.planned != 1)
            return outcome;
        outcome.transferred = runOnWorker(connection, KSOperationCode::RemoteToLocalTransfer);
        return outcome;
    }

    // Joining before the return makes the plain int safe to read without a lock. The calling
    // thread is blocked meanwhile, so its event loop does not turn while the phase runs; a test
    // that needs a turning loop has to start its own worker.
    static int runOnWorker(const std::shared_ptr<KSTestConnection>& connection, int op)
    {
        int result = 0;
        std::thread worker([&] { result = connection->executeThreadCommand(connection->connectionKey(), op, {}, nullptr); });
        worker.join();
        return result;
    }

    // The messages come in the order they were asked, which lets a test check the direction of the
    // walk as well as the wording.
    QStringList questionTexts() const
    {
        QStringList texts;
        for (const auto& question : panel.questions)
            texts.append(question.message);
        return texts;
    }

    // Members are destroyed in reverse order, so the folder, declared first, is removed only after
    // the panel and the file systems are gone.
    QTemporaryDir m_tmp;
    // The flag sets the local file system apart from the two remote ones. All of them work on real
    // folders, and "other" plays the second host in a host-to-host copy.
    KSTestDiskFileSystem remote{false};
    KSTestDiskFileSystem local{true};
    KSTestDiskFileSystem other{false};
    // After the file systems: its entries hold operations, which must end before them.
    KSScriptedPanel panel;
    QString remoteDir;
    QString localDir;
};

// --- Error text and progress ------------------------------------------------------------------

TEST(KSConnectionReplies, ARemoteReplyIsAnErrorOnlyWithSeveralCharactersALineBreakAndNoStatusLine)
{
    // A result of 2 marks an error reply and 1 an ordinary one. The last field is the text that
    // must follow the error string already there.
    struct Case {
        const char* reply;
        int result;
        const char* appended;
    };
    // An error text ends at its last line break, so "denied\ntrailing part" adds only "denied". A
    // first line of 0 or 1 is a status and makes the reply no error, while a 2 is kept as part of
    // the text. Percent signs must come through unchanged, so the reply may never serve as a
    // format string.
    const Case cases[] = {
        {"", 1, ""},
        {"x", 1, ""},
        {"\n", 1, ""},
        {"0\n", 1, ""},
        {"1\nwhatever\n", 1, ""},
        {"no line break at all", 1, ""},
        {"first line\nsecond line\n", 2, "\nfirst line\nsecond line"},
        {"denied\ntrailing part", 2, "\ndenied"},
        {"2\nbad\n", 2, "\n2\nbad"},
        {"%s %n %1\n", 2, "\n%s %n %1"},
    };
    for (const Case& c : cases) {
        // Error text accumulates, so each reply gets a connection of its own.
        KSTestDiskFileSystem fs(false);
        KSConnection connection(QStringLiteral("1_1"), &fs);
        connection.setErrorString(QStringLiteral("before"));
        EXPECT_EQ(connection.appendErrorStringWithString(QString::fromUtf8(c.reply)), c.result) << c.reply;
        EXPECT_EQ(connection.errorString(), QStringLiteral("before") + QString::fromUtf8(c.appended)) << c.reply;
        // The static test and the appending method have to agree on what an error is.
        EXPECT_EQ(KSConnection::isErrorReply(QString::fromUtf8(c.reply)), c.result == 2) << c.reply;
    }
}

TEST(KSConnectionReplies, ReplyBytesAreReadInTheHostsEncoding)
{
    KSTestDiskFileSystem fs(false);
    fs.setCharacterEncoding(5); // ISO Latin-1
    KSConnection connection(QStringLiteral("1_1"), &fs);
    EXPECT_EQ(connection.appendErrorStringWithData(QByteArray()), 1);
    // The byte e9 is an accented e in Latin-1 but does not form valid UTF-8 here, so reading it
    // with the wrong encoding would change the text. The "x" after the last line break is dropped.
    EXPECT_EQ(connection.appendErrorStringWithData(QByteArray("caf\xe9 ferm\xe9\nx")), 2);
    // The separating line break is added even when the error string was empty before.
    EXPECT_EQ(connection.errorString(), QStringLiteral("\ncaf\u00e9 ferm\u00e9"));
}

// The progress record is shared between the operation that writes it and a reader that keeps
// pointers into it. The test follows the record through normal reports and then a kill.
TEST(KSConnectionProgress, TheRecordKeepsItsPlacesAndAKillShowsIndexSeven)
{
    KSTestDiskFileSystem fs(false);
    KSTestConnection connection(QStringLiteral("1_1"), &fs);
    int* index = nullptr;
    double* total = nullptr;
    int* percent = nullptr;
    QString* name = nullptr;
    // The pointers are fetched once and read again after each report, so the record must stay at
    // the same addresses for as long as the connection lives.
    connection.addresses(&index, &total, &percent, &name);
    ASSERT_TRUE(index && total && percent && name);
    EXPECT_EQ(*index, -1);
    EXPECT_EQ(*total, -1.0);
    EXPECT_EQ(*percent, -1);

    const QString text = QStringLiteral("file.txt");
    connection.reportProgress(5, 1000.0, 40, &text);
    connection.reportProgress(6, -1.0, -1, nullptr); // total, percent and text stay
    {
        // The values are read under the progress lock because, in use, a worker may be writing
        // them at the same time.
        QMutexLocker lock(&KSProgressLock::mutex());
        EXPECT_EQ(*index, 6);
        EXPECT_EQ(*total, 1000.0);
        EXPECT_EQ(*percent, 40);
        EXPECT_EQ(*name, text);
    }
    // The two-argument form starts a new step: it sets the total and the percentage back to 0,
    // whereas the longer form leaves alone what is passed as -1 or null.
    connection.reportProgress(11, QStringLiteral("next"));
    QString* again = nullptr;
    // Places the caller does not want may be null. The name must still be the same string object,
    // with its content replaced in place.
    connection.addresses(nullptr, nullptr, nullptr, &again);
    EXPECT_EQ(again, name);
    EXPECT_EQ(*name, QStringLiteral("next"));
    EXPECT_EQ(*total, 0.0);
    EXPECT_EQ(*percent, 0);

    ASSERT_EQ(connection.allocateHandle(), 1);
    // This copy of the shared pointer keeps the handle object alive past the kill, so that it can
    // be tested afterwards.
    const std::shared_ptr<KSFileHandle> handle = connection.targetHandle();
    ASSERT_TRUE(handle && handle->isValidHandle());
    {
        QMutexLocker lock(&KSProgressLock::mutex()); // the panel kills under the lock
        connection.deallocateHandle();
    }
    // The kill writes index 7 and takes the total and the percentage back to their starting value
    // of -1.
    EXPECT_EQ(*index, 7);
    EXPECT_EQ(*total, -1.0);
    EXPECT_EQ(*percent, -1);
    // The status drops from 1 to 0, which is how a running operation can see from another thread
    // that it has been killed.
    EXPECT_EQ(connection.statusAddress()->load(), 0);
    EXPECT_FALSE(handle->writeData("x") > 0) << "the killed connection still carries data";
}

// --- The base class -------------------------------------------------------------------------------

TEST(KSConnectionBase, PrimitivesFailWithAReasonAndOnlyTheLocalTargetCodesTouchTheDisk)
{
    // The plain base class is used here, not the test back end, so what is checked is the
    // behaviour a back end inherits when it does not override a primitive.
    KSTestDiskFileSystem fs(false);
    fs.setPromptSequence(QStringLiteral("$ "));
    KSConnection connection(QStringLiteral("1_1"), &fs);
    auto rep = KSFileRep::newWithType(KSFileType::PlainFile, QStringLiteral("f"), &fs);

    EXPECT_EQ(connection.executeThreadCommand(QStringLiteral("1_1"), 3, {}, nullptr), 1);
    EXPECT_EQ(connection.checkLinkFor(rep.get()), 0);
    EXPECT_EQ(connection.promptSequence(), QStringLiteral("$ "));
    // Each entry calls one primitive with harmless arguments, so that a single loop can hold all
    // of them to the same rule.
    const std::function<int()> primitives[] = {
        [&] { return connection.cdToDir(QStringLiteral("/x"), nullptr); },
        [&] { return connection.makeRemoteDirectory(QStringLiteral("d")); },
        [&] { return connection.transferLocalToRemote(rep.get(), -1.0, false); },
        [&] { return connection.transferRemoteToLocal(rep.get()); },
        [&] { return connection.transferRemoteToRemote(rep.get()); },
        [&] { return connection.copyRep(rep.get(), QString()); },
        [&] { return connection.removeRep(rep.get(), nullptr); },
        [&] { return connection.setPremissions(0644, rep.get()); },
        [&] { return connection.synchronousValidate(rep.get(), false, false); },
    };
    for (const auto& primitive : primitives) {
        // Error text is only ever added to in this loop, so a growing length shows that this very
        // primitive gave a reason.
        const qsizetype before = connection.errorString().size();
        EXPECT_EQ(primitive(), 2);
        EXPECT_GT(connection.errorString().size(), before);
    }
    // No pool: the wait for a connection gives up at once with a reason.
    connection.setErrorString(QString());
    EXPECT_EQ(connection.allocateHandle(), 6);
    EXPECT_FALSE(connection.errorString().isEmpty());

    // Outside a download the backup methods do nothing.
    connection.setOp(KSOperationCode::LocalToRemoteTransfer);
    KSFileTransfer item(rep);
    EXPECT_TRUE(connection.backupFileTransfer(&item).isEmpty());
    // The path does not exist, so a result of 1 shows that nothing was attempted.
    EXPECT_EQ(connection.removeBackupFile(QStringLiteral("/nonexistent.ksbbackup")), 1);
    EXPECT_EQ(connection.restoreBackup(QStringLiteral("/nonexistent.ksbbackup"), rep.get()), 1);
    // Even with a link text to write, no link is made for an upload.
    rep->setLinkTo(QStringLiteral("elsewhere"));
    EXPECT_EQ(connection.createSymbolicLinkFor(rep.get()), 1);
}

// A remote file system whose connections are local socket pairs; the far ends stay open.
class KSSocketPairFileSystem : public KSRemoteFileSystemRep {
public:
    // Closes the far ends only. The near ends were handed over to the file handles.
    ~KSSocketPairFileSystem() override
    {
        for (int fd : m_peers)
            ::close(fd);
    }
    // Makes a connected pair, keeps one end open and wraps the other in a handle. When the system
    // refuses a pair it returns null.
    HandlePtr newHandle(QString&) override
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return nullptr;
        // Handles can be requested from worker threads, so the list of far ends is guarded.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peers.push_back(fds[1]);
        // One socket serves for both reading and writing, hence the same descriptor twice.
        return newFileHandle(fds[0], fds[0]);
    }

private:
    std::mutex m_mutex;
    // An open far end keeps the near end from seeing the end of the stream, so a handle stays
    // valid while the file system exists.
    std::vector<int> m_peers;
};

// Follows a single connection through the pool: taken by the first operation, waited for by the
// second, given back, and taken again by the third.
TEST(KSConnectionPool, HandlesComeFromThePoolGoBackToItAndAKillEndsTheWait)
{
    KSSocketPairFileSystem fs;
    // With one connection allowed in total, a second request has to wait. The persistent limit of
    // one lets the pool keep that connection open after its release.
    fs.setMaxConnections(1);
    fs.setMaxPersistentConnections(1);
    auto first = std::make_shared<KSConnection>(QStringLiteral("1_1"), &fs);
    ASSERT_EQ(first->allocateHandle(), 1) << first->errorString().toStdString();
    const std::shared_ptr<KSFileHandle> handle = first->targetHandle();
    ASSERT_TRUE(handle && handle->isValidHandle());
    EXPECT_EQ(fs.numberOfHandles(), 1);

    // The pool is full: a second operation waits until it is killed from another thread.
    auto second = std::make_shared<KSConnection>(QStringLiteral("1_2"), &fs);
    // Shows that the worker has started, not that it is already waiting. The kill may arrive just
    // before the wait or during it, and the result must be 4 in both cases.
    std::binary_semaphore waiting(0);
    int result = 0;
    std::thread worker([&] {
        waiting.release();
        result = second->allocateHandle();
    });
    waiting.acquire();
    {
        // As when the panel kills an operation, the progress lock is held around the call.
        QMutexLocker lock(&KSProgressLock::mutex());
        second->deallocateHandle();
    }
    worker.join();
    EXPECT_EQ(result, 4);
    // A wait that was ended leaves no handle behind, so the pool's only one still belongs to the
    // first operation.
    EXPECT_FALSE(second->targetHandle());

    // Given back, the persistent handle is the next operation's.
    first->releaseHandle();
    EXPECT_FALSE(first->targetHandle());
    // The count stays at 1 because a released persistent handle remains in the pool.
    EXPECT_EQ(fs.numberOfHandles(), 1);
    auto third = std::make_shared<KSConnection>(QStringLiteral("1_3"), &fs);
    ASSERT_EQ(third->allocateHandle(), 1);
    // Comparing pointers shows that the connection was reused, not closed and opened again.
    EXPECT_EQ(third->targetHandle(), handle);
    third.reset(); // destroying the operation gives the handle back
    EXPECT_EQ(fs.numberOfHandles(), 1);
    EXPECT_EQ(fs.fileHandles().first()->handleStatus(), KSFileHandle::Idle);
}

// Adding or removing null is ignored, so callers need not test for it. A child is removed by its
// plain pointer, while the test's own shared pointer keeps it alive.
TEST(KSFileTransferItems, NullChildrenChangeNothing)
{
    KSTestDiskFileSystem fs(false);
    auto dir = KSFileTransfer::newWithRep(KSFileRep::newWithType(KSFileType::Directory, QStringLiteral("d"), &fs));
    auto child = KSFileTransfer::newWithRep(KSFileRep::newWithType(KSFileType::PlainFile, QStringLiteral("f"), &fs));
    EXPECT_EQ(dir->opNeeded(), KSFileTransfer::CopyItem);
    EXPECT_FALSE(dir->hasTransferObjects());
    dir->addTransferObject(nullptr);
    EXPECT_FALSE(dir->hasTransferObjects());
    dir->addTransferObject(child);
    dir->removeTransferObject(nullptr);
    ASSERT_EQ(dir->transferObjects().size(), 1);
    dir->removeTransferObject(child.get());
    EXPECT_FALSE(dir->hasTransferObjects());
}

// Once created, the operation must be reachable from the entry, know its key and file system, and
// start with status 1.
TEST_F(KSConnectionTest, ANewOperationIsAttachedToItsProcessEntry)
{
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = 16;
    const QString key = panel.addOp(entry, true, false);
    auto connection = KSConnection::newConnectionForKey(key, &remote);
    // The entry has to hold the same object that the caller receives, since others find the
    // operation through the entry.
    EXPECT_EQ(entry->opObject().get(), connection.get());
    EXPECT_EQ(connection->connectionKey(), key);
    EXPECT_EQ(connection->connectionObject(), &remote);
    EXPECT_EQ(connection->connStatus(), 1);
}

// --- Recursive walks ------------------------------------------------------------------------------

TEST_F(KSConnectionTest, DeletingASelectionGoesOnAfterAFailedDirectoryFromTheRightPlace)
{
    write(remoteDir + "/d1/keep/inner", "1");
    write(remoteDir + "/d1/stuck", "2");
    write(remoteDir + "/f2", "3");
    write(remoteDir + "/d3/x", "4");
    auto connection = newConnection(KSOperationCode::Destroy, &remote);
    // Any primitive on an item of this name fails. Because "stuck" remains, d1 cannot be emptied
    // and has to stay as well.
    connection->faults.insert(QStringLiteral("stuck"));
    connection->setSrcRep(source(remote, {remoteDir + "/d1", remoteDir + "/f2", remoteDir + "/d3"}));
    // The walk works by names relative to the current directory, so the recorded source directory
    // and the handle must both start in the parent of the selection.
    connection->setSrcDir(remoteDir);
    ASSERT_EQ(connection->allocateHandle(), 1);
    ASSERT_EQ(connection->cdToDir(remoteDir, connection->targetHandle().get()), 1);

    // One failure makes the whole result 2, although the rest of the selection is still worked
    // through.
    EXPECT_EQ(runOnWorker(connection, KSOperationCode::Destroy), 2);
    // f2 and d3 sit in the parent: they are only found there if the walk left d1.
    EXPECT_EQ(namesIn(remoteDir), QStringList{"d1"});
    EXPECT_TRUE(exists(remoteDir + "/d1/stuck"));
    EXPECT_TRUE(connection->errorString().contains("stuck"));
    // The walk went into d1 and must restore the recorded directory on its way out, also after an
    // error.
    EXPECT_EQ(connection->srcDir(), remoteDir);
}

// A link whose type says directory must be treated as a link first. Were it walked like a
// directory, the contents of its target would be deleted.
TEST_F(KSConnectionTest, DeletingALinkToADirectoryRemovesOnlyTheLink)
{
    write(remoteDir + "/victim/precious", "keep");
    ::symlink("victim", QFile::encodeName(remoteDir + "/lnk").constData());
    auto connection = newConnection(KSOperationCode::Destroy, &remote);
    KSFileRepPtr link = remote.repForPath(remoteDir + "/lnk");
    link->setFileType(KSFileType::DirectoryLink); // as a listing that resolves links reports it
    ASSERT_TRUE(link->isDirectory() && link->isLink());
    connection->setSrcRep(link);
    connection->setSrcDir(remoteDir);
    ASSERT_EQ(connection->allocateHandle(), 1);
    ASSERT_EQ(connection->cdToDir(remoteDir, connection->targetHandle().get()), 1);
    EXPECT_EQ(runOnWorker(connection, KSOperationCode::Destroy), 1) << connection->errorString().toStdString();
    EXPECT_EQ(read(remoteDir + "/victim/precious"), "keep");
    // Exactly one removal, and it names the link itself. The empty list of listings shows that the
    // walk never looked behind it.
    EXPECT_EQ(connection->calls.filter("remove"), QStringList{"remove lnk"});
    EXPECT_TRUE(connection->calls.filter("list").isEmpty()) << "the walk went through the link";
    EXPECT_FALSE(exists(remoteDir + "/lnk"));
}

TEST_F(KSConnectionTest, AfterSixFailedCopiesEveryFurtherItemFailsWithoutATry)
{
    // Nine files are selected and the first six are set to fail, so f7 to f9 would succeed if they
    // were tried.
    QStringList paths;
    for (int i = 1; i <= 9; ++i) {
        write(remoteDir + QStringLiteral("/src/f%1").arg(i), "data");
        paths.append(remoteDir + QStringLiteral("/src/f%1").arg(i));
    }
    QDir().mkpath(remoteDir + "/dst");
    auto connection = newConnection(KSOperationCode::Copy, &remote);
    for (int i = 1; i <= 6; ++i)
        connection->faults.insert(QStringLiteral("f%1").arg(i));
    connection->setSrcRep(source(remote, paths));
    ASSERT_EQ(connection->allocateHandle(), 1);
    // Source and target each have their own current directory, and both must be set before the
    // copy because items are addressed by name alone.
    ASSERT_EQ(connection->cdToDir(remoteDir + "/src", connection->srcHandle().get()), 1);
    ASSERT_EQ(connection->cdToDir(remoteDir + "/dst", connection->targetHandle().get()), 1);

    EXPECT_EQ(runOnWorker(connection, KSOperationCode::Copy), 2);
    // The items refused after the limit are not counted as further errors, so the count stays at
    // 6.
    EXPECT_EQ(connection->errorCount(), 6);
    EXPECT_EQ(connection->calls.filter("copy").size(), 6);
    // An empty target also shows the order of the walk: starting from the last item, f9 to f7
    // would have arrived before the first failure.
    EXPECT_TRUE(namesIn(remoteDir + "/dst").isEmpty()) << namesIn(remoteDir + "/dst").join(',').toStdString();
}

TEST_F(KSConnectionTest, CopyingADirectoryWithinTheHostRecreatesItsTreeUnderTheNewName)
{
    write(remoteDir + "/src/tree/a", "A");
    write(remoteDir + "/src/tree/sub/b", "B");
    QDir().mkpath(remoteDir + "/dst");
    auto connection = newConnection(KSOperationCode::Copy, &remote);
    KSFileRepPtr tree = remote.repForPath(remoteDir + "/src/tree");
    connection->setSrcDir(remoteDir + "/src");
    connection->setTargetDir(remoteDir + "/dst");
    ASSERT_EQ(connection->allocateHandle(), 1);
    ASSERT_EQ(connection->cdToDir(remoteDir + "/src", connection->srcHandle().get()), 1);
    ASSERT_EQ(connection->cdToDir(remoteDir + "/dst", connection->targetHandle().get()), 1);

    // The recursive step is called directly with a new name for the top item. Only the top
    // directory takes that name; the entries below keep their own.
    EXPECT_EQ(connection->recursiveOp(KSOperationCode::Copy, tree.get(), QStringLiteral("copied"),
                                      connection->targetHandle().get()),
              1);
    EXPECT_EQ(read(remoteDir + "/dst/copied/a"), "A");
    EXPECT_EQ(read(remoteDir + "/dst/copied/sub/b"), "B");
    // Going down into "tree" and "sub" moves both recorded directories, and each must be back
    // where it began when the walk returns.
    EXPECT_EQ(connection->targetDir(), remoteDir + "/dst");
    EXPECT_EQ(connection->srcDir(), remoteDir + "/src");
}

TEST_F(KSConnectionTest, PermissionsReachTheEntriesOnlyWhenRecursive)
{
    // Each pass has a folder of its own, perm0 and perm1, so the first cannot influence the
    // second.
    for (int recursive : {0, 1}) {
        const QString top = remoteDir + QStringLiteral("/perm%1").arg(recursive);
        write(top + "/file", "x");
        ::chmod(QFile::encodeName(top + "/file").constData(), 0600);
        auto connection = newConnection(KSOperationCode::SetPermissions, &remote);
        connection->setPerms(0750);
        connection->setRecursiveFlag(recursive);
        connection->setSrcRep(remote.repForPath(top));
        EXPECT_EQ(runOnWorker(connection, KSOperationCode::SetPermissions), 1);
        EXPECT_EQ(QFileInfo(top).permissions() & QFileDevice::ExeGroup, QFileDevice::ExeGroup);
        // The file starts with 0600. Without the recursive flag it must keep that; with it, it
        // gets the 0750 of the directory.
        const mode_t expected = recursive ? 0750 : 0600;
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(top + "/file").constData(), &st), 0);
        // The mask removes the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, expected) << "recursive " << recursive;
    }
}

TEST_F(KSConnectionTest, SizingLoadsEveryDirectoryWithoutChangingDirectory)
{
    write(remoteDir + "/top/a/one", "1");
    write(remoteDir + "/top/b/c/two", "22");
    auto connection = newConnection(KSOperationCode::Sizing, &remote);
    KSFileRepPtr top = remote.repForPath(remoteDir + "/top");
    // No handle is taken and no directory is set first, since sizing lists by full path and does
    // not depend on a current directory.
    connection->setSrcRep(top);
    EXPECT_EQ(runOnWorker(connection, KSOperationCode::Sizing), 1);
    EXPECT_TRUE(connection->calls.filter("cd ").isEmpty());
    EXPECT_EQ(connection->calls.filter("list ").size(), 4); // top, a, b, c
    // One byte in "one" and two in "two". The directories add nothing of their own.
    EXPECT_EQ(top->_recursiveSize(), 3.0);
}

TEST_F(KSConnectionTest, AKillFromAnotherThreadStopsTheWalkBeforeTheNextItem)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
        write(remoteDir + "/dir/" + name, "x");
    auto connection = newConnection(KSOperationCode::Destroy, &remote);
    connection->setSrcRep(remote.repForPath(remoteDir + "/dir"));
    connection->setSrcDir(remoteDir);
    ASSERT_EQ(connection->allocateHandle(), 1);
    ASSERT_EQ(connection->cdToDir(remoteDir, connection->targetHandle().get()), 1);

    // The two semaphores fix the moment of the kill: "reached" reports that the worker stands
    // inside its second removal, and "proceed" holds it there until the kill is done.
    std::binary_semaphore reached(0);
    std::binary_semaphore proceed(0);
    int removals = 0;
    // The hook runs on the worker for every primitive. The counter needs no lock because the main
    // thread reads it only after the join.
    connection->onPrimitive = [&](const QString& line) {
        if (line.startsWith("remove") && ++removals == 2) {
            reached.release();
            proceed.acquire();
        }
    };
    int result = 0;
    std::thread worker([&] {
        result = connection->executeThreadCommand(connection->connectionKey(), KSOperationCode::Destroy, {}, nullptr);
    });
    reached.acquire();
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        connection->deallocateHandle();
    }
    proceed.release();
    worker.join();

    EXPECT_EQ(result, 4);
    // The removal already under way is completed, and no other is begun.
    EXPECT_EQ(removals, 2) << connection->calls.join('|').toStdString();
    // Five entries less the two removals.
    EXPECT_EQ(namesIn(remoteDir + "/dir").size(), 3);
    EXPECT_TRUE(exists(remoteDir + "/dir")) << "the directory of a killed walk was removed";
}

// --- Planning a download: questions and remembered answers -------------------------------------------

TEST_F(KSConnectionTest, TheNameQuestionAndItsApplyToAllAnswers)
{
    // One row of the table: the scripted answers, the expected planning result, the number of
    // questions and how many items remain to be transferred.
    struct Case {
        const char* title;
        // An answer is the number of the button, counted from 1, and whether it applies to all.
        // Here 1 is Replace, 2 is Skip this file and 3 is Abort all.
        QList<KSScriptedPanel::Answer> script;
        int planned;
        int questions;
        int itemsLeft;
    };
    // In "skip one, replace others" x3 is skipped, then x2 and x1 are each asked about and
    // replaced: three questions, two items left. With "skip all" a single answer empties the plan,
    // so planning gives 7. An empty script leaves the question unanswered, which stops the plan
    // just as an abort does.
    const Case cases[] = {
        {"skip all", {{2, true}}, 7, 1, 0},
        {"replace all", {{1, true}}, 1, 1, 3},
        {"skip one, replace others", {{2, false}, {1, false}, {1, false}}, 1, 3, 2},
        {"abort", {{3, false}}, 7, 1, 3},
        {"nobody to ask", {}, 7, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // An earlier row may have replaced the local files, so both sides are written anew for
        // each row.
        for (const char* name : {"x1", "x2", "x3"}) {
            write(remoteDir + "/" + name, "new");
            write(localDir + "/" + name, "old");
        }
        panel.questions.clear();
        panel.script = c.script;
        auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
        const Outcome outcome = download(connection, {"x1", "x2", "x3"});
        EXPECT_EQ(outcome.checked, 1);
        EXPECT_EQ(outcome.planned, c.planned);
        EXPECT_EQ(panel.questions.size(), c.questions);
        // The number of items is checked only for a plan that will run.
        if (c.planned == 1) {
            EXPECT_EQ(connection->transferObjects().size(), c.itemsLeft);
        }
        // Taking the first question from an empty list is not allowed, so the test stops here if
        // none was asked.
        ASSERT_FALSE(panel.questions.isEmpty());
        EXPECT_EQ(panel.questions.first().message, localDir + "/x3 already exist"); // last item first
        EXPECT_EQ(panel.questions.first().buttons,
                  (QStringList{"Replace", "Skip this file", "Abort all", ""}));
        EXPECT_EQ(panel.questions.first().key, connection->connectionKey());
        // Replaced items arrive; skipped or stopped ones leave the old file alone.
        int replaced = 0;
        for (const char* name : {"x1", "x2", "x3"})
            replaced += read(localDir + "/" + name) == "new";
        // A stopped plan must replace nothing, even if some items had already been answered with
        // Replace.
        EXPECT_EQ(replaced, c.planned == 1 ? c.itemsLeft : 0);
        EXPECT_TRUE(namesIn(localDir).filter("ksbbackup").isEmpty());
    }
}

// Three kinds of question meet in one plan, and an answer given for all of one kind must not
// answer the others. The phases are run one by one because the permissions have to be changed
// between checking and planning.
TEST_F(KSConnectionTest, UnreadableAndLinkQuestionsWithRememberedAnswers)
{
    write(remoteDir + "/u1", "u1");
    write(remoteDir + "/u2", "u2");
    write(remoteDir + "/big", QByteArray(100, 'b'));
    ::symlink("big", QFile::encodeName(remoteDir + "/l1").constData());
    ::symlink("big", QFile::encodeName(remoteDir + "/l2").constData());
    write(localDir + "/u1", "precious");
    // The walk visits the selection from the last item to the first.
    panel.script = {
        {4, true},  // l2: New Link, for every link (l1 is not asked)
        {2, true},  // u2 unreadable: Skip this file, for every unreadable file
        {1, false}, // u1 exists: Replace (and then, unreadable, it is skipped unasked)
    };
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    connection->setSrcRep(source(remote, {remoteDir + "/u1", remoteDir + "/big", remoteDir + "/u2",
                                          remoteDir + "/l1", remoteDir + "/l2"}));
    connection->setTargetRep(localTarget());
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalCheck), 1);
    // The host says unreadable (set after the last look-up: a listing re-reads the bits).
    const KSFileRepPtr u1 = remote.repForPath(remoteDir + "/u1");
    const KSFileRepPtr u2 = remote.repForPath(remoteDir + "/u2");
    u1->setPermissions(0);
    u2->setPermissions(0);
    connection->setOp(KSOperationCode::RemoteToLocalTransfer);
    ASSERT_EQ(connection->assembleFinalTransferObjects(KSOperationCode::RemoteToLocalTransfer), 1);

    // Walking backwards, l2 is asked and settles l1, u2 is asked and settles every unreadable
    // file, "big" raises nothing, and u1 is asked only because its name is taken.
    EXPECT_EQ(questionTexts(), (QStringList{remoteDir + "/l2 is a symbolic link",
                                            remoteDir + "/u2 is not readable.Copying is likely to fail",
                                            localDir + "/u1 already exist"}));
    // The order of the buttons gives meaning to the script's numbers: for a link, 4 is New Link
    // and 2 is Abort all. A blank text fills the place of a button that is not offered.
    EXPECT_EQ(panel.questions[0].buttons, (QStringList{"Copy", "Abort all", "Skip", "New Link"}));
    EXPECT_EQ(panel.questions[1].buttons, (QStringList{"Abort all", "Skip this file", "Try anyway", ""}));
    EXPECT_EQ(connection->repeatLinkOp(), 2);
    EXPECT_EQ(connection->repeatUnrOp(), 43);
    // The 100 bytes of "big". Skipped files and links that are made anew carry no data, so they
    // are left out of the total.
    EXPECT_EQ(connection->totalTransferSize(), 100.0) << "only the plain readable file counts";

    ASSERT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalTransfer), 1);
    EXPECT_EQ(read(localDir + "/big"), QByteArray(100, 'b'));
    // The new links keep the relative text "big", so on this side they lead to the downloaded
    // copy.
    EXPECT_EQ(QFileInfo(localDir + "/l1").symLinkTarget(), localDir + "/big");
    EXPECT_EQ(QFileInfo(localDir + "/l2").symLinkTarget(), localDir + "/big");
    EXPECT_FALSE(exists(localDir + "/u2"));
    // A skipped item must not cost the local file it would have replaced.
    EXPECT_EQ(read(localDir + "/u1"), "precious");
    EXPECT_TRUE(namesIn(localDir).filter("ksbbackup").isEmpty());
}

// Neither answer is given for all, so both questions are asked, the link first because it is the
// last item selected.
TEST_F(KSConnectionTest, CopyingALinkCountsItsSizeAndTryAnywayCopiesAnUnreadableFile)
{
    write(remoteDir + "/target", QByteArray(10, 't'));
    ::symlink("target", QFile::encodeName(remoteDir + "/link").constData());
    panel.script = {{1, false}, {3, false}}; // link: Copy; target unreadable: Try anyway
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    connection->setSrcRep(source(remote, {remoteDir + "/target", remoteDir + "/link"}));
    connection->setTargetRep(localTarget());
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalCheck), 1);
    // The permissions are cleared after the checking phase, because that phase would read the real
    // bits from disk again.
    remote.repForPath(remoteDir + "/target")->setPermissions(0);
    connection->setOp(KSOperationCode::RemoteToLocalTransfer);
    ASSERT_EQ(connection->assembleFinalTransferObjects(KSOperationCode::RemoteToLocalTransfer), 1);
    EXPECT_EQ(panel.questions.size(), 2);
    // An answer for one link alone must not be remembered.
    EXPECT_EQ(connection->repeatLinkOp(), 0);
    // The file's 10 bytes and the link's own size (the 6 bytes of its text).
    EXPECT_EQ(connection->totalTransferSize(), 16.0);
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalTransfer), 1);
    EXPECT_EQ(read(localDir + "/target"), QByteArray(10, 't'));
    EXPECT_FALSE(QFileInfo(localDir + "/link").isSymLink()) << "a copied link arrives as a file";
}

TEST_F(KSConnectionTest, AbortAllAtTheLinkQuestionStopsThePlan)
{
    write(remoteDir + "/f", "f");
    ::symlink("f", QFile::encodeName(remoteDir + "/l").constData());
    // Button 2 of the link question is Abort all. It is sent with the apply-to-all mark, yet
    // nothing may be stored as a remembered link answer.
    panel.script = {{2, true}};
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    const Outcome outcome = download(connection, {"f", "l"});
    EXPECT_EQ(outcome.planned, 7);
    EXPECT_EQ(connection->repeatLinkOp(), 0);
    // "f" needed no question, but an aborted plan must not bring over that file either.
    EXPECT_TRUE(namesIn(localDir).isEmpty());
}

// --- No window waits for a connection ----------------------------------------------------------

// A back-end like the FTP one: each phase takes its connection when it begins and gives it back
// when it ends, and taking one waits for the network (a connection test, a login, a full pool).
// Here the network answers once the main loop has run a call sent to it: a connection taken on
// a worker comes as soon as the main loop turns; one taken on the main thread never comes, and
// its wait gives up.
class KSConnectionSlowToConnect : public KSTestConnection {
public:
    using KSTestConnection::KSTestConnection;

    // Counts the connections that were obtained. It is atomic because workers raise it and the
    // main thread reads it.
    std::atomic<int> taken{0};
    // Raised before the wait begins, so an attempt on the main thread is recorded even if it then
    // times out.
    std::atomic<int> waitedOnTheMainThread{0};

    // The handle is given back after the phase whatever its result, so no connection is held
    // between the checking phase and the transfer.
    int executeThreadCommand(const QString& key, int op, const QVariant& arg, QVariant* returnObject) override
    {
        const int result = KSTestConnection::executeThreadCommand(key, op, arg, returnObject);
        releaseHandle();
        return result;
    }

    int allocateHandle() override
    {
        if (KSMainThread::isCurrent())
            ++waitedOnTheMainThread;
        // The queued call shares ownership of the semaphore. If the wait gives up first, the call
        // may still run later, and it must not reach into a stack frame that is gone.
        auto answered = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answered] { answered->release(); }, Qt::QueuedConnection);
        // On a worker, the main loop runs the queued call and the wait ends. On the main thread
        // this very wait blocks the loop, so the call cannot run and the 3 seconds pass in full.
        if (!answered->tryAcquire(1, 3000)) {
            appendErrorText(QStringLiteral("No connection: the main loop did not turn while it was waited for\n"));
            return KSResultCode::ConnectionFailed;
        }
        ++taken;
        return KSTestConnection::allocateHandle();
    }
};

TEST_F(KSConnectionTest, PlanningATransferOnTheMainThreadTakesNoConnectionAndItsLoopKeepsTurning)
{
    write(remoteDir + "/report.txt", "contents");
    write(remoteDir + "/tree/inner.txt", "inner");
    auto connection = newConnection<KSConnectionSlowToConnect>(KSOperationCode::RemoteToLocalCheck, &remote);
    connection->setSrcRep(source(remote, {remoteDir + "/report.txt", remoteDir + "/tree"}));
    connection->setTargetRep(localTarget());
    // The phases on a worker while the main loop turns, as the program runs them.
    auto runPhase = [&](int op) {
        // The main thread polls this while the worker runs, so it has to be atomic. The value 0
        // stands for "not finished", which works because a finished phase returns another number.
        std::atomic<int> result{0};
        std::thread worker([&] { result = connection->executeThreadCommand(connection->connectionKey(), op, {}, nullptr); });
        // Turns the event loop until the phase ends. Joining the worker at once would block the
        // loop that its connection depends on.
        const bool ended = ksSpinUntil([&] { return result.load() != 0; }, 60000);
        // The join comes before the check of "ended", because destroying a thread that is still
        // joinable would end the program.
        worker.join();
        EXPECT_TRUE(ended);
        return result.load();
    };

    ASSERT_EQ(runPhase(KSOperationCode::RemoteToLocalCheck), 1) << connection->errorString().toStdString();
    connection->preTransferFinished();
    connection->setOp(KSOperationCode::RemoteToLocalTransfer);
    // The main thread's part, as the completion of the checking phase runs it.
    EXPECT_EQ(connection->assembleFinalTransferObjects(KSOperationCode::RemoteToLocalTransfer), 1)
        << connection->errorString().toStdString();
    // Planning must manage with what the checking phase has already read, since a wait here would
    // freeze the windows.
    EXPECT_EQ(connection->waitedOnTheMainThread.load(), 0) << "the planning waited for a connection";
    // report.txt and tree. The file inside the tree belongs to the directory's item and is not
    // counted by itself.
    EXPECT_EQ(connection->transferObjects().size(), 2);

    ASSERT_EQ(runPhase(KSOperationCode::RemoteToLocalTransfer), 1) << connection->errorString().toStdString();
    // One for the checking phase and one for the transfer.
    EXPECT_EQ(connection->taken.load(), 2) << "each phase took its connection on its worker";
    EXPECT_EQ(read(localDir + "/report.txt"), "contents");
    EXPECT_EQ(read(localDir + "/tree/inner.txt"), "inner");
}

// --- The transfer phase ------------------------------------------------------------------------------

TEST_F(KSConnectionTest, ADownloadRecreatesTheTreeWithSafePermissionsAndDates)
{
    write(remoteDir + "/tree/a", "A");
    write(remoteDir + "/tree/sub/b", "B");
    QDir().mkpath(remoteDir + "/tree/empty");
    ::chmod(QFile::encodeName(remoteDir + "/tree/sub").constData(), 06777);
    ::chmod(QFile::encodeName(remoteDir + "/tree/sub/b").constData(), 06777);
    // The date is set last, because creating "b" inside "sub" would have changed the directory's
    // own time.
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(QFile::encodeName(remoteDir + "/tree/sub").constData(), old);
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    const Outcome outcome = download(connection, {"tree"});
    ASSERT_EQ(outcome.transferred, 1) << connection->errorString().toStdString();
    EXPECT_TRUE(panel.questions.isEmpty());
    EXPECT_EQ(read(localDir + "/tree/a"), "A");
    EXPECT_EQ(read(localDir + "/tree/sub/b"), "B");
    EXPECT_TRUE(QFileInfo(localDir + "/tree/empty").isDir());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(localDir + "/tree/sub").constData(), &st), 0);
    // The mask 06002 covers set-user-ID, set-group-ID and write access for everyone. The source
    // has all of them, and none may arrive on the local side.
    EXPECT_EQ(st.st_mode & 06002, 0u) << std::oct << st.st_mode;
    // Writing "b" into the local directory changes its time, so the old date survives only if it
    // is applied after the directory's entries are done.
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(::stat(QFile::encodeName(localDir + "/tree/sub/b").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 06002, 0u) << std::oct << st.st_mode;
    // The transfer went down into the tree and has to leave the target directory where it was.
    EXPECT_EQ(connection->targetDir(), localDir);
}

TEST_F(KSConnectionTest, AFailedItemIsRestoredFromItsBackupAndLaterItemsDoNotRun)
{
    struct Case {
        const char* title;
        // The name whose transfer fails, and the content that the local file "a" must have
        // afterwards.
        const char* failing;
        const char* aAfterwards;
    };
    // The items run in selection order: a, dir, z.
    for (const Case& c : {Case{"a failing file", "a", "old a"}, Case{"a directory whose entry fails", "deep", "new a"}}) {
        SCOPED_TRACE(c.title);
        // The local folder is rebuilt for each case, as the first one leaves files behind.
        QDir(localDir).removeRecursively();
        QDir().mkpath(localDir);
        write(remoteDir + "/a", "new a");
        write(remoteDir + "/dir/deep", "new deep");
        write(remoteDir + "/z", "z");
        write(localDir + "/a", "old a");
        write(localDir + "/dir/mine", "old mine");
        // Occupies the name a backup of "a" would naturally take, so the backup has to find
        // another one.
        write(localDir + "/a.ksbbackup", "a user's file that happens to have this name");
        // Both "a" and "dir" exist locally. One Replace for all settles them.
        panel.script = {{1, true}};
        auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
        connection->faults.insert(QString::fromLatin1(c.failing));
        const Outcome outcome = download(connection, {"a", "dir", "z"});
        ASSERT_EQ(outcome.planned, 1);
        EXPECT_EQ(outcome.transferred, 2);
        EXPECT_TRUE(connection->errorString().contains("injected failure")) << connection->errorString().toStdString();
        // The failed item's replaced entry is back as it was, items done before it stay, and
        // no backup is left; a file that only shares the backup's name is not touched.
        EXPECT_EQ(read(localDir + "/a"), c.aAfterwards);
        // The partly filled new directory has to go before the old one is put back, otherwise
        // "mine" would not be alone.
        EXPECT_EQ(namesIn(localDir + "/dir"), QStringList{"mine"});
        EXPECT_EQ(read(localDir + "/dir/mine"), "old mine");
        EXPECT_EQ(read(localDir + "/a.ksbbackup"), "a user's file that happens to have this name");
        // The complete listing shows that neither "z" nor a backup under some other name remains.
        EXPECT_EQ(namesIn(localDir), (QStringList{"a", "a.ksbbackup", "dir"}));
        EXPECT_TRUE(connection->calls.filter("get z").isEmpty()) << "an item after the failure ran";
    }
}

TEST_F(KSConnectionTest, ASuccessfulReplaceThrowsTheBackupAway)
{
    write(remoteDir + "/a", "new");
    write(localDir + "/a", "old");
    // With the usual backup name taken by a foreign file, throwing the backup away must remove the
    // operation's own file and not this one.
    write(localDir + "/a.ksbbackup", "someone else's");
    panel.script = {{1, false}};
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    ASSERT_EQ(download(connection, {"a"}).transferred, 1);
    EXPECT_EQ(read(localDir + "/a"), "new");
    EXPECT_EQ(namesIn(localDir), (QStringList{"a", "a.ksbbackup"}));
    EXPECT_EQ(read(localDir + "/a.ksbbackup"), "someone else's");
}

TEST_F(KSConnectionTest, ALocalDirectoryThatCannotBeMadeStopsTheOperation)
{
    write(remoteDir + "/tree/a", "A");
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    connection->setSrcRep(source(remote, {remoteDir + "/tree"}));
    connection->setTargetRep(localTarget());
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalCheck), 1);
    connection->setOp(KSOperationCode::RemoteToLocalTransfer);
    ASSERT_EQ(connection->assembleFinalTransferObjects(KSOperationCode::RemoteToLocalTransfer), 1);
    // Planning has already succeeded, so the loss of the folder is first noticed when the transfer
    // tries to create "tree".
    QDir(localDir).removeRecursively(); // the target folder went away meanwhile
    EXPECT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalTransfer), 2);
    EXPECT_TRUE(connection->errorString().contains(QStringLiteral("Could not create %1/tree, aborting...").arg(localDir)))
        << connection->errorString().toStdString();
    // The failure to make a directory also ends the operation itself, as the status of 0 shows.
    EXPECT_EQ(connection->connStatus(), 0);
}

// A link on the remote side meets a local link of the same name that points to a file elsewhere.
// The local link has to be replaced as an entry; writing through it would destroy the file it
// points to.
TEST_F(KSConnectionTest, ANewLinkReplacesWhatStandsInItsPlaceButNeverFollowsIt)
{
    QDir().mkpath(m_tmp.path() + "/outside");
    write(m_tmp.path() + "/outside/victim", "untouched");
    ::symlink("../etc-like", QFile::encodeName(remoteDir + "/l").constData());
    ::symlink(QFile::encodeName(m_tmp.path() + "/outside/victim").constData(),
              QFile::encodeName(localDir + "/l").constData());
    panel.script = {{1, false}, {4, false}}; // Replace, then New Link
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    ASSERT_EQ(download(connection, {"l"}).transferred, 1) << connection->errorString().toStdString();
    char text[256] = {};
    // readlink does not add a terminating zero, so one byte of the cleared buffer is kept back for
    // it.
    ASSERT_GT(::readlink(QFile::encodeName(localDir + "/l").constData(), text, sizeof text - 1), 0);
    // The link text is taken over as it stands, although nothing exists at that path.
    EXPECT_STREQ(text, "../etc-like");
    EXPECT_EQ(read(m_tmp.path() + "/outside/victim"), "untouched");
    EXPECT_TRUE(namesIn(localDir).filter("ksbbackup").isEmpty());
}

TEST_F(KSConnectionTest, UploadsAndHostToHostCopiesWalkTheTreeOnTheTarget)
{
    write(localDir + "/up/a", "A");
    write(localDir + "/up/sub/b", "B");
    QDir().mkpath(remoteDir + "/into");
    // The connection works on the remote file system, which is the target this time; the source
    // reps come from the local one.
    auto upload = newConnection(KSOperationCode::LocalToRemoteCheck, &remote);
    upload->setSrcRep(local.repForPath(localDir + "/up"));
    upload->setTargetRep(remote.directoryForPath(remoteDir + "/into"));
    // The target folder is listed before the phases start, as localTarget does for downloads.
    remote.loadFromDisk(upload->targetRep().get());
    ASSERT_EQ(runOnWorker(upload, KSOperationCode::LocalToRemoteCheck), 1);
    upload->setOp(KSOperationCode::LocalToRemoteTransfer);
    ASSERT_EQ(upload->assembleFinalTransferObjects(KSOperationCode::LocalToRemoteTransfer), 1);
    ASSERT_EQ(runOnWorker(upload, KSOperationCode::LocalToRemoteTransfer), 1) << upload->errorString().toStdString();
    EXPECT_EQ(read(remoteDir + "/into/up/a"), "A");
    EXPECT_EQ(read(remoteDir + "/into/up/sub/b"), "B");

    // A source file that vanished after the plan is reported, not sent.
    write(localDir + "/gone", "x");
    auto second = newConnection(KSOperationCode::LocalToRemoteCheck, &remote);
    second->setSrcRep(local.repForPath(localDir + "/gone"));
    // The target folder of the first upload is used again.
    second->setTargetRep(upload->targetRep());
    ASSERT_EQ(runOnWorker(second, KSOperationCode::LocalToRemoteCheck), 1);
    second->setOp(KSOperationCode::LocalToRemoteTransfer);
    ASSERT_EQ(second->assembleFinalTransferObjects(KSOperationCode::LocalToRemoteTransfer), 1);
    // The file is removed after planning, so only a check made at the transfer itself can notice
    // that it is gone.
    QFile::remove(localDir + "/gone");
    EXPECT_EQ(runOnWorker(second, KSOperationCode::LocalToRemoteTransfer), 2);
    EXPECT_TRUE(second->errorString().contains(QStringLiteral("\n%1/gone is not readable").arg(localDir)));

    // Host to host: the source's directories are walked on the source handle.
    QDir().mkpath(m_tmp.path() + "/other");
    // In a host-to-host copy the connection belongs to the target's file system, "other", while
    // the source reps still belong to "remote".
    auto relay = newConnection(KSOperationCode::RemoteToRemoteCheck, &other);
    relay->setSrcRep(remote.repForPath(remoteDir + "/into/up"));
    relay->setTargetRep(other.directoryForPath(m_tmp.path() + "/other"));
    other.loadFromDisk(relay->targetRep().get());
    ASSERT_EQ(runOnWorker(relay, KSOperationCode::RemoteToRemoteCheck), 1);
    relay->setOp(KSOperationCode::RemoteToRemoteTransfer);
    ASSERT_EQ(relay->assembleFinalTransferObjects(KSOperationCode::RemoteToRemoteTransfer), 1);
    ASSERT_EQ(runOnWorker(relay, KSOperationCode::RemoteToRemoteTransfer), 1) << relay->errorString().toStdString();
    EXPECT_EQ(read(m_tmp.path() + "/other/up/sub/b"), "B");
}

// The replaced directory has been moved aside when the kill arrives, so the operation has to undo
// its half-made copy before it ends.
TEST_F(KSConnectionTest, AKillDuringTheTransferPutsTheReplacedEntryBack)
{
    for (const char* name : {"a", "b", "c"})
        write(remoteDir + "/tree/" + name, "new");
    write(localDir + "/tree/old", "old");
    panel.script = {{1, false}}; // Replace
    auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
    connection->setSrcRep(source(remote, {remoteDir + "/tree"}));
    connection->setTargetRep(localTarget());
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::RemoteToLocalCheck), 1);
    connection->setOp(KSOperationCode::RemoteToLocalTransfer);
    ASSERT_EQ(connection->assembleFinalTransferObjects(KSOperationCode::RemoteToLocalTransfer), 1);

    std::binary_semaphore reached(0);
    std::binary_semaphore proceed(0);
    int gets = 0;
    // Holds the worker inside its second "get". By then one of the three files has arrived, which
    // makes sure there is something to undo.
    connection->onPrimitive = [&](const QString& line) {
        if (line.startsWith("get") && ++gets == 2) {
            reached.release();
            proceed.acquire();
        }
    };
    int result = 0;
    std::thread worker([&] {
        result = connection->executeThreadCommand(connection->connectionKey(), KSOperationCode::RemoteToLocalTransfer,
                                                  {}, nullptr);
    });
    reached.acquire();
    {
        // The kill takes place while the worker is held in the hook, so the walk meets it as soon
        // as it goes on.
        QMutexLocker lock(&KSProgressLock::mutex());
        connection->deallocateHandle();
    }
    proceed.release();
    worker.join();

    EXPECT_EQ(result, 4);
    EXPECT_EQ(gets, 2);
    // The only entry is "tree" under its own name, so no backup was left beside it.
    EXPECT_EQ(namesIn(localDir), QStringList{"tree"});
    // The files already fetched are gone and the former content is back.
    EXPECT_EQ(namesIn(localDir + "/tree"), QStringList{"old"});
}

// Opening a document has its own pair of codes and no planning step in between: after the checking
// phase the transfer follows directly. An existing local copy and a link would both raise a
// question in an ordinary download.
TEST_F(KSConnectionTest, OpeningADocumentAsksNothingCopiesLinksAndReplacesTheLocalCopy)
{
    write(remoteDir + "/doc.txt", "remote text");
    ::symlink("doc.txt", QFile::encodeName(remoteDir + "/alias").constData());
    write(localDir + "/doc.txt", "stale local copy");
    auto connection = newConnection(KSOperationCode::OpenDocumentCheck, &remote);
    connection->setSrcRep(source(remote, {remoteDir + "/doc.txt", remoteDir + "/alias"}));
    connection->setTargetRep(localTarget());
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::OpenDocumentCheck), 1);
    connection->preTransferFinished();
    ASSERT_EQ(runOnWorker(connection, KSOperationCode::OpenDocumentTransfer), 1) << connection->errorString().toStdString();
    EXPECT_TRUE(panel.questions.isEmpty());
    EXPECT_EQ(read(localDir + "/doc.txt"), "remote text");
    // The alias arrives with the content of the document, because a link would lead nowhere useful
    // once the local copy is opened by itself.
    EXPECT_FALSE(QFileInfo(localDir + "/alias").isSymLink());
    EXPECT_EQ(read(localDir + "/alias"), "remote text");
    EXPECT_EQ(namesIn(localDir), (QStringList{"alias", "doc.txt"}));
}

// --- Names from a listing ------------------------------------------------------------------------------

TEST_F(KSConnectionTest, NamesFromAListingThatAreNoSingleComponentAreRefused)
{
    // " .." and ". " are what a server that trims its arguments reads as ".." and ".".
    for (const QString& bad : {QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("."),
                               QStringLiteral("nul\u0000name"), QStringLiteral(" .."), QStringLiteral(". ")}) {
        SCOPED_TRACE(bad.toStdString());
        // The remote tree is built anew for each name, so every pass starts from the same state.
        QDir(remoteDir).removeRecursively();
        write(remoteDir + "/tree/fine", "ok");
        // Adds the name to what the listing reports. Names like these could not be created as real
        // entries of the folder, so the listing has to be altered instead.
        remote.injectNames(remoteDir + "/tree", {bad});
        auto connection = newConnection(KSOperationCode::RemoteToLocalCheck, &remote);
        const Outcome outcome = download(connection, {"tree"});
        // The refusal comes in the checking phase, so there is neither a plan nor a transfer.
        EXPECT_EQ(outcome.checked, 2);
        EXPECT_TRUE(connection->errorString().contains("is not a single file name"))
            << connection->errorString().toStdString();
        EXPECT_TRUE(namesIn(localDir).isEmpty());
        // The root still holds just its two folders, so no name led out of the local one.
        EXPECT_EQ(namesIn(m_tmp.path()), (QStringList{"local", "remote"}));
    }
    // An empty list takes the added names away again.
    remote.injectNames(remoteDir + "/tree", {});

    // An item planned by other means is refused at the transfer as well.
    auto connection = newConnection(KSOperationCode::RemoteToLocalTransfer, &remote);
    // Without a checking phase nothing else sets the target directory.
    connection->setTargetDir(localDir);
    // Joined to the local folder, this name would end up in the temporary root, one level above
    // it.
    auto rep = KSFileRep::newWithType(KSFileType::PlainFile, QStringLiteral("../escaped"), &remote);
    KSFileTransfer item(rep);
    EXPECT_EQ(connection->recursiveFileTransfer(&item), 2);
    // Nothing is moved aside for a refused name, so no path comes back.
    EXPECT_TRUE(connection->backupFileTransfer(&item).isEmpty());
    rep->setLinkTo(QStringLiteral("/etc/passwd"));
    // The link's own name is refused with 2, unlike the 1 that is returned when the operation is
    // no download.
    EXPECT_EQ(connection->createSymbolicLinkFor(rep.get()), 2);
    EXPECT_FALSE(exists(m_tmp.path() + "/escaped"));
    // Each refusal happens before a primitive is called, so the recorded calls stay empty.
    EXPECT_TRUE(connection->calls.isEmpty());
}

} // namespace

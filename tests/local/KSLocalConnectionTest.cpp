// Local file operations on real trees: the launchers through the background layer, and the
// worker itself for the cases the model would ask about first (existing names). Names with
// spaces, quotes, newlines and bytes that are not UTF-8 go everywhere a name goes.
#include "KSLocalTestSupport.h"
#include "../support/KSEventLoop.h"
#include "../support/KSRecordingProcessPanel.h"
#include "../support/KSScriptedAlertPanel.h"

#include "local/KSDocumentOpener.h"
#include "local/KSLocalConnection.h"
#include "local/KSLocalFileManager.h"
#include "local/KSLocalFileRep.h"
#include "local/KSLocalMultipleRep.h"
#include "model/KSCodes.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessPanelInterface.h"
#include "util/KSUserDefaults.h"

#include <QHash>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A local rep that stops its operation when the operation asks for its path: the stop
// arrives between this item and the next.
class KSStoppingRep : public KSLocalFileRep {
public:
    using KSLocalFileRep::KSLocalFileRep;
    // The status is cleared before the path is returned, so the caller still gets a usable path
    // for the current item and can finish it. While connection is null, the call behaves like the
    // base class.
    QString fullPath() const override
    {
        if (connection)
            connection->setConnStatus(0);
        return KSLocalFileRep::fullPath();
    }
    // Not owned. work() hands it over through its setUp callback and keeps the connection in a
    // local variable, so the pointer is meant for the duration of that one call.
    KSConnection* connection = nullptr;
};

// The result code and message of one operation, filled by launch() from the recording target or by
// work() from the worker's return value and data.
struct Outcome {
    int result = 0;
    QString text;
};

// The mask 07777 keeps the setuid, setgid and sticky bits beside the nine permission bits. A
// missing entry gives mode_t(-1), which equals no mode a test expects. A link is not followed.
mode_t modeOf(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// lstat looks at the name itself, so a dangling link counts as a link, and a missing entry gives
// false.
bool isLink(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// readlink writes no terminating zero, so the length has to come from its return value. An entry
// that is missing or is not a link gives an empty array.
QByteArray linkContent(const QByteArray& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, qsizetype(n));
}

// The names found with the ".ksbackup" extension below a directory.
int backupsIn(const QByteArray& directory)
{
    // The extension is searched for anywhere in the path, so names with underscores appended, such
    // as x.ksbackup__, are counted as well.
    int count = 0;
    KSLocalFileManager walker(nullptr);
    walker.walkBelow(directory, [&](const QByteArray& path, const struct stat*) {
        if (path.contains(".ksbackup"))
            ++count;
        return true;
    });
    return count;
}

// The names with every kind of awkward character.
const QByteArray AwkwardNames[] = {"with space", "quote'\"s", "new\nline", "bad\xff\xfe" "name", "-dash"};

// Two ways to run an operation: launch() goes through the file system object and the process panel
// and waits for the delivered result, while work() calls the worker directly on this thread. Both
// take reps made by rep(), and both end in an Outcome, so the tests can check them alike.
class KSLocalConnectionTest : public ::testing::Test {
protected:
    // Paths are raw bytes in these tests and QString in the model, so they are decoded on the way
    // in. Tests ask for the same directory several times and count on reaching the children added
    // earlier.
    std::shared_ptr<KSLocalDirRep> dirRep(const QByteArray& path) { return fsx.dirFor(KSLocalFileName::decode(path)); }

    // A rep of the entry name in the directory, put into the directory's table.
    template <class T = KSLocalFileRep>
    std::shared_ptr<T> rep(const QByteArray& directory, const QByteArray& name, int type = KSFileType::PlainFile)
    {
        // Nothing is created or looked up on disk here. Tests use that to get a rep of a
        // "vanished" item, or a placeholder for an entry that is still to be made.
        auto made = std::make_shared<T>(type, KSLocalFileName::decode(name), &fsx.fs);
        dirRep(directory)->addFileRep(made);
        return made;
    }

    // Registers an entry whose result a recording target receives, runs the launcher with
    // its key and waits for the delivery.
    Outcome launch(int op, const std::function<int(const QString&)>& launcher, bool expectStart = true)
    {
        // The test keeps its own reference to the target, so the result can be read after the
        // operation is over.
        auto target = std::make_shared<KSRecordingTarget>();
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = op;
        entry->targetRep = target;
        // The key has to exist before the launcher runs, because it is what ties the started
        // operation to this entry and so to its target.
        const QString key = panel.addOp(entry, true, false);
        const int started = launcher(key);
        EXPECT_EQ(started, expectStart ? 1 : 0);
        // An operation that did not start delivers nothing, so waiting for it would only run into
        // the timeout.
        if (!started)
            return {0, QString()};
        // The wait has to run the event loop, since the result is delivered to this thread through
        // it. EXPECT is used because ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE(ksSpinUntil([&] { return target->finished; }, 20000)) << "no result delivered";
        return {target->result, target->text};
    }

    // The worker on this thread, with the items and the target given.
    Outcome work(int op, const KSFileRepList& items, const KSFileRepPtr& target = nullptr,
                 const std::function<void(KSLocalConnection&)>& setUp = nullptr)
    {
        auto connection = std::make_shared<KSLocalConnection>(QStringLiteral("test"), &fsx.fs);
        connection->setOp(op);
        connection->setSrcFileReps(items);
        // A single item is its own source, and any other number is wrapped in a multiple rep, so
        // the worker sees the same two shapes of source that the launch tests pass.
        connection->setSrcRep(items.size() == 1 ? items.first() : fsx.fs.newMultipleRep(items));
        connection->setTargetRep(target);
        // Runs after the standard setup and just before the worker, so a test can override any
        // value set above or hand the connection to a rep.
        if (setUp)
            setUp(*connection);
        QVariant data;
        // No key, panel or second thread is involved: the call returns when the work is done, and
        // the message comes back as UTF-8 bytes in data.
        const int result = connection->executeThreadCommand(QStringLiteral("test"), op, QVariant(), &data);
        return {result, QString::fromUtf8(data.toByteArray())};
    }

    // The form in which a path appears in a message, for building the expected texts.
    QString text(const QByteArray& path) const { return KSLocalFileName::decode(path); }

    // Members are destroyed in reverse order, so the tree on disk outlives the file system object
    // and the panel that work on it.
    KSLocalTree tree;
    KSLocalFileSystemFixture fsx;
    KSRecordingProcessPanel panel;
};

// --- New folders and files ---------------------------------------------------------------

TEST_F(KSLocalConnectionTest, NewFolderAndNewFileAreMadeWithAwkwardNames)
{
    for (const int op : {int(KSOperationCode::NewFolder), int(KSOperationCode::NewFile)}) {
        for (const QByteArray& base : AwkwardNames) {
            // The operation number keeps the two rounds apart. Without it, the new files would
            // meet the folders of the same names made in the first round.
            const QByteArray name = base + QByteArray::number(op);
            auto placeholder = rep(tree.root, name, op == KSOperationCode::NewFolder ? KSFileType::Directory
                                                                                     : KSFileType::PlainFile);
            auto parent = dirRep(tree.root);
            const Outcome outcome = launch(op, [&](const QString& key) {
                // The first rep is what the operation is aimed at and the second is the other
                // side: here the new entry and its folder, in the delete tests the folder and the
                // selection.
                return fsx.fs.fileOp(op, placeholder.get(), parent.get(), key);
            });
            EXPECT_EQ(outcome.result, KSResultCode::Done) << name.constData() << outcome.text.toStdString();
            struct stat st;
            // The raw bytes are used for the check, so a name changed by decoding and encoding
            // again would be missed here. ASSERT, because st is read below.
            ASSERT_EQ(::lstat(tree.path(name).constData(), &st), 0) << name.constData();
            EXPECT_EQ(S_ISDIR(st.st_mode), op == KSOperationCode::NewFolder);
            if (op == KSOperationCode::NewFile) {
                EXPECT_EQ(st.st_size, 0);
            }
        }
    }
}

TEST_F(KSLocalConnectionTest, NewFolderOrFileThatCannotBeMadeFailsWithTheSystemText)
{
    // The folder is removed again once the rep is made, so the rep's path has a parent that no
    // longer exists when the worker tries to create something there.
    ASSERT_EQ(::mkdir(tree.path("gone").constData(), 0755), 0);
    auto inGone = rep(tree.path("gone"), "new");
    ASSERT_EQ(::rmdir(tree.path("gone").constData()), 0);
    ksWriteFile(tree.path("taken"), "keep me");
    auto taken = rep(tree.root, "taken");

    struct Case {
        int op;
        KSFileRep* target;
        // The wording of strerror for ENOENT and EEXIST, looked for inside the message because the
        // operation adds words of its own.
        const char* systemText;
    } cases[] = {
        {KSOperationCode::NewFolder, inGone.get(), "No such file or directory"},
        {KSOperationCode::NewFile, inGone.get(), "No such file or directory"},
        {KSOperationCode::NewFile, taken.get(), "File exists"},
        {KSOperationCode::NewFolder, taken.get(), "File exists"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = launch(c.op, [&](const QString& key) {
            return fsx.fs.fileOp(c.op, c.target, dirRep(tree.root).get(), key);
        });
        EXPECT_EQ(outcome.result, KSResultCode::Failed);
        EXPECT_TRUE(outcome.text.contains(QString::fromLatin1(c.systemText))) << outcome.text.toStdString();
    }
    // Neither creation may truncate or replace what already has the name. The file is checked
    // once, after both attempts on it.
    EXPECT_EQ(ksReadFile(tree.path("taken")), "keep me");
}

TEST_F(KSLocalConnectionTest, TwoCreationsOfOneEmptyFileAtOnceLetExactlyOneSucceed)
{
    // One round may miss the critical moment, so the race is repeated, with a fresh name each time
    // so that the file is absent at the start.
    for (int round = 0; round < 50; ++round) {
        const QByteArray path = tree.path("race " + QByteArray::number(round));
        std::atomic<int> ready{0};
        std::atomic<int> successes{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                // A simple barrier: every thread counts itself in and then spins until all four
                // are there, so the creations start as close together as possible.
                ready.fetch_add(1);
                while (ready.load() < 4) {
                }
                // Testing for the file and then creating it would let two threads pass the test
                // together. One success out of four requires that check and creation are a single
                // step.
                if (KSLocalConnection::createEmptyFileAtPath(path))
                    successes.fetch_add(1);
            });
        // The threads hold references to path, ready and successes, so they have to be finished
        // before the round ends and these go out of scope.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(successes.load(), 1) << "round " << round;
    }
}

// --- Rename --------------------------------------------------------------------------------

TEST_F(KSLocalConnectionTest, RenameTakesTheNewNameAndReplacesWhatIsThereADanglingLinkIncluded)
{
    struct Case {
        QByteArray from;
        QByteArray to;
        // Run just before its own rename, so the obstacle of one case cannot get in the way of
        // another.
        std::function<void()> prepare;
    } cases[] = {
        {"plain one", "bad\xff name", [] {}},
        {"onto file", "existing", [&] { ksWriteFile(tree.path("existing"), "old"); }},
        {"onto link", "dangling", [&] { ASSERT_EQ(::symlink("nowhere", tree.path("dangling").constData()), 0); }},
        {"onto dir", "folder", [&] {
             // The system's rename refuses to put a file onto a directory, so this case needs the
             // folder and its content out of the way first.
             ASSERT_EQ(::mkdir(tree.path("folder").constData(), 0755), 0);
             ksWriteFile(tree.path("folder/inside"), "x");
         }},
        {"new\nline", "quote'\"s", [] {}},
    };
    for (Case& c : cases) {
        ksWriteFile(tree.path(c.from), "content of " + c.from);
        c.prepare();
        auto item = rep(tree.root, c.from);
        const Outcome outcome = launch(KSOperationCode::Rename, [&](const QString& key) {
            // The new name travels as a QString and has to become the same bytes again on disk,
            // the byte 0xff included.
            return fsx.fs.changeName(item.get(), KSLocalFileName::decode(c.to), key);
        });
        EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
        EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path(c.from))) << c.from.constData();
        // The dangling link itself must be gone. If the content had been written through it, a
        // file named "nowhere" would have appeared and the link would still be here.
        EXPECT_FALSE(isLink(tree.path(c.to)));
        EXPECT_EQ(ksReadFile(tree.path(c.to)), "content of " + c.from) << c.to.constData();
    }
}

TEST_F(KSLocalConnectionTest, RenameOfAVanishedItemFailsAndLeavesTheExistingNameAlone)
{
    ksWriteFile(tree.path("existing"), "precious");
    // Only the rep exists; no file of this name is on disk.
    auto item = rep(tree.root, "vanished");
    const Outcome outcome = launch(KSOperationCode::Rename, [&](const QString& key) {
        return fsx.fs.changeName(item.get(), QStringLiteral("existing"), key);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    // The whole text is fixed: the action with the path of the source, then the system's reason,
    // each ending in a newline.
    EXPECT_EQ(outcome.text, QStringLiteral("Cannot move %1\nNo such file or directory\n").arg(text(tree.path("vanished"))));
    // The existing entry may not be given up before the source is known to be movable, or a failed
    // rename would destroy an unrelated file.
    EXPECT_EQ(ksReadFile(tree.path("existing")), "precious");
}

TEST_F(KSLocalConnectionTest, RenameRefusesANameThatIsNotOneComponent)
{
    ksWriteFile(tree.path("file"), "f");
    auto item = rep(tree.root, "file");
    // Two names with a separator, the parent folder and the empty name. Joined to the folder's
    // path, they would lead to another folder or to the folder itself.
    for (const char* bad : {"../escaped", "a/b", "..", ""}) {
        const Outcome outcome = launch(KSOperationCode::Rename, [&](const QString& key) {
            // The launcher still returns 1, as launch() expects by default, so the refusal arrives
            // as a failed result like other errors and not as an operation that did not start.
            return fsx.fs.changeName(item.get(), QString::fromLatin1(bad), key);
        });
        EXPECT_EQ(outcome.result, KSResultCode::Failed) << bad;
        EXPECT_EQ(ksReadFile(tree.path("file")), "f");
    }
}

// --- Delete --------------------------------------------------------------------------------

TEST_F(KSLocalConnectionTest, DeleteRemovesTreesAndLinksButNeverWhatALinkPointsTo)
{
    // The folder "locked" is given mode 0755 right after this, so that the delete can enter and
    // empty it whichever user runs the test.
    tree.buildAllKinds();
    ::chmod(tree.path("locked").constData(), 0755);
    // The selection mixes a link to a folder, a dangling link, raw bytes, a newline, a fifo and a
    // real folder. The first two show whether the delete acts on the name or on what it leads to.
    KSFileRepList items{rep(tree.root, "link_dir", KSFileType::DirectoryLink), rep(tree.root, "dangling"),
                        rep(tree.root, "bad\xff\xfe" "name"), rep(tree.root, "new\nline"), rep(tree.root, "fifo"),
                        rep(tree.root, "locked", KSFileType::Directory)};
    auto selection = fsx.fs.newMultipleRep(items);
    const Outcome outcome = launch(KSOperationCode::Destroy, [&](const QString& key) {
        return fsx.fs.fileOp(KSOperationCode::Destroy, dirRep(tree.root).get(), selection.get(), key);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    for (const char* gone : {"link_dir", "dangling", "bad\xff\xfe" "name", "new\nline", "fifo", "locked"})
        EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path(gone))) << gone;
    EXPECT_EQ(ksReadFile(tree.path("sub/inner.txt")), "x") << "the delete went through the link";
    // The neighbour's name differs only by the missing byte 0xfe. A conversion that dropped or
    // merged invalid bytes would make the two names equal and hit the wrong file.
    EXPECT_EQ(ksReadFile(tree.path("bad\xff" "name")), "other raw bytes") << "a neighbour name was hit";
}

TEST_F(KSLocalConnectionTest, AReloadOfTheFolderWhileTheOperationRunsLeavesTheOperationItsPaths)
{
    // Replacing a folder's children clears their parent pointers; a worker that built its
    // paths from the tree afterwards would delete the wrong names (or names under "/").
    KSFileRepList items;
    // The names are unusual on purpose: if a path were built without its folder,
    // "/ks-reload-first" would not match anything real.
    for (const char* name : {"ks-reload-first", "ks-reload-second", "ks-reload-third"}) {
        ksWriteFile(tree.path(name), "x");
        items.append(rep(tree.root, name));
    }
    auto selection = fsx.fs.newMultipleRep(items);
    const Outcome outcome = launch(KSOperationCode::Destroy, [&](const QString& key) {
        // The start result is kept so that the reload can happen before launch() begins to wait.
        const int started = fsx.fs.fileOp(KSOperationCode::Destroy, dirRep(tree.root).get(), selection.get(), key);
        // This empties the folder's table right after the start, while the worker may not yet have
        // touched its first item. The paths therefore have to be fixed by the time fileOp returns.
        dirRep(tree.root)->setFileDict({});
        return started;
    });
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    for (const char* name : {"ks-reload-first", "ks-reload-second", "ks-reload-third"})
        EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path(name))) << name;
}

TEST_F(KSLocalConnectionTest, DeleteOfAVanishedItemNamesItAndGoesOnWithTheOthers)
{
    ksWriteFile(tree.path("second"), "2");
    KSFileRepList items{rep(tree.root, "vanished"), rep(tree.root, "second")};
    // One failed item makes the whole result Failed, but the loop goes on. The message holds the
    // vanished item alone, and the second file is gone at the end.
    const Outcome outcome = work(KSOperationCode::Destroy, items);
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    EXPECT_EQ(outcome.text,
              QStringLiteral("Cannot remove %1\nNo such file or directory\n").arg(text(tree.path("vanished"))));
    EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path("second")));
}

TEST_F(KSLocalConnectionTest, AStopEndsTheOperationBetweenItemsWithResultFour)
{
    for (const char* name : {"first", "second", "third"})
        ksWriteFile(tree.path(name), name);
    std::shared_ptr<KSLocalConnection> connection;
    // The first item carries the stop. The worker asks it for its path, the status drops to 0
    // during that call, and the worker notices when it turns to the next item.
    auto stopper = rep<KSStoppingRep>(tree.root, "first");
    KSFileRepList items{stopper, rep(tree.root, "second"), rep(tree.root, "third")};
    // The rep can get its connection only here, because work() creates the connection itself.
    const Outcome outcome = work(KSOperationCode::Destroy, items, nullptr,
                                 [&](KSLocalConnection& c) { stopper->connection = &c; });
    // A stop has its own result code, so it can be told from a failure. "first" is deleted in
    // full, while "second" and "third" are untouched.
    EXPECT_EQ(outcome.result, KSResultCode::Killed);
    EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path("first"))) << "the current item is finished";
    EXPECT_EQ(ksReadFile(tree.path("second")), "second");
    EXPECT_EQ(ksReadFile(tree.path("third")), "third");
}

// --- Copy, move and link with backups -------------------------------------------------------

TEST_F(KSLocalConnectionTest, CopyMoveAndLinkReplaceAnExistingEntryAndLeaveNoBackup)
{
    // Each operation is run at least once against an existing entry, and copy and move once more
    // with a raw-byte name and a name with a newline.
    struct Case {
        int op;
        QByteArray name;
    } cases[] = {
        {KSOperationCode::Copy, "copied"}, {KSOperationCode::Move, "moved"}, {KSOperationCode::Link, "linked"},
        {KSOperationCode::Copy, "bad\xff\xfe" "name"}, {KSOperationCode::Move, "new\nline"},
    };
    ASSERT_EQ(::mkdir(tree.path("into").constData(), 0755), 0);
    for (const Case& c : cases) {
        ksWriteFile(tree.path(c.name), "new " + c.name);
        // Different contents on the two sides, so that a destination left as it was cannot pass
        // for a replaced one.
        ksWriteFile(tree.path("into/" + c.name), "old");
        const Outcome outcome = work(c.op, {rep(tree.root, c.name)}, dirRep(tree.path("into")));
        EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
        const QByteArray destination = tree.path("into/" + c.name);
        // Reading follows links, so this check holds for the Link case too: the new link leads to
        // the source, which holds "new linked".
        EXPECT_EQ(ksReadFile(destination), "new " + c.name) << c.name.constData();
        EXPECT_EQ(isLink(destination), c.op == KSOperationCode::Link);
        if (c.op == KSOperationCode::Link) {
            // The link stores the full path of the source, so it works from inside "into".
            EXPECT_EQ(linkContent(destination), tree.path(c.name));
        }
        // Of the three operations, only a move takes the source away.
        EXPECT_EQ(KSLocalFileManager::entryExists(tree.path(c.name)), c.op != KSOperationCode::Move);
    }
    // Searched from the root of the tree, so a backup left beside a source would be found as well
    // as one left in "into".
    EXPECT_EQ(backupsIn(tree.root), 0);
}

TEST_F(KSLocalConnectionTest, ACopyHoldsEveryByteWhereverTheKernelCanOrCannotCopyItself)
{
    // Bytes that differ from block to block, more than one read buffer of them.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The first term alone repeats every 256 bytes, which would hide a mixed-up block. The second
    // shifts each 4096-byte block by one: byte 0 is 0, and byte 4096 is 1. The extra 17 bytes of
    // the size make the last read a short one.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char((i * 131 + i / 4096) & 0xff);
    ksWriteFile(tree.path("large"), large);
    ksWriteFile(tree.path("empty"), QByteArray());
    // A file on another disk (the shared-memory tmpfs), where the kernel may refuse to copy.
    QByteArray elsewhere = QByteArray("/dev/shm/KSLocalConnectionTest-") + QByteArray::number(::getpid());
    // Where the shared-memory disk is missing or not writable, that case is left out and the
    // others still run. The process id in the name keeps parallel runs apart.
    const bool haveShm = ::access("/dev/shm", W_OK) == 0;
    if (haveShm)
        ksWriteFile(elsewhere, large.left(100000));

    struct Case {
        const char* name;
        QByteArray source;
        QByteArray expected;
    };
    std::vector<Case> cases = {
        {"large", tree.path("large"), large},
        {"empty", tree.path("empty"), QByteArray()},
        // Reports a size of 0 but has content: the kernel copies nothing of it.
        {"proc", "/proc/self/mountinfo", QByteArray()},
    };
    if (haveShm)
        cases.push_back({"another disk", elsewhere, large.left(100000)});

    // The reporter gets the failed action, the path and the errno. Every source here can be
    // copied, so any report counts as a test failure.
    KSLocalFileManager manager([](const QString& what, const QByteArray& path, int error) {
        ADD_FAILURE() << what.toStdString() << " " << path.constData() << ": " << std::strerror(error);
    });
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray destination = tree.path("copy" + QByteArray::number(n++));
        ASSERT_TRUE(manager.copyPath(c.source, destination));
        const QByteArray copied = ksReadFile(destination);
        // The mount table is not compared byte for byte, as it belongs to the system and not to
        // the test. It is enough that content arrived although the file reports size 0.
        if (QByteArray(c.name) == "proc") {
            EXPECT_FALSE(copied.isEmpty()) << "the content, not the reported size";
            EXPECT_TRUE(copied.contains(" / ")) << "the mount table names the root";
        } else {
            EXPECT_EQ(copied.size(), c.expected.size());
            // Compared as a bool, because EXPECT_EQ would print both arrays, megabytes of them, on
            // a mismatch.
            EXPECT_TRUE(copied == c.expected);
        }
    }
    if (haveShm)
        ::unlink(elsewhere.constData());
}

TEST_F(KSLocalConnectionTest, CopyOfAFolderTakesItsTreeWithLinksAsLinks)
{
    tree.buildAllKinds();
    ::chmod(tree.path("locked").constData(), 0755);
    ASSERT_EQ(::mkdir(tree.path("into").constData(), 0755), 0);
    // A mode other than the common 0755, so that a copy which merely creates a folder with default
    // rights is noticed.
    ASSERT_EQ(::mkdir(tree.path("folder").constData(), 0750), 0);
    ksWriteFile(tree.path("folder/bad\xff" "x"), "bytes");
    ASSERT_EQ(::symlink("../sub", tree.path("folder/up").constData()), 0);
    const Outcome outcome =
        work(KSOperationCode::Copy, {rep(tree.root, "folder", KSFileType::Directory)}, dirRep(tree.path("into")));
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    EXPECT_EQ(ksReadFile(tree.path("into/folder/bad\xff" "x")), "bytes");
    // The relative text is kept as it is, although seen from "into/folder" it now means
    // "into/sub", which does not exist. linkContent does not follow the link, so that does not
    // matter here.
    EXPECT_EQ(linkContent(tree.path("into/folder/up")), "../sub");
    EXPECT_EQ(modeOf(tree.path("into/folder")), mode_t(0750));
}

TEST_F(KSLocalConnectionTest, CopyOfAFolderIntoItselfIsRefused)
{
    ASSERT_EQ(::mkdir(tree.path("folder").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("folder/inner").constData(), 0755), 0);
    // The destination lies two levels inside the source. A copy that simply started would find its
    // own output while walking the folder and keep copying it.
    const Outcome outcome = work(KSOperationCode::Copy, {rep(tree.root, "folder", KSFileType::Directory)},
                                 dirRep(tree.path("folder/inner")));
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    // The refusal has to come before the first entry is created, or an empty folder would be left
    // here.
    EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path("folder/inner/folder")));
}

TEST_F(KSLocalConnectionTest, CopyOrMoveOfAVanishedSourceFailsAndKeepsTheExistingDestination)
{
    ASSERT_EQ(::mkdir(tree.path("into").constData(), 0755), 0);
    ksWriteFile(tree.path("into/vanished"), "keep");
    for (const int op : {int(KSOperationCode::Copy), int(KSOperationCode::Move)}) {
        // "into" already holds an entry of the same name, so each operation has something it could
        // lose by setting it aside too early.
        const Outcome outcome = work(op, {rep(tree.root, "vanished")}, dirRep(tree.path("into")));
        EXPECT_EQ(outcome.result, KSResultCode::Failed);
        const QString verb = op == KSOperationCode::Copy ? QStringLiteral("copy") : QStringLiteral("move");
        EXPECT_EQ(outcome.text,
                  QStringLiteral("Cannot %1 %2\nNo such file or directory\n").arg(verb, text(tree.path("vanished"))));
        // Either the existing file was not touched, or it was put back from its backup. The count
        // of backups below excludes a copy left lying around.
        EXPECT_EQ(ksReadFile(tree.path("into/vanished")), "keep");
    }
    EXPECT_EQ(backupsIn(tree.root), 0);
}

TEST_F(KSLocalConnectionTest, ACopyOntoALinkReplacesTheLinkAndNeverWritesThroughIt)
{
    ASSERT_EQ(::mkdir(tree.path("into").constData(), 0755), 0);
    ksWriteFile(tree.path("outside"), "must stay");
    ksWriteFile(tree.path("x"), "new");
    // Opening this name for writing would follow the link and overwrite "outside". The link itself
    // has to be set aside and a new file made in its place.
    ASSERT_EQ(::symlink(tree.path("outside").constData(), tree.path("into/x").constData()), 0);
    const Outcome outcome = work(KSOperationCode::Copy, {rep(tree.root, "x")}, dirRep(tree.path("into")));
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    EXPECT_FALSE(isLink(tree.path("into/x")));
    EXPECT_EQ(ksReadFile(tree.path("into/x")), "new");
    EXPECT_EQ(ksReadFile(tree.path("outside")), "must stay");
    EXPECT_EQ(backupsIn(tree.root), 0);
}

// Does by hand what launch() does, because the test needs the entry itself to look at the
// operation attached to it.
TEST_F(KSLocalConnectionTest, TheLauncherAttachesItsOperationToTheProcessEntry)
{
    ksWriteFile(tree.path("file"), "f");
    auto item = rep(tree.root, "file");
    auto target = std::make_shared<KSRecordingTarget>();
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::Rename;
    entry->targetRep = target;
    const QString key = panel.addOp(entry, true, false);
    ASSERT_EQ(fsx.fs.changeName(item.get(), QStringLiteral("renamed"), key), 1);
    // Read before the event loop runs again, so the operation has to be attached by the time
    // changeName returns. The cast gives null if the entry holds nothing or another type.
    auto connection = std::dynamic_pointer_cast<KSLocalConnection>(entry->opObject());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->newName(), QStringLiteral("renamed"));
    EXPECT_EQ(connection->op(), int(KSOperationCode::Rename));
    ASSERT_TRUE(ksSpinUntil([&] { return target->finished; }, 20000));
    EXPECT_EQ(target->result, KSResultCode::Done);
    EXPECT_EQ(ksReadFile(tree.path("renamed")), "f");
}

TEST_F(KSLocalConnectionTest, ACopyIntoAFolderWithoutWriteAccessFails)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes regardless of the mode; the read-only small disk covers root";
    ASSERT_EQ(::mkdir(tree.path("into").constData(), 0755), 0);
    ksWriteFile(tree.path("into/file"), "old");
    ksWriteFile(tree.path("file"), "new");
    // Without write permission on the folder, no name in it can be created, renamed or removed, so
    // neither a backup nor a copy is possible. The mode is restored right after the operation,
    // ahead of the checks, so the tree can be cleaned up.
    ASSERT_EQ(::chmod(tree.path("into").constData(), 0555), 0);
    const Outcome outcome = work(KSOperationCode::Copy, {rep(tree.root, "file")}, dirRep(tree.path("into")));
    ::chmod(tree.path("into").constData(), 0755);
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("Permission denied"))) << outcome.text.toStdString();
    EXPECT_EQ(ksReadFile(tree.path("into/file")), "old");
}

TEST_F(KSLocalConnectionTest, BackupNamesAppendUnderscoresUntilFreeALinkCountingAsTaken)
{
    const QByteArray x = tree.path("x");
    // x itself does not exist here, which shows that only the candidate names are looked at.
    EXPECT_EQ(KSLocalConnection::backupPathForPath(x), x + ".ksbackup");
    ksWriteFile(x + ".ksbackup", "1");
    EXPECT_EQ(KSLocalConnection::backupPathForPath(x), x + ".ksbackup_");
    // A test that follows links would take this dangling link for a free name, and the backup
    // would then replace it.
    ASSERT_EQ(::symlink("nowhere", (x + ".ksbackup_").constData()), 0);
    EXPECT_EQ(KSLocalConnection::backupPathForPath(x), x + ".ksbackup__");
}

TEST_F(KSLocalConnectionTest, ACopyOverAFileBesideOldBackupsKeepsThemAndRemovesOnlyItsOwn)
{
    ASSERT_EQ(::mkdir(tree.path("into").constData(), 0755), 0);
    ksWriteFile(tree.path("x"), "new");
    ksWriteFile(tree.path("into/x"), "old");
    ksWriteFile(tree.path("into/x.ksbackup"), "someone's backup");
    // Both ".ksbackup" and ".ksbackup_" are now taken, so the backup of "old" has to use
    // "x.ksbackup__".
    ASSERT_EQ(::symlink("/etc/passwd", tree.path("into/x.ksbackup_").constData()), 0);
    const Outcome outcome = work(KSOperationCode::Copy, {rep(tree.root, "x")}, dirRep(tree.path("into")));
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    EXPECT_EQ(ksReadFile(tree.path("into/x")), "new");
    EXPECT_EQ(ksReadFile(tree.path("into/x.ksbackup")), "someone's backup");
    EXPECT_EQ(linkContent(tree.path("into/x.ksbackup_")), "/etc/passwd");
    // This is the operation's own backup, the one it may remove after success. The two older ones
    // are checked above by their content.
    EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path("into/x.ksbackup__")));
}

// --- Permissions, group, sizes, duplicate ------------------------------------------------------

TEST_F(KSLocalConnectionTest, ARecursivePermissionChangeGivesEveryEntryTheModeButLeavesLinkTargetsAlone)
{
    ASSERT_EQ(::mkdir(tree.path("top").constData(), 0700), 0);
    ASSERT_EQ(::mkdir(tree.path("top/deep").constData(), 0711), 0);
    ksWriteFile(tree.path("top/deep/bad\xff" "file"), "f", 0755);
    ksWriteFile(tree.path("top/new\nline"), "n", 0600);
    ksWriteFile(tree.path("outside"), "o", 0600);
    ASSERT_EQ(::symlink(tree.path("outside").constData(), tree.path("top/to-outside").constData()), 0);
    auto top = rep(tree.root, "top", KSFileType::Directory);
    const Outcome outcome = launch(KSOperationCode::SetPermissions, [&](const QString& key) {
        // Mode 0644 has no search bit. A folder therefore has to receive it after its contents, or
        // a worker without root rights would shut itself out of the entries below.
        return fsx.fs.setPerms(0644, top.get(), true, 0, true, true, key);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    for (const char* entry : {"top", "top/deep", "top/deep/bad\xff" "file", "top/new\nline"})
        EXPECT_EQ(modeOf(tree.path(entry)), mode_t(0644)) << entry;
    // chmod follows links, so the link "to-outside" has to be passed over for this mode to stay
    // 0600.
    EXPECT_EQ(modeOf(tree.path("outside")), mode_t(0600)) << "the change went through a link";
}

TEST_F(KSLocalConnectionTest, ANonRecursivePermissionChangeTouchesOnlyTheItemAndModeZeroStartsNothing)
{
    ASSERT_EQ(::mkdir(tree.path("top").constData(), 0755), 0);
    ksWriteFile(tree.path("top/inner"), "i", 0600);
    auto top = rep(tree.root, "top", KSFileType::Directory);
    Outcome outcome = launch(KSOperationCode::SetPermissions, [&](const QString& key) {
        return fsx.fs.setPerms(0700, top.get(), false, 0, true, true, key);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Done);
    EXPECT_EQ(modeOf(tree.path("top")), mode_t(0700));
    EXPECT_EQ(modeOf(tree.path("top/inner")), mode_t(0600));

    // Mode 0 makes the launcher return 0, so launch() is told to expect no start. The recursive
    // flag is set, yet the mode from the first change stays.
    launch(KSOperationCode::SetPermissions,
           [&](const QString& key) { return fsx.fs.setPerms(0, top.get(), true, 0, true, true, key); }, false);
    EXPECT_EQ(modeOf(tree.path("top")), mode_t(0700));
}

TEST_F(KSLocalConnectionTest, ASelectionKeepsEachItemsOwnValueOfTheChangedBits)
{
    // Bits named in the changed flag keep the item's own value, and the rest come from the new
    // mode. With 0644 and flag 0111, a file of 0600 has no x bits to keep and gets 0644, while
    // 04711 keeps its three x bits, loses setuid and becomes 0755.
    struct Case {
        QByteArray name;
        mode_t before;
        mode_t after;
    } cases[] = {{"was 755", 0755, 0755}, {"was 600", 0600, 0644}, {"was 4711", 04711, 0755}, {"was 1000", 01000, 0644}};
    KSFileRepList items;
    for (const Case& c : cases) {
        ksWriteFile(tree.path(c.name), "x");
        // chmod is not reduced by the umask, so the exact starting bits are in place, setuid and
        // sticky included.
        ASSERT_EQ(::chmod(tree.path(c.name).constData(), c.before), 0);
        items.append(rep(tree.root, c.name));
    }
    const Outcome outcome = work(KSOperationCode::SetPermissions, items, nullptr, [](KSLocalConnection& c) {
        // The qualified name calls the setter of the base class directly, whatever the derived
        // class declares under the same name.
        c.KSConnection::setPerms(0644);
        c.setChangedFlag(0111);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Done);
    for (const Case& c : cases)
        EXPECT_EQ(modeOf(tree.path(c.name)), c.after) << c.name.constData();
}

TEST_F(KSLocalConnectionTest, TheGroupChangesToANamedGroupAndAnUnknownGroupFails)
{
    ksWriteFile(tree.path("bad\xff" "file"), "g");
    auto item = rep(tree.root, "bad\xff" "file");
    struct group* other = ::getgrnam("daemon");
    ASSERT_NE(other, nullptr);
    // Copied at once, because getgrnam returns a static record that a later lookup may overwrite.
    const gid_t wanted = other->gr_gid;
    Outcome outcome = launch(KSOperationCode::SetGroup, [&](const QString& key) {
        return fsx.fs.setGroup(QStringLiteral("daemon"), item.get(), key);
    });
    struct stat st;
    ASSERT_EQ(::lstat(tree.path("bad\xff" "file").constData(), &st), 0);
    // Root may give a file to any group. An ordinary owner may choose only among the groups they
    // belong to, so the change to "daemon" is expected to be refused with EPERM.
    if (::geteuid() == 0) {
        EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
        EXPECT_EQ(st.st_gid, wanted);
    } else {
        EXPECT_EQ(outcome.result, KSResultCode::Failed);
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("Operation not permitted"))) << outcome.text.toStdString();
    }

    // The operation starts as usual and fails with the unknown name in its message, for root as
    // well.
    outcome = launch(KSOperationCode::SetGroup, [&](const QString& key) {
        return fsx.fs.setGroup(QStringLiteral("no such group here"), item.get(), key);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("no such group here"))) << outcome.text.toStdString();
}

TEST_F(KSLocalConnectionTest, TheSizeOfAFolderCountsEveryEntryWithLinksAsThemselves)
{
    ASSERT_EQ(::mkdir(tree.path("top").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("top/deep").constData(), 0755), 0);
    ksWriteFile(tree.path("top/deep/bad\xff" "file"), QByteArray(3000, 'x'));
    ksWriteFile(tree.path("top/small"), "12345");
    ksWriteFile(tree.path("big outside"), QByteArray(100000, 'o'));
    // The link counts with its own size, the 14 characters of "../big outside", and not with the
    // 100000 bytes it leads to.
    ASSERT_EQ(::symlink("../big outside", tree.path("top/link").constData()), 0);
    // The sum is taken from lstat and not written as a number, because the sizes of the two
    // folders depend on the file system. The two files add 3000 and 5.
    double expected = 0;
    for (const char* entry : {"top", "top/deep", "top/deep/bad\xff" "file", "top/small", "top/link"}) {
        struct stat st;
        ASSERT_EQ(::lstat(tree.path(entry).constData(), &st), 0);
        expected += double(st.st_size);
    }
    auto top = rep(tree.root, "top", KSFileType::Directory);
    const Outcome outcome =
        launch(KSOperationCode::Sizing, [&](const QString& key) { return fsx.fs.getSizeInfoFor(top.get(), key); });
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    // Exact comparison of doubles works here, because whole numbers of this size are represented
    // without rounding.
    EXPECT_EQ(top->fSize(), expected);
}

TEST_F(KSLocalConnectionTest, TheSizeOfAVanishedItemIsNotStoredAndNamesTheItem)
{
    auto item = rep(tree.root, "vanished");
    const Outcome outcome =
        launch(KSOperationCode::Sizing, [&](const QString& key) { return fsx.fs.getSizeInfoFor(item.get(), key); });
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    // Unlike the messages of the other operations, this one starts with the newline and gives no
    // system reason.
    EXPECT_EQ(outcome.text, QStringLiteral("\nCannot read %1").arg(text(tree.path("vanished"))));
    // A stored total would be 0 or more, so -1 shows that the failed sizing left the rep without a
    // size.
    EXPECT_EQ(item->fSize(), -1);
}

TEST_F(KSLocalConnectionTest, ADuplicateIsACopyNamedCopyOfUntilTheNameIsFree)
{
    ASSERT_EQ(::mkdir(tree.path("folder").constData(), 0755), 0);
    ksWriteFile(tree.path("folder/bad\xff" "x"), "inside");
    ksWriteFile(tree.path("new\nline"), "content");
    KSFileRepList items{rep(tree.root, "new\nline"), rep(tree.root, "folder", KSFileType::Directory)};
    // In the first round, "CopyOf" plus the name is free. In the second that name is taken, so the
    // prefix is put in front once more and "CopyOfCopyOf" results.
    for (int round = 0; round < 2; ++round) {
        const Outcome outcome = work(KSOperationCode::Duplicate, items);
        EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    }
    EXPECT_EQ(ksReadFile(tree.path("CopyOfnew\nline")), "content");
    EXPECT_EQ(ksReadFile(tree.path("CopyOfCopyOfnew\nline")), "content");
    EXPECT_EQ(ksReadFile(tree.path("CopyOffolder/bad\xff" "x")), "inside");
    EXPECT_EQ(ksReadFile(tree.path("CopyOfCopyOffolder/bad\xff" "x")), "inside");
    EXPECT_EQ(ksReadFile(tree.path("new\nline")), "content");
}

// --- Compress and decompress ---------------------------------------------------------------------

TEST_F(KSLocalConnectionTest, CompressedFilesComeBackIdentical)
{
    QByteArray content;
    for (int i = 0; i < 20000; ++i)
        content += char(i * 7 % 251);
    for (const QByteArray& name : AwkwardNames) {
        // The name is appended to the content, so every file differs and a result mixed up with
        // another file's would be noticed.
        ksWriteFile(tree.path(name), content + name);
        const Outcome packed = launch(KSOperationCode::Compress, [&](const QString& key) {
            return fsx.fs.fileOp(KSOperationCode::Compress, dirRep(tree.root).get(), rep(tree.root, name).get(), key);
        });
        ASSERT_EQ(packed.result, KSResultCode::Done) << name.constData() << packed.text.toStdString();
        ASSERT_TRUE(KSLocalFileManager::entryExists(tree.path(name + ".gz"))) << name.constData();
        // Compressing leaves the original in place. It has to go, because unpacking does not
        // replace an existing entry and the old file would pass the comparison by itself.
        ASSERT_EQ(::unlink(tree.path(name).constData()), 0);
        const Outcome unpacked = work(KSOperationCode::Decompress, {rep(tree.root, name + ".gz")});
        ASSERT_EQ(unpacked.result, KSResultCode::Done) << name.constData() << unpacked.text.toStdString();
        EXPECT_EQ(ksReadFile(tree.path(name)), content + name) << name.constData();
    }
}

TEST_F(KSLocalConnectionTest, CompressedFoldersComeBackIdentical)
{
    // One name with a leading dash, a space, a newline and a byte that is not UTF-8. The dash
    // matters wherever a name could be read as an option.
    const QByteArray folder = "-folder with\nnewline\xff";
    ASSERT_EQ(::mkdir(tree.path(folder).constData(), 0750), 0);
    ASSERT_EQ(::mkdir(tree.path(folder + "/deep").constData(), 0755), 0);
    // The mode 0600 is checked after unpacking, so the archive has to carry permissions as well as
    // content.
    ksWriteFile(tree.path(folder + "/deep/bad\xff\xfe" "name"), "raw", 0600);
    ksWriteFile(tree.path(folder + "/-dash"), "dash");
    ASSERT_EQ(::symlink("deep", tree.path(folder + "/link").constData()), 0);
    const Outcome packed = work(KSOperationCode::Compress, {rep(tree.root, folder, KSFileType::Directory)});
    ASSERT_EQ(packed.result, KSResultCode::Done) << packed.text.toStdString();
    ASSERT_TRUE(KSLocalFileManager::entryExists(tree.path(folder + ".tar.gz")));
    // Removed completely, so that everything checked below must come out of the archive.
    KSLocalFileManager(nullptr).removePath(tree.path(folder));
    ASSERT_FALSE(KSLocalFileManager::entryExists(tree.path(folder)));

    const Outcome unpacked = work(KSOperationCode::Decompress, {rep(tree.root, folder + ".tar.gz")});
    ASSERT_EQ(unpacked.result, KSResultCode::Done) << unpacked.text.toStdString();
    EXPECT_EQ(ksReadFile(tree.path(folder + "/deep/bad\xff\xfe" "name")), "raw");
    EXPECT_EQ(modeOf(tree.path(folder + "/deep/bad\xff\xfe" "name")), mode_t(0600));
    EXPECT_EQ(ksReadFile(tree.path(folder + "/-dash")), "dash");
    EXPECT_EQ(linkContent(tree.path(folder + "/link")), "deep");
}

TEST_F(KSLocalConnectionTest, CompressAndDecompressNeverReplaceAnExistingEntry)
{
    ksWriteFile(tree.path("doc"), "the document");
    ksWriteFile(tree.path("doc.gz"), "not an archive, keep");
    Outcome outcome = work(KSOperationCode::Compress, {rep(tree.root, "doc")});
    ASSERT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    EXPECT_EQ(ksReadFile(tree.path("doc.gz")), "not an archive, keep");
    // "doc.gz" is taken, so a number goes in before the extension.
    ASSERT_TRUE(KSLocalFileManager::entryExists(tree.path("doc 2.gz")));

    outcome = work(KSOperationCode::Decompress, {rep(tree.root, "doc 2.gz")});
    ASSERT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    EXPECT_EQ(ksReadFile(tree.path("doc")), "the document");
    // The output is named after the archive: "doc 2.gz" gives "doc 2". The original "doc" is left
    // as it was.
    EXPECT_EQ(ksReadFile(tree.path("doc 2")), "the document");
}

TEST_F(KSLocalConnectionTest, ABrokenOrVanishedArchiveFailsWithAReasonAndLeavesNothingBehind)
{
    ksWriteFile(tree.path("broken.gz"), "this is not gzip data");
    Outcome outcome = work(KSOperationCode::Decompress, {rep(tree.root, "broken.gz")});
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    // Only the first line is fixed. The reason after it describes the bad data and is not compared
    // word for word.
    EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Cannot decompress %1\n").arg(text(tree.path("broken.gz")))))
        << outcome.text.toStdString();
    // Output may have been opened before the data turned out to be bad, so an empty or partial
    // file has to be removed again.
    EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path("broken")));

    outcome = work(KSOperationCode::Compress, {rep(tree.root, "vanished")});
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    EXPECT_EQ(outcome.text,
              QStringLiteral("Cannot compress %1\nNo such file or directory\n").arg(text(tree.path("vanished"))));
    EXPECT_FALSE(KSLocalFileManager::entryExists(tree.path("vanished.gz")));
}

// A small file system of its own (root only): full or read-only destinations.
class KSLocalSmallDiskTest : public KSLocalConnectionTest {
protected:
    void SetUp() override
    {
        disk = tree.path("disk");
        ASSERT_EQ(::mkdir(disk.constData(), 0755), 0);
        // Mounting needs root rights. The limit of 64k is small enough to fill with little data.
        if (::mount("tmpfs", disk.constData(), "tmpfs", 0, "size=64k") != 0) {
            const QString why = QStringLiteral("cannot mount a small tmpfs (%1): %2")
                                    .arg(::geteuid() == 0 ? QStringLiteral("root") : QStringLiteral("not root"),
                                         QString::fromLocal8Bit(std::strerror(errno)));
            std::printf("%s\n", qPrintable(why));
            // On a CI machine a missing mount is an error, so that these tests cannot drop out
            // unnoticed. Elsewhere they are skipped, and the test body does not run.
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
        // Set after a successful mount only, since TearDown also runs when the setup failed or
        // skipped.
        mounted = true;
    }
    void TearDown() override
    {
        // The disk has to be gone before the fixture's tree is destroyed. MNT_DETACH takes it out
        // of the tree at once, even if something still uses it.
        if (mounted)
            ::umount2(disk.constData(), MNT_DETACH);
    }
    // Changes the existing mount, so files written before the call stay there. Tests therefore put
    // their files on the disk first.
    void remountReadOnly()
    {
        ASSERT_EQ(::mount("tmpfs", disk.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
            << std::strerror(errno);
    }

    QByteArray disk;
    bool mounted = false;
};

TEST_F(KSLocalSmallDiskTest, AFailedCopyOrMoveOntoAFullDiskPutsTheOverwrittenFileBack)
{
    // 200 KiB cannot fit on the 64 KiB disk, whatever else is there.
    const QByteArray big(200 * 1024, 'B');
    for (const int op : {int(KSOperationCode::Copy), int(KSOperationCode::Move)}) {
        const QByteArray name = op == KSOperationCode::Copy ? "copy me" : "move\xff me";
        ksWriteFile(tree.path(name), big);
        ksWriteFile(disk + "/" + name, "the old content");
        const Outcome outcome = work(op, {rep(tree.root, name)}, dirRep(disk));
        EXPECT_EQ(outcome.result, KSResultCode::Failed);
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("No space left on device"))) << outcome.text.toStdString();
        EXPECT_EQ(ksReadFile(disk + "/" + name), "the old content");
        // Source and destination are on different file systems, where the system's rename does not
        // work. The move has to copy first and may delete the source only after the whole copy
        // succeeded.
        EXPECT_EQ(ksReadFile(tree.path(name)), big) << "the source of a failed move is gone";
        // The old file has to return under its own name, with neither a backup nor part of the new
        // content left behind.
        EXPECT_EQ(backupsIn(disk), 0);
    }
}

TEST_F(KSLocalSmallDiskTest, ACopyIntoAReadOnlyDiskFailsAndLeavesItsFileAlone)
{
    ksWriteFile(tree.path("file"), "new");
    ksWriteFile(disk + "/file", "old");
    // A read-only mount stops root too, so this covers the case that the test with mode 0555 has
    // to skip for root.
    remountReadOnly();
    const Outcome outcome = work(KSOperationCode::Copy, {rep(tree.root, "file")}, dirRep(disk));
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("Read-only file system"))) << outcome.text.toStdString();
    EXPECT_EQ(ksReadFile(disk + "/file"), "old");
}

} // namespace

namespace {

TEST_F(KSLocalSmallDiskTest, ACompressionThatRunsOutOfSpaceLeavesNoPartialArchive)
{
    QByteArray noise;
    // A fixed seed gives the same bytes in every run. Unsigned arithmetic wraps around, which the
    // generator relies on.
    quint32 seed = 12345;
    for (int i = 0; i < 40 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods and would compress well.
        noise += char(seed >> 24);
    }
    ksWriteFile(disk + "/noise", noise);
    // The source fills 40 of the 64 KiB. Its archive is written beside it and comes out about as
    // large, so the space runs out partway.
    const Outcome outcome = work(KSOperationCode::Compress, {rep(disk, "noise")});
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Cannot compress"))) << outcome.text.toStdString();
    EXPECT_FALSE(KSLocalFileManager::entryExists(disk + "/noise.gz"));
    EXPECT_EQ(ksReadFile(disk + "/noise"), noise);
}

} // namespace

// --- Opening documents ---------------------------------------------------------------------------

namespace {

// Records what it was asked; the desktop's answer is scripted.
class KSRecordingOpener : public KSDocumentOpener {
public:
    // Installs itself for its lifetime, and the destructor removes it again, so that the global
    // pointer does not outlive the object.
    KSRecordingOpener() { KSDocumentOpener::install(this); }
    ~KSRecordingOpener() override { KSDocumentOpener::install(nullptr); }
    bool openPath(const QByteArray& path) override
    {
        calls.append("open " + path);
        // Setting desktopAnswers to false plays a desktop that has no application for the file.
        return desktopAnswers;
    }
    bool openPathWith(const QString& application, const QByteArray& path) override
    {
        calls.append("with " + application.toUtf8() + " " + path);
        return true;
    }
    bool launchProgram(const QByteArray& path) override
    {
        calls.append("launch " + path);
        return true;
    }
    QList<QByteArray> calls;
    bool desktopAnswers = true;
};

// Each test gets its own opener and alert panel, so the recorded calls and alerts start out empty.
class KSLocalOpenTest : public KSLocalConnectionTest {
protected:
    KSRecordingOpener opener;
    KSScriptedAlertPanel alerts;
};

TEST_F(KSLocalOpenTest, EachKindOfEntryIsHandedOverTheRightWayWithItsExactPath)
{
    ksWriteFile(tree.path("doc bad\xff.txt"), "text");
    // The literal is split because E is a hexadecimal digit and would otherwise become part of the
    // escape \x7f.
    ksWriteFile(tree.path("tool"), QByteArray("\x7f" "ELF", 4) + "rest", 0755);
    ksWriteFile(tree.path("script.sh"), "#!/bin/sh\n", 0755);
    // It has the execute bits and the type of a program, but neither the ELF mark nor a "#!" line.
    ksWriteFile(tree.path("executable text"), "just a note", 0777);
    ASSERT_EQ(::mkdir(tree.path("new\nfolder").constData(), 0755), 0);
    struct Case {
        QByteArray name;
        int type;
        QByteArray call;
    } cases[] = {
        {"doc bad\xff.txt", KSFileType::PlainFile, "open "},
        {"tool", KSFileType::Executable, "launch "},
        {"script.sh", KSFileType::Script, "launch "},
        {"executable text", KSFileType::Executable, "open "},
        {"new\nfolder", KSFileType::Directory, "open "},
    };
    for (const Case& c : cases) {
        opener.calls.clear();
        // "tool" and "executable text" have the same type and both can be executed, yet one is
        // launched and the other opened as a document, so the file's content has to decide.
        EXPECT_TRUE(rep(tree.root, c.name, c.type)->openDocument()) << c.name.constData();
        EXPECT_EQ(opener.calls, QList<QByteArray>{c.call + tree.path(c.name)}) << c.name.constData();
    }
}

TEST_F(KSLocalOpenTest, ADocumentTheDesktopCannotTakeGoesToTheApplicationForHiddenFiles)
{
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    // The defaults are shared by the whole process, so the old value is kept and put back at the
    // end.
    const QVariant saved = defaults.value(QStringLiteral("KSAppForHiddenFiles"));
    defaults.registerDefaults({{QStringLiteral("KSAppForHiddenFiles"), QStringLiteral("/usr/bin/mousepad")}});
    ksWriteFile(tree.path("odd"), "?");
    opener.desktopAnswers = false;
    // False although the second application accepted the file: the return value tells that the
    // normal way of opening did not work.
    EXPECT_FALSE(rep(tree.root, "odd")->openDocument());
    // The order matters too: the desktop is asked first, and the configured application follows
    // after its refusal. The outer parentheses keep the macro from splitting the list at its
    // comma.
    EXPECT_EQ(opener.calls, (QList<QByteArray>{"open " + tree.path("odd"), "with /usr/bin/mousepad " + tree.path("odd")}));
    defaults.registerDefaults({{QStringLiteral("KSAppForHiddenFiles"), saved}});
}

TEST_F(KSLocalOpenTest, ASelectionOpensOnlyItsOpenableItemsAfterAsking)
{
    ksWriteFile(tree.path("one"), "1");
    ksWriteFile(tree.path("two"), "2");
    ASSERT_EQ(::mkfifo(tree.path("pipe").constData(), 0644), 0);
    KSFileRepList items{rep(tree.root, "one"), rep(tree.root, "pipe", KSFileType::OtherSpecial), rep(tree.root, "two")};
    auto selection = fsx.fs.newMultipleRep(items);

    alerts.answer = QStringLiteral("Cancel");
    // Cancel stops the whole selection, so the two files that could be opened are not opened
    // either.
    EXPECT_FALSE(selection->openDocument());
    EXPECT_TRUE(opener.calls.isEmpty());
    // ASSERT, because the next line reads the first alert.
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Some of the selected documents cannot be opened"));

    alerts.answer = QStringLiteral("Open the others");
    EXPECT_TRUE(selection->openDocument());
    // The fifo is left out, and the other two keep their order in the selection.
    EXPECT_EQ(opener.calls, (QList<QByteArray>{"open " + tree.path("one"), "open " + tree.path("two")}));

    // With the fifo alone there is nothing left to open. The scripted answer is still "Open the
    // others", but the result is false and a different message is shown.
    auto none = fsx.fs.newMultipleRep({items[1]});
    EXPECT_FALSE(none->openDocument());
    EXPECT_EQ(alerts.alerts.last().message, QStringLiteral("None of the selected documents can be opened"));
}

} // namespace

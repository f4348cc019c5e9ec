// Reading real local directories: what each kind of entry becomes, names that are not
// UTF-8, unreadable and vanished directories, the start-up tree.
#include "KSLocalTestSupport.h"

#include "model/KSModelTestSupport.h"
#include "model/KSMultipleRep.h"
#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

#include "support/KSEventLoop.h"

#include <QDir>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <pwd.h>

#include <thread>

namespace {

// Each test gets a new fixture object and so a tree and a file system of its own. The tree is
// declared first, so it is built before the file system and outlives it; reps held by the file
// system never survive into a tree that is still being made.
class KSLocalDirectoryTest : public ::testing::Test {
protected:
    // Runs after both members are built, so the entries appear on disk when the file system
    // already exists and are first seen when a test reads the directory.
    void SetUp() override { tree.buildAllKinds(); }

    // The root path is held as bytes and decoded to the text form that reps use. Callers that go
    // on to use the result check it for null first or rely on the tree being there.
    std::shared_ptr<KSLocalDirRep> readTree() { return local.readDir(KSLocalFileName::decode(tree.root)); }

    KSLocalTree tree;
    KSLocalFileSystemFixture local;
};

TEST_F(KSLocalDirectoryTest, StartUpMakesTheHostRootAndTheHomeDirectory)
{
    const KSFileRepPtr root = local.fs.rootRep();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->filename(), QSysInfo::machineHostName());
    EXPECT_EQ(root->fullPath(), QStringLiteral("/"));
    EXPECT_TRUE(root->isLocal());
    EXPECT_TRUE(std::dynamic_pointer_cast<KSLocalDirRep>(root));
    // Comparing shared pointers compares identity: a lookup by path must return the rep made at
    // start-up, not a second one for the same directory.
    EXPECT_EQ(local.fs.directoryForPath(QStringLiteral("/")), root);

    const KSFileRepPtr home = local.fs.homeDirectoryRep();
    ASSERT_TRUE(home);
    EXPECT_EQ(home->fullPath(), QDir::cleanPath(QDir::homePath()));
    EXPECT_EQ(home->fileType(), int(KSFileType::HomeDirectory));
    EXPECT_EQ(local.fs.directoryForPath(QDir::homePath()), home);
    EXPECT_EQ(local.fs.separatorString(), QStringLiteral("/"));
    EXPECT_EQ(local.fs.protocolName(), QStringLiteral("Local File Viewer"));
    EXPECT_TRUE(local.fs.isLocal());
    // The root is the "/" mount and carries its volume.
    ASSERT_TRUE(root->fsInfo());
    EXPECT_EQ(root->fileType(), int(KSFileType::Directory));
}

// On disk the home directory is an ordinary directory, so a read of its parent could turn it into
// one. The read has to keep both the existing rep and its special type.
TEST_F(KSLocalDirectoryTest, TheHomeDirectoryKeepsItsTypeWhenItsParentIsRead)
{
    const KSFileRepPtr home = local.fs.homeDirectoryRep();
    // parent() gives a raw pointer, so a shared one is obtained from the object itself before the
    // cast to the class that can be reloaded.
    auto parent = std::dynamic_pointer_cast<KSLocalDirRep>(KSFileRepPtr(home->parent()->sharedAs<KSFileRep>()));
    ASSERT_TRUE(parent);
    parent->reloadSelf(false);
    EXPECT_EQ(parent->fileWithName(home->filename()), home);
    EXPECT_EQ(home->fileType(), int(KSFileType::HomeDirectory));
}

TEST_F(KSLocalDirectoryTest, EveryKindOfEntryGetsItsType)
{
    auto dir = readTree();
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->repStatus(), int(KSRepStatus::Known));

    // The name is kept as bytes because one row is not valid UTF-8. directoryRep is separate from
    // the type since a link to a directory has a link type but must still be a KSLocalDirRep,
    // which can be loaded.
    struct Row {
        QByteArray name;
        int type;
        bool directoryRep;
    };
    // A link's type follows what its target is: a file, a directory, or nothing at all for
    // "dangling". "locked" is still a Directory, because its type does not depend on being able to
    // list it. "Case" and "case" need a disk that tells case apart.
    const Row rows[] = {
        {"plain.txt", KSFileType::PlainFile, false},
        {"run.sh", KSFileType::Executable, false},
        {"sub", KSFileType::Directory, true},
        {"link_file", KSFileType::FileLink, false},
        {"link_dir", KSFileType::DirectoryLink, true},
        {"dangling", KSFileType::UnknownLink, false},
        {"fifo", KSFileType::OtherSpecial, false},
        {"sock", KSFileType::Socket, false},
        {"with space", KSFileType::PlainFile, false},
        {"quote'\"s", KSFileType::PlainFile, false},
        {"new\nline", KSFileType::PlainFile, false},
        {"bad\xff\xfe" "name", KSFileType::PlainFile, false},
        {"Case", KSFileType::PlainFile, false},
        {"case", KSFileType::PlainFile, false},
        {"locked", KSFileType::Directory, true},
    };
    // Fifteen rows and one more make 16, so listing "." or "..", or folding two similar names into
    // one rep, would break the count.
    EXPECT_EQ(dir->childCount(), qsizetype(std::size(rows)) + 1); // and "bad\xffname"
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // The lookup key goes through the same decoding as the listing, so a name with odd bytes
        // is found under the text the read gave it.
        const KSFileRepPtr rep = dir->fileWithName(KSLocalFileName::decode(row.name));
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->fileType(), row.type);
        EXPECT_EQ(bool(std::dynamic_pointer_cast<KSLocalDirRep>(rep)), row.directoryRep);
        EXPECT_TRUE(rep->isLocal());
        EXPECT_TRUE(rep->isLoadable());
        EXPECT_EQ(rep->parent(), dir.get());
        // The path is compared as bytes: decoding a name for display must not change what is later
        // handed to the system. The cast also has to work for directories, so a directory rep is a
        // KSLocalFileRep too.
        EXPECT_EQ(std::dynamic_pointer_cast<KSLocalFileRep>(rep)->nativePath(), tree.path(row.name));
    }
}

TEST_F(KSLocalDirectoryTest, AttributesComeFromTheEntryOrTheLinkTarget)
{
    ::chmod(tree.path("plain.txt").constData(), 0640);
    // A fixed date, set before the read, gives a value that the creation of the file cannot
    // produce by chance.
    ksSetModified(tree.path("plain.txt"), 1'600'000'000);
    auto dir = readTree();
    ASSERT_TRUE(dir);

    const KSFileRepPtr plain = dir->fileWithName(QStringLiteral("plain.txt"));
    EXPECT_EQ(plain->fSize(), 12.0);
    EXPECT_EQ(plain->permissions(), 0640);
    EXPECT_EQ(plain->modifyDate().toSecsSinceEpoch(), 1'600'000'000);
    // The process created the file, so its effective user is the owner. getpwuid returns null for
    // a user without an account, hence the check before pw_name is used.
    const passwd* me = getpwuid(geteuid());
    ASSERT_TRUE(me);
    EXPECT_EQ(plain->fileOwner(), QString::fromLocal8Bit(me->pw_name));
    // A new file can take its group from the directory instead of the process, so no particular
    // name is expected here.
    EXPECT_FALSE(plain->fileGroup().isEmpty());
    EXPECT_EQ(plain->repStatus(), int(KSRepStatus::Known));
    EXPECT_TRUE(plain->linkTo().isEmpty());

    // A link keeps its own size (the length of its text) and shows its target's mode and date.
    const KSFileRepPtr fileLink = dir->fileWithName(QStringLiteral("link_file"));
    EXPECT_EQ(fileLink->linkTo(), QStringLiteral("plain.txt"));
    // The text "plain.txt" is 9 bytes and the file it points to is 12, so a size of 9 can only be
    // the link's own.
    EXPECT_EQ(fileLink->fSize(), double(std::strlen("plain.txt")));
    // On Linux a symbolic link's own mode reads as 0777, so 0640 shows that the target was
    // consulted.
    EXPECT_EQ(fileLink->permissions(), 0640);
    EXPECT_EQ(fileLink->modifyDate().toSecsSinceEpoch(), 1'600'000'000);
    EXPECT_TRUE(fileLink->isLink());

    const KSFileRepPtr dirLink = dir->fileWithName(QStringLiteral("link_dir"));
    EXPECT_EQ(dirLink->linkTo(), QStringLiteral("sub"));
    EXPECT_EQ(dirLink->fSize(), 3.0);
    EXPECT_TRUE(dirLink->isDirectory());
    // Listing a parent finds the directory but does not read it, so it waits as Stale, while a
    // plain file is Known straight away.
    EXPECT_EQ(dirLink->repStatus(), int(KSRepStatus::Stale));

    const KSFileRepPtr dangling = dir->fileWithName(QStringLiteral("dangling"));
    EXPECT_EQ(dangling->linkTo(), QStringLiteral("missing-target"));
    EXPECT_TRUE(dangling->isUnknownLink());

    // A link to a directory is loaded like one and lists the target's entries.
    auto linked = std::dynamic_pointer_cast<KSLocalDirRep>(dirLink);
    // The rep is Stale, so validate does a real read. It goes through the link, yet the rep stays
    // a DirectoryLink afterwards.
    ASSERT_TRUE(linked->validate(false));
    EXPECT_TRUE(linked->fileWithName(QStringLiteral("inner.txt")));
    EXPECT_EQ(linked->fileType(), int(KSFileType::DirectoryLink));

    // The directory takes its own attributes.
    ::chmod(tree.path("sub").constData(), 0705);
    // "sub" was listed before its mode changed, so 0705 shows that reading a directory refreshes
    // the directory's own attributes as well as its children.
    auto sub = local.readDir(tree.textPath("sub"));
    EXPECT_EQ(sub->permissions(), 0705);
    EXPECT_EQ(sub->fileWithName(QStringLiteral("inner.txt"))->fSize(), 1.0);
}

TEST_F(KSLocalDirectoryTest, NamesThatAreNotUtf8AreListedApartAndReachTheirFile)
{
    auto dir = readTree();
    ASSERT_TRUE(dir);
    // The two names differ by a single byte, and the files have different contents, so a mix-up
    // between them shows in what is read back.
    const QByteArray names[] = {QByteArray("bad\xff\xfe" "name"), QByteArray("bad\xff" "name")};
    const QByteArray contents[] = {"raw bytes", "other raw bytes"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto rep = std::dynamic_pointer_cast<KSLocalFileRep>(dir->fileWithName(KSLocalFileName::decode(names[i])));
        ASSERT_TRUE(rep);
        EXPECT_TRUE(rep->isUpperAscii());
        // Decoding for the lookup and then asking for the native name must give back exactly the
        // bytes that went in.
        EXPECT_EQ(rep->nativeName(), names[i]);
        EXPECT_EQ(ksReadFile(rep->nativePath()), contents[i]);
        EXPECT_TRUE(rep->isReadable());
    }
    EXPECT_FALSE(dir->fileWithName(QStringLiteral("plain.txt"))->isUpperAscii());
    // The names with blanks, quotes and a line feed are as the disk has them.
    for (const char* name : {"with space", "quote'\"s", "new\nline"}) {
        auto rep = std::dynamic_pointer_cast<KSLocalFileRep>(dir->fileWithName(QString::fromUtf8(name)));
        ASSERT_TRUE(rep) << name;
        EXPECT_FALSE(ksReadFile(rep->nativePath()).isEmpty()) << name;
    }
    // Names differ by case only: both are there, each under its own spelling.
    EXPECT_EQ(ksReadFile(std::dynamic_pointer_cast<KSLocalFileRep>(dir->fileWithName(QStringLiteral("Case")))->nativePath()), "C");
    // Each file holds its own spelling as its content, so a lookup that ignored case would return
    // the wrong letter for one of them.
    EXPECT_EQ(ksReadFile(std::dynamic_pointer_cast<KSLocalFileRep>(dir->fileWithName(QStringLiteral("case")))->nativePath()), "c");
}

TEST_F(KSLocalDirectoryTest, ADirectoryBelowANonUtf8NameIsReadByItsBytes)
{
    // In UTF-8 the byte 0xe9 opens a three-byte sequence and needs a continuation byte from 0x80
    // to 0xbf next; "j" is 0x6a, so the name is invalid.
    const QByteArray odd("d\xe9j\xe0");
    ASSERT_EQ(::mkdir(tree.path(odd).constData(), 0755), 0);
    ksWriteFile(tree.path(odd + "/f"), "inside");
    // Here the odd bytes lie in the directory part of the path. The child's name is plain, so its
    // native path is right only if the parent's bytes are carried down to it.
    auto oddDir = local.readDir(KSLocalFileName::decode(tree.path(odd)));
    ASSERT_TRUE(oddDir);
    EXPECT_EQ(oddDir->repStatus(), int(KSRepStatus::Known));
    auto inside = std::dynamic_pointer_cast<KSLocalFileRep>(oddDir->fileWithName(QStringLiteral("f")));
    ASSERT_TRUE(inside);
    EXPECT_EQ(ksReadFile(inside->nativePath()), "inside");
}

TEST_F(KSLocalDirectoryTest, EntriesKeepTheirRepsAcrossReadsAndGoneOnesAreDeleted)
{
    auto dir = readTree();
    const KSFileRepPtr plain = dir->fileWithName(QStringLiteral("plain.txt"));
    const KSFileRepPtr sub = dir->fileWithName(QStringLiteral("sub"));
    ASSERT_EQ(::unlink(tree.path("run.sh").constData()), 0);
    // The file is already off the disk, but the directory still has the rep until it is read
    // again. Holding the pointer keeps the rep alive so that its final status can be checked.
    const KSFileRepPtr gone = dir->fileWithName(QStringLiteral("run.sh"));
    dir->reloadSelf(false);
    // Pointer equality matters: whoever holds a rep for an entry that still exists must go on
    // holding the current one after a reload.
    EXPECT_EQ(dir->fileWithName(QStringLiteral("plain.txt")), plain);
    EXPECT_EQ(dir->fileWithName(QStringLiteral("sub")), sub);
    EXPECT_FALSE(dir->fileWithName(QStringLiteral("run.sh")));
    EXPECT_EQ(gone->repStatus(), int(KSRepStatus::Deleted));
    // A file replaced by a directory of the same name becomes a directory rep.
    ASSERT_EQ(::unlink(tree.path("plain.txt").constData()), 0);
    // The name alone is not enough to keep a rep. The old one is a file rep and cannot list
    // children, so the read has to put a rep of another class in its place.
    ASSERT_EQ(::mkdir(tree.path("plain.txt").constData(), 0755), 0);
    dir->reloadSelf(false);
    EXPECT_TRUE(std::dynamic_pointer_cast<KSLocalDirRep>(dir->fileWithName(QStringLiteral("plain.txt"))));
}

// Two steps are kept apart: the directory's own reload only notes that it is gone, and the
// parent's reload is what removes it.
TEST_F(KSLocalDirectoryTest, AVanishedDirectoryIsGoneAndItsParentDropsIt)
{
    auto dir = readTree();
    auto sub = local.readDir(tree.textPath("sub"));
    ASSERT_EQ(sub->repStatus(), int(KSRepStatus::Known));
    const KSFileRepPtr inner = sub->fileWithName(QStringLiteral("inner.txt"));
    ASSERT_TRUE(inner);
    // rmdir accepts only an empty directory, so the file inside has to go first.
    ASSERT_EQ(::unlink(tree.path("sub/inner.txt").constData()), 0);
    ASSERT_EQ(::rmdir(tree.path("sub").constData()), 0);

    sub->reloadSelf(true);
    EXPECT_EQ(sub->repStatus(), int(KSRepStatus::LocalDirectoryGone));
    EXPECT_EQ(sub->fileWithName(QStringLiteral("inner.txt")), inner); // children unchanged
    EXPECT_FALSE(sub->isValid());

    dir->reloadSelf(true);
    EXPECT_FALSE(dir->fileWithName(QStringLiteral("sub")));
    // The deletion reaches down the subtree: "inner" is marked too, though the parent's read deals
    // only with the entry "sub".
    EXPECT_EQ(sub->repStatus(), int(KSRepStatus::Deleted));
    EXPECT_EQ(inner->repStatus(), int(KSRepStatus::Deleted));
}

TEST_F(KSLocalDirectoryTest, AFileAtADirectoryPathCountsAsGone)
{
    auto sub = local.readDir(tree.textPath("sub"));
    ASSERT_EQ(::unlink(tree.path("sub/inner.txt").constData()), 0);
    ASSERT_EQ(::rmdir(tree.path("sub").constData()), 0);
    // The path exists again but cannot be opened as a directory, which the system reports as
    // ENOTDIR and not ENOENT. Both cases must end in the same status.
    ksWriteFile(tree.path("sub"), "now a file");
    sub->reloadSelf(false);
    EXPECT_EQ(sub->repStatus(), int(KSRepStatus::LocalDirectoryGone));
}

// Permissions do not bind root, so the unreadable folder is read by an ordinary user: in
// this process when it is not root, else by the helper run as "nobody".
TEST_F(KSLocalDirectoryTest, AnUnreadableDirectoryAndItsEntryAreMarkedUnreadable)
{
    if (geteuid() != 0) {
        auto dir = readTree();
        // The entry is marked during the read of its parent, before anyone tries to open it. The
        // direct read below reaches the same status and leaves no children.
        EXPECT_EQ(dir->fileWithName(QStringLiteral("locked"))->repStatus(), int(KSRepStatus::Unreadable));
        auto locked = local.readDir(tree.textPath("locked"));
        EXPECT_EQ(locked->repStatus(), int(KSRepStatus::Unreadable));
        EXPECT_EQ(locked->childCount(), 0);
        return;
    }
    // "nobody" must be able to reach the tree.
    ASSERT_EQ(::chmod(tree.root.constData(), 0755), 0);
    QProcess helper;
    // Clearing the supplementary groups matters as well as changing user and group, since root's
    // groups could otherwise still grant access. The helper is given two directories to list: the
    // locked one, then the tree around it.
    helper.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                             QStringLiteral("--clear-groups"), QStringLiteral(KS_LOCAL_LIST_HELPER),
                                             tree.textPath("locked"), QFile::decodeName(tree.root)});
    // The order of the tests counts: waitForFinished is false if setpriv cannot be started or
    // takes over 60 seconds, and an exit code means something only after a normal exit.
    const bool ran = helper.waitForFinished(60000) && helper.exitStatus() == QProcess::NormalExit
                     && helper.exitCode() == 0;
    if (!ran) {
        // errorString explains a program that did not start or finish; the error output explains
        // one that ran and failed.
        const QString why = QStringLiteral("cannot run the listing as nobody through setpriv: %1 %2")
                                .arg(helper.errorString(), QString::fromLocal8Bit(helper.readAllStandardError()));
        // Where CI is "true" a missing setpriv is a failure, so the check cannot drop out
        // unnoticed there; elsewhere the test is skipped.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << why.toStdString();
        GTEST_SKIP() << why.toStdString();
    }
    const QString output = QString::fromLocal8Bit(helper.readAllStandardOutput());
    // The helper prints statuses as numbers. "locked" must show -2 both when read itself and as an
    // entry of the tree, matching the two Unreadable checks of the other branch, while the merely
    // listed "sub" shows -1.
    EXPECT_TRUE(output.contains(QStringLiteral("%1 status -2\n").arg(tree.textPath("locked")))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("  locked type 1 status -2\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("  sub type 1 status -1\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("  plain.txt type 100 status 1\n"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("secret"))) << output.toStdString();
}

TEST_F(KSLocalDirectoryTest, TheLauncherReadsAtOnceEndsTheProcessEntryAndAnnouncesTheReadOnce)
{
    KSTestProcessPanel panel;
    // dirFor hands out the rep without reading it, which leaves the whole load to the launcher.
    auto sub = local.dirFor(tree.textPath("sub"));
    ASSERT_EQ(sub->repStatus(), int(KSRepStatus::Stale));
    KSNotificationRecorder recorder;
    // The recorder has to be observing before the load starts, or an announcement made early would
    // be missed and the count of one would prove nothing.
    recorder.observe(sub->changeNotificationName(), sub.get());
    const QString key = sub->startOperation(KSOperationCode::LoadDirectory, nullptr, {}, true, false);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(local.fs.numOps(), 1);
    // The read is finished when this returns: status and children are checked with no event loop
    // run in between. The key ties the read to its process entry, which the same call ends, taking
    // numOps from 1 back to 0.
    EXPECT_EQ(local.fs.validateDirectory(sub.get(), key, KSOperationCode::LoadDirectory), 1);
    EXPECT_EQ(recorder.count(sub->changeNotificationName()), 1) << "one announcement per load";
    EXPECT_EQ(sub->repStatus(), int(KSRepStatus::Known));
    EXPECT_TRUE(sub->fileWithName(QStringLiteral("inner.txt")));
    EXPECT_EQ(local.fs.numOps(), 0);
    EXPECT_FALSE(panel.panel.processCellWithKey(key));
}

TEST_F(KSLocalDirectoryTest, ValidateReadsOnlyADirectoryThatIsNotLoaded)
{
    KSLogCapture log(3);
    auto sub = local.dirFor(tree.textPath("sub"));
    KSNotificationRecorder recorder;
    recorder.observe(sub->changeNotificationName(), sub.get());
    EXPECT_EQ(sub->validate(), 1);
    // The second call also answers 1, but from the loaded state: the log still has one reload and
    // the recorder one announcement.
    EXPECT_EQ(sub->validate(), 1);
    EXPECT_EQ(log.count(QStringLiteral("RELOADING ")), 1);
    EXPECT_EQ(recorder.count(sub->changeNotificationName()), 1) << "one announcement per read";
    ksWriteFile(tree.path("sub/later.txt"), "l");
    // Setting the status by hand is what makes the next validate go to the disk. The new file
    // alone would not, as validate looks at the status and not at the directory's contents.
    sub->setRepStatus(KSRepStatus::Stale, false);
    EXPECT_EQ(sub->validate(), 1);
    EXPECT_EQ(log.count(QStringLiteral("RELOADING ")), 2);
    EXPECT_TRUE(sub->fileWithName(QStringLiteral("later.txt")));
}

TEST_F(KSLocalDirectoryTest, AncestorsOfHomeAreNotReadInHomeOnlyMode)
{
    local.fs.setHomeOnly(true);
    // Home-only mode must be on before this call, which leaves the root marked as HomeAncestor.
    local.fs.validateParentsOfHome();
    auto root = std::dynamic_pointer_cast<KSLocalDirRep>(local.fs.rootRep());
    ASSERT_EQ(root->repStatus(), int(KSRepStatus::HomeAncestor));
    // The capture starts after the set-up, so only a reload caused by validate itself would be
    // counted.
    KSLogCapture log(3);
    // The answer 0 sets this apart from a loaded directory, for which validate gives 1; the status
    // must not be changed by the refusal.
    EXPECT_EQ(root->validate(), 0);
    EXPECT_EQ(log.count(QStringLiteral("RELOADING ")), 0);
    EXPECT_EQ(root->repStatus(), int(KSRepStatus::HomeAncestor));
}

TEST_F(KSLocalDirectoryTest, ReadingNotifiesOnlyWhenAsked)
{
    auto sub = local.dirFor(tree.textPath("sub"));
    KSNotificationRecorder recorder;
    recorder.observe(sub->changeNotificationName(), sub.get());
    sub->reloadSelf(false);
    EXPECT_EQ(recorder.count(sub->changeNotificationName()), 0);
    // The recorder's count is cumulative, so 1 here means the silent reload added nothing and this
    // one added exactly one.
    sub->reloadSelf(true);
    EXPECT_EQ(recorder.count(sub->changeNotificationName()), 1);
}

// The name is worked out from the rep's name and the list passed in; no "a.txt" is created on
// disk. The prefix is added once even for an empty list, then again for as long as the result is
// taken: with two names taken, the third try is free.
TEST(KSLocalFileRepTest, DuplicateNamesSkipEveryTakenName)
{
    KSLocalFileSystemFixture local;
    auto rep = KSLocalFileRep::newLocalRep(KSFileType::PlainFile, QStringLiteral("a.txt"), &local.fs);
    auto file = std::dynamic_pointer_cast<KSLocalFileRep>(rep);
    EXPECT_EQ(file->duplicateName(QStringList{}), QStringLiteral("CopyOfa.txt"));
    EXPECT_EQ(file->duplicateName(QStringList{QStringLiteral("CopyOfa.txt")}), QStringLiteral("CopyOfCopyOfa.txt"));
    EXPECT_EQ(file->duplicateName(QStringList{QStringLiteral("CopyOfa.txt"), QStringLiteral("CopyOfCopyOfa.txt")}),
              QStringLiteral("CopyOfCopyOfCopyOfa.txt"));
    // The comparison respects case, so "copyofa.txt" does not block "CopyOfa.txt".
    EXPECT_EQ(file->duplicateName(QStringList{QStringLiteral("copyofa.txt")}), QStringLiteral("CopyOfa.txt"));
}

TEST(KSLocalFileRepTest, SelectionsAndNewRepsAreLocal)
{
    KSLocalFileSystemFixture local;
    auto selection = local.fs.newMultipleRep({local.fs.homeDirectoryRep()});
    EXPECT_TRUE(selection->isLocal());
    EXPECT_EQ(selection->filename(), QStringLiteral("1 items"));
    EXPECT_TRUE(std::dynamic_pointer_cast<KSLocalDirRep>(local.fs.newDirectoryRep(QStringLiteral("d"))));
    // The requested type decides the class, not the object asked: a directory rep asked for a
    // PlainFile gives a file rep. Since a directory rep also passes the cast to KSLocalFileRep,
    // the second check is needed to tell them apart.
    auto file = local.fs.homeDirectoryRep()->newRepOfSameClass(KSFileType::PlainFile, QStringLiteral("f"));
    EXPECT_TRUE(std::dynamic_pointer_cast<KSLocalFileRep>(file));
    EXPECT_FALSE(std::dynamic_pointer_cast<KSLocalDirRep>(file));
}

} // namespace

namespace {

// A timer runs in the event loop of the thread it belongs to. One left on the worker would never
// fire once that thread has ended, so start-up has to hand the timer to the main thread.
TEST(KSLocalStartUpTest, AStartUpOnAWorkerStartsTheRefreshOnTheMainLoop)
{
    KSLocalFileSystemRep fs;
    // An empty mount table keeps the machine's real mounts out of the start-up.
    fs.setMountTableSource([] { return KSMountEntryList(); });
    QString message;
    int answer = 0;
    std::thread worker([&] { answer = fs.loadHomeDirectory(message); });
    // message and answer are captured by reference and written by the worker; joining first makes
    // it valid to read them here.
    worker.join();
    EXPECT_EQ(answer, 1);
    // The hand-over needs the main loop to run, so the timer may not exist yet when the worker is
    // done. The condition therefore tests the pointer before asking whether it is active.
    ASSERT_TRUE(ksSpinUntil([&] { return fs.refreshTimer() && fs.refreshTimer()->isActive(); }));
    EXPECT_EQ(fs.refreshTimer()->thread(), QThread::currentThread());
}

// The tree is left without the full set of entries, so each directory contains just what the test
// puts in it.
class KSLocalDirectoryImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults are shared by the whole process. They are set here after the file system
        // member was built, so the picture's name has to take effect without a new file system.
        KSUserDefaults::standardUserDefaults().registerDefaults(
            {{QStringLiteral("KSDirectoryImageName"), QStringLiteral(".folder.png")}});
    }
    void TearDown() override
    {
        // Registers an empty name again so that the picture setting does not carry over into tests
        // that run later in the same process.
        KSUserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("KSDirectoryImageName"), QString()}});
    }
    KSLocalTree tree;
    KSLocalFileSystemFixture local;
};

TEST_F(KSLocalDirectoryImageTest, ADirectoryWithThePictureNamedByTheDefaultShowsIt)
{
    ASSERT_EQ(::mkdir(tree.path("pics").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("plain").constData(), 0755), 0);
    ksWriteFile(tree.path("pics/.folder.png"), "png");
    auto pics = local.readDir(tree.textPath("pics"));
    auto plain = local.readDir(tree.textPath("plain"));
    EXPECT_EQ(pics->dirImagePath(), tree.textPath("pics/.folder.png"));
    EXPECT_TRUE(plain->dirImagePath().isEmpty());
    // The picture removed, the directory read again: no picture.
    ASSERT_EQ(::unlink(tree.path("pics/.folder.png").constData()), 0);
    // The rep is reused, so the read must also clear a path found earlier and not just set one
    // when a picture is there.
    pics->reloadSelf(false);
    EXPECT_TRUE(pics->dirImagePath().isEmpty());
}

TEST(KSLocalOwnerTest, AnOwnerWithoutAnAccountIsShownAsItsNumber)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to an id without an account";
    KSLocalTree tree;
    KSLocalFileSystemFixture local;
    ksWriteFile(tree.path("orphan"), "o");
    // Changing the owner has to come before the read that collects the attributes. Owner and group
    // get different numbers, so a swap of the two would show.
    ASSERT_EQ(::chown(tree.path("orphan").constData(), 54321, 54322), 0);
    auto dir = local.readDir(KSLocalFileName::decode(tree.root));
    const KSFileRepPtr orphan = dir->fileWithName(QStringLiteral("orphan"));
    EXPECT_EQ(orphan->fileOwner(), QStringLiteral("54321"));
    EXPECT_EQ(orphan->fileGroup(), QStringLiteral("54322"));
    // An id that does have an account still gives its name, so the number is a fallback and not
    // the general form.
    EXPECT_EQ(local.fs.userNameForID(0), QStringLiteral("root"));
}

} // namespace

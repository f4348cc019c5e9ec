// Multiple selections and reps of dropped local paths.
#include "KSModelTestSupport.h"

#include "model/KSCodes.h"
#include "model/KSForeignFileRep.h"
#include "model/KSForeignMultipleRep.h"
#include "model/KSMultipleRep.h"

#include <gtest/gtest.h>

namespace {

// Checks what a group of selected reps answers for its members, and how reps built from dropped
// local paths behave. The fixture puts the files a and b and the directory sub under /data in a
// test file system; its tests wrap some of them in a selection and compare name, access, status,
// size and opening with the members' own values. The foreign tests use neither fixture nor file
// system and start from plain path strings. Changes made to a, b or sub show through selections
// that already hold them.
class KSMultipleRepTest : public ::testing::Test {
protected:
    KSMultipleRepTest()
    {
        dir = fs.directoryForPath("/data");
        a = ksAddChild(dir, KSFileType::PlainFile, "a");
        b = ksAddChild(dir, KSFileType::PlainFile, "b");
        sub = ksAddChild(dir, KSFileType::Directory, "sub");
        // 1000 and 24 add up to 1024, the total the size test expects.
        a->setFSize(1000);
        b->setFSize(24);
    }
    // Members are destroyed in reverse order, so the reps go before the file system they were made
    // with, and the process panel goes last.
    KSTestProcessPanel processes;
    KSTestFileSystem fs;
    KSFileRepPtr dir, a, b, sub;
};

TEST_F(KSMultipleRepTest, SelectionIsNamedAndPlacedByItsFirstRep)
{
    KSMultipleRep plain(&fs);
    EXPECT_EQ(plain.filename(), "Multiple Selection");
    EXPECT_EQ(plain.fileType(), KSFileType::MultipleSelection);
    EXPECT_EQ(plain.fullPath(), "Multiple Selection");
    EXPECT_TRUE(plain.isMultiple());

    // The name comes from the count and the path from the first rep's directory: "/data" and "2
    // items" give "/data/2 items".
    auto selection = KSMultipleRep::newWithReps({a, b}, &fs);
    EXPECT_EQ(selection->filename(), "2 items");
    EXPECT_EQ(selection->parent(), dir.get());
    EXPECT_EQ(selection->fullPath(), "/data/2 items");
    EXPECT_EQ(selection->fileCount(), 2);
    EXPECT_EQ(selection->fileEnumerator(), KSFileRepList({a, b}));
    EXPECT_EQ(selection->fileNameArray(), QStringList({"a", "b"}));
    // Each name is preceded by a space, so the text can be appended directly to a command word.
    EXPECT_EQ(selection->assembleFileNames(), " a b");
    // Source and copy names alternate, so entries 0 and 1 belong to a, 2 and 3 to b.
    EXPECT_EQ(selection->duplicateNameList(), QStringList({"a", "CopyOfa", "b", "CopyOfb"}));
    EXPECT_EQ(selection->stateDict(), a->stateDict());
    EXPECT_TRUE(KSMultipleRep::newWithReps({}, &fs)->stateDict().isEmpty());
}

TEST_F(KSMultipleRepTest, KindAndAccessAreDecidedOverTheSelection)
{
    auto files = KSMultipleRep::newWithReps({a, b}, &fs);
    auto mixed = KSMultipleRep::newWithReps({a, sub}, &fs);
    EXPECT_FALSE(files->isDirectory());
    // One directory is enough to make the selection a directory, and also enough to make it not
    // openable.
    EXPECT_TRUE(mixed->isDirectory());
    EXPECT_TRUE(files->isOpenable());
    EXPECT_FALSE(mixed->isOpenable());
    a->setPermissions(0644);
    // Both modes grant reading in their last digit (4), and neither grants writing there; the
    // owner's write bit does not count here.
    b->setPermissions(0604);
    EXPECT_TRUE(files->isReadable());
    EXPECT_FALSE(files->isWritable());
    b->setPermissions(0640); // readable by its owner and group only
    EXPECT_FALSE(files->isReadable());
    EXPECT_TRUE(KSMultipleRep::newWithReps({}, &fs)->isReadable());
}

TEST_F(KSMultipleRepTest, StatusIsAlwaysKnownAndOperationsGoToEverySelectedRep)
{
    auto selection = KSMultipleRep::newWithReps({sub, a}, &fs);
    selection->setRepStatus(KSRepStatus::Deleted);
    selection->setUpdated(true);
    EXPECT_EQ(selection->repStatus(), KSRepStatus::Known);
    EXPECT_FALSE(selection->updated());

    // The answer is 1 at once, yet the call is still passed on: sub starts a load, while the file
    // a needs none.
    EXPECT_EQ(selection->validate(), 1);
    ASSERT_EQ(fs.loadRequests.size(), 1);
    EXPECT_EQ(fs.loadRequests.first().rep, sub.get());

    sub->setRepStatus(KSRepStatus::Loading, false); // even a loading rep is invalidated
    selection->invalidateStatus();
    EXPECT_EQ(sub->repStatus(), KSRepStatus::Stale);

    selection->deleteSelf();
    EXPECT_EQ(sub->repStatus(), KSRepStatus::Deleted);
    EXPECT_EQ(a->repStatus(), KSRepStatus::Deleted);
}

TEST_F(KSMultipleRepTest, SizeIsTheSumOrNothing)
{
    auto files = KSMultipleRep::newWithReps({a, b}, &fs);
    EXPECT_EQ(files->sizeString(), " 1024 bytes");
    EXPECT_EQ(files->fSize(), 1024);
    auto withUnknown = KSMultipleRep::newWithReps({a, sub}, &fs);
    // One member without a known size empties the whole text instead of giving a partial sum.
    EXPECT_EQ(withUnknown->sizeString(), "");

    // A selection holding a directory counts its size in directory blocks.
    sub->setFSize(200);
    auto mixed = KSMultipleRep::newWithReps({sub, b}, &fs);
    EXPECT_EQ(mixed->sizeString(), "224.0KB");
    fs.setDirBlockSize(512);
    // 224 blocks of 512 bytes are 114688 bytes, which is 112 KB.
    EXPECT_EQ(mixed->directorySizeString(224), "112.0KB");
    // 204800 blocks of 512 bytes and 102400 blocks of 1024 bytes are both 104857600 bytes, exactly
    // 100 MB.
    EXPECT_EQ(mixed->directorySizeString(204800), "100.000MB");
    fs.setDirBlockSize(1024);
    EXPECT_EQ(mixed->directorySizeString(102400), "100.000MB");
}

TEST_F(KSMultipleRepTest, OpeningAsksWhenSomeCannotBeOpened)
{
    KSScriptedAlertPanel alerts;
    KSScriptedDocumentMonitor monitor;
    auto none = KSMultipleRep::newWithReps({sub}, &fs);
    EXPECT_FALSE(none->openDocument());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.last().message, "None of the selected documents can be opened");

    auto some = KSMultipleRep::newWithReps({a, sub, b}, &fs);
    EXPECT_FALSE(some->openDocument()); // "Cancel" is the default
    EXPECT_EQ(alerts.alerts.last().message, "Some of the selected documents cannot be opened");
    EXPECT_EQ(alerts.alerts.last().buttons, QStringList({"Cancel", "Open the others"}));
    // Cancelling opens nothing, not even a and b, which could be opened.
    EXPECT_TRUE(monitor.opened.isEmpty());

    alerts.answer = "Open the others";
    fs.setMonitoresDocs(false);
    EXPECT_TRUE(some->openDocument());
    EXPECT_EQ(some->filesToOpen(), KSFileRepList({a, b}));
    ASSERT_EQ(monitor.opened.size(), 1);
    // The monitor receives the selection itself; filesToOpen() is what leaves sub out.
    EXPECT_EQ(monitor.opened.first(), some);
    EXPECT_FALSE(monitor.monitored);
}

TEST(KSForeignRepTest, DroppedPathIsItsOwnReadableParent)
{
    auto rep = KSForeignFileRep::newWithPath("/home/u/report.pdf");
    EXPECT_EQ(rep->filename(), "report.pdf");
    EXPECT_EQ(rep->fullPath(), "/home/u/report.pdf");
    EXPECT_EQ(rep->parent(), rep.get());
    EXPECT_TRUE(rep->isForeign());
    EXPECT_TRUE(rep->isReadable());
    EXPECT_EQ(rep->validate(), 1);
    EXPECT_TRUE(rep->isLoadable()); // the walk up stops at a rep that is its own parent
    EXPECT_TRUE(rep->availSpace().isNull());
    // A backslash is an ordinary character of a local name here.
    EXPECT_EQ(KSForeignFileRep::newWithPath("/tmp/a\\b")->filename(), "a\\b");
}

TEST(KSForeignRepTest, SeveralDroppedPathsShareTheFirstOnesDirectory)
{
    // The paths lie in different directories; only the first one decides fullPath().
    auto selection = KSForeignMultipleRep::newWithPaths({"/home/u/a.txt", "/tmp/b.txt"});
    EXPECT_EQ(selection->filename(), "ForeignFiles");
    EXPECT_EQ(selection->fullPath(), "/home/u");
    EXPECT_EQ(selection->parent(), selection.get());
    EXPECT_EQ(selection->fileCount(), 2);
    EXPECT_EQ(selection->fileNameArray(), QStringList({"a.txt", "b.txt"}));
    EXPECT_TRUE(selection->selectedArray().first()->isForeign());
    EXPECT_EQ(KSForeignMultipleRep::newWithPaths({"/top.txt"})->fullPath(), "/");
    EXPECT_EQ(KSForeignMultipleRep::newWithPaths({})->fullPath(), "/");
}

} // namespace

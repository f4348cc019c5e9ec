// Volume information: the status-line text and the query's start.
#include "KSModelTestSupport.h"

#include "model/KSCodes.h"
#include "model/KSFSInfo.h"
#include "model/KSFileRep.h"

#include <gtest/gtest.h>

namespace {

// A file system whose volume queries are scripted.
class KSVolumeFileSystem : public KSTestFileSystem {
public:
    // Keeps the key of each query, by which a test finds the process entry and later completes it.
    // The answer 1 means the query has started, 0 that it could not.
    int getFileSystemInfoFor(KSFileRep* rep, const QString& key) override
    {
        queries.append(key);
        return queryAnswer;
    }
    QStringList queries;
    int queryAnswer = 1;
};

class KSFSInfoTest : public ::testing::Test {
protected:
    // Declared first, the panel is built before the file system and the volume object and
    // destroyed after them.
    KSTestProcessPanel processes;
    KSVolumeFileSystem fs;
    KSFSInfoPtr info = KSFSInfo::newWithSourceRep(fs.rootRep().get());
};

TEST_F(KSFSInfoTest, NewObjectIsStaleWithBlocksOfOneKilobyte)
{
    EXPECT_EQ(info->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(info->blockSize(), 1024u);
    EXPECT_EQ(info->availBlocks(), 0u);
    EXPECT_EQ(info->srcRep(), fs.rootRep().get());
    EXPECT_EQ(info->fsRep(), &fs);
    EXPECT_EQ(info->fullPath(), "");
}

TEST_F(KSFSInfoTest, FreeSpaceTextSwitchesToMegabytesAtAMillionBytes)
{
    struct Case {
        uint32_t blocks, blockSize;
        const char* name;
        const char* text;
    };
    // The unit changes at 1,000,000 bytes, but a megabyte is divided as 1024 x 1024. So 976 x 1024
    // = 999424 bytes stays "976.00 KB", while 977 x 1024 = 1000448 bytes becomes "0.95 MB". The
    // last row is 20480000000 bytes, which a 32-bit product could not hold.
    const Case cases[] = {
        {12800, 1024, nullptr, "12.50 MB available on hard disk"},
        {500, 512, nullptr, "250.00 KB available on hard disk"},
        {976, 1024, "floppy", "976.00 KB available on floppy disk"},
        {977, 1024, nullptr, "0.95 MB available on hard disk"},
        {0, 1024, nullptr, "0.00 KB available on hard disk"},
        // More than 4 GB: the product does not overflow.
        {5000000, 4096, nullptr, "19531.25 MB available on hard disk"},
    };
    for (const Case& c : cases) {
        // The setter takes the block size first and the free blocks second, the reverse of the
        // row's order. The third argument is the number read back as the file system ID after the
        // loop.
        info->setBlockSize(c.blockSize, c.blocks, 7);
        // A null name gives the "hard disk" wording, a set name takes the place of "hard".
        info->setFsName(c.name ? QString::fromLatin1(c.name) : QString());
        info->setRepStatus(KSRepStatus::Known);
        EXPECT_EQ(info->availSpace(), QString::fromLatin1(c.text)) << c.blocks << " x " << c.blockSize;
    }
    EXPECT_EQ(info->fileSystemID(), 7u);
}

TEST_F(KSFSInfoTest, StaleObjectStartsAQueryAndShowsNothingWhileItRuns)
{
    // Numbers alone are not enough: while the status is Stale the text stays empty and asking for
    // it starts the query.
    info->setBlockSize(1024, 100, 0);
    EXPECT_EQ(info->availSpace(), "");
    EXPECT_EQ(info->repStatus(), KSRepStatus::VolumeQueryRunning);
    ASSERT_EQ(fs.queries.size(), 1);
    EXPECT_EQ(processes.panel.count(), 1);
    EXPECT_EQ(processes.panel.processCellWithKey(fs.queries.first())->op, KSOperationCode::LoadFileSystemInfo);
    EXPECT_TRUE(info->availSpace().isEmpty());
    // Asking again while the query runs must not send a second one.
    EXPECT_EQ(fs.queries.size(), 1);

    // The back-end's completion: numbers in, status 1, then the generic completion.
    info->setRepStatus(KSRepStatus::Known);
    info->operationFinished(fs.queries.first(), QVariant(), KSResultCode::Done);
    EXPECT_EQ(processes.panel.count(), 0);
    EXPECT_EQ(info->availSpace(), "100.00 KB available on hard disk");
}

TEST_F(KSFSInfoTest, QueryThatCannotStartClosesItsEntryAndStaysLoading)
{
    fs.queryAnswer = 0;
    // validate() answers 1 even though the query did not start. The status stays at
    // VolumeQueryRunning, so asking for the text again does not retry.
    EXPECT_EQ(info->validate(), 1);
    EXPECT_EQ(info->repStatus(), KSRepStatus::VolumeQueryRunning);
    EXPECT_EQ(processes.panel.count(), 0);
    EXPECT_EQ(fs.numOps(), 0);
    EXPECT_TRUE(info->availSpace().isEmpty());
    // Until it is invalidated.
    fs.rootRep()->setFsInfo(info);
    fs.rootRep()->invalidateFSInfo();
    EXPECT_EQ(info->repStatus(), KSRepStatus::Stale);
}

TEST_F(KSFSInfoTest, NoBlockSizeNoText)
{
    KSLogCapture log;
    // With the status Known no query is started, so the zero block size reaches the calculation
    // and is answered with a null string and one log line.
    info->setBlockSize(0, 100, 0);
    info->setRepStatus(KSRepStatus::Known);
    EXPECT_TRUE(info->availSpace().isNull());
    EXPECT_EQ(log.count("No BlockSize, cannot return Avail Space"), 1);
    EXPECT_TRUE(fs.queries.isEmpty());
}

TEST_F(KSFSInfoTest, RepsAskTheirVolumeOrTheirParents)
{
    KSFileRepPtr dir = fs.directoryForPath("/mnt/disk/dir");
    KSFileRepPtr disk = dir->parent()->sharedAs<KSFileRep>();
    // The search climbs from the directory through its parents to the first one with volume
    // information. Here it finds none, later it stops at /mnt/disk.
    EXPECT_TRUE(dir->availSpace().isNull()); // no volume up to the top
    info->setBlockSize(1024, 12800, 0);
    info->setRepStatus(KSRepStatus::Known);
    disk->setFsInfo(info);
    EXPECT_EQ(dir->availSpace(), "12.50 MB available on hard disk");

    // Deleting the volume's top drops it from the file system.
    fs.addFSInfo(info);
    disk->deleteSelf();
    EXPECT_TRUE(fs.fsInfoObjects().isEmpty());
    // A destroyed top directory leaves no dangling source behind.
    fs.rootRep()->fileWithName("mnt")->removeRep(disk.get());
    dir.reset();
    disk.reset();
    EXPECT_EQ(info->srcRep(), nullptr);
}

} // namespace

// The free-space query of a local volume on a worker: the main loop keeps running while the
// statistics call hangs, and the answer arrives on the main thread and is announced.
#include "KSLocalTestSupport.h"

#include "engine/KSThreadArgument.h"
#include "local/KSLocalFSInfo.h"
#include "model/KSModelTestSupport.h"
#include "support/KSEventLoop.h"

#include <QTimer>

#include <sys/statvfs.h>

#include <condition_variable>
#include <mutex>

namespace {

// A statistics call that waits until the test releases it, like a hung network server, and
// then answers what the test chose.
struct KSHangingStat {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool succeeds = true;
    int calls = 0;
    fsblkcnt_t availBlocks = 0;

    void release(bool success, fsblkcnt_t blocks)
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        succeeds = success;
        availBlocks = blocks;
        changed.notify_all();
    }

    int callCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

    // Only the watched volume hangs; the others (the root) fail at once, which tells nobody.
    int answer(bool watched, struct statvfs* stats)
    {
        if (!watched)
            return -1;
        std::unique_lock<std::mutex> guard(lock);
        ++calls;
        changed.wait(guard, [this] { return released; });
        if (!succeeds)
            return -1;
        *stats = {};
        stats->f_frsize = 4096;
        stats->f_bsize = 4096;
        stats->f_bavail = availBlocks;
        return 0;
    }
};

class KSLocalFSInfoQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        top = KSLocalFileName::decode(tree.root);
        local.mounts.append({QStringLiteral("/dev/sdz9"), top, QStringLiteral("ext4")});
        local.fs.setMountPaths();
        dir = local.readDir(top);
        ASSERT_TRUE(dir);
        info = std::dynamic_pointer_cast<KSLocalFSInfo>(dir->fsInfo());
        ASSERT_TRUE(info);
        // The first look starts the query against the real disk in the background; once it
        // answers, the volume is known and has its text.
        ASSERT_TRUE(dir->availSpace().isEmpty());
        ASSERT_TRUE(ksSpinUntil([this] { return info->repStatus() == KSRepStatus::Known; }));
        ASSERT_FALSE(dir->availSpace().isEmpty());
        // The other volumes' refresh queries (the root's) end against the real disk first.
        ASSERT_TRUE(ksSpinUntil([this] {
            for (const KSFSInfoPtr& each : local.fs.fsInfoObjects()) {
                if (each->repStatus() == KSRepStatus::VolumeQueryRunning)
                    return false;
            }
            return !KSThreadArgument::pollIsPending();
        }));
        const QByteArray watchedPath = tree.root;
        KSLocalFSInfo::setStatFunction([hanging = hanging, watchedPath](const char* path, struct statvfs* stats) {
            return hanging->answer(path == watchedPath, stats);
        });
        recorder.observe(KSFSInfo::volumeNotificationName(&local.fs));
    }

    void TearDown() override
    {
        // A worker still waiting must be able to end.
        hanging->release(false, 0);
        KSLocalFSInfo::setStatFunction({});
    }

    // Runs the main loop with a repeating timer while the query hangs: the timer keeps firing.
    void expectTheMainLoopRuns()
    {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);
        EXPECT_TRUE(ksSpinUntil([&] { return ticks >= 5; }));
        EXPECT_EQ(info->repStatus(), int(KSRepStatus::VolumeQueryRunning));
    }

    KSLocalTree tree;
    KSLocalFileSystemFixture local;
    QString top;
    KSFileRepPtr dir;
    std::shared_ptr<KSLocalFSInfo> info;
    std::shared_ptr<KSHangingStat> hanging = std::make_shared<KSHangingStat>();
    KSNotificationRecorder recorder;
};

TEST_F(KSLocalFSInfoQueryTest, TheRefreshAsksOnAWorkerAndTheAnswerIsAnnounced)
{
    // The refresh re-reads the mounts and asks the volume that stayed mounted again.
    local.fs.setMountPaths();
    ASSERT_EQ(info->repStatus(), int(KSRepStatus::VolumeQueryRunning));
    ASSERT_TRUE(ksSpinUntil([&] { return hanging->callCount() == 1; }));
    expectTheMainLoopRuns();
    // While it hangs, another refresh starts no second query for the same volume.
    local.fs.setMountPaths();
    EXPECT_FALSE(KSLocalFSInfo::startQuery(info));
    // Nor does a direct query or the status line's text: they leave the asking to the worker.
    EXPECT_EQ(info->validate(), 0);
    EXPECT_TRUE(dir->availSpace().isEmpty());
    expectTheMainLoopRuns();
    EXPECT_EQ(hanging->callCount(), 1);
    EXPECT_EQ(recorder.count(KSFSInfo::volumeNotificationName(&local.fs)), 0);

    hanging->release(true, 2500);
    ASSERT_TRUE(ksSpinUntil([&] { return info->repStatus() == KSRepStatus::Known; }));
    EXPECT_EQ(info->blockSize(), 4096u);
    EXPECT_EQ(info->availBlocks(), 2500u);
    EXPECT_EQ(info->fsType(), int(KSFileType::HardDisk));
    EXPECT_EQ(dir->availSpace(), QStringLiteral("9.77 MB available on hard disk"));
    EXPECT_EQ(recorder.count(KSFSInfo::volumeNotificationName(&local.fs)), 1);
    EXPECT_EQ(hanging->callCount(), 1);
    // Once the answer is in, the next refresh asks again.
    EXPECT_TRUE(KSLocalFSInfo::startQuery(info));
}

TEST_F(KSLocalFSInfoQueryTest, AFailedBackgroundQueryKeepsTheNumbers)
{
    info->setBlockSize(2048, 7, 1);
    ASSERT_TRUE(KSLocalFSInfo::startQuery(info));
    expectTheMainLoopRuns();
    hanging->release(false, 0);
    ASSERT_TRUE(ksSpinUntil([&] { return info->repStatus() != KSRepStatus::VolumeQueryRunning; }));
    EXPECT_EQ(info->repStatus(), int(KSRepStatus::Known));
    EXPECT_EQ(info->fsType(), int(KSFileType::UnknownKind));
    EXPECT_EQ(info->blockSize(), 2048u);
    EXPECT_EQ(info->availBlocks(), 7u);
    EXPECT_EQ(recorder.count(KSFSInfo::volumeNotificationName(&local.fs)), 0);
}

TEST_F(KSLocalFSInfoQueryTest, AVolumeReleasedWhileItsQueryHangsDropsTheAnswer)
{
    std::weak_ptr<KSLocalFSInfo> watched = info;
    ASSERT_TRUE(KSLocalFSInfo::startQuery(info));
    ASSERT_TRUE(ksSpinUntil([&] { return hanging->callCount() == 1; }));
    // The volume goes away (its mount was removed) while the worker waits.
    local.mounts.clear();
    local.fs.setMountPaths();
    dir->setFsInfo(nullptr);
    info.reset();
    EXPECT_TRUE(watched.expired());
    hanging->release(true, 100);
    // The answer is delivered to nobody; the poll ends once it has been handed over (the
    // poll goes on while a record runs or waits to be delivered).
    const quint64 polls = KSThreadArgument::pollCount();
    EXPECT_TRUE(ksSpinUntil([&] { return KSThreadArgument::pollCount() > polls && !KSThreadArgument::pollIsPending(); }));
    EXPECT_EQ(KSThreadArgument::undeliveredCount(), 0);
    EXPECT_EQ(recorder.count(KSFSInfo::volumeNotificationName(&local.fs)), 0);
}

} // namespace

// Volumes of the local disks: what kind each mount is, the free-space texts, the query
// against the real disk, the mount table's format, and mounts and unmounts as they happen.
#include "KSLocalTestSupport.h"

#include "local/KSLocalFSInfo.h"
#include "local/KSMountTable.h"
#include "local/KSVolumeKind.h"
#include "model/KSModelTestSupport.h"
#include "support/KSEventLoop.h"

#include <QRegularExpression>

#include <sys/mount.h>

namespace {

// Each row goes through KSVolumeKind::forMount and must give the type code, the name and the
// volume flag together. A type of 0 with an empty name stands for a mount that is no volume, such
// as proc or sysfs.
TEST(KSVolumeKindTest, TheKindFollowsTheDeviceTheFileSystemAndTheMountPoint)
{
    struct Row {
        const char* device;
        const char* fsType;
        const char* mountPoint;
        // What the injected probe answers for this row, whatever device it is asked about, so the
        // result does not depend on the disks of the machine.
        bool removableDevice;
        int type;
        const char* name;
    };
    // Several rows pin which sign wins. /dev/fd0 is a floppy although the probe calls it
    // removable, and /dev/sdb1 below /media or /run/media is removable although the probe says no.
    // /mediaX stays a hard disk, since sharing the first letters of /media is not enough. fuseblk
    // counts as a local disk, while fuse.sshfs is remote.
    const Row rows[] = {
        {"/dev/vda", "ext4", "/", false, KSFileType::HardDisk, "hard"},
        {"/dev/nvme0n1p2", "btrfs", "/home", false, KSFileType::HardDisk, "hard"},
        {"tmpfs", "tmpfs", "/tmp", false, KSFileType::HardDisk, "hard"},
        {"server:/export", "nfs4", "/mnt/export", false, KSFileType::RemoteMount, "remote"},
        {"server:/old", "nfs", "/mnt/old", false, KSFileType::RemoteMount, "remote"},
        {"//server/share", "cifs", "/mnt/share", false, KSFileType::RemoteMount, "remote"},
        {"user@host:", "fuse.sshfs", "/home/u/remote", false, KSFileType::RemoteMount, "remote"},
        {"gvfsd-fuse", "fuse.gvfsd-fuse", "/run/user/1000/gvfs", false, KSFileType::RemoteMount, "remote"},
        {"/dev/sr0", "iso9660", "/media/cdrom", true, KSFileType::CDROM, "CDROM"},
        {"/dev/sr0", "udf", "/mnt/dvd", true, KSFileType::CDROM, "CDROM"},
        {"/dev/fd0", "vfat", "/mnt/floppy", true, KSFileType::Floppy, "floppy"},
        {"/dev/sdb1", "vfat", "/run/media/user/STICK", false, KSFileType::SCSIDisk, "removable"},
        {"/dev/sdb1", "exfat", "/media/user/CARD", false, KSFileType::SCSIDisk, "removable"},
        {"/dev/sdc1", "ext4", "/srv/backup", true, KSFileType::SCSIDisk, "removable"},
        {"/dev/sdc1", "fuseblk", "/srv/windows", false, KSFileType::HardDisk, "hard"},
        {"/dev/sda1", "ext4", "/mediaX", false, KSFileType::HardDisk, "hard"},
        {"proc", "proc", "/proc", false, 0, ""},
        {"sysfs", "sysfs", "/sys", false, 0, ""},
        {"cgroup2", "cgroup2", "/sys/fs/cgroup", false, 0, ""},
        {"devpts", "devpts", "/dev/pts", false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mountPoint);
        const bool removable = row.removableDevice;
        // The mount entry takes device, mount point, type, while a row holds device, type, mount
        // point. All three are strings, so a swap would still compile and merely give wrong kinds.
        const KSVolumeKind kind = KSVolumeKind::forMount(
            {QString::fromUtf8(row.device), QString::fromUtf8(row.mountPoint), QString::fromUtf8(row.fsType)},
            [removable](const QString&) { return removable; });
        EXPECT_EQ(kind.typeCode, row.type);
        EXPECT_EQ(kind.name, QString::fromUtf8(row.name));
        EXPECT_EQ(kind.isVolume(), row.type != 0);
    }
}

TEST(KSVolumeKindTest, TheKernelsRemovableFlagIsReadForDisksAndPartitions)
{
    // A device the kernel does not list is not removable, and neither is a name that contains a
    // path step.
    EXPECT_FALSE(KSVolumeKind::blockDeviceIsRemovable(QStringLiteral("no-such-device")));
    EXPECT_FALSE(KSVolumeKind::blockDeviceIsRemovable(QStringLiteral("../etc")));
    // Whatever disks this machine has, the answer agrees with the kernel's file.
    QDir block(QStringLiteral("/sys/block"));
    // A machine without block devices gives this loop no rounds, and then the two fixed names
    // above are the whole test.
    for (const QString& disk : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile flag(block.filePath(disk) + QStringLiteral("/removable"));
        if (!flag.open(QIODevice::ReadOnly))
            continue;
        // The kernel's file ends in a newline, so it is trimmed before it is compared with "1".
        EXPECT_EQ(KSVolumeKind::blockDeviceIsRemovable(disk), flag.readAll().trimmed() == "1") << disk.toStdString();
    }
}

TEST(KSMountTableTest, MountInfoLinesGiveDeviceMountPointAndType)
{
    // The number of optional fields before the lone "-" varies: the first line has none, the STICK
    // line has two. Type and device can therefore be found by counting from the dash, not from the
    // start of the line. The doubled backslashes are C++ spelling; the parser sees \040 and \134.
    const QByteArray text = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                            "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                            "40 28 8:17 / /run/media/u/MY\\040STICK rw,nosuid shared:5 master:1 - vfat /dev/sdb1 rw\n"
                            "41 28 0:50 / /mnt/back\\134slash rw - fuse.sshfs u@h:/x rw\n"
                            "garbage line\n"
                            "\n";
    const KSMountEntryList entries = KSMountTable::parseMountInfo(text);
    // Six lines go in and four entries come out, because the garbage line and the empty one are
    // skipped without ending the parse. The assertion also guards the subscripts below.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0], (KSMountEntry{QStringLiteral("proc"), QStringLiteral("/proc"), QStringLiteral("proc")}));
    EXPECT_EQ(entries[1], (KSMountEntry{QStringLiteral("/dev/vda"), QStringLiteral("/"), QStringLiteral("ext4")}));
    // Octal 040 is 32, a space. The mount point has to be unescaped, or it would not match the
    // path of the directory it belongs to.
    EXPECT_EQ(entries[2].mountPoint, QStringLiteral("/run/media/u/MY STICK"));
    EXPECT_EQ(entries[2].device, QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(entries[2].fsType, QStringLiteral("vfat"));
    // Octal 134 is 92, a backslash, so the result holds a single one.
    EXPECT_EQ(entries[3].mountPoint, QStringLiteral("/mnt/back\\slash"));
    EXPECT_EQ(entries[3].fsType, QStringLiteral("fuse.sshfs"));
}

TEST(KSMountTableTest, TheKernelsTableHasTheRoot)
{
    // This table differs from machine to machine, so the test asks for no more than an entry
    // mounted at "/".
    const KSMountEntryList entries = KSMountTable::read();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const KSMountEntry& e) { return e.mountPoint == QLatin1String("/"); }));
}

TEST(KSLocalFSInfoTest, FreeSpaceTextsForATableOfSizes)
{
    KSLocalFileSystemFixture local;
    struct Row {
        uint32_t blocks;
        uint32_t blockSize;
        int type;
        const char* text;
    };
    // The unit changes between the third and fourth row: 976 blocks of 1024 are 999,424 bytes and
    // stay in KB, while 977 are 1,000,448 bytes and read 977 / 1024 = 0.95 MB. The row with
    // 4,000,000,000 blocks of 4096 comes to 16,384,000,000,000 bytes, so the byte count must not
    // be worked out in 32 bits.
    const Row rows[] = {
        {12800, 1024, KSFileType::HardDisk, "12.50 MB available on hard disk"},
        {500, 512, KSFileType::HardDisk, "250.00 KB available on hard disk"},
        {976, 1024, KSFileType::HardDisk, "976.00 KB available on hard disk"},
        {977, 1024, KSFileType::HardDisk, "0.95 MB available on hard disk"},
        {0, 4096, KSFileType::CDROM, "0.00 KB available on CDROM disk"},
        {2'000'000, 4096, KSFileType::RemoteMount, "7812.50 MB available on remote disk"},
        {4'000'000'000u, 4096, KSFileType::SCSIDisk, "15625000.00 MB available on removable disk"},
        {1440, 1024, KSFileType::Floppy, "1.41 MB available on floppy disk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto info = KSLocalFSInfo::newWithSourceRep(local.fs.rootRep().get());
        // The block size comes first here and the count second, the reverse of the row's order.
        info->setBlockSize(row.blockSize, row.blocks, 0);
        info->setFsName(KSVolumeKind::nameForType(row.type));
        // With the status Known, availSpace() answers from the numbers just set. A stale volume
        // would start a query and give an empty text instead.
        info->setRepStatus(KSRepStatus::Known);
        EXPECT_EQ(info->availSpace(), QString::fromUtf8(row.text));
    }
}

TEST(KSLocalFSInfoTest, BlockCountsBeyond32BitsKeepTheirBytes)
{
    struct Row {
        uint64_t blocks;
        uint64_t blockSize;
    };
    // 2^33 blocks of 4096 bytes exceed a 32-bit count, so blocks have to be merged into larger
    // ones: 2^31 blocks of 16384 bytes, for instance, are the same 2^45 bytes. A block size of 0
    // is taken as 1024, so the last row stands for 102,400 bytes.
    const Row rows[] = {{12800, 1024}, {0, 4096}, {uint64_t(1) << 33, 4096}, {uint64_t(5) << 40, 512}, {100, 0}};
    for (const Row& row : rows) {
        const KSLocalFSInfo::Blocks fitted = KSLocalFSInfo::fitBlocks(row.blocks, row.blockSize);
        const uint64_t size = row.blockSize ? row.blockSize : 1024;
        // The product is compared rather than the two factors, which leaves fitBlocks free to
        // choose them. Widening to 64 bits before multiplying keeps the product from wrapping.
        EXPECT_EQ(uint64_t(fitted.blockSize) * fitted.availBlocks, row.blocks * size) << row.blocks;
        EXPECT_GT(fitted.blockSize, 0u);
    }
}

// The device name is made up, but the mount point is a real temporary folder, so the numbers come
// from the disk that holds it. Two volumes are queried, the root's and this one, and their answers
// must be kept apart.
TEST(KSLocalFSInfoTest, TheQueryReadsTheRealDisk)
{
    KSLocalTree tree;
    KSLocalFileSystemFixture local;
    const QString top = KSLocalFileName::decode(tree.root);
    local.mounts.append({QStringLiteral("/dev/sdz9"), top, QStringLiteral("ext4")});
    // Reading the table again queries the root's volume on a worker; its answer is
    // announced too, so it is awaited before listening for the new volume's.
    KSNotificationRecorder rootAnswer;
    // Observing starts before the table is read again, so that the root's answer cannot arrive
    // unheard.
    rootAnswer.observe(KSFSInfo::volumeNotificationName(&local.fs));
    local.fs.setMountPaths();
    ASSERT_TRUE(ksSpinUntil([&] { return rootAnswer.count(KSFSInfo::volumeNotificationName(&local.fs)) > 0; }));
    auto dir = local.readDir(top);
    ASSERT_TRUE(dir);
    auto info = std::dynamic_pointer_cast<KSLocalFSInfo>(dir->fsInfo());
    ASSERT_TRUE(info);
    EXPECT_TRUE(local.fs.fsInfoObjects().contains(dir->fsInfo()));
    // Reading the directory attaches the volume but does not ask for its space; the first call of
    // availSpace() does.
    EXPECT_EQ(info->repStatus(), int(KSRepStatus::Stale));
    // A fresh recorder starts at zero after the root's answer is in, so the count of 1 expected
    // below belongs to this volume alone.
    KSNotificationRecorder recorder;
    recorder.observe(KSFSInfo::volumeNotificationName(&local.fs));
    // A stale volume starts its query in the background and has no text yet; the
    // notification announces the numbers.
    const QString volumeNote = KSFSInfo::volumeNotificationName(&local.fs);
    EXPECT_EQ(dir->availSpace(), QString());
    // The answer is taken in by the main loop, which does not run between these two lines, so the
    // running state can be checked even if the disk answers at once.
    EXPECT_EQ(info->repStatus(), int(KSRepStatus::VolumeQueryRunning));
    ASSERT_TRUE(ksSpinUntil([&] { return recorder.count(volumeNote) > 0; }));
    const QString text = dir->availSpace();
    // The free space of the machine is unknown, so the form of the text is checked and not its
    // number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d (KB|MB) available on hard disk$")).match(text).hasMatch())
        << text.toStdString();
    EXPECT_EQ(info->repStatus(), int(KSRepStatus::Known));
    EXPECT_EQ(info->fsType(), int(KSFileType::HardDisk));
    EXPECT_GT(info->blockSize(), 0u);
    // Still one announcement after the text was read again: a Known volume answers from its
    // numbers without a new query.
    EXPECT_EQ(recorder.count(KSFSInfo::volumeNotificationName(&local.fs)), 1);
    // A file below the mount point shows the same volume's text.
    EXPECT_EQ(dir->fileWithName(QStringLiteral("x")), nullptr);
    ksWriteFile(tree.path("x"), "x");
    // The file was written after the directory was listed, so it gets its entry through this
    // reload.
    dir->reloadSelf(false);
    EXPECT_EQ(dir->fileWithName(QStringLiteral("x"))->availSpace(), dir->availSpace());
}

// A direct query that fails marks the kind as unknown but keeps the last block size and count, and
// the status ends as Known, so the old numbers remain usable.
TEST(KSLocalFSInfoTest, AFailedQueryKeepsTheNumbers)
{
    KSLocalTree tree;
    KSLocalFileSystemFixture local;
    ASSERT_EQ(::mkdir(tree.path("vol").constData(), 0755), 0);
    auto vol = local.dirFor(tree.textPath("vol"));
    auto info = KSLocalFSInfo::newWithSourceRep(vol.get());
    info->setBlockSize(2048, 7, 1);
    info->setRepStatus(KSRepStatus::Known);
    // Removing the directory makes the statistics call fail for real, since its path no longer
    // exists.
    ASSERT_EQ(::rmdir(tree.path("vol").constData()), 0);
    EXPECT_EQ(info->validate(), 0);
    EXPECT_EQ(info->fsType(), int(KSFileType::UnknownKind));
    EXPECT_EQ(info->availBlocks(), 7u);
    EXPECT_EQ(info->blockSize(), 2048u);
    EXPECT_EQ(info->repStatus(), int(KSRepStatus::Known));
}

// The directories media and media/disc are read before anything is mounted, so the tests can watch
// existing reps change. Mounts are simulated by editing local.mounts, which the file system
// fetches through its table source; nothing is mounted on the disk itself.
class KSLocalMountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(tree.path("media").constData(), 0755), 0);
        ASSERT_EQ(::mkdir(tree.path("media/disc").constData(), 0755), 0);
        ksWriteFile(tree.path("media/disc/under.txt"), "u");
        // This viewer is added before any other, and the tests rely on it being the main viewer.
        local.fs.addViewer(viewer);
        media = local.readDir(tree.textPath("media"));
        disc = local.readDir(tree.textPath("media/disc"));
    }

    // Declared first and so destroyed last: the folder is removed after the file system and the
    // reps that refer to it are gone.
    KSLocalTree tree;
    KSLocalFileSystemFixture local;
    std::shared_ptr<KSScriptedViewer> viewer = std::make_shared<KSScriptedViewer>();
    // The main viewer's shelf records what it is offered.
    const KSFileRepList& offered = viewer->shelfOffers;
    std::shared_ptr<KSLocalDirRep> media;
    std::shared_ptr<KSLocalDirRep> disc;
};

// Follows one mount point through three ticks: the mount appears, the table stays the same, the
// mount disappears. The rep object stays the same throughout, while its type and volume change.
TEST_F(KSLocalMountTest, AMountIsNoticedAtTheNextTickAndAnUnmountToo)
{
    ASSERT_EQ(disc->fileType(), int(KSFileType::Directory));
    ASSERT_FALSE(disc->fsInfo());
    const int updatesBefore = viewer->updateViewerCount;

    local.mounts.append({QStringLiteral("/dev/sr0"), tree.textPath("media/disc"), QStringLiteral("iso9660")});
    local.fs.checkForChanges();
    EXPECT_EQ(disc->fileType(), int(KSFileType::CDROM));
    ASSERT_TRUE(disc->fsInfo());
    EXPECT_EQ(disc->fsInfo()->fsName(), QStringLiteral("CDROM"));
    EXPECT_TRUE(local.fs.fsInfoObjects().contains(disc->fsInfo()));
    EXPECT_GT(viewer->updateViewerCount, updatesBefore);
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first(), disc);
    // The fixture's probe answers false for every device, so being a CDROM is enough to count as
    // removable.
    EXPECT_TRUE(disc->isRemovable());
    // The parent's listing shows the mount point with its drive type.
    media->reloadSelf(false);
    // On the disk this is still an ordinary directory, so the drive type in the listing can come
    // from the mount table alone.
    EXPECT_EQ(media->fileWithName(QStringLiteral("disc"))->fileType(), int(KSFileType::CDROM));

    // The same table again: nothing changes, nothing is offered twice.
    const int updatesMounted = viewer->updateViewerCount;
    local.fs.checkForChanges();
    EXPECT_EQ(viewer->updateViewerCount, updatesMounted);
    EXPECT_EQ(offered.size(), 1);

    local.mounts.removeLast();
    // Taken before the tick, because the unmount clears the directory's pointer. Holding it also
    // keeps the object alive, so the search below cannot match a new volume at the same address.
    const KSFSInfoPtr oldInfo = disc->fsInfo();
    local.fs.checkForChanges();
    EXPECT_EQ(disc->fileType(), int(KSFileType::Directory));
    EXPECT_FALSE(disc->fsInfo());
    EXPECT_FALSE(local.fs.fsInfoObjects().contains(oldInfo));
    EXPECT_GT(viewer->updateViewerCount, updatesMounted);
    // Below the former mount point the directory reads the disk again.
    EXPECT_NE(disc->repStatus(), int(KSRepStatus::Known));
    EXPECT_TRUE(disc->validate(false));
    EXPECT_TRUE(disc->fileWithName(QStringLiteral("under.txt")));
}

// The stick directory is made after its parent was listed, so it has no rep when the mount
// appears. The tick has to create one, and it is already read (Known) when it is offered.
TEST_F(KSLocalMountTest, MediaMountedWhereNoRepWasYetAreMadeAndOffered)
{
    ASSERT_EQ(::mkdir(tree.path("media/stick").constData(), 0755), 0);
    local.mounts.append({QStringLiteral("/dev/sdq1"), tree.textPath("media/stick"), QStringLiteral("vfat")});
    // The probe is asked for the bare device name, sdq1, without the leading /dev/.
    local.fs.setRemovableProbe([](const QString& device) { return device == QLatin1String("sdq1"); });
    local.fs.checkForChanges();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first()->fullPath(), tree.textPath("media/stick"));
    EXPECT_EQ(offered.first()->fileType(), int(KSFileType::SCSIDisk));
    EXPECT_EQ(offered.first()->repStatus(), int(KSRepStatus::Known));
    EXPECT_EQ(local.fs.removableMediaReps(), KSFileRepList{offered.first()});
}

// The type still changes to HardDisk; what is left out is the offer to the shelf.
TEST_F(KSLocalMountTest, AHardDiskMountIsNotOffered)
{
    local.mounts.append({QStringLiteral("/dev/sdz2"), tree.textPath("media/disc"), QStringLiteral("ext4")});
    local.fs.checkForChanges();
    EXPECT_EQ(disc->fileType(), int(KSFileType::HardDisk));
    EXPECT_TRUE(offered.isEmpty());
}

TEST_F(KSLocalMountTest, OnlyTheMainViewerIsOfferedTheMedium)
{
    auto second = std::make_shared<KSScriptedViewer>();
    local.fs.addViewer(second);
    local.mounts.append({QStringLiteral("/dev/sr0"), tree.textPath("media/disc"), QStringLiteral("iso9660")});
    local.fs.checkForChanges();
    ASSERT_EQ(local.fs.mainViewer(), viewer);
    EXPECT_EQ(offered, KSFileRepList{disc});
    EXPECT_TRUE(second->shelfOffers.isEmpty());
}

// Mounts two removable media, a hard disk and a network volume, then loads a document on top. The
// load must offer the two media again to the main viewer, and the viewer it creates must receive
// none.
TEST_F(KSLocalMountTest, ARestoredDocumentOffersTheRemovableMediaOnly)
{
    ASSERT_EQ(::mkdir(tree.path("media/stick").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("data").constData(), 0755), 0);
    local.fs.setRemovableProbe([](const QString& device) { return device == QLatin1String("sdq1"); });
    local.mounts.append({QStringLiteral("/dev/sr0"), tree.textPath("media/disc"), QStringLiteral("iso9660")});
    local.mounts.append({QStringLiteral("/dev/sdq1"), tree.textPath("media/stick"), QStringLiteral("vfat")});
    local.mounts.append({QStringLiteral("/dev/sdz2"), tree.textPath("data"), QStringLiteral("ext4")});
    local.mounts.append({QStringLiteral("server:/export"), tree.textPath("media/nfs"), QStringLiteral("nfs")});
    local.fs.checkForChanges();
    ASSERT_EQ(offered.size(), 2);
    // Drops the two offers made by the tick, so that what is found below comes from the load.
    viewer->shelfOffers.clear();
    const int availBefore = viewer->availSpaceCount;

    // The factory is not passed to the load, so it has to exist beforehand to record the viewer
    // made there.
    KSScriptedViewerFactory factory;
    EXPECT_TRUE(local.fs.loadFromDict({{QStringLiteral("ViewerDisplayList"), QVariantList{QVariantMap{}}}}));
    ASSERT_EQ(factory.made.size(), 1);
    ASSERT_EQ(local.fs.mainViewer(), viewer);
    EXPECT_TRUE(factory.made.first()->shelfOffers.isEmpty());

    QStringList offeredPaths;
    for (const KSFileRepPtr& rep : offered) {
        EXPECT_TRUE(rep->isRemovable()) << qPrintable(rep->fullPath());
        offeredPaths.append(rep->fullPath());
    }
    // The order of the offers is not part of the rule, so the paths are sorted first. A medium
    // offered twice would still show as an extra entry.
    offeredPaths.sort();
    // Both media are offered once more; the hard disk, the network volume and the root never.
    EXPECT_EQ(offeredPaths, (QStringList{tree.textPath("media/disc"), tree.textPath("media/stick")}));
    EXPECT_GT(viewer->availSpaceCount, availBefore);
}

// The tick sees a mount point whose parent has not been listed yet. The volume must not get lost:
// the first listing gives net its type and volume, and leaves its neighbour plain an ordinary
// directory.
TEST_F(KSLocalMountTest, AMountPointInADirectoryNotYetReadGetsItsVolumeWithTheFirstListing)
{
    ASSERT_EQ(::mkdir(tree.path("fresh").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("fresh/net").constData(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("fresh/plain").constData(), 0755), 0);
    local.mounts.append({QStringLiteral("server:/x"), tree.textPath("fresh/net"), QStringLiteral("nfs4")});
    local.fs.checkForChanges();
    auto fresh = local.readDir(tree.textPath("fresh"));
    const KSFileRepPtr net = fresh->fileWithName(QStringLiteral("net"));
    ASSERT_TRUE(net);
    EXPECT_EQ(net->fileType(), int(KSFileType::RemoteMount));
    ASSERT_TRUE(net->fsInfo());
    EXPECT_EQ(net->fsInfo()->fsName(), QStringLiteral("remote"));
    EXPECT_EQ(fresh->fileWithName(QStringLiteral("plain"))->fileType(), int(KSFileType::Directory));
    EXPECT_FALSE(fresh->fileWithName(QStringLiteral("plain"))->fsInfo());
    EXPECT_TRUE(offered.isEmpty());
}

// A mount point counts for its immediate parent and for no directory higher up. /srv/a/b is in
// /srv/a, with or without a trailing slash, but not in /srv. /sr shares the first letters of the
// path and is still no parent.
TEST(KSLocalMountPointsTest, OnlyMountPointsDirectlyInADirectoryCount)
{
    KSLocalFileSystemFixture local;
    local.mounts.append({QStringLiteral("/dev/sdb1"), QStringLiteral("/srv/a/b"), QStringLiteral("ext4")});
    local.fs.setMountPaths();
    EXPECT_TRUE(local.fs.hasMountPointsIn(QStringLiteral("/srv/a")));
    EXPECT_TRUE(local.fs.hasMountPointsIn(QStringLiteral("/srv/a/")));
    EXPECT_FALSE(local.fs.hasMountPointsIn(QStringLiteral("/srv")));
    EXPECT_FALSE(local.fs.hasMountPointsIn(QStringLiteral("/srv/a/b")));
    EXPECT_FALSE(local.fs.hasMountPointsIn(QStringLiteral("/sr")));
    EXPECT_FALSE(local.fs.hasMountPointsIn(QStringLiteral("/"))); // "/" is not in itself
    local.mounts.append({QStringLiteral("tmpfs"), QStringLiteral("/mnt"), QStringLiteral("tmpfs")});
    local.fs.setMountPaths();
    // /mnt lies directly below the root, which is what changes the answer for "/".
    EXPECT_TRUE(local.fs.hasMountPointsIn(QStringLiteral("/")));
}

// A real mount where the test may make one (root with the mount call allowed).
TEST(KSLocalRealMountTest, ARealTmpfsMountIsNoticedWithTheKernelsTable)
{
    KSLocalTree tree;
    ASSERT_EQ(::mkdir(tree.path("mnt").constData(), 0755), 0);
    if (::mount("kestrel-test", tree.path("mnt").constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the mount handling is tested with a scripted mount table";
    // Unmounts even when an assertion leaves the test early. Being declared after tree, it is
    // destroyed before it, so the tmpfs is detached before the folder is removed. After a full run
    // the mount is already gone, and the failing call is ignored.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{tree.path("mnt")};

    // Made directly instead of through the fixture, whose scripted table would hide the real
    // mount.
    KSLocalFileSystemRep fs;
    QString message;
    fs.loadHomeDirectory(message);
    auto mnt = std::dynamic_pointer_cast<KSLocalDirRep>(fs.directoryForPath(tree.textPath("mnt")));
    ASSERT_TRUE(mnt->validate(false));
    EXPECT_EQ(mnt->fileType(), int(KSFileType::HardDisk));
    ASSERT_TRUE(mnt->fsInfo());
    EXPECT_TRUE(mnt->availSpace().isEmpty()); // the query runs in the background
    ASSERT_TRUE(ksSpinUntil([&] { return mnt->fsInfo()->repStatus() == KSRepStatus::Known; }));
    const QString text = mnt->availSpace();
    EXPECT_TRUE(text.endsWith(QStringLiteral("available on hard disk"))) << text.toStdString();
    // An empty tmpfs of 1 MB has all of its 1,048,576 bytes free, which is 1024.00 KB or 1.00 MB;
    // either unit is accepted.
    EXPECT_TRUE(text.startsWith(QStringLiteral("1024.00 KB")) || text.startsWith(QStringLiteral("1.00 MB")))
        << text.toStdString();

    // Without the detach flag this fails while a file or directory inside is still open, so it
    // also checks that reading the directory left no handle behind.
    ASSERT_EQ(::umount2(tree.path("mnt").constData(), 0), 0);
    fs.checkForChanges();
    EXPECT_EQ(mnt->fileType(), int(KSFileType::Directory));
    EXPECT_FALSE(mnt->fsInfo());
}

} // namespace

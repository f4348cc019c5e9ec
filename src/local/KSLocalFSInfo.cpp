#include "local/KSLocalFSInfo.h"

#include "local/KSLocalFileRep.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSCodes.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSNotificationCenter.h"

#include <sys/statvfs.h>

#include <limits>

KSLocalFSInfo::KSLocalFSInfo(KSFileRep* srcRep)
    : KSFSInfo(srcRep)
{
}

KSLocalFSInfo::~KSLocalFSInfo() = default;

std::shared_ptr<KSLocalFSInfo> KSLocalFSInfo::newWithSourceRep(KSFileRep* srcRep)
{
    auto info = std::make_shared<KSLocalFSInfo>(srcRep);
    info->setRepStatus(KSRepStatus::Stale);
    return info;
}

KSLocalFSInfo::Blocks KSLocalFSInfo::fitBlocks(uint64_t availBlocks, uint64_t blockSize)
{
    if (blockSize == 0)
        blockSize = 1024;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    while (blockSize > kMax) {
        blockSize /= 2;
        availBlocks *= 2;
    }
    while (availBlocks > kMax && blockSize <= kMax / 2) {
        blockSize *= 2;
        availBlocks /= 2;
    }
    return {uint32_t(blockSize), uint32_t(std::min(availBlocks, kMax))};
}

int KSLocalFSInfo::validate()
{
    m_fsType = KSFileType::HardDisk;
    KSFileRep* source = srcRep();
    const QString path = source ? source->fullPath() : QString();
    if (KSLog::above(2))
        KSLog::line(2, "KSLocalFSInfo", "validate", QStringLiteral("RELOADING FSINFO, %1").arg(path));
    const auto* local = dynamic_cast<const KSLocalFileRep*>(source);
    struct statvfs stats {};
    if (!local || statvfs(local->nativePath().constData(), &stats) != 0) {
        m_fsType = KSFileType::UnknownKind;
        return 0;
    }
    const Blocks blocks = fitBlocks(uint64_t(stats.f_bavail), uint64_t(stats.f_frsize ? stats.f_frsize : stats.f_bsize));
    const bool changed = repStatus() != KSRepStatus::Known || blocks.blockSize != blockSize()
                         || blocks.availBlocks != availBlocks();
    setBlockSize(blocks.blockSize, blocks.availBlocks, uint32_t(stats.f_fsid));

    KSVolumeKind kind{KSFileType::HardDisk, KSVolumeKind::nameForType(KSFileType::HardDisk)};
    if (const auto* fs = dynamic_cast<const KSLocalFileSystemRep*>(fsRep())) {
        const KSVolumeKind mounted = fs->volumeKindForPath(path);
        if (mounted.isVolume())
            kind = mounted;
    }
    m_fsType = kind.typeCode;
    setFsName(kind.name);
    setRepStatus(KSRepStatus::Known);
    // The status lines show the new numbers; the model's notifications belong to the main
    // thread.
    if (changed && fsRep() && KSMainThread::isCurrent())
        KSNotificationCenter::privateCenter().post(volumeNotificationName(fsRep()), fsRep());
    return 1;
}

/*
 * Reads a mounted volume's free space through a replaceable statistics call, either at once in the
 * caller's thread or on a worker. Both ways end in takeAnswer(), which scales the numbers, picks
 * the volume's kind and name and settles the status. The rep status is also the guard against a
 * second query: startQuery() sets VolumeQueryRunning, and takeAnswer() replaces it with Known or
 * the earlier status. The worker writes only to its own Query, so the volume itself changes on the
 * main thread when the answer is handed over.
 */
#include "local/KSLocalFSInfo.h"

#include "engine/KSThreadArgument.h"
#include "local/KSLocalFileRep.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSCodes.h"
#include "model/OpObjectProtocol.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSNotificationCenter.h"

#include <sys/statvfs.h>

#include <limits>
#include <mutex>

namespace {

std::mutex& statFunctionLock()
{
    static std::mutex lock;
    return lock;
}

// Returns a bare reference, so the caller must hold statFunctionLock() for as long as it uses it.
KSLocalFSInfo::StatFunction& installedStatFunction()
{
    static KSLocalFSInfo::StatFunction function;
    return function;
}

} // namespace

// One free-space query on a worker. It holds the volume only weakly: a volume that goes away
// while a slow server keeps the worker waiting is not kept, and its answer is dropped.
class KSLocalFSInfo::Query : public OpObjectProtocol {
public:
    Query(const std::shared_ptr<KSLocalFSInfo>& info, QByteArray path, StatFunction stat, int statusBefore)
        : m_info(info)
        , m_path(std::move(path))
        , m_stat(std::move(stat))
        , m_statusBefore(statusBefore)
    {
    }

    int executeThreadCommand(const QString&, int, const QVariant&, QVariant*) override
    {
        // Done is returned even when the call fails; the failure travels in m_ok to
        // threadCommandFinished().
        m_ok = m_stat(m_path.constData(), &m_stats) == 0;
        return KSResultCode::Done;
    }

    // Main thread: the worker has finished, so its answer may be read.
    void threadCommandFinished() override
    {
        // The locked pointer keeps the volume alive until takeAnswer() returns.
        if (std::shared_ptr<KSLocalFSInfo> info = m_info.lock())
            info->takeAnswer(m_ok, m_stats, m_statusBefore);
    }

    std::atomic<int>* statusAddress() override { return &m_status; }
    void deallocateHandle() override { m_status = 0; }
    int op() const override { return KSOperationCode::LoadFileSystemInfo; }

private:
    std::weak_ptr<KSLocalFSInfo> m_info;
    const QByteArray m_path;
    const StatFunction m_stat;
    // The status from before startQuery() overwrote it, put back if the query fails.
    const int m_statusBefore;
    std::atomic<int> m_status{1};
    bool m_ok = false;
    struct statvfs m_stats {};
};

void KSLocalFSInfo::setStatFunction(StatFunction function)
{
    std::lock_guard<std::mutex> guard(statFunctionLock());
    installedStatFunction() = std::move(function);
}

KSLocalFSInfo::StatFunction KSLocalFSInfo::statFunction()
{
    // The function is copied out under the lock and called after its release, so a slow server
    // never blocks setStatFunction().
    std::lock_guard<std::mutex> guard(statFunctionLock());
    if (installedStatFunction())
        return installedStatFunction();
    return [](const char* path, struct statvfs* stats) { return ::statvfs(path, stats); };
}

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

// Trades count against block size, keeping the product. 2^33 blocks of 4096 bytes become 2^32 of
// 8192, still one too many, then 2^31 of 16384. An odd count loses its last block in a halving.
KSLocalFSInfo::Blocks KSLocalFSInfo::fitBlocks(uint64_t availBlocks, uint64_t blockSize)
{
    if (blockSize == 0)
        blockSize = 1024;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    while (blockSize > kMax) {
        blockSize /= 2;
        availBlocks *= 2;
    }
    // The bound on blockSize keeps the doubled size within 32 bits; a count still too large after
    // that is capped in the return.
    while (availBlocks > kMax && blockSize <= kMax / 2) {
        blockSize *= 2;
        availBlocks /= 2;
    }
    return {uint32_t(blockSize), uint32_t(std::min(availBlocks, kMax))};
}

int KSLocalFSInfo::validate()
{
    // A query on a worker is under way: its answer comes on the main thread, and a second
    // call here would wait for the same server.
    if (repStatus() == KSRepStatus::VolumeQueryRunning)
        return 0;
    m_fsType = KSFileType::HardDisk;
    KSFileRep* source = srcRep();
    const QString path = source ? source->fullPath() : QString();
    if (KSLog::above(2))
        KSLog::line(2, "KSLocalFSInfo", "validate", QStringLiteral("RELOADING FSINFO, %1").arg(path));
    // With no source, or one that is not local, the cast gives null, the statistics call is
    // skipped and the failure path is taken.
    const auto* local = dynamic_cast<const KSLocalFileRep*>(source);
    struct statvfs stats {};
    const bool ok = local && statFunction()(local->nativePath().constData(), &stats) == 0;
    return takeAnswer(ok, stats, repStatus());
}

bool KSLocalFSInfo::startQuery(const std::shared_ptr<KSLocalFSInfo>& info)
{
    if (!info || info->repStatus() == KSRepStatus::VolumeQueryRunning)
        return false;
    const auto* local = dynamic_cast<const KSLocalFileRep*>(info->srcRep());
    if (!local)
        return false;
    if (KSLog::above(2))
        KSLog::line(2, "KSLocalFSInfo", "startQuery", QStringLiteral("RELOADING FSINFO, %1").arg(local->fullPath()));
    // Built before the status changes, so that it captures the old status and not
    // VolumeQueryRunning.
    auto query = std::make_shared<Query>(info, local->nativePath(), statFunction(), info->repStatus());
    info->setRepStatus(KSRepStatus::VolumeQueryRunning);
    info->m_fsType = KSFileType::HardDisk;
    KSThreadArgument::newThreadForOp(KSOperationCode::LoadFileSystemInfo, query, QVariant(), QString());
    return true;
}

QString KSLocalFSInfo::availSpace()
{
    // Falls through to the base class text when the block size is 0 or no query could be started.
    if (repStatus() == KSRepStatus::Stale && blockSize() != 0) {
        if (const auto self = sharedAs<KSLocalFSInfo>(); self && startQuery(self))
            return QStringLiteral("");
    }
    return KSFSInfo::availSpace();
}

int KSLocalFSInfo::takeAnswer(bool ok, const struct statvfs& stats, int statusBefore)
{
    m_fsType = KSFileType::HardDisk;
    if (!ok) {
        m_fsType = KSFileType::UnknownKind;
        // After a worker query this clears VolumeQueryRunning, which would otherwise block every
        // later query.
        setRepStatus(statusBefore);
        return 0;
    }
    const QString path = srcRep() ? srcRep()->fullPath() : QString();
    // f_bavail is counted in units of f_frsize; f_bsize stands in only when that is 0.
    const Blocks blocks = fitBlocks(uint64_t(stats.f_bavail), uint64_t(stats.f_frsize ? stats.f_frsize : stats.f_bsize));
    // Compared before setBlockSize() overwrites the old numbers. A volume that was not Known
    // counts as changed even if its numbers are equal.
    const bool changed = statusBefore != KSRepStatus::Known || blocks.blockSize != blockSize()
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
    // Set before the notification goes out, so a viewer that responds with availSpace() does not
    // find the volume stale and start another query.
    setRepStatus(KSRepStatus::Known);
    // The status lines show the new numbers; the model's notifications belong to the main
    // thread.
    if (changed && fsRep() && KSMainThread::isCurrent())
        KSNotificationCenter::privateCenter().post(volumeNotificationName(fsRep()), fsRep());
    return 1;
}

#include "ftp/KSFTPFSInfo.h"

#include "model/KSCodes.h"
#include "model/KSFileSystemRep.h"
#include "util/KSNotificationCenter.h"

#include <limits>

namespace {

// The free-block count of an answer: a number that fits, else none.
uint32_t availableBlocksIn(const QVariant& data)
{
    bool ok = false;
    const qlonglong blocks = data.toLongLong(&ok);
    if (!ok || blocks < 0 || blocks > qlonglong(std::numeric_limits<uint32_t>::max()))
        return 0;
    return uint32_t(blocks);
}

} // namespace

std::shared_ptr<KSFTPFSInfo> KSFTPFSInfo::newWithSourceRep(KSFileRep* srcRep)
{
    auto info = std::make_shared<KSFTPFSInfo>(srcRep);
    info->setRepStatus(KSRepStatus::Stale);
    return info;
}

void KSFTPFSInfo::operationFinished(const QString& key, const QVariant& data, int retCode)
{
    // The process entry may hold the last reference to this object.
    const KSRepPtr keepAlive = weak_from_this().lock();
    setAvailBlocks(availableBlocksIn(data));
    setRepStatus(KSRepStatus::Known);
    KSNotificationCenter::privateCenter().post(volumeNotificationName(fsRep()), fsRep());
    KSFSInfo::operationFinished(key, data, retCode);
}

/*
 * Turns the answer of a df query into a volume's free-block count and announces it. An object
 * starts stale; once its query completes, the answer is parsed, the status becomes known, the
 * volume notification is posted, and the base class finishes last.
 */
#include "shell/KSRexecFSInfo.h"

#include "model/KSCodes.h"
#include "model/KSFileSystemRep.h"
#include "util/KSNotificationCenter.h"

#include <limits>

std::shared_ptr<KSRexecFSInfo> KSRexecFSInfo::newWithSourceRep(KSFileRep* srcRep)
{
    auto info = std::make_shared<KSRexecFSInfo>(srcRep);
    info->setRepStatus(KSRepStatus::Stale);
    return info;
}

uint32_t KSRexecFSInfo::availableBlocksIn(const QVariant& data)
{
    QByteArray text = data.typeId() == QMetaType::QByteArray ? data.toByteArray() : data.toString().toLatin1();
    const qsizetype end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    text = text.trimmed();
    qsizetype digits = 0;
    while (digits < text.size() && text.at(digits) >= '0' && text.at(digits) <= '9')
        ++digits;
    // Ten digits suffice for 4294967295, the largest count that fits. 4294967296 also has ten,
    // passes here and becomes 0 below.
    if (digits == 0 || digits > 10)
        return 0;
    const qulonglong blocks = text.left(digits).toULongLong();
    return blocks > std::numeric_limits<uint32_t>::max() ? 0 : uint32_t(blocks);
}

void KSRexecFSInfo::operationFinished(const QString& key, const QVariant& data, int retCode)
{
    // The process entry may hold the last reference to this object.
    const KSRepPtr keepAlive = weak_from_this().lock();
    setAvailBlocks(availableBlocksIn(data));
    setRepStatus(KSRepStatus::Known);
    KSNotificationCenter::privateCenter().post(volumeNotificationName(fsRep()), fsRep());
    KSFSInfo::operationFinished(key, data, retCode);
}

/*
 * Holds the free space of one volume and turns it into the status-line text. The status drives it:
 * a stale object starts a query through validate(), a running one is not asked again, and only a
 * known one yields numbers.
 */
#include "model/KSFSInfo.h"

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "util/KSLog.h"

KSFSInfo::KSFSInfo(KSFileRep* srcRep)
    : KSGenericRep(srcRep ? srcRep->fsRep() : nullptr)
    , m_srcRep(srcRep)
{
}

KSFSInfo::~KSFSInfo() = default;

KSFSInfoPtr KSFSInfo::newWithSourceRep(KSFileRep* srcRep)
{
    auto info = std::make_shared<KSFSInfo>(srcRep);
    info->setRepStatus(KSRepStatus::Stale);
    return info;
}

void KSFSInfo::setBlockSize(uint32_t blockSize, uint32_t availBlocks, uint32_t fileSystemID)
{
    m_blockSize = blockSize;
    m_availBlocks = availBlocks;
    m_fileSystemID = fileSystemID;
}

QString KSFSInfo::volumeNotificationName(const KSFileSystemRep* fsRep)
{
    return QStringLiteral("KS_9_%1").arg(fsRep ? fsRep->identityNumber() : 0);
}

int KSFSInfo::validate()
{
    if (repStatus() != KSRepStatus::Stale)
        return 1;
    if (KSLog::above(2))
        KSLog::line(2, "KSFSInfo", "validate",
                    QStringLiteral("RELOADING FSINFO, %1").arg(m_srcRep ? m_srcRep->fullPath() : QString()));
    const KSRepPtr source = m_srcRep ? m_srcRep->sharedAs<KSGenericRep>() : nullptr;
    const QString key = startOperation(KSOperationCode::LoadFileSystemInfo, source, {});
    // A refused operation leaves the status stale, so the next call tries again.
    if (key.isEmpty())
        return 0;
    // Set before the request goes out: the status set by an answer that arrives within the call
    // would otherwise be overwritten here.
    setRepStatus(KSRepStatus::VolumeQueryRunning);
    // When there is nobody to ask or the request answers 0, the operation is finished at once, so
    // that it does not stay open. The qualified name bypasses an override in a subclass.
    if (!fsRep() || !m_srcRep || fsRep()->getFileSystemInfoFor(m_srcRep, key) == 0)
        KSGenericRep::operationFinished(key, QVariant(), KSResultCode::Done);
    return 1;
}

QString KSFSInfo::availSpace()
{
    if (m_blockSize == 0) {
        KSLog::error("KSFSInfo", "availSpace", QStringLiteral("No BlockSize, cannot return Avail Space"));
        return QString();
    }
    if (m_fsName.isEmpty())
        m_fsName = QStringLiteral("hard");
    const QString volume = QStringLiteral("%1 disk").arg(m_fsName);
    if (repStatus() == KSRepStatus::Stale) {
        validate();
        // The query may have ended inside validate(); the second pass then formats the result.
        if (repStatus() == KSRepStatus::Known)
            return availSpace();
        return QStringLiteral("");
    }
    if (repStatus() != KSRepStatus::Known)
        return QString();
    // 64-bit factors keep the product from wrapping at 4 GB. With blocks of 1024 bytes, 500 blocks
    // give "500.00 KB" and 2048 give "2.00 MB".
    const double bytes = double(uint64_t(m_availBlocks) * uint64_t(m_blockSize));
    if (bytes < 1000000.0)
        return QStringLiteral("%1 KB available on %2").arg(QString::asprintf("%.2f", bytes / 1024.0), volume);
    return QStringLiteral("%1 MB available on %2").arg(QString::asprintf("%.2f", bytes / 1048576.0), volume);
}

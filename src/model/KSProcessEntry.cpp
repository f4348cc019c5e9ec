/*
 * Swaps and hands out the operation object under its own lock, and works out from the source and
 * target who gets the result and which file systems take part.
 */
#include "model/KSProcessEntry.h"

#include "model/KSFileSystemRep.h"
#include "model/KSGenericRep.h"

#include <QMutexLocker>

std::shared_ptr<OpObjectProtocol> KSProcessEntry::opObject() const
{
    // The returned copy shares ownership, so the caller's object stays alive even if another
    // thread replaces it right afterwards.
    QMutexLocker lock(&m_opObjectLock);
    return m_opObject;
}

void KSProcessEntry::setOpObject(std::shared_ptr<OpObjectProtocol> object)
{
    std::shared_ptr<OpObjectProtocol> previous;
    {
        QMutexLocker lock(&m_opObjectLock);
        previous = std::exchange(m_opObject, std::move(object));
    }
    // The old object is released outside the lock: its destructor may do anything.
}

KSOperationTarget* KSProcessEntry::deliveryTarget() const
{
    if (targetRep)
        return targetRep.get();
    return targetFileSystem;
}

KSFileSystemRep* KSProcessEntry::srcFSRep() const
{
    return srcRep ? srcRep->fsRep() : nullptr;
}

KSFileSystemRep* KSProcessEntry::targetFSRep() const
{
    if (targetRep)
        return targetRep->fsRep();
    return targetFileSystem;
}

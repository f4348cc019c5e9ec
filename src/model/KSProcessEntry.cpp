#include "model/KSProcessEntry.h"

#include "model/KSFileSystemRep.h"
#include "model/KSGenericRep.h"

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

#pragma once

#include "model/KSFSInfo.h"

#include <memory>

// The volume information of a shell host's volume: the df template answers the number of
// free blocks (of 1024 bytes) of the volume that holds the path.
class KSRexecFSInfo : public KSFSInfo {
public:
    using KSFSInfo::KSFSInfo;

    // A new object with status -1 for the volume's top directory.
    static std::shared_ptr<KSRexecFSInfo> newWithSourceRep(KSFileRep* srcRep);

    // The free-block count of a df answer (bytes ending at a NUL, or text): the number it
    // begins with, 0 when it holds none or one that does not fit.
    static uint32_t availableBlocksIn(const QVariant& data);

    // The free blocks become the answer's number, the status 1, and the volume notification
    // is posted with the file system as its object; then the generic completion. The
    // result code is not consulted: a failed query shows no free space.
    void operationFinished(const QString& key, const QVariant& data, int retCode) override;
};

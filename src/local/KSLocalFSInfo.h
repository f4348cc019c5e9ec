#pragma once

#include "model/KSFSInfo.h"

#include <cstdint>

// The volume information of a local mount point. The free-space query runs at once, on the
// main thread, from the file-system statistics of the mount (statvfs).
class KSLocalFSInfo : public KSFSInfo {
public:
    explicit KSLocalFSInfo(KSFileRep* srcRep);
    ~KSLocalFSInfo() override;

    // A new object with status -1, block size 1024 and no free blocks.
    static std::shared_ptr<KSLocalFSInfo> newWithSourceRep(KSFileRep* srcRep);

    // The free-space query: on success the numbers, the drive-type code and the volume's
    // name are current (status 1) and viewers are told; on failure the type code is -6 and
    // the numbers and status stay as they were. Answers 1 on success, 0 on failure.
    int validate() override;

    // The drive-type code of the last query: 13 while one runs, -6 after a failed one.
    int fsType() const { return m_fsType; }

    // Free blocks and block size as 32-bit numbers: the block size grows (by powers of two)
    // until the count fits, so a volume beyond 16 TB still shows its real free space.
    struct Blocks {
        uint32_t blockSize;
        uint32_t availBlocks;
    };
    static Blocks fitBlocks(uint64_t availBlocks, uint64_t blockSize);

private:
    int m_fsType = 0;
};

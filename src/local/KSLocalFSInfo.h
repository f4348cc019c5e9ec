#pragma once

#include "model/KSFSInfo.h"

#include <cstdint>
#include <functional>
#include <memory>

struct statvfs;

// The volume information of a local mount point, from the file-system statistics of the
// mount (statvfs). validate() asks at once; startQuery() asks on a worker thread, so that a
// hung network server cannot freeze the window, and hands the answer over on the main thread.
class KSLocalFSInfo : public KSFSInfo {
public:
    // The statistics call: answers 0 and fills the record on success (statvfs).
    using StatFunction = std::function<int(const char* path, struct statvfs* stats)>;
    // Replaces the statistics call for every later query (tests); an empty function restores
    // statvfs. A query already running keeps the call it started with.
    static void setStatFunction(StatFunction function);

    explicit KSLocalFSInfo(KSFileRep* srcRep);
    ~KSLocalFSInfo() override;

    // A new object with status -1, block size 1024 and no free blocks.
    static std::shared_ptr<KSLocalFSInfo> newWithSourceRep(KSFileRep* srcRep);

    // The free-space query: on success the numbers, the drive-type code and the volume's
    // name are current (status 1) and viewers are told; on failure the type code is -6 and
    // the numbers and status stay as they were. Answers 1 on success, 0 on failure. While a
    // background query runs it asks nothing and answers 0.
    int validate() override;

    // Starts the free-space query on a worker: the status is 9 while it runs, and the answer
    // is taken on the main thread as validate() takes it (numbers, texts, notification). At
    // most one query runs for a volume; answers false when one is already running or the
    // volume has no local directory. A volume released meanwhile drops the answer.
    static bool startQuery(const std::shared_ptr<KSLocalFSInfo>& info);

    // The status-line text. A stale volume starts its query on a worker and answers the
    // empty text at once: the first look at a hung network mount must not freeze the window
    // either. The volume notification announces the numbers when they arrive.
    QString availSpace() override;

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
    class Query;

    static StatFunction statFunction();
    // Takes one answer of the statistics call: ok tells whether it succeeded.
    int takeAnswer(bool ok, const struct statvfs& stats, int statusBefore);

    int m_fsType = 0;
};

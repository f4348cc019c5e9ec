#pragma once

// Identity numbers name live objects in notification names ("KS_%d_%d", "KS_ANIMATE_%d",
// "KS_INIT_%d"). They come from one process-wide counter, so a number is never given twice
// while the program runs, unlike an address that a new object may reuse. Numbers start
// above 9 because "KS_9_%d" names a file system's volume-information notification.
class KSIdentityNumber {
public:
    // Thread-safe: listings may build reps on worker threads.
    static int next();
};

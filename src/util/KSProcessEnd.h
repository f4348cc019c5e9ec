#pragma once

#include <memory>

// What the end of the process frees. A process that is about to end (kestrel-cli after its
// one command) need not free a tree of 100,000 file objects one by one, touching every one of
// them again: the system takes the whole address space back at once. Objects handed over
// here stay reachable from a global list (a leak checker counts them as held, not lost) and
// are never destroyed.
class KSProcessEnd
{
public:
    // Whether the process is ending: what is destroyed from now on may leave its large parts
    // to the end of the process. Off until a program's main turns it on.
    static bool isEnding();
    static void setEnding(bool ending);

    // Keeps the object alive until the process ends.
    static void keep(std::shared_ptr<const void> object);
};

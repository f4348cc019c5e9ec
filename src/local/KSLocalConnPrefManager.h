#pragma once

#include "engine/KSConnPrefManager.h"

// The connection preferences of the local file viewer's document. It adds no keys; its page
// has only the controls that mean something for the local disks: the invalidation period and
// the all-files and memory-save switches (no connection limits, no home-only or auto-open
// choice, no host encoding: local names are the system's own). Main thread only.
class KSLocalConnPrefManager final : public KSConnPrefManager {
public:
    static QStringList localControls();
    // The manager the local file system answers with prefManager().
    static KSLocalConnPrefManager& connPrefManager();

    KSLocalConnPrefManager();
};

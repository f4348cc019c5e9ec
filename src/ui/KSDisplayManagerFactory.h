#pragma once

#include "model/KSViewerFactory.h"

// The viewers of the windowed program: each file system's viewers are display managers
// (the local variant for the local disks). Installed by the program at start-up.
class KSDisplayManagerFactory final : public KSViewerFactory {
public:
    KSViewerPtr newViewer(KSFileSystemRep* fsRep) override;
    KSViewerPtr getNewViewerRootedAt(const KSFileRepPtr& root, KSFileSystemRep* fsRep, KSViewerInterface* forViewer,
                                     int type, const KSFileRepPtr& loadRep) override;
    void duplicateCurrentViewer() override;
};

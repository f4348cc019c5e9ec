#pragma once

#include "model/KSModelTypes.h"

// Makes viewers for file systems. The GUI installs its display-manager factory; without one
// no viewer is made (a headless core shows nothing).
class KSViewerFactory {
public:
    virtual ~KSViewerFactory() = default;

    // A new viewer that restores itself from a saved state afterwards; null when none can be
    // made.
    virtual KSViewerPtr newViewer(KSFileSystemRep* fsRep) = 0;
    // A new viewer rooted at root that loads loadRep; type 2 opens it on the home directory.
    virtual KSViewerPtr getNewViewerRootedAt(const KSFileRepPtr& root, KSFileSystemRep* fsRep,
                                             KSViewerInterface* forViewer, int type, const KSFileRepPtr& loadRep) = 0;
    // Duplicates the application's current document viewer.
    virtual void duplicateCurrentViewer() = 0;

    static KSViewerFactory& shared();
    // Not owned; nullptr restores the headless factory.
    static void install(KSViewerFactory* factory);
};

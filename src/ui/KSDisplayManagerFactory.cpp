/*
 * Passes each call on to a static function of KSDisplayManager, which makes the viewers; the
 * factory itself keeps no state.
 */
#include "ui/KSDisplayManagerFactory.h"

#include "ui/KSDisplayManager.h"

KSViewerPtr KSDisplayManagerFactory::newViewer(KSFileSystemRep* fsRep)
{
    return KSDisplayManager::newForFileSystem(fsRep);
}

KSViewerPtr KSDisplayManagerFactory::getNewViewerRootedAt(const KSFileRepPtr& root, KSFileSystemRep* fsRep,
                                                          KSViewerInterface* forViewer, int type,
                                                          const KSFileRepPtr& loadRep)
{
    // A null forViewer, or one that is not a KSDisplayManager, arrives as null after the cast.
    return KSDisplayManager::getNewViewerRootedAt(root, fsRep, dynamic_cast<KSDisplayManager*>(forViewer), type,
                                                  loadRep);
}

void KSDisplayManagerFactory::duplicateCurrentViewer()
{
    KSDisplayManager::duplicateViewer(KSDisplayManager::currentViewer());
}

/*
 * Hands out the installed viewer factory, or a built-in one that answers null for every viewer, so
 * callers of shared() need no check for the factory itself, only for the viewer.
 */
#include "model/KSViewerFactory.h"

namespace {

class KSHeadlessViewerFactory final : public KSViewerFactory {
public:
    KSViewerPtr newViewer(KSFileSystemRep*) override { return nullptr; }
    KSViewerPtr getNewViewerRootedAt(const KSFileRepPtr&, KSFileSystemRep*, KSViewerInterface*, int,
                                     const KSFileRepPtr&) override
    {
        return nullptr;
    }
    void duplicateCurrentViewer() override {}
};

KSHeadlessViewerFactory gHeadless;
KSViewerFactory* gInstalled = nullptr;

} // namespace

KSViewerFactory& KSViewerFactory::shared() { return gInstalled ? *gInstalled : gHeadless; }

void KSViewerFactory::install(KSViewerFactory* factory) { gInstalled = factory; }

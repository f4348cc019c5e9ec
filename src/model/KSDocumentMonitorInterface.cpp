/*
 * Lets the model reach the document monitor without a null check: shared() falls back to a
 * headless one whenever none is installed.
 */
#include "model/KSDocumentMonitorInterface.h"

namespace {

class KSHeadlessDocumentMonitor final : public KSDocumentMonitorInterface {
public:
    bool openNewDocument(const KSFileRepPtr&, bool) override { return false; }
    void closeDocumentsForFsRep(KSFileSystemRep*) override {}
};

KSHeadlessDocumentMonitor gHeadless;
// A plain pointer: the installed monitor must outlive its use through shared().
KSDocumentMonitorInterface* gInstalled = nullptr;

} // namespace

KSDocumentMonitorInterface& KSDocumentMonitorInterface::shared() { return gInstalled ? *gInstalled : gHeadless; }

void KSDocumentMonitorInterface::install(KSDocumentMonitorInterface* monitor) { gInstalled = monitor; }

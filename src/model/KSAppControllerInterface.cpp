/*
 * Gives the model one application controller to call at any time: shared() returns the installed
 * one or else a headless one, so callers need no null check.
 */
#include "model/KSAppControllerInterface.h"

namespace {

// Without an application: no documents are kept, so nothing is freed or saved.
class KSHeadlessAppController final : public KSAppControllerInterface {
public:
    void freeDoc(KSFileSystemRep*) override {}
    KSFileSystemRep* getLocalViewer(int) override { return nullptr; }
    QString docPathForHost(const QString&, const QString&, const QString&) override { return QString(); }
    void reRunLoginPanelFor(KSFileSystemRep*) override {}
    QString appVersion() const override { return versionText(); }
};

KSHeadlessAppController gHeadless;
// Held without ownership, so install(nullptr) has to come before the controller is destroyed.
KSAppControllerInterface* gInstalled = nullptr;

} // namespace

// Adjacent literals are joined at compile time, so KESTREL_VERSION must be a string literal.
QString KSAppControllerInterface::versionText() { return QStringLiteral("Version " KESTREL_VERSION); }

KSAppControllerInterface& KSAppControllerInterface::shared() { return gInstalled ? *gInstalled : gHeadless; }

void KSAppControllerInterface::install(KSAppControllerInterface* controller) { gInstalled = controller; }

#include "model/KSInspectorInterface.h"

#include "util/KSDelayedCall.h"

namespace {

class KSHeadlessInspector final : public KSInspectorInterface {
public:
    void update() override {}
};

KSHeadlessInspector gHeadless;
KSInspectorInterface* gInstalled = nullptr;

} // namespace

KSInspectorInterface& KSInspectorInterface::shared() { return gInstalled ? *gInstalled : gHeadless; }

void KSInspectorInterface::install(KSInspectorInterface* inspector) { gInstalled = inspector; }

void KSInspectorInterface::queueUpdate()
{
    // Without an inspector window there is nothing to show again.
    if (!gInstalled)
        return;
    // Keyed by the class, not by the instance: the inspector installed when the call runs
    // is the one told.
    static const char key = 0;
    KSDelayedCall::queue(&key, QStringLiteral("update"), [] { shared().update(); });
}

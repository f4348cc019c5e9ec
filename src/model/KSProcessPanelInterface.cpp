#include "model/KSProcessPanelInterface.h"

#include "model/KSHeadlessProcessPanel.h"

namespace {
KSProcessPanelInterface* gInstalled = nullptr;
}

KSProcessPanelInterface& KSProcessPanelInterface::shared()
{
    static KSHeadlessProcessPanel headless;
    return gInstalled ? *gInstalled : headless;
}

void KSProcessPanelInterface::install(KSProcessPanelInterface* panel) { gInstalled = panel; }

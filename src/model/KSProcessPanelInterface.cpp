#include "model/KSProcessPanelInterface.h"

// The model and the engine are one library: the default registry is the engine's.
#include "engine/KSProcessPanelManager.h"

namespace {
KSProcessPanelInterface* gInstalled = nullptr;
}

KSProcessPanelInterface& KSProcessPanelInterface::shared()
{
    static KSProcessPanelManager manager;
    return gInstalled ? *gInstalled : manager;
}

void KSProcessPanelInterface::install(KSProcessPanelInterface* panel) { gInstalled = panel; }

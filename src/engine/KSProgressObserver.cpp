/*
 * Keeps one process-wide observer pointer, null until something is installed.
 */
#include "engine/KSProgressObserver.h"

namespace {
KSProgressObserver* gInstalled = nullptr;
}

KSProgressObserver* KSProgressObserver::installed() { return gInstalled; }

// The previous observer is forgotten, not stacked or deleted.
void KSProgressObserver::install(KSProgressObserver* observer) { gInstalled = observer; }

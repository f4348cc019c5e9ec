#pragma once

#include "model/KSProcessEntry.h"

#include <QString>

// The registry of running operations, as the model sees it. The GUI installs its process
// panel; without one a headless registry (KSHeadlessProcessPanel) hands out keys, so the
// core also runs without a window.
class KSProcessPanelInterface {
public:
    virtual ~KSProcessPanelInterface() = default;

    // Registers an operation (code, source, target and information filled in by the caller)
    // and answers its new key "%d_%d", or an empty key when the same operation (same code,
    // source and target) already runs.
    virtual QString addOp(const KSProcessEntryPtr& entry, bool needKillButton, bool needProgressBar) = 0;
    // The entry of a key (running or killed), or null.
    virtual KSProcessEntryPtr processCellWithKey(const QString& key) = 0;
    // The operation of the key ended.
    virtual void removeProcessCell(const QString& key) = 0;
    // Kills every entry whose source or target belongs to the closing file system.
    virtual void fsRepWillClose(KSFileSystemRep* fsRep) = 0;

    static KSProcessPanelInterface& shared();
    // Not owned; nullptr restores the headless registry.
    static void install(KSProcessPanelInterface* panel);
};

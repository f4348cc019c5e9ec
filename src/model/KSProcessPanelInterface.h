#pragma once

#include "model/KSProcessEntry.h"

#include <QString>

// The registry of running operations, as the model sees it. The default is the engine's
// KSProcessPanelManager, which the GUI gives its window to; tests may install a stand-in.
class KSProcessPanelInterface {
public:
    virtual ~KSProcessPanelInterface() = default;

    // Registers an operation (code, source, target and information filled in by the caller)
    // and answers its new key "%d_%d", or an empty key when the same operation (same code,
    // source and target) already runs. The registry may keep a cell of its own made from
    // the entry: look the registered entry up by its key.
    virtual QString addOp(const KSProcessEntryPtr& entry, bool needKillButton, bool needProgressBar) = 0;
    // The entry of a key (running or killed), or null.
    virtual KSProcessEntryPtr processCellWithKey(const QString& key) = 0;
    // The operation of the key ended.
    virtual void removeProcessCell(const QString& key) = 0;
    // Kills every entry whose source or target belongs to the closing file system.
    virtual void fsRepWillClose(KSFileSystemRep* fsRep) = 0;
    // The running entry with this source, target and operation code, or null.
    virtual KSProcessEntryPtr processCellWithSource(const KSRepPtr& source, const KSRepPtr& target, int op)
    {
        return nullptr;
    }
    // Asks the user a question for the entry of the key, with up to four buttons (empty
    // titles are hidden; all empty shows one "OK"). Answers the number of the pressed button
    // (1 to 4), -1 when the key has no entry, 0 when the question could not be asked. When
    // repeat is given the apply-to-all switch is offered and its state is stored there.
    // May be called from an operation's worker thread: the question is then asked on the
    // main thread and the worker waits for the answer, so the worker must not hold the
    // progress lock (a kill on the main thread takes it).
    virtual int warningForOpKey(const QString& key, const QString& message, const QString& b1, const QString& b2,
                                const QString& b3, const QString& b4, bool* repeat)
    {
        return 0;
    }
    // Refreshes the progress shown for the selected entry. The operation poll calls it on
    // the main thread after each round of deliveries.
    virtual void updateProgress() {}
    // The entry changed its operation code (a transfer moved from checking to transferring):
    // its title and the panel are shown again.
    virtual void entryChanged(KSProcessEntry& entry) {}

    static KSProcessPanelInterface& shared();
    // Not owned; nullptr restores the default registry.
    static void install(KSProcessPanelInterface* panel);
};

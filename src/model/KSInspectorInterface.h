#pragma once

// The inspector panel, as the model sees it: it shows the selected rep and is told to show
// it again after an operation ended.
class KSInspectorInterface {
public:
    virtual ~KSInspectorInterface() = default;
    virtual void update() = 0;

    static KSInspectorInterface& shared();
    // Not owned; nullptr restores the headless inspector, which shows nothing.
    static void install(KSInspectorInterface* inspector);
    // Asks the installed inspector to update 0.1 s later; repeated requests run once.
    static void queueUpdate();
};

#pragma once

// Whoever shows the progress of running operations (the process panel). The background
// poll asks it to refresh after every round of deliveries, so that the selected entry's bar
// and text follow the workers' progress fields. Main thread only.
class KSProgressObserver {
public:
    virtual ~KSProgressObserver() = default;
    virtual void updateProgress() = 0;

    // The installed observer, or null when nothing shows progress (command line, tests).
    static KSProgressObserver* installed();
    // Not owned; nullptr uninstalls.
    static void install(KSProgressObserver* observer);
};

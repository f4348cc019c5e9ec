#pragma once

#include <QMutex>

// The one process-wide lock that guards every operation's progress fields and background
// results. Worker threads write under it; the process panel reads under it.
class KSProgressLock {
public:
    static QMutex& mutex();
};

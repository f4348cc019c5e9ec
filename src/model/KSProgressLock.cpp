/*
 * Creates the shared mutex on first use, which C++ makes thread-safe.
 */
#include "model/KSProgressLock.h"

QMutex& KSProgressLock::mutex()
{
    static QMutex lock;
    return lock;
}

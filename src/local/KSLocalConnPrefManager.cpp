#include "local/KSLocalConnPrefManager.h"

QStringList KSLocalConnPrefManager::localControls()
{
    return {InvalidationTimeKey, InvalidatesAllFilesKey, MemorySaveKey};
}

KSLocalConnPrefManager& KSLocalConnPrefManager::connPrefManager()
{
    // Made once and never destroyed, like the FTP one.
    static auto* manager = new KSLocalConnPrefManager;
    return *manager;
}

KSLocalConnPrefManager::KSLocalConnPrefManager() : KSConnPrefManager(localControls()) {}

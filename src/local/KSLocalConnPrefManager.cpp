#include "local/KSLocalConnPrefManager.h"

QStringList KSLocalConnPrefManager::localControls()
{
    return {InvalidationTimeKey, InvalidatesAllFilesKey, MemorySaveKey};
}

KSLocalConnPrefManager& KSLocalConnPrefManager::connPrefManager()
{
    static KSLocalConnPrefManager manager;
    return manager;
}

KSLocalConnPrefManager::KSLocalConnPrefManager() : KSConnPrefManager(localControls()) {}

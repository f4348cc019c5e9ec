#pragma once

class KSFileSystemRep;

// A connection preference panel, as the model sees it. A file system answers its panel
// with prefManager() (none in the base class).
class KSPreferenceManagerInterface {
public:
    virtual ~KSPreferenceManagerInterface() = default;
    // The connection is closing: drop every reference to it.
    virtual void connectionAboutToClose(KSFileSystemRep* fsRep) = 0;
};

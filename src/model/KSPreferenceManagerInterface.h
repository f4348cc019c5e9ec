#pragma once

#include <QVariantMap>

class KSFileSystemRep;

// A connection preference manager, as the model sees it: the settings a new connection
// document of its protocol starts with, the page's edits and how they are stored. A file
// system answers its manager with prefManager() (none in the base class).
class KSPreferenceManagerInterface {
public:
    virtual ~KSPreferenceManagerInterface() = default;
    // The connection is closing: drop every reference to it.
    virtual void connectionAboutToClose(KSFileSystemRep* fsRep) = 0;
    // The settings of a new connection document of this protocol.
    virtual QVariantMap newPrefDict() const = 0;
    // Whether the page shows values that differ from what it edits (non-zero: edited).
    virtual int isUpdated() = 0;
    // Puts the page's values into a connection document.
    virtual void writePrefsToDict(QVariantMap& dict) const = 0;
    // Stores the page's values; false when a check refused them or the user cancelled.
    virtual bool setPreferences() = 0;
    // Shows the defaults on the page.
    virtual void resetDefaults() = 0;
};

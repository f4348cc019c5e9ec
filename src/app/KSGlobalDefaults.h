#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

class KSUserDefaults;

// The registered user defaults: the values of the resource "GlobalDefaults.dict" with the
// entries computed for the running user put over them, registered as the fallback layer
// under whatever the user has set. Also names every user-default key the program reads.
class KSGlobalDefaults {
public:
    struct LoadResult {
        bool ok = false;
        QVariantMap defaults; // the file's values with the computed entries put in
        QString error;        // why the file could not be used
    };

    // Every user-default key the program reads.
    static const QStringList& keys();

    // The entries that replace the file's values, for the given login user name.
    static QVariantMap computedEntries(const QString& loginUserName);

    // Reads the dictionary at path and puts the computed entries into it. A file that is
    // missing, unreadable or not a dictionary is a failure with no defaults at all.
    static LoadResult load(const QString& path, const QString& loginUserName);

    // Loads the file and registers its values with the defaults; answers the load's result.
    static LoadResult registerDefaults(KSUserDefaults& defaults, const QString& path, const QString& loginUserName);

    // The name of the user the program runs as (its effective user), for defaults and the
    // root warning; the environment's USER or LOGNAME when the user database has no entry.
    static QString loginUserName();

    // The program that opens documents with the desktop's choice of application.
    static QString defaultOpenApplication();
};

#pragma once

#include <QString>

// Where the program's resource files (the *.dict dictionaries, say) are found: an installed
// program keeps them in share/kestrel beside its bin folder; a program run from the build tree
// (and every test) uses the source tree's resources folder.
class KSResourceLocation {
public:
    // The path of the resource file with this name, whether or not it exists.
    static QString pathFor(const QString& name);
};

#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Which local directories are file packages: a directory shown as one document. On this
// system nothing marks a directory as a package, so the decision goes by the name's
// extension, and only for the few extensions the program lists itself (compared without
// regard to case). An extension the desktop's type database knows (a folder named
// "photos.jpg") does not make a package.
//
// The test may be replaced (the user interface can install one of its own); it is asked with
// the extension, without the dot, as the name carries it.
class KSPackageExtensions {
public:
    using Test = std::function<bool(const QString& extension)>;

    // "app", "bundle", "framework", "plugin", "pkg", "mpkg", "rtfd", lower case.
    static const QStringList& defaultExtensions();

    // Whether a directory of this name is a package. A name without an extension, one that
    // ends in a dot or one whose only dot leads it (a hidden folder such as ".app") is none.
    static bool isPackageName(const QString& name);

    // Installs a test in place of the list; an empty one restores the list.
    static void setTest(Test test);

    // The extension of a name ("Notes.rtfd" → "rtfd"); empty when it has none.
    static QString extensionOf(const QString& name);
};

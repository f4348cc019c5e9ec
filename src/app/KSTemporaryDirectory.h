#pragma once

#include <QString>
#include <QStringList>

// The program's private folder for local temporary files (documents fetched for editing,
// the shell back-end's archives): a directory of mode 0700 owned by the user, in a folder
// nobody else can write to, never reached through a symbolic link.
class KSTemporaryDirectory {
public:
    struct Result {
        QString path;  // empty when no folder could be made
        QString error; // the reasons, one line per place tried, when path is empty
        bool ok() const { return !path.isEmpty(); }
    };

    // The folder "tmp" in the first usable parent of defaultParents(); a last resort is a new
    // folder of an unpredictable name in the system's temporary folder.
    static Result prepare();
    // The same with the given parents, in order.
    static Result prepare(const QStringList& parents);

    // "<parent>/tmp", made when missing. The parent is made when missing and must be a
    // directory of the user that no one else can write to. An existing "tmp" is used only when
    // it is a real directory (not a link) of the user with no group or other permissions;
    // otherwise a new folder "tmp-XXXXXX" is made beside it.
    static Result prepareIn(const QString& parent);

    // The user's cache folder for the program ($XDG_CACHE_HOME/kestrel), then
    // $XDG_RUNTIME_DIR/kestrel when that variable names a folder.
    static QStringList defaultParents();
};

#pragma once

#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>

// Every icon the program draws: the named pictures of the program (folders, drives, the kill
// button's frames, ...) and the icons of files by name extension, by path and of
// applications. Answers are cached; main thread only.
//
// A named picture is looked up, in this order, as a picture file in the icon folder (the
// name followed by "32" first when the icon size is 32 or less, then the name alone), in the
// desktop's icon theme, and finally drawn by the program itself; it is sized to the icon
// size except where a picture keeps its own size.
//
// File types come from the desktop's MIME database. An extension the database does not know
// gets no picture and is never asked about again. Which directories are file packages is
// not decided by the MIME database: isKnownExtension() answers for the program's own short
// list of package extensions (KSPackageExtensions), so that a folder named "photos.jpg"
// stays a folder.
class KSIconServer {
public:
    static constexpr int DefaultIconSize = 32;

    // What the desktop answers about file types and files. Replaceable so that a test can
    // count the questions; the default asks the MIME database and the icon theme.
    struct Workspace {
        // Whether the desktop knows the extension as a file type.
        std::function<bool(const QString& extension)> isRegistered;
        // The desktop's icon of the file type, null when it has none.
        std::function<QIcon(const QString& extension)> iconForType;
        // The desktop's icon of an existing file, null when it has none.
        std::function<QIcon(const QString& path)> iconForPath;
    };
    static Workspace defaultWorkspace();
    // Installs a workspace; one with empty members restores the default.
    static void setWorkspace(Workspace workspace);

    // Prepares the tables once at start-up: the icon size, and the extension "app" with the
    // picture "nextapp".
    static void setupWithTypes(int iconSize = DefaultIconSize);
    static int iconSize();
    // Forgets every cached answer and picture (the icon size and folder stay).
    static void reset();

    // The folder of the program's picture files (default: the installation's resources/icons).
    static void setResourceDirectory(const QString& path);
    static QString resourceDirectory();

    // --- Named pictures ---------------------------------------------------------------
    // Every name the program draws itself; a name outside this list that has no picture file
    // answers a null icon.
    static const QStringList& namedImageNames();
    // The cached picture of the name, sized as the name requires.
    static QIcon namedImage(const QString& name);
    static QPixmap namedPixmap(const QString& name);
    // The size a named picture is given: S x S, "hilite" (S + 18) x (S + 4), and the small
    // pictures (check marks, cursors, the clock digits, ...) their own size.
    static QSize sizeForNamedImage(const QString& name);

    // --- File types -------------------------------------------------------------------
    // Whether a directory with this extension is a file package.
    static bool isKnownExtension(const QString& extension);
    // The picture of the file type, null when the desktop has none.
    static QIcon imageForExtension(const QString& extension);
    // The picture of the file at path (not cached), null when there is none.
    static QIcon imageForPath(const QString& path);
    // The picture of the application name (its extension dropped) in the directory, cached
    // by name; null for an empty directory, which caches nothing.
    static QIcon imageForApp(const QString& name, const QString& directory);
    // Records a picture for the extension; a null picture only makes the record, so that
    // the next imageForExtension() asks the desktop.
    static void addImage(const QIcon& image, const QString& extension);
    // The desktop's picture for a file type it does not know, used for items whose
    // extension has no picture of its own.
    static QIcon defaultDocumentImage();

private:
public:
    // One extension's answer (internal).
    struct Record;

private:
    static QIcon lookUpForRecord(const QString& extension);
};

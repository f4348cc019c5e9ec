/*
 * Finds and caches the icons for named pictures, file types, paths and applications, stepping down
 * a chain of sources until one gives a picture. Named pictures come from the resource folder, then
 * the desktop theme, then KSIconPainter; extensions and paths are asked of the replaceable
 * Workspace functions, with named pictures as the fallback. The methods share one State and one
 * extension table, and nothing here locks them. Looked-up pictures are cached at their final size,
 * so setupWithTypes() stores the icon size first, then empties the caches, then enters the picture
 * for "app" again.
 */
#include "ui/KSIconServer.h"

#include "local/KSPackageExtensions.h"
#include "ui/KSIconPainter.h"
#include "util/KSLog.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <exception>
#include <unordered_map>

namespace {

constexpr const char* ClassName = "ImageServer";
// The extension asked for when the desktop's picture of an unknown file type is wanted.
const QString UnknownTypeExtension = QStringLiteral("___trt__rtr____");

// The 69 pictures the program names, and the ones this build adds: the package, the kill
// button's frames.
const QStringList& programImageNames()
{
    // namedImage() does not consult this list: a name missing here is still looked up, and a name
    // added here still needs a file, a theme entry or a drawing to give a picture.
    static const QStringList names = {
        "CFile", "Dash", "Dash_small", "farseer", "Home_C", "MFile", "openHome", "KSMenuImage", "Unix_C", "X",
        "X_small", "arrow", "badFolder", "check", "clockbits", "computeSize", "computeSizeD", "copyCursor",
        "defaultAppIcon", "defaultUnixIcon", "defaultUnknownIcon", "depositFolder", "dimmedNeighbor", "dir", "doc",
        "floppy", "folderimage", "hilite", "homeFolder", "incomingFiles", "link_icon", "linkcursor", "linkfile",
        "linkfolder", "links", "machine", "miniCompress", "miniicon", "movingCursor1", "movingCursor2", "multiple",
        "mysteryApplication", "neighbor", "net", "nextapp", "openFloppy", "openFolder", "openHomeFolder",
        "openNeighbor", "plock", "ro", "scriptfile", "splitButton", "loadDir1", "loadDir2", "loadDir3", "loadDir4",
        "unknownIcon", "unknownlink", "nfsMount", "openNfsMount", "openMachine", "CDROM", "winchester",
        "winchesterFAT", "winchesterNTFS", "openWinchester", "scsi", "openScsi",
        // Added by this build.
        "package", "Kill_1", "Kill_2", "Kill_3", "Kill_4",
    };
    return names;
}

// Pictures that keep their own size, with that size.
const QHash<QString, QSize>& ownSizes()
{
    // These sizes do not follow the icon size. A name not listed gets a square of the icon size,
    // except "hilite", which sizeForNamedImage() computes.
    static const QHash<QString, QSize> sizes = {
        {"Dash", {16, 16}},          {"Dash_small", {10, 10}},    {"farseer", {32, 32}},
        {"X", {16, 16}},             {"X_small", {10, 10}},       {"arrow", {12, 16}},
        {"check", {16, 16}},         {"clockbits", {110, 16}},    {"computeSize", {20, 20}},
        {"computeSizeD", {20, 20}},  {"copyCursor", {24, 24}},    {"miniCompress", {16, 16}},
        {"miniicon", {16, 16}},      {"movingCursor1", {24, 24}}, {"movingCursor2", {24, 24}},
        {"plock", {16, 16}},         {"ro", {16, 16}},
    };
    return sizes;
}

// The desktop theme's names for the pictures a theme carries; the others are the program's.
const QHash<QString, QStringList>& themeNames()
{
    // Each list is tried from left to right by themeIcon(). A picture without an entry here skips
    // the theme and goes from the resource folder straight to KSIconPainter.
    static const QHash<QString, QStringList> names = {
        {"folderimage", {"folder"}},
        {"dir", {"folder"}},
        {"openFolder", {"folder-open"}},
        {"homeFolder", {"user-home"}},
        {"openHomeFolder", {"user-home"}},
        {"Home_C", {"user-home"}},
        {"openHome", {"user-home"}},
        {"doc", {"text-x-generic"}},
        {"unknownIcon", {"application-octet-stream", "unknown"}},
        {"defaultUnknownIcon", {"application-octet-stream", "unknown"}},
        {"scriptfile", {"text-x-script", "application-x-executable"}},
        {"defaultUnixIcon", {"application-x-executable"}},
        {"nextapp", {"application-x-executable"}},
        {"defaultAppIcon", {"application-x-executable"}},
        {"package", {"package-x-generic"}},
        {"machine", {"computer"}},
        {"openMachine", {"computer"}},
        {"net", {"network-workgroup"}},
        {"winchester", {"drive-harddisk"}},
        {"openWinchester", {"drive-harddisk"}},
        {"winchesterFAT", {"drive-harddisk"}},
        {"winchesterNTFS", {"drive-harddisk"}},
        {"scsi", {"drive-harddisk"}},
        {"openScsi", {"drive-harddisk"}},
        {"floppy", {"media-floppy"}},
        {"openFloppy", {"media-floppy"}},
        {"CDROM", {"media-optical"}},
        {"nfsMount", {"folder-remote"}},
        {"openNfsMount", {"folder-remote"}},
    };
    return names;
}

// Stretches to exactly the given size without keeping proportions, so a 64x32 picture asked for at
// 16x16 is squeezed in width. A null pixmap comes back null, which callers read as nothing found.
QPixmap sizedPixmap(const QPixmap& picture, const QSize& size)
{
    if (picture.isNull() || picture.size() == size)
        return picture;
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// An icon holding exactly one picture of the icon size.
QIcon sizedIcon(const QIcon& icon, int size)
{
    if (icon.isNull())
        return QIcon();
    // QIcon does not enlarge: an icon whose largest picture is 32x32 gives 32x32 even when 48 is
    // asked for. The scaling below brings it to the full size, so icons line up whatever the theme
    // holds.
    const QPixmap picture = icon.pixmap(QSize(size, size));
    if (picture.isNull())
        return QIcon();
    return QIcon(sizedPixmap(picture, QSize(size, size)));
}

// Gives the first name the theme can really show. An icon without any sizes counts as missing, so
// the next name gets its chance; an empty list gives a null icon.
QIcon themeIcon(const QStringList& names)
{
    for (const QString& name : names) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull() && !icon.availableSizes().isEmpty())
            return icon;
    }
    return QIcon();
}

// Matches by name alone, so no file has to exist: "txt" is looked up as "name.txt". An extension
// that matches nothing gives the database's default type, which isRegistered recognises through
// isDefault().
QMimeType mimeTypeOfExtension(const QString& extension)
{
    static QMimeDatabase database;
    return database.mimeTypeForFile(QStringLiteral("name.") + extension, QMimeDatabase::MatchExtension);
}

// Everything the lookups share apart from the extension table. The cached icons depend on the icon
// size, so a change of iconSize has to be followed by reset().
struct State {
    int iconSize = KSIconServer::DefaultIconSize;
    QString resourceDirectory = QStringLiteral(KESTREL_RESOURCE_DIR "/icons");
    KSIconServer::Workspace workspace = KSIconServer::defaultWorkspace();
    QHash<QString, QIcon> namedImages;
    QHash<QString, QIcon> applications;
    QIcon defaultDocument;
};

// Built on first use. The initialiser of State calls defaultWorkspace(), which therefore must not
// call state() itself: that would re-enter the construction of this static.
State& state()
{
    static State s;
    return s;
}

} // namespace

// One extension's answer: not looked up yet (null image, not marked), a picture, or marked
// as having none.
struct KSIconServer::Record {
    QIcon image;
    // Tested before the image, so a picture supplied later has to clear it, as addImage() does.
    bool noPicture = false;
};

namespace {
// Extension -> record; references to records stay valid while others are added.
std::unordered_map<QString, KSIconServer::Record>& extensionTable()
{
    static std::unordered_map<QString, KSIconServer::Record> table;
    return table;
}
} // namespace

// The desktop's answers: the MIME database decides whether a type is known, the theme gives its
// icon by the specific name and then the generic one, and Qt's icon provider answers for paths.
KSIconServer::Workspace KSIconServer::defaultWorkspace()
{
    Workspace workspace;
    workspace.isRegistered = [](const QString& extension) {
        return !extension.isEmpty() && !mimeTypeOfExtension(extension).isDefault();
    };
    workspace.iconForType = [](const QString& extension) {
        const QMimeType type = mimeTypeOfExtension(extension);
        return themeIcon({type.iconName(), type.genericIconName()});
    };
    workspace.iconForPath = [](const QString& path) {
        static QFileIconProvider provider;
        return provider.icon(QFileInfo(path));
    };
    return workspace;
}

// Fills each function left empty with the default one, so the lookups can call all three without
// checking; calling an empty std::function would throw. Icons already cached stay until reset().
void KSIconServer::setWorkspace(Workspace workspace)
{
    const Workspace fallback = defaultWorkspace();
    if (!workspace.isRegistered)
        workspace.isRegistered = fallback.isRegistered;
    if (!workspace.iconForType)
        workspace.iconForType = fallback.iconForType;
    if (!workspace.iconForPath)
        workspace.iconForPath = fallback.iconForPath;
    state().workspace = std::move(workspace);
}

void KSIconServer::setupWithTypes(int iconSize)
{
    State& s = state();
    s.iconSize = iconSize > 0 ? iconSize : DefaultIconSize;
    // Without a desktop theme (a bare window manager, the offscreen tests) the theme lookups
    // fall back to Adwaita where it is installed; the program's own pictures cover the rest.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // Must come after the new size is stored and before the next line: icons of the old size go,
    // and the entry for "app" would be lost if the table were cleared later.
    reset();
    // With this entry in place, imageForExtension("app") answers without asking the workspace.
    addImage(namedImage(QStringLiteral("nextapp")), QStringLiteral("app"));
}

int KSIconServer::iconSize() { return state().iconSize; }

// Forgets every cached icon and every extension marked as having none, so the next request looks
// again. The icon size, resource folder and workspace are kept. References to records are invalid
// afterwards.
void KSIconServer::reset()
{
    State& s = state();
    s.namedImages.clear();
    s.applications.clear();
    s.defaultDocument = QIcon();
    extensionTable().clear();
}

void KSIconServer::setResourceDirectory(const QString& path)
{
    state().resourceDirectory = path;
    state().namedImages.clear();
}

QString KSIconServer::resourceDirectory() { return state().resourceDirectory; }

// --- Named pictures -------------------------------------------------------------------

const QStringList& KSIconServer::namedImageNames() { return programImageNames(); }

// The size namedImage() scales to. "hilite" is larger than the icon it goes with: for an icon size
// of 48 it is 66x52.
QSize KSIconServer::sizeForNamedImage(const QString& name)
{
    const int size = iconSize();
    if (name == QStringLiteral("hilite"))
        return QSize(size + 18, size + 4);
    return ownSizes().value(name, QSize(size, size));
}

// Tries the cache, the resource folder, the theme and the painter in that order, then scales the
// result to the picture's own size. For "dir" at icon size 32 the files are "dir32.png", then
// "dir.png"; at 48 only "dir.png" is tried.
QIcon KSIconServer::namedImage(const QString& name)
{
    State& s = state();
    if (const auto cached = s.namedImages.constFind(name); cached != s.namedImages.cend())
        return *cached;
    const QSize size = sizeForNamedImage(name);
    QPixmap picture;
    // A picture file of the installation first: the small variant for small icons.
    const QDir folder(s.resourceDirectory);
    QStringList files;
    if (s.iconSize <= 32)
        files.append(name + QStringLiteral("32.png"));
    files.append(name + QStringLiteral(".png"));
    for (const QString& file : std::as_const(files)) {
        // A failed load leaves the pixmap null, which is what the later steps test before trying
        // their own source.
        if (picture.load(folder.filePath(file)))
            break;
    }
    if (picture.isNull()) {
        const QIcon theme = themeIcon(themeNames().value(name));
        if (!theme.isNull())
            picture = theme.pixmap(size);
    }
    if (picture.isNull())
        picture = KSIconPainter::draw(name, size);
    const QIcon icon = picture.isNull() ? QIcon() : QIcon(sizedPixmap(picture, size));
    // Only successes are kept. A name without a picture goes through all the sources again on the
    // next call.
    if (!icon.isNull())
        s.namedImages.insert(name, icon);
    return icon;
}

QPixmap KSIconServer::namedPixmap(const QString& name)
{
    const QIcon icon = namedImage(name);
    return icon.isNull() ? QPixmap() : icon.pixmap(sizeForNamedImage(name));
}

// --- File types -----------------------------------------------------------------------

bool KSIconServer::isKnownExtension(const QString& extension)
{
    // A package is a directory whose extension is in the program's own list; that the
    // desktop knows the extension as a file type says nothing about folders.
    if (extension.isEmpty() || extension.contains(QLatin1Char('/')))
        return false;
    return KSPackageExtensions::isPackageName(QStringLiteral("name.") + extension);
}

// The first request for an extension decides its record: unregistered types and types without an
// icon are marked and give a null icon from then on. A record that exists with neither picture nor
// mark, as addImage() leaves when given a null icon for a new extension, is resolved by
// lookUpForRecord() instead.
QIcon KSIconServer::imageForExtension(const QString& extension)
{
    if (extension.isEmpty())
        return QIcon();
    State& s = state();
    // Inserts an empty record only if there is none; "made" tells the two cases apart, so the
    // workspace is asked about registration once per record.
    auto [found, made] = extensionTable().try_emplace(extension);
    Record& record = found->second;
    if (made) {
        if (s.workspace.isRegistered(extension)) {
            record.image = sizedIcon(s.workspace.iconForType(extension), s.iconSize);
            record.noPicture = record.image.isNull();
        } else {
            // An unknown type stays unknown: it is not asked about again.
            record.noPicture = true;
        }
    }
    if (record.noPicture)
        return QIcon();
    if (record.image.isNull())
        record.image = lookUpForRecord(extension);
    return record.image;
}

// Unlike the first lookup, this one does not ask whether the type is registered and does not give
// up: an exception or a missing icon is logged and "defaultUnknownIcon" takes its place. The
// caller stores the result, so a picture found here is not looked up again.
QIcon KSIconServer::lookUpForRecord(const QString& extension)
{
    QIcon icon;
    try {
        icon = sizedIcon(state().workspace.iconForType(extension), state().iconSize);
    } catch (const std::exception& error) {
        KSLog::error(ClassName, "imageForExtension", QString::fromLocal8Bit(error.what()));
    } catch (...) {
        KSLog::error(ClassName, "imageForExtension", QStringLiteral("unknown exception"));
    }
    if (icon.isNull()) {
        KSLog::line(KSLog::Always, ClassName, "imageForExtension",
                    QStringLiteral("Could not find image for extension:%1").arg(extension));
        icon = namedImage(QStringLiteral("defaultUnknownIcon"));
    }
    return icon;
}

// Order matters: packages come before the desktop's answer, which would show a plain folder, and
// links before folders, because isDir() follows a link to its target.
QIcon KSIconServer::imageForPath(const QString& path)
{
    if (path.isEmpty())
        return QIcon();
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone. The second test keeps
    // such a link, which can then end at "linkfile".
    if (!info.exists() && !info.isSymLink())
        return QIcon();
    // A package is shown as one document, whatever the desktop thinks of the folder.
    if (info.isDir() && !info.isSymLink() && KSPackageExtensions::isPackageName(info.fileName()))
        return namedImage(QStringLiteral("package"));
    const QIcon desktop = sizedIcon(state().workspace.iconForPath(path), state().iconSize);
    if (!desktop.isNull())
        return desktop;
    if (info.isSymLink())
        return namedImage(info.isDir() ? QStringLiteral("linkfolder") : QStringLiteral("linkfile"));
    if (info.isDir())
        return namedImage(QStringLiteral("folderimage"));
    // suffix() is the part after the last dot, so "a.tar.gz" is looked up as "gz". A file without
    // a suffix or of an unregistered type gets the default document picture.
    const QIcon byType = imageForExtension(info.suffix());
    return byType.isNull() ? defaultDocumentImage() : byType;
}

// "Mail.app" and "Mail" share the key "Mail", and with the directory "/apps/Mail.app" the program
// looked for is "/apps/Mail.app/Mail". The directory is not part of the key, so the first answer
// stored for a name serves later calls until reset().
QIcon KSIconServer::imageForApp(const QString& name, const QString& directory)
{
    const QFileInfo nameInfo(name);
    const QString key = nameInfo.suffix().isEmpty() ? name : nameInfo.completeBaseName();
    State& s = state();
    if (const auto cached = s.applications.constFind(key); cached != s.applications.cend())
        return *cached;
    // Comes after the cache test, so a call without a directory still gets an icon found earlier.
    // Nothing is stored here, leaving a later call with a directory free to look.
    if (directory.isEmpty())
        return QIcon();
    const QString program = QDir(directory).filePath(key);
    QIcon icon;
    if (QFileInfo::exists(program))
        icon = sizedIcon(s.workspace.iconForPath(program), s.iconSize);
    if (icon.isNull()) {
        KSLog::line(KSLog::Always, ClassName, "imageForApp", QStringLiteral("Could not find image for %1").arg(key));
        icon = namedImage(QStringLiteral("nextapp"));
    }
    // The "nextapp" fallback is stored too, so the search and its log line are not repeated for
    // this name.
    s.applications.insert(key, icon);
    return icon;
}

// A null image leaves an existing record as it was, but creates an empty one for a new extension,
// which imageForExtension() later resolves through lookUpForRecord(). A real image replaces the
// old one and lifts a "no picture" mark. It is stored as given, without scaling.
void KSIconServer::addImage(const QIcon& image, const QString& extension)
{
    if (extension.isEmpty())
        return;
    Record& record = extensionTable()[extension];
    if (!image.isNull()) {
        record.image = image;
        record.noPicture = false;
    }
}

QIcon KSIconServer::defaultDocumentImage()
{
    State& s = state();
    if (s.defaultDocument.isNull()) {
        // Asks the workspace directly, because imageForExtension() would check registration first
        // and give nothing for an unknown type. If the desktop has no picture either, "doc" is
        // used.
        s.defaultDocument = sizedIcon(s.workspace.iconForType(UnknownTypeExtension), s.iconSize);
        if (s.defaultDocument.isNull())
            s.defaultDocument = namedImage(QStringLiteral("doc"));
    }
    return s.defaultDocument;
}

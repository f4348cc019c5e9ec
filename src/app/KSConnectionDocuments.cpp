/*
 * Builds the picture of the stored connections from a folder tree of property-list files, and
 * holds the name, password and ordering rules that belong to them. scan starts a Walker, which in
 * each folder first converts old files, then lists the entries, descends into the sub-folders and
 * last reads the folder's own documents. Each document goes through readDocument, readDocumentText
 * and validateDocument, so only a dictionary that passed every check reaches the menus. All
 * folders of one walk write into the same Scan; a failed conversion sets its fatal text, while a
 * damaged document only adds a problem and the walk goes on.
 */
#include "app/KSConnectionDocuments.h"

#include "util/KSBoolText.h"
#include "util/KSLog.h"
#include "util/KSPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

// Without the dot, because the walk compares it with QFileInfo::suffix, which answers the part
// after the last dot.
const QString KSConnectionDocuments::Extension = QStringLiteral("ksd");

namespace {

// These names must be spelled as in kRules: the walk looks values up by them and relies on the
// checks made under the same key.
const QString kRemoteHostName = QStringLiteral("RemoteHostName");
const QString kUsername = QStringLiteral("Username");
const QString kProtocol = QStringLiteral("FSRepProtocolName");
const QString kAutoOpen = QStringLiteral("AutoOpen");
const QString kViewerDisplayList = QStringLiteral("ViewerDisplayList");

// What a value of a known key must be.
enum class Kind { NamePart, Text, Flag, Number, ViewerList };

struct KeyRule {
    const char* key;
    Kind kind;
    // Inclusive: a text of exactly this length passes. For numbers the pattern in checkRule sets
    // the bound instead.
    int maxLength; // characters of the text (for a list: entries)
};

// The keys this program writes into a document, with the longest value that makes sense:
// names and flags are short, paths are at most PATH_MAX, a password of an earlier release is
// 4 digits per character.
constexpr KeyRule kRules[] = {
    {"RemoteHostName", Kind::NamePart, 255},
    {"Username", Kind::NamePart, 255},
    {"FSRepProtocolName", Kind::NamePart, 64},
    {"remotePassword", Kind::Text, 4 * KSConnectionDocuments::MaxPasswordLength},
    {"FTPAccount", Kind::Text, 255},
    {"KSVersion", Kind::Text, 64},
    {"HomeDirectoryPath", Kind::Text, 4096},
    {"ROOTPath", Kind::Text, 16},
    {"KSInitialDirectory", Kind::Text, 4096},
    {"AutoOpen", Kind::Flag, 16},
    {"LoadHomeOnly", Kind::Flag, 16},
    {"SavesPassword", Kind::Flag, 16},
    {"FTPPassiveConnection", Kind::Flag, 16},
    {"MonitoresDocs", Kind::Flag, 16},
    {"ChaseLinks", Kind::Flag, 16},
    {"InvalidatesAllFiles", Kind::Flag, 16},
    {"MemorySave", Kind::Flag, 16},
    {"InvalidationTime", Kind::Number, 10},
    {"KSCharacterEncoding", Kind::Number, 10},
    {"KSMaxConnections", Kind::Number, 10},
    {"KSMaxPersistentConnections", Kind::Number, 10},
    {"KSPersistentConnTimeout", Kind::Number, 10},
    {"ViewerDisplayList", Kind::ViewerList, 256},
};

// Any other text in a document (settings of other parts, the viewers' shelves and paths).
constexpr int kMaxOtherText = 4096;
// Counted for each container by itself, nested ones separately; the size of the whole file is
// bounded in readDocument.
constexpr int kMaxEntries = 4096;

// Asks for the exact type, not for a value that could be converted: a QVariant holding the int 5
// would convert to "5" but is refused here.
bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

// Every text inside the value (keys included) within the limit, and no container with more
// entries than kMaxEntries.
bool withinLimits(const QVariant& value, QString* what)
{
    // Recursive over lists and dictionaries. The caller passes an empty what; the innermost
    // failure fills it, and the outer levels hand it up unchanged.
    switch (value.typeId()) {
    case QMetaType::QString:
        if (value.toString().size() > kMaxOtherText) {
            *what = QStringLiteral("holds a text longer than %1 characters").arg(kMaxOtherText);
            return false;
        }
        return true;
    case QMetaType::QByteArray:
        if (value.toByteArray().size() > kMaxOtherText) {
            *what = QStringLiteral("holds data longer than %1 bytes").arg(kMaxOtherText);
            return false;
        }
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        if (list.size() > kMaxEntries) {
            *what = QStringLiteral("holds more than %1 entries").arg(kMaxEntries);
            return false;
        }
        for (const QVariant& item : list)
            if (!withinLimits(item, what))
                return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.size() > kMaxEntries) {
            *what = QStringLiteral("holds more than %1 entries").arg(kMaxEntries);
            return false;
        }
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            if (it.key().size() > kMaxOtherText || !withinLimits(it.value(), what)) {
                // An empty message means that the key's length stopped the loop, since a refused
                // value has already written its own reason, which must not be replaced.
                if (what->isEmpty())
                    *what = QStringLiteral("holds a key longer than %1 characters").arg(kMaxOtherText);
                return false;
            }
        return true;
    }
    // Numbers, booleans and null values end here: a document holds its scalars as text or data, so
    // a flag must be a text such as "YES", not a QVariant bool.
    default:
        *what = QStringLiteral("holds a value of no known kind");
        return false;
    }
}

// Answers an empty text when the value fits its rule, else the message without file or position,
// which readDocumentText puts in front.
QString checkRule(const KeyRule& rule, const QVariant& value)
{
    const QString key = QString::fromLatin1(rule.key);
    switch (rule.kind) {
    case Kind::NamePart:
        if (!isText(value) || value.toString().size() > rule.maxLength)
            return QStringLiteral("%1 must be a text of at most %2 characters").arg(key, QString::number(rule.maxLength));
        // An empty part passes, since a document may have no user name; the walk decides later
        // whether such a document becomes a menu connection.
        if (!value.toString().isEmpty() && !KSConnectionDocuments::isSafeNamePart(value.toString()))
            return QStringLiteral("%1 must not hold \"/\", control characters or be \".\" or \"..\"").arg(key);
        return QString();
    // A flag is checked only as a short text, whatever its wording; its meaning is settled where
    // it is used, as with KSBoolText::isTrue for AutoOpen.
    case Kind::Text:
    case Kind::Flag:
        if (!isText(value) || value.toString().size() > rule.maxLength)
            return QStringLiteral("%1 must be a text of at most %2 characters").arg(key, QString::number(rule.maxLength));
        return QString();
    case Kind::Number: {
        // Nine digits at most keep the number inside a 32-bit int: 999999999 is below 2147483647,
        // while ten digits could pass it. The expression is static so that it is compiled once.
        static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,9}$"));
        if (!isText(value) || !number.match(value.toString()).hasMatch())
            return QStringLiteral("%1 must be a whole number").arg(key);
        return QString();
    }
    case Kind::ViewerList: {
        if (value.typeId() != QMetaType::QVariantList)
            return QStringLiteral("%1 must be a list of viewer dictionaries").arg(key);
        const QVariantList list = value.toList();
        if (list.size() > rule.maxLength)
            return QStringLiteral("%1 must hold at most %2 viewers").arg(key, QString::number(rule.maxLength));
        for (const QVariant& viewer : list) {
            if (viewer.typeId() != QMetaType::QVariantMap)
                return QStringLiteral("%1 must be a list of viewer dictionaries").arg(key);
            // ViewerPath may be absent, which gives an invalid QVariant and passes. The viewer's
            // other entries are left to withinLimits, which validateDocument runs after this.
            const QVariant where = viewer.toMap().value(QStringLiteral("ViewerPath"));
            if (where.isValid() && where.typeId() != QMetaType::QVariantMap)
                return QStringLiteral("%1: a viewer's ViewerPath must be a dictionary").arg(key);
        }
        return QString();
    }
    }
    return QString();
}

// The place of a top-level key in the document's text: the first "key =" (bare or quoted).
void placeOfKey(const QByteArray& text, const QString& key, int& line, int& column)
{
    // Zero for both means "no place found", and readDocumentText then leaves the position out of
    // its message.
    line = 0;
    column = 0;
    if (key.isEmpty())
        return;
    const QString decoded = QString::fromUtf8(text);
    // The key is escaped because it comes from the document and may hold pattern characters such
    // as "." or "(". The character required before it keeps a search for "Path" from stopping
    // inside "ROOTPath".
    const QRegularExpression pattern(QStringLiteral("(^|[\\s{;])(\"?%1\"?)\\s*=")
                                         .arg(QRegularExpression::escape(key)));
    const QRegularExpressionMatch match = pattern.match(decoded);
    if (!match.hasMatch())
        return;
    // Group 2 starts at the key or its opening quote, past the separator. In "{\n  AutoOpen = x;"
    // that is index 4: one line break precedes it, so the line is 2; that line starts at index 2,
    // so the column is 3. Columns count UTF-16 units of the decoded text, not bytes.
    const qsizetype at = match.capturedStart(2);
    line = int(decoded.left(at).count(QLatin1Char('\n'))) + 1;
    const qsizetype lineStart = decoded.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
    column = int(at - lineStart) + 1;
}

// The fixed transform of one character code of the stored password form: reversible, and
// every result is a value no other code maps to.
quint16 transformCode(quint8 code) { return quint16((code * 257u) ^ 0x5AC3u); }

// Undoes transformCode and refuses any value which that function cannot produce.
std::optional<quint8> inverseTransform(quint16 value)
{
    // transformCode multiplies by 257, which puts the same byte in both halves, so after the XOR
    // both halves must agree. 0x1B82 gives 0x4141 and so 0x41, "A"; 0x1B83 gives 0x4140 and is
    // refused.
    const quint16 plain = value ^ 0x5AC3u;
    if ((plain >> 8) != (plain & 0xFF))
        return std::nullopt;
    return quint8(plain & 0xFF);
}

QString joinPath(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// The state of one scan: walk calls itself for each sub-folder, and all levels add to the one
// result.
struct Walker {
    bool collectAutoOpen;
    KSConnectionDocuments::Scan result;

    // Fills into with the folder's sub-folders and connections. The caller sets the name, and the
    // depth is 0 for the top folder.
    void walk(const QString& folderPath, KSConnectionFolder& into, int depth)
    {
        // Once a conversion has failed, the folders not yet begun are skipped; those already under
        // way still finish their own documents.
        if (!result.fatal.isEmpty())
            return;
        // Must come before the listing below, or the freshly converted "ksd" files would be
        // missing from this scan.
        if (const QString failure = KSConnectionDocuments::convertConfigFiles(folderPath); !failure.isEmpty()) {
            result.fatal = failure;
            return;
        }
        const QDir dir(folderPath);
        QStringList folders;
        QStringList files;
        // Hidden entries are listed too, and menuLessThan puts them last. Without NoDotAndDotDot
        // the walk would descend into "." and "..", which are folders and not links.
        const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (QFileInfo entry : entries) {
            QString name = entry.fileName();
            // The name is replaced before it goes into files, so the document is read under the
            // name it has after the conversion. Links are left out, so that a document is not
            // rewritten through one.
            if (entry.isFile() && !entry.isSymLink() && name.contains(QStringLiteral("Rexec.ksd")))
                name = convertRexec(folderPath, name);
            if (KSLog::above(4))
                KSLog::line(4, "KSAppController", "recurseMenus", QStringLiteral("Opening %1\n").arg(joinPath(folderPath, name)));
            // A link to a folder could lead back up the tree: folders are taken as they are.
            if (entry.isDir() && !entry.isSymLink())
                folders.append(name);
            else if (!entry.isDir())
                files.append(name);
        }
        std::sort(folders.begin(), folders.end(), &KSConnectionDocuments::menuLessThan);
        std::sort(files.begin(), files.end(), &KSConnectionDocuments::menuLessThan);

        // The top folder has depth 0, so folders down to depth 16 are read; deeper ones are
        // neither read nor added to the menus.
        if (depth < KSConnectionDocuments::MaxFolderDepth) {
            for (const QString& name : std::as_const(folders)) {
                KSConnectionFolder sub;
                sub.name = name;
                walk(joinPath(folderPath, name), sub, depth + 1);
                // Appended only after the walk has filled it, because the list stores a copy. A
                // folder without documents is added as well.
                into.folders.append(sub);
            }
        }
        // The documents in the order of the titles the menus show: the name of a document is
        // made from its contents, its file may be called anything.
        struct Found {
            QString path;
            QVariantMap dict;
            QString title;
        };
        QList<Found> found;
        for (const QString& name : std::as_const(files)) {
            if (QFileInfo(name).suffix() != KSConnectionDocuments::Extension)
                continue;
            const QString path = joinPath(folderPath, name);
            const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(path);
            // An empty dictionary passes validateDocument, since it has no value to fault, but it
            // names no connection. It therefore counts as a problem here, with a reason of its own
            // because read.error is empty.
            if (!read.ok || read.dict.isEmpty()) {
                const QString reason = read.ok ? QStringLiteral("%1: the dictionary is empty").arg(path) : read.error;
                KSLog::line(0, "KSAppController", "recurseMenus",
                            QStringLiteral("Damaged or Missing Dictionary in file %1, cannot open...").arg(name));
                result.problems.append(reason);
                continue;
            }
            const KSKnownConnection connection{read.dict.value(kRemoteHostName).toString(),
                                               read.dict.value(kUsername).toString(),
                                               read.dict.value(kProtocol).toString(), path};
            found.append({path, read.dict, connection.title()});
        }
        // Stable, so documents with equal titles keep the file-name order that files was sorted
        // into above.
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return KSConnectionDocuments::menuLessThan(a.title, b.title); });
        for (const Found& document : std::as_const(found)) {
            const QString host = document.dict.value(kRemoteHostName).toString();
            const QString user = document.dict.value(kUsername).toString();
            const QString protocol = document.dict.value(kProtocol).toString();
            if (collectAutoOpen && KSBoolText::isTrue(document.dict.value(kAutoOpen)) &&
                host != KSKnownConnection::LocalFileViewerName)
                result.autoOpen.append(document.dict);
            // A menu connection needs both host and user. A document without them, or the local
            // viewer's, is still kept in documents below.
            if (!host.isEmpty() && host != KSKnownConnection::LocalFileViewerName && !user.isEmpty())
                into.connections.append({host, user, protocol, document.path});
            const QString docName = KSConnectionDocuments::docNameForHost(host, user, protocol);
            // insert replaces an earlier entry: when two documents give the same name, the one
            // read last wins. Sub-folders are read first, so a folder's own document takes the
            // place of one beneath it.
            if (!docName.isEmpty())
                result.paths.insert(docName, document.path);
            result.documents.append({document.path, document.dict});
        }
    }

    // A document of the time before the "UNIX" protocol name: renamed, and its protocol
    // entry renamed with it. Answers the name the entry has now.
    QString convertRexec(const QString& folderPath, const QString& name)
    {
        const QString path = joinPath(folderPath, name);
        const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(path);
        // A document that cannot be read keeps its name and reports nothing here; the walk reads
        // it again and records the problem then, so it is listed once.
        if (!read.ok || !read.dict.contains(kProtocol))
            return name;
        QVariantMap dict = read.dict;
        dict.insert(kProtocol, QStringLiteral("UNIX"));
        QString newName = name;
        newName.replace(QStringLiteral("Rexec.ksd"), QStringLiteral("UNIX.ksd"));
        QString error;
        // The new file is written before the old one is removed, so a failed write loses nothing:
        // the problem is recorded and the document stays in use under its old name.
        if (!KSPropertyList::writeFile(joinPath(folderPath, newName), dict, &error)) {
            result.problems.append(error);
            return name;
        }
        QFile::remove(path);
        return newName;
    }
};

} // namespace

QString KSConnectionDocuments::docNameForHost(const QString& host, const QString& user, const QString& protocol)
{
    return KSKnownConnection::documentName(host, user, protocol);
}

bool KSConnectionDocuments::isSafeNamePart(const QString& text) { return KSKnownConnection::isSafeNamePart(text); }

KSConnectionDocuments::ReadResult KSConnectionDocuments::readDocument(const QString& path)
{
    QFile file(path);
    const QFileInfo info(path);
    // Asked before opening, because the listing includes system entries: a named pipe has no end
    // to read up to, and opening it could wait for a writer.
    if (!info.isFile())
        return {false, {}, QStringLiteral("%1 is not a file").arg(path), 0, 0};
    // Checked before readAll, so that an oversized file is refused without being loaded into
    // memory.
    if (info.size() > KSPropertyList::MaxFileSize)
        return {false, {}, QStringLiteral("%1 is too large for a connection document").arg(path), 0, 0};
    if (!file.open(QIODevice::ReadOnly))
        return {false, {}, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()), 0, 0};
    return readDocumentText(file.readAll(), path);
}

KSConnectionDocuments::ReadResult KSConnectionDocuments::readDocumentText(const QByteArray& text, const QString& path)
{
    ReadResult result;
    const KSPropertyListResult read = KSPropertyList::read(text);
    if (!read.ok) {
        result.error = QStringLiteral("%1: %2").arg(path, read.error);
        result.line = read.line;
        result.column = read.column;
        return result;
    }
    // A property list may also be a single text or a list at its top level, which parses well but
    // has no keys to look up.
    if (read.value.typeId() != QMetaType::QVariantMap) {
        result.error = QStringLiteral("%1, line 1, column 1: a connection document must be a dictionary").arg(path);
        result.line = 1;
        result.column = 1;
        return result;
    }
    const QVariantMap dict = read.value.toMap();
    QString badKey;
    if (const QString problem = validateDocument(dict, &badKey); !problem.isEmpty()) {
        // The checks work on the parsed dictionary, which has no positions, so the key at fault is
        // searched for again in the raw text.
        placeOfKey(text, badKey, result.line, result.column);
        result.error = result.line > 0 ? QStringLiteral("%1, line %2, column %3: %4")
                                             .arg(path, QString::number(result.line), QString::number(result.column),
                                                  problem)
                                       : QStringLiteral("%1: %2").arg(path, problem);
        return result;
    }
    result.ok = true;
    // The dictionary is handed over only here; on each earlier return it is still empty.
    result.dict = dict;
    return result;
}

QString KSConnectionDocuments::validateDocument(const QVariantMap& dict, QString* badKey)
{
    if (dict.size() > kMaxEntries) {
        // This fault belongs to no single key; the cleared name makes placeOfKey answer 0 and the
        // message carries no position.
        if (badKey)
            badKey->clear();
        return QStringLiteral("the document holds more than %1 entries").arg(kMaxEntries);
    }
    // Stops at the first fault in the sorted order of the keys, which need not be the first one in
    // the file.
    for (auto it = dict.constBegin(); it != dict.constEnd(); ++it) {
        QString problem;
        const KeyRule* rule = std::find_if(std::begin(kRules), std::end(kRules),
                                           [&](const KeyRule& r) { return it.key() == QLatin1String(r.key); });
        if (rule != std::end(kRules))
            problem = checkRule(*rule, it.value());
        QString what;
        // Runs for known keys too: checkRule looks only at the outer shape of the viewer list, and
        // the texts nested in it are bounded here.
        if (problem.isEmpty() && !withinLimits(it.value(), &what))
            problem = QStringLiteral("%1 %2").arg(it.key(), what);
        if (problem.isEmpty() && it.key().size() > kMaxOtherText)
            problem = QStringLiteral("a key is longer than %1 characters").arg(kMaxOtherText);
        if (!problem.isEmpty()) {
            if (badKey)
                *badKey = it.key();
            return problem;
        }
    }
    return QString();
}

// "AB" becomes "18811B82": the B (0x42) is stored first as 1881, then the A (0x41) as 1B82. This
// only changes the notation; there is no key, so anyone with the document can turn it back.
std::optional<QString> KSConnectionDocuments::encPass(const QString& password)
{
    if (password.isEmpty())
        return password;
    if (password.size() > MaxPasswordLength)
        return std::nullopt;
    QString stored;
    stored.reserve(password.size() * 4);
    for (qsizetype i = password.size() - 1; i >= 0; --i) {
        const char16_t code = password.at(i).unicode();
        if (code > 0xFF)
            return std::nullopt;
        // The padding to four digits matters because decPass cuts the text into groups of four:
        // "Z" (0x5A) gives 0x0099, which must be stored as "0099", not "99".
        stored += QString::asprintf("%.4X", unsigned(transformCode(quint8(code))));
    }
    return stored;
}

std::optional<QString> KSConnectionDocuments::decPass(const QString& stored)
{
    if (stored.isEmpty())
        return stored;
    // 4 * 199 allows 796 characters, the same bound as the remotePassword rule in kRules.
    if (stored.size() % 4 != 0 || stored.size() > 4 * MaxPasswordLength)
        return std::nullopt;
    QString password;
    // Reads the groups from the end, which undoes the reversal in encPass: "18811B82" gives 1B82,
    // "A", and then 1881, "B". One bad group refuses the whole text, so no partial password is
    // answered.
    for (qsizetype at = stored.size() - 4; at >= 0; at -= 4) {
        bool ok = false;
        const uint value = stored.mid(at, 4).toUInt(&ok, 16);
        if (!ok || value > 0xFFFF)
            return std::nullopt;
        const std::optional<quint8> code = inverseTransform(quint16(value));
        if (!code)
            return std::nullopt;
        password.append(QChar(char16_t(*code)));
    }
    return password;
}

QString KSConnectionDocuments::convertedName(const QString& oldName)
{
    if (!oldName.endsWith(QStringLiteral(".ksdict")))
        return QString();
    // The old names were handled in a buffer of 1024 bytes: longer ones are not of the format.
    if (oldName.toUtf8().size() >= 1024)
        return QString();
    QString name;
    for (qsizetype i = 0; i < oldName.size(); ++i) {
        // Pairs are taken from the left and the second "_" is skipped, so "host__user__FTP" gives
        // "host@user@FTP", a single "_" stays, and "a___b" becomes "a@_b".
        if (oldName.at(i) == QLatin1Char('_') && i + 1 < oldName.size() && oldName.at(i + 1) == QLatin1Char('_')) {
            name.append(QLatin1Char('@'));
            ++i;
        } else {
            name.append(oldName.at(i));
        }
    }
    name.chop(3); // ".ksdict" → ".ksd"
    return name;
}

QString KSConnectionDocuments::convertConfigFiles(const QString& folder)
{
    const QDir dir(folder);
    // Name filters of QDir ignore case, but convertedName does not: "A.KSDICT" is listed here,
    // gets an empty name below and is left alone.
    const QStringList olds = dir.entryList({QStringLiteral("*.ksdict")}, QDir::Files | QDir::Hidden, QDir::Name);
    // Only files copied in this run are entered, and only these are removed at the end.
    QStringList copied;
    for (const QString& old : olds) {
        const QString name = convertedName(old);
        if (name.isEmpty())
            continue;
        const QString target = dir.filePath(name);
        // Converted in an earlier run that could not remove the old file: the new document
        // may have changed since, so it is not overwritten, and the old file stays.
        if (QFileInfo::exists(target))
            continue;
        // The copy may hold a login: it is the user's alone, like every document.
        if (!QFile::copy(dir.filePath(old), target) ||
            !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return QStringLiteral("%1 is not writable, cannot convert configuration files. Please make this directory "
                                  "writable and restart Kestrel")
                .arg(folder);
        copied.append(old);
    }
    // Reached only when no copy failed. Had the second of two copies failed, both old files would
    // still be there, and the next run would skip the one whose copy exists.
    for (const QString& old : std::as_const(copied))
        if (!QFile::remove(dir.filePath(old)))
            return QStringLiteral("Could not remove %1. Please remove it manually and restart Kestrel")
                .arg(dir.filePath(old));
    return QString();
}

KSConnectionDocuments::Scan KSConnectionDocuments::scan(const QString& folder, bool collectAutoOpen)
{
    Walker walker{collectAutoOpen, {}};
    // A missing folder is no fault: the answer is then an empty Scan without a problem or fatal
    // text.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        walker.walk(folder, walker.result.folder, 0);
    return walker.result;
}

bool KSConnectionDocuments::menuLessThan(const QString& a, const QString& b)
{
    const bool aHidden = a.startsWith(QLatin1Char('.'));
    const bool bHidden = b.startsWith(QLatin1Char('.'));
    // When just one of the names is hidden, a comes first exactly if b is the hidden one: "zoo"
    // stands before ".abc".
    if (aHidden != bHidden)
        return bHidden;
    const int order = a.compare(b, Qt::CaseInsensitive);
    // Names differing only in case are ordered by the exact comparison, "ABC" before "abc".
    // Without it they would count as equal, and the order after std::sort would not be fixed.
    return order != 0 ? order < 0 : a < b;
}

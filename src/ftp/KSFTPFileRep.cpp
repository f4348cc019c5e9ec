#include "ftp/KSFTPFileRep.h"

#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPOperation.h"
#include "ftp/KSFTPResult.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProcessPanelInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSEntryName.h"
#include "util/KSListingTotalLine.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSPrintableText.h"
#include "util/KSStringAdditions.h"

#include <algorithm>
#include <cstring>

namespace {

bool hasUpperAscii(const KSFTPField& field)
{
    for (qsizetype i = 0; i < field.length; ++i)
        if (static_cast<unsigned char>(field.data[i]) > 127)
            return true;
    return false;
}

// Owner and group are shown only; a byte the host's encoding lacks becomes "?".
QString decodedDisplayText(const KSFTPField& field, const KSFileSystemRep* fsRep)
{
    if (fsRep && hasUpperAscii(field))
        return fsRep->convertStringFromExternalEncodingCString(field.data, field.length);
    return QString::fromLatin1(field.data, field.length);
}

// The same, sharing one string among the entries of a listing: a folder's owners and groups
// are few, and 100,000 entries would otherwise each carry copies of the same two names.
QString displayText(const KSFTPField& field, const KSFileSystemRep* fsRep)
{
    if (field.isEmpty())
        return QString();
    struct Remembered {
        const KSFileSystemRep* fs = nullptr;
        unsigned encoding = 0;
        QByteArray bytes;
        QString text;
    };
    // Per thread: listings are parsed on the main thread and, during a walk, on a worker.
    thread_local Remembered remembered[4];
    thread_local int nextSlot = 0;
    const unsigned encoding = fsRep ? fsRep->characterEncoding() : 0;
    const QByteArrayView bytes(field.data, field.length);
    for (const Remembered& entry : remembered)
        if (entry.fs == fsRep && entry.encoding == encoding && entry.bytes == bytes && !entry.text.isNull())
            return entry.text;
    Remembered& slot = remembered[nextSlot];
    nextSlot = (nextSlot + 1) % 4;
    slot = {fsRep, encoding, bytes.toByteArray(), decodedDisplayText(field, fsRep)};
    return slot.text;
}

QString firstLine(const char* data, const char* end)
{
    const char* stop = data;
    while (stop < end && *stop != '\n' && *stop != '\r' && *stop != '\0')
        ++stop;
    return QString::fromLatin1(data, stop - data);
}

// The lines of a listing, a last one without a line feed included.
qsizetype lineCount(const char* start, const char* end)
{
    qsizetype lines = 1;
    for (const char* p = start; p < end; ++lines) {
        p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!p)
            break;
        ++p;
    }
    return lines;
}

// Whether path/name is the file system's home folder.
bool isHomePath(const KSFileSystemRep* fsRep, const QString& path, const QString& name)
{
    const QString& home = fsRep->homePath();
    if (home.isEmpty() || !home.endsWith(name))
        return false;
    return home == KSStringAdditions::stringByAppendingPathComponent(path, name, fsRep->separatorChar());
}

// Where the entries of a listing begin: after the header line of a VMS listing in UNIX form,
// after the "total" line of a style that has one. Null when such a style has no "total" line:
// the server sent a complaint, not a listing.
char* entriesBegin(char* start, char* end, int style)
{
    if (style == KSFTPListingStyle::VMSUnixLike) {
        // The first line is a header.
        if (end - start >= 2 && start[0] == '\r' && start[1] == '\n')
            start += 2;
        char* lf = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
        return lf ? lf + 1 : end;
    }
    if (style == KSFTPListingStyle::UnixWithTotal || style == KSFTPListingStyle::MacWebTen) {
        const char* entries = KSListingTotalLine::entriesStart(start, end);
        return entries ? start + (entries - start) : nullptr;
    }
    return start;
}

bool keepsDirectoryKind(int type)
{
    return type == KSFileType::HomeDirectory || type == KSFileType::CDROM || type == KSFileType::RemoteMount
        || type == KSFileType::Floppy;
}

} // namespace

KSFileRepPtr KSFTPFileRep::newRepOfSameClass(int fileType, const QString& filename) const
{
    return KSFileRep::make<KSFTPFileRep>(fileType, filename, fsRep());
}

int KSFTPFileRep::parseData(KSFileRep& dir, QByteArray& data, int opcode, KSFileSystemRep* fsRep,
                            const QString& path, bool isSubthread, const KSFTPListingOptions& options)
{
    if (data.isNull()) {
        if (opcode == KSOperationCode::LoadLinkTarget)
            dir.setFileType(KSFileType::FileLink);
        const QString message = QStringLiteral("Failed to load %1").arg(dir.fullPath());
        if (!isSubthread && KSMainThread::isCurrent())
            KSAlertPanel::run(QStringLiteral("Internal Error"), message);
        else
            KSLog::error("KSFTPFileRep", "parseData", message);
        return NotRead;
    }
    if (data.size() <= 4) {
        dir.setFileDict(KSFileTable());
        return Replaced;
    }

    char* start = data.data(); // detaches: the listing is cut up in this copy
    char* end = start + data.size();
    const int style = options.style;
    if ((style == KSFTPListingStyle::UnixWithTotal || style == KSFTPListingStyle::MacWebTen)
        && opcode == KSOperationCode::LoadLinkTarget && !KSListingTotalLine::beginsWithTotal(start, end)) {
        dir.setFileType(KSFileType::FileLink); // listing the link gave a file, not a folder
        return NotRead;
    }
    char* entries = entriesBegin(start, end, style);
    if (!entries) {
        dir.setFailureStatus(firstLine(start, end)); // the server's complaint
        return ServerError;
    }
    start = entries;
    const int result = tokenize(dir, start, end, fsRep, path, dir.parent() == nullptr, isSubthread, options);
    if (opcode == KSOperationCode::LoadLinkTarget && result == Replaced)
        dir.setFileType(KSFileType::Directory);
    return result;
}

int KSFTPFileRep::tokenize(KSFileRep& dir, char* start, char* end, KSFileSystemRep* fsRep, const QString& path,
                           bool isRoot, bool isSubthread, const KSFTPListingOptions& options)
{
    KSFileTable newTable;
    // One entry per line at most: reserved at once, the table is never rehashed on the way.
    newTable.reserve(lineCount(start, end));
    const KSFileTable oldTable = dir.fileDict();
    const KSFTPListingParser parser(options);
    const bool freshFolders = newFoldersNeedNoLookUp(dir, fsRep, path);
    // One line's fields, reset by the parser for every line (made once: a fresh one is a
    // large object to clear).
    KSFTPListingLine parsed;
    // Every line is read, the short last one included; the parser never passes `end`.
    char* position = start;
    while (position && position < end) {
        if (*position == '\n' || *position == '\r' || *position == '\0') {
            ++position;
            continue;
        }
        position = tokenizeFTPLine(position, end, fsRep, path, newTable, oldTable, dir, isRoot, parser, options,
                                   isSubthread, freshFolders, parsed);
    }
    // Every entry was given dir as its parent by resetValues.
    dir.setFileDict(std::move(newTable), true);
    return Replaced;
}

bool KSFTPFileRep::newFoldersNeedNoLookUp(const KSFileRep& dir, const KSFileSystemRep* fsRep, const QString& path)
{
    // The file system's tree gives a folder missing from the old table a rep of its own,
    // except for the home folder (a rep of its own kind) and where the listed path does not
    // lead to this directory (a link's target, a path the tree does not hold).
    if (!fsRep || path.isEmpty())
        return false;
    if (path.endsWith(fsRep->separatorChar()) && path != fsRep->separatorString())
        return false;
    return fsRep->_directoryForPath(path).get() == &dir;
}

char* KSFTPFileRep::tokenizeFTPLine(char* line, char* end, KSFileSystemRep* fsRep, const QString& path,
                                    KSFileTable& newTable, const KSFileTable& oldTable, KSFileRep& dir, bool isRoot,
                                    const KSFTPListingParser& parser, const KSFTPListingOptions& options,
                                    bool isSubthread, bool freshFolders, KSFTPListingLine& parsed)
{
    if (!line || line >= end || *line == '\0')
        return nullptr;
    char* next = parser.tokenizeLine(line, end, parsed);
    if (parsed.outcome == KSFTPListingLine::Outcome::Self && isRoot)
        return next;
    Values values;
    if (!lineValues(parsed, fsRep, &values))
        return next;
    if (values.isSelf) {
        values.repStatus = dir.repStatus();
        resetValues(dir, fsRep, std::move(values), isSubthread);
        return next;
    }
    QString name = values.name;
    const QChar separator = fsRep ? fsRep->separatorChar() : QLatin1Char('/');
    values.parent = &dir;

    KSFileRepPtr rep = oldTable.value(name);
    if (KSFileType::isDirectory(parsed.type)) {
        if (rep) {
            values.repStatus = rep->repStatus();
        } else {
            if (freshFolders && !isHomePath(fsRep, path, name)) {
                // What the tree would answer for "path/name": a new folder of the file system's kind.
                rep = fsRep->newDirectoryRep(name);
            } else if (fsRep) {
                // Joined as listed: a backslash in the host's name is a character of it, never a
                // separator, so "a\b" stays one folder.
                const QString childPath =
                    path.isEmpty() ? name : KSStringAdditions::stringByAppendingPathComponent(path, name, separator);
                rep = fsRep->directoryForPath(childPath);
            }
            if (!rep || rep.get() == &dir)
                rep = KSFileRep::make<KSFTPFileRep>(parsed.type, name, fsRep);
            values.repStatus = KSRepStatus::Stale;
        }
    } else {
        if (!rep)
            rep = KSFileRep::make<KSFTPFileRep>(parsed.type, name, fsRep);
        values.repStatus = KSRepStatus::Known;
    }

    // Packages are known by their extension; the table lives on the main thread.
    if (!isSubthread && !parsed.extension.isEmpty() && parsed.type <= 99 && options.isKnownExtension)
        values.package = options.isKnownExtension(displayText(parsed.extension, fsRep)) ? 1 : 0;

    resetValues(*rep, fsRep, std::move(values), isSubthread);
    newTable.emplace(std::move(name), std::move(rep));
    return next;
}

bool KSFTPFileRep::lineValues(const KSFTPListingLine& parsed, KSFileSystemRep* fsRep, Values* values)
{
    if (parsed.outcome == KSFTPListingLine::Outcome::Skip)
        return false;
    values->isSelf = parsed.outcome == KSFTPListingLine::Outcome::Self;
    values->type = parsed.type;
    values->permissions = parsed.permissions;
    values->owner = displayText(parsed.owner, fsRep);
    values->group = displayText(parsed.group, fsRep);
    values->date = parsed.date;
    if (parsed.hasLinkTarget)
        values->linkTo = displayText(parsed.linkTarget, fsRep);
    values->size = KSFileType::isDirectory(parsed.type) ? -1 : qMax(-1.0, parsed.size);
    if (parsed.type < 0 && parsed.sizeText.isEmpty())
        values->size = 0; // devices carry numbers, not a size
    if (values->isSelf)
        return true;

    // The name: plain ASCII, or decoded from the host's encoding.
    const KSFTPField nameField = parsed.nameField();
    QString name;
    if (hasUpperAscii(nameField)) {
        QString error;
        if (!fsRep || !fsRep->convertStringFromExternalEncodingCString(nameField.data, nameField.length, &name, &error)) {
            KSLog::line(0, "KSFTPFileRep", "tokenizeFTPLine",
                        QStringLiteral("Skipped a name that cannot be decoded: %1").arg(error));
            return false;
        }
        values->upperAscii = true;
    } else {
        name = QString::fromLatin1(nameField.data, nameField.length);
    }
    const QChar separator = fsRep ? fsRep->separatorChar() : QLatin1Char('/');
    if (!KSEntryName::isSingle(name, separator)) {
        KSLog::line(0, "KSFTPFileRep", "tokenizeFTPLine",
                    QStringLiteral("Skipped an entry whose name is not a single name: \"%1\"").arg(KSPrintableText::from(name)));
        return false;
    }
    values->name = std::move(name);
    return true;
}

int KSFTPFileRep::readValues(QByteArray& data, KSFileSystemRep* fsRep, const KSFTPListingOptions& options,
                             const std::function<void(Values&)>& take)
{
    if (data.isNull())
        return NotRead;
    if (data.size() <= 4)
        return Replaced;
    char* start = data.data(); // detaches: the listing is cut up in this copy
    char* end = start + data.size();
    start = entriesBegin(start, end, options.style);
    if (!start)
        return ServerError;
    const KSFTPListingParser parser(options);
    char* position = start;
    while (position && position < end) {
        if (*position == '\n' || *position == '\r' || *position == '\0') {
            ++position;
            continue;
        }
        KSFTPListingLine parsed;
        position = parser.tokenizeLine(position, end, parsed);
        Values values;
        if (lineValues(parsed, fsRep, &values) && !values.isSelf)
            take(values);
    }
    return Replaced;
}

void KSFTPFileRep::resetValues(KSFileRep& rep, KSFileSystemRep* fsRep, Values&& values, bool isSubthread)
{
    const bool notify = !isSubthread && KSMainThread::isCurrent();
    rep.setFsRep(fsRep);
    if (!values.name.isEmpty()) {
        if (rep.filename() != values.name)
            rep.setFilename(values.name);
        const int status = rep.repStatus();
        if (status == KSRepStatus::Stale || status == KSRepStatus::Deleted || status == KSRepStatus::Known
            || status == KSRepStatus::FailedFatally)
            rep.setRepStatus(values.repStatus, notify);
    }
    if (!values.owner.isEmpty() && rep.fileOwner() != values.owner)
        rep.setFileOwner(std::move(values.owner));
    if (!values.group.isEmpty() && rep.fileGroup() != values.group)
        rep.setFileGroup(std::move(values.group));
    if (!values.linkTo.isEmpty() && rep.linkTo() != values.linkTo)
        rep.setLinkTo(values.linkTo);
    if (values.date.isValid() && rep.modifyDate() != values.date)
        rep.setModifyDate(values.date);
    rep.setFSize(values.size);
    if (!(values.type == KSFileType::Directory && keepsDirectoryKind(rep.fileType())))
        rep.setFileType(values.type);
    if (!values.isSelf && rep.filePackage() != 2)
        rep.setFilePackage(values.package);
    if (rep.fileType() > 99)
        rep.setRepStatus(KSRepStatus::Known, notify);
    rep.setPermissions(values.permissions);
    if (values.parent)
        rep.setParent(values.parent);
    rep.setIsUpperAscii(values.upperAscii);
    rep.resetFlags();
}

// --- What an FTP entry answers differently --------------------------------------------

namespace {

// A load's answer as bytes: the listing travels as a byte array.
QByteArray listingBytes(const QVariant& data)
{
    if (data.typeId() == QMetaType::QByteArray) {
        // A finished load of an empty folder is an empty listing, not a missing one.
        const QByteArray bytes = data.toByteArray();
        return bytes.isNull() ? QByteArray("") : bytes;
    }
    if (data.typeId() == QMetaType::QString)
        return data.toString().toLatin1();
    return QByteArray();
}

bool hasAnswer(const QVariant& data)
{
    return data.isValid() && !data.isNull();
}

} // namespace

bool KSFTPFileRep::isOpenable() const
{
    return isLink() || isUnknownLink() || KSFileRep::isOpenable();
}

int KSFTPFileRep::validate()
{
    if (fileType() != KSFileType::UnknownLink)
        return KSFileRep::validate();
    return startLoad(KSOperationCode::LoadLinkTarget, false);
}

void KSFTPFileRep::operationFinished(const QString& key, const QVariant& data, int result)
{
    KSResultCode::Value retCode = ksFTPResult(result);
    const KSProcessEntryPtr cell = KSProcessPanelInterface::shared().processCellWithKey(key);
    if (!cell)
        return;
    // A refreshed directory or the entry may hold the last reference to this rep.
    const KSRepPtr keepAlive = weak_from_this().lock();
    const int code = cell->op;

    if (retCode != KSResultCode::ConnectionFailed) {
        // The end of a load is announced once, by the generic completion; the statuses set on
        // the way are not announced by themselves.
        const bool announce = !isLoadOperation(code);
        // A directory the server refuses for good (permission denied) is unreadable.
        if (code == KSOperationCode::LoadDirectory && retCode > KSResultCode::Killed)
            setRepStatus(KSRepStatus::Unreadable, announce);
        if (retCode == KSResultCode::Failed && !hasAnswer(data))
            setRepStatus(KSRepStatus::FailedFatally, announce);
        if (retCode != KSResultCode::Done && retCode != KSResultCode::Killed)
            retCode = KSResultCode::Failed;
        finishLoadOrSizing(code, data, retCode);
    }
    KSFileRep::operationFinished(key, data, retCode);
}

void KSFTPFileRep::finishLoadOrSizing(int code, const QVariant& data, KSResultCode::Value retCode)
{
    bool answered = hasAnswer(data);
    if (answered && code == KSOperationCode::LoadLinkTarget) {
        // A link whose target is no folder gives no listing at all.
        const QByteArray bytes = listingBytes(data);
        answered = qstrnlen(bytes.constData(), size_t(bytes.size())) > 0;
    }
    if (code == KSOperationCode::Sizing && retCode == KSResultCode::Done && answered) {
        const unsigned blockSize = fsRep() ? qMax(1u, fsRep()->dirBlockSize()) : 1u;
        setFSize(data.toDouble() * double(blockSize));
        return;
    }
    if (code == KSOperationCode::LoadLinkTarget && !answered) {
        resetFlags();
        setFileType(KSFileType::FileLink);
        return;
    }
    if (!isLoadOperation(code))
        return;
    // The statuses below are announced by the generic completion, once.

    auto failed = [this, code] {
        if (code == KSOperationCode::LoadLinkTarget) {
            resetFlags();
            setFileType(KSFileType::FileLink);
        } else if (repStatus() > KSRepStatus::Stale && repStatus() != KSRepStatus::FailedFatally) {
            // Loaded again later; a load that failed without a word stays failed, so that a
            // viewer does not start the same failing load over and over.
            setRepStatus(KSRepStatus::Stale, false);
        }
    };
    if (retCode == KSResultCode::Failed) {
        failed();
        return;
    }
    if (retCode == KSResultCode::Killed) {
        setRepStatus(KSRepStatus::FailedFatally, false);
        return;
    }
    if (code != KSOperationCode::LoadLinkTarget && !isDirectory()) {
        setRepStatus(KSRepStatus::Known, false);
        return;
    }
    QByteArray listing = listingBytes(data);
    const int parsed = parseData(listing, code, fullPath(), false, listingOptions());
    if (parsed == Replaced)
        setRepStatus(KSRepStatus::Known, false);
    else
        failed();
}

bool KSFTPFileRep::confirmAdvancedPermissions(const KSFileRep& rep)
{
    if ((rep.permissions() & ~0777) == 0)
        return true;
    const QString answer = KSAlertPanel::run(
        QStringLiteral("Alert"),
        QStringLiteral("%1 has advanced permissions, this operation is likely to fail. You should use a shell to "
                       "change permissions on this file.")
            .arg(rep.fullPath()),
        {QStringLiteral("Cancel"), QStringLiteral("Try Anyway")});
    return answer == QStringLiteral("Try Anyway");
}

bool KSFTPFileRep::listedEntries(const QByteArray& listing, const KSFTPListingOptions& options,
                                 QList<ListedEntry>* entries, QString* error)
{
    if (entries)
        entries->clear();
    if (listing.isEmpty())
        return true;
    // The parser cuts its lines up in place: it works on a copy of its own.
    QByteArray data = listing;
    char* start = data.data();
    // The listing may carry a NUL after its bytes.
    char* end = start + qstrnlen(start, size_t(data.size()));
    if (end - start <= 4)
        return true;

    const int style = options.style;
    if (style == KSFTPListingStyle::VMSUnixLike) {
        char* lf = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
        start = lf ? lf + 1 : end;
    } else if (style == KSFTPListingStyle::UnixWithTotal || style == KSFTPListingStyle::MacWebTen) {
        const char* entries = KSListingTotalLine::entriesStart(start, end);
        if (!entries) {
            if (error)
                *error = firstLine(start, end); // the server's complaint
            return false;
        }
        start += entries - start;
    }

    const KSFTPListingParser parser(options);
    char* position = start;
    while (position && position < end) {
        if (*position == '\n' || *position == '\r' || *position == '\0') {
            ++position;
            continue;
        }
        KSFTPListingLine parsed;
        position = parser.tokenizeLine(position, end, parsed);
        if (parsed.outcome != KSFTPListingLine::Outcome::Entry)
            continue;
        ListedEntry entry;
        entry.name = parsed.nameField().bytes();
        entry.type = parsed.type;
        entry.isPlainFolder = KSFileType::isDirectory(parsed.type) && parsed.type != KSFileType::DirectoryLink
            && !parsed.hasLinkTarget;
        if (!KSFTPOperation::isSingleEntryName(entry.name)) {
            KSLog::line(0, "KSFTPFileRep", "listedEntries",
                        QStringLiteral("Skipped an entry whose name is not a single name: \"%1\"")
                            .arg(KSPrintableText::from(QString::fromLatin1(entry.name))));
            continue;
        }
        if (entries)
            entries->append(entry);
    }
    return true;
}

KSFTPListingOptions KSFTPFileRep::listingOptions() const
{
    KSFTPListingOptions options;
    if (const auto* fs = dynamic_cast<const KSFTPFileSystemRep*>(fsRep())) {
        options.style = fs->ftpStyle();
        options.ownerNameLength = fs->ownerNameLength();
    }
    return options;
}

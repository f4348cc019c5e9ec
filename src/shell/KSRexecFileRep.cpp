/*
 * Turns what a shell host answers to a listing into the children and statuses of file reps. A
 * finished load enters at operationFinished(), which hands the bytes to parseData(); the listing
 * parser cuts them up, and its outcome decides between an error status and installListing(). That
 * builds the new child table and passes every entry through resetValues(), which keeps what the
 * rep already knows. Only then does the base class complete the operation. Alerts and change
 * notices are kept to the main thread; elsewhere messages go to the log or to the caller.
 */
#include "shell/KSRexecFileRep.h"

#include "model/KSFileSystemRep.h"
#include "model/KSProcessPanelInterface.h"
#include "shell/KSRexecFileSystemRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSStringAdditions.h"

#include <exception>

namespace {

// A listing reports these kinds as a plain directory, so resetValues() asks here before it would
// overwrite the more exact kind.
bool keepsDirectoryKind(int type)
{
    return type == KSFileType::HomeDirectory || type == KSFileType::CDROM || type == KSFileType::RemoteMount
        || type == KSFileType::Floppy;
}

QByteArray answerBytes(const QVariant& data)
{
    if (data.typeId() == QMetaType::QByteArray)
        return data.toByteArray();
    if (data.typeId() == QMetaType::QString)
        return data.toString().toUtf8();
    return QByteArray();
}

// An empty text still counts as an answer; only a missing value does not. For a link's target this
// decides whether the answer is parsed at all.
bool hasAnswer(const QVariant& data)
{
    return data.isValid() && !data.isNull();
}

// The programs a listing runs, as its command line names them.
QStringList listingPrograms(const KSFileSystemRep* fsRep)
{
    // The defaults stand in when the file system is not a shell's or has no path set. The names
    // have to equal those on the command line, because missingProgramIn() looks for them
    // literally.
    const KSRexecHostPrograms defaults;
    QString ls = defaults.lsPath;
    QString uuencode = defaults.uuencodePath;
    if (const auto* shell = dynamic_cast<const KSRexecFileSystemRep*>(fsRep)) {
        if (!shell->lsPath().isEmpty())
            ls = shell->lsPath();
        if (!shell->uuencodePath().isEmpty())
            uuencode = shell->uuencodePath();
    }
    // The order matters when a text complains about both programs: the first one found is
    // reported, here uuencode.
    return {uuencode, ls};
}

} // namespace

std::optional<QString> KSRexecFileRep::missingProgramIn(const QString& errorText, const QStringList& programs)
{
    // The shells' words after ": program: ", and zsh's before "program" at a line's end.
    static const char* const after[] = {"not found", "command not found", "inaccessible or not found",
                                        "No such file or directory", "Permission denied",
                                        "can't execute: Permission denied"};
    static const char* const before[] = {"command not found: ", "no such file or directory: ",
                                         "permission denied: "};
    for (const QString& program : programs) {
        if (program.isEmpty())
            continue;
        for (const char* words : after) {
            // The colon and space in front of the name tell the shell's complaint from the
            // program's own. "sh: 1: uuencode: not found" contains ": uuencode: not found", while
            // in "ls: /x: No such file or directory" the name ls opens the line and nothing
            // matches.
            if (errorText.contains(QStringLiteral(": %1: %2").arg(program, QLatin1String(words))))
                return program;
        }
        for (const char* words : before) {
            const QString form = QLatin1String(words) + program;
            // In this form the name comes last, so it must be followed by a line end or the end of
            // the text. With ls as the program, "command not found: lsof" is passed over and the
            // search goes on one character further.
            for (qsizetype at = errorText.indexOf(form); at >= 0; at = errorText.indexOf(form, at + 1)) {
                const qsizetype end = at + form.size();
                if (end == errorText.size() || errorText.at(end) == QLatin1Char('\n')
                    || errorText.at(end) == QLatin1Char('\r'))
                    return program;
            }
        }
    }
    return std::nullopt;
}

QString KSRexecFileRep::missingProgramText(const QString& program, const QString& errorText)
{
    return QStringLiteral("The host could not run \"%1\", which listing a folder needs (the shell said: %2). Its "
                          "path is set in the connection's settings.")
        .arg(program, errorText.trimmed());
}

KSFileRepPtr KSRexecFileRep::newRepOfSameClass(int fileType, const QString& filename) const
{
    return KSFileRep::make<KSRexecFileRep>(fileType, filename, fsRep());
}

KSShellListingOptions KSRexecFileRep::listingOptions(const KSFileSystemRep* fsRep, bool isRoot)
{
    KSShellListingOptions options;
    options.isRoot = isRoot;
    if (fsRep)
        options.encoding = fsRep->characterEncoding();
    if (const auto* shell = dynamic_cast<const KSRexecFileSystemRep*>(fsRep)) {
        options.ownerNameLength = shell->ownerNameLength();
        // A "b" anywhere in the flags counts, also inside a group such as "-lab". With it ls
        // writes unprintable characters as escapes; without it a question mark in a name may stand
        // for another character, so the two options are always opposites here.
        options.escapedNames = shell->lsFlags().contains(QLatin1Char('b'));
        options.ambiguousQuestionMarks = !options.escapedNames;
    }
    return options;
}

int KSRexecFileRep::parseData(KSFileRep& dir, const QByteArray& answer, int opcode, KSFileSystemRep* fsRep,
                              const QString& path, bool isSubthread, QString* error)
{
    const bool onMain = !isSubthread && KSMainThread::isCurrent();
    const bool isRoot = dir.parent() == nullptr;
    const KSShellListing listing = KSShellListingParser(listingOptions(fsRep, isRoot)).parseData(answer);
    // Lines the parser could not use are only logged; they do not make the load fail.
    for (const QString& skipped : listing.skipped)
        KSLog::line(0, "KSRexecFileRep", "parseData", skipped);
    if (!listing.errorText.isEmpty())
        KSLog::line(1, "KSRexecFileRep", "parseData", QStringLiteral("ERROR:%1").arg(listing.errorText));

    // A program the listing needs that the host could not run says nothing of the folder: it
    // is a failure, never "deleted" or "unreadable" because of the words the shell used.
    const auto failed = [&](const QString& errorText, int result) {
        const std::optional<QString> missing = missingProgramIn(errorText, listingPrograms(fsRep));
        if (!missing) {
            dir.setFailureStatus(errorText);
            return result;
        }
        const QString message = missingProgramText(*missing, errorText);
        // A caller that passed error gets the text there and no alert is shown. Without it the
        // user is told on the main thread, and a worker writes to the log.
        if (error)
            *error = message;
        else if (onMain)
            KSAlertPanel::run(QStringLiteral("Alert"), message);
        else
            KSLog::error("KSRexecFileRep", "parseData", message);
        dir.setFailureStatusTo(KSRepStatus::Failed);
        // This replaces the result the caller of the lambda asked for: a missing program is a
        // HostError even where NotRead was passed in.
        return int(HostError);
    };

    switch (listing.outcome) {
    case KSShellListing::Outcome::NoAnswer: {
        dir.setRepStatus(KSRepStatus::Stale, false);
        const QString message = QStringLiteral("Failed to load %1").arg(dir.fullPath());
        if (onMain)
            KSAlertPanel::run(QStringLiteral("Internal Error"), message);
        else
            KSLog::error("KSRexecFileRep", "parseData", message);
        return NotRead;
    }
    case KSShellListing::Outcome::Error:
        // No encoded block at all: the shell's complaint ("uuencode: not found") in full.
        return failed(listing.errorText, HostError);
    case KSShellListing::Outcome::NotAListing: {
        // NotRead makes operationFinished() take its failure path, which sets the same FileLink
        // type again, so both ways of getting here agree.
        if (opcode == KSOperationCode::LoadLinkTarget) {
            dir.setFileType(KSFileType::FileLink); // listing the link gave a file, not a folder
            return NotRead;
        }
        // The parser names the text in front of the block when there was one, else the
        // decoded text's first line.
        const bool errorInFront = answer.indexOf("\nbegin ") > 0 && !answer.startsWith("begin");
        if (!errorInFront) {
            // Set before failed() runs, since that may replace it with the fuller message about a
            // missing program.
            if (error)
                *error = listing.errorText;
            return failed(listing.errorText, NotRead);
        }
        if (missingProgramIn(listing.errorText, listingPrograms(fsRep)))
            return failed(listing.errorText, HostError);
        // A folder that already has children keeps them and its status when the host merely
        // complains. Only an empty one takes the failure, and only if the text is one
        // errorStatusForString() recognizes.
        if (dir.fileDict().isEmpty() && listing.errorText.size() > 1 && dir.errorStatusForString(listing.errorText)) {
            dir.setFailureStatus(listing.errorText);
            return HostError;
        }
        return NotRead;
    }
    case KSShellListing::Outcome::Listing:
        break;
    }

    // ls missing: uuencode still writes a block, of nothing.
    if (listing.entries.empty() && !listing.self && missingProgramIn(listing.errorText, listingPrograms(fsRep)))
        return failed(listing.errorText, HostError);
    const int result = installListing(dir, listing, fsRep, path, isRoot, isSubthread);
    // installListing() changes the folder's type only from a self entry, so without one the link
    // is still of unknown kind at this point.
    if (opcode == KSOperationCode::LoadLinkTarget && dir.fileType() == KSFileType::UnknownLink)
        dir.setFileType(KSFileType::Directory); // the link leads to a folder
    // A listing can arrive together with a complaint. The child table is the new one by now, so
    // this applies only when the listing brought no entries; with entries the complaint stays in
    // the log.
    if (dir.fileDict().isEmpty() && listing.errorText.size() > 1 && dir.errorStatusForString(listing.errorText)) {
        dir.setFailureStatus(listing.errorText);
        return HostError;
    }
    return result;
}

int KSRexecFileRep::installListing(KSFileRep& dir, const KSShellListing& listing, KSFileSystemRep* fsRep,
                                   const QString& path, bool isRoot, bool isSubthread)
{
    // The folder's own line updates dir itself. The name and parent stay unset so that
    // resetValues() leaves both alone, and the current status is passed along. The root's own line
    // is ignored.
    if (listing.self && !isRoot) {
        Values values;
        values.isSelf = true;
        values.type = listing.self->type;
        values.size = -1;
        values.repStatus = dir.repStatus();
        values.owner = listing.self->owner;
        values.group = listing.self->group;
        values.permissions = listing.self->permissions;
        values.upperAscii = dir.isUpperAscii();
        values.date = listing.self->date;
        values.linkTo = listing.self->linkTarget;
        resetValues(dir, fsRep, values, isSubthread);
    }

    const QChar separator = fsRep ? fsRep->separatorChar() : QLatin1Char('/');
    // The old table is consulted by name so that known entries keep their objects. The new table
    // starts empty, which is how files gone from the host drop out.
    const KSFileTable oldTable = dir.fileDict();
    KSFileTable newTable;
    newTable.reserve(listing.entries.size());
    for (const KSShellListingEntry& entry : listing.entries) {
        Values values;
        values.name = entry.name;
        values.type = entry.type;
        values.permissions = entry.permissions;
        values.owner = entry.owner;
        values.group = entry.group;
        values.upperAscii = entry.isUpperAscii;
        values.date = entry.date;
        values.linkTo = entry.linkTarget;
        values.package = entry.isPackage ? 1 : 0;
        values.parent = &dir;

        KSFileRepPtr rep = oldTable.value(entry.name);
        if (KSFileType::isDirectory(entry.type)) {
            // A folder new to this table may already be known elsewhere in the file system, so it
            // is looked up by its full path: "/usr" and "lib" ask for "/usr/lib". An empty path
            // asks for the bare name.
            if (!rep && fsRep) {
                const QString childPath = path.isEmpty()
                    ? entry.name
                    : KSStringAdditions::stringByAppendingPathComponent(path, entry.name, separator);
                rep = fsRep->directoryForPath(childPath);
            }
            // The lookup may return the folder being filled. Using it would make the folder its
            // own child and its own parent, so a fresh rep is made instead.
            if (!rep || rep.get() == &dir)
                rep = KSFileRep::make<KSRexecFileRep>(entry.type, entry.name, fsRep);
            // Stale means the subfolder's content has not been read. resetValues() does not apply
            // it to a subfolder already known, which therefore stays loaded.
            values.repStatus = KSRepStatus::Stale;
            values.size = -1;
        } else {
            if (!rep)
                rep = KSFileRep::make<KSRexecFileRep>(entry.type, entry.name, fsRep);
            values.repStatus = KSRepStatus::Known;
            values.size = entry.size < 0 ? -1 : entry.size;
        }
        resetValues(*rep, fsRep, values, isSubthread);
        newTable.insert(entry.name, rep);
    }
    // The table is swapped in only when complete; until here dir still shows its old children.
    dir.setFileDict(std::move(newTable));
    return Replaced;
}

void KSRexecFileRep::resetValues(KSFileRep& rep, KSFileSystemRep* fsRep, const Values& values, bool isSubthread)
{
    const bool notify = !isSubthread && KSMainThread::isCurrent();
    rep.setFsRep(fsRep);
    if (!values.name.isEmpty()) {
        if (rep.filename() != values.name)
            rep.setFilename(values.name);
        // A listing revives a stale, deleted or fatally failed rep and leaves other statuses
        // alone. A folder that is Known stays so although the listing offers Stale, which keeps a
        // reload of the parent from discarding what was read below it.
        const int status = rep.repStatus();
        if (status == KSRepStatus::Stale || status == KSRepStatus::Deleted || status == KSRepStatus::FailedFatally)
            rep.setRepStatus(values.repStatus, notify);
    }
    // Empty texts and an invalid date mean that the listing did not tell, so the old value
    // survives. Size, permissions and the upper-ASCII mark are always overwritten.
    if (!values.owner.isEmpty() && rep.fileOwner() != values.owner)
        rep.setFileOwner(values.owner);
    if (!values.group.isEmpty() && rep.fileGroup() != values.group)
        rep.setFileGroup(values.group);
    if (!values.linkTo.isEmpty() && rep.linkTo() != values.linkTo)
        rep.setLinkTo(values.linkTo);
    if (values.date.isValid() && rep.modifyDate() != values.date)
        rep.setModifyDate(values.date);
    rep.setFSize(values.size);
    // A home directory listed as a plain Directory stays a home directory. If the listing says it
    // is something else, such as a file, the new type wins.
    if (!(values.type == KSFileType::Directory && keepsDirectoryKind(rep.fileType())))
        rep.setFileType(values.type);
    // The folder's own line carries no package information, so the 0 in values must not wipe out a
    // 2 that is already set.
    if (!(values.isSelf && rep.filePackage() == 2))
        rep.setFilePackage(values.package);
    // Types above 99, such as PlainFile with 100, have no children to load and are known once
    // listed. The test reads the rep's type after the assignment above.
    if (rep.fileType() > 99)
        rep.setRepStatus(KSRepStatus::Known, notify);
    rep.setPermissions(values.permissions);
    if (values.parent)
        rep.setParent(values.parent);
    rep.setIsUpperAscii(values.upperAscii);
    rep.resetFlags();
}

QString KSRexecFileRep::opfilename() const
{
    return KSStringAdditions::bourneString(filename()).value_or(QString());
}

int KSRexecFileRep::validateExistence()
{
    auto* shell = dynamic_cast<KSRexecFileSystemRep*>(fsRep());
    if (!shell)
        return 0;
    QString error;
    const KSRemoteFileSystemRep::HandlePtr handle = shell->getFileHandle(error);
    // An error text counts as failure even when a handle came back, and the handle is then
    // returned before leaving.
    if (!handle || !error.isEmpty()) {
        KSAlertPanel::run(QStringLiteral("Alert"),
                          error.isEmpty() ? QStringLiteral("No connection to %1").arg(shell->remoteHostName()) : error);
        shell->handleReleased(handle);
        return 0;
    }
    int kind = 0;
    // An exception from the host counts as neither kind. Catching it here also makes sure that the
    // handle is given back below.
    try {
        const QString path = fullPath();
        if (shell->fileExistsAtPath(path, KSFileType::PlainFile, *handle))
            kind = KSFileType::PlainFile;
        else if (shell->fileExistsAtPath(path, KSFileType::Directory, *handle))
            kind = KSFileType::Directory;
    } catch (const std::exception&) {
        kind = 0;
    }
    shell->handleReleased(handle);
    return kind;
}

int KSRexecFileRep::validate()
{
    if (fileType() != KSFileType::UnknownLink)
        return KSFileRep::validate();
    // operationFinished() settles the kind when the answer arrives: a folder if a listing could be
    // installed, otherwise a FileLink.
    return startLoad(KSOperationCode::LoadLinkTarget, false);
}

void KSRexecFileRep::operationFinished(const QString& key, const QVariant& data, int retCode)
{
    const KSProcessEntryPtr cell = KSProcessPanelInterface::shared().processCellWithKey(key);
    // The operation code comes from the process entry, so without one there is nothing to
    // interpret. After a failed connection there is no answer to parse either; both go straight to
    // the generic completion.
    if (!cell || retCode == KSResultCode::ConnectionFailed) {
        KSFileRep::operationFinished(key, data, retCode);
        return;
    }
    // A refreshed directory or the entry may hold the last reference to this rep.
    const KSRepPtr keepAlive = weak_from_this().lock();
    const int code = cell->op;
    const bool answered = hasAnswer(data);

    if (code == KSOperationCode::Sizing && retCode == KSResultCode::Done && answered) {
        // The answer is a number of blocks: " 24" with a block size of 1024 gives 24576 bytes.
        // Without a file system the block size is 0, and so is the size.
        const unsigned blockSize = fsRep() ? fsRep()->dirBlockSize() : 0;
        // No answer for a link's target settles it as a FileLink, whatever the result code says.
        setFSize(double(data.toString().trimmed().toLongLong()) * double(blockSize));
    } else if (code == KSOperationCode::LoadLinkTarget && !answered) {
        resetFlags();
        setFileType(KSFileType::FileLink);
    } else if (code == KSOperationCode::LoadDirectory || code == KSOperationCode::LoadLinkTarget) {
        // The statuses set here are announced once, by the generic completion.
        auto failed = [this, code] {
            if (code == KSOperationCode::LoadLinkTarget) {
                resetFlags();
                setFileType(KSFileType::FileLink);
            } else if (repStatus() > KSRepStatus::Stale) {
                setRepStatus(KSRepStatus::Stale, false);
            }
        };
        if (retCode == KSResultCode::Failed) {
            failed();
        } else if (retCode == KSResultCode::Killed) {
            setRepStatus(KSRepStatus::FailedFatally, false);
        } else if (code == KSOperationCode::LoadLinkTarget || isDirectory()) {
            // NotRead and HostError both count as failure here; only installed children make the
            // folder known.
            if (parseData(answerBytes(data), code, fullPath(), false) == Replaced)
                setRepStatus(KSRepStatus::Known, false);
            else
                failed();
        } else {
            // A load of something that is not a directory has no children to parse, so it is
            // simply known.
            setRepStatus(KSRepStatus::Known, false);
        }
    }
    KSFileRep::operationFinished(key, data, retCode);
}

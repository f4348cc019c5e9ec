// The operations a user starts on a file rep: renaming, permissions, group, sizes, the
// file operations with their confirmations and placeholder reps, drops from other viewers
// and from outside, opening a document, and the name conflicts settled before copying.
// Each registers a process entry and hands the work to its file system's launcher; the
// result comes back through operationFinished() (KSFileRep_completion.cpp).
#include "model/KSFileRep.h"

#include "model/KSAppControllerInterface.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFileSystemRep.h"
#include "model/KSMultipleRep.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSViewerInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSEntryName.h"
#include "util/KSLog.h"
#include "util/KSStringAdditions.h"
#include "util/KSUserDefaults.h"

#include <QFileInfo>

namespace {

const QString kAlert = QStringLiteral("Alert");
const QString kSeenIntlOpenWarning = QStringLiteral("SeenIntlOpenWarning");

// QChar holds a UTF-16 unit, so "é" (233) counts and plain ASCII up to 127 does not. An empty text
// gives false.
bool hasUpperAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return true;
    }
    return false;
}

} // namespace

// A launcher answers non-zero when the work is under way and zero when it could not start. In the
// zero case the base class's operationFinished() is named explicitly, so the completion handling
// of this class does not run for work that never began. The returned bool means "started", not
// "succeeded".
bool KSFileRep::startedOrClosed(const QString& key, int launcherAnswer)
{
    if (launcherAnswer != 0)
        return true;
    // Nothing was started, so no result will come: the entry ends here.
    KSGenericRep::operationFinished(key, QVariant(), KSResultCode::Done);
    return false;
}

// --- Renaming -------------------------------------------------------------------------

bool KSFileRep::changeNameTo(const QString& newName)
{
    if (!fsRep())
        return false;
    if (newName == filename())
        return false; // nothing to rename; "overwriting" the entry with itself would remove it
    // A rename to anything but a single name would move the entry elsewhere or name nothing.
    if (!KSEntryName::isSingle(newName, separatorChar())) {
        KSAlertPanel::run(kAlert, QStringLiteral("%1 is not a valid file name").arg(newName));
        return false;
    }
    // A rep without a parent, or one that is its own parent, has no siblings, so there is no name
    // to collide with.
    const KSFileRep* up = parent();
    if (up && up != this && up->fileWithName(newName)) {
        const QString answer = KSAlertPanel::run(kAlert, QStringLiteral("%1 already exist!").arg(newName),
                                                 {QStringLiteral("Cancel"), QStringLiteral("Overwrite")});
        // Agreeing changes nothing in the table yet. The overwritten rep stays in its folder until
        // changeNameFinished() takes it out, so a failed rename does not lose it here.
        if (answer != QStringLiteral("Overwrite"))
            return false;
    }
    setIsUpperAscii(hasUpperAscii(newName));
    // The new name travels in the entry under "10", the key changeNameFinished() reads it back
    // from. Both places must use the same key. The rep keeps its old name until then.
    const QString key = startOperation(KSOperationCode::Rename, nullptr, {{QStringLiteral("10"), newName}});
    if (key.isEmpty())
        return false;
    return startedOrClosed(key, fsRep()->changeName(this, newName, key));
}

// Applies a rename to the reps in memory. The rep leaves its parent's table under the old name, is
// renamed, and goes back in under the new one, so a lookup by name keeps matching the table.
void KSFileRep::changeNameFinished(const KSProcessEntry& cell)
{
    // An entry without the key yields an empty string, which the next test treats like an
    // unchanged name: nothing is moved.
    const QString newName = cell.infoDict.value(QStringLiteral("10")).toString();
    if (newName.isEmpty() || newName == filename())
        return;
    KSFileRep* up = parent();
    const KSFileRepPtr self = sharedAs<KSFileRep>(); // the table may hold the last reference
    // With no table to move in, or no shared reference to put back into it, changing the name is
    // all that can be done.
    if (!up || up == this || !self) {
        setFilename(newName);
        return;
    }
    // This lookup must come before the rep is added again. When "a" is renamed to "b",
    // fileWithName("b") finds the old "b" here, but would find this rep after addFileRep(). The
    // shared pointer also keeps the old rep alive until deleteSelf() has told its viewers.
    const KSFileRepPtr overwritten = up->fileWithName(newName);
    up->removeRep(this);
    setFilename(newName);
    up->addFileRep(self);
    // The entry that was overwritten is gone on the host; viewers showing it learn so.
    if (overwritten && overwritten != self)
        overwritten->deleteSelf();
}

// --- Permissions, group, sizes ----------------------------------------------------------

bool KSFileRep::setPerms(int permissions, bool recursive, int changedFlag, bool directories, bool files)
{
    if (!fsRep())
        return false;
    // The entry carries no extra values: the requested mode and its flags go to the launcher
    // alone, and this rep's own permissions are not touched here.
    const QString key = startOperation(KSOperationCode::SetPermissions, nullptr, {}, true, false);
    if (key.isEmpty())
        return false;
    return startedOrClosed(key,
                           fsRep()->setPerms(permissions, this, recursive, changedFlag, directories, files, key));
}

// Works like setPerms(): true says that the change was started, and the group shown by this rep is
// not altered here.
bool KSFileRep::setGroup(const QString& group)
{
    if (!fsRep())
        return false;
    const QString key = startOperation(KSOperationCode::SetGroup, nullptr, {}, true, false);
    if (key.isEmpty())
        return false;
    return startedOrClosed(key, fsRep()->setGroup(group, this, key));
}

// True means that sizing has begun. No size is available when this returns; it comes with the
// operation's result.
bool KSFileRep::getSizeInfo()
{
    if (!fsRep())
        return false;
    const QString key = startOperation(KSOperationCode::Sizing, nullptr, {}, true, false);
    if (key.isEmpty())
        return false;
    return startedOrClosed(key, fsRep()->getSizeInfoFor(this, key));
}

// --- File operations --------------------------------------------------------------------

QString KSFileRep::destroyQuestion(const KSFileRep& doomed)
{
    // The question names what goes: the number of entries of a selection, or the entry's
    // name and the folder it is in, so that nobody destroys a folder thinking of a file.
    const KSFileRep* up = doomed.parent();
    // An empty folder marks an entry at the top of its tree, and the questions below then leave
    // out the "in ..." part.
    const QString folder = up && up != &doomed ? up->fullPath() : QString();
    // A selection is tested before the folder and file wordings because it has no single name to
    // show. Three entries in /tmp read "3 items in /tmp", and a lone one reads "1 item".
    if (doomed.isMultiple()) {
        const int count = doomed.fileCount();
        const QString items = count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
        return folder.isEmpty() ? QStringLiteral("Do you really want to destroy %1?").arg(items)
                                : QStringLiteral("Do you really want to destroy %1 in %2?").arg(items, folder);
    }
    if (folder.isEmpty())
        return QStringLiteral("Do you really want to destroy %1?").arg(doomed.fullPath());
    if (doomed.isDirectory())
        return QStringLiteral("Do you really want to destroy the folder \"%1\" in %2, with everything in it?")
            .arg(doomed.filename(), folder);
    // Both values go into one arg() call, which substitutes them in a single pass. With chained
    // calls a file named "a%2" would have part of its own name replaced by the folder.
    return QStringLiteral("Do you really want to destroy \"%1\" in %2?").arg(doomed.filename(), folder);
}

bool KSFileRep::confirmDestroy(const KSFileRep& doomed) const
{
    // Cancel comes first: it is the default button, which Return and an unattended answer take.
    const QString answer = KSAlertPanel::run(QStringLiteral("Kestrel"), destroyQuestion(doomed),
                                             {QStringLiteral("Cancel"), QStringLiteral("Destroy")});
    // Comparing with the one agreeing text makes any other answer, an empty one included, a
    // refusal.
    return answer == QStringLiteral("Destroy");
}

// Puts a rep for the entry about to be made into its directory before the work starts. Null means
// there is no placeholder, either because the operation makes no single new entry or because no
// directory or rep was available; fileOp() then uses the rep it was called on as target.
KSFileRepPtr KSFileRep::setupForFileOp(int op, const KSFileRepPtr& source, QVariantMap&)
{
    const KSFileRepPtr subject = source ? source : sharedAs<KSFileRep>();
    KSFileRep* directory = nullptr;
    KSFileRepPtr placeholder;
    switch (op) {
    case KSOperationCode::NewFile:
        directory = directoryAncestor();
        if (directory)
            placeholder = directory->newRepOfSameClass(KSFileType::PlainFile,
                                                       newNameForBase(QStringLiteral("NewFile"), directory));
        break;
    case KSOperationCode::NewFolder:
        directory = directoryAncestor();
        // The file system makes the directory rep itself, so without one no folder placeholder is
        // possible.
        if (directory && fsRep()) {
            placeholder = fsRep()->newDirectoryRep(newNameForBase(QStringLiteral("NewFolder"), directory));
            if (placeholder)
                placeholder->setPermissions(0777);
        }
        break;
    case KSOperationCode::Duplicate:
        // A selection is duplicated entry by entry by the back-ends; it has no single copy.
        if (subject && !subject->isMultiple()) {
            // The copy appears beside the original, in the same parent, with the same class and
            // file type. Only its name differs, as duplicateName() gives it.
            directory = subject->parent();
            placeholder = subject->newRepOfSameClass(subject->fileType(), subject->duplicateName());
        }
        break;
    default:
        return nullptr;
    }
    // A placeholder without a directory, such as the duplicate of a rep that has no parent, is
    // released here without having been shown.
    if (!directory || !placeholder)
        return nullptr;
    // The status is settled before the rep enters the table. validate() loads Stale reps only, so
    // a new folder marked Known is not listed before the host has created it.
    placeholder->setRepStatus(KSRepStatus::Known, false);
    directory->addFileRep(placeholder);
    return placeholder;
}

bool KSFileRep::fileOp(int op, const KSFileRepPtr& source) { return fileOp(op, source, nullptr); }

// The order is confirm, placeholder, process entry, launch. Each later step may fail, and the
// failure paths undo the placeholder that the earlier step put into its directory.
bool KSFileRep::fileOp(int op, const KSFileRepPtr& source, const KSViewerPtr& sourceViewer)
{
    if (!fsRep())
        return false;
    // Without a source the operation applies to this rep itself.
    const KSFileRepPtr subject = source ? source : sharedAs<KSFileRep>();
    if (!subject)
        return false;
    // Asked before anything is created, so a refusal leaves neither a placeholder nor a process
    // entry to clean up.
    if (op == KSOperationCode::Destroy && !confirmDestroy(*subject))
        return false;

    // The subject is stored under the operation code written as text, the same convention
    // copyLocalPath() follows for a save-back.
    QVariantMap info{{QString::number(op), QVariant::fromValue(subject)}};
    const KSFileRepPtr target = setupForFileOp(op, subject, info);
    if (sourceViewer) {
        // A weak pointer, so that a long operation does not keep a closed viewer alive.
        const QVariant viewer = QVariant::fromValue(std::weak_ptr<KSViewerInterface>(sourceViewer));
        // The viewer is recorded just for operations that make a new entry. New files and folders
        // ask for the result to be selected, while a duplicate is recorded with "NO". For other
        // codes the viewer is ignored.
        if (op == KSOperationCode::NewFolder || op == KSOperationCode::NewFile) {
            info.insert(QStringLiteral("SourceViewer"), viewer);
            if (target) {
                info.insert(QStringLiteral("TargetRep"), QVariant::fromValue(target));
                info.insert(QStringLiteral("TargetNeedsSelect"), QStringLiteral("YES"));
            }
        } else if (op == KSOperationCode::Duplicate) {
            info.insert(QStringLiteral("SourceViewer"), viewer);
            if (target) {
                info.insert(QStringLiteral("TargetRep"), QVariant::fromValue(target));
                info.insert(QStringLiteral("TargetNeedsSelect"), QStringLiteral("NO"));
            }
        }
    }

    // A placeholder whose operation never starts must not stay in its directory.
    auto dropPlaceholder = [&target] {
        // Without a placeholder the parent is null and nothing happens. The local target still
        // holds a reference, so the rep outlives its removal from the table.
        if (KSFileRep* directory = target ? target->parent() : nullptr)
            directory->removeRep(target.get());
    };
    const QString key = startOperation(op, subject, info, true, false);
    if (key.isEmpty()) {
        dropPlaceholder();
        return false;
    }
    // An operation without a placeholder, such as Destroy, passes this rep as target. The raw
    // pointers stay valid during the call because target and subject are held here.
    const int answer = fsRep()->fileOp(op, target ? target.get() : this, subject.get(), key);
    if (answer == 0) {
        dropPlaceholder();
        // The viewer is not sent to select and edit a rep that was never made.
        if (KSProcessEntryPtr cell = KSProcessPanelInterface::shared().processCellWithKey(key))
            cell->infoDict.remove(QStringLiteral("SourceViewer"));
    }
    return startedOrClosed(key, answer);
}

// --- Drops ------------------------------------------------------------------------------

int KSFileRep::dropOperationFor(const KSFileRep& source) const
{
    // The code follows from two yes/no facts. Local to local is a plain Copy; local to remote,
    // remote to local and remote to remote each have their own check code. A rep without a file
    // system counts as local, so dropping it on a remote folder gives LocalToRemoteCheck.
    const KSFileSystemRep* sourceFS = source.fsRep();
    const bool sourceLocal = !sourceFS || sourceFS->isLocal();
    const bool targetLocal = !fsRep() || fsRep()->isLocal();
    if (sourceLocal)
        return targetLocal ? KSOperationCode::Copy : KSOperationCode::LocalToRemoteCheck;
    return targetLocal ? KSOperationCode::RemoteToLocalCheck : KSOperationCode::RemoteToRemoteCheck;
}

// This rep is the target, and its file system launches the copy even when the source belongs to
// another one. The mode is handed through unchanged.
bool KSFileRep::remoteFileDropped(const KSFileRepPtr& source, int mode)
{
    if (!source || !fsRep())
        return false;
    const int code = dropOperationFor(*source);
    const QString key = startOperation(code, source, {}, true, true);
    if (key.isEmpty())
        return false;
    return startedOrClosed(key, fsRep()->remoteCopyRep(source.get(), this, mode, code, key));
}

// Turns paths from outside into reps of the local file system, then sends them on in one of two
// ways: a save-back transfers a single document into this rep's parent, and any other code becomes
// an ordinary drop of a selection onto this rep, with the operation chosen again from the two file
// systems.
bool KSFileRep::copyLocalPath(const QStringList& paths, int op)
{
    KSFileSystemRep* local = KSAppControllerInterface::shared().getLocalViewer(0);
    if (!local) {
        KSLog::error("KSFileRep", "copyLocalPath", QStringLiteral("No local file system for dropped paths"));
        return false;
    }
    KSFileRepList reps;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        KSFileRepPtr rep;
        if (info.isDir()) {
            rep = local->directoryForPath(info.absoluteFilePath());
            // invalidateStatus() turns a settled status into Stale and validate() loads Stale reps
            // only, so the pair is needed to have a folder listed afresh.
            if (rep) {
                rep->setFileType(KSFileType::Directory);
                rep->invalidateStatus();
                rep->validate();
            }
        } else {
            // A file is found through its folder: "/tmp/a.txt" is looked up as "a.txt" in "/tmp".
            // The folder is refreshed first because a file made since the last listing has no rep
            // yet.
            const KSFileRepPtr directory = local->directoryForPath(info.absolutePath());
            if (directory) {
                directory->invalidateStatus();
                directory->validate();
                rep = directory->fileWithName(info.fileName());
            }
        }
        // One bad path does not stop the drop; the remaining ones are still copied.
        if (!rep) {
            KSLog::error("KSFileRep", "copyLocalPath", QStringLiteral("%1 does not exist!").arg(path));
            continue;
        }
        rep->setIsForeign(true);
        reps.append(rep);
    }
    // Also guards reps.first() below, which must not be called on an empty list.
    if (reps.isEmpty())
        return false;

    // Here this rep is the document being replaced, so the copy goes into its parent folder. Only
    // the first path is used, and a rep without a separate parent has nowhere to save to.
    if (op == KSOperationCode::SaveBackCheck) {
        KSFileRep* into = parent();
        if (!fsRep() || !into || into == this)
            return false;
        // The entry names this rep as source and target, as the document monitor looks a
        // running save-back up; the local copy travels under the code's text.
        const KSFileRepPtr document = reps.first();
        const QString key = startOperation(op, sharedAs<KSFileRep>(),
                                           {{QString::number(op), QVariant::fromValue(document)}}, true, true);
        if (key.isEmpty())
            return false;
        return startedOrClosed(key, fsRep()->localToRemote(document.get(), into, op, key));
    }
    // Even a single path is wrapped in a multiple rep, so remoteFileDropped() gets one source
    // however many paths were dropped.
    const std::shared_ptr<KSMultipleRep> dropped = local->newMultipleRep(reps);
    if (!dropped)
        return false;
    dropped->setIsForeign(true);
    return remoteFileDropped(dropped, 0);
}

// --- Opening a document -----------------------------------------------------------------

bool KSFileRep::openDocument()
{
    if (!isReadable()) {
        KSAlertPanel::run(kAlert, QStringLiteral("Cannot open this file because it is not readable"));
        return false;
    }
    if (!isOpenable()) {
        KSAlertPanel::run(kAlert, QStringLiteral("Cannot open this type of file"));
        return false;
    }
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    // The name is examined as well as the flag, so a rep whose flag was not set still gets the
    // warning. Once the stored default is true, the question is skipped and such documents open
    // directly.
    if ((isUpperAscii() || hasUpperAscii(filename())) && !defaults.boolForKey(kSeenIntlOpenWarning)) {
        const QString never = QStringLiteral("Abort and don't show me this message any more");
        const QString answer = KSAlertPanel::run(
            kAlert,
            QStringLiteral("This file contains international characters wich may not translate correctly to the "
                           "local system. For that reason, local editing of this document may fail"),
            {QStringLiteral("Try anyway"), QStringLiteral("Abort"), never});
        // This answer also gives up the present opening. If the default cannot be stored, the
        // failure is logged and the question returns next time.
        if (answer == never) {
            if (!defaults.writePersistentDefaults(kSeenIntlOpenWarning, QStringLiteral("YES")))
                KSLog::error("KSFileRep", "openDocument", QStringLiteral("Could not store %1").arg(kSeenIntlOpenWarning));
            return false;
        }
        if (answer != QStringLiteral("Try anyway"))
            return false;
    }
    // Without a file system there is nobody to ask, and the document is opened unmonitored.
    const bool monitor = fsRep() && fsRep()->monitoresDocs();
    return KSDocumentMonitorInterface::shared().openNewDocument(sharedAs<KSFileRep>(), monitor);
}

// --- Name conflicts before copying ------------------------------------------------------

std::optional<KSFileRepList> KSFileRep::assembleFilesForOp(int op, const KSFileRep* target, const QString& key)
{
    // The result has three meanings: a filled list is what to work on, an empty list means nothing
    // is left, and no value means the user stopped the whole operation.
    const KSFileRepList reps = assembleFiles();
    const bool asks = op == KSOperationCode::Move || op == KSOperationCode::Copy || op == KSOperationCode::Link
                      || op == 22 || op == 23;
    // Other codes put nothing under an existing name that has to be asked about here, and without
    // a target there is no folder to compare with, so the full list goes back.
    if (!asks || !target)
        return reps;

    KSProcessPanelInterface& panel = KSProcessPanelInterface::shared();
    const QString targetPath = target->fullPath();
    // A single entry cannot usefully be skipped, so the choice is Replace or Stop, and any answer
    // but 1 ends the operation.
    if (!isMultiple()) {
        KSFileRepList kept;
        for (const KSFileRepPtr& rep : reps) {
            if (target->fileWithName(rep->filename())) {
                const QChar separator = target->fsRep() ? target->fsRep()->separatorChar() : QLatin1Char('/');
                const QString path =
                    KSStringAdditions::stringByAppendingPathComponent(targetPath, rep->filename(), separator);
                const int answer = panel.warningForOpKey(key, QStringLiteral("%1 already exist").arg(path),
                                                         QStringLiteral("Replace"), QStringLiteral("Stop"), {}, {},
                                                         nullptr);
                if (answer != 1)
                    return std::nullopt;
            }
            kept.append(rep);
        }
        return kept;
    }

    enum Answer { Replace = 1, Skip = 2 };
    const QChar separator = target->fsRep() ? target->fsRep()->separatorChar() : QLatin1Char('/');
    KSFileRepList kept;
    // The panel may set repeat through the pointer it is given, and lastAnswer is then used for
    // later conflicts. If a, b and c all exist and the user skips a with repeat set, b and c are
    // skipped unasked and the result is an empty list, not a stop.
    bool repeat = false;
    int lastAnswer = 0;
    for (const KSFileRepPtr& rep : reps) {
        // Entries without a conflict are kept without a question, whatever was answered for
        // others.
        if (!target->fileWithName(rep->filename())) {
            kept.append(rep);
            continue;
        }
        int answer = lastAnswer;
        // The first conflict is always put to the user, since lastAnswer is still 0.
        if (!repeat || lastAnswer == 0) {
            // Joined as a path, so that a file in the root folder reads "/name", not "//name".
            const QString path = targetPath.isEmpty() ? rep->filename()
                                            : KSStringAdditions::stringByAppendingPathComponent(targetPath, rep->filename(), separator);
            answer = panel.warningForOpKey(key, QStringLiteral("%1 already exist").arg(path),
                                           QStringLiteral("Replace"), QStringLiteral("Skip"), QStringLiteral("Stop"),
                                           {}, &repeat);
            lastAnswer = answer;
        }
        if (answer == Replace)
            kept.append(rep);
        else if (answer != Skip)
            return std::nullopt; // "Stop", or nobody could be asked
    }
    return kept;
}

// An empty string stands both for a stop and for nothing left to do. A caller that must tell them
// apart needs assembleFilesForOp().
QString KSFileRep::assembleFileNamesForOp(int op, const KSFileRep* target, const QString& key)
{
    const std::optional<KSFileRepList> reps = assembleFilesForOp(op, target, key);
    if (!reps || reps->isEmpty())
        return QString();
    return assembleFileNames(*reps);
}

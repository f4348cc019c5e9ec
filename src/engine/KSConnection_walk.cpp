/*
 * Walks a tree depth first: the one-argument entry checks the state, refreshes what a check needs
 * and starts one walk for each selected item. For a directory that is descended into, the walk
 * loads the listing, moves the current paths one level down, handles the entries, moves the paths
 * back up and only then runs the directory's own step. m_srcDir, m_targetDir and m_currentTransfer
 * hold the current position and are shared by all levels, so each way in must be matched by a way
 * out. Results travel up as KSResultCode values, with the texts gathered in m_errorString.
 */
#include "engine/KSConnection.h"

#include "engine/KSFileHandle.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSMultipleRep.h"
#include "util/KSEntryName.h"
#include "util/KSPrintableText.h"
#include "util/KSStringAdditions.h"

// The recursive walk over a source tree, shared by deleting, copying within one host,
// sizing, setting permissions and the checking phase of a transfer. It runs on the
// operation's worker thread and drives the back-end's primitives.

using Code = KSOperationCode;
using Result = KSResultCode;

bool KSConnection::isCheckingCode(int op)
{
    return op == Code::RemoteToLocalCheck || op == Code::LocalToRemoteCheck || op == Code::OpenDocumentCheck ||
           op == Code::SaveBackCheck || op == Code::RemoteToRemoteCheck;
}

bool KSConnection::isTransferCode(int op)
{
    return op == Code::RemoteToLocalTransfer || op == Code::LocalToRemoteTransfer ||
           op == Code::OpenDocumentTransfer || op == Code::SaveBackTransfer || op == Code::RemoteToRemoteTransfer;
}

bool KSConnection::isWithinHostCopyCode(int op)
{
    return op == Code::Move || op == Code::Copy || op == Code::Duplicate || op == 26;
}

bool KSConnection::isLocalTargetCode(int op)
{
    return op == Code::RemoteToLocalTransfer || op == Code::OpenDocumentTransfer;
}

bool KSConnection::isLocalRep(const KSFileRep* rep) const
{
    return rep->isLocal() || (rep->fsRep() && rep->fsRep()->isLocal());
}

// True only when the source side is the local disk. The walk and ownStep() must both ask this: the
// first then does not descend, and the second treats the link as an item instead of skipping it as
// a directory.
bool KSConnection::isLocalFolderLink(int op, const KSFileRep* rep) const
{
    return (op == Code::LocalToRemoteCheck || op == Code::SaveBackCheck || op == Code::LocalToRemoteTransfer ||
            op == Code::SaveBackTransfer) &&
           rep->isLink() && isLocalRep(rep);
}

QChar KSConnection::operationSeparator() const
{
    return m_connectionObject ? m_connectionObject->separatorChar() : QLatin1Char('/');
}

// The Failed returned here ends the walk of the enclosing directory, so no parent is deleted or
// finished with a refused entry still in it.
int KSConnection::refuseUnsafeName(const QString& name, const QString& where)
{
    // The name is data from a listing; it is quoted, never interpreted.
    m_errorString += QStringLiteral("Refusing the name \"%1\" in %2: it is not a single file name\n")
                         .arg(KSPrintableText::from(name), KSPrintableText::from(where));
    return Result::Failed;
}

int KSConnection::recursiveOp(int op, KSFileHandle* handle)
{
    if (m_connStatus.load() == 0)
        return Result::Killed;
    if (!m_srcRep)
        return Result::Failed;
    // These checks read a remote source, so the listing holding the selected item is loaded again
    // before the walk relies on it. A rep without a parent has no such listing and is refused.
    if (op == Code::RemoteToLocalCheck || op == Code::OpenDocumentCheck || op == Code::RemoteToRemoteCheck) {
        KSFileRep* parent = m_srcRep->parent();
        if (!parent) {
            m_errorString += QStringLiteral("%1 has no directory to be listed\n").arg(m_srcRep->filename());
            return Result::Failed;
        }
        const int loaded = synchronousValidate(parent, false, true);
        if (loaded != Result::Done)
            return loaded;
    }
    // A check builds its item tree from nothing. m_currentTransfer is cleared along with the list,
    // so the first item lands at the top level and not under an item of an earlier check.
    if (isCheckingCode(op)) {
        m_transferObjects.clear();
        m_currentTransfer = nullptr;
    }

    if (!m_srcRep->isMultiple())
        return recursiveOp(op, m_srcRep.get(), QString(), handle);

    // One item's failure does not keep the other selected items from being tried; only a kill or a
    // stop by the user ends the loop. The last answer other than Done is returned: Done, Failed,
    // Done gives Failed.
    int remembered = Result::Done;
    const KSFileRepList selected = static_cast<KSMultipleRep*>(m_srcRep.get())->selectedArray();
    for (const KSFileRepPtr& rep : selected) {
        const int answer = recursiveOp(op, rep.get(), QString(), handle);
        if (m_connStatus.load() == 0)
            return Result::Killed;
        if (answer == Result::StoppedByUser)
            return Result::StoppedByUser;
        if (answer != Result::Done)
            remembered = answer;
    }
    return remembered;
}

int KSConnection::recursiveOp(int op, KSFileRep* rep, const QString& newName, KSFileHandle* handle)
{
    if (m_connStatus.load() == 0)
        return Result::Killed;
    // Failed copies are counted in ownStep(), also across selected items. With a sixth failure the
    // count is 6, and every later item is turned away here.
    if (m_errorCount > 5)
        return Result::Failed;
    if (!rep)
        return Result::Failed;

    // Names become parts of paths on both hosts, and of local paths in a download. A name a
    // server that trims its arguments would read as "." or ".." is no entry to walk either.
    if (!KSEntryName::isSingle(rep->filename()) || KSEntryName::isDotNameWhenTrimmed(rep->filename().toUtf8()))
        return refuseUnsafeName(rep->filename(), m_srcDir);
    // Only the item a walk starts with can carry a new name; its entries are passed an empty one
    // and keep their own.
    if (!newName.isEmpty() && !KSEntryName::isSingle(newName))
        return refuseUnsafeName(newName, m_targetDir);

    // Deleting a link to a directory removes the link: the walk never goes through it into
    // the entries of the directory it points at. Nor does the check of a transfer from the
    // local disks: such a link is one item with its own question, like any link.
    const bool descend = rep->isDirectory() && (op != Code::SetPermissions || m_recursiveFlag) &&
                         !(op == Code::Destroy && rep->isLink()) && !isLocalFolderLink(op, rep);
    if (descend) {
        const int loaded = loadEntries(op, rep);
        if (loaded != Result::Done)
            return loaded;

        const QString previousTargetDir = m_targetDir;
        KSFileTransfer* previousTransfer = m_currentTransfer;
        int result = Result::Done;
        // Sizing needs the listings only, so it changes neither paths nor remote directories, and
        // must skip leaveDirectory() as well.
        if (op != Code::Sizing)
            result = enterDirectory(op, rep, newName, previousTargetDir);
        if (result == Result::Done) {
            // A copy of the entries: a listing loaded meanwhile may replace the table.
            const KSFileTable entries = rep->fileDict();
            for (const KSFileRepPtr& entry : entries) {
                const int answer = recursiveOp(op, entry.get(), QString(), handle);
                // A kill, a stop or a failure ends the walk; a directory whose entries were
                // not all handled must not get its own step (a delete would remove it).
                if (answer == Result::Failed || answer == Result::StoppedByUser || answer == Result::Killed ||
                    answer == Result::Fatal || answer == Result::ConnectionFailed) {
                    result = answer;
                    break;
                }
            }
        }
        // The way back is taken even when entering or an entry failed, because enterDirectory()
        // extends both paths before anything in it can fail. The first failure is kept over one
        // from going back.
        m_currentTransfer = previousTransfer;
        if (op != Code::Sizing) {
            const int back = leaveDirectory(op, previousTargetDir);
            if (result == Result::Done)
                result = back;
        }
        if (result != Result::Done)
            return result;
        // A kill that came in during the last entry is caught here, before the directory itself is
        // removed or changed.
        if (m_connStatus.load() == 0)
            return Result::Killed;
    }
    return ownStep(op, rep, newName, handle);
}

// Local directories are read afresh each time. A remote listing already Known is reused, except in
// the two checks named here, which load it again.
int KSConnection::loadEntries(int op, KSFileRep* rep)
{
    if (isLocalRep(rep))
        return rereadLocalDirectory(rep);
    if (op == Code::RemoteToLocalCheck || op == Code::RemoteToRemoteCheck || rep->repStatus() != KSRepStatus::Known)
        return synchronousValidate(rep, false, false);
    return Result::Done;
}

// With "/" as separator, m_srcDir "/a", m_targetDir "/t", a rep "b" and the new name "c", the
// paths become "/a/b" and "/t/c". Below a renamed directory the two sides therefore differ.
int KSConnection::enterDirectory(int op, KSFileRep* rep, const QString& newName, const QString& previousTargetDir)
{
    const QChar separator = operationSeparator();
    m_targetDir = KSStringAdditions::stringByAppendingPathComponent(
        m_targetDir, newName.isEmpty() ? rep->filename() : newName, separator);
    m_srcDir = KSStringAdditions::stringByAppendingPathComponent(m_srcDir, rep->filename(), separator);

    int changed = Result::Done;
    if (isCheckingCode(op)) {
        reportProgress(11, QStringLiteral("Checking %1").arg(rep->filename()));
        KSFileTransferPtr item = KSFileTransfer::newWithRep(rep->sharedAs<KSFileRep>());
        // Added before m_currentTransfer moves on to it; the other way round the item would be
        // added to itself.
        addTransferItem(item);
        m_currentTransfer = item.get();
    } else if (op == Code::Destroy) {
        // Deleting works on the source path but through the target handle; leaveDirectory() does
        // the same.
        changed = cdToDir(m_srcDir, targetHandle().get());
    } else if (isWithinHostCopyCode(op)) {
        changed = cdToDir(m_srcDir, srcHandle().get());
        // The target handle goes to the parent first, since a new name is passed to
        // makeRemoteDirectory() bare, without a path. That call's answer is not looked at: the
        // change into m_targetDir decides whether the copy can go on.
        if (changed == Result::Done)
            changed = cdToDir(previousTargetDir, targetHandle().get());
        if (changed == Result::Done) {
            makeRemoteDirectory(newName.isEmpty() ? m_targetDir : newName);
            changed = cdToDir(m_targetDir, targetHandle().get());
        }
    }
    if (changed != Result::Done) {
        updateErrorString();
        return Result::Failed;
    }
    return Result::Done;
}

int KSConnection::leaveDirectory(int op, const QString& previousTargetDir)
{
    const QChar separator = operationSeparator();
    m_targetDir = KSStringAdditions::stringByDeletingLastPathComponent(m_targetDir, separator).value_or(QString());
    m_srcDir = KSStringAdditions::stringByDeletingLastPathComponent(m_srcDir, separator).value_or(QString());

    int changed = Result::Done;
    if (op == Code::Destroy) {
        changed = cdToDir(m_srcDir, targetHandle().get());
    } else if (isWithinHostCopyCode(op)) {
        changed = cdToDir(m_srcDir, srcHandle().get());
        // Tried even when the source handle could not go back, so that both handles are moved
        // where possible; the source's failure is the one reported.
        const int target = cdToDir(previousTargetDir, targetHandle().get());
        if (changed == Result::Done)
            changed = target;
    }
    if (changed != Result::Done) {
        updateErrorString();
        return Result::Failed;
    }
    return Result::Done;
}

void KSConnection::addTransferItem(const KSFileTransferPtr& item)
{
    // For a directory "d" holding "f", "d" goes into m_transferObjects and "f" into the item of
    // "d".
    if (m_currentTransfer)
        m_currentTransfer->addTransferObject(item);
    else
        m_transferObjects.append(item);
}

int KSConnection::ownStep(int op, KSFileRep* rep, const QString& newName, KSFileHandle* handle)
{
    if (op == Code::SetPermissions)
        return setPremissions(m_perms, rep);
    if (op == Code::Destroy)
        return removeRep(rep, handle);
    // A directory's work was done on the way in: enterDirectory() made it or added its item. A
    // local link to a directory was not entered, so it goes on and gets its item below.
    if (rep->isDirectory() && !isLocalFolderLink(op, rep))
        return Result::Done;
    if (isWithinHostCopyCode(op)) {
        const int copied = copyRep(rep, newName);
        if (copied == Result::Failed) {
            ++m_errorCount;
            return Result::Failed;
        }
        return copied;
    }
    if (isCheckingCode(op))
        addTransferItem(KSFileTransfer::newWithRep(rep->sharedAs<KSFileRep>()));
    return Result::Done;
}

/*
 * Keeps one file system's tree of reps and answers paths with reps from it, making missing
 * directories as a lookup goes. A drop enters at remoteCopyRep(), which picks the launcher from
 * which of the two sides is local. Viewers register in a list that display calls are passed on to,
 * and removing the last one closes the connection. Running operations are kept in a second list:
 * while it holds an entry, periodic invalidation is held back and the viewers show what runs. The
 * destructor cuts the callbacks first and then the back references of the reps.
 */
#include "model/KSFileSystemRep.h"

#include "model/KSAppControllerInterface.h"
#include "model/KSCodes.h"
#include "model/KSFSInfo.h"
#include "model/KSFileRep.h"
#include "model/KSIdentityNumber.h"
#include "model/KSMultipleRep.h"
#include "model/KSViewerFactory.h"
#include "model/KSViewerInterface.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSDelayedCall.h"
#include "util/KSLog.h"
#include "util/KSNotificationCenter.h"
#include "util/KSProcessEnd.h"
#include "util/KSStringAdditions.h"

#include <QStandardPaths>
#include <QTimer>

#include <exception>

namespace {

// The last component of a path split at the file system's own separator only: a remote
// name may hold the other one.
QString lastComponent(const QString& path, QChar separator)
{
    // Without a separator lastIndexOf() gives -1, so mid(0) answers the whole text. With '/' as
    // separator, "a/b.txt" is cut after index 1 and gives "b.txt"; a path that ends in the
    // separator gives an empty name.
    return path.mid(path.lastIndexOf(separator) + 1);
}

// Clears the back reference of every rep of a subtree.
void detachTree(KSFileRep* rep)
{
    // The null test lets the destructor pass a root that was never set.
    if (!rep)
        return;
    rep->setFsRep(nullptr);
    if (KSFSInfoPtr info = rep->fsInfo())
        info->setFsRep(nullptr);
    for (const KSFileRepPtr& child : rep->fileDict())
        detachTree(child.get());
}

// A missing tool is logged and answered as an empty path, so a caller has to test for empty before
// running it.
QString findTool(const char* program, const char* missingMessage)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
    if (path.isEmpty())
        KSLog::error("KSFileSystemRep", "defaultLocalTool", QString::fromLatin1(missingMessage));
    return path;
}

} // namespace

KSFileSystemRep::KSFileSystemRep()
    : m_identity(KSIdentityNumber::next())
    , m_localArchiverPath(defaultLocalArchiverPath())
    , m_localCompressPath(defaultLocalCompressPath())
    , m_localUncompressPath(defaultLocalUncompressPath())
    , m_invalidationTime(defaultInvalidationTime())
{
    // The callback captures this, so the registration must not outlive the object; the destructor
    // removes it first.
    KSNotificationCenter::privateCenter().addObserver(this, KSFSInfo::volumeNotificationName(this), this,
                                                      [this](const KSNotification&) { loadFsInfo(); });
}

KSFileSystemRep::~KSFileSystemRep()
{
    // Notifications, delayed calls and timers can all call back into this object, so they are cut
    // before the tree is touched.
    KSNotificationCenter::privateCenter().removeObserver(this);
    KSDelayedCall::cancelAll(this);
    stopTimers();
    if (KSProcessEnd::isEnding()) {
        // Nothing runs after this but the end of the process: the tree is left to it rather
        // than walked and freed entry by entry.
        KSProcessEnd::keep(m_rootRep);
        KSProcessEnd::keep(m_homeDirectoryRep);
    } else {
        // Reps that a viewer or a process entry still holds must not reach a freed file system.
        detachTree(m_rootRep.get());
        // The home rep is set independently of the root and need not hang below it, so it gets its
        // own pass. Where it is part of the tree the second pass only sets null again.
        if (m_homeDirectoryRep)
            detachTree(m_homeDirectoryRep.get());
    }
    // Volume records are shared and may be held elsewhere, and one added through addFSInfo() need
    // not belong to a rep of the tree, so each is detached here as well.
    for (const KSFSInfoPtr& info : std::as_const(m_fsInfoObjects))
        info->setFsRep(nullptr);
}

KSViewerFactory& KSFileSystemRep::viewerFactory() const { return KSViewerFactory::shared(); }

// directoryForPath() makes its missing directories through this method, so a back-end's override
// decides their class.
KSFileRepPtr KSFileSystemRep::newDirectoryRep(const QString& name)
{
    return KSFileRep::newWithType(KSFileType::Directory, name, this);
}

std::shared_ptr<KSMultipleRep> KSFileSystemRep::newMultipleRep(const KSFileRepList& reps)
{
    return KSMultipleRep::newWithReps(reps, this);
}

// --- Local tools ------------------------------------------------------------------------

QString KSFileSystemRep::defaultLocalCompressPath()
{
    // The static is initialised once per process, so PATH is searched and a failure logged only
    // once. An empty result is kept too: a tool installed later is not found until the next start.
    static const QString path = findTool("gzip", "Cannot find local compress program");
    return path;
}

QString KSFileSystemRep::defaultLocalUncompressPath()
{
    static const QString path = findTool("gunzip", "Cannot find local uncompress program");
    return path;
}

QString KSFileSystemRep::defaultLocalArchiverPath()
{
    static const QString path = findTool("tar", "Cannot find local tar program");
    return path;
}

// --- Paths and reps ---------------------------------------------------------------------

KSFileRepPtr KSFileSystemRep::_directoryForPath(const QString& path) const
{
    // Walks down from the root one name at a time and makes nothing. The last rep may be a plain
    // file, which is why directoryForPath() still tests isDirectory() on the result.
    if (!m_rootRep)
        return nullptr;
    KSFileRepPtr current = m_rootRep;
    const QStringList components = KSStringAdditions::pathComponentsWithSeparator(path, m_separatorChar);
    for (const QString& component : components) {
        // A component equal to the separator stands for the root, where the walk already is.
        // Splitting uses the separator character and this test the separator string, so the two
        // settings have to be changed together.
        if (component == m_separatorString)
            continue;
        current = current->fileWithName(component);
        if (!current)
            return nullptr;
    }
    return current;
}

KSFileRepPtr KSFileSystemRep::directoryForPath(const QString& requested)
{
    // The home path is answered without a walk. The test for an empty home path keeps an empty
    // request from matching it and passing as the home directory.
    if (m_homeDirectoryRep && !m_homePath.isEmpty() && requested == m_homePath)
        return m_homeDirectoryRep;
    if (requested == m_separatorString)
        return m_rootRep;
    if (requested.isEmpty()) {
        KSLog::error("KSFileSystemRep", "directoryForPath", QStringLiteral("Empty Path, cannot return Directory Rep"));
        return nullptr;
    }
    // "a/b/" names the directory "a/b": a trailing separator would make a nameless rep.
    QString path = requested;
    // The size test keeps a lone separator, the root's own path. With '/' as separator, "//"
    // shrinks to "/", and the call below then passes the home and root tests again with the
    // shortened path.
    while (path.size() > 1 && path.endsWith(m_separatorChar))
        path.chop(1);
    if (path != requested)
        return directoryForPath(path);

    // A plain file found under this name is no answer; the code goes on to make a directory rep.
    KSFileRepPtr found = _directoryForPath(path);
    if (found && found->isDirectory())
        return found;
    if (!m_rootRep)
        return nullptr;

    // Make the missing directory, and through the recursion every missing ancestor.
    const QString parentPath =
        KSStringAdditions::stringByDeletingLastPathComponent(path, m_separatorChar).value_or(m_separatorString);
    // With only "/a" known, "/a/b/c" asks for "/a/b", which asks for "/a" and finds it; b is then
    // added under a, and c under b. The recursion ends at the latest at the root.
    KSFileRepPtr parent = directoryForPath(parentPath);
    if (!parent)
        return nullptr;
    KSFileRepPtr rep = newDirectoryRep(lastComponent(path, m_separatorChar));
    if (!rep) {
        KSLog::error("KSFileSystemRep", "directoryForPath",
                     QStringLiteral("FATAL error, could not allocate directory object!!"));
        return nullptr;
    }
    // A rep the parent does not take is dropped, so the caller gets null and not a directory
    // outside the tree.
    if (!parent->addFileRep(rep))
        return nullptr;
    return rep;
}

KSFileRepPtr KSFileSystemRep::repFromDict(const QVariantMap& dict)
{
    if (dict.isEmpty()) {
        KSLog::error("KSFileSystemRep", "repFromDict", QStringLiteral("INVALID DICT CANNOT CREATE REP"));
        return nullptr;
    }
    const QString path = dict.value(QStringLiteral("RepFullPath")).toString();
    KSFileRepPtr rep;
    // A true RepType marks a directory. Otherwise the path is split into parent and name, and a
    // file rep is made under the parent if none has that name.
    if (KSBoolText::isTrue(dict.value(QStringLiteral("RepType")))) {
        rep = path == m_separatorString ? m_rootRep : directoryForPath(path);
    } else if (!path.isEmpty()) {
        const std::optional<QString> parentPath =
            KSStringAdditions::stringByDeletingLastPathComponent(path, m_separatorChar);
        KSFileRepPtr parent = parentPath ? directoryForPath(*parentPath) : nullptr;
        const QString name = lastComponent(path, m_separatorChar);
        // The name is empty when the saved path ends in a separator; no rep is made then and the
        // fallback below applies.
        if (parent && !name.isEmpty()) {
            rep = parent->fileWithName(name);
            if (!rep) {
                rep = parent->newRepOfSameClass(KSFileType::PlainFile, name);
                if (rep && !parent->addFileRep(rep))
                    rep.reset();
            }
        }
    }
    if (rep)
        return rep;
    // A saved path that leads nowhere still gives the viewer a place to open: the home directory,
    // or the root without one. The result is null only when neither is set.
    return m_homeDirectoryRep ? m_homeDirectoryRep : m_rootRep;
}

void KSFileSystemRep::setHomeDirectoryRep(const KSFileRepPtr& rep)
{
    m_homeDirectoryRep = rep;
    if (rep)
        rep->setFileType(KSFileType::HomeDirectory);
}

KSFileRepPtr KSFileSystemRep::viewerRootRep() const
{
    // In home-only mode without a home directory this is null, even when a root exists.
    return m_homeOnly ? m_homeDirectoryRep : m_rootRep;
}

void KSFileSystemRep::validateParentsOfHome()
{
    if (!m_homeDirectoryRep)
        return;
    // The home rep itself keeps its status; marking begins at its parent. The walk stops at a null
    // parent and also at a rep that is its own parent, which would otherwise loop forever.
    const KSFileRep* previous = m_homeDirectoryRep.get();
    for (KSFileRep* p = previous->parent(); p && p != previous; previous = p, p = p->parent())
        p->setRepStatus(KSRepStatus::HomeAncestor, false);
}

// --- Transfers on a drop ----------------------------------------------------------------

int KSFileSystemRep::remoteCopyRep(KSFileRep* source, KSFileRep* target, int mode, int op, const QString& key)
{
    if (!source || !target)
        return 0;
    KSFileSystemRep* sourceFS = source->fsRep();
    // A source without a file system counts as local. Past the local tests below, sourceFS is
    // therefore never null.
    const bool sourceLocal = !sourceFS || sourceFS->isLocal();
    if (sourceLocal && isLocal())
        return fileOp(op, target, source, key);
    try {
        if (!target->isWritable()) {
            const QString answer = KSAlertPanel::run(
                QStringLiteral("Alert"),
                QStringLiteral("%1 may not be writable, file transfer is likely to fail").arg(target->fullPath()),
                {QStringLiteral("Abort"), QStringLiteral("Try Anyway")});
            // Only the answer "Abort" stops the transfer; any other answer goes on to the
            // launchers.
            if (answer == QStringLiteral("Abort"))
                return 0;
        }
        if (sourceLocal)
            return localToRemote(source, target, op, key);
        // A download is started on the source's file system, since that is the remote side; an
        // upload is started on this one.
        if (isLocal())
            return sourceFS->remoteToLocal(source, target, op, key);
        if (sourceFS->transferStyle() != transferStyle()) {
            KSAlertPanel::run(
                QStringLiteral("Alert"),
                QStringLiteral("The source and target connection must have the same protocol, either FTP or UNIX(SSH)"));
            return 0;
        }
        return remoteToRemoteStart(source, target, key);
    } catch (const std::exception& e) {
        // An exception from a launcher becomes 0, the same answer as for a transfer that was not
        // started.
        KSLog::error("KSFileSystemRep", "remoteCopyRep", QString::fromLocal8Bit(e.what()));
        return 0;
    } catch (...) {
        KSLog::error("KSFileSystemRep", "remoteCopyRep", QStringLiteral("unknown exception"));
        return 0;
    }
}

int KSFileSystemRep::openRemoteDocument(KSFileRep* rep, const QString& localPath, const QString& key)
{
    KSFileSystemRep* local = KSAppControllerInterface::shared().getLocalViewer(0);
    if (!local)
        return 0;
    // The local file system makes the directory rep if the tree lacks it, while the fetch itself
    // runs on this file system.
    KSFileRepPtr directory = local->directoryForPath(localPath);
    if (!directory)
        return 0;
    return remoteToLocal(rep, directory.get(), KSOperationCode::OpenDocumentCheck, key);
}

// --- Viewers ----------------------------------------------------------------------------

void KSFileSystemRep::addViewer(const KSViewerPtr& viewer)
{
    if (viewer && !m_displayList.contains(viewer))
        m_displayList.append(viewer);
}

void KSFileSystemRep::removeViewer(const KSViewerInterface* viewer)
{
    // The count matters: removing an unknown viewer from an already empty list must not close the
    // connection again.
    const qsizetype removed =
        m_displayList.removeIf([viewer](const KSViewerPtr& v) { return v.get() == viewer; });
    if (removed > 0 && m_displayList.isEmpty())
        closeConnection();
}

KSViewerPtr KSFileSystemRep::mainViewer() const
{
    return m_displayList.isEmpty() ? nullptr : m_displayList.first();
}

void KSFileSystemRep::updateViewers()
{
    // Volume records and the root are marked before the viewers are told, so that the viewers meet
    // the new status when they update.
    invalidateFSInfo();
    if (m_rootRep)
        m_rootRep->invalidateStatus();
    // The loop runs over a copy because a viewer's update may add or remove viewers, which would
    // upset an iteration over the member. The copy also keeps each viewer alive until its turn is
    // over. The other display calls do the same.
    const QList<KSViewerPtr> viewers = m_displayList;
    for (const KSViewerPtr& viewer : viewers)
        viewer->updateViewer();
}

void KSFileSystemRep::updateDisplaysFor(KSFileRep* rep)
{
    const QList<KSViewerPtr> viewers = m_displayList;
    for (const KSViewerPtr& viewer : viewers)
        viewer->updateDisplayFor(rep);
}

void KSFileSystemRep::duplicateCurrentViewer() { viewerFactory().duplicateCurrentViewer(); }

void KSFileSystemRep::displayAvailSpace()
{
    const QList<KSViewerPtr> viewers = m_displayList;
    for (const KSViewerPtr& viewer : viewers)
        viewer->displayAvailSpace();
}

void KSFileSystemRep::dragMenuCallBack(const QVariant& argument)
{
    const QList<KSViewerPtr> viewers = m_displayList;
    for (const KSViewerPtr& viewer : viewers)
        viewer->dragMenuCallBack(argument);
}

KSFileRepList KSFileSystemRep::repsToCheckModified() const
{
    // All viewers are handed the same list to fill. The cast is needed because they take a file
    // system that is not const.
    KSFileRepList reps;
    for (const KSViewerPtr& viewer : m_displayList)
        viewer->repArrayFor(const_cast<KSFileSystemRep*>(this), reps);
    return reps;
}

// --- Running operations -----------------------------------------------------------------

void KSFileSystemRep::addOpCell(const KSProcessEntryPtr& cell)
{
    if (!cell || m_currentOps.contains(cell))
        return;
    m_currentOps.append(cell);
    // Caches must not be dropped under a running operation, so the timer stops with each new entry
    // and stays stopped until removeOpCell() takes out the last one.
    if (m_invalidationTimer)
        m_invalidationTimer->stop();
    m_canInvalidate = false;
    displayMessage();
}

void KSFileSystemRep::removeOpCell(const KSProcessEntryPtr& cell)
{
    // An unknown entry ends here, so a repeated removal neither restarts the timer nor redraws the
    // message.
    if (m_currentOps.removeAll(cell) == 0)
        return;
    // With two operations running, the end of the first leaves invalidation blocked and the end of
    // the second releases it. A closing file system gets no new timer.
    if (m_currentOps.isEmpty()) {
        m_canInvalidate = true;
        if (!m_closing)
            restartTimer();
    }
    displayMessage();
}

QString KSFileSystemRep::operationsMessage() const
{
    // No operation gives an empty text, which is still sent to the viewers and so replaces the
    // last message. Three operations give "3 background processes".
    if (m_currentOps.isEmpty())
        return QString();
    if (m_currentOps.size() == 1)
        return KSGenericRep::opName(m_currentOps.first()->op) + QStringLiteral("...");
    return QStringLiteral("%1 background processes").arg(m_currentOps.size());
}

void KSFileSystemRep::displayMessage()
{
    const QString message = operationsMessage();
    const QList<KSViewerPtr> viewers = m_displayList;
    for (const KSViewerPtr& viewer : viewers)
        viewer->displayMessage(message);
}

void KSFileSystemRep::registerObserver(const void* observer, const KSGenericRep* rep,
                                       KSNotificationCenter::Callback callback, const KSGenericRep* oldRep)
{
    KSNotificationCenter& center = KSNotificationCenter::privateCenter();
    // The old registration goes before the new one is added, so passing the same rep twice leaves
    // one registration in place. A null oldRep only starts observing, and a null rep only stops.
    if (oldRep)
        center.removeObserver(observer, oldRep->changeNotificationName(), oldRep);
    if (rep)
        center.addObserver(observer, rep->changeNotificationName(), rep, std::move(callback));
}

// --- Volume information -----------------------------------------------------------------

void KSFileSystemRep::addFSInfo(const KSFSInfoPtr& info)
{
    if (info && !m_fsInfoObjects.contains(info))
        m_fsInfoObjects.append(info);
}

void KSFileSystemRep::removeFSInfo(const KSFSInfoPtr& info) { m_fsInfoObjects.removeAll(info); }

void KSFileSystemRep::invalidateFSInfo()
{
    for (const KSFSInfoPtr& info : std::as_const(m_fsInfoObjects))
        info->setRepStatus(KSRepStatus::Stale);
}

void KSFileSystemRep::loadFsInfo()
{
    // Runs on this file system's volume notification. It fetches nothing itself but has the
    // viewers show the space and the message again.
    displayAvailSpace();
    displayMessage();
}

// --- Users and groups -------------------------------------------------------------------

const QStringList& KSFileSystemRep::namedGroups() const
{
    // A flag and not an empty list marks the work as done, so groups without any names are not
    // looked up again on each call.
    if (!m_namedGroupsBuilt) {
        m_namedGroupsBuilt = true;
        for (int id : m_groups) {
            const QString name = groupNameForID(id);
            // IDs without a name are left out, so positions do not match groups(): of three IDs
            // with one unnamed, two names remain.
            if (!name.isEmpty())
                m_namedGroups.append(name);
        }
    }
    return m_namedGroups;
}

void KSFileSystemRep::setGroups(const QList<int>& groups)
{
    m_groups = groups;
    // The cached names belong to the old IDs; clearing list and flag together makes the next
    // namedGroups() build them anew.
    m_namedGroups.clear();
    m_namedGroupsBuilt = false;
}

void KSFileSystemRep::setRemotePassword(const QString& password)
{
    m_remotePassword = password;
    KSLog::registerSecret(password);
}

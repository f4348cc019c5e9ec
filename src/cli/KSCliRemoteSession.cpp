/*
 * Makes asynchronous file operations look synchronous to a command. An operation gets a process
 * entry whose target is a small result holder; the launcher starts it under the entry's key, and
 * the main loop turns until the holder has been told the outcome. Above that, the commands turn a
 * path into a rep by listing its parent folder, then run their operation on that rep. A launcher
 * that answers 0 will deliver nothing, so it is reported apart from a result and each command
 * chooses its own text and code for it.
 */
#include "KSCliRemoteSession.h"

#include "cli/KSCliProcessView.h"
#include "engine/KSProcessPanelManager.h"
#include "engine/KSProcessPanelView.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"
#include "util/KSAlertPanel.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// The rep a process entry delivers to: it keeps the result for the waiting session.
class KSCliResultTarget : public KSGenericRep {
public:
    void operationFinished(const QString& key, const QVariant& data, int retCode) override
    {
        finished = true;
        result = retCode;
        this->data = data;
        KSGenericRep::operationFinished(key, data, retCode);
    }
    // waitForOperation polls this flag; result and data mean something only once it is true.
    bool finished = false;
    int result = 0;
    QVariant data;
};

} // namespace

// The raw m_processPanel is taken from m_ownPanel, which works because the header declares
// m_ownPanel first; members are initialized in declaration order.
KSCliRemoteSession::KSCliRemoteSession()
    : m_ownPanel(std::make_unique<KSProcessPanelManager>())
    , m_processView(std::make_unique<KSCliProcessView>())
    , m_processPanel(m_ownPanel.get())
{
    m_processPanel->setView(m_processView.get());
    KSProcessPanelInterface::install(m_processPanel);
}

// The registry is borrowed: m_ownPanel stays null, so this session's destructor uninstalls
// nothing, and the companion must outlive it.
KSCliRemoteSession::KSCliRemoteSession(KSCliRemoteSession& companion) : m_processPanel(companion.m_processPanel) {}

KSCliRemoteSession::~KSCliRemoteSession()
{
    // A session's file system is gone by now: its destructor ends it first.
    if (m_ownPanel) {
        // Members die in reverse order, the view before the panel, so the panel must let go of the
        // view first. The installed pointer is cleared for the same reason, before the panel
        // itself goes.
        m_ownPanel->setView(nullptr);
        KSProcessPanelInterface::install(nullptr);
    }
}

KSCliEntry KSCliRemoteSession::entryFor(const KSFileRep& rep)
{
    KSCliEntry entry;
    entry.name = rep.filename();
    entry.type = rep.fileType();
    entry.size = rep.fSize();
    entry.mtime = rep.modifyDate();
    entry.mode = rep.permissions();
    entry.owner = rep.fileOwner();
    entry.group = rep.fileGroup();
    if (rep.isLink())
        entry.link = rep.linkTo();
    return entry;
}

void KSCliRemoteSession::runMainLoopUntil(const std::function<bool()>& done, const std::function<void()>& tick)
{
    // processEvents returns at once when nothing is pending, so the short sleep keeps the wait
    // from using a whole processor. The second test of done skips that sleep after the final turn.
    // Nothing but done ends the loop: there is no time limit.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (tick)
            tick();
        if (!done())
            QThread::msleep(2);
    }
}

QString KSCliRemoteSession::failureText(const QVariant& data, const QString& fallback)
{
    const QString text = data.toString().trimmed();
    return text.isEmpty() ? fallback : text;
}

// "/a/b" gives "b"; a path without a slash is returned whole, because lastIndexOf answers -1 and
// mid then starts at 0. A trailing slash gives an empty name.
QString KSCliRemoteSession::nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/a/b" gives "/a". For "/a" the slash is at 0, and cutting there would leave nothing, so the
// root is answered; a path without a slash gets the root too.
QString KSCliRemoteSession::parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

int KSCliRemoteSession::waitForOperation(int op, const KSFileRepPtr& source,
                                         const std::function<int(const QString&)>& launcher, QVariant* data,
                                         bool* started)
{
    auto target = std::make_shared<KSCliResultTarget>();
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = op;
    entry->srcRep = source;
    entry->targetRep = target;
    // The entry is registered before the launch, because the launcher needs its key.
    const QString key = m_processPanel->addOp(entry, true, false);
    *started = launcher(key) != 0;
    // No delivery will follow, so waiting would never end; the entry is taken out of the registry
    // again.
    if (!*started) {
        m_processPanel->removeProcessCell(key);
        return 0;
    }
    // If the launcher delivered before it returned, finished is already true and the loop makes no
    // turn.
    runMainLoopUntil([&] { return target->finished; });
    if (data)
        *data = std::move(target->data); // a listing is then held once, by the caller
    return target->result;
}

int KSCliRemoteSession::runOperation(int op, const std::function<int(const QString&)>& launcher, QVariant* data,
                                     bool* started, QString* error)
{
    QVariant delivered;
    const int result = waitForOperation(op, nullptr, launcher, &delivered, started);
    // *error is left untouched here: the callers have their own wording for an operation that was
    // not started.
    if (!*started)
        return 0;
    if (result != KSResultCode::Done)
        *error = failureText(delivered, QStringLiteral("%1 failed (result %2)")
                                            .arg(KSGenericRep::opName(op), QString::number(result)));
    if (data)
        *data = std::move(delivered);
    return result;
}

// For "/a/b" this lists "/a" and looks for "b" in it. The folder is loaded on each call, so the
// rep reflects the host at that moment. *result is set on every way out, and is Done exactly when
// a rep is returned.
KSFileRepPtr KSCliRemoteSession::existingEntry(const QString& path, int* result, QString* error)
{
    const KSFileRepPtr parent = fileSystem()->directoryForPath(parentOf(path));
    if (!parent) {
        *error = QStringLiteral("No folder for %1").arg(path);
        *result = KSResultCode::Failed;
        return nullptr;
    }
    *result = loadDirectory(parent, error);
    if (*result != KSResultCode::Done)
        return nullptr;
    KSFileRepPtr rep = parent->fileWithName(nameOf(path));
    if (!rep) {
        *error = QStringLiteral("%1: no such file or folder").arg(path);
        *result = KSResultCode::Failed;
    }
    return rep;
}

KSFileRepPtr KSCliRemoteSession::operandEntry(const QString& path, bool recursive, const QString& rootRefusal,
                                              const QString& recursiveHint, int* result, QString* error)
{
    // Refused before the lookup, because the root stands in no parent's listing: parentOf would
    // give "/" and nameOf an empty name.
    if (path == QLatin1String("/")) {
        *error = rootRefusal;
        *result = KSResultCode::Failed;
        return nullptr;
    }
    KSFileRepPtr rep = existingEntry(path, result, error);
    // Whether the path is a folder is known only from the listing, so this test follows the
    // lookup. A null rep passes through with the error that existingEntry set.
    if (rep && rep->isDirectory() && !rep->isLink() && !recursive) {
        *error = QStringLiteral("%1 is a folder: %2").arg(path, recursiveHint);
        *result = KSResultCode::Failed;
        return nullptr;
    }
    return rep;
}

int KSCliRemoteSession::runOnEntry(const QString& path, int op,
                                   const std::function<int(KSFileRep*, const QString&)>& launcher,
                                   const QString& unstarted, int unstartedResult, QString* error)
{
    int result = 0;
    const KSFileRepPtr rep = existingEntry(path, &result, error);
    if (!rep)
        return result;
    bool started = false;
    result = runOperation(
        op, [&](const QString& key) { return launcher(rep.get(), key); }, nullptr, &started, error);
    if (!started) {
        *error = unstarted;
        return unstartedResult;
    }
    return result;
}

int KSCliRemoteSession::listFileOrFail(const QString& path, int result, const QString& listError,
                                       KSCliEntryList* entries, QString* error)
{
    if (path != QLatin1String("/")) {
        // The lookup's own failure goes into locals and is dropped; the caller reports why the
        // listing failed, not why this second try did.
        QString entryError;
        int entryResult = 0;
        const KSFileRepPtr rep = existingEntry(path, &entryResult, &entryError);
        if (rep && !rep->isDirectory()) {
            entries->append(entryFor(*rep));
            return KSResultCode::Done;
        }
    }
    *error = listError;
    return result;
}

int KSCliRemoteSession::makeDirectory(const QString& path, QString* error)
{
    if (path == QLatin1String("/")) {
        *error = QStringLiteral("the root folder exists already");
        return KSResultCode::Failed;
    }
    KSFileSystemRep* fs = fileSystem();
    const KSFileRepPtr parent = fs->directoryForPath(parentOf(path));
    // The launcher gets raw pointers, so folder and parent are held in locals until runOperation
    // has returned.
    const KSFileRepPtr folder = fs->newDirectoryRep(nameOf(path));
    folder->setParent(parent.get());
    bool started = false;
    const int result = runOperation(
        KSOperationCode::NewFolder,
        [&](const QString& key) { return startNewFolder(folder.get(), parent.get(), key); }, nullptr, &started,
        error);
    if (!started)
        *error = QStringLiteral("mkdir %1 was not started").arg(path);
    // runOperation answers 0 when nothing started; the caller gets Failed instead, never that 0.
    return started ? result : int(KSResultCode::Failed);
}

int KSCliRemoteSession::remove(const QString& path, bool recursive, QString* error)
{
    int result = 0;
    const KSFileRepPtr rep = operandEntry(path, recursive, QStringLiteral("the root folder cannot be removed"),
                                          QStringLiteral("rm -r removes it with everything in it"), &result, error);
    if (!rep)
        return result;
    bool started = false;
    // The recursive flag is not passed to fileOp: its whole effect is operandEntry's refusal of a
    // folder without it.
    result = runOperation(
        KSOperationCode::Destroy,
        [&](const QString& key) { return fileSystem()->fileOp(KSOperationCode::Destroy, rep->parent(), rep.get(), key); },
        nullptr, &started, error);
    if (!started)
        *error = QStringLiteral("rm %1 was not started").arg(path);
    return started ? result : int(KSResultCode::Failed);
}

int KSCliRemoteSession::rename(const QString& path, const QString& newName, QString* error)
{
    int result = 0;
    const KSFileRepPtr rep = existingEntry(path, &result, error);
    if (!rep)
        return result;
    // This must come before the search for an entry in the way: that search would find the entry
    // itself, and on a host whose rename does not replace, it would be destroyed.
    if (newName == rep->filename())
        return KSResultCode::Done;
    // The parent's listing was loaded by existingEntry just above, so no further listing is
    // needed.
    if (const KSFileRepPtr existing = rep->parent() ? rep->parent()->fileWithName(newName) : nullptr) {
        const QString question = QStringLiteral("%1 already exists in %2. Replace it?").arg(newName, parentOf(path));
        // Any answer but "Replace" counts as a no, and at this point nothing on the host has been
        // changed.
        if (KSAlertPanel::run(QStringLiteral("Alert"), question, {QStringLiteral("Cancel"), QStringLiteral("Replace")})
            != QLatin1String("Replace")) {
            *error = QStringLiteral("%1 was not renamed: %2 exists").arg(path, newName);
            return KSResultCode::StoppedByUser;
        }
        if (!renameReplaces()) {
            // The entry in the way goes first.
            bool removed = false;
            result = runOperation(
                KSOperationCode::Destroy,
                [&](const QString& key) {
                    return fileSystem()->fileOp(KSOperationCode::Destroy, rep->parent(), existing.get(), key);
                },
                nullptr, &removed, error);
            // The rename goes ahead only after a removal that ended with Done; otherwise the entry
            // at path keeps its name.
            if (!removed || result != KSResultCode::Done)
                return removed ? result : int(KSResultCode::Failed);
        }
    }
    bool started = false;
    result = runOperation(
        KSOperationCode::Rename,
        [&](const QString& key) { return fileSystem()->changeName(rep.get(), newName, key); }, nullptr, &started,
        error);
    if (!started)
        *error = QStringLiteral("mv %1 was not started").arg(path);
    return started ? result : int(KSResultCode::Failed);
}

// The present mode is not compared first, so setting the mode an entry already has still runs an
// operation, after the listing that finds the entry.
int KSCliRemoteSession::changeMode(const QString& path, int mode, QString* error)
{
    // The whole mode is set: no bit is kept as it was.
    return runOnEntry(
        path, KSOperationCode::SetPermissions,
        [&](KSFileRep* rep, const QString& key) { return fileSystem()->setPerms(mode, rep, false, 0, false, false, key); },
        QStringLiteral("the permissions of %1 were not changed").arg(path), unstartedChangeModeResult(), error);
}

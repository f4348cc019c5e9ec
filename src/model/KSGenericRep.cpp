/*
 * Carries an operation on a rep from start to end. startOperation() files an entry with the
 * process panel that holds the rep as target, and lists the resulting cell with the file system.
 * operationFinished() finds that cell again by its key, announces a finished load, takes the cell
 * off both lists and tells the source viewer of a success. Change notifications carry a name built
 * from identity numbers, so observers can follow one rep.
 */
#include "model/KSGenericRep.h"

#include "model/KSCodes.h"
#include "model/KSFileSystemRep.h"
#include "model/KSIdentityNumber.h"
#include "model/KSInspectorInterface.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSViewerInterface.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSNotificationCenter.h"

#include <cstdio>

KSGenericRep::KSGenericRep(KSFileSystemRep* fsRep)
    : m_fsRep(fsRep)
    , m_identity(KSIdentityNumber::next())
{
}

KSGenericRep::~KSGenericRep() = default;

// Codes that differ only in direction or phase share a text, and an unlisted code falls back to
// "File Operation", so the answer is never empty.
QString KSGenericRep::opName(int code)
{
    switch (code) {
    case KSOperationCode::LoadDirectory: return QStringLiteral("Loading Directory");
    case KSOperationCode::FileSystemInfoName:
    case KSOperationCode::LoadFileSystemInfo: return QStringLiteral("Loading Filesystem Info");
    case KSOperationCode::SetPermissions: return QStringLiteral("Setting Permissions");
    case KSOperationCode::Rename: return QStringLiteral("Renaming");
    case KSOperationCode::Sizing: return QStringLiteral("Sizing");
    case KSOperationCode::Move: return QStringLiteral("Moving");
    case KSOperationCode::Copy: return QStringLiteral("Copying");
    case KSOperationCode::Link: return QStringLiteral("Linking");
    case KSOperationCode::Destroy: return QStringLiteral("Deleting");
    case KSOperationCode::Compress: return QStringLiteral("Compressing");
    case KSOperationCode::Duplicate: return QStringLiteral("Duplicating");
    case KSOperationCode::SetGroup: return QStringLiteral("Setting File Group");
    case KSOperationCode::Decompress: return QStringLiteral("Decompressing");
    case KSOperationCode::InitFileSystem: return QStringLiteral("Initializing File System");
    case KSOperationCode::LoadLinkTarget: return QStringLiteral("Loading Link Target");
    case KSOperationCode::RemoteToLocalCheck:
    case KSOperationCode::LocalToRemoteCheck:
    case KSOperationCode::OpenDocumentCheck:
    case KSOperationCode::SaveBackCheck:
    case KSOperationCode::RemoteToRemoteCheck: return QStringLiteral("Checking Source Files");
    case KSOperationCode::RemoteToLocalTransfer:
    case KSOperationCode::LocalToRemoteTransfer: return QStringLiteral("Transferring Files");
    case KSOperationCode::OpenDocumentTransfer: return QStringLiteral("Opening Document");
    case KSOperationCode::SaveBackTransfer: return QStringLiteral("Saving back");
    default: return QStringLiteral("File Operation");
    }
}

const QStringList& KSGenericRep::unreadableStrings() const
{
    // The list is handed out by reference, so it has to outlive the call; one static empty list
    // serves every rep that doesn't override this.
    static const QStringList none;
    return none;
}

const QStringList& KSGenericRep::nonexistStrings() const
{
    static const QStringList none;
    return none;
}

void KSGenericRep::setRepStatus(int status)
{
    m_repStatus = status;
    // Clears the field directly, so a subclass's setUpdated() does not run here; nothing is
    // announced either.
    m_updated = false;
}

QString KSGenericRep::changeNotificationName() const
{
    // Made for every status change of every rep (a vanished listing of 100,000 entries
    // makes as many), so in one step.
    char name[32];
    // The longest result is 3 + 11 + 1 + 11 = 26 characters with 32-bit ints, so it fits with its
    // terminator. Rep 12 on file system 10 gives "KS_12_10". The name depends on the current file
    // system: one made before setFsRep() may no longer match.
    const int length = std::snprintf(name, sizeof name, "KS_%d_%d", m_identity, m_fsRep ? m_fsRep->identityNumber() : 0);
    return QString::fromLatin1(name, length);
}

void KSGenericRep::postChangeNotification() const
{
    KSNotificationCenter& center = KSNotificationCenter::privateCenter();
    // The name is made only for a rep someone observes (a viewer shows few of a listing's
    // entries); off the main thread post() refuses and says so.
    if (KSMainThread::isCurrent() && !center.isObserved(this))
        return;
    center.post(changeNotificationName(), this);
}

QString KSGenericRep::description() const
{
    // The base fullPath() is empty, so a log line such as "Renaming on " ends there until a
    // subclass supplies a path.
    return fullPath();
}

QString KSGenericRep::startOperation(int code, const KSRepPtr& source, const QVariantMap& info, bool needKillButton,
                                     bool needProgressBar)
{
    if (KSLog::above(3))
        KSLog::line(3, "KSGenericRep", "startOperation",
                    QStringLiteral("%1 on %2").arg(opName(code), description()));
    // lock() gives null inside a constructor and for a rep that no shared pointer owns.
    KSRepPtr self = weak_from_this().lock();
    if (!self) {
        // Only a rep owned by a shared pointer can be kept alive until its result arrives.
        KSLog::error("KSGenericRep", "startOperation",
                     QStringLiteral("%1 refused: the object is not shared").arg(opName(code)));
        return QString();
    }
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = code;
    entry->srcRep = source;
    // This strong reference keeps the rep alive while the panel holds the entry; it is released
    // through removeProcessCell().
    entry->targetRep = self;
    entry->infoDict = info;
    KSProcessPanelInterface& panel = KSProcessPanelInterface::shared();
    const QString key = panel.addOp(entry, needKillButton, needProgressBar);
    // An empty key means the panel refused the operation, so there is no cell for the file system
    // to list.
    if (!key.isEmpty() && m_fsRep) {
        if (KSProcessEntryPtr cell = panel.processCellWithKey(key))
            m_fsRep->addOpCell(cell);
    }
    return key;
}

QString KSGenericRep::startOperation(int code, const KSRepPtr& source, const QVariantMap& info)
{
    return startOperation(code, source, info, false, false);
}

bool KSGenericRep::isLoadOperation(int code)
{
    // LoadFileSystemInfo is not counted, so operationFinished() posts no change notification for
    // it.
    return code == KSOperationCode::LoadDirectory || code == KSOperationCode::LoadLinkTarget;
}

void KSGenericRep::operationFinished(const QString& key, const QVariant&, int retCode)
{
    KSProcessPanelInterface& panel = KSProcessPanelInterface::shared();
    const KSProcessEntryPtr cell = panel.processCellWithKey(key);
    // Without a cell there is nothing to complete: a second call with a key already removed ends
    // here, before any notification.
    if (!cell)
        return;
    KSLog::line(2, "KSGenericRep", "operationFinished", key);
    // The cell may hold the last reference to this rep; keep it for the rest of the step.
    const KSRepPtr keepAlive = weak_from_this().lock();

    const int code = cell->op;
    // The one announcement of a finished load, whatever its result (the status says it).
    if (isLoadOperation(code)) {
        postChangeNotification();
        if (cell->srcRep)
            cell->srcRep->postChangeNotification();
    }

    // Goes through the virtual setter, unlike setRepStatus(), so subclass overrides take part.
    setUpdated(false);
    KSInspectorInterface::queueUpdate();
    if (m_fsRep)
        m_fsRep->removeOpCell(cell);
    // The local cell pointer still holds the entry after this, which is why infoDict can be read
    // below.
    panel.removeProcessCell(key);

    // Only a successful operation reaches the viewer; other results end with the cleanup above.
    if (retCode == KSResultCode::Done) {
        const QVariant viewer = cell->infoDict.value(QStringLiteral("SourceViewer"));
        if (viewer.canConvert<std::weak_ptr<KSViewerInterface>>()) {
            // The dictionary holds the viewer weakly, so a viewer destroyed in the meantime locks
            // to null and is skipped.
            if (KSViewerPtr sourceViewer = viewer.value<std::weak_ptr<KSViewerInterface>>().lock())
                sourceViewer->operationFinished(cell->infoDict);
        }
    }
}

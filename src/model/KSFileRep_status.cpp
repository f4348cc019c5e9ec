// The status of file reps: setting it over one rep or a subtree, invalidation, the
// classification of failed listings, loading a directory with its animation, and deletion.
#include "model/KSFileRep.h"

#include "model/KSFSInfo.h"
#include "model/KSFileSystemRep.h"
#include "util/KSDelayedCall.h"
#include "util/KSLog.h"
#include "util/KSMainThread.h"
#include "util/KSNotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {
// Scheduling and cancelling find the pending call by this name and the rep, so both must use the
// same constant.
const QString kAnimateCall = QStringLiteral("animateIcon");
constexpr double kAnimationStep = 1.0;
} // namespace

const QStringList& KSFileRep::unreadableStrings() const
{
    static const QStringList words{QStringLiteral("denied"), QStringLiteral("unreadable")};
    return words;
}

const QStringList& KSFileRep::nonexistStrings() const
{
    static const QStringList words{QStringLiteral("not found"), QStringLiteral("no such file")};
    return words;
}

// The identity number makes the name particular to one rep, for example KS_ANIMATE_7, so a view
// can follow one icon without hearing of the others.
QString KSFileRep::animationNotificationName() const
{
    return QStringLiteral("KS_ANIMATE_%1").arg(identityNumber());
}

void KSFileRep::setRepStatus(int status, bool shouldNotify)
{
    // The icon depends on the status; the GUI chooses it again.
    dropFileIcon();
    // Any new status clears the mark of a stopped load, even when the method returns early below.
    m_loadStopped = false;
    if (KSLog::above(3))
        KSLog::line(3, "KSFileRep", "repStatus",
                    QStringLiteral("in:%1 repStatus:%2").arg(description(), QString::number(status)));
    // Statuses from Stale upwards concern loading a listing, which plain files do not have. A file
    // set to Stale becomes Known instead, and if it was Known already nothing is announced.
    if (!isDirectory() && status >= KSRepStatus::Stale) {
        status = KSRepStatus::Known;
        if (repStatus() == KSRepStatus::Known)
            return;
    }
    KSGenericRep::setRepStatus(status);
    // Settled results are announced. Stale itself passes none of these tests, so invalidating a
    // directory does not post a change even when shouldNotify is true.
    const bool announced = status == KSRepStatus::Known || status == KSRepStatus::FailedFatally
                           || status < KSRepStatus::Stale;
    if (shouldNotify && announced) {
        postChangeNotification();
        if (KSLog::above(3))
            KSLog::line(3, "KSFileRep", "repStatus",
                        QStringLiteral("NOTIFYING FOR:%1 repStatus:%2").arg(description(), QString::number(status)));
    }
}

// Works from the bottom up: subfolders first, then this rep. Plain files change only for Deleted.
// Stale on a folder holding file a and folder b marks b and the folder, and leaves a alone. New is
// passed down but set on nothing.
void KSFileRep::recursiveStatus(int status, bool, bool shouldNotify)
{
    if (KSLog::above(3))
        KSLog::line(3, "KSFileRep", "recursiveStatus", QStringLiteral("RECURSIVE STATUS %1").arg(description()));
    // Iterate a copy (shared, so free unless changed): an observer told of a change may
    // change the table.
    const KSFileTable entries = m_fileDict;
    for (const KSFileRepPtr& child : entries) {
        if (child->isDirectory())
            child->recursiveStatus(status, false, shouldNotify);
        else if (status == KSRepStatus::Deleted)
            child->setRepStatus(KSRepStatus::Deleted, shouldNotify);
    }
    if (status != KSRepStatus::New)
        setRepStatus(status, shouldNotify);
}

// Only settled statuses become Stale. A rep that is Loading is left as it is, so validate() does
// not start a second load beside the running one.
void KSFileRep::invalidateStatus()
{
    switch (repStatus()) {
    case KSRepStatus::Failed:
    case KSRepStatus::LocalDirectoryGone:
    case KSRepStatus::Unreadable:
    case KSRepStatus::Known:
    case KSRepStatus::FailedFatally:
    case KSRepStatus::HomeAncestor:
        recursiveStatus(KSRepStatus::Stale, false, true);
        break;
    default:
        break;
    }
}

// Sets Stale directly, so unlike invalidateStatus() it leaves subfolders alone and also acts on a
// rep that is Loading. The parent is marked too, since its listing describes this entry.
void KSFileRep::reloadSelf()
{
    setRepStatus(KSRepStatus::Stale);
    if (KSFileRep* up = parent(); up && up != this)
        up->setRepStatus(KSRepStatus::Stale);
    if (KSLog::above(2))
        KSLog::line(2, "KSFileRep", "reloadSelf", QStringLiteral("INVALIDATING in %1").arg(description()));
    if (fsRep())
        fsRep()->updateDisplaysFor(this);
}

// The unreadable words are tried first, so a text holding both "denied" and "not found" gives
// Unreadable. New is the answer for "no known word", not a status to set.
int KSFileRep::errorStatusForString(const QString& errorText) const
{
    const QString text = errorText.toLower();
    for (const QString& word : unreadableStrings()) {
        if (text.contains(word, Qt::CaseInsensitive))
            return KSRepStatus::Unreadable;
    }
    for (const QString& word : nonexistStrings()) {
        if (text.contains(word, Qt::CaseInsensitive))
            return KSRepStatus::Deleted;
    }
    return KSRepStatus::New;
}

void KSFileRep::setFailureStatus(const QString& errorText)
{
    int status = errorStatusForString(errorText);
    // An unrecognised error still counts as a failure, but not as proof that the entry is gone.
    if (status == KSRepStatus::New)
        status = KSRepStatus::Failed;
    setFailureStatusTo(status);
}

void KSFileRep::setFailureStatusTo(int status)
{
    // Change notifications go out from the main thread only; on another thread the statuses are
    // set silently.
    const bool onMainThread = KSMainThread::isCurrent();
    if (isRoot()) {
        // The top of a file system is always shown as present.
        setRepStatus(KSRepStatus::Known, false);
        return;
    }
    // An unreadable directory still exists, so its children keep their status and the parent is
    // not loaded again.
    if (status == KSRepStatus::Unreadable) {
        setRepStatus(status, onMainThread);
        return;
    }
    recursiveStatus(status, false, onMainThread);
    KSFileRep* up = parent();
    if (!up || up == this)
        return;
    if (onMainThread) {
        up->validate();
        return;
    }
    // A load is started from the main thread only; the parent may be gone by then.
    std::weak_ptr<KSFileRep> weakParent = up->sharedAs<KSFileRep>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weakParent] {
            if (KSFileRepPtr p = weakParent.lock())
                p->validate();
        },
        Qt::QueuedConnection);
}

void KSFileRep::scheduleAnimation()
{
    // The pending call holds a weak pointer, so it does not keep a discarded rep alive.
    std::weak_ptr<KSFileRep> weakSelf = sharedAs<KSFileRep>();
    m_animationScheduled = true;
    KSDelayedCall::perform(
        this, kAnimateCall, kAnimationStep,
        [weakSelf] {
            if (KSFileRepPtr self = weakSelf.lock())
                self->animateIcon();
        },
        true);
}

// Returns 1 for file types above 99, which are never loaded here, 0 when nothing is needed or a
// load is running, and -1 when a load could not be started.
int KSFileRep::validate()
{
    if (m_fileType > 99)
        return 1;
    if (repStatus() != KSRepStatus::Stale)
        return 0;
    return startLoad(KSOperationCode::LoadDirectory, true);
}

int KSFileRep::startLoad(int op, bool notifyLoading)
{
    // Loading is set before the launch: a validate() made in the meantime then finds the rep no
    // longer Stale, and animateIcon() stops at any other status.
    setRepStatus(KSRepStatus::Loading, notifyLoading);
    const QString key = startOperation(op, nullptr, {}, true, false);
    if (key.isEmpty())
        return 0; // the same load already runs
    scheduleAnimation();
    if (fsRep() && fsRep()->validateDirectory(this, key, op) != 0)
        return 0;
    // Nothing was started: close the entry and show the rep as stale again, without an
    // animation.
    KSDelayedCall::cancel(this, kAnimateCall);
    m_animationScheduled = false;
    KSGenericRep::operationFinished(key, QVariant(), KSResultCode::Done);
    // Being Stale again lets a later validate() retry.
    setRepStatus(KSRepStatus::Stale, false);
    return -1;
}

// Each step schedules the next, so the animation runs until the status is no longer Loading and
// then ends by itself.
void KSFileRep::animateIcon()
{
    if (repStatus() != KSRepStatus::Loading) {
        m_animationScheduled = false;
        return;
    }
    if (KSLog::above(5))
        KSLog::line(5, "KSFileRep", "animateIcon", description());
    // The phase runs 0, 1, 2, 3 and back to 0.
    m_animationState = quint8((m_animationState + 1) % 4);
    KSNotificationCenter::privateCenter().post(animationNotificationName(), this);
    scheduleAnimation();
}

// Marks this rep and its whole subtree Deleted, parent before children. The reps stay in their
// tables; taking them out is left to the caller, as changeNameFinished() does.
void KSFileRep::deleteSelf()
{
    if (KSFSInfoPtr info = fsInfo(); info && fsRep())
        fsRep()->removeFSInfo(info);
    setRepStatus(KSRepStatus::Deleted);
    // A copy: an observer told of a deletion may change the table.
    const KSFileRepList children = fileArray();
    for (const KSFileRepPtr& child : children)
        child->deleteSelf();
}

// The timers of a file system: cache invalidation, the temporary-file sweep, and the wait
// for running operations before a closed connection is freed.
#include "model/KSFileSystemRep.h"

#include "model/KSAppControllerInterface.h"
#include "model/KSCodes.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSFSInfo.h"
#include "model/KSFileRep.h"
#include "model/KSPreferenceManagerInterface.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSViewerInterface.h"
#include "util/KSDelayedCall.h"
#include "util/KSLog.h"
#include "util/KSNotificationCenter.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <climits>

namespace {
// Runs the file system's two repeating timers and its closing sequence. One timer refreshes the
// viewers, first marking the cached tree stale if m_invalidatesAllFiles is set; the other deletes
// queued temporary files. closeConnection sets m_closing, which keeps both timers from being
// started again, then saves the document and enters closeLoop. That waits until m_currentOps is
// empty before it has the application controller free the object.
constexpr int kTempFileSweepMs = 30 * 1000;
constexpr double kCloseRetrySeconds = 2.0;
constexpr double kFreeDelaySeconds = 2.0;
} // namespace

// --- Invalidation -----------------------------------------------------------------------

int KSFileSystemRep::defaultInvalidationTime()
{
    return int(KSUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("InvalidationTime")));
}

void KSFileSystemRep::setInvalidationTime(int minutes)
{
    m_invalidationTime = minutes;
    // While operations run only the number is stored, and a timer already running keeps its old
    // interval.
    if (m_currentOps.isEmpty()) {
        m_canInvalidate = true;
        restartTimer();
    }
}

void KSFileSystemRep::restartTimer()
{
    // Stopping comes first so that a time of zero or less, or a closing connection, leaves the
    // timer off.
    if (m_invalidationTimer)
        m_invalidationTimer->stop();
    if (m_invalidationTime <= 0 || m_closing)
        return;
    if (!m_invalidationTimer) {
        m_invalidationTimer = std::make_unique<QTimer>();
        // Capturing this is sound because the object owns the timer, which therefore cannot
        // outlive it.
        QObject::connect(m_invalidationTimer.get(), &QTimer::timeout, [this] { invalidateCaches(); });
    }
    // Minutes beyond what a timer can count (about 24 days) wait as long as it can.
    const qint64 milliseconds = qint64(m_invalidationTime) * 60 * 1000;
    // The product is formed in 64 bits because int would overflow: 40000 minutes are 2,400,000,000
    // ms, above INT_MAX, and are cut to 2,147,483,647.
    m_invalidationTimer->start(int(std::min<qint64>(milliseconds, INT_MAX)));
}

void KSFileSystemRep::invalidateCaches()
{
    // A tick that arrives during editing is dropped, not postponed; the repeating timer tries
    // again after the next full interval.
    if (!m_canInvalidate || m_isEditing)
        return;
    if (m_invalidatesAllFiles) {
        if (m_rootRep)
            m_rootRep->recursiveStatus(KSRepStatus::Stale, false, true);
        reinitFileSystem();
    }
    // Iterates over a copy, so a viewer that changes m_displayList while updating does not disturb
    // the loop.
    const QList<KSViewerPtr> viewers = m_displayList;
    for (const KSViewerPtr& viewer : viewers)
        viewer->updateViewer();
}

// --- Temporary files --------------------------------------------------------------------

void KSFileSystemRep::removeTempFile(const QString& path)
{
    // Only queues the path; the file is deleted by a later sweep. A path queued twice is listed
    // once.
    if (isLocal() || path.isEmpty())
        return;
    if (!m_tempFiles.contains(path))
        m_tempFiles.append(path);
    startTempFileTimer();
}

void KSFileSystemRep::startTempFileTimer()
{
    if (m_closing)
        return;
    if (!m_removeFileTimer) {
        m_removeFileTimer = std::make_unique<QTimer>();
        QObject::connect(m_removeFileTimer.get(), &QTimer::timeout, [this] { _removeTempFiles(); });
    }
    // A running timer is not restarted, or a steady flow of new files would keep putting the sweep
    // off.
    if (!m_removeFileTimer->isActive())
        m_removeFileTimer->start(kTempFileSweepMs);
}

void KSFileSystemRep::_removeTempFiles()
{
    for (const QString& path : std::as_const(m_tempFiles)) {
        KSLog::line(2, "KSFileSystemRep", "_removeTempFiles", QStringLiteral("trying to remove %1").arg(path));
        // Removes a link itself, never what it points to.
        QFile::remove(path);
    }
    // exists() follows links and is false for a dangling one, so the link test keeps such a link
    // listed. Whatever could not be deleted stays for the next sweep.
    m_tempFiles.removeIf([](const QString& path) {
        const QFileInfo info(path);
        return !info.exists() && !info.isSymLink();
    });
    if (!m_tempFiles.isEmpty())
        KSLog::line(2, "KSFileSystemRep", "_removeTempFiles",
                    QStringLiteral("LEFTOVERS: |%1|").arg(m_tempFiles.join(QStringLiteral(", "))));
}

// --- Closing ----------------------------------------------------------------------------

void KSFileSystemRep::stopTimers()
{
    if (m_removeFileTimer)
        m_removeFileTimer->stop();
    if (m_invalidationTimer)
        m_invalidationTimer->stop();
}

void KSFileSystemRep::closeConnection()
{
    if (m_closing)
        return;
    // Set before the calls below, so that one leading back here returns at once and none can start
    // a timer again.
    m_closing = true;
    KSNotificationCenter::privateCenter().removeObserver(this, KSFSInfo::volumeNotificationName(this), this);
    stopTimers();
    KSProcessPanelInterface::shared().fsRepWillClose(this);
    KSDocumentMonitorInterface::shared().closeDocumentsForFsRep(this);
    if (KSPreferenceManagerInterface* preferences = prefManager())
        preferences->connectionAboutToClose(this);
    // Must come before the display list is cleared, or the document would be saved without its
    // viewers.
    saveState();
    m_displayList.clear();
    // The documents just closed may have left temporary copies.
    _removeTempFiles();
    closeLoop();
}

void KSFileSystemRep::closeLoop()
{
    // Running operations still use this object, so the check repeats every two seconds until the
    // last one has left the list.
    if (!m_currentOps.isEmpty()) {
        KSLog::line(2, "KSFileSystemRep", "closeLoop", QStringLiteral("Waiting to Close...."));
        KSDelayedCall::perform(this, QStringLiteral("closeLoop"), kCloseRetrySeconds, [this] { closeLoop(); }, true);
        return;
    }
    // Freeing is delayed so that callers still on the stack can return first: operationFinished
    // reaches this point through failStartUp and is itself a method of this object.
    KSDelayedCall::perform(
        this, QStringLiteral("freeDoc"), kFreeDelaySeconds,
        [this] { KSAppControllerInterface::shared().freeDoc(this); }, true);
}

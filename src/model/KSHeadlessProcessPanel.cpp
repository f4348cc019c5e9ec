/*
 * Keeps running operations in a table by key and shows nothing. addOp() enters an operation unless
 * an equal one is active, and the entry stays until removeProcessCell() is called with its key.
 * Closing a file system only marks its entries as aborted; they remain in the table and can still
 * be found by key.
 */
#include "model/KSHeadlessProcessPanel.h"

#include "model/KSGenericRep.h"
#include "model/KSProgressLock.h"
#include "model/OpObjectProtocol.h"
#include "util/KSLog.h"

#include <QDateTime>
#include <QMutexLocker>

QString KSHeadlessProcessPanel::addOp(const KSProcessEntryPtr& entry, bool, bool)
{
    if (!entry)
        return QString();
    for (const KSProcessEntryPtr& running : std::as_const(m_entries)) {
        // An aborted entry may still await its removal; it must not block a new start of the same
        // operation.
        if (running->aborted)
            continue;
        if (running->op == entry->op && running->srcRep == entry->srcRep && running->targetRep == entry->targetRep
            && running->targetFileSystem == entry->targetFileSystem) {
            KSLog::line(2, "KSHeadlessProcessPanel", "addOp",
                        QStringLiteral("Process %1 is already running").arg(KSGenericRep::opName(entry->op)));
            return QString();
        }
    }
    // The serial keeps keys distinct within one second: the first two could be "1_1000" and
    // "2_1000".
    entry->key = QStringLiteral("%1_%2").arg(++m_serial).arg(QDateTime::currentSecsSinceEpoch());
    m_entries.insert(entry->key, entry);
    return entry->key;
}

KSProcessEntryPtr KSHeadlessProcessPanel::processCellWithKey(const QString& key)
{
    return m_entries.value(key);
}

void KSHeadlessProcessPanel::removeProcessCell(const QString& key)
{
    if (m_entries.remove(key) == 0)
        KSLog::error("KSHeadlessProcessPanel", "removeProcessCell", QStringLiteral("No Cell, cannot remove"));
}

void KSHeadlessProcessPanel::fsRepWillClose(KSFileSystemRep* fsRep)
{
    for (const KSProcessEntryPtr& entry : std::as_const(m_entries)) {
        // An operation between two file systems is aborted when either side closes.
        if (entry->aborted || (entry->srcFSRep() != fsRep && entry->targetFSRep() != fsRep))
            continue;
        // Held for one entry at a time, covering both the release of the handle and the aborted
        // mark.
        QMutexLocker lock(&KSProgressLock::mutex());
        if (entry->opObject)
            entry->opObject->deallocateHandle();
        entry->aborted = true;
    }
}

KSProcessEntryPtr KSHeadlessProcessPanel::processCellWithSource(const KSRepPtr& source, const KSRepPtr& target, int op)
{
    for (const KSProcessEntryPtr& running : std::as_const(m_entries)) {
        if (!running->aborted && running->op == op && running->srcRep == source && running->targetRep == target)
            return running;
    }
    return nullptr;
}

int KSHeadlessProcessPanel::warningForOpKey(const QString& key, const QString& message, const QString&,
                                            const QString&, const QString&, const QString&, bool* repeat)
{
    // -1 tells an unknown key from the unanswered question's 0, and leaves repeat untouched.
    if (!m_entries.contains(key))
        return -1;
    if (repeat)
        *repeat = false;
    KSLog::error("KSHeadlessProcessPanel", "warningForOpKey", message);
    return 0;
}

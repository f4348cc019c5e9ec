/*
 * Turns an operation's code, reps and live progress values into the texts and percentages a panel
 * shows, and carries out its two kinds of kill. setOpObject() has the operation object fill in
 * four pointers to its progress fields; progressMessage() and percentOfProgress() read through
 * them until they are set back to null. Each access takes the global progress lock, and
 * detachProgressValuesLocked() expects its caller to hold it already. A null m_opMSGInd stands for
 * the whole set being detached.
 */
#include "engine/KSProcessCell.h"

#include "model/KSFileSystemRep.h"
#include "model/KSGenericRep.h"
#include "model/KSProgressLock.h"
#include "model/OpObjectProtocol.h"
#include "util/KSCheckedInteger.h"
#include "util/KSExceptionGuard.h"
#include "util/KSPrintableText.h"

#include <QMutexLocker>

namespace {

QString hostOf(const KSFileSystemRep* fs)
{
    return fs ? fs->remoteHostName() : QString();
}

QString fullPathOf(const KSRepPtr& rep)
{
    return rep ? rep->fullPath() : QString();
}

// The file name is server text: it is only ever an argument, never part of a format. A
// total no integer holds is not shown.
QString copyingText(const QString& name, double total)
{
    // A total of 2048.0 gives "Copying a.txt (2048 bytes)"; anything below 0.1, such as the 0.0
    // used for a missing total pointer, gives just "Copying a.txt".
    const std::optional<qint64> bytes = total >= 0.1 ? KSCheckedInteger::fromDouble(total) : std::nullopt;
    // Both values go into one arg() call, which fills the markers in a single pass; with chained
    // calls a file named "%2" would be replaced by the byte count.
    if (bytes)
        return QStringLiteral("Copying %1 (%2 bytes)").arg(name, QString::number(*bytes));
    return QStringLiteral("Copying %1").arg(name);
}

} // namespace

const QStringList& KSProcessCell::progressMessages()
{
    // The position in this list is the message index, so the order is fixed. progressMessage()
    // returns 1, 3, 4, 5 and 7 as they stand and composes the texts that have printf-style markers
    // itself.
    static const QStringList messages = {
        QStringLiteral(""),
        QStringLiteral("Copying started..."),
        QStringLiteral("Copying %d bytes"),
        QStringLiteral("Copying complete, expanding..."),
        QStringLiteral("Done..."),
        QStringLiteral("Cleaning up..."),
        QStringLiteral("Copying %@ (%d bytes), %d percent complete"),
        QStringLiteral("Aborted, please wait..."),
        QStringLiteral("Copying %@ (%d bytes)"),
        QStringLiteral("Copying %@"),
        QString(), // indeterminate progress: no text of its own
        QStringLiteral("%@"),
        QStringLiteral("%@ ...Done"),
    };
    return messages;
}

void KSProcessCell::setOpObject(std::shared_ptr<OpObjectProtocol> object)
{
    // The old object stays alive until no progress place points into it any more.
    const std::shared_ptr<OpObjectProtocol> previous = opObject();
    KSProcessEntry::setOpObject(object);
    QMutexLocker lock(&KSProgressLock::mutex());
    // Needed for a null object above all: no addresses() call follows then, and the pointers into
    // the previous object would remain.
    detachProgressValuesLocked();
    if (object)
        object->addresses(&m_opMSGInd, &m_totalArg, &m_percentArg, &m_stringArg);
}

bool KSProcessCell::isAsking() const
{
    return !b1Mesg.isEmpty() || !b2Mesg.isEmpty() || !b3Mesg.isEmpty() || !b4Mesg.isEmpty();
}

void KSProcessCell::clearQuestion()
{
    warningMessage.clear();
    b1Mesg.clear();
    b2Mesg.clear();
    b3Mesg.clear();
    b4Mesg.clear();
    needRepeat = false;
}

QString KSProcessCell::makeTitleString(bool longForm) const
{
    // Host names and paths may come from a server: the title is shown on one line, escaped.
    return KSPrintableText::from(titleText(longForm));
}

QString KSProcessCell::titleText(bool longForm) const
{
    const KSFileSystemRep* targetFS = targetFSRep();
    switch (op) {
    case 7:
    case 9:
        return QStringLiteral("%1 %2").arg(KSGenericRep::opName(op), hostOf(targetFS));
    case 30:
        return QStringLiteral("Initializing connection to %1").arg(hostOf(targetFS));
    case 39:
    case 41:
    case 44:
    case 46:
    case 48:
        return QStringLiteral("Preparing for file transfer");
    case 40:
    case 42: {
        // Host "a" with path "/x" and host "b" with path "/y" give "a:/x -> b:/y"; with no source
        // file system the first colon goes too, leaving "/x -> b:/y".
        const KSFileSystemRep* sourceFS = srcFSRep();
        return QStringLiteral("%1%2%3 -> %4:%5")
            .arg(hostOf(sourceFS), sourceFS ? QStringLiteral(":") : QString(), fullPathOf(srcRep), hostOf(targetFS),
                 fullPathOf(targetRep));
    }
    case 45:
        return QStringLiteral("Opening %1").arg(fullPathOf(targetRep));
    case 47:
        return QStringLiteral("Saving Back %1").arg(fullPathOf(targetRep));
    // Only this branch looks at longForm; the cases above give the same text either way.
    default: {
        QString where;
        if (targetRep)
            where = longForm ? targetRep->fullPath() : targetRep->description();
        return QStringLiteral("%1 %2:%3").arg(KSGenericRep::opName(op), hostOf(targetFS), where);
    }
    }
}

bool KSProcessCell::hasProgressValues() const
{
    QMutexLocker lock(&KSProgressLock::mutex());
    return m_opMSGInd != nullptr;
}

std::optional<QString> KSProcessCell::progressMessage()
{
    QMutexLocker lock(&KSProgressLock::mutex());
    if (!m_opMSGInd)
        return std::nullopt;
    // A copy, because the switch may null the pointer before the index is used again.
    const int index = *m_opMSGInd;
    // The current file's name comes from the server.
    const QString name = m_stringArg ? KSPrintableText::from(*m_stringArg) : QString();
    const double total = m_totalArg ? *m_totalArg : 0.0;
    const QStringList& table = progressMessages();
    switch (index) {
    case -1:
        return QStringLiteral("");
    case 1:
    case 3:
    case 5:
        return table.at(index);
    case 4:
    case 7:
        // The operation is ending: its progress fields will not be written again.
        detachProgressValuesLocked();
        return table.at(index);
    case 2:
    case 6:
    case 8:
    case 10:
        // Index 10 has no table text but still names the file here; index 6 leaves its percentage
        // to percentOfProgress().
        return copyingText(name, total);
    case 9:
        return QStringLiteral("Copying %1").arg(name);
    case 11:
        return name;
    case 12:
        return QStringLiteral("%1 ...Done").arg(name);
    default:
        // An index the table does not know shows nothing rather than reading past it.
        return (index >= 0 && index < table.size()) ? table.at(index) : QStringLiteral("");
    }
}

int KSProcessCell::percentOfProgress(double* total)
{
    QMutexLocker lock(&KSProgressLock::mutex());
    if (!m_opMSGInd)
        return -1;
    const int index = *m_opMSGInd;
    // Tested before total is written, so an indeterminate operation leaves the caller's total
    // unchanged.
    if (index == 10)
        return -2;
    if (total)
        *total = m_totalArg ? *m_totalArg : 0.0;
    // The message index outranks the percent field: 1 and 2 count as 0, and 3 and 4 as 100,
    // whatever that field holds.
    switch (index) {
    case 1:
    case 2:
        return 0;
    case 3:
    case 4:
        return 100;
    default:
        break;
    }
    if (index < 0 || !m_percentArg)
        return -1;
    const int percent = *m_percentArg;
    // A value of 130 is reported as 100, 57 as itself, and -5 as -1, meaning no progress.
    if (percent > 100)
        return 100;
    return percent < 0 ? -1 : percent;
}

void KSProcessCell::killProcess()
{
    KSExceptionGuard::run("KSProcessCell", "killProcess", [this] {
        // The local shared pointer keeps the object alive until deallocateHandle() has returned.
        const std::shared_ptr<OpObjectProtocol> object = opObject();
        // The worker may be using its progress fields and its connection right now.
        QMutexLocker lock(&KSProgressLock::mutex());
        detachProgressValuesLocked();
        if (object)
            object->deallocateHandle();
    });
    // Set outside the guarded block, so the entry counts as aborted even when deallocateHandle()
    // throws.
    aborted = true;
}

void KSProcessCell::reallyKillprocess()
{
    KSExceptionGuard::run("KSProcessCell", "reallyKillprocess", [this] {
        const std::shared_ptr<OpObjectProtocol> object = opObject();
        QMutexLocker lock(&KSProgressLock::mutex());
        if (object)
            object->reallyDeallocateHandle();
    });
}

void KSProcessCell::detachProgressValues()
{
    QMutexLocker lock(&KSProgressLock::mutex());
    detachProgressValuesLocked();
}

void KSProcessCell::detachProgressValuesLocked()
{
    // All four go together: readers test m_opMSGInd for the whole set, and would follow a stale
    // pointer if another were left behind.
    m_opMSGInd = nullptr;
    m_percentArg = nullptr;
    m_totalArg = nullptr;
    m_stringArg = nullptr;
}

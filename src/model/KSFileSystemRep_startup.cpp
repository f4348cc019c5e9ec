// The start-up operation of a file system (code 30): the worker side that connects and
// finds the home directory, its progress, and the completion on the main thread.
#include "model/KSFileSystemRep.h"

#include "model/KSAppControllerInterface.h"
#include "model/KSCodes.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSProgressLock.h"
#include "util/KSAlertPanel.h"
#include "util/KSMainThread.h"

#include <QMutexLocker>

void KSFileSystemRep::attachAsOperationObject(const QString& key)
{
    // The process entry belongs to the main thread. The entry does not own the file system
    // (the application does), so it gets a pointer that shares no ownership.
    if (KSProcessEntryPtr cell = KSProcessPanelInterface::shared().processCellWithKey(key))
        cell->setOpObject(std::shared_ptr<OpObjectProtocol>(std::shared_ptr<void>(), this));
}

int KSFileSystemRep::executeThreadCommand(const QString& key, int op, const QVariant&, QVariant* returnObject)
{
    if (op != KSOperationCode::InitFileSystem)
        return KSResultCode::Done;
    m_runningOp = op;
    QString message;
    // On a worker the entry was attached by the launcher before the start; run on the main
    // thread (threads off) the start-up attaches it itself.
    if (!key.isEmpty() && KSMainThread::isCurrent())
        attachAsOperationObject(key);
    const int result = loadHomeDirectory(message);
    if (returnObject)
        *returnObject = message;
    return result;
}

void KSFileSystemRep::reportProgress(int messageIndex, const QString& message)
{
    QMutexLocker lock(&KSProgressLock::mutex());
    m_opMSGInd = messageIndex;
    m_stringArg = message;
}

void KSFileSystemRep::addresses(int** messageIndex, double** totalBytes, int** percent, QString** fileName)
{
    if (messageIndex)
        *messageIndex = &m_opMSGInd;
    if (totalBytes)
        *totalBytes = nullptr;
    if (percent)
        *percent = nullptr;
    if (fileName)
        *fileName = &m_stringArg;
}

int KSFileSystemRep::opMSGInd() const
{
    QMutexLocker lock(&KSProgressLock::mutex());
    return m_opMSGInd;
}

QString KSFileSystemRep::progressString() const
{
    QMutexLocker lock(&KSProgressLock::mutex());
    return m_stringArg;
}

void KSFileSystemRep::failStartUp()
{
    KSAppControllerInterface::shared().reRunLoginPanelFor(this);
    closeConnection();
}

void KSFileSystemRep::operationFinished(const QString& key, const QVariant& data, int retCode)
{
    KSProcessPanelInterface& panel = KSProcessPanelInterface::shared();
    if (!key.isEmpty()) {
        if (KSProcessEntryPtr cell = panel.processCellWithKey(key)) {
            removeOpCell(cell);
            panel.removeProcessCell(key);
        }
    }
    // A connection closed while it was being reached waited only for this: it shows nothing
    // more, neither a viewer nor an alert.
    if (m_closing) {
        m_userDict.clear();
        QMutexLocker lock(&KSProgressLock::mutex());
        m_stringArg.clear();
        return;
    }
    QString message = data.toString();
    // A failed start-up that left no message would leave a document without a viewer.
    if (message.isEmpty() && retCode > KSResultCode::Killed && m_loadStatus.load() != 0)
        message = QStringLiteral("The connection could not be opened");

    const QString title = QStringLiteral("Connection Error");
    if (m_loadStatus.load() != 0 && !message.isEmpty()) {
        const QString text = QStringLiteral("%1:\n%2").arg(remoteHostName(), message);
        if (retCode > KSResultCode::Killed) {
            KSAlertPanel::run(title, text);
            failStartUp();
            return;
        }
        const QString answer =
            KSAlertPanel::run(title, text, {QStringLiteral("Continue Anyway"), QStringLiteral("Close Connection")});
        if (answer != QStringLiteral("Continue Anyway")) {
            failStartUp();
            return;
        }
    } else if (m_loadStatus.load() == 0 && !message.isEmpty()) {
        KSAlertPanel::run(title, QStringLiteral("Connection to %1 aborted").arg(remoteHostName()));
        failStartUp();
        return;
    }

    loadFromDict(m_userDict);
    if (!isLocal())
        saveState();
    m_userDict.clear();
    QMutexLocker lock(&KSProgressLock::mutex());
    m_stringArg.clear();
}

#include "app/KSErrorReporter.h"

#include "util/KSAlertPanel.h"
#include "util/KSDelayedCall.h"
#include "util/KSExceptionGuard.h"
#include "util/KSMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>

KSErrorReporter& KSErrorReporter::shared()
{
    // Never destroyed: a guard may report from a worker thread while the program exits, after
    // the statics this reporter would have to unregister from are gone.
    static KSErrorReporter* reporter = new KSErrorReporter;
    return *reporter;
}

KSErrorReporter::KSErrorReporter()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        m_mainThreadContext.moveToThread(app->thread());
}

KSErrorReporter::~KSErrorReporter()
{
    if (m_installed)
        KSExceptionGuard::setHandler({});
    KSDelayedCall::cancelAll(this);
}

void KSErrorReporter::install()
{
    m_installed = true;
    KSExceptionGuard::setHandler(
        [this](const QString& name, const QString& reason) { uncaughtException(name, reason); });
}

void KSErrorReporter::uncaughtException(const QString& name, const QString& reason)
{
    {
        QMutexLocker lock(&m_mutex);
        m_reason = reason.isEmpty() ? name : reason; // an exception without a text still gets reported
    }
    if (KSMainThread::isCurrent()) {
        queueErrorReport();
        return;
    }
    // Delayed calls belong to the main loop; a worker thread hands the request over to it.
    QMetaObject::invokeMethod(&m_mainThreadContext, [this] { queueErrorReport(); }, Qt::QueuedConnection);
}

void KSErrorReporter::queueErrorReport()
{
    KSDelayedCall::queue(this, QStringLiteral("errorReport"), [this] { errorReport(); });
}

void KSErrorReporter::errorReport()
{
    QString reason;
    {
        QMutexLocker lock(&m_mutex);
        reason.swap(m_reason);
    }
    if (reason.isEmpty())
        return;
    KSAlertPanel::run(QStringLiteral("Internal Error"),
                      QStringLiteral("%1\nPlease restart Kestrel as soon as possible").arg(reason));
}

QString KSErrorReporter::lastReason() const
{
    QMutexLocker lock(&m_mutex);
    return m_reason;
}

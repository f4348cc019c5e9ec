#include "app/KSLogFile.h"

#include "util/KSAlertPanel.h"
#include "util/KSLog.h"

#include <QDateTime>
#include <QDir>

KSLogFile& KSLogFile::shared()
{
    static KSLogFile file;
    return file;
}

QString KSLogFile::pathForNow()
{
    QString folder = qEnvironmentVariable("TMP");
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QStringLiteral("%1/KSLOG%2.ksl").arg(folder, QString::number(QDateTime::currentSecsSinceEpoch()));
}

void KSLogFile::checkLogFile()
{
    if (m_path.isEmpty())
        m_path = pathForNow();
    const bool isOpen = KSLog::fileIsOpen();
    if (KSLog::above(0) && !isOpen) {
        openLogFile();
    } else if (!KSLog::above(0) && isOpen) {
        KSLog::closeFile();
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Logfile %1 closed").arg(m_path));
    }
}

void KSLogFile::openLogFile()
{
    QString reason;
    if (!KSLog::openFile(m_path, &reason)) {
        // The alert says what the user needs; the console keeps the system's reason.
        KSLog::error("KSLogFile", "checkLogFile", QStringLiteral("cannot open %1: %2").arg(m_path, reason));
        KSAlertPanel::run(QStringLiteral("Alert"),
                          QStringLiteral("Failed to open logfile %1, logging is disabled").arg(m_path));
        return;
    }
    KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Logfile opened at %1").arg(m_path));
}

void KSLogFile::closeLogFile() { KSLog::closeFile(); }

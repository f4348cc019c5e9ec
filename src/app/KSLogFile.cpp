#include "app/KSLogFile.h"

#include "util/KSAlertPanel.h"
#include "util/KSLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// Whether something (a file, a link, a FIFO) is at the path: the name is taken. Anything else
// that made the opening fail (no folder, no permission) is no reason to try another name.
bool nameIsTaken(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

KSLogFile& KSLogFile::shared()
{
    static KSLogFile file;
    return file;
}

KSLogFile::KSLogFile(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentSecsSinceEpoch(); }))
{
}

QString KSLogFile::folder()
{
    QString folder = qEnvironmentVariable("TMP");
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder;
}

QString KSLogFile::pathFor(const QString& folder, qint64 seconds, int name)
{
    if (name <= 1)
        return QStringLiteral("%1/KSLOG%2.ksl").arg(folder, QString::number(seconds));
    return QStringLiteral("%1/KSLOG%2-%3.ksl").arg(folder, QString::number(seconds), QString::number(name));
}

void KSLogFile::checkLogFile()
{
    if (m_path.isEmpty()) {
        m_folder = folder();
        m_seconds = m_clock();
        m_path = pathFor(m_folder, m_seconds);
    }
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
    QString tried = m_path;
    bool opened = KSLog::openFile(tried, &reason);
    // Until the run has its file, a name somebody else holds is passed over for the next one
    // of the same second; each is created anew, so nothing that was there is written to.
    for (int name = 2; !opened && !m_created && name <= NamesPerSecond && nameIsTaken(tried); ++name) {
        tried = pathFor(m_folder, m_seconds, name);
        opened = KSLog::openFile(tried, &reason);
    }
    if (!opened) {
        // The alert says what the user needs; the console keeps the system's reason.
        KSLog::error("KSLogFile", "checkLogFile", QStringLiteral("cannot open %1: %2").arg(m_path, reason));
        KSAlertPanel::run(QStringLiteral("Alert"),
                          QStringLiteral("Failed to open logfile %1, logging is disabled").arg(m_path));
        return;
    }
    m_path = tried;
    m_created = true;
    KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Logfile opened at %1").arg(m_path));
}

void KSLogFile::closeLogFile() { KSLog::closeFile(); }

/*
 * Shows local folders in a viewer and ejects removable media. Both loadRep() forms mark the
 * directory stale before handing over to KSDisplayManager, then start the refresh timer again. A
 * saved path passes through correctedPathDict(), which uses readablePathFor() to climb to a folder
 * that can be opened. Ejecting goes through one ejector function shared by all viewers, whose
 * empty answer means success; after that the mount paths and the viewers are brought up to date.
 */
#include "ui/KSLocalDisplayManager.h"

#include "local/KSLocalFileSystemRep.h"
#include "model/KSFileRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSStringAdditions.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// Blocks the calling thread while it waits: up to 5 seconds for the start, 30 for the end and 1
// more after a kill. An empty text means success.
QString defaultEject(const QString& path)
{
    // Unmount first, then power the device off; "eject" also unmounts on its own.
    QProcess program;
    program.start(QStringLiteral("eject"), {path});
    if (!program.waitForStarted(5000))
        return QStringLiteral("the program \"eject\" could not be started");
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished(1000);
        return QStringLiteral("the device did not answer");
    }
    // The exit status is tested as well as the code, because the code means nothing after a crash.
    // The program's own error text is preferred; without one the number is reported.
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        const QString reason = QString::fromLocal8Bit(program.readAllStandardError()).trimmed();
        return reason.isEmpty() ? QStringLiteral("eject ended with status %1").arg(program.exitCode()) : reason;
    }
    return QString();
}

KSLocalDisplayManager::Ejector& installedEjector()
{
    static KSLocalDisplayManager::Ejector ejector = defaultEject;
    return ejector;
}

bool isReadableDirectory(const QString& path)
{
    const QFileInfo info(path);
    // On a directory the execute permission is the right to enter it; with read permission alone
    // the names could be listed but the files not reached.
    return info.isDir() && info.isReadable() && info.isExecutable();
}

} // namespace

KSLocalDisplayManager::KSLocalDisplayManager(KSFileSystemRep* fsRep) : KSDisplayManager(fsRep) {}

void KSLocalDisplayManager::setEjector(Ejector ejector)
{
    // An empty function brings the default back, so ejectMedia() can call the ejector without
    // testing it.
    installedEjector() = ejector ? std::move(ejector) : Ejector(defaultEject);
}

void KSLocalDisplayManager::restartRefresh()
{
    if (auto* local = dynamic_cast<KSLocalFileSystemRep*>(fileSystemRep()))
        local->restartRefreshTimer();
}

void KSLocalDisplayManager::loadRep(const KSFileRepPtr& rep)
{
    // A null rep stands for the one now shown, so that one is marked stale; the base class still
    // gets the null.
    const KSFileRepPtr shown = rep ? rep : currentFileRep();
    if (shown && shown->isDirectory())
        shown->setRepStatus(KSRepStatus::Stale, false);
    KSDisplayManager::loadRep(rep);
    restartRefresh();
    displayAvailSpace();
}

void KSLocalDisplayManager::loadRep(const KSFileRepPtr& rep, int column)
{
    if (rep && rep->isDirectory() && !rep->isMultiple())
        rep->setRepStatus(KSRepStatus::Stale, false);
    KSDisplayManager::loadRep(rep, column);
    restartRefresh();
}

QString KSLocalDisplayManager::readablePathFor(const QString& path, const QString& homePath)
{
    QString candidate = path;
    while (!candidate.isEmpty()) {
        if (isReadableDirectory(candidate))
            return candidate;
        // At the top the parent equals the path itself; without this test the loop would never
        // end.
        const std::optional<QString> up = KSStringAdditions::stringByDeletingLastPathComponent(candidate, QLatin1Char('/'));
        if (!up || *up == candidate)
            break;
        candidate = *up;
    }
    return homePath;
}

QVariantMap KSLocalDisplayManager::correctedPathDict(const QVariantMap& pathDict) const
{
    const QString path = pathDict.value(QStringLiteral("RepFullPath")).toString();
    const QFileInfo info(path);
    // A saved file that still exists in a readable folder is shown as it is.
    if (info.exists() && !info.isDir() && isReadableDirectory(info.absolutePath()))
        return pathDict;
    if (isReadableDirectory(path))
        return pathDict;
    const KSFileSystemRep* fs = fileSystemRep();
    const QString home = fs && fs->homeDirectoryRep() ? fs->homeDirectoryRep()->fullPath() : QString();
    QVariantMap corrected = pathDict;
    corrected.insert(QStringLiteral("RepFullPath"), readablePathFor(path, home));
    corrected.insert(QStringLiteral("RepType"), QStringLiteral("YES"));
    return corrected;
}

void KSLocalDisplayManager::selectPathWithString(const QString& path)
{
    if (path.isEmpty())
        return;
    QString full = path;
    if (!path.startsWith(QLatin1Char('/')) && currentFileRep())
        full = KSStringAdditions::stringByAppendingPathComponent(currentFileRep()->fullPath(), path, QLatin1Char('/'));
    if (!QFileInfo::exists(full)) {
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("%1 does not exist").arg(full));
        return;
    }
    KSDisplayManager::selectPathWithString(path);
}

void KSLocalDisplayManager::ejectMedia()
{
    const KSFileRepPtr rep = currentFileRep();
    if (!rep || (rep->fileType() != KSFileType::CDROM && rep->fileType() != KSFileType::SCSIDisk))
        return;
    const QString reason = installedEjector()(rep->fullPath());
    if (!reason.isEmpty()) {
        KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("Unmount failed:%1").arg(reason));
        return;
    }
    // The mount paths are renewed before the viewers update. The update runs for other file
    // systems too, and a failed eject reaches neither.
    if (auto* local = dynamic_cast<KSLocalFileSystemRep*>(fileSystemRep()))
        local->setMountPaths();
    if (KSFileSystemRep* fs = fileSystemRep())
        fs->updateViewers();
}

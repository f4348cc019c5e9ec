// kestrel-cli's file operations on a UNIX host: the shell file system's own launchers, run
// with a process entry of the session's registry and waited for on the main loop, with the
// same words and results as on an FTP host.
#include "KSCliShellSession.h"

#include "engine/KSProcessPanelManager.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"
#include "shell/KSRexecFileSystemRep.h"
#include "util/KSAlertPanel.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// The rep a process entry delivers to: it keeps the result for the waiting session.
class KSCliShellResultTarget : public KSGenericRep {
public:
    void operationFinished(const QString& key, const QVariant& data, int retCode) override
    {
        finished = true;
        result = retCode;
        text = data.typeId() == QMetaType::QByteArray ? QString::fromUtf8(data.toByteArray()) : data.toString();
        KSGenericRep::operationFinished(key, data, retCode);
    }
    bool finished = false;
    int result = 0;
    QString text;
};

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

} // namespace

int KSCliShellSession::runOperation(int op, const std::function<int(const QString&)>& launcher, bool* started,
                                    QString* error)
{
    auto target = std::make_shared<KSCliShellResultTarget>();
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = op;
    entry->targetRep = target;
    const QString key = m_panel->addOp(entry, true, false);
    *started = launcher(key) != 0;
    if (!*started) {
        m_panel->removeProcessCell(key);
        return 0;
    }
    while (!target->finished) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!target->finished)
            QThread::msleep(2);
    }
    if (target->result != KSResultCode::Done) {
        *error = target->text.trimmed();
        if (error->isEmpty())
            *error = QStringLiteral("%1 failed (result %2)").arg(KSGenericRep::opName(op), QString::number(target->result));
    }
    return target->result;
}

std::shared_ptr<KSFileRep> KSCliShellSession::existingEntry(const QString& path, int* result, QString* error)
{
    const KSFileRepPtr parent = m_fs->directoryForPath(parentOf(path));
    if (!parent) {
        *error = QStringLiteral("No folder for %1").arg(path);
        *result = KSResultCode::Failed;
        return nullptr;
    }
    *result = loadDirectory(parent, error);
    if (*result != KSResultCode::Done)
        return nullptr;
    KSFileRepPtr rep = parent->fileWithName(nameOf(path));
    if (!rep) {
        *error = QStringLiteral("%1: no such file or folder").arg(path);
        *result = KSResultCode::Failed;
    }
    return rep;
}

int KSCliShellSession::makeDirectory(const QString& path, QString* error)
{
    if (path == QLatin1String("/")) {
        *error = QStringLiteral("the root folder exists already");
        return KSResultCode::Failed;
    }
    const KSFileRepPtr parent = m_fs->directoryForPath(parentOf(path));
    const KSFileRepPtr folder = m_fs->newDirectoryRep(nameOf(path));
    folder->setParent(parent.get());
    bool started = false;
    const int result = runOperation(
        KSOperationCode::NewFolder,
        [&](const QString& key) { return m_fs->fileOp(KSOperationCode::NewFolder, folder.get(), nullptr, key); },
        &started, error);
    if (!started)
        *error = QStringLiteral("mkdir %1 was not started").arg(path);
    return started ? result : int(KSResultCode::Failed);
}

int KSCliShellSession::remove(const QString& path, bool recursive, QString* error)
{
    if (path == QLatin1String("/")) {
        *error = QStringLiteral("the root folder cannot be removed");
        return KSResultCode::Failed;
    }
    int result = 0;
    const KSFileRepPtr rep = existingEntry(path, &result, error);
    if (!rep)
        return result;
    if (rep->isDirectory() && !rep->isLink() && !recursive) {
        *error = QStringLiteral("%1 is a folder: rm -r removes it with everything in it").arg(path);
        return KSResultCode::Failed;
    }
    bool started = false;
    result = runOperation(
        KSOperationCode::Destroy,
        [&](const QString& key) { return m_fs->fileOp(KSOperationCode::Destroy, rep->parent(), rep.get(), key); },
        &started, error);
    if (!started)
        *error = QStringLiteral("rm %1 was not started").arg(path);
    return started ? result : int(KSResultCode::Failed);
}

int KSCliShellSession::rename(const QString& path, const QString& newName, QString* error)
{
    int result = 0;
    const KSFileRepPtr rep = existingEntry(path, &result, error);
    if (!rep)
        return result;
    if (newName == rep->filename())
        return KSResultCode::Done;
    if (const KSFileRepPtr existing = rep->parent() ? rep->parent()->fileWithName(newName) : nullptr) {
        const QString question = QStringLiteral("%1 already exists in %2. Replace it?").arg(newName, parentOf(path));
        if (KSAlertPanel::run(QStringLiteral("Alert"), question, {QStringLiteral("Cancel"), QStringLiteral("Replace")})
            != QLatin1String("Replace")) {
            *error = QStringLiteral("%1 was not renamed: %2 exists").arg(path, newName);
            return KSResultCode::StoppedByUser;
        }
        // The shell's rename never replaces an entry: the one in the way goes first.
        bool removed = false;
        result = runOperation(
            KSOperationCode::Destroy,
            [&](const QString& key) { return m_fs->fileOp(KSOperationCode::Destroy, rep->parent(), existing.get(), key); },
            &removed, error);
        if (!removed || result != KSResultCode::Done)
            return removed ? result : int(KSResultCode::Failed);
    }
    bool started = false;
    result = runOperation(
        KSOperationCode::Rename, [&](const QString& key) { return m_fs->changeName(rep.get(), newName, key); },
        &started, error);
    if (!started)
        *error = QStringLiteral("mv %1 was not started").arg(path);
    return started ? result : int(KSResultCode::Failed);
}

int KSCliShellSession::changeMode(const QString& path, int mode, QString* error)
{
    int result = 0;
    const KSFileRepPtr rep = existingEntry(path, &result, error);
    if (!rep)
        return result;
    bool started = false;
    result = runOperation(
        KSOperationCode::SetPermissions,
        [&](const QString& key) { return m_fs->setPerms(mode, rep.get(), false, 0, false, false, key); }, &started,
        error);
    if (!started) {
        *error = QStringLiteral("the permissions of %1 were not changed").arg(path);
        return KSResultCode::Failed;
    }
    return result;
}

int KSCliShellSession::changeGroup(const QString& path, const QString& group, QString* error)
{
    int result = 0;
    const KSFileRepPtr rep = existingEntry(path, &result, error);
    if (!rep)
        return result;
    bool started = false;
    result = runOperation(
        KSOperationCode::SetGroup, [&](const QString& key) { return m_fs->setGroup(group, rep.get(), key); },
        &started, error);
    if (!started) {
        *error = QStringLiteral("the group of %1 was not changed").arg(path);
        return KSResultCode::Failed;
    }
    return result;
}

int KSCliShellSession::makeLink(const QString& target, const QString& path, QString* error)
{
    if (path == QLatin1String("/")) {
        *error = QStringLiteral("the root folder exists already");
        return KSResultCode::Failed;
    }
    // ln would put the link inside a folder of that name: the name must be free.
    const KSFileRepPtr parent = m_fs->directoryForPath(parentOf(path));
    int listed = parent ? loadDirectory(parent, error) : int(KSResultCode::Failed);
    if (listed != KSResultCode::Done) {
        if (!parent)
            *error = QStringLiteral("No folder for %1").arg(path);
        return listed;
    }
    if (parent->fileWithName(nameOf(path))) {
        *error = QStringLiteral("%1 exists already").arg(path);
        return KSResultCode::Failed;
    }
    bool started = false;
    const int result = runOperation(
        KSOperationCode::Link, [&](const QString& key) { return m_fs->makeSymbolicLink(target, path, key); },
        &started, error);
    if (!started)
        *error = QStringLiteral("ln -s %1 was not started").arg(path);
    return started ? result : int(KSResultCode::Failed);
}

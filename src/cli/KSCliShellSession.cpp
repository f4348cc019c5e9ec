#include "KSCliShellSession.h"

#include "cli/KSCliFTPSession.h"
#include "cli/KSCliProcessView.h"
#include "engine/KSProcessPanelManager.h"
#include "engine/KSThreadArgument.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"
#include "shell/KSRexecFileRep.h"
#include "shell/KSRexecFileSystemRep.h"
#include "shell/KSSSHFileSystemRep.h"
#include "util/KSUserDefaults.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>

namespace {

// The rep a process entry delivers to: it keeps the result for the waiting session and hands
// the delivery on to the rep the operation was for (a folder parses its listing), which ends
// the entry; without one it ends the entry itself.
class KSCliForwardingTarget : public KSGenericRep {
public:
    explicit KSCliForwardingTarget(KSFileRepPtr forRep = nullptr) : m_forRep(std::move(forRep)) {}
    void operationFinished(const QString& key, const QVariant& data, int retCode) override
    {
        finished = true;
        result = retCode;
        this->data = data;
        if (m_forRep)
            m_forRep->operationFinished(key, data, retCode);
        else
            KSGenericRep::operationFinished(key, data, retCode);
    }
    bool finished = false;
    int result = 0;
    QVariant data;

private:
    KSFileRepPtr m_forRep;
};

void runMainLoopUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done())
            QThread::msleep(2);
    }
}

} // namespace

KSCliShellSession::KSCliShellSession(const Settings& settings)
    : m_settings(settings)
    , m_panel(std::make_unique<KSProcessPanelManager>())
    , m_processView(std::make_unique<KSCliProcessView>())
{
    m_panel->setView(m_processView.get());
    KSProcessPanelInterface::install(m_panel.get());
}

KSCliShellSession::~KSCliShellSession()
{
    if (m_fs)
        m_fs->closeConnection();
    m_fs.reset();
    m_panel->setView(nullptr);
    KSProcessPanelInterface::install(nullptr);
}

int KSCliShellSession::open(QString* error)
{
    // kestrel-cli keeps the program's saved settings out of reach: rexec connects directly
    // and resolves names here; ssh does its own.
    KSUserDefaults::standardUserDefaults().registerDefaults({
        {QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("NO")},
        {QStringLiteral("KSUseSocksProxy"), QStringLiteral("NO")},
        {QStringLiteral("KSNameResolution"), QStringLiteral("1")},
    });
    const bool ssh = m_settings.url.scheme == KSFTPURL::Scheme::SSH;
    if (ssh)
        m_fs = std::make_shared<KSSSHFileSystemRep>();
    else
        m_fs = std::make_shared<KSRexecFileSystemRep>();
    QVariantMap dict{
        {QStringLiteral("RemoteHostName"), m_settings.url.host},
        {QStringLiteral("Username"), m_settings.login.user},
        {QStringLiteral("remotePassword"), m_settings.login.password},
        {QStringLiteral("FSRepProtocolName"), m_fs->protocolName()},
        {QStringLiteral("KSMaxConnections"), 2},
    };
    if (m_settings.url.port > 0)
        dict.insert(QStringLiteral("KSCustomPort"), int(m_settings.url.port));
    if (ssh && !m_settings.sshConfig.isEmpty())
        dict.insert(QStringLiteral("SSHConfigFile"), m_settings.sshConfig);
    const QString problem = m_fs->setUserDict(dict);
    if (!problem.isEmpty()) {
        *error = problem;
        return KSResultCode::Fatal;
    }

    // The start-up runs on a worker of the engine with a process entry of its own, so that a
    // question it asks reaches the alert panel while the main loop turns.
    auto target = std::make_shared<KSCliForwardingTarget>();
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::InitFileSystem;
    entry->targetRep = target;
    const QString key = m_panel->addOp(entry, true, false);
    KSThreadArgument::newThreadForOp(KSOperationCode::InitFileSystem, m_fs, QVariant(), key);
    runMainLoopUntil([&] { return target->finished; });
    if (target->result != KSResultCode::Done) {
        *error = target->data.toString().trimmed();
        if (error->isEmpty())
            *error = QStringLiteral("Failed to connect to %1").arg(m_settings.url.host);
    }
    return target->result;
}

int KSCliShellSession::loadDirectory(const KSFileRepPtr& directory, QString* error)
{
    auto target = std::make_shared<KSCliForwardingTarget>();
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::LoadDirectory;
    entry->srcRep = directory;
    entry->targetRep = target;
    const QString key = m_panel->addOp(entry, true, false);
    if (m_fs->validateDirectory(directory.get(), key, KSOperationCode::LoadDirectory) == 0) {
        m_panel->removeProcessCell(key);
        *error = QStringLiteral("%1: folders of this host cannot be listed").arg(directory->fullPath());
        return KSResultCode::Failed;
    }
    runMainLoopUntil([&] { return target->finished; });
    if (target->result != KSResultCode::Done) {
        *error = target->data.toString().trimmed();
        if (error->isEmpty())
            *error = QStringLiteral("Listing %1 failed (result %2)")
                         .arg(directory->fullPath(), QString::number(target->result));
        return target->result;
    }
    // The only reference to the listing, so that the parser cuts it up in place.
    QByteArray listing = target->data.toByteArray();
    target->data = QVariant();
    QString parseError;
    if (KSRexecFileRep::parseData(*directory, listing, KSOperationCode::LoadDirectory, m_fs.get(),
                                  directory->fullPath(), false, &parseError)
        != KSRexecFileRep::Replaced) {
        *error = parseError.isEmpty() ? QStringLiteral("%1: the listing could not be read").arg(directory->fullPath())
                                      : parseError;
        return KSResultCode::Failed;
    }
    return KSResultCode::Done;
}

int KSCliShellSession::list(const QString& path, KSCliEntryList* entries, QString* error)
{
    const KSFileRepPtr directory = m_fs->directoryForPath(path);
    QString listError = QStringLiteral("%1: no such file or folder").arg(path);
    const int result = directory ? loadDirectory(directory, &listError) : int(KSResultCode::Failed);
    if (result == KSResultCode::Done) {
        const KSFileRepList children = directory->fileArray();
        entries->reserve(entries->size() + children.size());
        for (const KSFileRepPtr& child : children)
            entries->append(KSCliFTPSession::entryFor(*child));
        return result;
    }
    // A path that is not a folder may name a file: its folder's listing shows it.
    if (path != QLatin1String("/")) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const KSFileRepPtr parent = m_fs->directoryForPath(slash <= 0 ? QStringLiteral("/") : path.left(slash));
        QString parentError;
        if (parent && loadDirectory(parent, &parentError) == KSResultCode::Done) {
            const KSFileRepPtr rep = parent->fileWithName(path.mid(slash + 1));
            if (rep && !rep->isDirectory()) {
                entries->append(KSCliFTPSession::entryFor(*rep));
                return KSResultCode::Done;
            }
        }
    }
    *error = listError;
    return result;
}

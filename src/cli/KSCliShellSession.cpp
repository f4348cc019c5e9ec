/*
 * Connects kestrel-cli to one UNIX host through a shell file system and turns a folder on it into
 * a list of entries. open() has to come first: it creates the ssh or rexec file system that the
 * later calls use through m_fs without checking it, hands over the connection's values and waits
 * for the start-up to end. list() then looks up the folder, has loadDirectory() fetch and parse
 * the listing into it, and reads the children back from the folder. Failures come back as a result
 * code with a message.
 */
#include "KSCliShellSession.h"

#include "engine/KSThreadArgument.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "shell/KSRexecFileRep.h"
#include "shell/KSRexecFileSystemRep.h"
#include "shell/KSSSHFileSystemRep.h"
#include "util/KSUserDefaults.h"

KSCliShellSession::KSCliShellSession(const Settings& settings) : m_settings(settings) {}

KSCliShellSession::~KSCliShellSession()
{
    // m_fs is shared, so letting go of this reference need not destroy the file system; the
    // connection is therefore closed explicitly first. The pointer is still null when open() was
    // never called.
    if (m_fs)
        m_fs->closeConnection();
    m_fs.reset();
}

KSFileSystemRep* KSCliShellSession::fileSystem() const
{
    return m_fs.get();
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
    // An empty text means that the values were accepted; otherwise no start-up is launched and the
    // text becomes the error.
    const QString problem = m_fs->setUserDict(dict);
    if (!problem.isEmpty()) {
        *error = problem;
        return KSResultCode::Fatal;
    }

    // The start-up runs on a worker of the engine with a process entry of its own, so that a
    // question it asks reaches the alert panel while the main loop turns.
    QVariant message;
    bool started = false;
    const int result = waitForOperation(
        KSOperationCode::InitFileSystem, nullptr,
        [&](const QString& key) {
            KSThreadArgument::newThreadForOp(KSOperationCode::InitFileSystem, m_fs, QVariant(), key);
            return 1;
        },
        &message, &started);
    if (result != KSResultCode::Done)
        *error = failureText(message, QStringLiteral("Failed to connect to %1").arg(m_settings.url.host));
    return result;
}

int KSCliShellSession::loadDirectory(const KSFileRepPtr& directory, QString* error)
{
    QVariant data;
    bool started = false;
    const int result = waitForOperation(
        KSOperationCode::LoadDirectory, directory,
        [&](const QString& key) {
            return m_fs->validateDirectory(directory.get(), key, KSOperationCode::LoadDirectory);
        },
        &data, &started);
    // Checked before the result, so that a launcher that started nothing is reported as such and
    // not with a result number.
    if (!started) {
        *error = QStringLiteral("%1: folders of this host cannot be listed").arg(directory->fullPath());
        return KSResultCode::Failed;
    }
    if (result != KSResultCode::Done) {
        *error = failureText(data, QStringLiteral("Listing %1 failed (result %2)")
                                       .arg(directory->fullPath(), QString::number(result)));
        return result;
    }
    // The only reference to the listing, so that the parser cuts it up in place.
    QByteArray listing = data.toByteArray();
    // Copies of a QByteArray share their bytes; a write while data still held them would first
    // copy the whole listing.
    data = QVariant();
    QString parseError;
    // Anything but Replaced is a failure. After success the folder itself holds the new children,
    // which is where list() takes them from.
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
    // Covers the case that the path yields no folder object; a failing loadDirectory() overwrites
    // it with its own message.
    QString listError = QStringLiteral("%1: no such file or folder").arg(path);
    const int result = directory ? loadDirectory(directory, &listError) : int(KSResultCode::Failed);
    if (result != KSResultCode::Done)
        return listFileOrFail(path, result, listError, entries, error);
    const KSFileRepList children = directory->fileArray();
    entries->reserve(entries->size() + children.size());
    for (const KSFileRepPtr& child : children)
        entries->append(entryFor(*child));
    return result;
}

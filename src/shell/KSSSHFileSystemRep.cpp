/*
 * Turns connection settings into a running ssh client and hands its pipes to the rexec shell code
 * as a stream. setUserDict() stores the settings, clientOptions() gathers them for a new
 * connection, and openShellStream() starts the client, blocks while its prompts are answered and
 * returns the handle that owns it. The three path fields are guarded by m_clientLock. A marker key
 * in the settings records that no user was named, which leaves that choice to ssh.
 */
#include "shell/KSSSHFileSystemRep.h"

#include "engine/KSThreadArgument.h"
#include "model/KSProcessPanelInterface.h"
#include "shell/KSSSHFileHandle.h"
#include "util/KSLog.h"

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kUsername = QStringLiteral("Username");
const QString kIdentityFile = QStringLiteral("SSHIdentityFile");
const QString kKnownHostsFile = QStringLiteral("SSHKnownHostsFile");
const QString kConfigFile = QStringLiteral("SSHConfigFile");
// Set when the user named nobody: ssh then takes the user of its configuration for the host.
const QString kUserFromConfiguration = QStringLiteral("SSHUserFromConfiguration");

// The passwd entry of the effective user id decides; USER is read only when there is no such
// entry.
QString localLoginName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

std::shared_ptr<KSFileSystemRep> KSSSHFileSystemRep::newFileSystem()
{
    return std::make_shared<KSSSHFileSystemRep>();
}

QString KSSSHFileSystemRep::setUserDict(const QVariantMap& dict)
{
    // ssh needs no user name: without one it takes its configuration's, else the local login
    // name, which also names the connection here.
    QVariantMap settings = dict;
    const bool noUser = settings.value(kUsername).toString().isEmpty();
    // The marker goes in together with the filled-in name: clientOptions() sees it and leaves the
    // user empty, as the local name would otherwise override the one in ssh's configuration.
    if (noUser) {
        settings.insert(kUsername, localLoginName());
        settings.insert(kUserFromConfiguration, QStringLiteral("YES"));
    }
    const QString problem = KSRexecFileSystemRep::setUserDict(settings);
    // When the base refuses the settings, the path fields keep their previous values.
    if (!problem.isEmpty())
        return problem;
    std::lock_guard lock(m_clientLock);
    m_identityFile = stringForConfigKey(kIdentityFile);
    m_knownHostsFile = stringForConfigKey(kKnownHostsFile);
    m_configFile = stringForConfigKey(kConfigFile);
    return {};
}

QVariantMap KSSSHFileSystemRep::stateDict() const
{
    QVariantMap dict = KSRexecFileSystemRep::stateDict();
    if (dict.isEmpty())
        return dict;
    // Saved as well, because a state restored with the filled-in name would no longer look like
    // one without a user.
    if (userDict().contains(kUserFromConfiguration))
        dict.insert(kUserFromConfiguration, QStringLiteral("YES"));
    std::lock_guard lock(m_clientLock);
    for (const auto& [key, value] : {std::pair{kIdentityFile, m_identityFile}, std::pair{kKnownHostsFile, m_knownHostsFile},
                                     std::pair{kConfigFile, m_configFile}})
        if (!value.isEmpty())
            dict.insert(key, value);
    return dict;
}

QStringList KSSSHFileSystemRep::optionalDocumentKeys() const
{
    return KSRexecFileSystemRep::optionalDocumentKeys() << kIdentityFile << kKnownHostsFile << kConfigFile
                                                        << kUserFromConfiguration;
}

QString KSSSHFileSystemRep::prepareAddresses()
{
    hostAddressing().setRemoteHostName(remoteHostName());
    hostAddressing().isIPAddress(); // takes a ":port" suffix off as the custom port
    return {};
}

KSSSHClientOptions KSSSHFileSystemRep::clientOptions() const
{
    KSSSHClientOptions options;
    options.clientPath = KSSSHClientProcess::defaultClientPath();
    options.askpassPath = KSSSHClientProcess::askpassProgram();
    options.host = hostAddressing().remoteHostName();
    if (options.host.isEmpty())
        options.host = remoteHostName();
    // For a host given as "box:2222", prepareAddresses() has already split the text, so the host
    // is "box" and the port 2222.
    options.port = hostAddressing().customPort();
    if (!userDict().contains(kUserFromConfiguration))
        options.user = remoteUserName();
    options.remoteCommand = KSSSHClientProcess::remoteShellCommand(shellPath());
    std::lock_guard lock(m_clientLock);
    options.identityFile = m_identityFile;
    options.knownHostsFile = m_knownHostsFile;
    options.configFile = m_configFile;
    return options;
}

bool KSSSHFileSystemRep::confirmInProcessPanel(const QString& question)
{
    // The key belongs to the current thread, which works because open() blocks the thread that
    // runs the operation and asks from there.
    const QString key = KSThreadArgument::currentOperationKey();
    if (key.isEmpty()) {
        KSLog::error("KSSSHFileSystemRep", "confirmInProcessPanel",
                     QStringLiteral("ssh asked a question outside an operation; answered no"));
        return false;
    }
    // Only a result of 1 becomes a yes; any other answer counts as no.
    return KSProcessPanelInterface::shared().warningForOpKey(key, question, QStringLiteral("Yes"), QStringLiteral("No"),
                                                             {}, {}, nullptr) == 1;
}

std::shared_ptr<KSRexecFileHandle> KSSSHFileSystemRep::openShellStream(QString& errorString)
{
    KSSSHClientOptions options = clientOptions();
    if (options.clientPath.isEmpty()) {
        errorString += QStringLiteral("Cannot find ssh client, connection aborted");
        return nullptr;
    }
    auto client = std::make_unique<KSSSHClientProcess>(std::move(options), remotePassword().toUtf8());
    switch (client->open(&KSSSHFileSystemRep::confirmInProcessPanel, KSThreadArgument::currentOperationStatus())) {
    case KSSSHClientProcess::Outcome::Ready:
        break;
    case KSSSHClientProcess::Outcome::Failed:
        errorString += KSLog::redact(client->errorText());
        // Returning destroys the client, which reaps ssh and wipes the password.
        return nullptr;
    case KSSSHClientProcess::Outcome::Stopped:
        errorString += QStringLiteral("Connection to %1 stopped").arg(remoteHostName());
        return nullptr;
    }
    // ssh's standard input is the end written to here, its output the end read from. Both are
    // taken before the client moves into the handle, since the pointer is null afterwards.
    const int writeFD = client->takeInputFD();
    const int readFD = client->takeOutputFD();
    return std::make_shared<KSSSHFileHandle>(readFD, writeFD, std::move(client));
}

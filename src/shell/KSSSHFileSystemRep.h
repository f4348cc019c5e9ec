#pragma once

#include "shell/KSRexecFileSystemRep.h"
#include "shell/KSSSHClientProcess.h"

#include <QString>
#include <QVariantMap>

#include <memory>

// The file system of a UNIX host reached through the local ssh client (protocol "SSH"): the
// shell back-end of KSRexecFileSystemRep, whose shell connections are ssh clients started as
// child processes (KSSSHClientProcess) and talked to over their pipes. Everything after the
// raw stream (the first prompt, the connection's own prompt, the templates) is the base's.
//
// ssh does what the rexec back-end does itself: it resolves the host name (so host aliases of
// the user's ssh configuration work), goes through the user's configured proxies, and picks
// the keys (the agent, ~/.ssh, or the connection's SSHIdentityFile). A password, when the
// user gave one, reaches ssh only through the askpass helper. A host key ssh does not know is
// a yes/no question in the process panel entry of the operation that opens the connection,
// with ssh's own text and fingerprint; a changed one is refused by ssh, and its message is
// the connection's error text like every other message of ssh's.
//
// Connection settings besides the base's: "SSHIdentityFile", "SSHKnownHostsFile" and
// "SSHConfigFile" (paths; empty for ssh's own), "KSCustomPort" for the port (else ssh's
// choice). The client is the one found by KSSSHClientProcess::defaultClientPath(), the
// login panel's "SSHClientPath" included.
class KSSSHFileSystemRep : public KSRexecFileSystemRep {
public:
    static QString className() { return QStringLiteral("KSSSHFileSystemRep"); }
    static std::shared_ptr<KSFileSystemRep> newFileSystem();

    QString protocolName() const override { return QStringLiteral("SSH"); }

    // The base settings, then the client's paths.
    QString setUserDict(const QVariantMap& dict) override;
    // The base state plus the client's paths that are set.
    QVariantMap stateDict() const override;
    QStringList optionalDocumentKeys() const override;
    // The host name is ssh's to resolve: only a ":port" suffix is taken off it here.
    QString prepareAddresses() override;

    // How the next shell connection's ssh is started (the password apart).
    KSSSHClientOptions clientOptions() const;

protected:
    // Starts ssh and waits until it is logged in and the remote shell runs, answering its
    // prompts: a handle over its pipes, or null with ssh's words appended to errorString.
    std::shared_ptr<KSRexecFileHandle> openShellStream(QString& errorString) override;

private:
    // Puts ssh's yes/no question to the user in the process entry of the operation this
    // thread runs; false (no) when there is none.
    static bool confirmInProcessPanel(const QString& question);

    mutable std::mutex m_clientLock;
    QString m_identityFile;
    QString m_knownHostsFile;
    QString m_configFile;
};

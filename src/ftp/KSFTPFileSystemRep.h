#pragma once

#include "engine/KSRemoteFileSystemRep.h"
#include "ftp/KSFTPReply.h"
#include "model/KSCodes.h"
#include "net/KSHostAddressing.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>

class KSFTPOperation;

// The file system of one FTP connection document. It opens control connections for the pool
// (greeting, login, the FTP firewall proxy form, SOCKS), sends commands and reads replies on
// them, tests idle connections, and opens itself by probing the server (operation 37). The
// settings a shell file system would keep for it (the host addresses and proxy decision, the
// owner column width, the passive flag) live on this class.
//
// Threads: the settings are written on the main thread before the start-up and only read by
// the workers afterwards (the flags probing sets are atomics); connections are opened,
// tested and used on worker threads.
class KSFTPFileSystemRep : public KSRemoteFileSystemRep {
public:
    // The class name the protocol registry knows this class by.
    static QString className() { return QStringLiteral("KSFTPFileSystemRep"); }
    // A new, not yet started FTP file system: the factory to register under className().
    static std::shared_ptr<KSFileSystemRep> newFileSystem();

    enum MacBinaryMode : int {
        NotMacintosh = 0,
        AskMacBinary = 1,
        AlwaysMacBinary = 2,
        NeverMacBinary = 3,
    };

    KSFTPFileSystemRep();
    ~KSFTPFileSystemRep() override;

    // --- Class-level answers -----------------------------------------------------------
    // The firewall proxy's port ("KSDefaultFTPFirewallPort") when "KSUseFirewallToolkit" is
    // on, else the system's "ftp" service port (21 without one).
    static quint16 defaultProtocolPort();
    quint16 protocolPort() const { return ftpPort(); }
    QString protocolName() const override { return QStringLiteral("FTP"); }
    int transferStyle() const override { return 2; }
    // Only listings of style 2 carry permissions worth showing.
    bool hasPermissions() const override;
    bool needCompressCompatibilityCheck() const { return false; }
    KSFileRepPtr newDirectoryRep(const QString& name) override;
    // The shared FTP connection preferences (KSFTPConnPrefManager).
    KSPreferenceManagerInterface* prefManager() const override;
    HandlePtr newFileHandle(int readFD, int writeFD) const override;

    // --- Commands on a control connection (any worker) ------------------------------------
    // Sends the command; with flags 1 reads its reply into reply (without, reply is left
    // unread: Read::NotSent). Answers reply. A command that cannot be sent (CR, LF or NUL in
    // it, too long) sends nothing: Read::NotSent with reply.line holding the reason; without
    // a stream record the connection counts as closed (Read::Closed, code 421).
    const KSFTPReply& commandWithFlags(const QByteArray& command, int flags, KSFileHandle* handle, KSFTPReply& reply,
                                       const std::atomic<int>* status);
    // The command with its reply, the file system's load status as status word.
    KSFTPReply command(const QString& text, KSFileHandle* handle);
    const KSFTPReply& command(const QString& text, KSFileHandle* handle, KSFTPReply& reply);
    // Reads one reply into reply and answers it.
    const KSFTPReply& getReply(bool expectEnd, KSFileHandle* handle, KSFTPReply& reply,
                               const std::atomic<int>* status);
    // The last reply read by command(text, handle) on this file system.
    KSFTPReply lastReply() const;

    // --- Connections (worker threads) ---------------------------------------------------
    // Opens, greets and logs in a control connection (the pool's newHandle()).
    HandlePtr newHandle(QString& errorString) override;
    // The same with its result (Done, Failed, Killed, Fatal or ConnectionFailed); handle
    // receives the connection.
    KSResultCode::Value newHandle(QString& errorString, HandlePtr& handle);
    // NOOP: 2 for a dead connection or a class-4 answer, else 1.
    int testHandle(KSFileHandle& handle) override;
    // The operation on whose behalf this thread is taking a connection from the pool, so that
    // a connection being opened for it can be closed by its kill and its status word stops
    // the greeting and the login. Set by KSFTPOperation::allocateHandle().
    static KSFTPOperation* allocatingOperation();
    static void setAllocatingOperation(KSFTPOperation* op);
    // USER, PASS, ACCT, then NOOP: Done, Failed (NOOP answered with class 4), Killed, or Fatal
    // (refused or timed out, with the server's last line or the reason appended to errorString).
    KSResultCode::Value ftpLogin(KSFileHandle* handle, QString& errorString);

    // --- Launchers (main thread) --------------------------------------------------------
    // Loads a directory (code 3) or a link's target (code 35) on a worker: 1 when started.
    int validateDirectory(KSFileRep* rep, const QString& key, int op) override;
    int loadDirectory(KSFileRep* rep, const QString& key, int op);
    // The file operations' launchers (KSFTPOperation_files.cpp).
    int changeName(KSFileRep* rep, const QString& newName, const QString& key) override;
    int setPerms(int permissions, KSFileRep* rep, bool recursive, int changedFlag, bool directories, bool files,
                 const QString& key) override;
    int setGroup(const QString& group, KSFileRep* rep, const QString& key) override;
    int getFileSystemInfoFor(KSFileRep* rep, const QString& key) override;
    int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key) override;
    std::shared_ptr<KSMultipleRep> newMultipleRep(const KSFileRepList& reps) override;
    // Downloads: the checking phase (code 39) of source into the local folder targetRep, then,
    // once the completion has planned it on the main thread, the transfer phase (code 40) on
    // the same operation object. 1 when started, 0 when nothing was.
    int remoteToLocal(KSFileRep* source, KSFileRep* targetRep, int op, const QString& key) override;
    int concludeRemoteToLocal(OpObjectProtocol* opObject, int op) override;
    // Uploads: the checking phase (code 41) of the local source into the folder into, then
    // the transfer phase (code 42) on the same operation object.
    int localToRemote(KSFileRep* source, KSFileRep* into, int op, const QString& key) override;
    int concludeLocalToRemote(OpObjectProtocol* opObject, int op) override;
    // Copies from an FTP host (this one or another) into the folder into of this one: the
    // checking phase (code 48) walks the source on a connection to its host, then the
    // transfer phase (code 49) copies every file server to server (KSFTPOperation::copyRep).
    int remoteToRemoteStart(KSFileRep* source, KSFileRep* into, const QString& key) override;
    int concludeRemoteToRemote(OpObjectProtocol* opObject, int op) override;

    // --- Opening (worker) ---------------------------------------------------------------
    int loadHomeDirectory(QString& errorString) override;
    void deallocateHandle() override;

    // --- Settings (main thread) ---------------------------------------------------------
    // The base settings, then "FTPPort", "FTPCopiesLinks", "FTPPassiveConnection",
    // "FTPAccount", "FTPMacBinaryMode", the connection limits, and the host addresses with
    // the proxy decision. An error text, empty when the connection can be attempted.
    QString setUserDict(const QVariantMap& dict) override;
    // The base settings plus the FTP keys.
    QVariantMap stateDict() const override;
    // The base's optional keys and the custom port, written only when set.
    QStringList optionalDocumentKeys() const override;
    // Resolves the host and decides about the proxy with the current port; an error text.
    QString prepareAddresses();
    KSHostAddressing& hostAddressing() { return *m_addressing; }
    const KSHostAddressing& hostAddressing() const { return *m_addressing; }
    // Replaces the addressing (other defaults, other local networks); before the start-up.
    void setHostAddressing(std::unique_ptr<KSHostAddressing> addressing);
    bool usesSocks() const { return m_addressing->usesSocks(); }
    // Whether the FTP firewall proxy is used ("KSUseFirewallToolkit", read by
    // prepareAddresses() with the proxy's host "KSFTPProxyServer" and its port
    // "KSDefaultFTPFirewallPort"): the control connection then goes to the proxy.
    bool usesFirewallProxy() const { return m_usesFirewallProxy; }

    // --- Fields -------------------------------------------------------------------------
    int ftpStyle() const { return m_ftpStyle.load(); }
    void setFtpStyle(int style) { m_ftpStyle.store(style); }
    int testedLinks() const { return m_testedLinks; }
    void setTestedLinks(int flag) { m_testedLinks = flag; }
    int shouldCopyLinks() const { return m_shouldCopyLinks; }
    void setShouldCopyLinks(int flag) { m_shouldCopyLinks = flag; }
    QString dirCommand() const;
    void setDirCommand(const QString& command);
    QString ftpAccountName() const { return m_ftpAccountName; }
    void setFtpAccountName(const QString& name);
    QString serverVendorName() const;
    void setServerVendorName(const QString& name);
    int needPWDConfirm() const { return m_needPWDConfirm.load(); }
    void setNeedPWDConfirm(int flag) { m_needPWDConfirm.store(flag); }
    int needsDirStepping() const { return m_needsDirStepping.load(); }
    void setNeedsDirStepping(int flag) { m_needsDirStepping.store(flag); }
    int hasSizeCommand() const { return m_hasSizeCommand.load(); }
    void setHasSizeCommand(int flag) { m_hasSizeCommand.store(flag); }
    int hasMDTMCommand() const { return m_hasMDTMCommand.load(); }
    void setHasMDTMCommand(int flag) { m_hasMDTMCommand.store(flag); }
    int macBinaryMode() const { return m_macBinaryMode.load(); }
    void setMacBinaryMode(int mode) { m_macBinaryMode.store(mode); }
    quint16 ftpPort() const { return m_ftpPort; }
    void setFtpPort(quint16 port) { m_ftpPort = port; }
    bool isPassive() const { return m_isPassive; }
    void setIsPassive(bool passive) { m_isPassive = passive; }
    int ownerNameLength() const { return m_ownerNameLength.load(); }
    void setOwnerNameLength(int width) { m_ownerNameLength.store(width); }
    std::shared_ptr<KSFTPOperation> initOp() const;
    // Whether the document named no connection limit of its own ("KSMaxConnections").
    bool isNewConnection() const { return m_isNewConnection; }

    // The idle time-out of control and data connections: how long a connect, a reply, an
    // incoming data connection or the next bytes of a transfer are waited for before the
    // operation ends with idleTimeoutText(). The user default "FTPIdleTimeout" in seconds,
    // read when the file system is made (0 or less waits for ever); tests set it shorter.
    static inline const QString IdleTimeoutKey = QStringLiteral("FTPIdleTimeout");
    int idleTimeoutMilliseconds() const { return m_idleTimeoutMilliseconds.load(); }
    void setIdleTimeoutMilliseconds(int ms) { m_idleTimeoutMilliseconds.store(ms > 0 ? ms : 0); }
    // The time-out rounded up to whole seconds, for calls that take seconds (0: none).
    int idleTimeoutSeconds() const;
    // "The server did not answer for 60 seconds."
    QString idleTimeoutText() const;
    // Gives a connection's handle the idle time-out.
    void applyIdleTimeout(KSFileHandle& handle) const;

    // How long a class-4 greeting waits before the next try (2 s); tests make it shorter.
    int greetingRetryMilliseconds() const { return m_greetingRetryMilliseconds; }
    void setGreetingRetryMilliseconds(int ms) { m_greetingRetryMilliseconds = ms; }

private:
    // The FTP part of setUserDict(), on settings the base has taken already.
    QString applyFTPSettings(const QVariantMap& dict);
    // One connection attempt: socket, connect (directly, through SOCKS or to the firewall
    // proxy), greeting. Answers a result code; handle receives the greeted connection and
    // greeting the greeting (the real one after any "120 ready in n minutes").
    KSResultCode::Value openGreetedConnection(QString& errorString, HandlePtr& handle, KSFTPReply* greeting);
    KSResultCode::Value connectSocket(KSFileHandle& handle, QString& errorString);
    // The status word the greeting and login watch: the allocating operation's, else the
    // load status.
    const std::atomic<int>* connectingStatus();
    // Shows the connection being opened to whoever may have to close it.
    void publishConnectingHandle(const HandlePtr& handle);
    void withdrawConnectingHandle(const HandlePtr& handle);
    // Waits the greeting retry interval; false when the file system was stopped meanwhile.
    bool waitBeforeRetry();

    std::unique_ptr<KSHostAddressing> m_addressing;
    std::atomic<int> m_ftpStyle{2};
    int m_testedLinks = 0;
    int m_shouldCopyLinks = 1;
    mutable std::mutex m_textLock; // the texts probing sets on a worker
    QString m_dirCommand;
    QString m_ftpAccountName;
    QString m_serverVendorName;
    std::atomic<int> m_needPWDConfirm{0};
    std::atomic<int> m_needsDirStepping{0};
    std::atomic<int> m_hasSizeCommand{0};
    std::atomic<int> m_hasMDTMCommand{0};
    std::atomic<int> m_macBinaryMode{AskMacBinary};
    std::atomic<int> m_ownerNameLength{0};
    quint16 m_ftpPort;
    bool m_isPassive = false;
    bool m_usesFirewallProxy = false;
    QString m_firewallProxyHost; // read with the settings, so that workers read no defaults
    quint16 m_firewallProxyPort = 21;
    bool m_isNewConnection = true;
    int m_greetingRetryMilliseconds = 2000;
    std::atomic<int> m_idleTimeoutMilliseconds{0};
    mutable std::mutex m_initOpLock; // the kill reads it on the main thread
    std::shared_ptr<KSFTPOperation> m_initOp;
    mutable std::mutex m_replyLock;
    KSFTPReply m_lastReply;
};

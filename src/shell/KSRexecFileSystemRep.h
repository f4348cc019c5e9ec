#pragma once

#include "engine/KSRemoteFileSystemRep.h"
#include "net/KSHostAddressing.h"
#include "shell/CommandParser.h"
#include "shell/KSRexecFileHandle.h"
#include "shell/KSRexecHostPrograms.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KSCommandTemplate;

// The file system of one UNIX host reached through a remote shell (protocol "UNIX"). Every
// shell connection is an interactive Bourne-compatible shell on the host, started over the
// rexec service (one TCP connection: a login, then the shell's input and output on the same
// socket), and from then on driven only through the command templates of CommandTemplate.dict
// (CommandParser). The pool of the base class opens connections with newHandle() and tests
// idle ones with testHandle().
//
// Subclasses that reach the shell another way (a local ssh client over pipes) replace only
// openShellStream(): the prompt, the initial command and everything after are the same.
//
// Threads: the settings are written on the main thread before the start-up; probing writes
// the fields below on the start-up's worker while nothing else runs against the host, and
// operations read them on their workers afterwards. The texts are guarded by one lock, the
// numbers are atomics.
class KSRexecFileSystemRep : public KSRemoteFileSystemRep {
public:
    // The class name the protocol registry knows this class by.
    static QString className() { return QStringLiteral("KSRexecFileSystemRep"); }
    // A new, not yet started shell file system: the factory to register under className().
    static std::shared_ptr<KSFileSystemRep> newFileSystem();

    KSRexecFileSystemRep();
    ~KSRexecFileSystemRep() override;

    // --- Class-level answers -----------------------------------------------------------
    QString protocolName() const override { return QStringLiteral("UNIX"); }
    int transferStyle() const override { return 3; }
    // The port of the system's "exec"/"tcp" service; 512 when the service table has none.
    static quint16 protocolPort();
    // The port of a service of the system's table for tcp, or the fallback.
    static quint16 servicePort(const char* service, quint16 fallback);
    HandlePtr newFileHandle(int readFD, int writeFD) const override;
    // The shared shell connection preferences (KSRexecConnPrefManager).
    KSPreferenceManagerInterface* prefManager() const override;

    // --- Configuration -----------------------------------------------------------------
    // The template file's "DEFAULT" settings merged with the connection's saved settings,
    // installed as configDict(); the prompt sequence is taken from it again. Main thread, or
    // the start-up's worker before anything else runs.
    void resetConfigDict();
    // The configuration value for a key; an invalid variant when absent.
    QVariant valueForConfigKey(const QString& key) const;
    // A configuration value read as text (empty when absent).
    QString stringForConfigKey(const QString& key) const;
    // The shell every connection starts: remoteShell(), else the configuration's DefaultShell.
    QString shellPath() const;
    // The template of that name, or nothing.
    std::optional<KSCommandTemplate> dictForCommand(const QString& command) const;
    // One key of one template; an invalid variant when absent.
    QVariant valueForCommandKey(const QString& key, const QString& command) const;

    // --- Shell connections (worker threads) ---------------------------------------------
    // A new, ready shell connection (the pool's entry point): clears commandEcho(), opens
    // the stream with openShellStream(), waits for the first prompt and runs "initcommand".
    // Null with the reason appended to errorString.
    HandlePtr newHandle(QString& errorString) override;
    // 1 ready, 2 failed (the message appended). Gives the connection its own prompt, runs
    // "initcommand" and sets commandEcho() when the shell echoes commands.
    int initializeNewHandle(KSRexecFileHandle& handle, QString& errorString);
    // 1 when one of the configuration's InitPromptSequences arrived, 0 when the stream ended
    // (or failed) first. seen, when given, receives what arrived.
    int readInitPrompt(KSFileHandle& handle, QByteArray* seen = nullptr);
    // The base test, then "alivetest": 1 when the shell still answers, else 2.
    int testHandle(KSFileHandle& handle) override;

    // The rexec exchange on a new socket, directly or through the SOCKS server: a connected
    // socket (0 or more, owned by handle) or a negative code: -74 the request could not be
    // sent, -75 no connection, -76 the status byte could not be read (the connection broke), -94 no whole SOCKS reply, minus the SOCKS
    // reply code when the proxy refused, -(socket + 1024) the server's refusal (a status byte
    // other than 0, or the connection closed in its place, as in.rexecd does), and
    // RequestRefused when the request was refused before anything was sent (too long, or a
    // text the host's encoding cannot carry; *refusal says why). handle is null for every
    // negative code. The user name, password and shell path go out in the connection's
    // character encoding.
    enum : int { RequestRefused = -77 };
    int ourexec(std::shared_ptr<KSRexecFileHandle>& handle, QString* refusal = nullptr);
    // A handle on a new rexec connection, or null after appending the message to errorString.
    std::shared_ptr<KSRexecFileHandle> getRexecSocket(QString& errorString);
    // The bytes of the rexec request for these strings: NUL (no error channel), user, NUL,
    // password (a first byte 0x80 dropped), NUL, command, NUL. Nothing, with a message, when
    // the three strings exceed the 2048-byte request.
    static std::optional<QByteArray> rexecRequest(const QByteArray& user, const QByteArray& password,
                                                  const QByteArray& command, QString* refusal = nullptr);
    // "exec <shell> -if" for a path containing "zsh", else "exec <shell> -i".
    static QString shellCommand(const QString& shellPath);

    // Who can close a connection while it is being opened on this thread. An operation that
    // takes a connection from the pool sets a sink for the length of the call, so that its
    // kill closes a connection stuck in its login; with no sink the connection is the
    // start-up's (initSocketHandle()), which the file system's own kill closes.
    using ConnectingHandleSink = std::function<void(const HandlePtr& handle)>;
    static void setConnectingHandleSink(const ConnectingHandleSink* sink);

    // --- The file system's own shell connection ---------------------------------------
    // Used by probing and by the preferences; the setter drops the old one (without closing
    // it: it may be a pool handle) and keeps the new one.
    std::shared_ptr<KSRexecFileHandle> handle() const;
    void setHandle(std::shared_ptr<KSRexecFileHandle> handle);
    // Closes and drops handle(), then the base kill.
    void deallocateHandle() override;

    // --- Settings (main thread) ---------------------------------------------------------
    // The base settings, then the host addresses (the port: "KSCustomPort" or protocolPort())
    // and the configuration. An error text, empty when the connection can be attempted.
    QString setUserDict(const QVariantMap& dict) override;
    // The base state plus "RemoteShell", "LinkFlag", "ShellSearchPath" and "KSCustomPort",
    // each when set, and the connection limits.
    QVariantMap stateDict() const override;
    // The base's plus the keys stateDict() writes only when set: a value cleared since the
    // last save is dropped from the document on disk instead of coming back from it.
    QStringList optionalDocumentKeys() const override;
    KSHostAddressing& hostAddressing() { return *m_addressing; }
    const KSHostAddressing& hostAddressing() const { return *m_addressing; }
    // Replaces the addressing (other defaults, other local networks); before the start-up.
    void setHostAddressing(std::unique_ptr<KSHostAddressing> addressing);
    // Resolves the host and decides about the proxy; an error text.
    virtual QString prepareAddresses();
    bool usesSocks() const { return m_addressing->usesSocks(); }

    // --- Fields (texts under one lock, numbers atomic) --------------------------------------
    QString uuencodePath() const;
    void setUuencodePath(const QString& path);
    QString uudecodePath() const;
    void setUudecodePath(const QString& path);
    QString cpPath() const;
    void setCpPath(const QString& path);
    QString cpFlags() const;
    void setCpFlags(const QString& flags);
    QString remoteShell() const;
    void setRemoteShell(const QString& path);
    QString lsPath() const;
    void setLsPath(const QString& path);
    QString lsFlags() const;
    void setLsFlags(const QString& flags);
    QString echoPath() const;
    void setEchoPath(const QString& path);
    QString chgrpPath() const;
    void setChgrpPath(const QString& path);
    QString chmodPath() const;
    void setChmodPath(const QString& path);
    QString linkFlag() const;
    void setLinkFlag(const QString& flag);
    QString dfCommand() const;
    void setDfCommand(const QString& command);
    QString shellSearchPath() const;
    void setShellSearchPath(const QString& path);
    int typeWorks() const { return m_typeWorks.load(); }
    void setTypeWorks(int flag) { m_typeWorks.store(flag); }
    int eightBitClean() const { return m_eightBitClean.load(); }
    void setEightBitClean(int flag) { m_eightBitClean.store(flag); }
    int usesCompress() const { return m_usesCompress.load(); }
    void setUsesCompress(int flag) { m_usesCompress.store(flag); }
    int usesLongDF() const { return m_usesLongDF.load(); }
    void setUsesLongDF(int flag) { m_usesLongDF.store(flag); }
    int modifyDateIndex() const { return m_modifyDateIndex.load(); }
    void setModifyDateIndex(int index) { m_modifyDateIndex.store(index); }
    QStringList fileSystems() const;
    void setFileSystems(const QStringList& mountPoints);
    // "exit\n" in the connection's character encoding.
    QByteArray exitData() const;
    int ownerNameLength() const { return m_ownerNameLength.load(); }
    void setOwnerNameLength(int width) { m_ownerNameLength.store(width); }

    // ====================================================================================
    // Probing the host (KSRexecFileSystemRep_probe.cpp): shells, programs, flags, df forms.
    // ====================================================================================
    // The whole connection start (operation 30): the root object, remoteTest(), the home
    // folder, the groups and the mount points; the probe connection goes back to the pool.
    // 1 ready, 4 aborted ("Connection Aborted!"), 5 fatal, 6 the login was refused.
    int loadHomeDirectory(QString& errorString) override;
    // The probe proper; the same result codes. Progress is reported at every step; a missing
    // ls, cp, uuencode or uudecode ends it with the missing-program message.
    int remoteTest(QString& errorString);
    // The program path in the answer of "type command" (its first line), as the shells of the
    // matrix write it: "ls is /bin/ls", "ls is hashed (/bin/ls)", "ls is a tracked alias for
    // /bin/ls", zsh's "ls is '/a b/ls'". Nothing for a builtin, a function, an alias, a
    // missing command or any other form.
    static std::optional<QString> pathInTypeAnswer(const QString& command, const QString& answer);
    // Appends the missing-program message for program; answers 5.
    int fatalErrorForPath(const QString& program, QString& errorString);
    // Tries the configuration's Shells in order; the first Bourne-compatible one found
    // becomes remoteShell() (unchanged when there is none).
    void findMeAGoodShell();
    bool isSHCompatible(const QString& shellPath);
    bool isEightBitShell();
    bool checkTypeWorks();
    // With a path: sets the shell's PATH. Without: reads the shell's PATH into
    // shellSearchPath().
    bool setSearchPath(const std::optional<QString>& searchPath);
    // The preferred path when it exists, else what "type" says (when it works), else the
    // first directory of DefaultSearchPath holding the command. Program paths are kept as
    // they are, unquoted: a command line takes them as names (KSShellArgument::name).
    std::optional<QString> programPath(const QString& preferredPath, const QString& command);
    // What "type" says of the command, checked on the host when the path it gives holds
    // anything but letters, digits and "/._+-" (a space, a quote: the answer's form alone
    // cannot tell a path from an alias's text there).
    std::optional<QString> pathForCommandByType(const QString& command);
    std::optional<QString> pathForCommandByWalkPath(const QString& command);
    // Type 1 a folder, 100 a plain file, anything else any entry.
    bool fileExistsAtPath(const QString& path, int type, KSFileHandle& handle);
    bool fileExistsAtPath(const QString& path, int type);
    bool fileExistsAtPath(const QString& path);
    QString findHomeDir(const QString& preferredPath);
    QString findTempDir(const QString& preferredPath);
    // 4096 over what du counts for a 4095-byte file; 0 (and a message) when unknown.
    unsigned findDirBlockSize(QString& errorString);
    std::optional<QString> dfTest(const QStringList& commands);
    // The first flag set whose listing of "/" reads whole; also measures ownerNameLength().
    std::optional<QString> getLsFlags(const QStringList& flagSets);
    QStringList getFileSystems();
    void findremoteCompressProgram();
    int modifyDateTest();
    QStringList getGroups();
    void allocateFileSystems();
    // The groups the login belongs to on the host, as "groups" names them.
    QStringList remoteGroups() const;
    void setRemoteGroups(const QStringList& groups);

    // ====================================================================================
    // File operations and their launchers (KSRexecOperation, KSRexecFileSystemRep_ops.cpp).
    // ====================================================================================

    // What an operation needs of the host, copied from the fields above (main thread).
    KSRexecHostPrograms hostPrograms() const;
    // Move (13), copy (14), link (15), delete (16), compress (17), duplicate (18), new folder
    // (19), decompress (29), new file (36): 1 when started.
    int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key) override;
    // Loads a directory (3) or a link's target (35).
    int validateDirectory(KSFileRep* rep, const QString& key, int op) override;
    int loadDirectory(KSFileRep* rep, const QString& key, int op);
    int getFileSystemInfoFor(KSFileRep* rep, const QString& key) override;
    int getSizeInfoFor(KSFileRep* rep, const QString& key) override;
    // chgrp of the rep's path.
    int setGroup(const QString& group, KSFileRep* rep, const QString& key) override;
    int setGroup(const QString& group, const QString& path, const QString& key);
    // chmod of the rep (a selection: its entries); the directory and file flags do not apply.
    int setPerms(int permissions, KSFileRep* rep, bool recursive, int changedFlag, bool directories, bool files,
                 const QString& key) override;
    int changeName(KSFileRep* rep, const QString& newName, const QString& key) override;
    // One symbolic link at linkPath pointing at target (15).
    int makeSymbolicLink(const QString& target, const QString& linkPath, const QString& key);
    // A selection of this host's reps (its duplicate copies every entry on its own).
    std::shared_ptr<KSMultipleRep> newMultipleRep(const KSFileRepList& reps) override;

protected:
    // Opens one raw shell stream to the host, logged in, the shell started, nothing read
    // yet: a connected handle, or null with the reason appended to errorString. This class
    // uses the rexec service (getRexecSocket()); a subclass that reaches the shell another
    // way replaces only this.
    virtual std::shared_ptr<KSRexecFileHandle> openShellStream(QString& errorString);
    // Shows a connection being opened to whoever may have to close it (see
    // setConnectingHandleSink()), and takes it back. openShellStream() publishes its stream
    // as soon as it exists; newHandle() withdraws it once the connection is set up or failed.
    void publishConnectingHandle(const HandlePtr& handle);
    void withdrawConnectingHandle(const HandlePtr& handle);

private:
    // Probing: one template on the probe connection (Failure without one), the steps of
    // remoteTest() inside its exception guard, a connection from the pool, and giving the
    // probe connection back.
    CommandParser::Result probeCommand(const QString& command, const QList<KSShellArgument>& args, QVariant* answer);
    int remoteTestSteps(QString& errorString);
    std::shared_ptr<KSRexecFileHandle> probeHandle(QString& errorString);
    void releaseProbeHandle();

    std::unique_ptr<KSHostAddressing> m_addressing;

    mutable std::mutex m_fieldLock;
    QString m_uuencodePath;
    QString m_uudecodePath;
    QString m_cpPath;
    QString m_cpFlags;
    QString m_remoteShell;
    QString m_lsPath;
    QString m_lsFlags;
    QString m_echoPath;
    QString m_chgrpPath;
    QString m_chmodPath;
    QString m_linkFlag;
    QString m_dfCommand;
    QString m_shellSearchPath;
    QStringList m_fileSystems;
    QStringList m_remoteGroups;
    std::shared_ptr<KSRexecFileHandle> m_handle;

    std::atomic<int> m_typeWorks{0};
    std::atomic<int> m_eightBitClean{0};
    std::atomic<int> m_usesCompress{0};
    std::atomic<int> m_usesLongDF{0};
    std::atomic<int> m_modifyDateIndex{0};
    std::atomic<int> m_ownerNameLength{0};
};

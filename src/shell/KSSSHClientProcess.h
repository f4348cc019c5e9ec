#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

#include <sys/types.h>

// How one ssh client is started for a shell connection.
struct KSSSHClientOptions {
    QString clientPath;     // the ssh program
    QString host;           // a host name, an address, or a host alias of the user's ssh configuration
    QString user;           // empty: ssh's own choice (its configuration, else the local login name)
    int port = 0;           // 0: ssh's own choice (its configuration, else 22)
    QString remoteCommand;  // what the login shell on the host runs (it starts the shell Kestrel talks to)
    QString identityFile;   // empty: ssh's own keys and the agent
    QString knownHostsFile; // empty: the user's own known hosts
    QString configFile;     // empty: the user's ~/.ssh/config
    QString askpassPath;    // the helper ssh runs for its prompts (kestrel-askpass)
    bool hasPassword = false;
};

// One ssh client started as a child process for a shell connection: the program from
// KSSSHClientOptions::clientPath run directly with an argument list (no local shell in
// between), its standard input and output on pipes that become the connection, and its
// standard error on a pipe of its own, so that ssh's messages ("Permission denied", "Could
// not resolve hostname", a changed host key) become the connection's error text instead of
// mixing with the shell's output.
//
// ssh never reads from Kestrel's terminal: every prompt goes to the askpass helper
// (SSH_ASKPASS with SSH_ASKPASS_REQUIRE=force), which hands it to open() over a local socket
// in a private folder. A password prompt gets the password the user gave (once), a yes/no
// question (a host key ssh does not know, with its fingerprint) is put to the user through
// the confirmation callback, anything else is refused. The password never appears in an
// argument, an environment value or a file: it goes from this object's memory over the
// socket to the helper and from there over its pipe to ssh. ssh itself closes every
// descriptor it inherits above standard error, so the helper cannot be handed a pipe of
// ours; the socket's folder is readable by the user alone and a helper is answered only when
// its parent process is this ssh.
//
// Host-key checking stays on: StrictHostKeyChecking is "ask", a changed host key is refused
// by ssh with its own message, and a known hosts file, when one is set, is a real file.
//
// Threads: one object is used by one thread at a time (the operation worker that opens the
// connection, then whoever owns the connection).
class KSSSHClientProcess {
public:
    enum class PromptKind {
        YesNoQuestion, // "Are you sure you want to continue connecting (yes/no/[fingerprint])?"
        Password,      // "user@host's password: ", "Password: "
        Other,         // a key's passphrase, a one-time code, ...: not answered
    };
    // What ssh's prompt asks for.
    static PromptKind promptKind(const QByteArray& prompt);

    // Why the host or user cannot be handed to ssh (empty, blank, a leading "-", a control
    // character or a blank inside); empty when they can.
    static QString destinationProblem(const QString& host, const QString& user);
    // The argument list, program name first. Paths given in the options are quoted for ssh's
    // option parser and "%" is doubled where ssh expands tokens.
    static QList<QByteArray> arguments(const KSSSHClientOptions& options);
    // The command that replaces the login shell on the host by the shell Kestrel drives:
    // "exec '<shell>' -i 2>&1" ("-if" for a zsh, so that it reads no start-up files). The
    // shell's error output joins its output there, since the shell writes its prompt to it.
    static QString remoteShellCommand(const QString& shell);
    // The askpass helper installed with the program: beside it, in ../libexec/kestrel, else
    // the one of the build tree.
    static QString askpassProgram();
    // The ssh client: the "SSHClientPath" setting when it names an executable file, else the
    // first executable of /usr/local/bin/ssh, /usr/bin/ssh and /bin/ssh; empty when none.
    static QString defaultClientPath();

    // Answers true for "yes".
    using Confirmation = std::function<bool(const QString& question)>;
    // Called while a helper is waiting for its answer, with the helper's process id (tests
    // look at what /proc shows of it).
    using HelperObserver = std::function<void(pid_t helper)>;

    KSSSHClientProcess(KSSSHClientOptions options, QByteArray password);
    // Ends ssh (standard input closed, then SIGTERM) and reaps it; wipes the password.
    ~KSSSHClientProcess();
    KSSSHClientProcess(const KSSSHClientProcess&) = delete;
    KSSSHClientProcess& operator=(const KSSSHClientProcess&) = delete;

    enum class Outcome {
        Ready,   // ssh logged in and the remote command runs: its output has begun
        Failed,  // errorText() says why (ssh's own words when it gave any)
        Stopped, // the status word was cleared (a kill)
    };
    // Starts ssh and serves its prompts until the remote command's first output arrives, ssh
    // ends, or *status (when given) is no longer 1. Blocks the calling thread; runs once.
    Outcome open(const Confirmation& confirm, const std::atomic<int>* status);

    // After Ready: the pipe to ssh's standard input and the one from its standard output.
    // The caller owns them from then on; each answers -1 once taken.
    int takeInputFD();
    int takeOutputFD();

    // ssh's messages so far, or the reason it could not be started.
    QString errorText() const;
    // Reads what ssh wrote to its error output since open() returned, without waiting (ssh
    // writes its last words there when a connection ends).
    void collectErrors();
    pid_t pid() const { return m_pid; }
    void setHelperObserver(HelperObserver observer) { m_helperObserver = std::move(observer); }

    // Ends ssh and reaps it. Safe to call twice.
    void terminate();

private:
    bool makeSocket();
    bool spawn();
    void serveHelper(const Confirmation& confirm);
    void readErrors();
    void finishFailed();
    bool isOurHelper(int connection, pid_t* helper) const;

    KSSSHClientOptions m_options;
    QByteArray m_password;
    bool m_passwordGiven = false;
    pid_t m_pid = -1;
    int m_inputFD = -1;  // our end of ssh's standard input
    int m_outputFD = -1; // our end of ssh's standard output
    int m_errorFD = -1;  // our end of ssh's standard error
    int m_listenFD = -1;
    QString m_socketFolder;
    QString m_socketPath;
    QByteArray m_errors;
    QString m_startError;
    HelperObserver m_helperObserver;
};

/*
 * Runs an ssh client as a child process and hands its caller the pipe ends of a shell on the
 * remote host. open() checks the destination, makes a private socket, forks ssh and then polls
 * ssh's output, its error output and the socket until the remote side speaks, ssh ends or the
 * caller stops it. ssh's prompts arrive through a helper program that connects to the socket and
 * is answered with the stored password or the caller's confirmation. After Ready the caller takes
 * the two descriptors; terminate() closes what was not taken and ends the child. m_pid carries the
 * state: negative before a fork, positive while the child is held, 0 afterwards.
 */
#include "shell/KSSSHClientProcess.h"

#include "util/KSStringAdditions.h"
#include "util/KSUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX has the program declare this variable itself.
extern char** environ;

namespace {

constexpr int kPollMilliseconds = 100;        // how often a waiting open() looks at the status word
constexpr int kHelperReadSeconds = 5;         // a helper sends its prompt at once
constexpr qsizetype kMaxPrompt = 16 * 1024;
constexpr qsizetype kMaxErrors = 64 * 1024;   // ssh's messages kept for the error text
constexpr int kEndMilliseconds = 2000;        // how long an ended ssh gets to finish its messages

// Passes the socket's path to ssh and, through ssh's environment, to the helper that ssh starts.
const char* const kSocketVariable = "KESTREL_ASKPASS_SOCKET";

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Resetting the caller's variable makes a second call do nothing, so clean-up code can run over
// descriptors that were closed before.
void closeFD(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A value for ssh's "-o Name=value" parser, which splits at blanks and honours double quotes
// with backslash escapes; tokens ("%h") are expanded in the values that say so, "%%" is "%".
QByteArray optionValue(const QString& path, bool expandsTokens)
{
    QString value = path;
    // The percent signs must be doubled or ssh would read them as tokens: "/keys/a%h" becomes
    // "/keys/a%%h" and is expanded back to the real name.
    if (expandsTokens)
        value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QByteArray bytes = QFile::encodeName(value);
    QByteArray quoted = "\"";
    for (const char c : std::as_const(bytes)) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

bool hasControlOrBlank(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace())
            return true;
    return false;
}

// A directory also carries the execute bit, hence the test for a plain file.
bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// The parent of a process, from /proc/<pid>/stat ("pid (name) state ppid ..."; the name may
// hold blanks and parentheses, so the fields are counted after the last ")").
pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    // For "42 (a b) S 7 ..." the text after the last ")" splits into "S", "7" and so on, so field
    // 1 is the parent, 7.
    const QList<QByteArray> fields = text.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 2)
        return -1;
    bool ok = false;
    const pid_t parent = fields.at(1).toInt(&ok);
    return ok ? parent : -1;
}

// The child's environment: ours, with the helper's three variables set to our values.
std::vector<QByteArray> childEnvironment(const QString& askpass, const QString& socketPath)
{
    std::vector<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        // Inherited values are left out, not just followed by ours: with a name listed twice, the
        // reader would decide which one counts.
        if (text.startsWith("SSH_ASKPASS=") || text.startsWith("SSH_ASKPASS_REQUIRE=") ||
            text.startsWith(QByteArray(kSocketVariable) + '='))
            continue;
        entries.push_back(text);
    }
    entries.push_back("SSH_ASKPASS=" + QFile::encodeName(askpass));
    // Makes ssh use the helper even when no display is set.
    entries.push_back("SSH_ASKPASS_REQUIRE=force");
    entries.push_back(QByteArray(kSocketVariable) + '=' + QFile::encodeName(socketPath));
    return entries;
}

} // namespace

// --- Pure parts --------------------------------------------------------------------------------

KSSSHClientProcess::PromptKind KSSSHClientProcess::promptKind(const QByteArray& prompt)
{
    // The open bracket without its partner is meant: "(yes/no" matches "(yes/no)" as well as
    // "(yes/no/[fingerprint])".
    const QByteArray text = prompt.trimmed().toLower();
    if (text.contains("(yes/no"))
        return PromptKind::YesNoQuestion;
    // The stored password answers a login prompt such as "ann@host's password:" only. A request
    // for a new password or for a key's passphrase falls to Other and gets no answer.
    if (text.endsWith("password:") && !text.contains("new password") && !text.contains("passphrase"))
        return PromptKind::Password;
    return PromptKind::Other;
}

// An empty result means the destination can be used. A leading "-" is refused because it marks an
// option on a command line. The user may be empty; arguments() then leaves out "-l".
QString KSSSHClientProcess::destinationProblem(const QString& host, const QString& user)
{
    if (host.isEmpty())
        return QStringLiteral("No host name was given for ssh");
    if (host.startsWith(QLatin1Char('-')) || hasControlOrBlank(host))
        return QStringLiteral("\"%1\" cannot be handed to ssh as a host name").arg(host);
    if (user.startsWith(QLatin1Char('-')) || hasControlOrBlank(user))
        return QStringLiteral("\"%1\" cannot be handed to ssh as a user name").arg(user);
    return {};
}

// The first entry is the program itself, which spawn() also hands to execve. ssh reads its command
// line before its configuration files and keeps the first value it gets for an option, so the
// settings here win over the user's.
QList<QByteArray> KSSSHClientProcess::arguments(const KSSSHClientOptions& options)
{
    QList<QByteArray> args{QFile::encodeName(options.clientPath)};
    const auto option = [&args](const QByteArray& text) {
        args << QByteArrayLiteral("-o") << text;
    };
    // No terminal, no escape character (a file's contents may hold "~."), no forwarding of
    // any kind, no connection sharing with another ssh: this ssh is one pipe to one shell.
    args << QByteArrayLiteral("-T") << QByteArrayLiteral("-e") << QByteArrayLiteral("none") << QByteArrayLiteral("-x")
         << QByteArrayLiteral("-a") << QByteArrayLiteral("-S") << QByteArrayLiteral("none");
    option(QByteArrayLiteral("ClearAllForwardings=yes"));
    option(QByteArrayLiteral("PermitLocalCommand=no"));
    option(QByteArrayLiteral("RemoteCommand=none"));
    option(QByteArrayLiteral("SessionType=default"));
    option(QByteArrayLiteral("ForkAfterAuthentication=no"));
    option(QByteArrayLiteral("StdinNull=no"));
    // Errors only: they become the connection's error text.
    option(QByteArrayLiteral("LogLevel=ERROR"));
    // Host keys are checked, whatever the user's configuration says; an unknown one is a
    // question for the user (through the helper), a changed one is refused.
    option(QByteArrayLiteral("StrictHostKeyChecking=ask"));
    // In batch mode ssh asks nothing, and the helper would not be called.
    option(QByteArrayLiteral("BatchMode=no"));
    // Matches serveHelper(), which gives the password out once.
    option(QByteArrayLiteral("NumberOfPasswordPrompts=1"));
    if (!options.hasPassword) {
        // Keys and the agent only: with no password there is nothing to type.
        option(QByteArrayLiteral("PasswordAuthentication=no"));
        option(QByteArrayLiteral("KbdInteractiveAuthentication=no"));
    }
    if (!options.configFile.isEmpty())
        args << QByteArrayLiteral("-F") << QFile::encodeName(options.configFile);
    if (!options.identityFile.isEmpty()) {
        option("IdentityFile=" + optionValue(options.identityFile, true));
        // Without this ssh would also offer the other keys an agent holds.
        option(QByteArrayLiteral("IdentitiesOnly=yes"));
    }
    if (!options.knownHostsFile.isEmpty())
        option("UserKnownHostsFile=" + optionValue(options.knownHostsFile, true));
    if (options.port > 0)
        args << QByteArrayLiteral("-p") << QByteArray::number(options.port);
    if (!options.user.isEmpty())
        args << QByteArrayLiteral("-l") << options.user.toUtf8();
    args << QByteArrayLiteral("--") << options.host.toUtf8() << options.remoteCommand.toUtf8();
    return args;
}

// The remote shell's error output is joined to its output on the remote side, so the local error
// pipe carries ssh's own messages. "exec" puts the shell in place of the one that reads this
// command. For zsh, "-f" skips the user's startup files.
QString KSSSHClientProcess::remoteShellCommand(const QString& shell)
{
    const QString quoted = KSStringAdditions::bourneString(shell).value_or(QString());
    const bool zsh = shell.contains(QStringLiteral("zsh"));
    return QStringLiteral("exec %1 %2 2>&1").arg(quoted, zsh ? QStringLiteral("-if") : QStringLiteral("-i"));
}

// Looks beside the application first, then in the libexec folder. The build path is the last
// resort and is returned without a test; the folder lookups need a QCoreApplication.
QString KSSSHClientProcess::askpassProgram()
{
    const QString name = QStringLiteral("kestrel-askpass");
    if (QCoreApplication::instance()) {
        const QString folder = QCoreApplication::applicationDirPath();
        for (const QString& candidate :
             {folder + QLatin1Char('/') + name, folder + QStringLiteral("/../libexec/kestrel/") + name})
            if (isExecutableFile(candidate))
                return QDir::cleanPath(candidate);
    }
    return QStringLiteral(KESTREL_ASKPASS_BUILD_PATH);
}

// A configured path that is not an executable file is passed over silently. The result is empty
// when no client is found.
QString KSSSHClientProcess::defaultClientPath()
{
    const QString configured = KSUserDefaults::standardUserDefaults().stringForKey(QStringLiteral("SSHClientPath"));
    if (isExecutableFile(configured))
        return configured;
    for (const QString& candidate :
         {QStringLiteral("/usr/local/bin/ssh"), QStringLiteral("/usr/bin/ssh"), QStringLiteral("/bin/ssh")})
        if (isExecutableFile(candidate))
            return candidate;
    return {};
}

// --- The child ---------------------------------------------------------------------------------

KSSSHClientProcess::KSSSHClientProcess(KSSSHClientOptions options, QByteArray password)
    : m_options(std::move(options))
    , m_password(std::move(password))
{
    // Derived from the password, whatever the caller had set, so that the options given to ssh and
    // the answers in serveHelper() agree.
    m_options.hasPassword = !m_password.isEmpty();
}

KSSSHClientProcess::~KSSSHClientProcess()
{
    terminate();
    m_password.fill('\0');
}

bool KSSSHClientProcess::makeSocket()
{
    // A folder only this user can enter, with an unpredictable name (mkdtemp makes it 0700).
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir() || !QFileInfo(base).isWritable())
        base = QDir::tempPath();
    QByteArray folder = QFile::encodeName(base + QStringLiteral("/kestrel-ssh-XXXXXX"));
    // mkdtemp writes the final name into the buffer it is given. The member is set after that has
    // worked, so terminate() removes no folder that was not made here.
    if (!::mkdtemp(folder.data())) {
        m_startError = QStringLiteral("Cannot make a private folder for ssh's prompts: %1").arg(systemText(errno));
        return false;
    }
    m_socketFolder = QFile::decodeName(folder);
    m_socketPath = m_socketFolder + QStringLiteral("/askpass");
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    // One byte must remain for the closing zero, which the zeroed structure supplies. With Linux's
    // 108 bytes, a path of 107 fits and one of 108 is refused.
    if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) {
        m_startError = QStringLiteral("The folder for ssh's prompts has too long a name: %1").arg(m_socketFolder);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    m_listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFD < 0 || ::bind(m_listenFD, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFD, 4) != 0) {
        m_startError = QStringLiteral("Cannot open a socket for ssh's prompts: %1").arg(systemText(errno));
        return false;
    }
    return true;
}

bool KSSSHClientProcess::spawn()
{
    // Everything the child needs is made before the fork: between fork and exec the child
    // only moves descriptors, resets signals and calls exec (async-signal-safe calls only;
    // this runs on a worker thread of a threaded program).
    const QList<QByteArray> args = arguments(m_options);
    // The pointers lead into args and environment, which therefore have to stay unchanged until
    // the child has called execve.
    std::vector<char*> argv;
    for (const QByteArray& arg : args)
        argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);
    const std::vector<QByteArray> environment = childEnvironment(m_options.askpassPath, m_socketPath);
    std::vector<char*> envp;
    for (const QByteArray& entry : environment)
        envp.push_back(const_cast<char*>(entry.constData()));
    envp.push_back(nullptr);

    // The fourth pipe, report, tells the parent whether execve worked. All ends are close-on-exec;
    // the dup2 copies made in the child are not.
    int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1}, report[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* pair : {input, output, errors, report})
            for (int i = 0; i < 2; ++i)
                closeFD(pair[i]);
    };
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        m_startError = QStringLiteral("Cannot start ssh: %1").arg(systemText(errno));
        closeAll();
        return false;
    }
    // The child's ends must not sit on 0, 1 or 2, where an earlier dup2 would replace them.
    for (int* fd : {&input[0], &output[1], &errors[1]}) {
        // dup2 of a descriptor onto itself would also leave it close-on-exec, and ssh would start
        // without that stream. The copy gets the lowest free number from 3 upwards.
        if (*fd <= STDERR_FILENO) {
            const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(*fd);
            *fd = moved;
        }
    }
    const char* program = argv[0];
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Own session: ssh has no terminal to read a password from or to take signals from.
        ::setsid();
        // The signal mask survives exec, so signals blocked in this thread would stay blocked in
        // ssh. An ignored SIGPIPE would be inherited in the same way.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
            ::dup2(errors[1], STDERR_FILENO) < 0)
            ::_exit(127);
        ::execve(program, argv.data(), envp.data());
        // Reached only when execve has failed; its error number goes to the parent through the
        // report pipe.
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof(error));
        ::_exit(127);
    }
    // Kept at once, because the calls below may change errno.
    const int forkError = errno;
    // The parent has to drop its copies of the child's ends. Otherwise ssh's output would not come
    // to an end when ssh exits, and the read from the report pipe below would wait forever.
    closeFD(input[0]);
    closeFD(output[1]);
    closeFD(errors[1]);
    closeFD(report[1]);
    if (pid < 0) {
        m_startError = QStringLiteral("Cannot start ssh: %1").arg(systemText(forkError));
        closeAll();
        return false;
    }
    m_pid = pid;
    int execError = 0;
    ssize_t got;
    // Waits for the exec. Success closes the child's end of the pipe and the read gives 0 bytes; a
    // failure delivers one whole int.
    do
        got = ::read(report[0], &execError, sizeof(execError));
    while (got < 0 && errno == EINTR);
    closeFD(report[0]);
    // Stored before the result is looked at, so that terminate() closes them on failure too.
    m_inputFD = input[1];
    m_outputFD = output[0];
    m_errorFD = errors[0];
    if (got == static_cast<ssize_t>(sizeof(execError))) {
        m_startError = QStringLiteral("Cannot start the ssh client %1: %2").arg(m_options.clientPath, systemText(execError));
        terminate();
        return false;
    }
    return true;
}

// Blocks until the outcome is known. A status word other than 1 stops the wait; with a null
// pointer it cannot be stopped that way. One object serves one attempt, even after a failure.
KSSSHClientProcess::Outcome KSSSHClientProcess::open(const Confirmation& confirm, const std::atomic<int>* status)
{
    if (m_pid >= 0 || !m_startError.isEmpty()) {
        m_startError = QStringLiteral("This ssh client was started already");
        return Outcome::Failed;
    }
    if (const QString problem = destinationProblem(m_options.host, m_options.user); !problem.isEmpty()) {
        m_startError = problem;
        return Outcome::Failed;
    }
    if (!makeSocket() || !spawn()) {
        terminate();
        return Outcome::Failed;
    }
    for (;;) {
        if (status && status->load() != 1) {
            terminate();
            return Outcome::Stopped;
        }
        // readErrors() sets a closed error descriptor to -1, and poll skips negative descriptors,
        // so the loop goes on with the other two.
        pollfd fds[3] = {{m_outputFD, POLLIN, 0}, {m_errorFD, POLLIN, 0}, {m_listenFD, POLLIN, 0}};
        const int ready = ::poll(fds, 3, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) {
            m_startError = QStringLiteral("Cannot wait for ssh: %1").arg(systemText(errno));
            terminate();
            return Outcome::Failed;
        }
        // A timeout or an interrupting signal: back to the top to look at the status word again.
        if (ready <= 0)
            continue;
        // Any event counts, a hang-up too: readErrors() must see the end and close the descriptor,
        // or poll would return at once on every pass.
        if (fds[1].revents)
            readErrors();
        if (fds[2].revents & POLLIN)
            serveHelper(confirm);
        if (fds[0].revents) {
            int pending = 0;
            // FIONREAD counts the waiting bytes without taking them, so the first output is left
            // for whoever takes the descriptor. An event with nothing to read means that ssh has
            // closed its output.
            if (::ioctl(m_outputFD, FIONREAD, &pending) == 0 && pending > 0) {
                // Logged in: the remote command's output has begun. No prompt comes after this.
                closeFD(m_listenFD);
                QFile::remove(m_socketPath);
                QDir().rmdir(m_socketFolder);
                return Outcome::Ready;
            }
            finishFailed();
            return Outcome::Failed;
        }
    }
}

// Accepts a connection only from a process of the same user whose direct parent is the ssh started
// here. The process number is stored even when the answer is no.
bool KSSSHClientProcess::isOurHelper(int connection, pid_t* helper) const
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    *helper = credentials.pid;
    return credentials.uid == ::geteuid() && parentOf(credentials.pid) == m_pid;
}

void KSSSHClientProcess::serveHelper(const Confirmation& confirm)
{
    const int connection = ::accept4(m_listenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    pid_t helper = -1;
    if (!isOurHelper(connection, &helper)) {
        ::close(connection);
        return;
    }
    // The limit holds for each recv. When it runs out, the call fails, the loop ends as at the end
    // of the text, and the prompt is judged by what has arrived.
    timeval limit{kHelperReadSeconds, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    QByteArray prompt;
    char buffer[4096];
    // The size is tested before each read, so the prompt can pass the limit by less than one
    // buffer: at most 16383 + 4096 = 20479 bytes.
    while (prompt.size() < kMaxPrompt) {
        const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        prompt.append(buffer, got);
    }
    if (m_helperObserver)
        m_helperObserver(helper);

    // The first byte tells the helper whether there is an answer: "1yes" carries "yes", while "0"
    // alone means none.
    QByteArray reply = "0";
    switch (promptKind(prompt)) {
    case PromptKind::YesNoQuestion: {
        const QString question = QString::fromUtf8(prompt).trimmed();
        // Without a confirmation function the question is answered with no.
        reply = confirm && confirm(question) ? QByteArrayLiteral("1yes") : QByteArrayLiteral("1no");
        break;
    }
    case PromptKind::Password:
        // Once: a second password prompt means the first answer was wrong.
        if (!m_password.isEmpty() && !m_passwordGiven) {
            reply = '1' + m_password;
            m_passwordGiven = true;
        }
        break;
    case PromptKind::Other:
        break;
    }
    const char* bytes = reply.constData();
    qsizetype left = reply.size();
    while (left > 0) {
        // A helper that has gone away shows up as a failed send; MSG_NOSIGNAL keeps it from
        // raising SIGPIPE in the whole program.
        const ssize_t sent = ::send(connection, bytes, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        bytes += sent;
        left -= sent;
    }
    // The reply may contain the password, so its bytes are overwritten before the buffer is
    // released.
    reply.fill('\0');
    ::close(connection);
}

// Makes one read, which could block; the callers poll the descriptor first.
void KSSSHClientProcess::readErrors()
{
    if (m_errorFD < 0)
        return;
    char buffer[4096];
    const ssize_t got = ::read(m_errorFD, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
        return;
    // The end of the messages and a read error are treated alike. The descriptor becomes -1, which
    // is what ends the loops in collectErrors() and finishFailed().
    if (got <= 0) {
        closeFD(m_errorFD);
        return;
    }
    // Text beyond the limit is read and dropped, so a full pipe does not hold ssh up. With 65000
    // bytes kept, 536 of the next 4096 are added.
    if (m_errors.size() < kMaxErrors)
        m_errors.append(buffer, std::min<qsizetype>(got, kMaxErrors - m_errors.size()));
}

// Takes what is there already and returns; the zero timeout means it does not wait for more.
void KSSSHClientProcess::collectErrors()
{
    while (m_errorFD >= 0) {
        pollfd fd{m_errorFD, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0)
            return;
        readErrors();
    }
}

void KSSSHClientProcess::finishFailed()
{
    // ssh closed its output: it is ending. Its last messages follow on the error output,
    // which it closes when it exits.
    closeFD(m_inputFD);
    closeFD(m_outputFD);
    // Only quiet time is counted: 20 polls of 100 ms without a message use up the limit, while
    // arriving messages cost nothing.
    int waited = 0;
    while (m_errorFD >= 0 && waited < kEndMilliseconds) {
        pollfd fd{m_errorFD, POLLIN, 0};
        if (::poll(&fd, 1, kPollMilliseconds) > 0)
            readErrors();
        else
            waited += kPollMilliseconds;
    }
    int exitStatus = -1;
    // Up to 100 tries, 20 ms apart. The child is collected here because terminate() would throw
    // its exit status away. Setting m_pid to 0 keeps terminate() from signalling a number that may
    // belong to another process by then.
    for (int i = 0; m_pid > 0 && i < kEndMilliseconds / 20; ++i) {
        int raw = 0;
        if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
            exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            m_pid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Used when ssh said nothing itself. The status is -1 if a signal ended ssh or it could not be
    // collected in time.
    if (m_startError.isEmpty() && errorText().isEmpty())
        m_startError = QStringLiteral("ssh ended (status %1) before the remote shell started").arg(exitStatus);
    terminate();
}

// An error recorded on our side takes precedence over ssh's messages.
QString KSSSHClientProcess::errorText() const
{
    if (!m_startError.isEmpty())
        return m_startError;
    QString text = QString::fromLocal8Bit(m_errors);
    text.remove(QLatin1Char('\r'));
    return text.trimmed();
}

// Hands the descriptor over: the caller has to close it, and terminate() no longer does. Gives -1
// when there is none or it was taken before.
int KSSSHClientProcess::takeInputFD()
{
    const int fd = m_inputFD;
    m_inputFD = -1;
    return fd;
}

int KSSSHClientProcess::takeOutputFD()
{
    const int fd = m_outputFD;
    m_outputFD = -1;
    return fd;
}

// Can be called at any stage and more than once, since each step resets its field. The socket file
// goes before its folder because rmdir removes empty folders only.
void KSSSHClientProcess::terminate()
{
    closeFD(m_listenFD);
    if (!m_socketPath.isEmpty())
        QFile::remove(m_socketPath);
    if (!m_socketFolder.isEmpty())
        QDir().rmdir(m_socketFolder);
    m_socketPath.clear();
    m_socketFolder.clear();
    closeFD(m_inputFD);
    closeFD(m_outputFD);
    closeFD(m_errorFD);
    if (m_pid > 0) {
        // Standard input is closed: ssh ends the remote shell and leaves on its own. SIGTERM
        // makes sure it does not linger, SIGKILL that it ends.
        ::kill(m_pid, SIGTERM);
        bool reaped = false;
        // Gives ssh 200 tries of 10 ms, about two seconds, to leave after SIGTERM. ECHILD means
        // there is no such child left to wait for and counts as done.
        for (int i = 0; i < kEndMilliseconds / 10 && !reaped; ++i) {
            const pid_t done = ::waitpid(m_pid, nullptr, WNOHANG);
            reaped = done == m_pid || (done < 0 && errno == ECHILD);
            if (!reaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // SIGKILL cannot be caught or ignored, so the wait here may block: it collects the child
        // and leaves no zombie behind.
        if (!reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A client that never forked keeps -1. After a fork the 0 stays, and open() refuses to start
    // again.
    if (m_pid != -1)
        m_pid = 0;
}

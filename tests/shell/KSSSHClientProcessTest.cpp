// The ssh client as a child process: its argument list, how its prompts are told apart, and
// logins against a real sshd on 127.0.0.1 (key, password, wrong password, unknown host key
// answered yes and no, changed host key, unresolvable host), with the password looked for in
// /proc of ssh and of its askpass helper, and the remote command starting each shell of the
// matrix with its prompt on the connection.
#include "shell/KSSSHClientProcess.h"

#include "KSFixtureGTest.h"
#include "KSSSHServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

std::string text(const QString& value) { return value.toStdString(); }

// --- What a prompt asks for ------------------------------------------------------------------

TEST(KSSSHClientProcessPrompt, TellsHostKeyQuestionsFromPasswordsAndOthers)
{
    using Kind = KSSSHClientProcess::PromptKind;
    // The kind has to follow from the whole wording. "New password: " holds the same word as a
    // login prompt, yet must be Other, because the login password is no answer to it. The host key
    // question counts with and without the "[fingerprint]" choice, and an empty prompt is Other.
    const struct {
        const char* prompt;
        Kind kind;
    } cases[] = {
        {"The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\n"
         "ED25519 key fingerprint is SHA256:agBWxOfd+LHCvboqCEz8TS0xNczPsQ6lZKpUvE6wD1c.\n"
         "This key is not known by any other names.\n"
         "Are you sure you want to continue connecting (yes/no/[fingerprint])? ",
         Kind::YesNoQuestion},
        {"Warning: the ECDSA host key for 'a' differs from the key for the IP address '1.2.3.4'\n"
         "Are you sure you want to continue connecting (yes/no)? ",
         Kind::YesNoQuestion},
        {"kestrelftp@127.0.0.1's password: ", Kind::Password},
        {"(kestrelftp@127.0.0.1) Password: ", Kind::Password},
        {"Password:", Kind::Password},
        {"Enter passphrase for key '/root/.ssh/id_ed25519': ", Kind::Other},
        {"New password: ", Kind::Other},
        {"Verification code: ", Kind::Other},
        {"", Kind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSSSHClientProcess::promptKind(c.prompt), c.kind) << c.prompt;
}

// --- What reaches ssh's command line ---------------------------------------------------------

TEST(KSSSHClientProcessArguments, RefusesHostsAndUsersSshWouldReadAsOptions)
{
    // A field starting with a dash would be read as an option, and ProxyCommand makes ssh run a
    // command on this machine; a dash further in, as in "my-alias", is fine. The fields differ
    // when empty: a missing host is refused, a missing user is accepted, since ssh then picks one
    // itself.
    const struct {
        const char* host;
        const char* user;
        bool accepted;
    } cases[] = {
        {"example.org", "anne", true},
        {"127.0.0.1", "", true},
        {"my-alias", "anne.b", true},
        {"", "anne", false},
        {"-oProxyCommand=touch /tmp/pwned", "anne", false},
        {"host name", "anne", false},
        {"host\nname", "anne", false},
        {"example.org", "-oProxyCommand=x", false},
        {"example.org", "an ne", false},
        {"example.org", "an\tne", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSSSHClientProcess::destinationProblem(q(c.host), q(c.user)).isEmpty(), c.accepted)
            << c.host << " / " << c.user;
}

TEST(KSSSHClientProcessArguments, KeepHostKeyCheckingOnAndQuotePaths)
{
    KSSSHClientOptions options;
    options.clientPath = QStringLiteral("/usr/bin/ssh");
    options.host = QStringLiteral("example.org");
    options.user = QStringLiteral("anne");
    options.port = 2222;
    options.remoteCommand = QStringLiteral("exec '/bin/sh' -i 2>&1");
    options.identityFile = QStringLiteral("/home/anne/my keys/id%1");
    options.knownHostsFile = QStringLiteral("/home/anne/\"odd\"/known_hosts");

    const QList<QByteArray> args = KSSSHClientProcess::arguments(options);
    // Stops here on an empty list, because first() and last() may not be called on one.
    ASSERT_FALSE(args.isEmpty());
    EXPECT_EQ(args.first(), "/usr/bin/ssh");
    // Destination and command come last, after the end of the options.
    ASSERT_GE(args.size(), 3);
    EXPECT_EQ(args.at(args.size() - 3), "--");
    EXPECT_EQ(args.at(args.size() - 2), "example.org");
    EXPECT_EQ(args.last(), "exec '/bin/sh' -i 2>&1");

    // Gives the argument after the first occurrence of the flag. A flag that is missing or stands
    // last gives an empty array, so the comparison fails instead of reading past the end.
    const auto valueAfter = [&args](const QByteArray& flag) {
        const qsizetype at = args.indexOf(flag);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QByteArray();
    };
    EXPECT_EQ(valueAfter("-p"), "2222");
    EXPECT_EQ(valueAfter("-l"), "anne");
    // With a terminal the remote side would echo the input and turn line feeds into CR LF, and
    // both would end up in the answers read from the connection.
    EXPECT_TRUE(args.contains("-T"));
    EXPECT_EQ(valueAfter("-e"), "none");
    EXPECT_TRUE(args.contains("StrictHostKeyChecking=ask"));
    // The quotes keep the space inside one value. ssh expands percent tokens in this option, so a
    // literal percent sign is doubled: id%1 goes out as id%%1.
    EXPECT_TRUE(args.contains("IdentityFile=\"/home/anne/my keys/id%%1\""));
    // A quote that belongs to the path is escaped with a backslash, or it would end the quoted
    // value early.
    EXPECT_TRUE(args.contains("UserKnownHostsFile=\"/home/anne/\\\"odd\\\"/known_hosts\""));
    // Without a password only keys and the agent are tried.
    EXPECT_TRUE(args.contains("PasswordAuthentication=no"));
    // The whole list is searched, because host key checking can be defeated by the option itself
    // or by a known hosts file of /dev/null, which keeps no key.
    for (const QByteArray& arg : args) {
        EXPECT_FALSE(arg.contains("StrictHostKeyChecking=no")) << arg.constData();
        EXPECT_FALSE(arg.contains("/dev/null")) << arg.constData();
    }

    options.hasPassword = true;
    EXPECT_FALSE(KSSSHClientProcess::arguments(options).contains("PasswordAuthentication=no"));
    // Port 0 and an empty user mean "not given". Both flags have to vanish then, so that ssh falls
    // back on its configuration and defaults.
    options.port = 0;
    options.user.clear();
    const QList<QByteArray> plain = KSSSHClientProcess::arguments(options);
    EXPECT_FALSE(plain.contains("-p"));
    EXPECT_FALSE(plain.contains("-l"));
}

TEST(KSSSHClientProcessArguments, RemoteCommandStartsTheShellWithItsErrorsOnTheConnection)
{
    // exec replaces the login shell, and 2>&1 puts the error output, where an interactive shell
    // writes its prompt, on the stream that is read. zsh also gets f, which skips the user's
    // startup files, and "zsh5" shows that the name need not match exactly. The space in the path
    // is escaped because the remote login shell splits the command into words.
    const struct {
        const char* shell;
        const char* command;
    } cases[] = {
        {"/bin/sh", "exec /bin/sh -i 2>&1"},
        {"/usr/bin/zsh", "exec /usr/bin/zsh -if 2>&1"},
        {"/usr/local/bin/zsh5", "exec /usr/local/bin/zsh5 -if 2>&1"},
        {"/opt/my shells/bash", "exec /opt/my\\ shells/bash -i 2>&1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSSSHClientProcess::remoteShellCommand(q(c.shell)), q(c.command)) << c.shell;
}

// --- Logins against sshd ---------------------------------------------------------------------

// Reads from the descriptor until the text holds the mark, the stream ends, or (as a guard
// against a hang, not a measure) 20 s pass.
QByteArray readUntil(int fd, const QByteArray& mark)
{
    QByteArray got;
    // Rounds in which nothing became readable are counted, 200 of 100 ms each for the 20 s.
    // Arriving data does not use up the count, so a slow but steady answer is still read to its
    // mark.
    for (int waited = 0; !got.contains(mark) && waited < 200;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            ++waited;
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// A short write counts as a failure and is not continued; the callers send single short command
// lines.
bool writeText(int fd, const QByteArray& bytes) { return ::write(fd, bytes.constData(), bytes.size()) == bytes.size(); }

// A process that is gone or may not be read gives an empty array, in which nothing can be found. A
// test for the absence of a password therefore has to show first that something was read.
QByteArray procFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(QString::number(pid), QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The tests share one server, made before the first of them and deleted after the last. A test
// that depends on an unknown host key takes a new known hosts file, so that a key stored by
// another test cannot spoil it.
class KSSSHClientProcessLogin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new KSSSHServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // Without withKey the identity file stays unset. The password is not part of this either: it
    // is the second argument of the KSSSHClientProcess constructor, so a test chooses its way to
    // log in by the two together.
    KSSSHClientOptions options(const QString& knownHosts, bool withKey) const
    {
        KSSSHClientOptions o;
        o.clientPath = KSSSHClientProcess::defaultClientPath();
        o.host = QStringLiteral("127.0.0.1");
        o.port = s_server->port();
        o.user = s_server->userName();
        o.remoteCommand = KSSSHClientProcess::remoteShellCommand(QStringLiteral("/bin/sh"));
        o.knownHostsFile = knownHosts;
        o.configFile = s_server->clientConfigFile();
        o.askpassPath = KSSSHClientProcess::askpassProgram();
        if (withKey)
            o.identityFile = s_server->identityFile();
        return o;
    }

    static KSSSHServer* s_server;
};

KSSSHServer* KSSSHClientProcessLogin::s_server = nullptr;

TEST_F(KSSSHClientProcessLogin, FailuresEndWithSshsOwnWords)
{
    KS_REQUIRE_SERVER(*s_server);
    ASSERT_FALSE(KSSSHClientProcess::defaultClientPath().isEmpty()) << "no ssh client (Debian package openssh-client)";
    ASSERT_TRUE(QFileInfo(KSSSHClientProcess::askpassProgram()).isExecutable());

    // An empty host keeps 127.0.0.1. The wrong password is the right one with "not-" in front, so
    // the two cannot be equal. Among the host key rows the unknown key alone leads to a question:
    // a changed key is refused without one, and even with a password at hand the message must be
    // about the key. Names under .invalid are reserved and do not resolve.
    const struct {
        const char* name;
        QString knownHosts;
        bool withKey;
        QByteArray password;
        QString host;
        const char* expected;
        bool questionAsked;
    } cases[] = {
        {"wrong password", s_server->knownHostsFile(), false, "not-" + s_server->password().toUtf8(), {},
         "Permission denied", false},
        {"neither key nor password", s_server->knownHostsFile(), false, {}, {}, "Permission denied", false},
        {"changed host key", s_server->changedKnownHostsFile(), true, {}, {}, "REMOTE HOST IDENTIFICATION HAS CHANGED",
         false},
        {"changed host key with a password", s_server->changedKnownHostsFile(), false, s_server->password().toUtf8(),
         {}, "Host key verification failed", false},
        {"unknown host key refused", s_server->newEmptyKnownHostsFile(), true, {}, {}, "Host key verification failed",
         true},
        {"unresolvable host", s_server->knownHostsFile(), true, {}, QStringLiteral("no-such-host.invalid"),
         "Could not resolve hostname", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KSSSHClientOptions o = options(c.knownHosts, c.withKey);
        if (!c.host.isEmpty())
            o.host = c.host;
        KSSSHClientProcess ssh(o, c.password);
        int questions = 0;
        const auto outcome = ssh.open(
            [&](const QString&) {
                ++questions;
                return false;
            },
            nullptr);
        EXPECT_EQ(outcome, KSSSHClientProcess::Outcome::Failed);
        EXPECT_TRUE(ssh.errorText().contains(QString::fromLatin1(c.expected))) << text(ssh.errorText());
        EXPECT_EQ(questions > 0, c.questionAsked);
        // After a failed open there is no descriptor to take, so the test has nothing to close.
        EXPECT_EQ(ssh.takeOutputFD(), -1);
    }
}

TEST_F(KSSSHClientProcessLogin, KeyLoginRunsTheShellWithItsErrorsOnTheOutput)
{
    KS_REQUIRE_SERVER(*s_server);
    KSSSHClientProcess ssh(options(s_server->knownHostsFile(), true), {});
    // The server's key is already in the known hosts file. The handler says no, so an unexpected
    // question would fail the login as well as the count.
    int questions = 0;
    ASSERT_EQ(ssh.open(
                  [&](const QString&) {
                      ++questions;
                      return false;
                  },
                  nullptr),
              KSSSHClientProcess::Outcome::Ready)
        << text(ssh.errorText());
    EXPECT_EQ(questions, 0);
    // Descriptors that were taken belong to the test, which closes them at its end.
    const int in = ssh.takeInputFD();
    const int out = ssh.takeOutputFD();
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // The input holds "mark-$((6*7))" and the shell has to work out "mark-42", so echoed input
    // cannot pass for the answer. "to-errors" is written to the error output and reaches the read
    // end through the 2>&1 of the remote command.
    ASSERT_TRUE(writeText(in, "echo to-errors >&2; id -un; echo mark-$((6*7))\n"));
    const QByteArray answer = readUntil(out, "mark-42");
    EXPECT_TRUE(answer.contains("to-errors")) << answer.constData();
    EXPECT_TRUE(answer.contains(s_server->userName().toUtf8())) << answer.constData();
    EXPECT_TRUE(answer.contains("mark-42")) << answer.constData();
    ::close(in);
    ::close(out);
}

TEST_F(KSSSHClientProcessLogin, PasswordReachesSshThroughTheHelperOnly)
{
    KS_REQUIRE_SERVER(*s_server);
    const QByteArray password = s_server->password().toUtf8();
    // An empty byte array is found in any other, so with an empty password the absence checks
    // below would fail whatever /proc holds.
    ASSERT_FALSE(password.isEmpty());
    KSSSHClientProcess ssh(options(s_server->knownHostsFile(), false), password);
    QList<QByteArray> helperCommandLines;
    QList<QByteArray> helperEnvironments;
    // The /proc entry goes away with the process, and the helper is short-lived, so both files are
    // copied while the callback runs and judged after the login.
    ssh.setHelperObserver([&](pid_t helper) {
        helperCommandLines << procFile(helper, "cmdline");
        helperEnvironments << procFile(helper, "environ");
    });
    ASSERT_EQ(ssh.open({}, nullptr), KSSSHClientProcess::Outcome::Ready) << text(ssh.errorText());

    // The helper was asked for the password, and /proc showed its prompt but not the password.
    ASSERT_EQ(helperCommandLines.size(), 1);
    // Finding the prompt also proves that the command line was read; the absence check would pass
    // on an empty text.
    EXPECT_TRUE(helperCommandLines.first().contains("password:")) << helperCommandLines.first().constData();
    EXPECT_TRUE(helperEnvironments.first().contains("KESTREL_ASKPASS_SOCKET="));
    EXPECT_FALSE(helperCommandLines.first().contains(password));
    EXPECT_FALSE(helperEnvironments.first().contains(password));
    // Nor does ssh's.
    const QByteArray sshCommandLine = procFile(ssh.pid(), "cmdline");
    // Finding the address shows that ssh was still running and its command line readable.
    ASSERT_TRUE(sshCommandLine.contains("127.0.0.1"));
    EXPECT_FALSE(sshCommandLine.contains(password));
    EXPECT_FALSE(procFile(ssh.pid(), "environ").contains(password));

    const int in = ssh.takeInputFD();
    const int out = ssh.takeOutputFD();
    ASSERT_TRUE(writeText(in, "id -un; echo mark-$((6*7))\n"));
    const QByteArray answer = readUntil(out, "mark-42");
    EXPECT_TRUE(answer.contains(s_server->userName().toUtf8())) << answer.constData();
    ::close(in);
    ::close(out);
}

TEST_F(KSSSHClientProcessLogin, UnknownHostKeyAnsweredYesIsKeptAndNotAskedAgain)
{
    KS_REQUIRE_SERVER(*s_server);
    // Both clients below use this file, so it is what carries the answer from the first to the
    // second.
    const QString knownHosts = s_server->newEmptyKnownHostsFile();
    QStringList questions;
    {
        KSSSHClientProcess ssh(options(knownHosts, true), {});
        ASSERT_EQ(ssh.open(
                      [&](const QString& question) {
                          questions << question;
                          return true;
                      },
                      nullptr),
                  KSSSHClientProcess::Outcome::Ready)
            << text(ssh.errorText());
    }
    ASSERT_EQ(questions.size(), 1);
    // ssh's own text, with the fingerprint of the server's key.
    EXPECT_TRUE(questions.first().contains(QStringLiteral("can't be established"))) << text(questions.first());
    EXPECT_TRUE(questions.first().contains(s_server->hostKeyFingerprint())) << text(questions.first());
    EXPECT_FALSE(ksFixtureReadFile(knownHosts).isEmpty());

    // This handler says no, so a second question would refuse the login and also raise the count
    // above 1.
    KSSSHClientProcess again(options(knownHosts, true), {});
    EXPECT_EQ(again.open(
                  [&](const QString& question) {
                      questions << question;
                      return false;
                  },
                  nullptr),
              KSSSHClientProcess::Outcome::Ready)
        << text(again.errorText());
    EXPECT_EQ(questions.size(), 1);
}

TEST_F(KSSSHClientProcessLogin, EachShellOfTheMatrixIsStartedWithItsPromptOnTheConnection)
{
    KS_REQUIRE_SERVER(*s_server);
    // busybox runs as a shell under the name of its applet.
    const QString links = s_server->userFolder() + QStringLiteral("/bin");
    QDir().mkpath(links);
    QFile::link(QStringLiteral("/bin/busybox"), links + QStringLiteral("/ash"));
    // The second column is the file name behind /proc/<pid>/exe. The kernel gives the file that
    // really runs there, so the ash link shows up as busybox.
    const struct {
        QString shell;
        const char* executable;
    } cases[] = {
        {QStringLiteral("/bin/dash"), "dash"},
        {QStringLiteral("/bin/bash"), "bash"},
        {links + QStringLiteral("/ash"), "busybox"},
        {QStringLiteral("/bin/mksh"), "mksh"},
        {QStringLiteral("/bin/zsh"), "zsh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.shell));
        // symLinkTarget is empty for a plain file, and the path itself is then checked; for the
        // ash link the check falls on busybox.
        const QString executable = QFileInfo(c.shell).symLinkTarget().isEmpty() ? c.shell : QFileInfo(c.shell).symLinkTarget();
        KS_REQUIRE_PEER(QFileInfo(executable).isExecutable(),
                        text(QStringLiteral("%1 is not installed (see scripts/packages.txt)").arg(c.shell)));
        KSSSHClientOptions o = options(s_server->knownHostsFile(), true);
        o.remoteCommand = KSSSHClientProcess::remoteShellCommand(c.shell);
        KSSSHClientProcess ssh(o, {});
        ASSERT_EQ(ssh.open({}, nullptr), KSSSHClientProcess::Outcome::Ready) << text(ssh.errorText());
        const int in = ssh.takeInputFD();
        const int out = ssh.takeOutputFD();
        // An interactive shell prints its prompt (on its error output) before it reads.
        ASSERT_TRUE(writeText(in, "readlink /proc/$$/exe; echo mark-$((6*7))\n"));
        const QByteArray answer = readUntil(out, "mark-42");
        const qsizetype at = answer.indexOf(QByteArray("/") + c.executable + '\n');
        EXPECT_GE(at, 0) << answer.constData();
        const QByteArray beforeAnswer = answer.left(std::max<qsizetype>(at, 0));
        EXPECT_FALSE(beforeAnswer.trimmed().isEmpty()) << "no prompt before the answer: " << answer.constData();
        ::close(in);
        ::close(out);
    }
}

TEST(KSSSHClientProcessKill, KillWhileSshWaitsForTheServerEndsAndReapsIt)
{
    // A listener that takes the connection and never says a word: ssh waits for its greeting.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port is still 0 from the initialiser, so bind picks a free port, and getsockname reads
    // it back for the client's options.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    KSSSHClientOptions o;
    o.clientPath = KSSSHClientProcess::defaultClientPath();
    o.host = QStringLiteral("127.0.0.1");
    o.port = ntohs(address.sin_port);
    o.remoteCommand = QStringLiteral("exec /bin/sh -i 2>&1");
    QTemporaryDir dir;
    o.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
    o.askpassPath = KSSSHClientProcess::askpassProgram();
    KSSSHClientProcess ssh(o, {});
    // 1 lets open go on and 0 stops it. It is atomic because the killer thread writes it while
    // open watches it.
    std::atomic<int> status{1};
    int accepted = -1;
    // accept returns once ssh has connected, so the stop arrives while ssh waits for the greeting,
    // with no delay to guess. The accepted socket stays open until open has returned; closing it
    // here would let ssh give up by itself, and the outcome could be Failed instead of Stopped.
    std::thread killer([&] {
        accepted = ::accept(listener, nullptr, nullptr);
        status = 0;
    });
    EXPECT_EQ(ssh.open({}, &status), KSSSHClientProcess::Outcome::Stopped);
    // accepted is a plain int written by the other thread, so it may be read after the join and
    // not before.
    killer.join();
    if (accepted >= 0)
        ::close(accepted);
    ::close(listener);
    // Reaped: this test program has no child left, not even a zombie.
    errno = 0;
    // With WNOHANG a running child gives 0 and a zombie gives its pid; -1 with ECHILD means that
    // there is no child at all. Another child process of this program still alive here would fail
    // the test too.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(KSSSHClientProcessStart, AClientThatCannotRunIsReported)
{
    KSSSHClientOptions o;
    o.clientPath = QStringLiteral("/nonexistent/ssh");
    o.host = QStringLiteral("127.0.0.1");
    o.askpassPath = KSSSHClientProcess::askpassProgram();
    KSSSHClientProcess ssh(o, {});
    // A client that cannot be started is reported like a refused login, as Failed with an error
    // text, and that text names the path that was tried.
    EXPECT_EQ(ssh.open({}, nullptr), KSSSHClientProcess::Outcome::Failed);
    EXPECT_TRUE(ssh.errorText().contains(QStringLiteral("/nonexistent/ssh"))) << text(ssh.errorText());
}

} // namespace

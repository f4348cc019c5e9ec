// The "SSH" file system against a real sshd on 127.0.0.1: shell connections opened by the
// pool's entry point (newHandle: ssh started, the first prompt, the connection's own prompt,
// the initial command) inside an operation run by the engine, and answered templates; logins
// with a key and with a password, and the failures with ssh's own words. An unknown host key
// is asked in the operation's process entry through the engine's process registry. The
// remote shell is each of the matrix.
#include "shell/KSSSHFileSystemRep.h"

#include "engine/KSProcessPanelManager.h"
#include "engine/KSProcessPanelView.h"
#include "engine/KSThreadArgument.h"
#include "model/KSCodes.h"
#include "model/KSProcessEntry.h"
#include "shell/CommandParser.h"
#include "shell/KSRexecFileRep.h"
#include "shell/KSSSHFileHandle.h"
#include "util/KSCharacterEncoding.h"

#include "support/KSEventLoop.h"
#include "KSFixtureGTest.h"
#include "KSSSHServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

std::string text(const QString& value) { return value.toStdString(); }

QByteArray procFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(QString::number(pid), QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process panel's window as the registry drives it: records each question with its
// buttons and presses the button it was told to.
class AnsweringView : public KSProcessPanelView {
public:
    explicit AnsweringView(int button) : m_button(button) {}
    // The selection shown last is the one a question refers to, so this has to be called before
    // runQuestion.
    void showSelected(const Selection& shown) override { m_selection = shown; }
    // The result is the number of the button counted from 1, while the list of buttons counts from
    // 0: with "Yes" and "No", 1 accepts and 2 refuses. The questions add up, but the buttons are
    // those of the latest question.
    int runQuestion(bool*) override
    {
        questions.append(m_selection.infoText);
        buttons = m_selection.buttons;
        return m_button;
    }
    QStringList questions;
    QStringList buttons;

private:
    Selection m_selection;
    int m_button;
};

// An operation that opens one shell connection of the file system and runs "findhomedir"
// on it, on an engine worker, as every operation of the back-end does.
class OpenConnection final : public OpObjectProtocol {
public:
    explicit OpenConnection(std::shared_ptr<KSSSHFileSystemRep> fs) : m_fs(std::move(fs)) {}

    int executeThreadCommand(const QString&, int, const QVariant&, QVariant*) override
    {
        QString error;
        // The connection is opened before the lock is taken. It can wait for an answer to the host
        // key question, which comes from the main thread, and a call of error() or home() there
        // would block if the lock were held meanwhile.
        KSRemoteFileSystemRep::HandlePtr handle = m_fs->newHandle(error);
        std::lock_guard lock(m_lock);
        m_error = error;
        // A failed opening gives no handle, and the fields then keep their initial values: no home
        // folder, client pid 0 and pid afterwards -1. That -1 tells "never opened" apart from the
        // 0 expected after a shutdown.
        if (auto ssh = std::dynamic_pointer_cast<KSSSHFileHandle>(handle)) {
            m_clientPid = ssh->clientPid();
            // /proc is read while ssh is still running; after the shutdown below there is no entry
            // left to read.
            m_commandLine = procFile(m_clientPid, "cmdline");
            m_environment = procFile(m_clientPid, "environ");
            QVariant answer;
            if (CommandParser::runWithConnection(*m_fs, *ssh, &answer, QStringLiteral("findhomedir"))
                == CommandParser::Success)
                m_home = answer.toString();
            ssh->shutdownConnection();
            m_clientPidAfter = ssh->clientPid();
        }
        // Set last, after success and failure alike, because the waiting test takes it as the sign
        // that the results are in place.
        m_done = true;
        // The operation counts as done even when the login failed; the test reads the failure from
        // error().
        return KSResultCode::Done;
    }
    std::atomic<int>* statusAddress() override { return &m_status; }
    // Clears the same flag that statusAddress hands out.
    void deallocateHandle() override { m_status = 0; }
    int op() const override { return KSOperationCode::InitFileSystem; }

    bool done() const { return m_done.load(); }
    QString error() const
    {
        std::lock_guard lock(m_lock);
        return m_error;
    }
    QString home() const
    {
        std::lock_guard lock(m_lock);
        return m_home;
    }
    // This getter and the three after it take no lock. Their fields are written before m_done is
    // set, so they may be read once done() has returned true.
    pid_t clientPid() const { return m_clientPid; }
    pid_t clientPidAfter() const { return m_clientPidAfter; }
    QByteArray commandLine() const { return m_commandLine; }
    QByteArray environment() const { return m_environment; }

private:
    std::shared_ptr<KSSSHFileSystemRep> m_fs;
    std::atomic<int> m_status{1};
    std::atomic<bool> m_done{false};
    mutable std::mutex m_lock;
    QString m_error;
    QString m_home;
    pid_t m_clientPid = 0;
    pid_t m_clientPidAfter = -1;
    QByteArray m_commandLine;
    QByteArray m_environment;
};

// The server is shared by the suite, while each test has its own panel, installed as the
// process-wide interface for as long as the test runs.
class KSSSHFileSystemRepTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new KSSSHServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { KSProcessPanelInterface::install(&m_panel); }
    void TearDown() override
    {
        // The views are locals of the test body and are gone by now, so the panel must drop its
        // pointer. The interface is uninstalled next, because m_panel itself is destroyed with the
        // fixture.
        m_panel.setView(nullptr);
        KSProcessPanelInterface::install(nullptr);
    }

    struct Login {
        QString knownHosts;
        bool withKey = false;
        QString password;
        QString host = QStringLiteral("127.0.0.1");
        QString shell;
    };

    std::shared_ptr<KSSSHFileSystemRep> newFileSystem(const Login& login) const
    {
        auto fs = std::make_shared<KSSSHFileSystemRep>();
        QVariantMap dict{
            {QStringLiteral("RemoteHostName"), QStringLiteral("%1:%2").arg(login.host, QString::number(s_server->port()))},
            {QStringLiteral("Username"), s_server->userName()},
            {QStringLiteral("remotePassword"), login.password},
            {QStringLiteral("FSRepProtocolName"), QStringLiteral("SSH")},
            {QStringLiteral("SSHKnownHostsFile"), login.knownHosts},
            {QStringLiteral("SSHConfigFile"), s_server->clientConfigFile()},
        };
        if (login.withKey)
            dict.insert(QStringLiteral("SSHIdentityFile"), s_server->identityFile());
        if (!login.shell.isEmpty())
            dict.insert(QStringLiteral("RemoteShell"), login.shell);
        const QString problem = fs->setUserDict(dict);
        // An empty text means that the dictionary was accepted. EXPECT is used because a fatal
        // ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(problem.isEmpty()) << text(problem);
        return fs;
    }

    // Runs the opening operation on a worker with a process entry, the main loop turning (the
    // question is asked on it), until it is done.
    std::shared_ptr<OpenConnection> open(const std::shared_ptr<KSSSHFileSystemRep>& fs, AnsweringView& view)
    {
        // The view has to be in place before the worker starts, since a host key question can come
        // at once.
        m_panel.setView(&view);
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = KSOperationCode::InitFileSystem;
        // The key ties the worker to this process entry: it goes to the thread below and finally
        // serves to remove the entry.
        const QString key = m_panel.addOp(entry, true, false);
        EXPECT_FALSE(key.isEmpty());
        auto op = std::make_shared<OpenConnection>(fs);
        KSThreadArgument::newThreadForOp(KSOperationCode::InitFileSystem, op, QVariant(), key);
        // The main loop has to keep turning during the wait. A plain blocking wait would leave the
        // worker stuck at a question that nobody answers.
        EXPECT_TRUE(ksSpinUntil([&] { return op->done(); }, 60000));
        // Whatever the worker has still to deliver gets up to 5 s before its entry is removed.
        ksSpinUntil([] { return KSThreadArgument::undeliveredCount() == 0; }, 5000);
        m_panel.removeProcessCell(key);
        return op;
    }

    static KSSSHServer* s_server;
    KSProcessPanelManager m_panel;
};

KSSSHServer* KSSSHFileSystemRepTest::s_server = nullptr;

TEST_F(KSSSHFileSystemRepTest, IsTheSSHProtocolAndLeavesNameResolutionToSsh)
{
    auto fs = std::make_shared<KSSSHFileSystemRep>();
    EXPECT_EQ(fs->protocolName(), QStringLiteral("SSH"));
    // A name no resolver knows is no error here: ssh resolves it (and its aliases) itself.
    EXPECT_TRUE(fs->setUserDict({{QStringLiteral("RemoteHostName"), QStringLiteral("my-alias.invalid:2222")},
                                 {QStringLiteral("Username"), QStringLiteral("anne")},
                                 {QStringLiteral("SSHIdentityFile"), QStringLiteral("/home/anne/.ssh/work")}})
                    .isEmpty());
    // The one host string has been taken apart at the colon: "my-alias.invalid" and 2222.
    const KSSSHClientOptions options = fs->clientOptions();
    EXPECT_EQ(options.host, QStringLiteral("my-alias.invalid"));
    EXPECT_EQ(options.port, 2222);
    EXPECT_EQ(options.user, QStringLiteral("anne"));
    EXPECT_EQ(options.identityFile, QStringLiteral("/home/anne/.ssh/work"));
    EXPECT_TRUE(options.remoteCommand.startsWith(QStringLiteral("exec "))) << text(options.remoteCommand);

    // No user: ssh picks its configuration's, so none is passed.
    auto anyone = std::make_shared<KSSSHFileSystemRep>();
    EXPECT_TRUE(anyone->setUserDict({{QStringLiteral("RemoteHostName"), QStringLiteral("example.org")},
                                     {QStringLiteral("Username"), QString()}})
                    .isEmpty());
    EXPECT_TRUE(anyone->clientOptions().user.isEmpty());
    // Without a port in the host string the value is 0, for which the client's argument list has
    // no -p.
    EXPECT_EQ(anyone->clientOptions().port, 0);
}

TEST_F(KSSSHFileSystemRepTest, KeyAndPasswordLoginsOpenAConnectionThatAnswersTemplates)
{
    KS_REQUIRE_SERVER(*s_server);
    const QByteArray password = s_server->password().toUtf8();
    const struct {
        const char* name;
        Login login;
    } cases[] = {
        {"key", {s_server->knownHostsFile(), true, {}}},
        {"password", {s_server->knownHostsFile(), false, s_server->password()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Button 2 refuses, so an unexpected host key question would turn up as a failed login
        // too.
        AnsweringView view(2);
        auto op = open(newFileSystem(c.login), view);
        EXPECT_TRUE(op->error().isEmpty()) << text(op->error());
        // This is the raw answer of the template, so it still ends in the line feed that the shell
        // printed.
        EXPECT_EQ(text(op->home()), text(QStringLiteral("/var/lib/%1\n").arg(s_server->userName())));
        EXPECT_TRUE(view.questions.isEmpty());
        ASSERT_GT(op->clientPid(), 0);
        // An empty read would satisfy the two absence checks that follow, hence the fatal check
        // first.
        ASSERT_TRUE(op->commandLine().contains("127.0.0.1")) << "the ssh client's /proc was read";
        EXPECT_FALSE(op->commandLine().contains(password));
        EXPECT_FALSE(op->environment().contains(password));
        // The goodbye ended and reaped ssh.
        EXPECT_EQ(op->clientPidAfter(), 0);
        // A zombie keeps its /proc entry, so a missing one shows that ssh was reaped and not
        // merely ended.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(op->clientPid())));
    }
}

TEST_F(KSSSHFileSystemRepTest, FailedLoginsCarrySshsMessage)
{
    KS_REQUIRE_SERVER(*s_server);
    // The changed host key is paired with button 1, the yes, and still has to fail without a
    // question: no answer can let such a key through. The unknown key is refused with button 2. In
    // the last row the login itself works and the remote command fails, so the expected text comes
    // from the remote side and not from ssh.
    const struct {
        const char* name;
        Login login;
        int button; // the answer to a host-key question
        const char* expected;
        bool asked;
    } cases[] = {
        {"wrong password", {s_server->knownHostsFile(), false, QStringLiteral("wrong-") + s_server->password()}, 2,
         "Permission denied", false},
        {"unknown host key refused", {s_server->newEmptyKnownHostsFile(), true, {}}, 2, "Host key verification failed",
         true},
        {"changed host key", {s_server->changedKnownHostsFile(), true, {}}, 1, "REMOTE HOST IDENTIFICATION HAS CHANGED",
         false},
        {"unresolvable host", {s_server->knownHostsFile(), true, {}, QStringLiteral("no-such-host.invalid")}, 2,
         "Could not resolve hostname", false},
        {"no such shell", {s_server->knownHostsFile(), true, {}, QStringLiteral("127.0.0.1"), QStringLiteral("/bin/no-such-shell")},
         2, "/bin/no-such-shell: not found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringView view(c.button);
        auto op = open(newFileSystem(c.login), view);
        EXPECT_TRUE(op->error().contains(QString::fromLatin1(c.expected))) << text(op->error());
        // A failed opening must not leave a home folder behind, as "findhomedir" runs on an opened
        // connection.
        EXPECT_TRUE(op->home().isEmpty());
        EXPECT_EQ(!view.questions.isEmpty(), c.asked);
    }
}

TEST_F(KSSSHFileSystemRepTest, UnknownHostKeyIsAskedInTheProcessPanelWithSshsFingerprint)
{
    KS_REQUIRE_SERVER(*s_server);
    const QString knownHosts = s_server->newEmptyKnownHostsFile();
    AnsweringView yes(1);
    auto op = open(newFileSystem({knownHosts, true, {}}), yes);
    EXPECT_TRUE(op->error().isEmpty()) << text(op->error());
    EXPECT_EQ(text(op->home()), text(QStringLiteral("/var/lib/%1\n").arg(s_server->userName())));
    ASSERT_EQ(yes.questions.size(), 1);
    EXPECT_TRUE(yes.questions.first().contains(s_server->hostKeyFingerprint())) << text(yes.questions.first());
    EXPECT_TRUE(yes.questions.first().contains(QStringLiteral("Are you sure you want to continue connecting")));
    // This order is what gives the answers their numbers: the view made with 1 presses "Yes", the
    // one made with 2 presses "No".
    EXPECT_EQ(yes.buttons.value(0), QStringLiteral("Yes"));
    EXPECT_EQ(yes.buttons.value(1), QStringLiteral("No"));

    // Kept: the next connection is not asked.
    AnsweringView no(2);
    // File system, client and view are new, so the known hosts file alone can have kept the
    // answer. A repeated question would be refused and show up as an error.
    auto again = open(newFileSystem({knownHosts, true, {}}), no);
    EXPECT_TRUE(again->error().isEmpty()) << text(again->error());
    EXPECT_TRUE(no.questions.isEmpty());
}

TEST_F(KSSSHFileSystemRepTest, EveryShellOfTheMatrixIsDrivenOverSsh)
{
    KS_REQUIRE_SERVER(*s_server);
    // busybox runs as a shell under the name of its applet.
    const QString links = s_server->userFolder() + QStringLiteral("/bin");
    QDir().mkpath(links);
    QFile::link(QStringLiteral("/bin/busybox"), links + QStringLiteral("/ash"));
    const QString shells[] = {QStringLiteral("/bin/dash"), QStringLiteral("/bin/bash"), links + QStringLiteral("/ash"),
                              QStringLiteral("/bin/mksh"), QStringLiteral("/bin/zsh")};
    for (const QString& shell : shells) {
        SCOPED_TRACE(text(shell));
        // canonicalFilePath follows links to the end and is empty when the target does not exist,
        // so a dangling ash link counts as not installed.
        KS_REQUIRE_PEER(QFileInfo(QFileInfo(shell).canonicalFilePath()).isExecutable(),
                        text(QStringLiteral("%1 is not installed (see scripts/packages.txt)").arg(shell)));
        AnsweringView view(2);
        Login login{s_server->knownHostsFile(), true, {}};
        login.shell = shell;
        auto op = open(newFileSystem(login), view);
        EXPECT_TRUE(op->error().isEmpty()) << text(op->error());
        EXPECT_EQ(text(op->home()), text(QStringLiteral("/var/lib/%1\n").arg(s_server->userName())));
    }
}

// The whole start-up of a connection (probing the host) over ssh on each shell of the matrix,
// then a folder of hostile names listed through a connection of the pool: the back-end of
// the rexec hosts, unchanged, over ssh.
TEST_F(KSSSHFileSystemRepTest, TheStartUpProbesTheHostAndAListingComesBackExactlyOverSsh)
{
    KS_REQUIRE_SERVER(*s_server);
    const QString links = s_server->userFolder() + QStringLiteral("/bin");
    QDir().mkpath(links);
    // busybox chooses its applet by the name it is started under, so the link is called sh here
    // and behaves as a shell.
    QFile::link(QStringLiteral("/bin/busybox"), links + QStringLiteral("/sh"));
    const QString folder = s_server->userFolder() + QStringLiteral("/hostile folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Each name is a trap for a different step: quotes, "$HOME", backquotes, ";" and "*" for the
    // shell, "-rf" for option parsing, "arrow -> x" for the way ls shows a link, and the name with
    // a line feed for a listing read line by line.
    QStringList expected{QStringLiteral("with space"), QStringLiteral("it's"), QStringLiteral("quote\"d"),
                         QStringLiteral("$HOME"),      QStringLiteral("`id`"), QStringLiteral("a;b"),
                         QStringLiteral("*"),          QStringLiteral("-rf"),  QString::fromUtf8("caf\xc3\xa9"),
                         QStringLiteral("tab\tx"),     QStringLiteral("back\\x"), QStringLiteral("arrow -> x"),
                         QStringLiteral("line\nfeed")};
    // The files can be made directly on the disk because sshd runs on this same machine.
    for (const QString& name : expected)
        ASSERT_TRUE(QFile(folder + QLatin1Char('/') + name).open(QIODevice::WriteOnly)) << text(name);
    expected.sort();

    const struct {
        QString shell;
        bool withPassword;
    } cases[] = {
        {QStringLiteral("/bin/dash"), false}, {QStringLiteral("/bin/dash"), true}, {QStringLiteral("/bin/bash"), false},
        {links + QStringLiteral("/sh"), false}, {QStringLiteral("/bin/mksh"), false}, {QStringLiteral("/bin/zsh"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.shell + (c.withPassword ? QStringLiteral(" with a password") : QStringLiteral(" with a key"))));
        KS_REQUIRE_PEER(QFileInfo(QFileInfo(c.shell).canonicalFilePath()).isExecutable(),
                        text(QStringLiteral("%1 is not installed (see scripts/packages.txt)").arg(c.shell)));
        Login login{s_server->knownHostsFile(), !c.withPassword, c.withPassword ? s_server->password() : QString()};
        login.shell = c.shell;
        auto fs = newFileSystem(login);
        // The listing arrives as bytes; without the right encoding the two bytes of the accented
        // letter would not come back as the one character in the expected list.
        fs->setCharacterEncoding(KSCharacterEncoding::UTF8);
        QString error;
        // This runs on the test's own thread, without a process entry or a view. That works
        // because the server's key is already known and no question comes up. The paths used below
        // are found here, so a failure ends the test.
        ASSERT_EQ(fs->loadHomeDirectory(error), 1) << text(error);
        EXPECT_EQ(fs->remoteShell(), c.shell);
        // The stored path has no line feed at its end, unlike the raw template answer compared in
        // the tests above.
        EXPECT_EQ(text(fs->homePath()), text(QStringLiteral("/var/lib/%1").arg(s_server->userName())));
        EXPECT_FALSE(fs->lsPath().isEmpty());
        EXPECT_FALSE(fs->uuencodePath().isEmpty());

        QString poolError;
        // The handle is borrowed from the pool and has to go back through handleReleased before
        // the connection is closed.
        const auto handle = std::dynamic_pointer_cast<KSSSHFileHandle>(fs->getFileHandle(poolError));
        ASSERT_TRUE(handle) << text(poolError);
        QVariant answer;
        // The arguments are matched by position: the ls program, its flags, an empty word, the
        // folder and the uuencode program. The folder's own name holds a space, so it too has to
        // survive the remote shell as one word.
        ASSERT_EQ(CommandParser::runWithConnection(*fs, *handle, &answer, QStringLiteral("filelist"),
                                                   {KSShellArgument::name(fs->lsPath()),
                                                    KSShellArgument::word(fs->lsFlags()), KSShellArgument::word(QString()),
                                                    KSShellArgument::name(folder),
                                                    KSShellArgument::name(fs->uuencodePath())}),
                  CommandParser::Success)
            << text(answer.toString());
        const KSFileRepPtr dir = fs->directoryForPath(folder);
        ASSERT_TRUE(dir);
        // Replaced is the result for a full load: the parsed entries are now the contents of dir,
        // ready to be compared.
        ASSERT_EQ(KSRexecFileRep::parseData(*dir, answer.toByteArray(), KSOperationCode::LoadDirectory, fs.get(), folder,
                                            false),
                  KSRexecFileRep::Replaced);
        QStringList names = dir->fileDict().keys();
        names.sort();
        // Both lists are sorted, since the order of the dictionary's keys is not what is tested.
        // Comparing the whole lists also catches an extra entry, such as the second half of the
        // name with the line feed.
        EXPECT_EQ(names, expected);
        fs->handleReleased(handle);
        // The next round builds its own file system, so this one's connections are closed first.
        fs->closeConnection();
    }
}

} // namespace

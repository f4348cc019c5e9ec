// Probing a shell host on every shell of the matrix, each run locally over pipes the way a
// host's login shell runs the shell command: what the probe finds must be what the host
// really has, as the test itself asks the same shell and programs. Also hosts that lack
// uuencode, that have busybox's ls first on the search path, that have no Bourne shell at
// all, and a listing of a folder of hostile names through the probed connection.
#include "shell/CommandParser.h"
#include "shell/KSRexecFSInfo.h"
#include "shell/KSRexecFileRep.h"
#include "shell/KSRexecFileSystemRep.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSStringAdditions.h"

#include "KSChildProcess.h"
#include "KSFixtureGTest.h"
#include "KSLocalShellPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <mutex>
#include <vector>

#include <unistd.h>

// Readable failures.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// Joins the entries with a bar, so an entry with spaces in it can still be told from two entries.
static void PrintTo(const QStringList& list, std::ostream* out) { *out << '[' << list.join(QStringLiteral("|")).toStdString() << ']'; }

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Used for the login's PATH, the saved search path and the questions the test asks itself. Both
// sides must look through the same folders in the same order, or a correct probe would be compared
// with another copy of a program.
const QString kSearchPath = QStringLiteral("/usr/local/bin:/usr/bin:/bin");

// A shell host whose connections are local shells: the login shell (one of the matrix) runs
// "exec <shell> -i" as a login over rexec or ssh would, with the host's PATH set first.
class KSProbedHost : public KSRexecFileSystemRep {
public:
    // The name as KSLocalShellPeer knows it, possibly of two words as in "busybox sh". This shell
    // only runs the start command; the probe then talks to the shell at shellPath().
    QString loginShell = QStringLiteral("dash");
    // The PATH exported before the remote shell starts. A test with its own program folder has to
    // set this as well as the saved search path settings, as newHost does not change it.
    QString loginPath = kSearchPath;
    // A login the host refuses, with the text the connection leaves (no shell is started).
    QString refusal;

    // Returns a copy made under the lock, so a caller can walk through it while reportProgress
    // appends.
    QStringList progress() const
    {
        std::lock_guard lock(m_lock);
        return m_progress;
    }
    // Empty as long as no connection has started. Replaced connections stay in m_peers, so the
    // front one remains the first.
    QString firstHome() const
    {
        std::lock_guard lock(m_lock);
        return m_peers.empty() ? QString() : m_peers.front()->home();
    }
    // Counts logins whose program started, even if the remote shell behind "exec" then failed or
    // the connection was closed since, because nothing is taken out of m_peers. Refused logins are
    // not among them.
    int connectionsStarted() const
    {
        std::lock_guard lock(m_lock);
        return int(m_peers.size());
    }
    int loginsRefused() const
    {
        std::lock_guard lock(m_lock);
        return m_refused;
    }
    // The base class runs before the lock is taken. std::mutex is not recursive, so holding it
    // during that call would deadlock if the call came back to one of the getters here.
    void reportProgress(int index, const QString& message) override
    {
        KSRexecFileSystemRep::reportProgress(index, message);
        std::lock_guard lock(m_lock);
        m_progress << message;
    }

protected:
    // Takes the place of the network login. On failure it returns null and appends to errorString
    // rather than replacing it, so texts of earlier tries in the same string are kept.
    std::shared_ptr<KSRexecFileHandle> openShellStream(QString& errorString) override
    {
        // Checked before a peer is made, so a refusal raises loginsRefused() and leaves
        // connectionsStarted() as it was.
        if (!refusal.isEmpty()) {
            std::lock_guard lock(m_lock);
            ++m_refused;
            errorString += refusal;
            return nullptr;
        }
        auto peer = std::make_unique<KSLocalShellPeer>();
        // The program stands first in its own argument list, as argument zero.
        QStringList arguments{KSLocalShellPeer::program(loginShell)};
        // Options are dropped because the login shell itself runs a single command with -c; the
        // interactive shell is the one this command starts. Words without a dash must stay, or
        // busybox would not know which applet to run.
        for (const QString& argument : KSLocalShellPeer::interactiveArguments(loginShell))
            if (!argument.startsWith(QLatin1Char('-')))
                arguments << argument; // "busybox sh": the applet
        // For the default path this sets PATH to /usr/local/bin:/usr/bin:/bin, exports it and then
        // runs the shell command, which inherits it. The path is quoted for the shell, and one
        // that bourneString gives no value for ends up as an empty PATH.
        const QString command = QStringLiteral("PATH=%1; export PATH; %2")
                                    .arg(KSStringAdditions::bourneString(loginPath).value_or(QString()),
                                         KSRexecFileSystemRep::shellCommand(shellPath()));
        // Has to follow the applet word: "busybox sh -c command" works, while -c before "sh" would
        // be taken as the applet's name.
        arguments << QStringLiteral("-c") << command;
        if (!peer->startProgram(KSLocalShellPeer::program(loginShell), arguments)) {
            errorString += peer->error();
            return nullptr;
        }
        // Taken before the move below, after which peer is null. m_peers then owns the peer for as
        // long as the host lives, so the shell's object outlasts this call.
        std::shared_ptr<KSRexecFileHandle> handle = peer->handle();
        std::lock_guard lock(m_lock);
        m_peers.push_back(std::move(peer));
        return handle;
    }

private:
    // Mutable so that the const getters can lock it. It guards the three members below.
    mutable std::mutex m_lock;
    QStringList m_progress;
    std::vector<std::unique_ptr<KSLocalShellPeer>> m_peers;
    int m_refused = 0;
};

// The settings a saved connection gives, over the template file's defaults.
std::shared_ptr<KSProbedHost> newHost(const QVariantMap& settings)
{
    // The two inserts below come after the copy of the caller's settings and so win over them.
    // Tests rely on the name "probed host", both as the root's file name and at the end of the
    // block size warning.
    auto host = std::make_shared<KSProbedHost>();
    QVariantMap dict = settings;
    dict.insert(QStringLiteral("RemoteHostName"), QStringLiteral("probed host"));
    dict.insert(QStringLiteral("Username"), QStringLiteral("kestrel"));
    // The qualified name calls the version of KSFileSystemRep directly, without virtual dispatch.
    // An empty text means the settings were accepted. EXPECT is needed here, as ASSERT returns
    // without a value and would not compile in a function that returns one.
    EXPECT_EQ(host->KSFileSystemRep::setUserDict(dict), QString());
    host->setCharacterEncoding(KSCharacterEncoding::UTF8);
    return host;
}

// What the host's own shell says, with the host's PATH.
QString hostAnswer(const QString& script, const QString& path = kSearchPath)
{
    // The script goes to /bin/sh as one argument, so no second shell changes its quoting. LC_ALL=C
    // keeps the programs' output in its untranslated form. The exit status is not looked at: a
    // failed script gives whatever it printed, often an empty text.
    const KSChildProcess::Outcome out =
        KSChildProcess::runExactly({"/bin/sh", "-c", script.toUtf8()}, {"PATH=" + path.toUtf8(), "LC_ALL=C", "HOME=/"});
    return QString::fromUtf8(out.output).trimmed();
}

// Empty when the program is not on the path, which the tests use as their check for installed
// programs. The name goes into the script unquoted, so it must be a plain word.
QString commandPath(const QString& command, const QString& path = kSearchPath)
{
    return hostAnswer(QStringLiteral("command -v %1").arg(command), path);
}

// The matrix: the path of each shell as the connection's RemoteShell. busybox's sh is a link
// named "sh" to busybox (the applet is chosen by the name).
struct ShellCase {
    // Also the suffix of the test's name, with the space replaced.
    const char* name;
    const char* path; // empty: a link made by the test
};

// Each TEST_P below runs once for every ShellCase, with a fresh fixture and so with its own links
// folder.
class KSRexecProbeTest : public ::testing::TestWithParam<ShellCase> {
protected:
    void SetUp() override
    {
        shell = q(GetParam().name);
        KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(shell),
                        QStringLiteral("%1 is not installed (scripts/packages.txt)").arg(shell).toStdString());
        KS_REQUIRE_PEER(!commandPath(QStringLiteral("uuencode")).isEmpty(), "uuencode (sharutils) is not installed");
        ASSERT_TRUE(links.isValid());
        shellPath = q(GetParam().path);
        if (shellPath.isEmpty()) {
            shellPath = links.filePath(QStringLiteral("sh"));
            ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/busybox"), shellPath));
        }
    }

    // Defaults are filled in only for keys that are missing. A key with an empty value counts as
    // given, which is how a test asks for a host without a saved shell.
    std::shared_ptr<KSProbedHost> probedHost(QVariantMap settings = {})
    {
        if (!settings.contains(QStringLiteral("RemoteShell")))
            settings.insert(QStringLiteral("RemoteShell"), shellPath);
        if (!settings.contains(QStringLiteral("ShellSearchPath")))
            settings.insert(QStringLiteral("ShellSearchPath"), kSearchPath);
        auto host = newHost(settings);
        host->loginShell = shell;
        return host;
    }

    QString shell;
    QString shellPath;
    // Holds the link that shellPath names in the busybox case. It is removed with the fixture, so
    // a host must not start shells after the test has ended.
    QTemporaryDir links;
};

TEST_P(KSRexecProbeTest, FindsWhatTheHostHas)
{
    auto host = probedHost();
    QString error;
    // The results met in these tests are 1 for success, 4 for an aborted probe, 5 for a fatal end
    // and 6 for a login the host turned down.
    ASSERT_EQ(host->loadHomeDirectory(error), 1) << error.toStdString();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // The saved shell is Bourne-compatible and the document is this program's: no search.
    EXPECT_EQ(host->remoteShell(), shellPath);
    EXPECT_EQ(host->connectionsStarted(), 1);
    EXPECT_EQ(host->typeWorks(), 1);
    EXPECT_EQ(host->eightBitClean(), 1);
    EXPECT_EQ(host->shellSearchPath(), kSearchPath);

    const struct {
        const char* command;
        QString found;
    } programs[] = {
        {"uuencode", host->uuencodePath()}, {"uudecode", host->uudecodePath()}, {"cp", host->cpPath()},
        {"ls", host->lsPath()},             {"chgrp", host->chgrpPath()},       {"chmod", host->chmodPath()},
        {"gzip", host->compressPath()},     {"gunzip", host->uncompressPath()},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.command);
        EXPECT_EQ(program.found, commandPath(q(program.command)));
        // Without this, a program missing on both sides would pass the comparison above as two
        // empty texts.
        EXPECT_FALSE(program.found.isEmpty());
    }
    EXPECT_EQ(host->usesCompress(), 1);
    EXPECT_EQ(host->localCompressPath(), QStringLiteral("/usr/bin/gzip"));
    EXPECT_EQ(host->localUncompressPath(), QStringLiteral("/usr/bin/gunzip"));

    // The login's home folder, which the fixture made for the first connection.
    EXPECT_EQ(QFileInfo(host->homePath()).canonicalFilePath(), QFileInfo(host->firstHome()).canonicalFilePath());
    EXPECT_TRUE(host->homePath().startsWith(QLatin1Char('/')));
    EXPECT_EQ(host->tmpDir(), QStringLiteral("/var/tmp"));

    // du's count of one 4095-byte file in the temporary folder, asked of the host.
    const int blocks = hostAnswer(QStringLiteral("d=$(mktemp -d /var/tmp/ksdu.XXXXXX) && dd if=/dev/zero bs=4095 "
                                                 "count=1 of=$d/f 2>/dev/null; du -s $d/f | cut -f1; rm -rf $d"))
                           .toInt();
    // toInt gives 0 for an answer that is not a number, and the next check divides by this count.
    ASSERT_GT(blocks, 0);
    // A file of 4095 bytes is taken to fill one 4096-byte block. A du that answers 4 therefore
    // counts units of 1024 bytes, and one that answers 8 counts units of 512.
    EXPECT_EQ(host->dirBlockSize(), unsigned(4096 / blocks));

    EXPECT_EQ(host->lsFlags(), QStringLiteral("-lab")) << "GNU ls escapes names";
    // The owner column: from the owner's first character to the group's.
    const QString rootLine = hostAnswer(QStringLiteral("ls -laqd /"));
    // Skips the mode and the link count, then captures the owner with the blanks behind it, up to
    // the group's first character. For "drwxr-xr-x 18 root root 4096" the capture is "root " and
    // the length 5, one more than the name itself.
    const QRegularExpressionMatch columns =
        QRegularExpression(QStringLiteral("^\\S+\\s+\\d+\\s+(\\S+\\s+)\\S")).match(rootLine);
    ASSERT_TRUE(columns.hasMatch()) << rootLine.toStdString();
    EXPECT_EQ(host->ownerNameLength(), columns.capturedLength(1));

    EXPECT_EQ(host->dfCommand(), QStringLiteral("df -kP"));
    EXPECT_EQ(host->usesLongDF(), 0);
    // 1 goes with a touch that takes -t. The table of differing hosts further down shows 3 for one
    // that refuses -t in first place but accepts a twelve-digit date there, and 0 for one that
    // takes neither.
    EXPECT_EQ(host->modifyDateIndex(), 1);
    EXPECT_EQ(host->linkFlag(), QStringLiteral("L"));
    EXPECT_EQ(host->cpFlags(), QStringLiteral("-pR"));
    EXPECT_EQ(host->archiveFlags(), QStringLiteral("cf"));
    EXPECT_EQ(host->unarchiveFlags(), QStringLiteral("xf"));
    EXPECT_EQ(host->exitData(), QByteArray("exit\n"));

    // id prints the names on one line with blanks between them. The lists are compared in order,
    // so the probe must keep the order the host gives.
    QStringList groups = hostAnswer(QStringLiteral("id -Gn")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    EXPECT_EQ(host->remoteGroups(), groups);

    // The objects: the root named after the host, the home folder, one mount point per df line.
    ASSERT_TRUE(host->rootRep());
    EXPECT_EQ(host->rootRep()->filename(), QStringLiteral("probed host"));
    EXPECT_EQ(host->rootRep()->parent(), nullptr);
    ASSERT_TRUE(host->homeDirectoryRep());
    EXPECT_EQ(host->homeDirectoryRep()->fullPath(), host->homePath());
    QStringList mountPoints;
    // sed removes the header line. Section 5 counts from 0 and runs to the end of the line, so a
    // mount point with a blank stays whole: "/dev/sda1 100 50 50 50% /mnt/a b" gives "/mnt/a b".
    for (const QString& line : hostAnswer(QStringLiteral("df -kP | sed 1d")).split(QLatin1Char('\n')))
        if (!line.isEmpty())
            mountPoints << line.section(QRegularExpression(QStringLiteral(" +")), 5); // after five columns
    ASSERT_FALSE(mountPoints.isEmpty());
    EXPECT_EQ(host->fsInfoObjects().size(), mountPoints.size());
    for (const KSFSInfoPtr& info : host->fsInfoObjects()) {
        EXPECT_TRUE(std::dynamic_pointer_cast<KSRexecFSInfo>(info)) << "asks the host's df for its space";
        EXPECT_EQ(info->fsRep(), host.get());
    }
    for (const QString& mountPoint : mountPoints) {
        SCOPED_TRACE(mountPoint.toStdString());
        const KSFileRepPtr rep = host->_directoryForPath(mountPoint);
        ASSERT_TRUE(rep);
        // The root folder is let off, since it is the host's root object and need not have the
        // type of a mount.
        EXPECT_EQ(rep->fileType() == KSFileType::RemoteMount || mountPoint == QLatin1String("/"), true);
    }
    EXPECT_EQ(host->handle(), nullptr) << "the probe connection went back to the pool";
    EXPECT_EQ(host->loadStatus(), 1);

    // In the order the probe must report them, with the shell's own path in the second text.
    const QStringList expected{
        QStringLiteral("connecting..."),
        QStringLiteral("Initializing %1").arg(shellPath),
        QStringLiteral("Checking type"),
        QStringLiteral("Checking if shell is 8 bit clean"),
        QStringLiteral("Setting Search Path"),
        QStringLiteral("Checking temp directory"),
        QStringLiteral("Checking directory block size"),
        QStringLiteral("Verifying uuencode"),
        QStringLiteral("Verifying uudecode"),
        QStringLiteral("Verifying cp"),
        QStringLiteral("Verifying ls"),
        QStringLiteral("Verifying chgrp"),
        QStringLiteral("Verifying chmod"),
        QStringLiteral("Verifying df"),
        QStringLiteral("Verifying touch"),
        QStringLiteral("Finding home directory"),
        QStringLiteral("Finding groups"),
        QStringLiteral("Remote test"),
    };
    QStringList steps = host->progress();
    // Drops texts that are not listed, so the probe may report other steps in between. A listed
    // step that is missing, repeated or out of order still fails the comparison.
    steps.removeIf([&expected](const QString& m) { return !expected.contains(m); });
    EXPECT_EQ(steps, expected);
}

TEST_P(KSRexecProbeTest, WithoutASavedShellTheShellIsSearchedAndTheConnectionReplaced)
{
    // The empty value keeps probedHost from filling in the matrix shell.
    auto host = probedHost({{QStringLiteral("RemoteShell"), QString()}});
    QString error;
    ASSERT_EQ(host->remoteTest(error), 1) << error.toStdString();
    // "sh" comes first among the candidates, found by walking the search path.
    QString firstSh;
    // Keeps the first hit in search path order. Where both /usr/bin/sh and /bin/sh exist, and none
    // in /usr/local/bin, this gives /usr/bin/sh; that differs from the default shell's path, so
    // two connections are expected below.
    for (const QString& dir : kSearchPath.split(QLatin1Char(':')))
        if (firstSh.isEmpty() && QFileInfo::exists(dir + QStringLiteral("/sh")))
            firstSh = dir + QStringLiteral("/sh");
    EXPECT_EQ(host->remoteShell(), firstSh);
    EXPECT_TRUE(host->progress().contains(QStringLiteral("Searching for shells")));
    EXPECT_TRUE(host->progress().contains(QStringLiteral("Looking for sh")));
    EXPECT_TRUE(host->progress().contains(QStringLiteral("Found for sh, checking for sh compatibility...")));
    // The default shell /bin/sh was started first; the one found is another path.
    EXPECT_EQ(host->connectionsStarted(), firstSh == QLatin1String("/bin/sh") ? 1 : 2);
    // remoteTest, called without loadHomeDirectory, can leave its connection set on the host. It
    // is handed back first and cleared afterwards, as clearing it first would lose the handle to
    // hand back.
    if (host->handle())
        host->handleReleased(host->handle());
    host->setHandle(nullptr);
}

TEST_P(KSRexecProbeTest, AHostWithBusyboxLsFirstGetsFlagsItTakes)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // The link's name makes busybox run its ls applet.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/busybox"), bin.filePath(QStringLiteral("ls"))));
    const QString path = bin.path() + QLatin1Char(':') + kSearchPath;
    // The folder has to be in both settings and in the login's PATH, so that each way the probe
    // can look up ls meets the busybox link first.
    auto host = probedHost({{QStringLiteral("ShellSearchPath"), path}, {QStringLiteral("DefaultSearchPath"), path}});
    host->loginPath = path;
    QString error;
    ASSERT_EQ(host->loadHomeDirectory(error), 1) << error.toStdString();
    EXPECT_EQ(host->lsPath(), bin.filePath(QStringLiteral("ls")));
    EXPECT_EQ(host->lsFlags(), QStringLiteral("-la")) << "busybox ls takes no -q";
    // Only checks that a width was found at all; the layout is busybox's own, so the GNU column
    // measured in the first test is no guide here.
    EXPECT_GT(host->ownerNameLength(), 0);
}

TEST_P(KSRexecProbeTest, ASavedShellInAFolderWithASpaceIsStartedAsItIs)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString folder = bin.filePath(QStringLiteral("my shells"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // busybox picks its applet by the link's name.
    const QString shellLink = folder + QStringLiteral("/") + QFileInfo(shellPath).fileName();
    // Links to the final target while keeping the file name. In the busybox case shellPath is
    // itself a link named "sh", so the new link is again named "sh" and points to the busybox
    // program.
    ASSERT_TRUE(QFile::link(QFileInfo(shellPath).canonicalFilePath(), shellLink));
    auto host = probedHost({{QStringLiteral("RemoteShell"), shellLink}});
    QString error;
    ASSERT_EQ(host->remoteTest(error), 1) << error.toStdString();
    EXPECT_EQ(host->remoteShell(), shellLink);
    EXPECT_EQ(host->connectionsStarted(), 1) << "the saved shell started at once";
    host->closeConnection();
}

TEST_P(KSRexecProbeTest, AHostWithoutUuencodeEndsWithTheMissingProgramText)
{
    // Every program of the search path, except uuencode and uudecode.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // Where both folders have a program of the same name, the link from /usr/bin stays:
    // QFile::link does not overwrite, and the failure of the second call is ignored on purpose.
    for (const QString& dir : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}) {
        for (const QFileInfo& program : QDir(dir).entryInfoList(QDir::Files | QDir::System)) {
            // The prefix leaves out more than the two programs, for instance uuidgen, which the
            // probe does not look for.
            if (program.fileName().startsWith(QLatin1String("uu")))
                continue;
            QFile::link(program.absoluteFilePath(), bin.filePath(program.fileName()));
        }
    }
    // Makes sure that the shell finds no uuencode either, so that the result below can only come
    // from its absence.
    ASSERT_TRUE(commandPath(QStringLiteral("uuencode"), bin.path()).isEmpty());
    auto host = probedHost({{QStringLiteral("ShellSearchPath"), bin.path()},
                            {QStringLiteral("DefaultSearchPath"), bin.path()}});
    host->loginPath = bin.path();
    QString error;
    EXPECT_EQ(host->loadHomeDirectory(error), 5);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot find \"uuencode\".\n\nWithout this utility Kestrel cannot "
                                                "run correctly.")))
        << error.toStdString();
    // uuencode is the first program verified, so none of the later checks may have been reported.
    EXPECT_EQ(host->progress().last(), QStringLiteral("Verifying uuencode"));
    EXPECT_EQ(host->handle(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Shells, KSRexecProbeTest,
                         ::testing::Values(ShellCase{"dash", "/usr/bin/dash"}, ShellCase{"bash", "/usr/bin/bash"},
                                           ShellCase{"busybox sh", ""}, ShellCase{"mksh", "/usr/bin/mksh"},
                                           ShellCase{"zsh", "/usr/bin/zsh"}),
                         [](const ::testing::TestParamInfo<ShellCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "busybox sh" becomes "busybox_sh".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

TEST(KSRexecProbe, AHostWithoutABourneShellEndsFatally)
{
    KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(QStringLiteral("dash")), "dash is not installed");
    // Neither path exists, so each "exec" fails and ends its login shell. The logins still count
    // as started, because dash itself ran.
    auto host = newHost({{QStringLiteral("RemoteShell"), QStringLiteral("/nonexistent/csh")},
                         {QStringLiteral("DefaultShell"), QStringLiteral("/nonexistent/sh")}});
    QString error;
    EXPECT_EQ(host->loadHomeDirectory(error), 5);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(host->progress().contains(QStringLiteral("Checking type")));
    EXPECT_EQ(host->connectionsStarted(), 2) << "the saved shell, then the default one";
}

TEST(KSRexecProbe, CancelledProbeIsAborted)
{
    auto host = newHost({});
    // A load status of 0 before the probe begins stands for a cancelled load. The probe must
    // notice it before it opens a connection, hence the count of 0 below.
    host->setLoadStatus(0);
    QString error;
    EXPECT_EQ(host->loadHomeDirectory(error), 4);
    EXPECT_EQ(error, QStringLiteral("Connection Aborted!"));
    EXPECT_EQ(host->connectionsStarted(), 0);
}

// What each shell of the matrix answers to "type", as read from them.
TEST(KSRexecProbe, TheProgramPathIsReadOutOfEachShellsTypeAnswer)
{
    // An answer counts only if it is about the command asked for and gives an absolute path. A
    // tracked alias or a hashed entry is just a remembered path, while a plain alias may carry
    // options, as in "/bin/ls -F", and must not be taken for a program. Quotes are undone, so
    // '/tmp/it'\''s/ls' becomes /tmp/it's/ls. Of two lines the first one is used.
    const struct {
        const char* command;
        const char* answer;
        const char* path; // nullptr: no path
    } cases[] = {
        {"ls", "ls is /usr/bin/ls", "/usr/bin/ls"},
        {"ls", "ls is /tmp/b d/ls", "/tmp/b d/ls"},
        {"ls", "ls is hashed (/tmp/b d/ls)", "/tmp/b d/ls"},
        {"ls", "ls is a tracked alias for /tmp/b d/ls", "/tmp/b d/ls"},
        {"ls", "ls is '/tmp/b d/ls'", "/tmp/b d/ls"},
        {"ls", "ls is '/tmp/it'\\''s/ls'", "/tmp/it's/ls"},
        {"ls", "ls is /usr/bin/ls\nls is /bin/ls", "/usr/bin/ls"},
        {"ls", "\nls is /usr/bin/ls\r\n", "/usr/bin/ls"},
        {"ls", "ls is $'/tmp/a\\nb/ls'", nullptr},
        {"ls", "ls is aliased to `/bin/ls --color=auto'", nullptr},
        {"ls", "ls is an alias for /bin/ls -F", nullptr},
        {"ls", "ls is an alias for 'ls -l'", nullptr},
        {"cd", "cd is a shell builtin", nullptr},
        {"f", "f is a shell function", nullptr},
        {"nonex", "nonex: not found", nullptr},
        {"nonex", "nonex not found", nullptr},
        {"ls", "gzip is /usr/bin/gzip", nullptr},
        {"ls", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::optional<QString> path = KSRexecFileSystemRep::pathInTypeAnswer(q(c.command), q(c.answer));
        if (c.path) {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, q(c.path));
        } else {
            // The text is built only if the check fails, which means path has a value, so it may
            // be dereferenced there.
            EXPECT_FALSE(path.has_value()) << path->toStdString();
        }
    }
}

// --- Hosts whose programs differ ------------------------------------------------------------

// A folder of programs that comes first on the host's search path: small scripts standing in
// for another system's du, touch or df.
struct HostVariation {
    const char* what;
    // File name and body of each script; the test adds the "#!/bin/sh" line.
    std::vector<std::pair<const char*, const char*>> scripts;
    // If this is not empty, the normal folders are replaced on the path by links to all their
    // other programs.
    std::vector<const char*> hidden; // left off the search path altogether
    // The expected dirBlockSize(), 0 when du gives no usable count.
    unsigned blockSize;
    int dateIndex;
    // Empty when no form of df works.
    const char* dfCommand;
    // 1 for a df that works only when -l is among its arguments; the command itself stays "df -kP"
    // in that case.
    int usesLongDF;
    // Looked up with the variation's own path, so it may resolve to a link in the test's folder.
    // The local one below is a full path on this machine.
    const char* compressor; // the remote compressor's name
    const char* localCompressor;
    const char* errorText;  // part of the probe's error text; "" for none
};

TEST(KSRexecProbe, HostsWhoseProgramsDifferGetTheirOwnForms)
{
    KS_REQUIRE_PEER(!commandPath(QStringLiteral("uuencode")).isEmpty(), "uuencode (sharutils) is not installed");
    KS_REQUIRE_PEER(!commandPath(QStringLiteral("compress")).isEmpty(), "compress (ncompress) is not installed");
    const char* const blockSizeText = "Cannot determine filesystem blocksize, file sizes may not be displayed "
                                      "correctly. Possible cause: /tmp may not be writable. This may also prevent "
                                      "successful file transfers from the local filesystem to probed host";
    // The du scripts print a fixed count whatever the file: 8 gives 4096 / 8 = 512 and 4 gives
    // 1024. A count of 0 must not be divided by; it gives block size 0 and the warning text. Rows
    // without a du script expect 1024, the unit GNU du counts in.
    const HostVariation variations[] = {
        {"du counting 512-byte blocks", {{"du", "printf '8\\t%s\\n' \"$2\""}}, {}, 512, 1, "df -kP", 0, "gzip",
         "/usr/bin/gzip", ""},
        {"du counting 1024-byte blocks", {{"du", "printf '4\\t%s\\n' \"$2\""}}, {}, 1024, 1, "df -kP", 0, "gzip",
         "/usr/bin/gzip", ""},
        {"du counting nothing", {{"du", "printf '0\\t%s\\n' \"$2\""}}, {}, 0, 1, "df -kP", 0, "gzip",
         "/usr/bin/gzip", blockSizeText},
        {"touch without -t",
         {{"touch", "test \"$1\" = -t && exit 1\n"
                    "case $1 in [0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]) shift;; esac\n"
                    "exec /usr/bin/touch \"$@\""}},
         {}, 1024, 3, "df -kP", 0, "gzip", "/usr/bin/gzip", ""},
        {"touch without any date form", {{"touch", "for a; do test \"$a\" = -t && exit 1; done\n"
                                                   "test $# -gt 1 && exit 1; exec /usr/bin/touch \"$@\""}},
         {}, 1024, 0, "df -kP", 0, "gzip", "/usr/bin/gzip", ""},
        {"df taking only -l", {{"df", "for a; do test \"$a\" = -l && exec /usr/bin/df \"$@\"; done; exit 1"}}, {},
         1024, 1, "df -kP", 1, "gzip", "/usr/bin/gzip", ""},
        {"df without -k", {{"df", "for a; do case $a in -k*) exit 1;; esac; done; exec /usr/bin/df \"$@\""}}, {}, 1024,
         1, "df", 0, "gzip", "/usr/bin/gzip", ""},
        {"no df at all", {{"df", "exit 1"}}, {}, 1024, 1, "", 0, "gzip", "/usr/bin/gzip",
         "Cannot find the command for df, available space will not be shown"},
        {"compress without gzip", {}, {"gzip", "gunzip"}, 1024, 1, "df -kP", 0, "compress", "/usr/bin/compress", ""},
    };
    for (const HostVariation& variation : variations) {
        SCOPED_TRACE(variation.what);
        QTemporaryDir scripts;
        QTemporaryDir links;
        ASSERT_TRUE(scripts.isValid() && links.isValid());
        for (const auto& [name, body] : variation.scripts) {
            // Declared inside the loop, so the file is closed and its body flushed at the end of
            // each round, before the host runs it.
            QFile script(scripts.filePath(q(name)));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(QByteArray("#!/bin/sh\n") + body + "\n");
            // Without the execute bit the search would pass over the script and find the system's
            // program.
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QString path = scripts.path() + QLatin1Char(':') + kSearchPath;
        if (!variation.hidden.empty()) {
            for (const QString& dir : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")})
                for (const QFileInfo& program : QDir(dir).entryInfoList(QDir::Files | QDir::System)) {
                    bool hide = false;
                    // Compares whole names, so hiding gzip leaves other programs that merely
                    // contain the word.
                    for (const char* hidden : variation.hidden)
                        hide = hide || program.fileName() == QLatin1String(hidden);
                    if (!hide)
                        QFile::link(program.absoluteFilePath(), links.filePath(program.fileName()));
                }
            // kSearchPath is left out here, as the hidden programs would be found again in its
            // folders.
            path = scripts.path() + QLatin1Char(':') + links.path();
        }
        auto host = newHost({{QStringLiteral("RemoteShell"), QStringLiteral("/usr/bin/dash")},
                             {QStringLiteral("ShellSearchPath"), path},
                             {QStringLiteral("DefaultSearchPath"), path}});
        host->loginPath = path;
        QString error;
        // An unknown block size or a missing df does not fail the probe: the result is still 1,
        // and only the error text tells of it.
        ASSERT_EQ(host->remoteTest(error), 1) << error.toStdString();
        EXPECT_EQ(host->dirBlockSize(), variation.blockSize);
        EXPECT_EQ(host->modifyDateIndex(), variation.dateIndex);
        EXPECT_EQ(host->dfCommand(), q(variation.dfCommand));
        EXPECT_EQ(host->usesLongDF(), variation.usesLongDF);
        EXPECT_EQ(host->compressPath(), commandPath(q(variation.compressor), path));
        EXPECT_EQ(host->localCompressPath(), q(variation.localCompressor));
        EXPECT_EQ(host->usesCompress(), 1);
        if (*variation.errorText)
            EXPECT_TRUE(error.contains(q(variation.errorText))) << error.toStdString();
        else
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        host->closeConnection();
    }
}

TEST(KSRexecProbe, ARefusedLoginIsNotTriedAgain)
{
    // The first two refusals are final answers to the login, which another shell could not change.
    // The third is not taken as one, so the default shell gets a try and the end is 5 instead of
    // 6.
    const struct {
        const char* refusal;
        int result;
        int attempts;
    } cases[] = {
        {"Password incorrect", 6, 1},
        {"Connection refused", 6, 1},
        {"No route to host", 5, 2}, // tried once more with the default shell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        auto host = newHost({{QStringLiteral("RemoteShell"), QStringLiteral("/usr/bin/dash")}});
        host->refusal = q(c.refusal);
        QString error;
        EXPECT_EQ(host->loadHomeDirectory(error), c.result);
        EXPECT_EQ(host->loginsRefused(), c.attempts);
        // Looks for the refusal as a part, since each try appends its text and the probe may add
        // its own.
        EXPECT_TRUE(error.contains(q(c.refusal))) << error.toStdString();
    }
}

TEST(KSRexecProbe, ADocumentOfAnotherProgramHasItsShellSearched)
{
    KS_REQUIRE_PEER(!commandPath(QStringLiteral("uuencode")).isEmpty(), "uuencode (sharutils) is not installed");
    KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(QStringLiteral("bash")), "bash is not installed");
    // No KSVersion: the saved shell is not trusted, though it is Bourne-compatible.
    auto host = newHost({{QStringLiteral("RemoteShell"), QStringLiteral("/usr/bin/bash")},
                         {QStringLiteral("KSVersion"), QString()},
                         {QStringLiteral("ShellSearchPath"), kSearchPath}});
    QString error;
    ASSERT_EQ(host->remoteTest(error), 1) << error.toStdString();
    EXPECT_TRUE(host->progress().contains(QStringLiteral("Searching for shells")));
    // The search tries "sh" first, so it settles on that although bash would have worked too.
    EXPECT_NE(host->remoteShell(), QStringLiteral("/usr/bin/bash"));
    EXPECT_EQ(host->connectionsStarted(), 2) << "the connection is replaced by one of the shell found";
    host->closeConnection();
}

TEST(KSRexecProbe, ExistenceIsAskedOfTheHost)
{
    KS_REQUIRE_PEER(!commandPath(QStringLiteral("uuencode")).isEmpty(), "uuencode (sharutils) is not installed");
    auto host = newHost({{QStringLiteral("RemoteShell"), QStringLiteral("/usr/bin/dash")},
                         {QStringLiteral("ShellSearchPath"), kSearchPath}});
    QString error;
    ASSERT_EQ(host->loadHomeDirectory(error), 1) << error.toStdString();
    const KSFileRepPtr home = host->homeDirectoryRep();
    ASSERT_TRUE(home);
    // The host is this machine, so its home folder can be filled directly. The names hold a
    // semicolon, a command substitution and a quote, which the shell would act on if they reached
    // it unquoted.
    ASSERT_TRUE(QDir(host->homePath()).mkdir(q("a folder; $(x)")));
    // The temporary file object is destroyed at the end of the statement, which leaves an empty,
    // closed file.
    ASSERT_TRUE(QFile(host->homePath() + q("/it's a file")).open(QIODevice::WriteOnly));
    const struct {
        const char* name;
        // Wrong on purpose for the entries that exist, so that an answer taken from the rep
        // instead of the host fails.
        int type; // of the rep: what the listing last said
        int expected;
    } cases[] = {
        {"a folder; $(x)", KSFileType::PlainFile, KSFileType::Directory},
        {"it's a file", KSFileType::Directory, KSFileType::PlainFile},
        {"gone `x`", KSFileType::PlainFile, 0},
        {"*", KSFileType::PlainFile, 0}, // not any entry that a pattern would match
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rep = KSFileRep::make<KSRexecFileRep>(c.type, q(c.name), host.get());
        // The rep was made with a bare name; it gets its folder by joining home, which must happen
        // before it is asked about.
        home->addFileRep(rep);
        // Gives the type found on the host, or 0 if there is no such entry. An unquoted "*" would
        // expand to the two entries made above and wrongly be found.
        EXPECT_EQ(rep->validateExistence(), c.expected);
    }
    host->closeConnection();
}

// --- A folder of hostile names through the probed connection -------------------------------

TEST(KSRexecProbe, ListingThroughTheProbedConnectionGivesExactlyTheEntries)
{
    KS_REQUIRE_PEER(!commandPath(QStringLiteral("uuencode")).isEmpty(), "uuencode (sharutils) is not installed");
    // busybox's ls first on the search path of the last host.
    QTemporaryDir busyboxLs;
    ASSERT_TRUE(busyboxLs.isValid());
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/busybox"), busyboxLs.filePath(QStringLiteral("ls"))));
    const struct {
        const char* shell;
        QString path;
        bool showsQuestionMarks; // names with other bytes are shown with "?" and left out
    } hosts[] = {
        {"dash", kSearchPath, false},
        {"bash", kSearchPath, false},
        {"mksh", kSearchPath, false},
        {"zsh", kSearchPath, false},
        {"dash", busyboxLs.path() + QLatin1Char(':') + kSearchPath, true},
    };
    for (const auto& h : hosts) {
        const char* shell = h.shell;
        SCOPED_TRACE(shell);
        SCOPED_TRACE(h.path.toStdString());
        // A shell that is not installed skips only its own row.
        if (!KSLocalShellPeer::isInstalled(q(shell)))
            continue;
        auto host = newHost({{QStringLiteral("RemoteShell"), KSLocalShellPeer::program(q(shell))},
                             {QStringLiteral("ShellSearchPath"), h.path},
                             {QStringLiteral("DefaultSearchPath"), h.path}});
        host->loginShell = q(shell);
        host->loginPath = h.path;
        QString error;
        ASSERT_EQ(host->loadHomeDirectory(error), 1) << error.toStdString();

        QString error2;
        // The listing has to run over this very handle, because the file names below are built
        // from its prompt. With another connection they would no longer test whether a name can be
        // mistaken for the end of an answer.
        const auto handle = std::dynamic_pointer_cast<KSRexecFileHandle>(host->getFileHandle(error2));
        ASSERT_TRUE(handle) << error2.toStdString();
        const QString folder = host->homePath() + QStringLiteral("/hostile folder");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Named like this connection's prompt, with its line feed and without.
        const QString prompt = handle->prompt();
        QStringList expected{q("with space"), q("it's"),      q("quote\"d"),      q("$HOME"),     q("`id`"),
                             q("a;b"),        q("*"),         q("-rf"),           q("caf\xc3\xa9"), q("line\nfeed"),
                             q("tab\tx"),     q("back\\x"), q("arrow -> x"),    prompt,         prompt.mid(1)};
        for (const QString& name : expected)
            ASSERT_TRUE(QFile(folder + QLatin1Char('/') + name).open(QIODevice::WriteOnly)) << name.toStdString();
        if (h.showsQuestionMarks) {
            // busybox ls shows the line feed, the tab and the bytes above 127 as "?".
            expected.removeIf([](const QString& name) {
                // The name equal to the full prompt goes too, by its line feed. The one without
                // the line feed stays in the list.
                return name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\t')) || name.contains(q("\xc3\xa9"));
            });
        }
        // Both lists are sorted, so the order in which ls prints the entries does not matter.
        expected.sort();

        QVariant answer;
        ASSERT_EQ(CommandParser::runWithConnection(*host, *handle, &answer, QStringLiteral("filelist"),
                                                   {KSShellArgument::name(host->lsPath()),
                                                    KSShellArgument::word(host->lsFlags()), KSShellArgument::word(QString()),
                                                    KSShellArgument::name(folder),
                                                    KSShellArgument::name(host->uuencodePath())}),
                  CommandParser::Success)
            << answer.toString().toStdString();
        const KSFileRepPtr dir = host->directoryForPath(folder);
        ASSERT_TRUE(dir);
        // The command above only fetched the bytes. This call reads them into dir, so it must come
        // before fileDict() is looked at.
        ASSERT_EQ(KSRexecFileRep::parseData(*dir, answer.toByteArray(), KSOperationCode::LoadDirectory, host.get(),
                                            folder, false),
                  KSRexecFileRep::Replaced);
        QStringList names = dir->fileDict().keys();
        names.sort();
        EXPECT_EQ(names, expected);
        // The handle goes back to the host before the connection is closed, as it was borrowed
        // through getFileHandle.
        host->handleReleased(handle);
        host->closeConnection();
    }
}

} // namespace

/*
 * Starts the built program as a child process and judges it by its exit status, its standard
 * output and the files it leaves behind. The fixture gives a test its own home folder and an
 * environment stripped of display, temporary-folder and XDG settings; one helper runs the program
 * to its end in it. A second helper starts the program with an offscreen window platform and
 * leaves it running, so that two copies sharing one home and runtime folder can meet. Several
 * expectations differ for root, because a root start stops at a warning.
 */
#include "KSAppTestSupport.h"
#include "support/KSProjectVersion.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program as a fresh machine starts it: a new home, no display, no TMP, no XDG folders.
class KSProgramStartTest : public ::testing::Test {
protected:
    // Checked before the test body, since without a valid folder HOME would not point at a folder
    // of the test's own.
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    // Begins with the tester's own environment, not an empty one, so that PATH and library paths
    // still reach the program. Only the names that would tell it about a display, a temporary
    // folder or user folders are taken out.
    QProcessEnvironment freshEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed and not set to an empty text, because a variable that is set but empty is not
        // the same as one that is absent.
        for (const char* name : {"TMP", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME",
                                 "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        return environment;
    }

    // Runs the program to its end and hands back how it ended; the exit code and the standard
    // output go through the two pointers, which must not be null. Standard error is kept on its
    // own channel and does not get into the output.
    QProcess::ExitStatus run(const QStringList& arguments, int* exitCode, QString* output)
    {
        QProcess program;
        program.setProcessEnvironment(freshEnvironment());
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QStringLiteral(KESTREL_PROGRAM), arguments);
        // The limit is one minute. EXPECT is used because ASSERT can only stand in a function that
        // returns nothing; a program still running at the limit is ended when the QProcess is
        // destroyed.
        EXPECT_TRUE(program.waitForFinished(60000));
        *exitCode = program.exitCode();
        *output = QString::fromUtf8(program.readAllStandardOutput());
        return program.exitStatus();
    }

    // GoogleTest builds a new fixture for each test, so no test sees the files another one left in
    // its home; the folder is deleted with the fixture.
    QTemporaryDir m_home;
};

TEST_F(KSProgramStartTest, AFreshMachineStartsAndEndsWithStatusZero)
{
    int exitCode = -1;
    QString output;
    ASSERT_EQ(run({}, &exitCode, &output), QProcess::NormalExit);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Kestrel "))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen"))) << "says how to see the window";
    EXPECT_TRUE(output.contains(QStringLiteral("Registered defaults: read"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Protocols: FTP"))) << output.toStdString();
    // As root the program ends at its warning, so the lines about the temporary folder and the
    // viewer are expected only for other users.
    if (::geteuid() == 0) {
        // The root warning's default button quits.
        EXPECT_TRUE(output.contains(QStringLiteral("Start-up stopped (exit status 0)"))) << output.toStdString();
    } else {
        // With XDG_CACHE_HOME removed, the cache falls back to .cache in HOME: a home of /tmp/x
        // gives /tmp/x/.cache/kestrel/tmp.
        EXPECT_TRUE(output.contains(QStringLiteral("Temporary folder: ") + m_home.path() +
                                    QStringLiteral("/.cache/kestrel/tmp")))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("Local file viewer: loaded"))) << output.toStdString();
    }
}

// The answers that start nothing, with and without a window platform: the text and status 0,
// no start-up line, no window, and nothing made in the home folder.
TEST_F(KSProgramStartTest, HelpAndVersionAnswerAtOnceWithoutStartingAnything)
{
    // An empty version would make the expected text "Kestrel " and a line break, and a program
    // that prints no version would then pass.
    ASSERT_FALSE(ksProjectVersion().isEmpty());
    const QString usage = QStringLiteral("Usage: kestrel [--help | --version | --self-check]\n");
    const QString version = QStringLiteral("Kestrel %1\n").arg(ksProjectVersion());
    struct Case {
        QStringList arguments;
        QString output; // the whole output, or (ending in a line break) how it begins
    };
    // The last case shows that help wins over version even when it comes second on the command
    // line.
    const QList<Case> cases{
        {{QStringLiteral("--help")}, usage},
        {{QStringLiteral("-h")}, usage},
        {{QStringLiteral("--version")}, version},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, usage},
    };
    // Declared outside the loops, so whatever any of the runs left in it would still be there for
    // the later checks.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // An empty platform leaves QT_QPA_PLATFORM unset. Two platforms and four argument lists make
    // eight runs.
    for (const QString& platform : {QString(), QStringLiteral("offscreen")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((platform + QLatin1Char(' ') + c.arguments.join(QLatin1Char(' '))).toStdString());
            QProcessEnvironment environment = freshEnvironment();
            if (!platform.isEmpty()) {
                environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
                environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
            }
            QProcess program;
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::SeparateChannels);
            program.start(QStringLiteral(KESTREL_PROGRAM), c.arguments);
            // A program that opened its window would not end by itself, so running into this limit
            // is how a wrong start shows.
            if (!program.waitForFinished(30000)) {
                program.kill(); // it started the program instead of answering
                // Waits for the killed process to be gone, so that the output read next is
                // complete. The other checks are skipped, as they would judge a program the test
                // itself ended.
                program.waitForFinished(5000);
                ADD_FAILURE() << "still running: " << program.readAllStandardOutput().toStdString();
                continue;
            }
            const QString output = QString::fromUtf8(program.readAllStandardOutput());
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
            // The version answer must match to the last character. The usage line is only the
            // beginning of the help text, so there the start is compared and the option list is
            // searched.
            if (c.output == version) {
                EXPECT_EQ(output, version);
            } else {
                EXPECT_TRUE(output.startsWith(c.output)) << output.toStdString();
                // The line break and two spaces tie the match to the option list; the usage line
                // also contains "--version", but after "| ", and so does not count.
                for (const char* option : {"-h, --help", "--version", "--self-check"})
                    EXPECT_TRUE(output.contains(QStringLiteral("\n  ") + QString::fromLatin1(option)))
                        << option << " is described";
            }
            for (const char* startUpLine : {"Registered defaults", "Local file viewer", "alerts are written"})
                EXPECT_FALSE(output.contains(QString::fromLatin1(startUpLine))) << output.toStdString();
            // Hidden entries are asked for because folders such as .cache and .config start with a
            // dot. The entries "." and ".." are left out, or the list would never be empty.
            EXPECT_TRUE(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
            EXPECT_TRUE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        }
    }
}

// There is no branch for root here: the self-check is expected to pass for whichever user runs the
// tests, and without a window platform.
TEST_F(KSProgramStartTest, TheSelfCheckPassesOnAFreshMachine)
{
    int exitCode = -1;
    QString output;
    ASSERT_EQ(run({QStringLiteral("--self-check")}, &exitCode, &output), QProcess::NormalExit);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Self-check passed."))) << output.toStdString();
}

// The program as a desktop starts it, on Qt's offscreen platform. Run as root, it runs as the
// user "nobody" (through setpriv): a root start asks first whether to go on, and that question
// cannot be answered from here.
class KSWindowedStart {
public:
    // Keeps one environment for the launches made from this object. Copies find each other only if
    // they look in the same places, so both must get the same home and runtime folder.
    KSWindowedStart(const QString& home, const QString& runtime)
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TMP", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_CACHE_HOME"})
            m_environment.remove(QString::fromLatin1(name));
        m_environment.insert(QStringLiteral("HOME"), home);
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    // Returns without waiting for the program. As root it goes through setpriv, which replaces
    // itself with the program, so the process that QProcess watches and later terminates is the
    // program and not a wrapper.
    void start(QProcess& program) const
    {
        program.setProcessEnvironment(m_environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        if (::geteuid() == 0)
            program.start(QStringLiteral("setpriv"),
                          {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                           QStringLiteral("--clear-groups"), QStringLiteral(KESTREL_PROGRAM)});
        else
            program.start(QStringLiteral(KESTREL_PROGRAM), {});
    }

    // Gives the folders to the user the program runs as.
    static bool handOver(const QString& path)
    {
        // Any other user already owns the folders made by the test.
        if (::geteuid() != 0)
            return true;
        // Either lookup gives null when the system has no such name; the chain below then answers
        // false before a pointer is used.
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        // Only the folder itself changes owner, not what is in it, so this belongs before the
        // first start. A temporary folder made by root has mode 0700, and "nobody" could not even
        // enter it.
        return nobody && nogroup && ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nogroup->gr_gid) == 0;
    }

private:
    QProcessEnvironment m_environment;
};

TEST_F(KSProgramStartTest, WithAWindowPlatformTheLocalViewerOpensAndASecondLaunchHandsOverToIt)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // The XDG rules ask for a runtime folder that only its user can enter.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    ASSERT_TRUE(KSWindowedStart::handOver(m_home.path()));
    ASSERT_TRUE(KSWindowedStart::handOver(runtime.path()));
    const KSWindowedStart launch(m_home.path(), runtime.path());

    QProcess first;
    launch.start(first);
    ASSERT_TRUE(first.waitForStarted(10000)) << first.errorString().toStdString();
    QString output;
    // Waits for the start of the line, not for "shown", so that another outcome also ends the loop
    // and is reported below. The text is added up over the rounds because a line can arrive in
    // pieces; a program that ends stops the loop too.
    while (!output.contains(QStringLiteral("Local file viewer window:")) && first.state() == QProcess::Running) {
        first.waitForReadyRead(1000);
        output += QString::fromUtf8(first.readAllStandardOutput());
    }
    EXPECT_TRUE(output.contains(QStringLiteral("Local file viewer window: shown")))
        << output.toStdString() << QString::fromLocal8Bit(first.readAllStandardError()).toStdString();
    // Nobody could answer a message box on the offscreen platform.
    EXPECT_TRUE(output.contains(QStringLiteral("alerts are written to the console"))) << output.toStdString();

    // Started while the first copy runs and with the same environment; it has to notice that copy,
    // say so and end with status 0.
    QProcess second;
    launch.start(second);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardOutput()).contains(QStringLiteral("already running")));
    EXPECT_EQ(first.state(), QProcess::Running) << "the first copy goes on";

    // Asks first and kills after ten seconds, so that no copy is left using the folders when they
    // are deleted.
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

} // namespace

/*
 * Drives the run's log file through its whole life and judges it from outside: whether KSLog
 * reports an open file, which alerts the scripted panel recorded, and what lies on disk. A test
 * sets KSLog's level and then calls checkLogFile, which opens or closes the file to match that
 * level. The level and the open file belong to KSLog and are shared by the whole process, so the
 * fixture resets both around each test. A KSLogFile keeps its path once chosen; tests that need
 * another path make another KSLogFile. Runs that compete for a name are tried as separate
 * programs.
 */
#include "KSAppTestSupport.h"

#include "app/KSLogFile.h"
#include "util/KSLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// An unreadable file and an empty one both give an empty array, so only a comparison with
// non-empty contents shows that a file is there.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// True only when every byte was accepted. Opening with WriteOnly truncates, so contents already at
// the path are replaced.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Each test runs with TMP at a fresh folder, HOME at another, a scripted alert panel, and
// the log closed and the level at 0 before and after.
class KSLogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(home.isValid());
        // The logFile member exists before this runs, but it reads TMP only at its first check, so
        // setting the variables here is early enough.
        tmpEnvironment = std::make_unique<KSScopedEnvironment>("TMP", tmp.path().toLocal8Bit());
        homeEnvironment = std::make_unique<KSScopedEnvironment>("HOME", home.path().toLocal8Bit());
        KSLog::closeFile();
        KSLog::setLevel(0);
    }
    // The file is closed here, before the members are destroyed and the temporary folder holding
    // it is removed.
    void TearDown() override
    {
        KSLog::closeFile();
        KSLog::setLevel(0);
    }

    // The level comes first because checkLogFile acts on the level it finds.
    void checkAtLevel(int level)
    {
        KSLog::setLevel(level);
        logFile.checkLogFile();
    }

    // Hidden and system entries are included so that dot files, FIFOs and broken links count too;
    // an empty list then means that nothing at all was created.
    QStringList entries(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Members are destroyed in reverse order: with the folders declared first, both environment
    // guards go before the folders their values name.
    QTemporaryDir tmp;
    QTemporaryDir home;
    std::unique_ptr<KSScopedEnvironment> tmpEnvironment;
    std::unique_ptr<KSScopedEnvironment> homeEnvironment;
    KSScriptedAlertPanel alerts;
    KSLogFile logFile; // a run of its own: its path is chosen at its first check
};

// One check of a scenario: the level set before checkLogFile, the alert it must show ("%1"
// stands for the path; empty: none), and whether the file is open afterwards.
struct CheckStep {
    int level;
    // Tested by its first character, so "no alert" is written as "" and must not be a null
    // pointer.
    const char* alert;
    bool openAfter;
};

// The steps run in order on one KSLogFile, each starting from the state the step before it left.
// The name becomes the suffix of the test's name, where GoogleTest accepts no spaces or
// punctuation.
struct CheckScenario {
    const char* name;
    std::vector<CheckStep> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const CheckScenario& scenario, std::ostream* out) { *out << scenario.name; }

class KSLogFileLevels : public KSLogFileTest, public ::testing::WithParamInterface<CheckScenario> {};

TEST_P(KSLogFileLevels, OpensAndClosesWithTheLevelAndSaysSo)
{
    for (const CheckStep& step : GetParam().steps) {
        SCOPED_TRACE(QStringLiteral("level %1").arg(step.level).toStdString());
        // Alerts pile up over the scenario, so each step is judged by the growth of the list: none
        // for a quiet step, exactly one otherwise.
        const qsizetype alertsBefore = alerts.alerts.size();
        checkAtLevel(step.level);
        EXPECT_EQ(KSLog::fileIsOpen(), step.openAfter);
        if (*step.alert == '\0') {
            EXPECT_EQ(alerts.alerts.size(), alertsBefore);
            continue;
        }
        // Has to be an ASSERT: with no alert recorded, last() below would be called on an empty
        // list.
        ASSERT_EQ(alerts.alerts.size(), alertsBefore + 1);
        const KSScriptedAlertPanel::Alert& shown = alerts.alerts.last();
        EXPECT_EQ(shown.title, QStringLiteral("Alert"));
        // The path is asked for after the check, when it has certainly been chosen.
        EXPECT_EQ(shown.message, QString::fromLatin1(step.alert).arg(logFile.path()));
        EXPECT_EQ(shown.buttons, QStringList{QStringLiteral("OK")});
    }
}

const char* const kOpened = "Logfile opened at %1";
const char* const kClosed = "Logfile %1 closed";

// RaisedLoweredRaised makes the alert count go 0, 1, 2, 3. LoweringTwiceClosesOnce makes it go 0,
// 1, 2, 2, because the step to -2 finds the file closed already and stays silent.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, KSLogFileLevels,
    ::testing::Values(
        CheckScenario{"LevelZeroAtStart", {{0, "", false}, {0, "", false}}},
        CheckScenario{"NegativeLevelCountsAsZero", {{-1, "", false}}},
        CheckScenario{"RaisedLoweredRaised", {{3, kOpened, true}, {0, kClosed, false}, {3, kOpened, true}}},
        CheckScenario{"ChangesAboveZeroKeepItOpenQuietly", {{1, kOpened, true}, {10, "", true}, {3, "", true}}},
        CheckScenario{"LoweringTwiceClosesOnce", {{3, kOpened, true}, {0, kClosed, false}, {-2, "", false}}}),
    [](const ::testing::TestParamInfo<CheckScenario>& info) { return std::string(info.param.name); });

// The home folder is looked at as well, since it is where the log goes when TMP gives no folder.
TEST_F(KSLogFileTest, LevelZeroAtStartCreatesNoFile)
{
    checkAtLevel(0);
    EXPECT_TRUE(entries(tmp.path()).isEmpty());
    EXPECT_TRUE(entries(home.path()).isEmpty());
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(KSLogFileTest, FileIsNamedAfterTheSecondsInTmpAndReadableByTheUserAlone)
{
    // A umask that would also take the owner's write bit away must not leave a log file
    // this run cannot reopen.
    const mode_t oldMask = ::umask(0277);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // A plain create with mode 0600 under this mask would give 0600 & ~0277 = 0400. The 0600
    // expected below therefore holds only if the mask does not decide the final mode.
    checkAtLevel(3);
    // The clock is read and the mask put back before the first ASSERT, which leaves the test on
    // failure and would otherwise pass the mask on to later tests.
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    ::umask(oldMask);

    ASSERT_TRUE(KSLog::fileIsOpen());
    const QFileInfo info(logFile.path());
    EXPECT_EQ(info.absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
    // Only digits may stand between KSLOG and the extension: in a fresh folder the first name is
    // free, so no "-2" may appear.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^KSLOG(\\d+)\\.ksl$")).match(info.fileName());
    ASSERT_TRUE(match.hasMatch()) << info.fileName().toStdString();
    const qint64 seconds = match.captured(1).toLongLong();
    // The run reads the clock itself, somewhere between the two readings taken here, so a range is
    // checked; a second that ticks over in between does no harm.
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    // lstat describes the name itself, so a symbolic link would fail the regular file check
    // instead of being followed to its target.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(logFile.path()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 keeps the set-id and sticky bits in the comparison along with the
    // permissions.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("Logfile opened at %1").arg(logFile.path())});
}

TEST_F(KSLogFileTest, RaisingTheLevelAgainAppendsToTheSameFile)
{
    checkAtLevel(3);
    const QString firstPath = logFile.path();
    KSLog::writeToFile("first run of lines\n");
    checkAtLevel(0);
    KSLog::writeToFile("written while closed\n");

    // The path belongs to the run: a changed TMP does not move the log.
    QTemporaryDir elsewhere;
    // Declared after the folder it names, so it is destroyed before that folder is removed.
    KSScopedEnvironment movedTmp("TMP", elsewhere.path().toLocal8Bit());
    checkAtLevel(2);
    KSLog::writeToFile("second run of lines\n");
    checkAtLevel(0);

    EXPECT_EQ(logFile.path(), firstPath);
    // Shows two things at once: reopening appends instead of truncating, and the line written
    // while closed was dropped, not held back for the next opening.
    EXPECT_EQ(readAll(firstPath), QByteArray("first run of lines\nsecond run of lines\n"));
    EXPECT_EQ(entries(tmp.path()).size(), 1);
    EXPECT_TRUE(entries(elsewhere.path()).isEmpty());
}

// A missing file is made anew under the same path, unlike a file that was exchanged for another,
// which the reopening refuses in a later test.
TEST_F(KSLogFileTest, ReopeningRecreatesARemovedFile)
{
    checkAtLevel(3);
    checkAtLevel(0);
    ASSERT_TRUE(QFile::remove(logFile.path()));

    checkAtLevel(3);
    ASSERT_TRUE(KSLog::fileIsOpen());
    KSLog::writeToFile("after removal\n");
    // The log is still open here, so a written line must reach the file at once and not wait for
    // the closing.
    EXPECT_EQ(readAll(logFile.path()), QByteArray("after removal\n"));
    EXPECT_EQ(alerts.messages().last(), QStringLiteral("Logfile opened at %1").arg(logFile.path()));
}

struct HomeCase {
    const char* name;
    // No value means TMP is unset, an empty array means it is set to nothing; both must lead to
    // the home folder.
    std::optional<QByteArray> tmp;
};

void PrintTo(const HomeCase& homeCase, std::ostream* out) { *out << homeCase.name; }

class KSLogFileHome : public KSLogFileTest, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(KSLogFileHome, WithoutTmpTheFileGoesToTheHomeDirectory)
{
    KSScopedEnvironment noTmp("TMP", GetParam().tmp);
    checkAtLevel(3);
    ASSERT_TRUE(KSLog::fileIsOpen());
    EXPECT_EQ(QFileInfo(logFile.path()).absolutePath(), QFileInfo(home.path()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(logFile.path()).isFile());
    EXPECT_TRUE(entries(tmp.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(TmpMissing, KSLogFileHome,
                         ::testing::Values(HomeCase{"Unset", std::nullopt}, HomeCase{"Empty", QByteArray("")}),
                         [](const ::testing::TestParamInfo<HomeCase>& info) { return std::string(info.param.name); });

// TMP names a folder where no file can be made. /proc refuses new files to every user, root
// included; a mode 0500 folder only refuses them to other users, so it is tried only then.
TEST_F(KSLogFileTest, UnwritableTmpIsReportedAndLoggingGoesOnHarmlessly)
{
    // Never created: the log file's folder has to exist already, and the check is expected to fail
    // instead of making it.
    const QString missing = tmp.path() + QStringLiteral("/not-yet");
    // A regular file used as if it were a folder, so any path below it is invalid.
    const QString plainFile = tmp.path() + QStringLiteral("/a-file");
    ASSERT_TRUE(writeFile(plainFile, "x"));
    const QString readOnly = tmp.path() + QStringLiteral("/read-only");
    ASSERT_TRUE(QDir().mkdir(readOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0500), 0);

    QStringList folders{QStringLiteral("/proc"), missing, plainFile};
    if (::geteuid() != 0)
        folders.append(readOnly);

    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        KSScopedEnvironment unwritable("TMP", folder.toLocal8Bit());
        // Each folder needs a run of its own, because the path stays fixed after the first check
        // and a shared object would keep trying the first folder.
        KSLogFile run;
        // Emptied so that the count of one below covers this folder alone.
        alerts.alerts.clear();
        KSLog::setLevel(3);
        run.checkLogFile();

        EXPECT_FALSE(KSLog::fileIsOpen());
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Alert"));
        EXPECT_EQ(alerts.alerts[0].message,
                  QStringLiteral("Failed to open logfile %1, logging is disabled").arg(run.path()));
        // Protocol traffic goes on with nowhere to write; the level stays as it was set.
        KSLog::command("USER bob\r\n", 7);
        KSLog::reply("331 Password required", 7);
        KSLog::writeToFile("listing token\n");
        EXPECT_EQ(KSLog::level(), 3);
        EXPECT_FALSE(QFileInfo::exists(run.path()));
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0700);
}

// The level stays at 3 across both checks, so a failed opening must be tried again at each check
// and not only when the level changes.
TEST_F(KSLogFileTest, ALaterCheckOpensTheFileOnceTheFolderIsUsable)
{
    const QString folder = tmp.path() + QStringLiteral("/later");
    KSScopedEnvironment notYet("TMP", folder.toLocal8Bit());
    checkAtLevel(3);
    ASSERT_FALSE(KSLog::fileIsOpen());
    KSLog::writeToFile("lost while closed\n");

    ASSERT_TRUE(QDir().mkdir(folder));
    checkAtLevel(3);
    ASSERT_TRUE(KSLog::fileIsOpen());
    KSLog::writeToFile("kept\n");
    EXPECT_EQ(readAll(logFile.path()), QByteArray("kept\n"));
    // Both messages are compared with the path as it is at the end, so the failed attempt must not
    // have moved the run to another name.
    EXPECT_EQ(alerts.messages(), (QStringList{QStringLiteral("Failed to open logfile %1, logging is disabled")
                                                  .arg(logFile.path()),
                                              QStringLiteral("Logfile opened at %1").arg(logFile.path())}));
}

// Something planted at the predictable name before the first opening: the log must not be
// written into it, whatever it is, and it must stay as it was; the log takes the next name of
// the second instead.
struct PlantedCase {
    const char* name;
    // The two link kinds differ in their target: an existing file could be overwritten through the
    // link, a missing one could be created through it.
    enum Kind { LinkToFile, DanglingLink, ForeignFile, Fifo } kind;
};

void PrintTo(const PlantedCase& planted, std::ostream* out) { *out << planted.name; }

class KSLogFilePlanted : public KSLogFileTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(KSLogFilePlanted, IsLeftUntouchedAndTheLogTakesTheNextFreeName)
{
    checkAtLevel(0); // chooses this run's path without opening anything
    const QString path = logFile.path();
    const QByteArray name = QFile::encodeName(path);
    // Lies in the home folder, apart from the log's folder, and is the target of both link cases.
    const QString target = home.path() + QStringLiteral("/precious");
    switch (GetParam().kind) {
    case PlantedCase::LinkToFile:
        ASSERT_TRUE(writeFile(target, "precious contents\n"));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
        break;
    case PlantedCase::DanglingLink:
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
        break;
    case PlantedCase::ForeignFile:
        ASSERT_TRUE(writeFile(path, "someone else's file\n"));
        break;
    case PlantedCase::Fifo:
        // Nothing reads from this FIFO, so an ordinary open for writing would wait forever.
        ASSERT_EQ(::mkfifo(name.constData(), 0666), 0);
        break;
    }

    checkAtLevel(3);
    ASSERT_TRUE(path.endsWith(QStringLiteral(".ksl")));
    // Dropping the four characters of ".ksl" and adding the suffix turns KSLOG5.ksl into
    // KSLOG5-2.ksl. The ASSERT above makes sure those four characters are the extension.
    const QString next = path.chopped(4) + QStringLiteral("-2.ksl");
    EXPECT_TRUE(KSLog::fileIsOpen());
    EXPECT_EQ(logFile.path(), next);
    // One alert only: the name that was passed over is not reported as a failure.
    EXPECT_EQ(alerts.messages(), QStringList{QStringLiteral("Logfile opened at %1").arg(next)});
    KSLog::command("USER bob\r\n", 3);
    // The command's CR LF is gone and the text stands between bars, followed by the socket number
    // given as the second argument.
    EXPECT_EQ(readAll(next), QByteArray("COMMAND:|USER bob|, socket 3\n"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(next).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));

    switch (GetParam().kind) {
    case PlantedCase::LinkToFile:
        EXPECT_EQ(readAll(target), QByteArray("precious contents\n"));
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        break;
    case PlantedCase::DanglingLink:
        // exists() would be true if the log had been opened through the link, since that would
        // have created the target.
        EXPECT_FALSE(QFileInfo::exists(target));
        break;
    case PlantedCase::ForeignFile:
        EXPECT_EQ(readAll(path), QByteArray("someone else's file\n"));
        break;
    case PlantedCase::Fifo:
        break; // reaching here at all shows the open did not block on the FIFO
    }

    // The name is the run's from now on: lowered and raised, the level reopens the same file.
    checkAtLevel(0);
    // The name is taken at this point too, but by the run's own file, so the reopening must accept
    // it and not move on to a third name.
    checkAtLevel(3);
    EXPECT_EQ(logFile.path(), next);
    KSLog::writeToFile("again\n");
    EXPECT_EQ(readAll(next), QByteArray("COMMAND:|USER bob|, socket 3\nagain\n"));
}

INSTANTIATE_TEST_SUITE_P(AtThePredictableName, KSLogFilePlanted,
                         ::testing::Values(PlantedCase{"LinkToFile", PlantedCase::LinkToFile},
                                           PlantedCase{"DanglingLink", PlantedCase::DanglingLink},
                                           PlantedCase{"ForeignFile", PlantedCase::ForeignFile},
                                           PlantedCase{"Fifo", PlantedCase::Fifo}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// The run's file replaced while the log was closed: reopening must not follow the new name.
TEST_F(KSLogFileTest, ReopeningRefusesAFileThatTookTheNameSince)
{
    const QString target = home.path() + QStringLiteral("/precious");
    ASSERT_TRUE(writeFile(target, "precious contents\n"));
    // Used up by the second swap, which moves it onto the log's path, so that swap can run only
    // once.
    const QString replacement = tmp.path() + QStringLiteral("/replacement");
    ASSERT_TRUE(writeFile(replacement, "replacement\n"));

    // replace returns false when one of its steps failed, which stops the test before anything is
    // concluded from it; verify checks that the file that could have been hit kept its contents.
    struct Swap {
        const char* what;
        std::function<bool(const QString& path)> replace;
        std::function<void(const QString& path)> verify;
    };
    // The second swap puts a regular file in place, so refusing links alone would not be enough to
    // pass.
    const std::vector<Swap> swaps{
        {"a link",
         [&](const QString& path) {
             return QFile::remove(path)
                 && ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
         },
         [&](const QString&) { EXPECT_EQ(readAll(target), QByteArray("precious contents\n")); }},
        {"another file",
         [&](const QString& path) { return QFile::remove(path) && QFile::rename(replacement, path); },
         [&](const QString& path) { EXPECT_EQ(readAll(path), QByteArray("replacement\n")); }},
    };

    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        KSLogFile run;
        QTemporaryDir own;
        KSScopedEnvironment ownTmp("TMP", own.path().toLocal8Bit());
        KSLog::setLevel(3);
        run.checkLogFile();
        ASSERT_TRUE(KSLog::fileIsOpen());
        KSLog::setLevel(0);
        // Closes the file first, so that the swap happens between a closing and a reopening.
        run.checkLogFile();
        ASSERT_TRUE(swap.replace(run.path()));

        // Drops the opened and closed messages of the first half, leaving only what the reopening
        // says.
        alerts.alerts.clear();
        KSLog::setLevel(3);
        run.checkLogFile();
        EXPECT_FALSE(KSLog::fileIsOpen());
        EXPECT_EQ(alerts.messages(),
                  QStringList{QStringLiteral("Failed to open logfile %1, logging is disabled").arg(run.path())});
        KSLog::writeToFile("must go nowhere\n");
        swap.verify(run.path());
        KSLog::setLevel(0);
    }
}

// Every name of the second taken: nothing planted is written to, and logging is disabled with
// the alert naming the run's first name.
TEST_F(KSLogFileTest, WhenEveryNameOfTheSecondIsTakenLoggingIsDisabled)
{
    const qint64 seconds = 1234567890;
    QStringList planted;
    // Names count from 1, and the first carries no suffix, as the two expectations after the loop
    // spell out.
    for (int name = 1; name <= KSLogFile::NamesPerSecond; ++name) {
        planted.append(KSLogFile::pathFor(tmp.path(), seconds, name));
        ASSERT_TRUE(writeFile(planted.last(), "taken\n"));
    }
    EXPECT_EQ(planted.at(0), tmp.path() + QStringLiteral("/KSLOG1234567890.ksl"));
    EXPECT_EQ(planted.at(1), tmp.path() + QStringLiteral("/KSLOG1234567890-2.ksl"));

    // The clock is passed in and returns a fixed second, so the run must arrive at exactly the
    // names planted above.
    KSLogFile run([seconds] { return seconds; });
    KSLog::setLevel(3);
    run.checkLogFile();
    EXPECT_FALSE(KSLog::fileIsOpen());
    // After trying the suffixed names in vain the run is back at its first name, the one the alert
    // shows.
    EXPECT_EQ(run.path(), planted.at(0));
    EXPECT_EQ(alerts.messages(),
              QStringList{QStringLiteral("Failed to open logfile %1, logging is disabled").arg(planted.at(0))});
    KSLog::writeToFile("must go nowhere\n");
    for (const QString& path : planted)
        EXPECT_EQ(readAll(path), QByteArray("taken\n")) << path.toStdString();
    EXPECT_EQ(entries(tmp.path()).size(), KSLogFile::NamesPerSecond);
}

// Runs that start in the same second, as separate programs at the same time: each logs, into
// a file of its own.
TEST_F(KSLogFileTest, RunsStartedInTheSameSecondEachLogIntoAFileOfTheirOwn)
{
    const QString seconds = QStringLiteral("1234567890");
    const int runs = 3;
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> programs;
    // All programs are started before the first is waited for, so that their openings can overlap.
    for (int i = 0; i < runs; ++i) {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMP"), tmp.path());
        program->setProcessEnvironment(environment);
        program->start(QStringLiteral(KESTREL_LOG_FILE_START), {seconds, QStringLiteral("run %1").arg(i)});
        programs.push_back(std::move(program));
    }
    QStringList paths;
    for (int i = 0; i < runs; ++i) {
        QProcess& program = *programs[size_t(i)];
        ASSERT_TRUE(program.waitForFinished(30000));
        // Status 1 means the program could not open its log, 2 that it was given the wrong number
        // of arguments.
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        const QString path = QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed();
        // Program i must find its own line and nothing else in the file it printed; two runs
        // sharing a file would leave both lines there.
        EXPECT_EQ(readAll(path), QStringLiteral("run %1\n").arg(i).toUtf8()) << path.toStdString();
        paths.append(path);
    }
    QStringList expected;
    for (int name = 1; name <= runs; ++name)
        expected.append(KSLogFile::pathFor(tmp.path(), seconds.toLongLong(), name));
    // Which program gets which name depends on timing, so both lists are sorted and only the set
    // of names is compared.
    paths.sort();
    expected.sort();
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(entries(tmp.path()).size(), runs);
}

} // namespace

/*
 * Sends passwords through the logger's outlets at level 10, then searches the log file and the
 * captured console for what is left of them. Two rules are told apart: PASS and ACCT lose their
 * argument even when no secret is registered, while a registered secret is replaced by asterisks
 * wherever it appears. The tests also check that the rest of the trace survives. Reading the log
 * closes it, so everything to be logged has to be written before logContents is called.
 */
#include "KSAppTestSupport.h"

#include "app/KSLogFile.h"
#include "util/KSLog.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The sink is handed over as a plain function pointer, so its buffer cannot be a fixture member;
// writer and reader take this one lock.
QMutex gConsoleMutex;
QStringList gConsole;
void captureConsole(const QString& line)
{
    QMutexLocker lock(&gConsoleMutex);
    gConsole.append(line);
}

// The logger at its most talkative, writing to a real log file and a captured console.
class KSLogRedactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The buffer outlives the fixture and would still hold the lines of the test before.
        gConsole.clear();
        KSLog::setConsoleSink(&captureConsole);
        KSLog::closeFile();
        KSLog::setLevel(10);
        logFile.checkLogFile();
        ASSERT_TRUE(KSLog::fileIsOpen());
    }
    void TearDown() override
    {
        // Registered secrets stay with KSLog after the fixture is gone, and would go on blanking
        // text in later tests.
        KSLog::forgetSecret(QString::fromLatin1(kPassword));
        KSLog::closeFile();
        KSLog::setLevel(0);
        KSLog::setConsoleSink(nullptr);
    }

    // Uses EXPECT because a GoogleTest ASSERT can only stand in a function returning void.
    QByteArray logContents()
    {
        KSLog::closeFile();
        QFile file(logFile.path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    QString consoleText() const
    {
        QMutexLocker lock(&gConsoleMutex);
        return gConsole.join(QLatin1Char('\n'));
    }

    static constexpr const char* kPassword = "hunter2-Secret";
    QTemporaryDir tmp;
    // Built from tmp's path, so tmp must stay declared before it.
    KSScopedEnvironment tmpEnvironment{"TMP", tmp.path().toLocal8Bit()};
    KSScriptedAlertPanel alerts;
    KSLogFile logFile;
};

TEST_F(KSLogRedactionTest, AnFtpLoginTraceNeverCarriesThePassword)
{
    // The login as the control connection writes it, before anyone registered the password:
    // the PASS and ACCT commands themselves must lose their argument.
    KSLog::reply("220 ftp.example.org ready", 4);
    KSLog::command("USER bob\r\n", 4);
    KSLog::reply("331 Password required for bob.", 4);
    KSLog::command("PASS hunter2-Secret\r\n", 4);
    KSLog::reply("332 Need account for login.", 4);
    KSLog::command("ACCT hunter2-Secret\r\n", 4);
    // Lower case and without a line end: neither may keep the argument from being removed.
    KSLog::command("pass hunter2-Secret", 5);
    // The bars inside the password are the trace's own delimiter. Cutting only up to the first one
    // would leave "Secret|x" in the log.
    KSLog::command("PASS hunter2|Secret|x\r\n", 6);
    // The shell runner and the firewall login write their traces through writeToFile.
    KSLog::writeToFile("COMMAND:|PASS hunter2-Secret|, 9\n");
    KSLog::writeToFile("PASS hunter2-Secret\r\n");

    // Once the password is known, every outlet blanks it wherever it turns up.
    KSLog::registerSecret(QString::fromLatin1(kPassword));
    KSLog::reply("530 Login incorrect for bob/hunter2-Secret.", 4);
    KSLog::line(0, "KSFTPConnection", "login", QStringLiteral("retrying with hunter2-Secret"));
    KSLog::line(9, "KSFTPConnection", "sendCommand", QStringLiteral("PASS hunter2-Secret"));
    KSLog::error("KSLoginPanel", "connect", QStringLiteral("user bob, password hunter2-Secret, host ftp.example.org"));
    KSLog::plain(QStringLiteral("KSFTPOperation: login failed: hunter2-Secret"));
    // From here on alerts go to the console and no longer to the scripted panel, so the next one
    // passes through the captured sink.
    KSAlertPanel::install(nullptr); // the console alert panel writes its alerts as console lines
    KSAlertPanel::run(QStringLiteral("Error"), QStringLiteral("Login failed with password hunter2-Secret"));

    const QByteArray log = logContents();
    const QString console = consoleText();
    // The halves are searched for on their own, so a password that was only partly removed is
    // found too.
    for (const char* piece : {"hunter2", "Secret", "hunter2-Secret"}) {
        EXPECT_FALSE(log.contains(piece)) << piece << " in the log file:\n" << log.constData();
        EXPECT_FALSE(console.contains(QLatin1String(piece))) << piece << " on the console:\n" << console.toStdString();
    }

    // The trace itself is still all there, the secret commands without their argument.
    EXPECT_TRUE(log.contains("GETREPLY:|220 ftp.example.org ready|, socket 4\n"));
    EXPECT_TRUE(log.contains("COMMAND:|USER bob|, socket 4\n"));
    EXPECT_TRUE(log.contains("GETREPLY:|331 Password required for bob.|, socket 4\n"));
    EXPECT_TRUE(log.contains("COMMAND:|PASS|, socket 4\n"));
    EXPECT_TRUE(log.contains("COMMAND:|ACCT|, socket 4\n"));
    EXPECT_TRUE(log.contains("COMMAND:|pass|, socket 5\n"));
    EXPECT_TRUE(log.contains("COMMAND:|PASS|, socket 6\n"));
    EXPECT_TRUE(log.contains("COMMAND:|PASS|, 9\n"));
    // The bare form keeps its CR LF; only the argument and the space before it are gone.
    EXPECT_TRUE(log.contains("\nPASS\r\n"));
    // Eight asterisks replace a password of 14 characters, so the trace does not show its length.
    EXPECT_TRUE(log.contains("GETREPLY:|530 Login incorrect for bob/********.|, socket 4\n"));
    EXPECT_TRUE(console.contains(QStringLiteral("KSFTPConnection:login - retrying with ********")));
    EXPECT_TRUE(console.contains(QStringLiteral("KSLoginPanel:connect - user bob, password ********, host")));
}

// The shorter secret is registered first on purpose. Blanking it first would turn the text into
// "********-Secret", where the longer one no longer matches.
TEST_F(KSLogRedactionTest, ASecretThatContainsAnotherIsBlankedWhole)
{
    KSLog::registerSecret(QStringLiteral("hunter2"));
    KSLog::registerSecret(QString::fromLatin1(kPassword));
    KSLog::line(0, "KSFTPConnection", "login", QStringLiteral("password hunter2-Secret"));
    // TearDown forgets only kPassword, so this one has to be dropped here.
    KSLog::forgetSecret(QStringLiteral("hunter2"));

    const QString console = consoleText();
    EXPECT_FALSE(console.contains(QStringLiteral("Secret"))) << console.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("password ********")));
}

// ACCTX begins with all four letters of ACCT, so comparing just the start of the line would
// wrongly strip "data"; the command has to match as a whole word.
TEST_F(KSLogRedactionTest, WordsThatOnlyBeginLikeASecretCommandAreKept)
{
    KSLog::command("PASV\r\n", 4);
    KSLog::command("ACCTX data\r\n", 4);
    KSLog::reply("227 Entering Passive Mode (127,0,0,1,4,1)", 4);
    const QByteArray log = logContents();
    EXPECT_TRUE(log.contains("COMMAND:|PASV|, socket 4\n"));
    EXPECT_TRUE(log.contains("COMMAND:|ACCTX data|, socket 4\n"));
    EXPECT_TRUE(log.contains("GETREPLY:|227 Entering Passive Mode (127,0,0,1,4,1)|, socket 4\n"));
}

} // namespace

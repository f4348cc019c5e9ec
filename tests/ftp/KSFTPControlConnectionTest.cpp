// Opening control connections against the scripted fake server: greetings with their
// retries, login with PASS and ACCT, the firewall proxy's USER form, multi-line replies,
// Telnet option refusals, a server closing mid-reply, stalls ended by a kill, and what may
// never go out on the connection (line breaks) or into a log (passwords).
#include "KSFTPCoreTestSupport.h"

#include "KSFakeFTPServer.h"
#include "ftp/KSFTPFileHandle.h"
#include "support/KSEventLoop.h"
#include "util/KSUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Opens FTP control connections against a scripted server on the loopback address and compares the
// result code, the error text and the lines the server recorded. A script comes from a dialogue
// file found by name or from text inside the test. The server has to be listening before the file
// system is made, because fileSystemFor copies its port into the login. Tests that kill or stop a
// connection run the blocking call on a second thread and interfere once the server has seen the
// connection or the command.
KSFTPDialogue dialogueNamed(const char* name)
{
    return KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QString::fromLatin1(name) + QStringLiteral(".txt")));
}

// A dialogue that logs in and then answers the commands a connection test sends.
const char* const kPlainLogin = R"(
DEFAULT NOOP 200 NOOP command successful.
DEFAULT CWD 250 CWD command successful.
S: 220 Ready.
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 230 User guest logged in.
)";

// What one newHandle call gave. Tests that expect a failure also check that the handle stayed
// empty, so that no half-open connection is handed out.
struct Opened {
    int result = 0;
    QString error;
    KSRemoteFileSystemRep::HandlePtr handle;
};

// newHandle fills the error and the handle through references and returns when the login has
// ended, well or badly. A test that must act during the login therefore cannot use this helper on
// its own thread.
Opened openConnection(KSFTPFileSystemRep& fs)
{
    Opened opened;
    opened.result = fs.newHandle(opened.error, opened.handle);
    return opened;
}

class ControlConnection : public testing::Test {
protected:
    // The checks are EXPECT because a fatal assertion needs a function that returns void. A bad
    // dialogue is thus recorded as a failure, but the caller still gets a server object and never
    // null.
    std::unique_ptr<KSFakeFTPServer> serve(const KSFTPDialogue& dialogue)
    {
        EXPECT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
        auto server = std::make_unique<KSFakeFTPServer>(dialogue);
        EXPECT_TRUE(server->isListening()) << server->error().toStdString();
        return server;
    }
    // The login is taken by value, so the caller's copy keeps its port. Whatever port it held is
    // replaced by the server's.
    std::shared_ptr<KSFTPFileSystemRep> fileSystemFor(const KSFakeFTPServer& server, KSFTPTestLogin login = {})
    {
        login.port = server.port();
        return ksMakeFTPFileSystem(login);
    }
};

TEST_F(ControlConnection, MultiLineGreetingAndLoginReplies)
{
    auto server = serve(dialogueNamed("multiline"));
    auto fs = fileSystemFor(*server);
    // The NOOP at the end of the expected lines is not sent by the test: newHandle tries the new
    // connection with one after the login.
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    ASSERT_TRUE(opened.handle);
    EXPECT_TRUE(server->mismatches().isEmpty()) << server->mismatches().join(QLatin1Char('\n')).toStdString();
    // The greeting's middle lines ("230 is not where...", "220-nor is...") did not end it:
    // USER came only after "220 Ready.", and the three-line 230 reply was read as one.
    EXPECT_EQ(server->clientLines(0),
              (QList<QByteArray>{"USER guest", "PASS secret-word", "NOOP"}));
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, RefusesTelnetOptionsInsideReplies)
{
    auto server = serve(dialogueNamed("telnet_options"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    // The opening can finish before the server has taken in both answers, so the list is waited
    // for before it is compared.
    ASSERT_TRUE(ksSpinUntil([&] { return server->telnetAnswers().size() >= 2; }));
    // In Telnet, FF FE is DONT and refuses an offered option, here option 1; FF FC is WONT and
    // declines a requested one, here option 3.
    EXPECT_EQ(server->telnetAnswers(),
              (QList<QByteArray>{QByteArray("\xff\xfe\x01", 3), QByteArray("\xff\xfc\x03", 3)}));
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, AnswersAnAccountRequestWithTheDocumentsAccount)
{
    auto server = serve(dialogueNamed("account"));
    KSFTPTestLogin login;
    // The test login has no field for the account, so it goes in as an extra document key.
    // ksMakeFTPFileSystem inserts the extras last, so a key that repeats one of its own would
    // replace that value.
    login.extra.insert(QStringLiteral("FTPAccount"), QStringLiteral("dept-42"));
    auto fs = fileSystemFor(*server, login);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    EXPECT_TRUE(server->clientLines(0).contains("ACCT dept-42"));
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, RefusedLoginGivesTheServersLineAndIsFatal)
{
    auto server = serve(KSFTPDialogue::parse(R"(
S: 220 Ready.
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 530 Login incorrect.
)"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    // A refused password is Fatal, while a refused greeting is ConnectionFailed, as in
    // PermanentGreetingRefusalIsNotRetried.
    EXPECT_EQ(opened.result, KSResultCode::Fatal);
    EXPECT_FALSE(opened.handle);
    // The error text carries no line end, unlike KSFTPReply::line, which keeps its newline.
    EXPECT_EQ(opened.error, QStringLiteral("530 Login incorrect."));
}

TEST_F(ControlConnection, ATenMegabyteGreetingLineIsReadAndBounded)
{
    auto server = serve(dialogueNamed("long_reply_line"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    // value(0) gives an empty array when no line came, so a missing USER fails the comparison
    // instead of reading beyond the list.
    EXPECT_EQ(server->clientLines(0).value(0), QByteArray("USER guest"));
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, BusyGreetingIsRetriedThreeTimesThenTheConnectionFails)
{
    auto server = serve(dialogueNamed("greeting_busy"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    EXPECT_EQ(opened.result, KSResultCode::ConnectionFailed);
    EXPECT_FALSE(opened.handle);
    // The first attempt and three retries make four connections. The wait lets the server's count
    // catch up with the client; the check after it prints the real number when it differs.
    // ksMakeFTPFileSystem sets the pause between attempts to 10 ms, which keeps this short.
    EXPECT_TRUE(ksSpinUntil([&] { return server->connectionCount() == 4; }));
    EXPECT_EQ(server->connectionCount(), 4);
}

TEST_F(ControlConnection, BusyGreetingThenReadyLogsIn)
{
    auto server = serve(dialogueNamed("greeting_busy_then_ready"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    // Two is the least that shows a retry: one connection turned away and one that logged in.
    EXPECT_GE(server->connectionCount(), 2);
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, APreliminaryGreetingWaitsForTheRealOne)
{
    // A 1xx code is preliminary, so the opening has to read on to the 220 before it sends USER. If
    // it took the 120 as the greeting, the 220 would be read as the answer to USER and every later
    // reply would be one behind.
    auto server = serve(KSFTPDialogue::parse(R"(
DEFAULT NOOP 200 NOOP command successful.
S: 120 Service ready in 1 minute.
SLEEP 20
S: 220 Ready now.
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 230 User guest logged in.
)"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    EXPECT_TRUE(server->mismatches().isEmpty()) << server->mismatches().join(QLatin1Char('\n')).toStdString();
    opened.handle->shutdownConnection();
}

// A greeting that comes late and in pieces (half a line, then the rest of a multi-line
// reply) is read whole before USER goes out, so that the login and the first command after
// it each get their own answer rather than the one before.
TEST_F(ControlConnection, AGreetingInPiecesIsReadWholeAndEachCommandGetsItsOwnReply)
{
    // The cuts fall once inside a line and once between two lines of the reply. In this raw string
    // the \r\n stay written as escapes, and the dialogue parser turns them into bytes. The two
    // NOOP answers differ in their text so that a reply that is one behind can be told from the
    // right one.
    auto server = serve(KSFTPDialogue::parse(R"(
SLEEP 30
RAW: 220-Wel
SLEEP 30
RAW: come.\r\n220-Second line.\r\n
SLEEP 30
RAW: 220 Ready now.\r\n
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 230 User guest logged in.
C: NOOP
S: 200 The login's own check.
C: NOOP
S: 200 The first command's own answer.
)"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    const KSFTPReply noop = fs->command(QStringLiteral("NOOP"), opened.handle.get());
    EXPECT_EQ(noop.code, 200);
    // With a reply left unread, this would be the text of the login's own check, also with code
    // 200, so the code alone would prove nothing. The stored line ends in a bare newline, without
    // the carriage return.
    EXPECT_EQ(noop.line, QByteArray("200 The first command's own answer.\n"));
    EXPECT_TRUE(server->mismatches().isEmpty()) << server->mismatches().join(QLatin1Char('\n')).toStdString();
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, PermanentGreetingRefusalIsNotRetried)
{
    auto server = serve(KSFTPDialogue::parse("S: 530 Not welcome here.\nCLOSE\n"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    EXPECT_EQ(opened.result, KSResultCode::ConnectionFailed);
    // The result code is the same as for a busy greeting that ran out of retries; the single
    // connection, against four there, is what shows that a 5xx greeting is final.
    EXPECT_EQ(server->connectionCount(), 1);
}

TEST_F(ControlConnection, ServerClosingMidReplyEndsTheLoginWith421)
{
    auto server = serve(dialogueNamed("close_mid_reply"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    EXPECT_EQ(opened.result, KSResultCode::Fatal);
    EXPECT_FALSE(opened.handle);
    // A server can also send 421 as an ordinary, complete reply, as the script of
    // ConnectionTestTellsALiveConnectionFromADeadOne does. The read state is checked too, because
    // it tells that the connection ended inside the reply.
    EXPECT_EQ(fs->lastReply().code, 421);
    EXPECT_EQ(fs->lastReply().read, KSFTPReply::Read::Closed);
}

TEST_F(ControlConnection, AKillEndsAStalledGreeting)
{
    // Without an idle time-out, and while a long one runs.
    for (const int timeout : {0, 600000}) {
        SCOPED_TRACE(timeout);
        auto server = serve(dialogueNamed("stall_greeting"));
        auto fs = fileSystemFor(*server);
        fs->setIdleTimeoutMilliseconds(timeout);
        // The operation is given a plain pointer to the file system, so the file system must
        // outlive the worker. The run is declared last and is therefore destroyed, and its thread
        // joined, first.
        auto op = ksMakeFTPOperation(*fs);
        KSFTPWorkerRun run(op, 38);
        ASSERT_TRUE(ksSpinUntil([&] { return server->connectionCount() == 1; }));
        // The server counts a connection before the client need be waiting for the greeting; the
        // pause gives the worker time to get into that read.
        ksSpinFor(20);
        run.kill();
        ASSERT_TRUE(ksSpinUntil([&] { return run.done(); }));
        EXPECT_EQ(run.result(), KSResultCode::Killed);
        // This is the wording of the idle time-out. A kill must not be reported as a silent
        // server, even in the round where a time-out of ten minutes is running.
        EXPECT_FALSE(op->errorString().contains(QLatin1String("did not answer")));
    }
}

TEST_F(ControlConnection, AStalledGreetingEndsAfterTheIdleTimeoutWithoutARetry)
{
    auto server = serve(dialogueNamed("stall_greeting"));
    auto fs = fileSystemFor(*server);
    fs->setIdleTimeoutMilliseconds(200);
    // Without a pause between attempts a retry would follow at once and show in the connection
    // count.
    fs->setGreetingRetryMilliseconds(0);
    const Opened opened = openConnection(*fs);
    EXPECT_EQ(opened.result, KSResultCode::Failed);
    EXPECT_FALSE(opened.handle);
    // The number in the message is the time-out set above. The result is Failed, not the
    // ConnectionFailed of a refused greeting.
    EXPECT_EQ(opened.error, QStringLiteral("The server did not answer for 200 milliseconds."));
    EXPECT_EQ(server->connectionCount(), 1);
}

TEST_F(ControlConnection, KillingTheStartUpEndsAStalledGreeting)
{
    auto server = serve(dialogueNamed("stall_greeting"));
    auto fs = fileSystemFor(*server);
    std::atomic<bool> done{false};
    int result = 0;
    QVariant message;
    // The thread writes to locals of this test, and destroying a std::thread that has not been
    // joined ends the process. The outcomes of both waits are therefore kept in variables, and
    // nothing that can leave the test is asserted before the join.
    std::thread startUp([&] {
        result = fs->executeThreadCommand(QString(), KSOperationCode::InitFileSystem, QVariant(), &message);
        done.store(true);
    });
    const bool connected = ksSpinUntil([&] { return server->connectionCount() == 1; });
    {
        // The same kill as KSFTPWorkerRun::kill, under the progress lock, but aimed at the file
        // system, since here it runs the command itself and no operation exists.
        QMutexLocker lock(&KSProgressLock::mutex());
        fs->deallocateHandle();
    }
    const bool ended = ksSpinUntil([&] { return done.load(); });
    if (!ended)
        server.reset(); // stops the stall, so that the thread can be joined
    startUp.join();
    EXPECT_TRUE(connected);
    ASSERT_TRUE(ended);
    EXPECT_EQ(result, KSResultCode::Killed);
    EXPECT_EQ(message.toString(), QStringLiteral("Connection Aborted!"));
}

TEST_F(ControlConnection, FirewallProxyGetsTheDestinationInTheUserCommand)
{
    auto server = serve(KSFTPDialogue::parse(R"(
DEFAULT NOOP 200 NOOP command successful.
S: 220 Proxy ready.
C: USER guest@files.example.org
S: 331 Password required.
C: PASS *
S: 230 Logged in through the proxy.
)"));
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    // setUserDict reads these defaults, so they must be registered before it runs. The connection
    // then goes to the proxy's address and port, and the real destination appears only behind the
    // @ in USER.
    defaults.registerDefaults({{QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("YES")},
                               {QStringLiteral("KSFTPProxyServer"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("KSDefaultFTPFirewallPort"), int(server->port())}});
    // ksMakeFTPFileSystem is not used because it would set the loopback host and an FTPPort of its
    // own, and the port has to come from the firewall default.
    auto fs = std::make_shared<KSFTPFileSystemRep>();
    const QString problem = fs->setUserDict({{QStringLiteral("RemoteHostName"), QStringLiteral("files.example.org")},
                                                {QStringLiteral("Username"), QStringLiteral("guest")},
                                                {QStringLiteral("remotePassword"), QStringLiteral("pw")}});
    // The defaults belong to one shared instance and would send later tests through the proxy, so
    // they are put back before any check that can leave the test. The file system already has its
    // settings, so the opening below still goes to the proxy.
    defaults.registerDefaults({{QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("NO")},
                               {QStringLiteral("KSFTPProxyServer"), QString()},
                               {QStringLiteral("KSDefaultFTPFirewallPort"), 21}});
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(fs->protocolPort(), server->port());
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    EXPECT_TRUE(server->mismatches().isEmpty()) << server->mismatches().join(QLatin1Char('\n')).toStdString();
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, ALineBreakInALoginNameIsNeverSent)
{
    auto server = serve(KSFTPDialogue::parse(kPlainLogin));
    KSFTPTestLogin login;
    // Sent as it stands, the name would end the USER line early and the server would read DELE
    // important.txt as a command of its own.
    login.user = QStringLiteral("guest\r\nDELE important.txt");
    auto fs = fileSystemFor(*server, login);
    const Opened opened = openConnection(*fs);
    EXPECT_EQ(opened.result, KSResultCode::Fatal);
    EXPECT_TRUE(opened.error.contains(QLatin1String("line break"))) << opened.error.toStdString();
    // Anything that did go out needs time to arrive; without the pause the absence of these lines
    // would prove nothing.
    ksSpinFor(50);
    for (const QByteArray& line : server->clientLines())
        EXPECT_FALSE(line.startsWith("USER") || line.startsWith("DELE")) << line.constData();
}

TEST_F(ControlConnection, AnFFByteGoesOutDoubled)
{
    auto server = serve(KSFTPDialogue::parse(kPlainLogin));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    auto op = ksMakeFTPOperation(*fs);
    // QChar(0xFF) is the single byte FF in Latin-1, which is also Telnet's IAC, so on the wire it
    // has to be doubled to count as data.
    EXPECT_TRUE(op->command(QStringLiteral("CWD caf%1").arg(QChar(0xFF)), opened.handle.get()).is(KSFTPReplyClass::Completion));
    bool seen = false;
    for (const KSFakeFTPServer::ReceivedLine& line : server->receivedLines()) {
        if (line.line.startsWith("CWD")) {
            seen = true;
            // CWD, the space and caf are 7 bytes and the doubled FF makes 9; the line end follows
            // in the raw bytes. The decoded line below has one FF again.
            EXPECT_EQ(line.raw.left(9), QByteArray("CWD caf\xff\xff"));
            EXPECT_EQ(line.line, QByteArray("CWD caf\xff"));
        }
    }
    // Without this the loop would also pass if no CWD had arrived.
    EXPECT_TRUE(seen);
    opened.handle->shutdownConnection();
}

// The operation is stopped while the server is in the middle of answering a CWD: the read
// ends as stopped, and the change of folder does not count as done (a stopped read is no
// completion, whatever the class digits read so far).
TEST_F(ControlConnection, AStoppedReadInTheMiddleOfAReplyIsNoCompletion)
{
    // The two RAW pieces together make one 250 reply. After the first, the digits 25 already look
    // like a completion, and the 300 that follows leaves time to stop the operation in between.
    auto server = serve(KSFTPDialogue::parse(R"(
ON CWD*
RAW: 25
SLEEP 300
RAW: 0 CWD command successful.\r\n
END-ON
DEFAULT NOOP 200 NOOP command successful.
S: 220 Ready.
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 230 User guest logged in.
)"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    auto op = ksMakeFTPOperation(*fs);
    int changed = 0;
    std::thread worker([&] { changed = op->cdToDir(QStringLiteral("/pub"), opened.handle.get(), false); });
    // Stopped once the command is out; whether the first digits were read by then does not
    // change what the read is.
    EXPECT_TRUE(ksSpinUntil([&] { return server->clientLines().contains("CWD /pub"); }));
    // The stop is the status alone, without the deallocateHandle that KSFTPWorkerRun::kill uses,
    // so the waiting read has to notice it by itself. The result is accordingly Failed and not
    // Killed.
    op->setConnStatus(0);
    worker.join();
    EXPECT_EQ(changed, KSResultCode::Failed);
    EXPECT_EQ(op->lastReply().read, KSFTPReply::Read::Stopped);
    EXPECT_FALSE(op->lastReply().isPositive());
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, ConnectionTestTellsALiveConnectionFromADeadOne)
{
    auto server = serve(KSFTPDialogue::parse(R"(
DEFAULT NOOP 200 NOOP command successful.
S: 220 Ready.
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 230 User guest logged in.
C: NOOP
S: 200 NOOP command successful.
C: NOOP
S: 421 Timeout.
CLOSE
)"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs); // sends the first NOOP
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    // 2 means that the connection cannot be used again, 1 that it can. The three calls get there
    // in different ways: a 421 answer, a connection the server has closed, and a handle closed on
    // this side.
    EXPECT_EQ(fs->testHandle(*opened.handle), 2); // 421
    EXPECT_EQ(fs->testHandle(*opened.handle), 2); // closed
    opened.handle->closeFile();
    EXPECT_EQ(fs->testHandle(*opened.handle), 2); // not valid
}

TEST_F(ControlConnection, TheConnectionTestDropsAReplyNobodyRead)
{
    auto server = serve(KSFTPDialogue::parse(R"(
S: 220 Ready.
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 230 User guest logged in.
C: NOOP
S: 200 NOOP command successful.
S: 226 A reply left over from an aborted transfer.
C: NOOP
S: 200 Fresh.
C: CWD /pub
S: 250 Changed to /pub.
)"));
    auto fs = fileSystemFor(*server);
    const Opened opened = openConnection(*fs);
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    ksSpinFor(50); // the left-over reply arrives
    // The waiting 226 has to be thrown away before the NOOP goes out. Otherwise the test would
    // take it for the answer and still report a live connection.
    EXPECT_EQ(fs->testHandle(*opened.handle), 1);
    auto op = ksMakeFTPOperation(*fs);
    EXPECT_TRUE(op->command(QStringLiteral("CWD /pub"), opened.handle.get()).is(KSFTPReplyClass::Completion));
    // Being one reply behind would give CWD the 200 meant for NOOP, which is a completion as well.
    // Only the code tells the two apart.
    EXPECT_EQ(op->code(), 250);
    opened.handle->shutdownConnection();
}

TEST_F(ControlConnection, NoPasswordReachesTheLogFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("trace.ksl"));
    ASSERT_TRUE(KSLog::openFile(logPath));
    // The level and the log file are shared by the whole process, so the old level is kept and put
    // back below.
    const int oldLevel = KSLog::level();
    KSLog::setLevel(3);

    auto server = serve(dialogueNamed("account"));
    KSFTPTestLogin login;
    // Both secrets are words that appear nowhere else in the session, so finding one in a log can
    // only mean that it leaked.
    login.password = QStringLiteral("pw-Zebra-917");
    login.extra.insert(QStringLiteral("FTPAccount"), QStringLiteral("acct-Otter-55"));
    auto fs = fileSystemFor(*server, login);
    KSLogCapture console;
    const Opened opened = openConnection(*fs);
    // The level is restored and the file closed before the first check that can leave the test;
    // closing also comes before the trace is read back.
    KSLog::setLevel(oldLevel);
    KSLog::closeFile();
    ASSERT_EQ(opened.result, KSResultCode::Done) << opened.error.toStdString();
    opened.handle->shutdownConnection();

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray trace = file.readAll();
    // These two checks show that the commands were traced at all; an empty log would pass the ones
    // after them.
    EXPECT_TRUE(trace.contains("COMMAND:|USER guest|")) << trace.constData();
    EXPECT_TRUE(trace.contains("PASS")) << trace.constData();
    EXPECT_FALSE(trace.contains("pw-Zebra-917")) << trace.constData();
    EXPECT_FALSE(trace.contains("acct-Otter-55")) << trace.constData();
    for (const QString& line : KSLogCapture::captured()) {
        EXPECT_FALSE(line.contains(QLatin1String("pw-Zebra-917"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("acct-Otter-55"))) << line.toStdString();
    }
}

} // namespace

// Listings over data connections: passive and active against a real pyftpdlib server, and
// the faults of the scripted server: garbage and foreign-host PASV replies, broken and
// stalled listings, a completion by 250, and an active connection from a stranger.
#include "KSFTPCoreTestSupport.h"

#include "KSFakeFTPServer.h"
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"
#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPStreamRecord.h"
#include "engine/KSFileTransfer.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "support/KSEventLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Loads folders through an operation on a worker thread and checks the result code together with
// the bytes or message it answers. loadDirectory runs one load to its end, and namesIn puts the
// answer through the listing parser to get sorted names. A listing that was read ends in a NUL
// byte, so an empty folder is told from no listing at all. The stream tests need no server: they
// feed receiveBinary, readAll and readListing from one end of a socket pair, which lets them
// choose exactly how the data ends. Time-outs and retry settings are set before the worker starts.
KSFTPDialogue dialogueNamed(const QString& name)
{
    return KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(name + QStringLiteral(".txt")));
}

// ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper: the
// calling test records it and goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Loads the directory with operation 3 on a worker, as the browser does.
struct Load {
    int result = 0;
    // The listing's bytes after a good load. After an idle time-out or an oversized listing it
    // holds the message for the user instead.
    QVariant answer;
    QString error;
};

// Each load gets an operation of its own with a 10 ms retry wait. With noRetry a lost listing is
// reported at once instead of being tried again on a new connection.
Load loadDirectory(KSFTPFileSystemRep& fs, const QString& path, bool noRetry = false)
{
    auto op = ksMakeFTPOperation(fs);
    op->setSrcDir(path);
    op->setNoRetry(noRetry);
    KSFTPWorkerRun run(op, KSOperationCode::LoadDirectory);
    // KSFTPWorkerRun keeps the answer in a plain QVariant that the worker writes, so it may be
    // read only after the join.
    run.join();
    return {run.result(), run.answer(), op->errorString()};
}

// The names a listing gives a directory rep of the file system.
QStringList namesIn(KSFTPFileSystemRep& fs, QByteArray listing)
{
    auto dir = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("d"), &fs);
    KSFTPListingOptions options;
    // The parser gets the style and owner name length of the same file system that loaded the
    // listing.
    options.style = fs.ftpStyle();
    options.ownerNameLength = fs.ownerNameLength();
    KSFTPFileRep::parseData(*dir, listing, KSOperationCode::LoadDirectory, &fs, QString(), true, options);
    QStringList names = dir->fileDict().keys();
    // Sorting makes the comparison independent of the dictionary's order. It goes by character
    // code, so capitals come first: Docs before notes.txt.
    names.sort();
    return names;
}

// --- A real server, passive and active --------------------------------------------------------

class RealServerListing : public testing::TestWithParam<bool> {};

TEST_P(RealServerListing, ListsFoldersAndAnEmptyFolder)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    const QString root = server.rootPath();
    writeFile(root + QStringLiteral("/notes.txt"), QByteArray(1234, 'n'));
    writeFile(root + QStringLiteral("/second.txt"), "2");
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Docs/Empty")));
    writeFile(root + QStringLiteral("/Docs/inner.txt"), "inner");

    KSFTPTestLogin login;
    login.port = server.port();
    login.user = server.user();
    login.password = server.password();
    login.passive = GetParam();
    auto fs = ksMakeFTPFileSystem(login);
    QString error;
    // Runs before the loads, in place of the setDirCommand call that the other tests use.
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString() << server.log().toStdString();

    const Load home = loadDirectory(*fs, QStringLiteral("/"));
    ASSERT_EQ(home.result, KSResultCode::Done) << home.error.toStdString();
    const QByteArray listing = home.answer.toByteArray();
    // The NUL ends the listing for the parser; its absence would mean that the read did not finish
    // as it should.
    ASSERT_TRUE(listing.endsWith('\0'));
    EXPECT_EQ(namesIn(*fs, listing), (QStringList{QStringLiteral("Docs"), QStringLiteral("notes.txt"),
                                                  QStringLiteral("second.txt")}));

    const Load docs = loadDirectory(*fs, QStringLiteral("/Docs"));
    ASSERT_EQ(docs.result, KSResultCode::Done) << docs.error.toStdString();
    EXPECT_EQ(namesIn(*fs, docs.answer.toByteArray()), (QStringList{QStringLiteral("Empty"), QStringLiteral("inner.txt")}));

    // An empty listing is the NUL byte alone.
    const Load empty = loadDirectory(*fs, QStringLiteral("/Docs/Empty"));
    ASSERT_EQ(empty.result, KSResultCode::Done) << empty.error.toStdString();
    EXPECT_EQ(empty.answer.toByteArray(), QByteArray(1, '\0'));
    fs->closeConnection();
}

TEST_P(RealServerListing, AMissingFolderIsRefusedAtOnceWithoutRetries)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    KSFTPTestLogin login;
    login.port = server.port();
    login.user = server.user();
    login.password = server.password();
    login.passive = GetParam();
    auto fs = ksMakeFTPFileSystem(login);
    // This test does not call loadHomeDirectory, so it names the listing command itself.
    fs->setDirCommand(QStringLiteral("LIST"));
    const Load missing = loadDirectory(*fs, QStringLiteral("/no/such/folder"));
    // A refusal by the server is Fatal and ends the load, while a listing that breaks off is tried
    // again, as ABrokenListingIsRetriedOnFreshConnectionsThenGivenUp shows.
    EXPECT_EQ(missing.result, KSResultCode::Fatal);
    EXPECT_TRUE(missing.error.contains(QLatin1String("permission denied"))) << missing.error.toStdString();
    // One connection served the whole attempt.
    EXPECT_EQ(fs->numberOfHandles(), 1);
    fs->closeConnection();
}

// Each test of the suite runs twice. The generator gives the runs the suffixes passive and active
// in place of 0 and 1; such names must be unique and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, RealServerListing, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "passive" : "active");
                         });

// --- Faults of the scripted server -------------------------------------------------------------

class ScriptedListing : public testing::Test {
protected:
    // The scripts answer LIST, so that command is set here and no start-up is needed to choose
    // one. With passive false the client sends PORT and the server connects back.
    std::shared_ptr<KSFTPFileSystemRep> fileSystemFor(const KSFakeFTPServer& server, bool passive = true)
    {
        KSFTPTestLogin login;
        login.port = server.port();
        login.passive = passive;
        auto fs = ksMakeFTPFileSystem(login);
        fs->setDirCommand(QStringLiteral("LIST"));
        return fs;
    }
};

TEST_F(ScriptedListing, ACompletionBy250EndsAListingWell)
{
    // Transfers usually end with 226, but 250 is a completion too and must not be taken for a
    // failed listing.
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("listing_250")));
    auto fs = fileSystemFor(server);
    const Load load = loadDirectory(*fs, QStringLiteral("/"));
    ASSERT_EQ(load.result, KSResultCode::Done) << load.error.toStdString();
    EXPECT_EQ(namesIn(*fs, load.answer.toByteArray()), (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
}

TEST_F(ScriptedListing, ABrokenListingIsRetriedOnFreshConnectionsThenGivenUp)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("broken_listing")));
    auto fs = fileSystemFor(server);
    const Load load = loadDirectory(*fs, QStringLiteral("/"));
    // Running out of attempts gives Killed although nobody killed the operation; the same script
    // without retries gives Failed in the next test.
    EXPECT_EQ(load.result, KSResultCode::Killed);
    // Three attempts, each on a connection of its own; no partial listing came back.
    EXPECT_EQ(server.connectionCount(), 3);
    EXPECT_FALSE(load.answer.toByteArray().contains("first.txt"));
    // Counting LIST as well as connections shows that each attempt got as far as asking for the
    // listing and did not fail during the login.
    int lists = 0;
    for (const QByteArray& line : server.clientLines())
        lists += line.startsWith("LIST") ? 1 : 0;
    EXPECT_EQ(lists, 3);
}

TEST_F(ScriptedListing, ABrokenListingWithoutRetriesFailsWithTheServersLine)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("broken_listing")));
    auto fs = fileSystemFor(server);
    const Load load = loadDirectory(*fs, QStringLiteral("/"), true);
    EXPECT_EQ(load.result, KSResultCode::Failed);
    // 426 is the server's notice that the transfer was aborted. Without retries that line has to
    // reach the user.
    EXPECT_TRUE(load.error.contains(QLatin1String("426"))) << load.error.toStdString();
}

TEST_F(ScriptedListing, AListingFinishedAtOnceNeedsNoDataConnection)
{
    for (const bool passive : {true, false}) {
        // LIST is answered by 226 with no 150 before it, so no data will come. In active mode
        // nobody connects back either, and a client that waited for a data connection would hang.
        // The completion alone has to give an empty listing. USER is answered by 230, so the login
        // needs no password.
        KSFakeFTPServer server(KSFTPDialogue::parse(R"(
DEFAULT NOOP 200 OK.
DEFAULT TYPE 200 Type set to A.
DEFAULT CWD 250 OK.
DEFAULT PASV 227 Entering Passive Mode ({PASV})
DEFAULT PORT 200 PORT command successful.
DEFAULT LIST 226 No files.
S: 220 Ready.
C: USER guest
S: 230 In.
)"));
        auto fs = fileSystemFor(server, passive);
        const Load load = loadDirectory(*fs, QStringLiteral("/"), true);
        EXPECT_EQ(load.result, KSResultCode::Done) << passive << load.error.toStdString();
        EXPECT_EQ(load.answer.toByteArray(), QByteArray(1, '\0')) << passive;
    }
}

TEST_F(ScriptedListing, ALinkTargetThatBrokeOffGivesNoListing)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("broken_listing")));
    auto fs = fileSystemFor(server);
    auto op = ksMakeFTPOperation(*fs);
    op->setSrcDir(QStringLiteral("/link"));
    KSFTPWorkerRun run(op, KSOperationCode::LoadLinkTarget);
    run.join();
    // The operation counts as done even though the target could not be listed. The answer has no
    // bytes at all, not even the NUL of an empty folder, which is how a caller can tell the two
    // apart.
    EXPECT_EQ(run.result(), KSResultCode::Done);
    EXPECT_TRUE(run.answer().toByteArray().isEmpty());
    EXPECT_EQ(server.connectionCount(), 1); // a link target is not retried
}

TEST_F(ScriptedListing, GarbagePassiveReplyCannotBeParsed)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("pasv_garbage")));
    auto fs = fileSystemFor(server);
    const Load load = loadDirectory(*fs, QStringLiteral("/"), true);
    EXPECT_EQ(load.result, KSResultCode::Failed);
    EXPECT_TRUE(load.error.startsWith(QLatin1String("Cannot parse PASV response: 227 Entering Passive Mode")))
        << load.error.toStdString();
    // Without an address there is no data connection to carry a listing, so LIST must not have
    // gone out.
    EXPECT_FALSE(server.clientLines().contains("LIST"));
}

TEST_F(ScriptedListing, APassiveReplyWithoutParenthesesIsReadAndConnected)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("pasv_bare_numbers")));
    auto fs = fileSystemFor(server);
    const Load load = loadDirectory(*fs, QStringLiteral("/"), true);
    ASSERT_EQ(load.result, KSResultCode::Done) << load.error.toStdString();
    // The entry can only arrive if the port was read correctly from the bare numbers, so the name
    // proves the parsing as well as the connection.
    EXPECT_EQ(namesIn(*fs, load.answer.toByteArray()), QStringList{QStringLiteral("bare.txt")});
}

TEST_F(ScriptedListing, APassiveReplyNamingAnotherHostIsConnectedToTheServer)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("pasv_other_host")));
    auto fs = fileSystemFor(server);
    const Load load = loadDirectory(*fs, QStringLiteral("/"), true);
    ASSERT_EQ(load.result, KSResultCode::Done) << load.error.toStdString();
    // The listing arrives although the reply names a different host: the data connection goes to
    // the server of the control connection, and only the port is taken from the reply. Following
    // the address would let a reply steer the client to another machine.
    EXPECT_EQ(namesIn(*fs, load.answer.toByteArray()), QStringList{QStringLiteral("redirected.txt")});
}

TEST_F(ScriptedListing, AKillEndsAStalledListingInEitherMode)
{
    // Without an idle time-out, and with one far longer than the wait: the kill ends it.
    for (const int timeout : {0, 600000})
    for (const bool passive : {true, false}) {
        // The trace names only the time-out; the mode is added to the single checks with <<
        // passive. Together the loops make four rounds.
        SCOPED_TRACE(timeout);
        KSFakeFTPServer server(dialogueNamed(QStringLiteral("stall_listing")));
        auto fs = fileSystemFor(server, passive);
        fs->setIdleTimeoutMilliseconds(timeout);
        auto op = ksMakeFTPOperation(*fs);
        op->setSrcDir(QStringLiteral("/"));
        KSFTPWorkerRun run(op, KSOperationCode::LoadDirectory);
        // The kill has to hit the wait for data and not the login, so the test waits until the
        // server has seen LIST.
        ASSERT_TRUE(ksSpinUntil([&] { return server.clientLines().contains("LIST"); })) << passive;
        // Gives the worker time to get from sending LIST to waiting on the data connection.
        ksSpinFor(20);
        run.kill();
        ASSERT_TRUE(ksSpinUntil([&] { return run.done(); })) << passive;
        EXPECT_EQ(run.result(), KSResultCode::Killed) << passive;
        // The operation must not keep the number of a closed descriptor, since the system may hand
        // the same number out again for something else.
        EXPECT_EQ(op->ftpFD(), -1);
    }
}

TEST_F(ScriptedListing, AStalledListingEndsAfterTheIdleTimeoutWithoutARetry)
{
    // A script, the mode to run it in and a label for the failure message.
    struct Case {
        const char* what;
        KSFTPDialogue dialogue;
        bool passive;
    };
    // The first two cases wait in a read on an open data connection. The third never gets that
    // far: the server says 150 but does not connect back, so the time-out has to work on the wait
    // for the connection too.
    const Case cases[] = {
        {"passive data connection sends nothing", dialogueNamed(QStringLiteral("stall_listing")), true},
        {"active data connection sends nothing", dialogueNamed(QStringLiteral("stall_listing")), false},
        {"no active data connection comes",
         KSFTPDialogue::parse("DEFAULT NOOP 200 OK.\nDEFAULT TYPE 200 Type set.\nDEFAULT PORT 200 PORT ok.\n"
                              "DEFAULT CWD 250 CWD ok.\nON LIST*\nS: 150 Opening.\nSTALL\nEND-ON\n"
                              "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.dialogue.isValid()) << c.dialogue.error().toStdString();
        KSFakeFTPServer server(c.dialogue);
        auto fs = fileSystemFor(server, c.passive);
        fs->setIdleTimeoutMilliseconds(200);
        auto op = ksMakeFTPOperation(*fs);
        op->setSrcDir(QStringLiteral("/"));
        // With no pause a retry would come at once and show in the connection count.
        op->setRetryMilliseconds(0);
        KSFTPWorkerRun run(op, KSOperationCode::LoadDirectory);
        run.join();
        // Fatal and not Failed: the load is over and is not tried again.
        EXPECT_EQ(run.result(), KSResultCode::Fatal);
        EXPECT_TRUE(op->idleTimedOut());
        // The message comes back as the answer and ends in a newline, unlike the error text of a
        // stalled greeting.
        EXPECT_EQ(run.answer().toString(), QStringLiteral("The server did not answer for 200 milliseconds.\n"));
        // Waiting again on a fresh connection would only wait again.
        EXPECT_EQ(server.connectionCount(), 1);
    }
}

TEST_F(ScriptedListing, AListingLongerThanTheLimitEndsTheLoadWithAMessage)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("endless_listing")));
    auto fs = fileSystemFor(server);
    const Load load = loadDirectory(*fs, QStringLiteral("/pub"));
    // A second attempt would only run into the same limit, so the result is one that ends the load
    // although retries are allowed here.
    EXPECT_EQ(load.result, KSResultCode::Fatal);
    // The path in the message is the one set as the operation's source folder.
    EXPECT_EQ(load.answer.toString(), QStringLiteral("The listing of /pub is longer than 64 MB: it was not loaded\n"));
    EXPECT_EQ(server.connectionCount(), 1) << "a listing that is too long is not tried again";
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ScriptedListing, AnActiveConnectionFromAnotherAddressIsRefused)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("listing_250")));
    server.setActiveSourceAddress("127.0.0.2");
    auto fs = fileSystemFor(server, false);
    // The capture has to exist before the worker starts, or the refusal could be logged before
    // anyone listens.
    KSLogCapture log;
    auto op = ksMakeFTPOperation(*fs);
    op->setSrcDir(QStringLiteral("/"));
    op->setNoRetry(true);
    KSFTPWorkerRun run(op, KSOperationCode::LoadDirectory);
    // The outcome is kept and not asserted at once, so the kill below runs in either case. The
    // load may still be waiting for the right host after a refusal, and the kill is what ends it.
    const bool refused = ksSpinUntil([] { return KSLogCapture::contains(QStringLiteral("Refused a data connection from 127.0.0.2")); });
    run.kill();
    ASSERT_TRUE(ksSpinUntil([&] { return run.done(); }));
    EXPECT_TRUE(refused);
    // How the load ends depends on the moment of the kill, so the test only demands that it is not
    // done and that nothing of the stranger's listing came through.
    EXPECT_NE(run.result(), KSResultCode::Done);
    EXPECT_FALSE(run.answer().toByteArray().contains("one.txt"));
}

TEST_F(ScriptedListing, ActiveModeAnnouncesTheControlConnectionsAddress)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("listing_250")));
    auto fs = fileSystemFor(server, false);
    const Load load = loadDirectory(*fs, QStringLiteral("/"), true);
    ASSERT_EQ(load.result, KSResultCode::Done) << load.error.toStdString();
    bool sawPort = false;
    for (const QByteArray& line : server.clientLines()) {
        if (line.startsWith("PORT ")) {
            sawPort = true;
            // PORT takes the four address bytes and then the port as two bytes, high one first:
            // port 50000 would be sent as 127,0,0,1,195,80, since 195 * 256 + 80 = 50000. The port
            // changes from run to run, so only the address is compared.
            EXPECT_TRUE(line.startsWith("PORT 127,0,0,1,")) << line.constData();
        }
    }
    EXPECT_TRUE(sawPort);
}

TEST_F(ScriptedListing, AHundredThousandEntriesAndATenMegabyteLineArriveWhole)
{
    KSFakeFTPServer large(dialogueNamed(QStringLiteral("large_listing")));
    auto fs = fileSystemFor(large);
    const Load many = loadDirectory(*fs, QStringLiteral("/"), true);
    ASSERT_EQ(many.result, KSResultCode::Done) << many.error.toStdString();
    const QByteArray listing = many.answer.toByteArray();
    EXPECT_EQ(listing.count('\n'), 100000);
    // The last entry shows that the end of the stream arrived too. The carriage returns are still
    // there, since the listing is handed over as it was received.
    EXPECT_TRUE(listing.contains(" file100000.dat\r\n"));

    KSFakeFTPServer longLine(dialogueNamed(QStringLiteral("long_listing_line")));
    auto other = fileSystemFor(longLine);
    const Load one = loadDirectory(*other, QStringLiteral("/"), true);
    ASSERT_EQ(one.result, KSResultCode::Done) << one.error.toStdString();
    // One line of more than ten million bytes is no reason to cut the listing; the only limit that
    // ends a load is the 64 MB for the whole.
    EXPECT_GT(one.answer.toByteArray().size(), 10000000);
}

// --- Aborting ----------------------------------------------------------------------------------

TEST(Abort, SendsTheTelnetSynchBeforeTheCommandAndReadsItsReply)
{
    // Both DEFAULT lines answer their command whenever it comes, so the NOOP of the login and the
    // later ABOR need no place in the script.
    KSFakeFTPServer server(KSFTPDialogue::parse(
        "DEFAULT ABOR 226 Abort successful.\nDEFAULT NOOP 200 OK.\nS: 220 Ready.\nC: USER guest\nS: 230 In.\n"));
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    QString error;
    KSRemoteFileSystemRep::HandlePtr handle;
    ASSERT_EQ(fs->newHandle(error, handle), KSResultCode::Done) << error.toStdString();
    auto op = ksMakeFTPOperation(*fs);
    op->abortCommand(QStringLiteral("ABOR"), handle.get(), true);
    EXPECT_EQ(op->code(), 226);
    bool seen = false;
    // For each line the server keeps the raw bytes and the text without the Telnet codes. The text
    // finds the ABOR, the raw bytes show what was sent around it.
    for (const KSFakeFTPServer::ReceivedLine& line : server.receivedLines()) {
        if (line.line != "ABOR")
            continue;
        seen = true;
        // Interrupt Process, then the Data Mark right before the command (the urgent IAC
        // between them travels out of band).
        EXPECT_TRUE(line.raw.startsWith("\xff\xf4")) << line.raw.toHex().constData();
        // The literal is split in two because A and B are hex digits: written as one, the escape
        // would go on as \xf2AB.
        EXPECT_TRUE(line.raw.contains("\xf2" "ABOR")) << line.raw.toHex().constData();
    }
    // Without this the loop would also pass if no ABOR had arrived.
    EXPECT_TRUE(seen);
    handle->shutdownConnection();
}

// --- Receiving a file --------------------------------------------------------------------------

TEST(ReceiveBinary, WritesEveryByteAndReportsAFailedWrite)
{
    KSFTPTestLogin login;
    // Nothing connects in this test, so the port is never used; the file system is only needed to
    // make the operation.
    login.port = 1;
    auto fs = ksMakeFTPFileSystem(login);
    auto op = ksMakeFTPOperation(*fs);

    int fds[2];
    // fds[0] is the end the operation reads and fds[1] plays the server. Closing fds[1] is the
    // orderly end of the file.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const QByteArray payload(200000, 'b');
    // 200000 bytes may not fit in the socket's buffer, and the write would then block until
    // somebody reads. It therefore runs beside the receive.
    std::thread sender([&] {
        ::write(fds[1], payload.constData(), size_t(payload.size()));
        ::close(fds[1]);
    });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("received.bin"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The handle takes over fds[0], which is why the test closes only the other end.
    KSFTPStreamRecord stream(KSFileHandle::newWithReadFD(fds[0], fds[0]));
    // Starts at -1, so a receive that never sets the count cannot pass for one that counted.
    qint64 received = -1;
    // The data goes straight to the file's descriptor and past QFile's own buffer, so nothing else
    // may be written through out in the meantime.
    EXPECT_EQ(op->receiveBinary(stream, out.handle(), path, &received), KSResultCode::Done);
    EXPECT_EQ(received, payload.size());
    sender.join();
    out.close();
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), payload);

    // A disk that takes nothing.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Four bytes fit in the buffer, so this write needs no thread.
    ASSERT_EQ(::write(fds[1], "data", 4), 4);
    ::close(fds[1]);
    // On Linux each write to /dev/full fails with a full disk error, while opening it works. The
    // failure therefore comes from the write itself.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    KSFTPStreamRecord second(KSFileHandle::newWithReadFD(fds[0], fds[0]));
    EXPECT_EQ(op->receiveBinary(second, full.handle(), QStringLiteral("/dev/full"), &received), KSResultCode::Failed);
    // Only the beginning is compared, because the system's own reason follows on the next line.
    EXPECT_TRUE(op->errorString().startsWith(QLatin1String("Write to /dev/full Failed:\n"))) << op->errorString().toStdString();
}

// A stopped receive is a kill, never an ending that could pass for a complete file.
TEST(ReceiveBinary, AStoppedOperationWritesNothingAndEndsAsKilled)
{
    KSFTPTestLogin login;
    login.port = 1;
    auto fs = ksMakeFTPFileSystem(login);
    auto op = ksMakeFTPOperation(*fs);
    // The operation is stopped before the receive begins, while four bytes already wait in the
    // socket. The status must therefore be looked at before anything is written.
    op->setConnStatus(0);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(::write(fds[1], "data", 4), 4);
    KSFTPStreamRecord stream(KSFileHandle::newWithReadFD(fds[0], fds[0]));
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("x")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    qint64 received = -1;
    EXPECT_EQ(op->receiveBinary(stream, out.handle(), out.fileName(), &received), KSResultCode::Killed);
    // The count is set even for a stopped receive: 0 in place of the -1 it started with.
    EXPECT_EQ(received, 0);
    out.close();
    EXPECT_EQ(QFileInfo(out.fileName()).size(), 0);
    ::close(fds[1]);
}

// --- Reading a data stream ---------------------------------------------------------------------

TEST(DataStream, ReadAllTellsAnOrderlyEndFromAStop)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto reading = KSFileHandle::newWithReadFD(fds[0], fds[0]);
    const QByteArray payload(100000, 'x');
    // The whole payload is written before anybody reads, so it has to fit in the socket's buffer;
    // a much larger one would block here for good.
    ASSERT_EQ(::write(fds[1], payload.constData(), size_t(payload.size())), payload.size());
    ::close(fds[1]);
    KSFTPStreamRecord stream(reading);
    std::atomic<int> status{1};
    bool complete = false;
    const QByteArray data = KSFTPOperation::readAll(stream, &status, &complete);
    EXPECT_TRUE(complete);
    // The NUL that readAll appends makes 100001 bytes out of 100000.
    EXPECT_EQ(data.size(), payload.size() + 1);
    EXPECT_EQ(data.back(), '\0');

    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto stopped = KSFileHandle::newWithReadFD(fds[0], fds[0]);
    KSFTPStreamRecord stoppedStream(stopped);
    // The other end stays open and silent this time, so the status of 0 is the only thing that can
    // end the read.
    status.store(0);
    const QByteArray none = KSFTPOperation::readAll(stoppedStream, &status, &complete);
    // The flag was still true from the first read, so readAll must clear it itself. The data alone
    // would not tell: one NUL byte is also what an empty listing gives.
    EXPECT_FALSE(complete);
    EXPECT_EQ(none, QByteArray(1, '\0'));
    ::close(fds[1]);
}

// Checks the border between a full buffer and a listing that is too long, and that each way of
// ending is reported as itself.
TEST(DataStream, ReadingStopsAtTheLimitAndTellsWhy)
{
    struct Case {
        const char* what;
        qsizetype sent;
        qsizetype limit;
        // Whether the writer ends the stream after its last byte or leaves it open.
        bool closeAfter;
        int idleTimeout;
        KSFTPOperation::ListingRead::End end;
        // The payload bytes expected back, not counting the NUL at the end.
        qsizetype kept;
    };
    using End = KSFTPOperation::ListingRead::End;
    // 10000 bytes against a limit of 10000 are complete, 10001 are not. After filling the buffer
    // the read must still find out whether the stream ends there or goes on. The last two senders
    // leave the stream open, so only the limit or the time-out can end those reads.
    const Case cases[] = {
        {"shorter than the limit", 5000, 10000, true, 0, End::Complete, 5000},
        {"exactly the limit", 10000, 10000, true, 0, End::Complete, 10000},
        {"one byte beyond the limit", 10001, 10000, true, 0, End::Limit, 10000},
        {"far beyond the limit, still sending", 100000, 10000, false, 0, End::Limit, 10000},
        {"a sender that goes quiet", 3000, 10000, false, 100, End::TimedOut, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto reading = KSFileHandle::newWithReadFD(fds[0], fds[0]);
        reading->setIdleTimeout(c.idleTimeout);
        std::thread writer([&] {
            const QByteArray payload(c.sent, 'x');
            qsizetype sent = 0;
            while (sent < payload.size()) {
                // Once the reader has closed its end, a send would raise SIGPIPE and end the whole
                // test program. With MSG_NOSIGNAL it returns an error and the loop stops.
                const ssize_t n = ::send(fds[1], payload.constData() + sent, size_t(payload.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                // send may take only a part of the rest, so the loop goes on from where it
                // stopped.
                sent += n;
            }
            // Only the sending direction is shut down. The descriptor stays valid until the test
            // closes it after the join.
            if (c.closeAfter)
                ::shutdown(fds[1], SHUT_WR);
        });
        KSFTPStreamRecord stream(reading);
        std::atomic<int> status{1};
        const KSFTPOperation::ListingRead read = KSFTPOperation::readListing(stream, &status, c.limit);
        reading->closeFile(); // a writer still sending past the limit gets its failure
        writer.join();
        ::close(fds[1]);
        EXPECT_EQ(int(read.end), int(c.end));
        EXPECT_EQ(read.data.size(), c.kept + 1);
        EXPECT_EQ(read.data.back(), '\0');
        // For a limit of 10000 this allows 10065 bytes: the data, the NUL and 64 to spare for
        // rounding by the allocator. A buffer that simply doubled would go past it, to 16384 for
        // example.
        EXPECT_LE(read.data.capacity(), c.limit + 1 + 64) << "the buffer never grows past the limit";
    }
}

TEST(DataStream, AClosedHandleIsNotAnOrderlyEnd)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto reading = KSFileHandle::newWithReadFD(fds[0], fds[0]);
    ASSERT_EQ(::write(fds[1], "part", 4), 4);
    KSFTPStreamRecord stream(reading);
    std::atomic<int> status{1};
    // Starts as true, so the test passes only if readAll really clears it.
    bool complete = true;
    // fds[1] stays open, so the stream has no end of its own. Waiting for a call in flight makes
    // sure that the handle is closed under a running read and not before it.
    std::thread killer([&] {
        // The kill of the main thread while the reader waits for more.
        while (reading->callsInFlight() == 0)
            std::this_thread::yield();
        reading->closeFile();
    });
    const QByteArray data = KSFTPOperation::readAll(stream, &status, &complete);
    killer.join();
    // The bytes that did arrive are no proof of a whole listing, so an end caused by our own
    // closing must not count as complete.
    EXPECT_FALSE(complete);
    ::close(fds[1]);
}

} // namespace

// --- Downloads -----------------------------------------------------------------------------------

// A download the user kills while the server holds the data connection open without sending
// the rest ends as killed, never as done: the partial file is removed and the file the user
// already had is exactly as it was.
TEST_F(ScriptedListing, AKilledDownloadEndsKilledAndLeavesTheLocalFileAsItWas)
{
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive);
        // SIZE gives the same 5000 bytes that the rep is given below. RETR is answered by 150 and
        // DATA-STALL, so the transfer has begun but neither its data nor its final reply comes to
        // an end.
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(
            "DEFAULT NOOP 200 OK.\nDEFAULT TYPE 200 Type set.\nDEFAULT CWD 250 CWD ok.\n"
            "DEFAULT PWD 257 \"/\" is current directory.\nDEFAULT SIZE 213 5000\n"
            "DEFAULT PASV 227 Entering Passive Mode ({PASV})\nDEFAULT PORT 200 PORT ok.\n"
            "ON RETR report.txt\nS: 150 Opening BINARY mode data connection.\nDATA-STALL\nEND-ON\n"
            "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n");
        ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);
        auto fs = fileSystemFor(server, passive);
        // With the idle time-out off, the kill is the only thing that can end the stalled
        // transfer.
        fs->setIdleTimeoutMilliseconds(0);

        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        // The user's file has the same name as the remote one, so a download that wrote directly
        // to its target would destroy it.
        const QString mine = local.path() + QStringLiteral("/report.txt");
        {
            // The inner block closes the file, so its text is on disk before the download starts.
            QFile file(mine);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the user's own words");
        }
        // Reps without a parent: their full paths are their names.
        const KSFileRepPtr folder = KSFileRep::newWithType(KSFileType::Directory, QStringLiteral("/pub"), fs.get());
        const KSFileRepPtr report = KSFileRep::newWithType(KSFileType::PlainFile, QStringLiteral("report.txt"), fs.get());
        report->setFSize(5000);
        // The parent is passed as a plain pointer; folder is a local of this round and stays alive
        // until the run has been joined.
        report->setParent(folder.get());
        auto op = ksMakeFTPOperation(*fs);
        op->setSrcRep(report);
        op->setTargetRep(KSFileRep::newWithType(KSFileType::Directory, local.path(), fs.get()));
        op->setTransferObjects({KSFileTransfer::newWithRep(report)});
        KSFTPWorkerRun run(op, KSOperationCode::RemoteToLocalTransfer);
        // The script matches the bare name, so the client has to change to the folder first and
        // then ask for the file without a path.
        ASSERT_TRUE(ksSpinUntil([&] { return server.clientLines().contains("RETR report.txt"); }))
            << QByteArray(server.clientLines().join('\n')).constData() << run.answer().toString().toStdString();
        // Gives the worker time to get from sending RETR into the transfer, so that the kill meets
        // a download in progress.
        ksSpinFor(20);
        run.kill();
        ASSERT_TRUE(ksSpinUntil([&] { return run.done(); }));
        EXPECT_EQ(run.result(), KSResultCode::Killed);
        QFile file(mine);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("the user's own words"));
        // Hidden entries are listed too, so a partial file left under a temporary name would be
        // found, whatever it is called.
        EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"report.txt"}));
    }
}

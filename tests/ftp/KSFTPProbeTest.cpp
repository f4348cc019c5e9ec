// Server probing against recorded dialogues and a real pyftpdlib server: the home directory,
// the system type, the listing command, style and owner column width, the flags it sets on
// the file system, and changing directory one component at a time.
#include "KSFTPCoreTestSupport.h"

#include "KSFakeFTPServer.h"
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSFileRep.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Takes the bare dialogue name; the ".txt" ending is added here, so test tables can reuse the same
// name for other purposes.
KSFTPDialogue dialogueNamed(const QString& name)
{
    return KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(name + QStringLiteral(".txt")));
}

// Carries two separate channels of failure. `result` and `error` describe how the operation itself
// ended, while a probe step that went wrong is reported inside `answer` under "FTPERROR", even
// with `result` at Done. A test that checks only `result` can therefore miss a failed probe.
struct ProbeOutcome {
    int result = 0;
    QVariantMap answer;
    QString error;
};

// Runs the probe (operation 37) on a fresh connection of the file system.
ProbeOutcome probe(KSFTPFileSystemRep& fs)
{
    auto op = ksMakeFTPOperation(fs);
    KSFTPWorkerRun run(op, KSOperationCode::LoadFTPHome);
    // The run is joined before anything is read, so the result, the answer and the error string
    // all describe a finished operation.
    run.join();
    return {run.result(), run.answer().toMap(), op->errorString()};
}

// One row per recorded server. `dialogue` also becomes the suffix of the generated test name, so
// it must be unique and hold only letters, digits and underscores, as GoogleTest requires. The
// other fields are the expected outcome.
struct StyleCase {
    const char* dialogue;
    int style;
    const char* command;
    const char* home;
    bool homeOnly;
};

class ProbeStyles : public testing::TestWithParam<StyleCase> {};

TEST_P(ProbeStyles, ChoosesTheListingStyleAndCommand)
{
    const StyleCase& c = GetParam();
    KSFakeFTPServer server(dialogueNamed(QString::fromLatin1(c.dialogue)));
    // Stops here if the server could not listen, because the port used for the login below would
    // mean nothing.
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    const ProbeOutcome outcome = probe(*fs);
    ASSERT_EQ(outcome.result, KSResultCode::Done) << outcome.error.toStdString();
    // Needed besides the Done check, since a failed step also ends as Done. The message prints the
    // step's error text, which tells more than the wrong style or command that would follow.
    EXPECT_FALSE(outcome.answer.contains(QStringLiteral("FTPERROR")))
        << outcome.answer.value(QStringLiteral("FTPERROR")).toString().toStdString();
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPStyle")).toInt(), c.style);
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPDirCommand")).toString(), QString::fromLatin1(c.command));
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPHomedir")).toString(), QString::fromLatin1(c.home));
    // Read from the file system and not from the answer: the probe sets this flag directly on the
    // object it was given.
    EXPECT_EQ(fs->homeOnly(), c.homeOnly);
}

// Home-only is expected for the three Mac styles and for the VMS server whose home has no leading
// slash. The VMS server with UNIX-like paths reports an absolute home and is not restricted. The
// Mac rows also expect a plain LIST, without the flags the other rows carry.
INSTANTIATE_TEST_SUITE_P(
    Servers, ProbeStyles,
    testing::Values(StyleCase{"dos_nt", KSFTPListingStyle::DOS, "LIST -FClaLg", "/", false},
                    StyleCase{"fixed_columns", KSFTPListingStyle::FixedColumns, "LIST -FClaLg", "/GUEST", false},
                    StyleCase{"vms", KSFTPListingStyle::VMS, "LIST -FClaLg", "DISK$USER", true},
                    StyleCase{"vms_unix", KSFTPListingStyle::VMSUnixLike, "LIST -FClaLg", "/DISK$USER/GUEST", false},
                    StyleCase{"macos_names", KSFTPListingStyle::MacNamesOnly, "LIST", "/", true},
                    StyleCase{"macos_folder_column", KSFTPListingStyle::MacFolderColumn, "LIST", "/", true},
                    StyleCase{"macos_webten", KSFTPListingStyle::MacWebTen, "LIST", "/", true},
                    StyleCase{"links_with_l_flag", KSFTPListingStyle::UnixWithTotal, "LIST -FClaLg", "/home/guest",
                              false}),
    [](const testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.dialogue); });

TEST(Probe, MacintoshServersGetMacRomanNamesWithoutAnyListing)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("macos_names")));
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    const ProbeOutcome outcome = probe(*fs);
    ASSERT_EQ(outcome.result, KSResultCode::Done);
    EXPECT_EQ(fs->characterEncoding(), 30u);
    // Looks through everything the client sent. With neither a LIST nor a PASV among the lines,
    // the style and the LIST command that ProbeStyles expects for this same dialogue must have
    // been settled without opening a data connection.
    for (const QByteArray& line : server.clientLines())
        EXPECT_FALSE(line.startsWith("LIST") || line.startsWith("PASV")) << line.constData();
}

TEST(Probe, VMSHomeDirectorySetsSteppingAndConfirmation)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("vms")));
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    const ProbeOutcome outcome = probe(*fs);
    ASSERT_EQ(outcome.result, KSResultCode::Done);
    EXPECT_EQ(fs->needsDirStepping(), 1);
    EXPECT_EQ(fs->needPWDConfirm(), 1);
    // The relative home was entered before the second PWD.
    EXPECT_TRUE(server.clientLines().contains("CWD DISK$USER"));
}

// Uses the dialogue of the last ProbeStyles row, where style, command and home are checked, and
// adds the width of the owner column. The width counts more than the name: 5 letters, 1 terminator
// and 3 spaces make 9.
TEST(Probe, UNIXOwnerColumnIsMeasuredOnTheSampleLine)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("links_with_l_flag")));
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    const ProbeOutcome outcome = probe(*fs);
    ASSERT_EQ(outcome.result, KSResultCode::Done);
    // "guest", its terminator and three spaces.
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPNamelen")).toInt(), 9);
}

TEST(Probe, EveryListingWithLinksGivesTheCommandWithFewest)
{
    // The three listings hold 2, 1 and 2 symbolic links, in the order -FClaLg, -FClaL, plain LIST.
    // The smallest count sits in the middle on purpose for the check: a probe that kept the first
    // or the last command tried would give a different answer.
    KSFakeFTPServer server(KSFTPDialogue::parse(R"(
DEFAULT NOOP 200 NOOP command successful.
DEFAULT TYPE 200 Type set to A.
DEFAULT PWD 257 "/home/guest" is current directory.
DEFAULT SYST 215 UNIX Type: L8
DEFAULT PASV 227 Entering Passive Mode ({PASV})
ON LIST -FClaLg
S: 150 Here it comes.
DATA
total 3
-rw-r--r--   1 guest    staff        1234 Oct 12 10:30 notes.txt
lrwxrwxrwx   1 guest    staff          11 Oct 12 10:30 a -> /x
lrwxrwxrwx   1 guest    staff          11 Oct 12 10:30 b -> /y
END
S: 226 Done.
END-ON
ON LIST -FClaL
S: 150 Here it comes.
DATA
total 3
-rw-r--r--   1 guest    staff        1234 Oct 12 10:30 notes.txt
lrwxrwxrwx   1 guest    staff          11 Oct 12 10:30 a -> /x
END
S: 226 Done.
END-ON
ON LIST
S: 150 Here it comes.
DATA
-rw-r--r--   1 guest    staff        1234 Oct 12 10:30 notes.txt
lrwxrwxrwx   1 guest    staff          11 Oct 12 10:30 a -> /x
lrwxrwxrwx   1 guest    staff          11 Oct 12 10:30 b -> /y
END
S: 226 Done.
END-ON
S: 220 Ready.
C: USER guest
S: 331 Password required for guest.
C: PASS *
S: 230 User guest logged in.
)"));
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    const ProbeOutcome outcome = probe(*fs);
    ASSERT_EQ(outcome.result, KSResultCode::Done);
    // The command and the style in one answer can come from different listings. The chosen
    // command's listing starts with "total 3", yet the style below is the one without a total,
    // because it follows the last listing examined.
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPDirCommand")).toString(), QStringLiteral("LIST -FClaL"));
    // Zero although "guest" owns every line here, in contrast to the 9 measured in the test above.
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPNamelen")).toInt(), 0);
    // The last listing examined ("LIST") had no "total" line.
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPStyle")).toInt(), KSFTPListingStyle::UnixWithoutTotal);
}

TEST(Probe, FailuresNameTheirStep)
{
    struct Case {
        const char* dialogue;
        const char* error;
    };
    // Each dialogue lets the steps before the tested one succeed, so the message can only come
    // from that step. The first refuses PWD, the second answers PWD and refuses SYST, the third
    // answers both and refuses PASV. USER is answered with 230, which completes the login without
    // a password.
    const QList<Case> cases = {
        {"DEFAULT PWD 500 What?\nS: 220 Ready.\nC: USER guest\nS: 230 In.\n", "Failed to find home directory"},
        {"DEFAULT PWD 257 \"/\"\nDEFAULT SYST 500 No.\nS: 220 Ready.\nC: USER guest\nS: 230 In.\n",
         "Failed to determine system type"},
        {"DEFAULT PWD 257 \"/\"\nDEFAULT SYST 215 UNIX\nDEFAULT TYPE 200 A\nDEFAULT PASV 500 No.\n"
         "S: 220 Ready.\nC: USER guest\nS: 230 In.\n",
         "Could not read directory listing from 127.0.0.1, connection failed"},
    };
    for (const Case& c : cases) {
        KSFakeFTPServer server(KSFTPDialogue::parse(c.dialogue));
        ASSERT_TRUE(server.isListening()) << server.error().toStdString();
        KSFTPTestLogin login;
        login.port = server.port();
        auto fs = ksMakeFTPFileSystem(login);
        const ProbeOutcome outcome = probe(*fs);
        // The failure is looked up in the answer, where the probe puts it. EXPECT lets the
        // remaining cases run after a mismatch.
        EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPERROR")).toString(), QString::fromLatin1(c.error));
    }
}

TEST(Probe, OpeningAppliesTheProbeToTheFileSystem)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("dos_nt")));
    KSFTPTestLogin login;
    login.port = server.port();
    login.extra.remove(QStringLiteral("KSMaxConnections"));
    auto fs = std::make_shared<KSFTPFileSystemRep>();
    // The file system is configured from a dictionary without "KSMaxConnections", so the
    // connection limit checked below is the one that opening settles on. The port is passed as
    // text and the passive setting as "YES".
    QVariantMap dict{{QStringLiteral("RemoteHostName"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("Username"), QStringLiteral("guest")},
                     {QStringLiteral("remotePassword"), QStringLiteral("pw")},
                     {QStringLiteral("FTPPort"), QString::number(server.port())},
                     {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}};
    ASSERT_TRUE(fs->setUserDict(dict).isEmpty());
    QString error;
    // Goes through the full opening instead of the bare operation. The values that the other tests
    // read from the answer must now be found on the file system itself.
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString();
    EXPECT_EQ(fs->ftpStyle(), KSFTPListingStyle::DOS);
    EXPECT_EQ(fs->dirCommand(), QStringLiteral("LIST -FClaLg"));
    EXPECT_EQ(fs->macBinaryMode(), int(KSFTPFileSystemRep::NotMacintosh));
    // A new document of a non-UNIX server gets one connection.
    EXPECT_EQ(fs->maxConnections(), 1);
    // Must hold before the comparison below, which would also pass if both pointers were null.
    ASSERT_TRUE(fs->rootRep());
    // Compares object identity, not paths. This server's home is "/", so the home directory and
    // the root must be one shared object and not two copies of the same folder.
    EXPECT_EQ(fs->homeDirectoryRep().get(), fs->directoryForPath(QStringLiteral("/")).get());
    EXPECT_FALSE(fs->hasPermissions());
    fs->closeConnection();
}

TEST(Probe, PyftpdlibGetsAUnixStyleAndItsOwnerColumn)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    // Puts one entry in the served folder, so that the listing has a line on which the owner
    // column can be measured. The empty-home test below shows what the probe settles on without
    // it.
    QFile file(server.rootPath() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes\n");
    file.close();
    KSFTPTestLogin login;
    login.port = server.port();
    login.user = server.user();
    login.password = server.password();
    auto fs = ksMakeFTPFileSystem(login);
    QString error;
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString();
    EXPECT_EQ(fs->homePath(), QStringLiteral("/"));
    // Either UNIX style is accepted, so the test does not depend on whether the real server prints
    // a "total" line.
    EXPECT_TRUE(fs->ftpStyle() == KSFTPListingStyle::UnixWithTotal || fs->ftpStyle() == KSFTPListingStyle::UnixWithoutTotal)
        << fs->ftpStyle();
    EXPECT_TRUE(fs->dirCommand().startsWith(QLatin1String("LIST"))) << fs->dirCommand().toStdString();
    // Only a lower bound, because the owner name in a real listing depends on the account that
    // owns the file.
    EXPECT_GT(fs->ownerNameLength(), 0);
    fs->closeConnection();
}

TEST(Probe, AnEmptyHomeDirectoryStillOpens)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    KSFTPTestLogin login;
    login.port = server.port();
    login.user = server.user();
    login.password = server.password();
    auto fs = ksMakeFTPFileSystem(login);
    QString error;
    ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString();
    // With no entry to sample, the probe still succeeds and ends with the plain command and the
    // style without a total, instead of reporting an error.
    EXPECT_EQ(fs->dirCommand(), QStringLiteral("LIST"));
    EXPECT_EQ(fs->ftpStyle(), KSFTPListingStyle::UnixWithoutTotal);
    fs->closeConnection();
}

// --- Directory stepping ----------------------------------------------------------------------

TEST(DirectoryStepping, EntersOneComponentAtATimeFromTheRoot)
{
    // `rootPWD` is the path the server reports for PWD, `target` the directory asked for, and
    // `sent` the exact commands expected, in order.
    struct Case {
        const char* rootPWD;
        const char* target;
        QList<QByteArray> sent;
    };
    // In the first row the root is "/", which stands for no component, so both a and b are
    // entered. In the last row the target is the root itself: CWD / is enough, and no PWD is sent
    // because there are no components to compare.
    const QList<Case> cases = {
        {"/", "/a/b", {"CWD /", "PWD", "CWD a", "CWD b"}},
        // The components the root already stands for are not entered again (any case).
        {"/USERS/guest", "/users/guest/docs", {"CWD /", "PWD", "CWD docs"}},
        // Once a component differs, later ones are entered even where they match the root's.
        {"/x/b", "/a/b", {"CWD /", "PWD", "CWD a", "CWD b"}},
        {"/", "/", {"CWD /"}},
    };
    for (const Case& c : cases) {
        const QByteArray dialogue = QByteArray("DEFAULT CWD 250 OK.\nDEFAULT PWD 257 \"") + c.rootPWD
            + "\" is current.\nDEFAULT NOOP 200 OK.\nS: 220 Ready.\nC: USER guest\nS: 230 In.\n";
        KSFakeFTPServer server(KSFTPDialogue::parse(dialogue));
        ASSERT_TRUE(server.isListening()) << server.error().toStdString();
        KSFTPTestLogin login;
        login.port = server.port();
        auto fs = ksMakeFTPFileSystem(login);
        QString error;
        KSRemoteFileSystemRep::HandlePtr handle;
        ASSERT_EQ(fs->newHandle(error, handle), KSResultCode::Done) << error.toStdString();
        auto op = ksMakeFTPOperation(*fs);
        EXPECT_EQ(op->cdToDir(QString::fromLatin1(c.target), handle.get(), true), KSResultCode::Done);
        // Works on a local copy of the recorded lines. USER belongs to the login and NOOP is not
        // part of the stepping, so both are dropped; any other extra or reordered command makes
        // the comparison fail.
        QList<QByteArray> sent = server.clientLines();
        sent.removeAll("USER guest");
        sent.removeAll("NOOP");
        EXPECT_EQ(sent, c.sent) << c.target;
        handle->shutdownConnection();
    }
}

TEST(DirectoryStepping, ARefusedComponentFails)
{
    // The reply scripted for "CWD b" takes precedence over the default 250 that other CWD commands
    // get. So a is entered, b is refused, and c would have been accepted had it been tried.
    KSFakeFTPServer server(KSFTPDialogue::parse(
        "ON CWD b\nS: 550 No such directory.\nEND-ON\nDEFAULT CWD 250 OK.\nDEFAULT PWD 257 \"/\"\n"
        "DEFAULT NOOP 200 OK.\nS: 220 Ready.\nC: USER guest\nS: 230 In.\n"));
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    QString error;
    KSRemoteFileSystemRep::HandlePtr handle;
    ASSERT_EQ(fs->newHandle(error, handle), KSResultCode::Done) << error.toStdString();
    auto op = ksMakeFTPOperation(*fs);
    EXPECT_EQ(op->cdToDir(QStringLiteral("/a/b/c"), handle.get(), true), KSResultCode::Failed);
    // The server's reply code stays readable on the operation after the failure. Together with the
    // missing "CWD c" it shows that stepping stopped at the refused component.
    EXPECT_EQ(op->code(), 550);
    EXPECT_FALSE(server.clientLines().contains("CWD c"));
    handle->shutdownConnection();
}

} // namespace

TEST(Probe, AnEndlessHomeListingIsSampledAndTheDataConnectionClosed)
{
    // Every listing command gets a listing without end; a probe that read it whole would
    // never finish.
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("endless_listing")));
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    const ProbeOutcome outcome = probe(*fs);
    ASSERT_EQ(outcome.result, KSResultCode::Done) << outcome.error.toStdString();
    EXPECT_FALSE(outcome.answer.contains(QStringLiteral("FTPERROR")))
        << outcome.answer.value(QStringLiteral("FTPERROR")).toString().toStdString();
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPStyle")).toInt(), KSFTPListingStyle::UnixWithoutTotal);
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPDirCommand")).toString(), QStringLiteral("LIST -FClaLg"));
    int lists = 0;
    for (const QByteArray& line : server.clientLines())
        lists += line.startsWith("LIST") ? 1 : 0;
    // A single LIST means the sample from the first command was enough. Compare the test with
    // links in every listing, where the probe goes on to the other commands.
    EXPECT_EQ(lists, 1);
    // Checks the server's side as well: the client must not have departed from the recorded
    // dialogue, for instance when it ends the transfer early.
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST(Probe, AServerThatStopsAnsweringEndsTheProbeWithTheTimeoutMessage)
{
    KSFakeFTPServer server(dialogueNamed(QStringLiteral("stall_reply")));
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    // Set before the probe so that it governs the waiting. The short value keeps the test quick,
    // and the number reappears in the expected message.
    fs->setIdleTimeoutMilliseconds(300);
    const ProbeOutcome outcome = probe(*fs);
    // A timeout is also delivered as an answer: the operation ends as Done and the message is
    // found under "FTPERROR".
    ASSERT_EQ(outcome.result, KSResultCode::Done) << outcome.error.toStdString();
    EXPECT_EQ(outcome.answer.value(QStringLiteral("FTPERROR")).toString(),
              QStringLiteral("The server did not answer for 300 milliseconds."));
}

// kestrel-cli against the scripted fake server: listing styles no server on this machine
// produces (DOS, VMS, Macintosh, fixed columns), logins with ACCT, multi-line replies and
// Telnet options, and the faults (busy and refusing greetings, a reply broken off, PASV
// garbage, a listing broken off, names that are not single entries, a listing of 100,000
// entries, a line of ten million bytes, a listing without end, servers that stop answering).
#include "KSCliRun.h"
#include "KSFakeFTPServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QMap>

#include <atomic>
#include <functional>

namespace {

struct DialogueCase {
    const char* dialogue;
    bool passive;
    int status;
    QStringList names;      // the names ls --json shows (checked when status is 0)
    const char* errorText;  // part of standard error when status is not 0
};

KSCliRun::Result listWithDialogue(KSFakeFTPServer& server, KSCliRun& run, bool passive, const QString& user = QStringLiteral("guest"))
{
    const QString address = QStringLiteral("ftp://%1@127.0.0.1:%2/").arg(user, QString::number(server.port()));
    return run.run({passive ? QStringLiteral("--passive") : QStringLiteral("--active"), QStringLiteral("ls"),
                    QStringLiteral("--json"), address},
                   QStringLiteral("guest-password"));
}

class CliDialogueTest : public ::testing::TestWithParam<DialogueCase> {};

// A sanitizer's shadow memory and quarantine multiply the resident set of the program it
// checks: the memory bounds below hold for the plain build, where they are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif

} // namespace

TEST_P(CliDialogueTest, ListsOrFailsAsTheServerBehaves)
{
    const DialogueCase& c = GetParam();
    const KSFTPDialogue dialogue = KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QString::fromLatin1(c.dialogue)));
    ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
    KSFakeFTPServer server(dialogue);
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    KSCliRun run;
    const KSCliRun::Result result = listWithDialogue(server, run, c.passive);
    EXPECT_EQ(result.status, c.status) << result.describe().toStdString();
    if (c.status == 0)
        EXPECT_EQ(result.names(), c.names) << result.describe().toStdString();
    else
        EXPECT_TRUE(result.errors.contains(c.errorText)) << result.describe().toStdString();
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Dialogues, CliDialogueTest,
    ::testing::Values(
        DialogueCase{"dos_nt.txt", true, 0, {"Program Files", "pub", "readme.txt", "setup.exe"}, ""},
        DialogueCase{"dos_nt.txt", false, 0, {"Program Files", "pub", "readme.txt", "setup.exe"}, ""},
        DialogueCase{"vms.txt", true, 0, {"A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT", "LOGIN.COM", "PUB", "README.TXT"}, ""},
        DialogueCase{"vms_unix.txt", true, 0, {"FILE.TXT", "SUB.DIR"}, ""},
        DialogueCase{"macos_names.txt", true, 0, {"Applications", "Notes 1998", "Read Me", "System Folder"}, ""},
        DialogueCase{"macos_folder_column.txt", true, 0, {"Projects", "Read Me", "SimpleText"}, ""},
        DialogueCase{"macos_webten.txt", true, 0, {"htdocs", "index.html"}, ""},
        DialogueCase{"fixed_columns.txt", true, 0, {"NOEXT", "PROFILE.EXEC", "README.TXT"}, ""},
        DialogueCase{"multiline.txt", true, 0, {"motd"}, ""},
        DialogueCase{"telnet_options.txt", true, 0, {"options.txt"}, ""},
        DialogueCase{"listing_250.txt", true, 0, {"one.txt", "two.txt"}, ""},
        DialogueCase{"pasv_other_host.txt", true, 0, {"redirected.txt"}, ""},
        DialogueCase{"unsafe_names.txt", true, 0, {"folder", "plain.txt"}, ""},
        DialogueCase{"links_with_l_flag.txt", false, 0, {"lib", "notes.txt"}, ""},
        DialogueCase{"empty_home_total.txt", true, 0, {}, ""},
        DialogueCase{"greeting_refused.txt", true, 1, {}, "kestrel-cli: "},
        DialogueCase{"close_mid_reply.txt", true, 1, {}, "kestrel-cli: "},
        DialogueCase{"pasv_garbage.txt", true, 1, {}, "Could not read directory listing from 127.0.0.1"},
        DialogueCase{"pasv_truncated.txt", true, 1, {}, "Could not read directory listing from 127.0.0.1"},
        DialogueCase{"broken_listing.txt", true, 1, {}, "426 Connection closed; transfer aborted."}),
    [](const ::testing::TestParamInfo<DialogueCase>& info) {
        std::string name = info.param.dialogue;
        name = name.substr(0, name.find('.'));
        return name + (info.param.passive ? "_passive" : "_active");
    });

TEST(CliDialogueDetailsTest, DOSEntriesKeepTheirTypesAndSizes)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("dos_nt.txt"))));
    KSCliRun run;
    const KSCliRun::Result result = listWithDialogue(server, run, true);
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    for (const QJsonObject& object : result.objects()) {
        const QString name = object.value(QStringLiteral("name")).toString();
        if (name == QLatin1String("readme.txt")) {
            EXPECT_EQ(object.value(QStringLiteral("type")).toInt(), 100);
            EXPECT_EQ(object.value(QStringLiteral("size")).toInt(), 1234);
            EXPECT_EQ(object.value(QStringLiteral("mode")).toString(), QStringLiteral("666"));
        }
        if (name == QLatin1String("pub")) {
            EXPECT_EQ(object.value(QStringLiteral("type")).toInt(), 1);
        }
    }
}

TEST(CliDialogueDetailsTest, ListingLinksWithTheLFlagShowsWhatTheyPointAt)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("links_with_l_flag.txt"))));
    KSCliRun run;
    const KSCliRun::Result result = listWithDialogue(server, run, true);
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    for (const QJsonObject& object : result.objects()) {
        if (object.value(QStringLiteral("name")).toString() == QLatin1String("lib")) {
            EXPECT_EQ(object.value(QStringLiteral("type")).toInt(), 1) << result.describe().toStdString();
        }
    }
    // The probe tried the commands in turn and chose the one without link lines, which
    // the listing of the folder then used: the last LIST sent is "LIST -FClaLg".
    QList<QByteArray> lists;
    for (const QByteArray& line : server.clientLines())
        if (line.startsWith("LIST"))
            lists.append(line);
    ASSERT_FALSE(lists.isEmpty());
    EXPECT_EQ(lists.last(), QByteArray("LIST -FClaLg")) << QByteArray(lists.join('\n')).constData();
}

TEST(CliDialogueDetailsTest, TheAccountOfTheNetrcAnswersAnAcctRequest)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("account.txt"))));
    KSCliRun run;
    QFile netrc(run.home() + QStringLiteral("/.netrc"));
    ASSERT_TRUE(netrc.open(QIODevice::WriteOnly));
    netrc.write("machine 127.0.0.1 login guest password pw account dept-42\n");
    netrc.close();
    ASSERT_TRUE(netrc.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const KSCliRun::Result result = run.run(
        {QStringLiteral("ls"), QStringLiteral("--json"), QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port())}, std::nullopt);
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(result.names(), QStringList({"billing.txt"}));
    EXPECT_TRUE(server.clientLines().contains("ACCT dept-42"));
    EXPECT_TRUE(server.clientLines().contains("PASS pw"));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST(CliDialogueDetailsTest, TelnetOptionsInRepliesAreRefused)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("telnet_options.txt"))));
    KSCliRun run;
    const KSCliRun::Result result = listWithDialogue(server, run, true);
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    const QList<QByteArray> answers = server.telnetAnswers();
    EXPECT_TRUE(answers.contains(QByteArray("\xff\xfe\x01"))) << "IAC DONT ECHO";
    EXPECT_TRUE(answers.contains(QByteArray("\xff\xfc\x03"))) << "IAC WONT SUPPRESS-GO-AHEAD";
}

TEST(CliDialogueDetailsTest, ABusyServerIsTriedAgainAndThenGivenUp)
{
    KSFakeFTPServer busy(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("greeting_busy.txt"))));
    KSCliRun run;
    const KSCliRun::Result refused = listWithDialogue(busy, run, true);
    EXPECT_EQ(refused.status, 1) << refused.describe().toStdString();
    EXPECT_EQ(busy.connectionCount(), 4) << "the first greeting and three retries";

    KSFakeFTPServer later(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("greeting_busy_then_ready.txt"))));
    const KSCliRun::Result admitted = listWithDialogue(later, run, true);
    EXPECT_EQ(admitted.status, 0) << admitted.describe().toStdString();
    EXPECT_EQ(admitted.names(), QStringList({"finally.txt"}));
}

TEST(CliDialogueDetailsTest, AHundredThousandEntriesAreListed)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("large_listing.txt"))));
    KSCliRun run;
    const KSCliRun::Result result = listWithDialogue(server, run, true);
    ASSERT_EQ(result.status, 0) << result.describe().left(2000).toStdString();
    const QStringList names = result.names();
    EXPECT_EQ(names.size(), 100000) << result.output.left(300).constData();
    EXPECT_TRUE(names.contains(QStringLiteral("file100000.dat")));
    // The listing (about 7 MB) is held once and dropped after parsing, the entries are not
    // copied to be sorted, and the output is written line by line: about 55 MB here, where a
    // copy of each and the whole output built in memory came to 120 MB.
    if (kMemoryIsMeasured)
        EXPECT_LT(result.peakResidentKilobytes, 90 * 1024);
}

TEST(CliDialogueDetailsTest, ALineOfTenMillionBytesEndsTheRunCleanly)
{
    for (const char* name : {"long_listing_line.txt", "long_reply_line.txt"}) {
        KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QString::fromLatin1(name))));
        KSCliRun run;
        const KSCliRun::Result result = listWithDialogue(server, run, true);
        // Either outcome is sound; a crash or a signal is not, nor an entry made up of parts.
        EXPECT_TRUE(result.status == 0 || result.status == 1) << name << ": " << result.describe().left(2000).toStdString();
        EXPECT_LE(result.objects().size(), 1) << name;
    }
}

TEST(CliDialogueDetailsTest, AnActiveDataConnectionFromAnotherAddressIsRefused)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("dos_nt.txt"))));
    // The listing's data connection comes from 127.0.0.2, not from the control connection's peer.
    server.setActiveSourceAddress("127.0.0.2");
    KSCliRun run;
    const KSCliRun::Result result = listWithDialogue(server, run, false);
    EXPECT_EQ(result.status, 1) << result.describe().toStdString();
    EXPECT_TRUE(result.names().isEmpty()) << result.describe().toStdString();
}

TEST(CliDialogueDetailsTest, AByte0xFFInANameGoesOutDoubled)
{
    // A UNIX server that makes any folder it is asked for.
    const KSFTPDialogue dialogue = KSFTPDialogue::parse("DEFAULT NOOP 200 NOOP ok.\n"
                                                        "DEFAULT TYPE 200 Type set.\n"
                                                        "DEFAULT PWD 257 \"/\" is current directory.\n"
                                                        "DEFAULT SYST 215 UNIX Type: L8\n"
                                                        "DEFAULT CWD 250 CWD ok.\n"
                                                        "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
                                                        "DEFAULT MKD 257 Created.\n"
                                                        "ON LIST*\nS: 150 Here.\nDATA\ntotal 1\n"
                                                        "-rw-r--r--   1 guest    staff           1 Oct 12  1998 x\n"
                                                        "END\nS: 226 Done.\nEND-ON\n"
                                                        "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n");
    ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
    KSFakeFTPServer server(dialogue);
    KSCliRun run;
    // "ÿ" is the byte 0xFF in the host's default encoding, ISO Latin-1.
    const KSCliRun::Result result =
        run.run({QStringLiteral("--passive"), QStringLiteral("mkdir"),
                 QStringLiteral("ftp://guest@127.0.0.1:%1/a%C3%BFb").arg(server.port())},
                QStringLiteral("pw"));
    EXPECT_EQ(result.status, 0) << result.describe().toStdString();
    bool seen = false;
    for (const KSFakeFTPServer::ReceivedLine& line : server.receivedLines()) {
        if (line.line.startsWith("MKD")) {
            seen = true;
            EXPECT_EQ(line.raw, QByteArray("MKD a\xff\xff" "b"));
            EXPECT_EQ(line.line, QByteArray("MKD a\xff" "b"));
        }
    }
    EXPECT_TRUE(seen) << QByteArray(server.clientLines().join('\n')).constData();
}

// rm -r on servers that lead a walk out of its folder (one trims blanks, so that an entry
// " .." reaches the folder above; one lists a link as a plain folder): nothing outside the
// folder named is removed.
TEST(CliDialogueDetailsTest, RecursiveRemoveStaysInsideTheFolderItWasGiven)
{
    struct Case {
        const char* dialogue;
        int status;
        QList<QByteArray> removals;
        const char* errorText;
    };
    const Case cases[] = {
        {"delete_trimmed_dots.txt", 0, {"DELE /victim/inside.txt", "RMD /victim"}, ""},
        {"delete_folder_link.txt", 1, {"DELE /victim/first.txt"}, "instead of /victim/shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialogue);
        KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QString::fromLatin1(c.dialogue))));
        ASSERT_TRUE(server.isListening()) << server.error().toStdString();
        KSCliRun run;
        const KSCliRun::Result result = run.run(
            {QStringLiteral("--passive"), QStringLiteral("rm"), QStringLiteral("-r"),
             QStringLiteral("ftp://guest@127.0.0.1:%1/victim").arg(server.port())},
            QStringLiteral("guest-password"));
        EXPECT_EQ(result.status, c.status) << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains(c.errorText)) << result.describe().toStdString();
        EXPECT_EQ(server.removals().join(", ").toStdString(), c.removals.join(", ").toStdString());
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(CliDialogueDetailsTest, AnEndlessListingEndsWithAMessageInBoundedMemory)
{
    // The probe reads a sample of the home directory's listing and the load at most the
    // listing limit (64 MiB); with the program's own few megabytes the run stays far below
    // 200 MB, where keeping copies of a listing without end would not.
    constexpr long kBoundKilobytes = 200 * 1024;
    for (const bool passive : {true, false}) {
        KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("endless_listing.txt"))));
        ASSERT_TRUE(server.isListening()) << server.error().toStdString();
        KSCliRun run;
        const KSCliRun::Result result = listWithDialogue(server, run, passive);
        EXPECT_EQ(result.status, 1) << passive << result.describe().left(2000).toStdString();
        EXPECT_TRUE(result.errors.contains("The listing of / is longer than 64 MB: it was not loaded"))
            << result.describe().left(2000).toStdString();
        EXPECT_TRUE(result.output.isEmpty()) << passive;
        EXPECT_GT(result.peakResidentKilobytes, 0);
        if (kMemoryIsMeasured)
            EXPECT_LT(result.peakResidentKilobytes, kBoundKilobytes) << passive;
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
}

namespace {

struct StallCase {
    const char* name;
    KSFTPDialogue dialogue;
    bool passive;
};

// A server that greets, logs in and lists, but never connects the listing's data connection.
const char kNoDataConnection[] = "DEFAULT NOOP 200 OK.\nDEFAULT TYPE 200 Type set.\n"
                                 "DEFAULT PWD 257 \"/\" is current directory.\nDEFAULT SYST 215 UNIX Type: L8\n"
                                 "DEFAULT PORT 200 PORT ok.\n"
                                 "ON LIST*\nS: 150 Opening data connection.\nSTALL\nEND-ON\n"
                                 "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n";

} // namespace

TEST(CliDialogueDetailsTest, AServerThatStopsAnsweringEndsTheCommandAfterTheTimeout)
{
    const StallCase cases[] = {
        {"greeting", KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("stall_greeting.txt"))), true},
        {"reply", KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("stall_reply.txt"))), true},
        {"passive data", KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("stall_listing.txt"))), true},
        {"active data", KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("stall_listing.txt"))), false},
        {"no data connection", KSFTPDialogue::parse(kNoDataConnection), false},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.dialogue.isValid()) << c.dialogue.error().toStdString();
        KSFakeFTPServer server(c.dialogue);
        ASSERT_TRUE(server.isListening()) << server.error().toStdString();
        KSCliRun run;
        const QString address = QStringLiteral("ftp://guest@127.0.0.1:%1/").arg(server.port());
        const KSCliRun::Result result =
            run.run({c.passive ? QStringLiteral("--passive") : QStringLiteral("--active"), QStringLiteral("--timeout"),
                     QStringLiteral("1"), QStringLiteral("ls"), address},
                    QStringLiteral("guest-password"));
        EXPECT_EQ(result.status, 1) << result.describe().toStdString();
        // The reason alone, not the failures of the steps that could not follow it.
        EXPECT_EQ(result.errors.toStdString(), "kestrel-cli: The server did not answer for 1 second.\n");
        // A silent server is not a busy one: the greeting is not tried again.
        EXPECT_EQ(server.connectionCount(), 1) << result.describe().toStdString();
    }
}

namespace {

// The first raw terminal control in the output: a C0 control other than the line feed, DEL,
// or a C1 control (as its UTF-8 form or as a lone byte); -1 when there is none.
qsizetype firstRawControl(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return i;
        if (c == 0xc2 && i + 1 < bytes.size() && uchar(bytes[i + 1]) >= 0x80 && uchar(bytes[i + 1]) <= 0x9f)
            return i;
        // A byte 0x80..0x9F that does not continue a UTF-8 sequence is a C1 control to a
        // terminal that reads 8-bit controls.
        if (c >= 0x80 && c <= 0x9f && (i == 0 || uchar(bytes[i - 1]) < 0xc0))
            if (i < 2 || uchar(bytes[i - 2]) < 0xe0)
                if (i < 3 || uchar(bytes[i - 3]) < 0xf0)
                    return i;
    }
    return -1;
}

KSCliRun::Result runAgainst(KSFakeFTPServer& server, KSCliRun& run, const QStringList& command, const QString& path)
{
    QStringList arguments = {QStringLiteral("--passive")};
    arguments += command;
    arguments.insert(arguments.size() - (command.size() > 1 && command.first() == QLatin1String("mv") ? 1 : 0),
                     QStringLiteral("ftp://guest@127.0.0.1:%1%2").arg(QString::number(server.port()), path));
    return run.run(arguments, QStringLiteral("hunter2"));
}

} // namespace

TEST(CliHostileTextTest, TheLongListingShowsTheServersTextsEscaped)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("hostile_texts.txt"))));
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    KSCliRun run;
    const KSCliRun::Result result = runAgainst(server, run, {QStringLiteral("ls")}, QStringLiteral("/"));
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(firstRawControl(result.output), -1) << result.output.toHex(' ').constData();
    EXPECT_EQ(firstRawControl(result.errors), -1) << result.errors.toHex(' ').constData();
    // The texts are there, escaped: the owner, both groups, the name and the link target.
    const QString output = QString::fromUtf8(result.output);
    for (const char* shown : {"\\x1b[2Jroot", "st\xc3\x82\\x9bff", "sta\\x9bff", "plain\\x9b.txt",
                              "link -> \\x1b]52;c;cm0gLXJmIH4=\\x07/tmp"})
        EXPECT_TRUE(output.contains(QString::fromUtf8(shown))) << shown << "\n" << result.describe().toStdString();
}

TEST(CliHostileTextTest, JsonKeepsTheServersTextsExactlyAndEscaped)
{
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QStringLiteral("hostile_texts.txt"))));
    KSCliRun run;
    const KSCliRun::Result result =
        runAgainst(server, run, {QStringLiteral("ls"), QStringLiteral("--json")}, QStringLiteral("/"));
    ASSERT_EQ(result.status, 0) << result.describe().toStdString();
    EXPECT_EQ(firstRawControl(result.output), -1) << result.output.toHex(' ').constData();
    QMap<QString, QJsonObject> byName;
    for (const QJsonObject& object : result.objects())
        byName.insert(object.value(QStringLiteral("name")).toString(), object);
    ASSERT_EQ(byName.size(), 2) << result.describe().toStdString();
    const QJsonObject plain = byName.value(QStringLiteral("plain\u009b.txt"));
    EXPECT_EQ(plain.value(QStringLiteral("owner")).toString(), QStringLiteral("\x1b[2Jroot"));
    EXPECT_EQ(plain.value(QStringLiteral("group")).toString(), QStringLiteral("st\u00c2\u009bff")); // read as ISO Latin-1
    const QJsonObject link = byName.value(QStringLiteral("link"));
    EXPECT_EQ(link.value(QStringLiteral("group")).toString(), QStringLiteral("sta\u009bff"));
    EXPECT_EQ(link.value(QStringLiteral("link")).toString(), QStringLiteral("\x1b]52;c;cm0gLXJmIH4=\x07/tmp"));
}

TEST(CliHostileTextTest, ErrorRepliesReachStandardErrorEscapedAndWithoutThePassword)
{
    struct Case {
        const char* dialogue;
        QStringList command;
        const char* shown; // what standard error shows of the reply
    };
    const Case cases[] = {
        {"login_echo.txt", {QStringLiteral("ls")},
         "530 Login incorrect for password ********\\x1b[2J\\x1b]52;c;aGk=\\x07 \xc3\x82\\x9b31m\\x9b0m"},
        {"hostile_texts.txt", {QStringLiteral("mv"), QStringLiteral("renamed.txt")},
         "553 Rename refused for guest with password ********\\x1b]52;c;aGk=\\x07\\x1b[2J \xc3\x82\\x9b31mred"},
    };
    for (const Case& c : cases) {
        KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QString::fromLatin1(c.dialogue))));
        ASSERT_TRUE(server.isListening()) << server.error().toStdString();
        KSCliRun run;
        const KSCliRun::Result result =
            runAgainst(server, run, c.command, c.command.first() == QLatin1String("mv") ? QStringLiteral("/link")
                                                                                       : QStringLiteral("/"));
        EXPECT_EQ(result.status, 1) << c.dialogue << ": " << result.describe().toStdString();
        EXPECT_EQ(firstRawControl(result.errors), -1) << c.dialogue << ": " << result.errors.toHex(' ').constData();
        EXPECT_EQ(firstRawControl(result.output), -1) << c.dialogue;
        EXPECT_FALSE(result.errors.contains("hunter2")) << c.dialogue << ": " << result.errors.constData();
        EXPECT_FALSE(result.output.contains("hunter2")) << c.dialogue;
        EXPECT_TRUE(QString::fromUtf8(result.errors).contains(QString::fromUtf8(c.shown)))
            << c.dialogue << ": " << result.describe().toStdString();
    }
}

// Downloads from a server that breaks the transfer in each way it can: the data connection
// cut short, a refusal after the data, a SIZE that disagrees with what arrives. Each fails
// with a message, and the file the user already had stays exactly as it was, with no partial
// file left beside it. The last case is the same server telling the truth: the file arrives.
// The server refuses PORT: kestrel-cli's data connections are passive unless --active is given.
TEST(CliDownloadFaultsTest, AnIncompleteDownloadNeverReplacesTheLocalFile)
{
    struct Case {
        const char* name;
        const char* size;     // the SIZE reply
        const char* transfer; // the data and the completion after "150"
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"data cut off, then 426", "213 13",
         "DATA-PARTIAL fresh\nS: 426 Connection closed; transfer aborted.\n", 1, "426 Connection closed"},
        {"data complete, then 451", "213 13", "DATA\nfresh content\nEND\nS: 451 Local error in processing.\n", 1,
         "451 Local error"},
        {"data cut off, 226 all the same", "213 15", "DATA-PARTIAL fresh\nS: 226 Transfer complete.\n", 1,
         "5 bytes arrived, the server announced 15"},
        {"SIZE lies", "213 100", "DATA\nfresh content\nEND\nS: 226 Transfer complete.\n", 1,
         "15 bytes arrived, the server announced 100"},
        {"SIZE lies low", "213 5", "DATA\nfresh content\nEND\nS: 226 Transfer complete.\n", 1,
         "15 bytes arrived, the server announced 5"},
        {"data complete, then 426", "213 15", "DATA\nfresh content\nEND\nS: 426 Connection closed; transfer aborted.\n",
         1, "426 Connection closed"},
        {"RETR refused", "213 15", "", 1, "550 Permission denied"},
        {"the truth", "213 15", "DATA\nfresh content\nEND\nS: 226 Transfer complete.\n", 0, ""},
    };
    for (const Case& c : cases) {
        QByteArray text = "DEFAULT NOOP 200 NOOP ok.\n"
                          "DEFAULT TYPE 200 Type set.\n"
                          "DEFAULT PWD 257 \"/\" is current directory.\n"
                          "DEFAULT SYST 215 UNIX Type: L8\n"
                          "DEFAULT CWD 250 CWD ok.\n"
                          "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
                          "DEFAULT PORT 500 PORT not allowed.\n"
                          "ON LIST*\nS: 150 Here.\nDATA\ntotal 1\n"
                          "-rw-r--r--   1 guest    staff          15 Oct 12  1998 report.txt\n"
                          "END\nS: 226 Done.\nEND-ON\n";
        text += QByteArray("DEFAULT SIZE ") + c.size + "\n";
        if (*c.transfer)
            text += QByteArray("ON RETR report.txt\nS: 150 Opening BINARY mode data connection.\n") + c.transfer +
                    "END-ON\n";
        else
            text += "DEFAULT RETR 550 Permission denied.\n";
        text += "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n";
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(text);
        ASSERT_TRUE(dialogue.isValid()) << c.name << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);

        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        const QString mine = local.path() + QStringLiteral("/report.txt");
        {
            QFile file(mine);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the user's own words");
        }
        KSCliRun run;
        const KSCliRun::Result result = run.run(
            {QStringLiteral("--yes"), QStringLiteral("get"),
             QStringLiteral("ftp://guest@127.0.0.1:%1/report.txt").arg(server.port()), local.path()},
            QStringLiteral("pw"));
        EXPECT_EQ(result.status, c.status) << c.name << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains(c.message)) << c.name << result.describe().toStdString();
        QFile file(mine);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(file.readAll(), c.status == 0 ? QByteArray("fresh content\r\n") : QByteArray("the user's own words"))
            << c.name;
        EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"report.txt"}))
            << c.name;
    }
}

// Uploads to a server that refuses or breaks them: the file is stored under a temporary name,
// so the server's own report.txt is never written to (it waits as report.txt_ meanwhile); the
// temporary file is deleted and report.txt takes its own name again. The last case completes
// and renames the new file into place.
// The fake server reads nothing from a data connection and closes it at once: a file larger
// than the socket's buffers meets the closed connection, a file of a few bytes goes out
// before the server's answer.
TEST(CliUploadFaultsTest, AnIncompleteUploadIsNeverRenamedOverTheRemoteFile)
{
    struct Case {
        const char* name;
        qsizetype size;
        const char* transfer; // the steps after "STOR <temporary name>"
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"refused", 10, "S: 553 Could not create file.\n", 1, "553 Could not create file"},
        {"data connection closed mid-STOR", 8 * 1024 * 1024,
         "S: 150 Ok to send data.\nDATA\nEND\nS: 426 Failure writing network stream.\n", 1,
         "The data connection broke"},
        {"451 after the data", 10, "S: 150 Ok to send data.\nDATA\nEND\nS: 451 Local error in processing.\n", 1,
         "451 Local error"},
        {"the server holds fewer bytes than were sent", 10,
         "S: 150 Ok to send data.\nDATA-RECEIVE\nS: 226 Transfer complete.\nEND-ON\n"
         "DEFAULT SIZE 550 No such file.\nON SIZE .report.txt.part-*\nS: 213 4\n",
         1, "the server holds 4 of the 10 bytes sent"},
        {"426 after all the data was read", 100000,
         "S: 150 Ok to send data.\nDATA-RECEIVE\nS: 426 Failure reading network stream.\n", 1, "426 Failure reading"},
        {"complete", 10, "S: 150 Ok to send data.\nDATA\nEND\nS: 226 Transfer complete.\n", 0, ""},
    };
    for (const Case& c : cases) {
        QByteArray text = "DEFAULT NOOP 200 NOOP ok.\n"
                          "DEFAULT TYPE 200 Type set.\n"
                          "DEFAULT PWD 257 \"/\" is current directory.\n"
                          "DEFAULT SYST 215 UNIX Type: L8\n"
                          "DEFAULT CWD 250 CWD ok.\n"
                          "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
                          "DEFAULT DELE 250 Deleted.\n"
                          "DEFAULT RNFR 350 Ready for RNTO.\n"
                          "DEFAULT RNTO 250 Renamed.\n"
                          "ON LIST*\nS: 150 Here.\nDATA\ntotal 1\n"
                          "-rw-r--r--   1 guest    staff          15 Oct 12  1998 report.txt\n"
                          "END\nS: 226 Done.\nEND-ON\n";
        text += QByteArray("ON STOR *\n") + c.transfer + "END-ON\n";
        text += "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n";
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(text);
        ASSERT_TRUE(dialogue.isValid()) << c.name << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);

        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        {
            QFile file(local.path() + QStringLiteral("/report.txt"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(c.size, 'u'));
        }
        KSCliRun run;
        const KSCliRun::Result result =
            run.run({QStringLiteral("--yes"), QStringLiteral("put"), local.path() + QStringLiteral("/report.txt"),
                     QStringLiteral("ftp://guest@127.0.0.1:%1/").arg(server.port())},
                    QStringLiteral("pw"));
        EXPECT_EQ(result.status, c.status) << c.name << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains(c.message)) << c.name << result.describe().toStdString();
        QByteArray stored, renamedTo, deleted;
        QList<QByteArray> renamedFrom;
        for (const QByteArray& line : server.clientLines()) {
            if (line.startsWith("STOR "))
                stored = line.mid(5);
            if (line.startsWith("RNFR "))
                renamedFrom.append(line.mid(5));
            if (line.startsWith("RNTO "))
                renamedTo = line.mid(5);
            if (line.startsWith("DELE "))
                deleted = line.mid(5);
        }
        EXPECT_TRUE(stored.startsWith(".report.txt.part-")) << c.name << stored.constData();
        // The server's report.txt steps aside as report.txt_ first; it is deleted once the new
        // one is in place, or takes its name again.
        EXPECT_EQ(renamedFrom.value(0), QByteArray("report.txt")) << c.name;
        EXPECT_EQ(renamedTo, QByteArray("report.txt")) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(renamedFrom.value(1), stored) << c.name;
            EXPECT_EQ(deleted, QByteArray("report.txt_")) << c.name;
        } else {
            EXPECT_FALSE(renamedFrom.contains(stored)) << c.name;
            EXPECT_EQ(renamedFrom.value(1), QByteArray("report.txt_")) << c.name;
            EXPECT_EQ(deleted, stored) << c.name;
        }
    }
}

namespace {

// A UNIX server for transfers of report.txt (15 bytes in its listing) in passive mode; the
// handlers given answer RETR and STOR.
KSFTPDialogue transferDialogue(const QByteArray& handlers)
{
    QByteArray text = "DEFAULT NOOP 200 NOOP ok.\n"
                      "DEFAULT TYPE 200 Type set.\n"
                      "DEFAULT PWD 257 \"/\" is current directory.\n"
                      "DEFAULT SYST 215 UNIX Type: L8\n"
                      "DEFAULT CWD 250 CWD ok.\n"
                      "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
                      "DEFAULT PORT 500 PORT not allowed.\n"
                      "DEFAULT SIZE 550 No such file.\n"
                      "ON SIZE report.txt\nS: 213 15\nEND-ON\n"
                      "DEFAULT ABOR 226 Abort successful.\n"
                      "DEFAULT DELE 250 Deleted.\n"
                      "DEFAULT RNFR 350 Ready for RNTO.\n"
                      "DEFAULT RNTO 250 Renamed.\n"
                      "ON LIST*\nS: 150 Here.\nDATA\ntotal 1\n"
                      "-rw-r--r--   1 guest    staff          15 Oct 12  1998 report.txt\n"
                      "END\nS: 226 Done.\nEND-ON\n";
    text += handlers;
    text += "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n";
    return KSFTPDialogue::parse(text);
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The last argument the client sent with verb, empty when it sent none.
QByteArray lastArgument(const KSFakeFTPServer& server, const char* verb)
{
    QByteArray argument;
    const QByteArray prefix = QByteArray(verb) + ' ';
    for (const QByteArray& line : server.clientLines())
        if (line.startsWith(prefix))
            argument = line.mid(prefix.size());
    return argument;
}

// Whether the client renamed a temporary upload file (".name.part-...") into place.
bool renamedAnUploadIntoPlace(const KSFakeFTPServer& server)
{
    for (const QByteArray& line : server.clientLines())
        if (line.startsWith("RNFR .") && line.contains(".part-"))
            return true;
    return false;
}

} // namespace

// A server that stops sending in the middle of a download, or stops reading in the middle of
// an upload: the idle time-out ends the transfer with its reason, the local file stays as it
// was and nothing is renamed on the server. The upload is larger than every buffer between
// the two (the server never reads its data connection), so its sends block: before sends
// had the time-out too, that upload waited for ever.
TEST(CliTransferStallTest, AStalledTransferEndsWithTheIdleTimeOutAndLosesNothing)
{
    struct Case {
        const char* name;
        bool upload;
        const char* handler;
    };
    const Case cases[] = {
        {"download, the data connection silent", false,
         "ON RETR report.txt\nS: 150 Opening BINARY mode data connection.\nDATA-STALL\nEND-ON\n"},
        {"upload, the data connection never read", true, "ON STOR *\nS: 150 Ok to send data.\nSTALL\nEND-ON\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSFTPDialogue dialogue = transferDialogue(c.handler);
        ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);
        ASSERT_TRUE(server.isListening()) << server.error().toStdString();
        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        const QString mine = local.path() + QStringLiteral("/report.txt");
        {
            QFile file(mine);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            if (c.upload)
                ASSERT_TRUE(file.resize(qint64(256) * 1024 * 1024)); // sparse: quick to make and to read
            else
                file.write("the user's own words");
        }
        const QByteArray before = c.upload ? QByteArray() : contentsOf(mine);
        KSCliRun run;
        const QString address = QStringLiteral("ftp://guest@127.0.0.1:%1/").arg(server.port());
        const QStringList command =
            c.upload ? QStringList{QStringLiteral("put"), mine, address}
                     : QStringList{QStringLiteral("get"), address + QStringLiteral("report.txt"), local.path()};
        const KSCliRun::Result result =
            run.run(QStringList{QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--yes")} + command,
                    QStringLiteral("pw"));
        EXPECT_EQ(result.status, 1) << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains("The server did not answer for 1 second.")) << result.describe().toStdString();
        EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"report.txt"}));
        if (c.upload) {
            EXPECT_EQ(QFileInfo(mine).size(), qint64(256) * 1024 * 1024);
            EXPECT_FALSE(renamedAnUploadIntoPlace(server)) << "nothing renamed over report.txt";
        } else {
            EXPECT_EQ(contentsOf(mine), before);
        }
    }
}

// The local file changes under an upload at the moment the server takes the STOR (before a
// byte of it is read): it shrinks, it grows, it is removed. A file that shrank or grew is
// not what was sent, so the upload fails and the temporary file on the server is deleted,
// never renamed over report.txt. A removed file is still read to its end through the open
// descriptor: the server gets every byte the file had, and that is a true success.
TEST(CliUploadFaultsTest, ALocalFileThatChangesDuringTheUploadIsNeverStoredAsComplete)
{
    constexpr qsizetype kSize = 100000;
    struct Case {
        const char* name;
        std::function<void(const QString& path)> change;
        int status;
        const char* message;
        qsizetype arrived; // bytes the server read
    };
    const Case cases[] = {
        {"shrinks", [](const QString& path) { QFile(path).resize(4000); }, 1,
         "changed while it was sent (4000 of 100000 bytes)", 4000},
        {"grows",
         [](const QString& path) {
             QFile file(path);
             if (file.open(QIODevice::Append))
                 file.write(QByteArray(500, 'g'));
         },
         1, "changed while it was sent (100500 of 100000 bytes)", 100500},
        {"is removed", [](const QString& path) { QFile::remove(path); }, 0, "", kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSFTPDialogue dialogue = transferDialogue(
            "ON STOR *\nS: 150 Ok to send data.\nDATA-RECEIVE\nS: 226 Transfer complete.\nEND-ON\n");
        ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);
        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        const QString mine = local.path() + QStringLiteral("/report.txt");
        QByteArray original(kSize, Qt::Uninitialized);
        for (qsizetype i = 0; i < kSize; ++i)
            original[i] = char('a' + i % 26);
        {
            QFile file(mine);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(original);
        }
        std::atomic<bool> changed{false};
        server.setLineHook([&](const QByteArray& line) {
            if (line.startsWith("STOR ") && !changed.exchange(true))
                c.change(mine);
        });
        KSCliRun run;
        const KSCliRun::Result result = run.run(
            {QStringLiteral("--yes"), QStringLiteral("put"), mine, QStringLiteral("ftp://guest@127.0.0.1:%1/").arg(server.port())},
            QStringLiteral("pw"));
        EXPECT_TRUE(changed.load());
        EXPECT_EQ(result.status, c.status) << result.describe().toStdString();
        EXPECT_TRUE(result.errors.contains(c.message)) << result.describe().toStdString();
        const QList<QByteArray> uploads = server.uploads();
        ASSERT_EQ(uploads.size(), 1);
        EXPECT_EQ(uploads.first().size(), c.arrived);
        const QByteArray stored = lastArgument(server, "STOR");
        EXPECT_TRUE(stored.startsWith(".report.txt.part-")) << stored.constData();
        if (c.status == 0) {
            EXPECT_TRUE(uploads.first() == original);
            EXPECT_TRUE(renamedAnUploadIntoPlace(server));
            EXPECT_EQ(lastArgument(server, "RNTO"), QByteArray("report.txt"));
        } else {
            EXPECT_FALSE(renamedAnUploadIntoPlace(server));
            EXPECT_EQ(lastArgument(server, "DELE"), stored);
        }
    }
}

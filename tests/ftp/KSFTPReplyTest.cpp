// The pure readers of the control connection: replies (continuation lines, Telnet option
// refusals, bounded lines, the end of the stream), the wire form of commands, PASV and PWD.
#include "ftp/KSFTPCommandLine.h"
#include "ftp/KSFTPPassiveReply.h"
#include "ftp/KSFTPPathReply.h"
#include "ftp/KSFTPReply.h"

#include <QList>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A byte source over fixed bytes; -1 past the end.
struct Bytes {
    explicit Bytes(QByteArray data) : data(std::move(data)) {}
    // The cast keeps a 0xFF byte at 255. As a signed char it would come out as -1 and look like
    // the end of the stream, which would break the Telnet cases.
    int next() { return position < data.size() ? static_cast<unsigned char>(data[position++]) : -1; }
    QByteArray data;
    // Stands still once the data is used up, so after a read it is the exact number of bytes the
    // reader took.
    qsizetype position = 0;
};

// What one read leaves behind: the reply, and the side effects that its callbacks caught.
struct ReadOutcome {
    KSFTPReply reply;
    QByteArray answers; // what the reader sent back
    qsizetype consumed = 0;
    QList<QByteArray> lines;
};

// Runs one KSFTPReplyReader over bytes in memory. The three callbacks supply the next byte,
// collect what would go back to the server and record each traced line; they refer to locals, so
// the reader must not outlive this call. expectEnd and status go straight to read(), and with a
// null status nothing can stop the read early.
ReadOutcome readReply(const QByteArray& input, bool expectEnd = false, const std::atomic<int>* status = nullptr)
{
    Bytes bytes(input);
    ReadOutcome outcome;
    KSFTPReplyReader reader([&] { return bytes.next(); }, [&](const QByteArray& a) { outcome.answers += a; },
                            [&](const QByteArray& line) { outcome.lines.append(line); });
    outcome.reply = reader.read(expectEnd, status);
    outcome.consumed = bytes.position;
    return outcome;
}

// The input is in wire form, while line is the form the reader keeps: only the last line of the
// reply, with CR LF reduced to a single line feed. A code of 0 stands for a line without a usable
// code.
struct ReplyCase {
    const char* name;
    QByteArray input;
    KSFTPReplyClass cls;
    int code;
    QByteArray line;
};

class ReplyReading : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReading, GivesClassCodeAndLastLine)
{
    const ReplyCase& c = GetParam();
    const ReadOutcome outcome = readReply(c.input);
    EXPECT_EQ(outcome.reply.read, KSFTPReply::Read::Answered);
    EXPECT_EQ(outcome.reply.cls, c.cls);
    // Checked beside cls because the two can differ: is() also demands that the server really
    // answered, as the closed stream below shows.
    EXPECT_TRUE(outcome.reply.is(c.cls));
    EXPECT_EQ(outcome.reply.code, c.code);
    EXPECT_EQ(outcome.reply.line, c.line);
}

// The first digit gives the class, and only 1 to 5 count: "000" and "600" have three digits but
// still end as code 0 and Permanent. In "foreignCodesInside" the opening "230-" fixes the code to
// wait for, so "220 not the end" and the indented " 230" pass by and only "230 Done" ends the
// reply. In "escapedFF" a doubled 0xFF is one data byte; its expected text is split after \xff
// because the letter b would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReading,
    testing::Values(
        ReplyCase{"single", "220 Ready\r\n", KSFTPReplyClass::Completion, 220, "220 Ready\n"},
        ReplyCase{"multiLine", "230-Welcome\r\n230-Second line\r\n230 Done\r\n", KSFTPReplyClass::Completion, 230, "230 Done\n"},
        // Inside a multi-line reply, other codes and lines without a code do not end it.
        ReplyCase{"foreignCodesInside", "230-Welcome\r\n220 not the end\r\nplain text\r\n 230 indented\r\n230 Done\r\n", KSFTPReplyClass::Completion, 230, "230 Done\n"},
        ReplyCase{"dashAgainInside", "211-Status\r\n211-more\r\n211 End\r\n", KSFTPReplyClass::Completion, 211, "211 End\n"},
        ReplyCase{"permanent", "550 No such file\r\n", KSFTPReplyClass::Permanent, 550, "550 No such file\n"},
        ReplyCase{"bareLineFeed", "331 Password\n", KSFTPReplyClass::Intermediate, 331, "331 Password\n"},
        // A line with no three-digit code is never read as a success.
        ReplyCase{"noCode", "2 ok\r\n", KSFTPReplyClass::Permanent, 0, "2 ok\n"},
        ReplyCase{"garbage", "hello there\r\n", KSFTPReplyClass::Permanent, 0, "hello there\n"},
        ReplyCase{"classZero", "000 nothing\r\n", KSFTPReplyClass::Permanent, 0, "000 nothing\n"},
        ReplyCase{"classSix", "600 beyond\r\n", KSFTPReplyClass::Permanent, 0, "600 beyond\n"},
        ReplyCase{"escapedFF", "257 \"/a\xff\xff\x62\"\r\n", KSFTPReplyClass::Completion, 257, "257 \"/a\xff" "b\"\n"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(ReplyReading, StopsAtTheEndOfTheReplyAndLeavesTheNextOne)
{
    const ReadOutcome outcome = readReply("150 Opening\r\n226 Done\r\n");
    EXPECT_EQ(outcome.reply.code, 150);
    // The sizeof counts the closing NUL, hence the -1: 13 bytes. A reader that took more would
    // swallow the start of the 226, which belongs to the next read.
    EXPECT_EQ(outcome.consumed, qsizetype(sizeof("150 Opening\r\n") - 1));
}

TEST(ReplyReading, RefusesTelnetOptionsWithoutEndingTheReply)
{
    // WILL 1 → DONT 1; DO 3 → WONT 3; WONT 5 → DONT 5; DONT 7 → WONT 7; other commands vanish.
    const QByteArray input = QByteArray("22") + "\xff\xfb\x01" + "0 He" + "\xff\xfd\x03" + "l" + "\xff\xfc\x05"
        + "l" + "\xff\xfe\x07" + "o" + "\xff\xf1" + "\r\n";
    // The first option request sits between "22" and "0", so the code comes out as 220 only if
    // Telnet sequences are removed before the digits are looked at.
    const ReadOutcome outcome = readReply(input);
    EXPECT_TRUE(outcome.reply.is(KSFTPReplyClass::Completion));
    EXPECT_EQ(outcome.reply.code, 220);
    EXPECT_EQ(outcome.reply.line, "220 Hello\n");
    // Four refusals of three bytes each make 12. The \xff\xf1 pair carries no option and adds
    // nothing.
    EXPECT_EQ(outcome.answers, QByteArray("\xff\xfe\x01\xff\xfc\x03\xff\xfe\x05\xff\xfc\x07", 12));
}

TEST(ReplyReading, EndOfStreamMidReplyIs421OrAfterQuit221)
{
    const ReadOutcome closed = readReply("230-Welcome\r\n230-more");
    EXPECT_EQ(closed.reply.read, KSFTPReply::Read::Closed);
    EXPECT_EQ(closed.reply.cls, KSFTPReplyClass::Transient);
    EXPECT_EQ(closed.reply.code, 421);
    // The 421 is made up by the reader and not sent by the server. This test accepts it, while the
    // plain class test on the next line refuses it.
    EXPECT_TRUE(closed.reply.isTransientOrClosed());
    EXPECT_FALSE(closed.reply.is(KSFTPReplyClass::Transient)); // the server said nothing

    // With expectEnd set, the same end of stream gives 221 in place of 421, so a server that hangs
    // up after QUIT does not look like a lost connection.
    const ReadOutcome afterQuit = readReply("", true);
    EXPECT_EQ(afterQuit.reply.read, KSFTPReply::Read::Closed);
    EXPECT_EQ(afterQuit.reply.code, 221);

    // An IAC as the last byte is an end of stream too, not a byte.
    const ReadOutcome inTelnet = readReply("220 x\xff");
    EXPECT_EQ(inTelnet.reply.code, 421);
}

TEST(ReplyReading, BoundsAVeryLongLine)
{
    QByteArray input = "500 ";
    input += QByteArray(10 * 1024 * 1024, 'x');
    input += "\r\n";
    const ReadOutcome outcome = readReply(input);
    EXPECT_TRUE(outcome.reply.is(KSFTPReplyClass::Permanent));
    EXPECT_EQ(outcome.reply.code, 500);
    // The kept line stops at kLineRoom, although the input is 4 + 10485760 + 2 bytes long. Reading
    // on to the line feed matters as much as the bound: otherwise the next read would begin among
    // the x's and find no code.
    EXPECT_EQ(outcome.reply.line.size(), KSFTPReply::kLineRoom);
    EXPECT_EQ(outcome.consumed, input.size()); // the rest of the line was read and dropped
}

TEST(ReplyReading, AStoppedStatusWordEndsTheReadAtOnce)
{
    // Zero is the value that stops a read. It is looked at before the first byte is fetched, so
    // nothing is consumed and the reply stays in the source.
    std::atomic<int> status{0};
    const ReadOutcome outcome = readReply("220 Ready\r\n", false, &status);
    EXPECT_EQ(outcome.reply.read, KSFTPReply::Read::Stopped);
    EXPECT_EQ(outcome.consumed, 0);
}

// A read stopped in the middle of a completion reply is no completion: not of any class the
// server could have sent, and not accepted.
TEST(ReplyReading, AReadStoppedInsideACompletionIsNoCompletion)
{
    // Any start value but zero would do here; it lets the read begin.
    std::atomic<int> status{1};
    const QByteArray input = "250 CWD command successful.\r\n";
    Bytes bytes(input);
    // Built by hand and not through readReply(), because the stop has to come from within the byte
    // source. The input holds no Telnet bytes, so there is nothing for the empty answer callback
    // to send.
    KSFTPReplyReader reader(
        [&] {
            // At position 3 the reader already has "250" and is asking for the space, so it knows
            // a code that would mean success. The byte is still delivered; the reader has to
            // notice the new status by itself.
            if (bytes.position == 3)
                status.store(0); // the stop arrives after the code
            return bytes.next();
        },
        {});
    const KSFTPReply reply = reader.read(false, &status);
    EXPECT_EQ(reply.read, KSFTPReply::Read::Stopped);
    // All five classes are tried, so the check holds whatever cls the stopped reply carries.
    for (KSFTPReplyClass cls : {KSFTPReplyClass::Preliminary, KSFTPReplyClass::Completion,
                                KSFTPReplyClass::Intermediate, KSFTPReplyClass::Transient, KSFTPReplyClass::Permanent})
        EXPECT_FALSE(reply.is(cls));
    EXPECT_FALSE(reply.isPositive());
    EXPECT_FALSE(reply.answered());
}

TEST(ReplyReading, TracesEveryLine)
{
    const ReadOutcome outcome = readReply("230-a\r\n230 b\r\n");
    // The trace gets continuation lines as well, whereas the reply keeps only its last line. The
    // ASSERT guards the two index accesses below.
    ASSERT_EQ(outcome.lines.size(), 2);
    EXPECT_EQ(outcome.lines[0], "230-a\n");
    EXPECT_EQ(outcome.lines[1], "230 b\n");
}

// --- Commands -------------------------------------------------------------------------------

TEST(CommandLine, RefusesLineBreaksAndNULAndDoublesIAC)
{
    QString error;
    // A good command comes back with CR LF added and each 0xFF doubled, since a single one would
    // start a Telnet command. A refused one gives an empty array and a text in error.
    EXPECT_EQ(KSFTPCommandLine::wireBytes("CWD /tmp", &error), "CWD /tmp\r\n");
    EXPECT_EQ(KSFTPCommandLine::wireBytes("CWD a\xff" "b", &error), "CWD a\xff\xff" "b\r\n");

    // A line break inside an argument would make the server see two commands: "DELE a", then "DELE
    // b". The last entry needs its length of 8, because without it the array would end at the NUL
    // and hold the harmless "DELE a".
    for (const QByteArray& bad : {QByteArray("DELE a\r\nDELE b"), QByteArray("DELE a\nx"), QByteArray("CWD \r"),
                                  QByteArray("DELE a\0b", 8)}) {
        // Cleared in each round, so that the message of an earlier refusal cannot satisfy the
        // check below.
        error.clear();
        EXPECT_TRUE(KSFTPCommandLine::wireBytes(bad, &error).isEmpty()) << bad.constData();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(KSFTPCommandLine::isSendable(QStringLiteral("a\nb")));
    EXPECT_FALSE(KSFTPCommandLine::isSendable(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    EXPECT_TRUE(KSFTPCommandLine::isSendable(QStringLiteral("a b")));
}

TEST(CommandLine, RefusesACommandLongerThanTheBuffer)
{
    QString error;
    const QByteArray longest(KSFTPCommandLine::kMaxCommandLength, 'a');
    // The limit counts the command without its line end: kMaxCommandLength bytes pass and come
    // back two longer, and one more byte is refused.
    EXPECT_EQ(KSFTPCommandLine::wireBytes(longest, &error).size(), longest.size() + 2);
    EXPECT_TRUE(KSFTPCommandLine::wireBytes(longest + 'a', &error).isEmpty());
    EXPECT_TRUE(error.contains(QLatin1String("too long")));
}

TEST(CommandLine, TraceFormHidesPasswordAndAccount)
{
    // The verb and its space stay as written and the argument is cut off. The verb is matched
    // without regard to case, so "pass secret" is cut as well; other commands, such as USER, are
    // traced whole.
    EXPECT_EQ(KSFTPCommandLine::traceForm("PASS secret"), "PASS ");
    EXPECT_EQ(KSFTPCommandLine::traceForm("pass secret"), "pass ");
    EXPECT_EQ(KSFTPCommandLine::traceForm("ACCT money"), "ACCT ");
    EXPECT_EQ(KSFTPCommandLine::traceForm("USER guest"), "USER guest");
}

// --- PASV -----------------------------------------------------------------------------------

struct PassiveCase {
    const char* name;
    QByteArray line;
    // False for a line that must be refused; address and port are then not compared.
    bool ok;
    // In host byte order, the first number highest: 10,0,0,7 is 0x0A000007.
    quint32 address;
    // The fifth number times 256 plus the sixth: 4,1 gives 4 * 256 + 1 = 1025.
    quint16 port;
};

class PassiveParsing : public testing::TestWithParam<PassiveCase> {};

TEST_P(PassiveParsing, ReadsAddressAndPort)
{
    const PassiveCase& c = GetParam();
    const std::optional<KSFTPPassiveReply> reply = KSFTPPassiveReply::parse(c.line);
    // An ASSERT, because the optional is dereferenced below and may be empty if the parser wrongly
    // refuses a line.
    ASSERT_EQ(reply.has_value(), c.ok);
    if (c.ok) {
        EXPECT_EQ(reply->address, c.address);
        EXPECT_EQ(reply->port, c.port);
    }
}

// Numbers in parentheses win over bare ones before them, and a missing closing parenthesis is
// tolerated. Without parentheses the reader must not find six numbers by accident: in
// "227,0,0,7,0,21" the first is the reply code, and "1270,0,0,1,4,1" must not be entered midway,
// where "70,0,0,1,4,1" would look valid. Each number has to lie in 0 to 255, so 256, -1 and
// 99999999999 refuse the whole line.
INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveParsing,
    testing::Values(PassiveCase{"standard", "227 Entering Passive Mode (10,0,0,7,0,21)\n", true, 0x0A000007, 21},
                    PassiveCase{"port256", "227 Entering Passive Mode (10,0,0,7,1,0).\n", true, 0x0A000007, 256},
                    PassiveCase{"spaces", "227 ok ( 127, 0,0,1, 4,1)\n", true, 0x7F000001, 1025},
                    PassiveCase{"noParentheses", "227 Entering Passive Mode 10,0,0,7,0,21\n", true, 0x0A000007, 21},
                    PassiveCase{"noParenthesesDot", "227 Entering Passive Mode. 127,0,0,1,4,1.\r\n", true, 0x7F000001,
                                1025},
                    PassiveCase{"equalsSign", "227 =10,0,0,7,1,0\n", true, 0x0A000007, 256},
                    PassiveCase{"portWord", "227 PORT 10,0,0,7,0,21\n", true, 0x0A000007, 21},
                    PassiveCase{"parenthesesWin", "227 1,2,3,4,5,6 then (10,0,0,7,0,21)\n", true, 0x0A000007, 21},
                    PassiveCase{"bareFiveNumbers", "227 Entering Passive Mode 10,0,0,7,0\n", false, 0, 0},
                    PassiveCase{"bareSigned", "227 =-10,0,0,7,0,21\n", false, 0, 0},
                    PassiveCase{"bareTooLarge", "227 Entering Passive Mode 10,0,0,300,0,21\n", false, 0, 0},
                    PassiveCase{"codeIsNoNumber", "227,0,0,7,0,21\n", false, 0, 0},
                    PassiveCase{"longDigitRun", "227 x 1270,0,0,1,4,1\n", false, 0, 0},
                    PassiveCase{"nothingBefore", "(10,0,0,7,0,21)\n", true, 0x0A000007, 21},
                    PassiveCase{"fiveNumbers", "227 x (10,0,0,7,0)\n", false, 0, 0},
                    PassiveCase{"tooLarge", "227 x (10,0,0,256,0,21)\n", false, 0, 0},
                    PassiveCase{"negative", "227 x (10,0,0,-1,0,21)\n", false, 0, 0},
                    PassiveCase{"hugeNumber", "227 x (10,0,0,99999999999,0,21)\n", false, 0, 0},
                    PassiveCase{"unclosed", "227 x (10,0,0,7,0,21\n", true, 0x0A000007, 21},
                    PassiveCase{"empty", "", false, 0, 0}),
    [](const testing::TestParamInfo<PassiveCase>& info) { return std::string(info.param.name); });

// --- PWD ------------------------------------------------------------------------------------

TEST(PathReply, ReadsTheQuotedDirectory)
{
    bool absolute = false;
    // A trailing slash is dropped, but never the last one left: "/" and "///" both give "/".
    EXPECT_EQ(KSFTPPathReply::parse("257 \"/home/guest/\" is current directory.\n", &absolute), QByteArray("/home/guest"));
    EXPECT_TRUE(absolute);
    EXPECT_EQ(KSFTPPathReply::parse("257 \"/\"\n", &absolute), QByteArray("/"));
    EXPECT_EQ(KSFTPPathReply::parse("257 \"///\"\n", &absolute), QByteArray("/"));
    // Without a leading slash the path is cut at the colon and reported as not absolute.
    EXPECT_EQ(KSFTPPathReply::parse("257 \"DISK$USER:[GUEST]\"\n", &absolute), QByteArray("DISK$USER"));
    EXPECT_FALSE(absolute);
    // Within the quotes a doubled quote stands for one and does not end the path. The flag
    // argument may be left out.
    EXPECT_EQ(KSFTPPathReply::parse("257 \"/a \"\"quoted\"\" b\" created\n"), QByteArray("/a \"quoted\" b"));
    // An empty quoted path is still an answer, unlike the two lines below, where a missing or
    // unclosed quote gives no value at all.
    EXPECT_EQ(KSFTPPathReply::parse("257 \"\"\n"), QByteArray(""));
    EXPECT_FALSE(KSFTPPathReply::parse("257 /home/guest\n").has_value());
    EXPECT_FALSE(KSFTPPathReply::parse("257 \"/home\n").has_value());
}

} // namespace

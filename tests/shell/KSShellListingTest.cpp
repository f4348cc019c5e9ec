// The shell listing parser: single lines of every form, whole uuencoded answers with error
// text in front, and the real output of GNU ls and busybox ls on a folder of awkward names.
#include "shell/KSShellListingParser.h"

#include "util/KSCharacterEncoding.h"

#include "KSChildProcess.h"
#include "KSFixtureGTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Lines without a year are dated against this moment, taking the latest year that does not put
// them after it: "Jun 12 10:30" becomes 1998, "Oct 12 10:30" becomes 1997.
const QDateTime kCutoff(QDate(1998, 6, 15), QTime(12, 0));

// An ownerWidth of 0 means that no width was measured, so the columns are told apart by their
// spaces alone.
KSShellListingParser parser(int ownerWidth = 0, bool isRoot = false, unsigned encoding = KSCharacterEncoding::UTF8)
{
    KSShellListingOptions options;
    options.ownerNameLength = ownerWidth;
    options.cutoff = kCutoff;
    options.isRoot = isRoot;
    options.encoding = encoding;
    return KSShellListingParser(options);
}

// tokenize takes a writable range, so it gets a copy: data() detaches the buffer from the caller's
// bytes. The buffer is gone when this returns, so the listing has to own its text.
KSShellListing listingOf(const KSShellListingParser& p, const QByteArray& text)
{
    QByteArray buffer = text;
    return p.tokenize(buffer.data(), buffer.data() + buffer.size());
}

TEST(KSShellListingParser, ReadsEveryFormOfLine)
{
    const struct {
        const char* line;
        const char* name;
        // 100 is a plain file, 107 one with an execute bit, 1 a directory, -1 a symbolic link and
        // -8 a device.
        int type;
        // The special letters add to the plain bits. In "rwxr-sr-T" the "s" gives 02000 and
        // execute, while the "T" gives 01000 without execute: 03754. The "l" in "rw-r-lr--" gives
        // 02000 without execute: 02644.
        int mode;
        // Directories are expected with -1 and devices with 0, whatever the size column holds; a
        // device has its two numbers there.
        double size;
        const char* owner;
        const char* group;
        // Set for links alone. The plain file "odd -> no" keeps the arrow as part of its name.
        const char* target;
        // An unknown month such as "Bad" leaves the date invalid but keeps the entry with its name
        // and size.
        QDateTime date;
    } cases[] = {
        {"-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt", "notes.txt", 100, 0644, 1234, "owner",
         "staff", "", QDateTime(QDate(1997, 10, 12), QTime(10, 30))},
        {"-rw-r--r--   1 owner    staff        1234 Jun 12 10:30 june", "june", 100, 0644, 1234, "owner", "staff", "",
         QDateTime(QDate(1998, 6, 12), QTime(10, 30))},
        {"-rwsr-xr-x   1 root     bin         8192 Mar  3  1997 prog", "prog", 107, 04755, 8192, "root", "bin", "",
         QDateTime(QDate(1997, 3, 3), QTime(0, 0))},
        {"lrwxrwxrwx   1 owner    staff          11 Oct 12 10:30 lib -> /usr/lib", "lib", -1, 0777, 11, "owner",
         "staff", "/usr/lib", QDateTime(QDate(1997, 10, 12), QTime(10, 30))},
        {"crw-rw-rw-   1 root     sys       11, 42 Oct 12 10:30 tty", "tty", -8, 0666, 0, "root", "sys", "",
         QDateTime(QDate(1997, 10, 12), QTime(10, 30))},
        {"brw-rw----   1 root     disk      8 0x1f Oct 12 10:30 sda", "sda", -8, 0660, 0, "root", "disk", "",
         QDateTime(QDate(1997, 10, 12), QTime(10, 30))},
        {"drwxr-xr-x+  3 owner    staff         512 Oct 12  1997 with space", "with space", 1, 0755, -1, "owner",
         "staff", "", QDateTime(QDate(1997, 10, 12), QTime(0, 0))},
        {"drwxrwxrwt123 root     root         4096 Jan  1  2000 glued", "glued", 1, 01777, -1, "root", "root", "",
         QDateTime(QDate(2000, 1, 1), QTime(0, 0))},
        {"-rwxr-sr-T   1 a        b              0 Feb 28 23:59 odd -> no", "odd -> no", 107, 03754, 0, "a", "b", "",
         QDateTime(QDate(1998, 2, 28), QTime(23, 59))},
        {"-rw-r-lr--   1 a        b              5 Bad 12 10:30 nodate", "nodate", 100, 02644, 5, "a", "b", "",
         QDateTime()},
        {"-rw-r--r--    1 root     root           0 Dec 21 06:44 busybox", "busybox", 100, 0644, 0, "root", "root", "",
         QDateTime(QDate(1997, 12, 21), QTime(6, 44))},
        {"-rw-r--r--   1 u g 3 Oct 12 10:30 caf\xc3\xa9.tar.gz", "caf\xc3\xa9.tar.gz", 100, 0644, 3, "u", "g", "",
         QDateTime(QDate(1997, 10, 12), QTime(10, 30))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const KSShellListing listing = listingOf(parser(), QByteArray("total 8\n") + c.line + "\n");
        ASSERT_EQ(listing.outcome, KSShellListing::Outcome::Listing);
        // first() needs a list that is not empty, so a line the parser dropped has to stop the
        // test here.
        ASSERT_EQ(listing.entries.size(), 1);
        const KSShellListingEntry& e = listing.entries.first();
        EXPECT_EQ(e.name, q(c.name));
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.permissions, c.mode);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.owner, q(c.owner));
        EXPECT_EQ(e.group, q(c.group));
        EXPECT_EQ(e.linkTarget, q(c.target));
        EXPECT_EQ(e.date, c.date);
    }
}

TEST(KSShellListingParser, MarksNamesAboveASCIIAndTheirExtension)
{
    const KSShellListing utf8 = listingOf(parser(), "total 1\n-rw-r--r-- 1 u g 3 Oct 12 10:30 caf\xc3\xa9.txt\n");
    ASSERT_EQ(utf8.entries.size(), 1);
    EXPECT_TRUE(utf8.entries.first().isUpperAscii);
    EXPECT_EQ(utf8.entries.first().extension, QStringLiteral("txt"));
    // The same letter as one byte, 0xE9 in Latin-1. The name must come out equal to the one
    // spelled with two bytes in UTF-8, so the encoding option decides how the bytes are read.
    const KSShellListing latin1 = listingOf(parser(0, false, KSCharacterEncoding::ISOLatin1),
                                            "total 1\n-rw-r--r-- 1 u g 3 Oct 12 10:30 caf\xe9\n");
    ASSERT_EQ(latin1.entries.size(), 1);
    EXPECT_EQ(latin1.entries.first().name, q("caf\xc3\xa9"));
    // Bytes that are no UTF-8 cannot name the file back: left out with a message.
    const KSShellListing bad = listingOf(parser(), "total 1\n-rw-r--r-- 1 u g 3 Oct 12 10:30 caf\xe9\n");
    EXPECT_TRUE(bad.entries.isEmpty());
    EXPECT_EQ(bad.skipped.size(), 1);
}

TEST(KSShellListingParser, SelfParentAndMalformedLines)
{
    // The "." line fills self and ".." is dropped. "feed", like the rest of a name with a line
    // feed in it, and the line with "x" for a size are passed over without ending the listing.
    const QByteArray text = "total 4\n"
                            "drwx--x---   2 me       us          512 Oct 12 10:30 .\n"
                            "drwxr-xr-x   9 root     root        512 Oct 12 10:30 ..\n"
                            "feed\n"
                            "-rw-r--r--   1 me       us            x Oct 12 10:30 nosize\n"
                            "-rw-r--r--   1 me       us            1 Oct 12 10:30 kept\n"
                            "crw-rw-rw-   1 root     sys       11; 42 Oct 12 10:30 baddevice\n"
                            "-rw-r--r--   1 me       us            1 Oct 12 10:30 after\n";
    const KSShellListing listing = listingOf(parser(), text);
    ASSERT_TRUE(listing.self.has_value());
    // "rwx--x---" is 7, 1 and 0.
    EXPECT_EQ(listing.self->permissions, 0710);
    EXPECT_EQ(listing.self->owner, QStringLiteral("me"));
    ASSERT_EQ(listing.entries.size(), 1); // the malformed device line ends the listing
    EXPECT_EQ(listing.entries.first().name, QStringLiteral("kept"));
    // For the root folder the same text gives no self, although its "." line is there.
    EXPECT_FALSE(listingOf(parser(0, true), text).self.has_value());
}

TEST(KSShellListingParser, OwnerRunIntoTheGroupIsCutAtTheMeasuredWidth)
{
    // With no space between owner and group the line is one column short, and without a width it
    // gives no entry. A width of 12 cuts after "averylongown" and leaves "staff" as the group.
    const QByteArray text = "total 1\n-rw-r--r--   1 averylongownstaff 1234 Oct 12 10:30 f\n";
    EXPECT_TRUE(listingOf(parser(0), text).entries.isEmpty());
    const KSShellListing listing = listingOf(parser(12), text);
    ASSERT_EQ(listing.entries.size(), 1);
    EXPECT_EQ(listing.entries.first().owner, QStringLiteral("averylongown"));
    EXPECT_EQ(listing.entries.first().group, QStringLiteral("staff"));
    EXPECT_EQ(listing.entries.first().size, 1234);
}

TEST(KSShellListingParser, NamesThatAreNoSingleEntryAreLeftOut)
{
    const KSShellListing listing = listingOf(parser(), "total 1\n"
                                                       "-rw-r--r-- 1 u g 1 Oct 12 10:30 a/b\n"
                                                       "-rw-r--r-- 1 u g 1 Oct 12 10:30 ok\n");
    // Unlike a malformed device line, a name with a slash does not end the listing: the next line
    // is still read, and the one left out is recorded in skipped.
    ASSERT_EQ(listing.entries.size(), 1);
    EXPECT_EQ(listing.entries.first().name, QStringLiteral("ok"));
    EXPECT_EQ(listing.skipped.size(), 1);
}

// The encoded form "filelist" answers with, made by the uuencode of the test's busybox.
QByteArray uuencoded(const QByteArray& text)
{
    // The text travels as an argument and printf '%s' prints it as it is, with no line feed added
    // and no percent sign interpreted. An argument cannot hold a NUL byte, so neither can the
    // text.
    const KSChildProcess::Outcome out =
        KSChildProcess::runExactly({"/bin/sh", "-c", "printf '%s' \"$1\" | busybox uuencode l", "sh", text}, {"PATH=/usr/bin:/bin"});
    // A non-fatal check, because GoogleTest's fatal ones return without a value and this function
    // has to return one.
    EXPECT_EQ(out.status, 0) << out.errors.toStdString();
    return out.output;
}

TEST(KSShellListingParser, DecodesTheAnswerAndSeparatesTheErrorText)
{
    // Has to come before the table, which runs busybox while it is being built.
    KS_REQUIRE_PEER(::access("/usr/bin/busybox", X_OK) == 0, "busybox is not installed");
    const QByteArray listing = "total 1\n-rw-r--r-- 1 u g 1 Oct 12 10:30 only\n";
    // Text in front of "begin" becomes the error text beside a valid listing, without its line
    // feed. With no "begin" at all, the whole answer is the error, line feed kept. Encoded text
    // that is no listing comes back decoded as the error. A lone NUL counts as no answer, like an
    // empty one.
    const struct {
        QByteArray answer;
        KSShellListing::Outcome outcome;
        const char* error;
        int entries;
    } cases[] = {
        {uuencoded(listing) + '\0', KSShellListing::Outcome::Listing, "", 1},
        {"ls: x: Permission denied\n" + uuencoded("total 0\n") + '\0', KSShellListing::Outcome::Listing,
         "ls: x: Permission denied", 0},
        {"sh: uuencode: not found\n", KSShellListing::Outcome::Error, "sh: uuencode: not found\n", 0},
        {uuencoded("ls: cannot open\n"), KSShellListing::Outcome::NotAListing, "ls: cannot open", 0},
        {QByteArray(1, '\0'), KSShellListing::Outcome::NoAnswer, "", 0},
        {"", KSShellListing::Outcome::NoAnswer, "", 0},
        {"begin 644 l\n", KSShellListing::Outcome::NotAListing, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        const KSShellListing result = parser().parseData(c.answer);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.errorText, q(c.error));
        EXPECT_EQ(result.entries.size(), c.entries);
    }
}

TEST(KSShellListingParser, DecodesEveryByteValue)
{
    KS_REQUIRE_PEER(::access("/usr/bin/busybox", X_OK) == 0, "busybox is not installed");
    QByteArray bytes;
    // Starts at 1 because uuencoded passes the bytes as a command argument, which a NUL would end.
    for (int i = 1; i < 256; ++i)
        bytes.append(char(i));
    // Encoding works in groups of three bytes and lines of 45. The lengths 1 and 2 leave a group
    // unfilled, 44 to 46 lie around the end of a full line, and 255 takes six lines, the last with
    // 30 bytes.
    for (int length : {0, 1, 2, 3, 44, 45, 46, 255}) {
        QByteArray encoded = uuencoded(bytes.left(length));
        // The decoder wants the first data line, so the "begin" line is stepped over. The closing
        // lines stay in the range, and the decoder has to stop at them by itself.
        char* body = encoded.data() + encoded.indexOf('\n') + 1;
        const qsizetype decoded = KSShellListingParser::uudecodeInPlace(body, encoded.data() + encoded.size());
        // The decoded bytes lie at the start of the same buffer. That works because four
        // characters give three bytes, so writing stays behind reading.
        EXPECT_EQ(QByteArray(body, decoded), bytes.left(length)) << length;
    }
}

TEST(KSShellListingParser, ShortEncodedLinesGiveOnlyTheBytesTheyHold)
{
    // "M" announces 45 bytes, but the line holds two characters: one byte, and nothing is
    // written past the characters read.
    QByteArray line = "M04\n";
    EXPECT_EQ(KSShellListingParser::uudecodeInPlace(line.data(), line.data() + 3), 1);
    // "0" stands for 16 and "4" for 20. The six bits of the first and the top two of the second
    // give 16 * 4 + 1 = 65, which is "A".
    EXPECT_EQ(line.at(0), 'A');
    // A length character with no data after it gives no bytes, whatever length it announces.
    QByteArray cut = "M";
    EXPECT_EQ(KSShellListingParser::uudecodeInPlace(cut.data(), cut.data() + cut.size()), 0);
}

// --- Real ls output ---------------------------------------------------------------------------

struct Lister {
    // Becomes the end of the test's name, so it may hold letters, digits and underscores only.
    const char* name;
    // Put in front of "$1" in a shell line, so it may hold options but must not name the folder
    // itself.
    const char* command;
    bool keepsControlCharacters; // busybox ls shows a tab as "?" whatever the locale
    bool escaped = false;        // ls -b: every name exact, in any locale
    const char* locale = "LC_ALL=C.UTF-8";
};

class KSShellListingRealTest : public ::testing::TestWithParam<Lister> {};

// "Oct 12 10:30 x" looks like a second date column, and "arrow -> x" like a link although it is a
// plain file. The names with spaces at the front or the end come out right only if exactly one
// space after the date is taken as the separator.
const char* const kAwkwardNames[] = {
    "with space", "-leading", "it's", "quote\"d", "$dollar", "`tick`", "caf\xc3\xa9", "arrow -> x",
    "  two leading", "trailing ", "*", "Oct 12 10:30 x",
};

TEST_P(KSShellListingRealTest, ReadsTheRealListingOfAwkwardNames)
{
    KS_REQUIRE_PEER(::access("/usr/bin/busybox", X_OK) == 0, "busybox is not installed");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList names;
    for (const char* name : kAwkwardNames)
        names << q(name);
    if (GetParam().keepsControlCharacters)
        names << q("tab\there");
    // Without -b the name with a line feed would spread over two lines of the listing and could
    // not be read back. The last name puts a backslash beside an arrow, so unescaping must neither
    // lose the backslash nor take the arrow for a link's.
    if (GetParam().escaped)
        names << q("line\nfeed") << q("back\\slash") << q("esc\x1b") << q("a\\ -> b");
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        // Four bytes, the size expected below for all plain files. The QFile closes at the end of
        // each round, so the size is on disk before ls runs.
        file.write("1234");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub dir")));
    // The target does not exist. ls -l prints the text stored in the link without following it, so
    // that is enough.
    ASSERT_TRUE(QFile::link(QStringLiteral("target with space"), dir.filePath(QStringLiteral("link name"))));
    QFile exe(dir.filePath(QStringLiteral("run.sh")));
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    // Sets the mode to exactly 0700 whatever the process's umask, so the test can compare it and
    // expect the executable type.
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    exe.close();

    // The environment is given in full, so the locale and the time zone of the machine do not
    // change the listing. The folder's path goes in as $1 and needs no quoting.
    const KSChildProcess::Outcome out = KSChildProcess::runExactly(
        {"/bin/sh", "-c", QByteArray(GetParam().command) + " \"$1\" | busybox uuencode l", "sh", dir.path().toLocal8Bit()},
        {"PATH=/usr/bin:/bin", GetParam().locale, "TZ=UTC"});
    ASSERT_EQ(out.status, 0) << out.errors.toStdString();
    KSShellListingOptions options;
    options.encoding = KSCharacterEncoding::UTF8;
    options.escapedNames = GetParam().escaped;
    // The NUL is added because a data answer from a connection ends with one, and the parser has
    // to take it as the end.
    const KSShellListing listing = KSShellListingParser(options).parseData(out.output + '\0');
    ASSERT_EQ(listing.outcome, KSShellListing::Outcome::Listing) << listing.errorText.toStdString();
    // Checked before the names are compared, so a name the parser refused is reported with its
    // message and not just as missing.
    EXPECT_TRUE(listing.skipped.isEmpty()) << listing.skipped.join('\n').toStdString();
    ASSERT_TRUE(listing.self.has_value());
    EXPECT_EQ(listing.self->type, 1);

    QStringList expected = names;
    expected << QStringLiteral("sub dir") << QStringLiteral("link name") << QStringLiteral("run.sh");
    // ls orders names by its locale and QStringList by character value, so both lists are sorted
    // before they are compared.
    expected.sort();
    QStringList got;
    for (const KSShellListingEntry& e : listing.entries) {
        got << e.name;
        SCOPED_TRACE(e.name.toStdString());
        EXPECT_TRUE(e.date.isValid());
        EXPECT_FALSE(e.owner.isEmpty());
        if (e.name == QLatin1String("sub dir")) {
            EXPECT_EQ(e.type, 1);
        } else if (e.name == QLatin1String("link name")) {
            EXPECT_EQ(e.type, -1);
            EXPECT_EQ(e.linkTarget, QStringLiteral("target with space"));
        } else if (e.name == QLatin1String("run.sh")) {
            EXPECT_EQ(e.type, 107);
            EXPECT_EQ(e.permissions, 0700);
        } else {
            EXPECT_EQ(e.type, 100);
            EXPECT_EQ(e.size, 4);
        }
    }
    // Comparing whole lists also finds an entry too many, such as a "..", or one name read as two.
    got.sort();
    EXPECT_EQ(got, expected);
}

// The two -lab rows differ in the locale alone. Under LC_ALL=C ls escapes the bytes above ASCII
// too, and the names must still come back the same.
INSTANTIATE_TEST_SUITE_P(Listers, KSShellListingRealTest,
                         ::testing::Values(Lister{"gnu_ls", "/bin/ls -la", true}, Lister{"busybox_ls", "busybox ls -la", false},
                                           Lister{"gnu_ls_escaped", "/bin/ls -lab", true, true},
                                           Lister{"gnu_ls_escaped_c_locale", "/bin/ls -lab", true, true, "LC_ALL=C"}),
                         [](const ::testing::TestParamInfo<Lister>& info) { return std::string(info.param.name); });

} // namespace

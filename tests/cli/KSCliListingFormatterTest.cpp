/*
 * Checks the text that KSCliListingFormatter makes from KSCliEntry lists: JSON lines for programs
 * and a long listing in the style of ls for people. Entries come from one shared helper, and many
 * tests compare the whole output, which pins spacing, key order and escapes together. The
 * functions that write to a stdio stream run against a memory stream and must give the same bytes
 * as those that return the text. Sorting, mode letters, string escapes and the range of sizes have
 * tests of their own.
 */
#include "cli/KSCliListingFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {
// Sets the four fields the tests vary. The rest keep their defaults, which stand for the unknown:
// an unset mtime, owner, group or link is null in JSON, and an unset mtime, owner or group is a
// dash in the long listing. A negative size is unknown too. Of the types used here, 1 is a folder,
// 100 a plain file and -1 a link, as the mode letters d, - and l show.
KSCliEntry entry(const char* name, int type, double size, int mode)
{
    KSCliEntry e;
    e.name = QString::fromUtf8(name);
    e.type = type;
    e.size = size;
    e.mode = mode;
    return e;
}
} // namespace

TEST(CliListingFormatterTest, JsonLinesCarryEveryKeyInOrderWithNullForTheUnknown)
{
    KSCliEntry file = entry("notes \"1\".txt", 100, 1234, 0644);
    file.mtime = QDateTime::fromSecsSinceEpoch(907749000, Qt::UTC);
    file.owner = QStringLiteral("guest");
    file.group = QStringLiteral("staff");
    KSCliEntry link = entry("lib", -1, 11, 0777);
    link.link = QStringLiteral("/usr/lib");
    const KSCliEntry dos = entry("Stuff", 1, -1, 0666);
    // Handed over as lib, notes, Stuff, the entries come back as Stuff, lib, notes, because
    // capital S (0x53) sorts before the small letters. The mode is a string of octal digits
    // without a leading zero, so 0644 gives "644".
    EXPECT_EQ(KSCliListingFormatter::jsonLines({link, file, dos}).toStdString(),
              "{\"name\":\"Stuff\",\"type\":1,\"size\":null,\"mtime\":null,\"mode\":\"666\",\"owner\":null,"
              "\"group\":null,\"link\":null}\n"
              "{\"name\":\"lib\",\"type\":-1,\"size\":11,\"mtime\":null,\"mode\":\"777\",\"owner\":null,"
              "\"group\":null,\"link\":\"/usr/lib\"}\n"
              "{\"name\":\"notes \\\"1\\\".txt\",\"type\":100,\"size\":1234,\"mtime\":907749000,\"mode\":\"644\","
              "\"owner\":\"guest\",\"group\":\"staff\",\"link\":null}\n");
}

TEST(CliListingFormatterTest, StreamedJsonLinesAreTheLinesSortedByName)
{
    KSCliEntryList entries{entry("zeta", 100, 1, 0644), entry("alpha", 1, -1, 0755), entry("mid", -1, 3, 0777)};
    // Made before the streaming call, which reorders the list. jsonLines also takes a temporary
    // list, so it has no hold on the caller's order, and the sorted order checked at the end comes
    // from writeJsonLines.
    const QByteArray whole = KSCliListingFormatter::jsonLines(entries);
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    KSCliListingFormatter::writeJsonLines(entries, out);
    // The buffer and length of a memory stream are valid only after a flush or close, so the
    // stream is closed before either is read.
    std::fclose(out);
    const QByteArray streamed(text, qsizetype(length));
    // The QByteArray holds its own copy, and the buffer from open_memstream belongs to the caller,
    // who must free it.
    std::free(text);
    EXPECT_EQ(streamed.toStdString(), whole.toStdString());
    EXPECT_TRUE(streamed.startsWith("{\"name\":\"alpha\""));
    EXPECT_EQ(entries.first().name, QStringLiteral("alpha")) << "sorted in place, not in a copy";
}

TEST(CliListingFormatterTest, JsonStringsEscapeControlsAndKeepUnicode)
{
    const QString text = QStringLiteral("a\\b\tc\u0001d\u00e9\U0001F600\n");
    EXPECT_EQ(KSCliListingFormatter::jsonString(text), QByteArray("\"a\\\\b\\tc\\u0001d\xc3\xa9\xf0\x9f\x98\x80\\n\""));
}

TEST(CliListingFormatterTest, ModeTextShowsTypeAndSpecialBits)
{
    struct Case {
        int type;
        int mode;
        const char* text;
    };
    // The type alone picks the first letter. A special bit takes the place of an x and is a small
    // letter if the x was set: 04755 gives rws, while 02644 has no group x and gives r-S. The
    // sticky bit does the same for others, with t for 01777 and T for 01770.
    const Case cases[] = {
        {1, 0755, "drwxr-xr-x"},  {100, 0644, "-rw-r--r--"}, {-1, 0777, "lrwxrwxrwx"},
        {100, 04755, "-rwsr-xr-x"}, {100, 02644, "-rw-r-Sr--"}, {1, 01777, "drwxrwxrwt"},
        {1, 01770, "drwxrwx--T"}, {-8, 0666, "crw-rw-rw-"}, {-5, 0, "s---------"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSCliListingFormatter::modeText(c.type, c.mode), QString::fromUtf8(c.text)) << c.text;
}

// The order of the output and one entry per name: a listing in name order stays as it is, any
// other is sorted by UTF-16 code units (as QString compares), and a name the server listed
// twice is one entry, the one listed last (a folder holds each name once). Entries before
// `from` are left where they are. Each entry's size tells which line it came from.
TEST(CliListingFormatterTest, SortingKeepsOneEntryPerNameTheLastListed)
{
    struct Case {
        const char* what;
        std::vector<const char*> names; // listed in this order; the size is the position
        qsizetype from;
        std::vector<std::pair<const char*, double>> expected;
    };
    // In the last case z and y stay in front although they are out of order. Only positions 2 to 4
    // (b, a, b) are sorted, and of the two b entries the one from position 4 is kept.
    const Case cases[] = {
        {"already in order", {"a", "b", "c"}, 0, {{"a", 0}, {"b", 1}, {"c", 2}}},
        {"reversed", {"c", "b", "a"}, 0, {{"a", 2}, {"b", 1}, {"c", 0}}},
        {"a name twice in a row", {"a", "b", "b", "c"}, 0, {{"a", 0}, {"b", 2}, {"c", 3}}},
        {"a name twice far apart", {"b", "a", "c", "b"}, 0, {{"a", 1}, {"b", 3}, {"c", 2}}},
        {"a name three times", {"x", "x", "x"}, 0, {{"x", 2}}},
        {"capitals first, letters beyond ASCII last", {"\xc3\xa9", "z", "Z"}, 0,
         {{"Z", 2}, {"z", 1}, {"\xc3\xa9", 0}}},
        {"only from the given entry on", {"z", "y", "b", "a", "b"}, 2, {{"z", 0}, {"y", 1}, {"a", 3}, {"b", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KSCliEntryList entries;
        for (size_t i = 0; i < c.names.size(); ++i)
            entries.append(entry(c.names[i], 100, double(i), 0644));
        KSCliListingFormatter::sortByName(entries, c.from);
        // Standard strings and pairs are used so that a failed comparison prints readable names
        // and sizes.
        std::vector<std::pair<std::string, double>> got;
        for (const KSCliEntry& e : entries)
            got.emplace_back(e.name.toStdString(), e.size);
        std::vector<std::pair<std::string, double>> expected;
        // The names must become strings first: pairs of const char* would compare addresses, not
        // text.
        for (const auto& [name, size] : c.expected)
            expected.emplace_back(QString::fromUtf8(name).toStdString(), size);
        EXPECT_EQ(got, expected);
    }
}

// The long listing written line by line is the long listing: the same widths, dates and
// order.
TEST(CliListingFormatterTest, StreamedLongListingIsTheLongListing)
{
    // A fixed time keeps the date column the same on any day. The February entry is recent and
    // shows its time of day, while the one from 1998 shows its year instead.
    const QDateTime now(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    KSCliEntry recent = entry("b.txt", 100, 123456, 0644);
    recent.mtime = QDateTime(QDate(2024, 2, 3), QTime(9, 5), Qt::UTC);
    recent.owner = QStringLiteral("alice");
    KSCliEntry old = entry("a-dir", 1, -1, 0755);
    old.mtime = QDateTime(QDate(1998, 10, 12), QTime(10, 30), Qt::UTC);
    old.group = QStringLiteral("a-long-group");
    KSCliEntryList entries{recent, old, entry("c", -1, 3, 0777)};
    const QByteArray whole = KSCliListingFormatter::longListing(entries, now);
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    KSCliListingFormatter::writeLongListing(entries, out, now);
    std::fclose(out);
    const QByteArray streamed(text, qsizetype(length));
    std::free(text);
    EXPECT_EQ(streamed.toStdString(), whole.toStdString());
    // Compared with literal text as well, since two equal outputs could share the same mistake.
    // The widest values set the columns: alice (5), a-long-group (12) and 123456 (6).
    EXPECT_EQ(streamed.toStdString(), "drwxr-xr-x -     a-long-group      - Oct 12  1998 a-dir\n"
                                      "-rw-r--r-- alice -            123456 Feb 03 09:05 b.txt\n"
                                      "lrwxrwxrwx -     -                 3 -            c\n");
}

TEST(CliListingFormatterTest, LongListingAlignsColumnsAndDatesLikeLs)
{
    const QDateTime now(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    KSCliEntry recent = entry("b.txt", 100, 5, 0644);
    recent.mtime = QDateTime(QDate(2024, 2, 3), QTime(9, 5), Qt::UTC);
    recent.owner = QStringLiteral("alice");
    recent.group = QStringLiteral("g");
    KSCliEntry old = entry("a-dir", 1, 4096, 0755);
    old.mtime = QDateTime(QDate(1998, 10, 12), QTime(10, 30), Qt::UTC);
    old.owner = QStringLiteral("bob");
    old.group = QStringLiteral("staff");
    // The line feed in the name must be shown as \x0a, or this entry would take up two lines.
    KSCliEntry link = entry("c\nline", -1, 3, 0777);
    link.link = QStringLiteral("x");
    // Owner and group are padded on the right, sizes on the left: 4096 makes the column four wide,
    // so 5 gets three spaces before it.
    EXPECT_EQ(KSCliListingFormatter::longListing({recent, link, old}, now).toStdString(),
              "drwxr-xr-x bob   staff 4096 Oct 12  1998 a-dir\n"
              "-rw-r--r-- alice g        5 Feb 03 09:05 b.txt\n"
              "lrwxrwxrwx -     -        3 -            c\\x0aline -> x\n");
}

TEST(CliListingFormatterTest, LongListingShowsEveryServerTextEscaped)
{
    // A hostile listing: a link target writing the clipboard (OSC 52), an owner clearing the
    // screen, a group with a C1 CSI, a name with DEL and a tab.
    KSCliEntry link = entry("ev\x7fil\tname", -1, 3, 0777);
    link.link = QStringLiteral("\x1b]52;c;cm0gLXJmIH4=\x07/target");
    link.owner = QStringLiteral("\x1b[2Jroot");
    link.group = QStringLiteral("st\u009b31maff");
    // No current time is passed. The entry has no mtime, so its date is a dash and the clock plays
    // no part.
    const QByteArray listing = KSCliListingFormatter::longListing({link});
    EXPECT_EQ(listing.toStdString(),
              "lrwxrwxrwx \\x1b[2Jroot st\\x9b31maff 3 -            ev\\x7fil\\x09name -> "
              "\\x1b]52;c;cm0gLXJmIH4=\\x07/target\n");
    // Decoded again so that characters are tested, not bytes: UTF-8 continuation bytes also lie in
    // 0x80 to 0x9f and would be taken for C1 controls.
    const QString text = QString::fromUtf8(listing);
    // The last character is left out because it is the line feed that ends the listing.
    for (const QChar c : text.chopped(1))
        EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) << int(c.unicode());
}

TEST(CliListingFormatterTest, JsonEscapesEveryControlCharacterAndKeepsTheTextExact)
{
    struct Case {
        // A QString, because a lone surrogate has no valid UTF-8 form and could not be given as a
        // char literal.
        QString text;
        const char* json;
    };
    // The literal "a\x7f" "b" is split because a \x escape takes in all hex digits that follow, b
    // among them. The x between d800 and dc00 keeps them from forming a pair, so each is escaped,
    // whereas the real pair of U+1F600 is written as UTF-8.
    const Case cases[] = {
        {QStringLiteral("\x1b]52;c;eA==\x07"), "\"\\u001b]52;c;eA==\\u0007\""},
        {QStringLiteral("a\x7f" "b"), "\"a\\u007fb\""},
        {QStringLiteral("x\u009b" "2J\u0080\u009f"), "\"x\\u009b2J\\u0080\\u009f\""},
        {QStringLiteral("\u00a0\u00e9"), "\"\xc2\xa0\xc3\xa9\""}, // not controls: as they are
        {QStringLiteral("a\u2028b\u2029"), "\"a\\u2028b\\u2029\""},
        {QString(QChar(0xd800)) + QLatin1Char('x') + QChar(0xdc00), "\"\\ud800x\\udc00\""},
        {QStringLiteral("\U0001F600"), "\"\xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSCliListingFormatter::jsonString(c.text).toStdString(), std::string(c.json)) << c.json;
}

TEST(CliListingFormatterTest, SizesNoIntegerHoldsAreUnknown)
{
    struct Case {
        double size;
        const char* json;  // the "size" value
        const char* shown; // the long listing's size column
    };
    // Doubles just below 2^63 are 1024 apart, so this is the largest one that a signed 64-bit
    // integer can hold.
    const double largest = std::nextafter(9223372036854775808.0, 0.0); // 2^63 - 1024
    // Converting a double outside the integer's range is undefined in C++, so the range has to be
    // settled before the conversion. NaN compares false with every number, so it must not pass as
    // being in range.
    const Case cases[] = {
        {0, "0", "0"},
        {1234, "1234", "1234"},
        {4294967296.0, "4294967296", "4294967296"},
        {largest, "9223372036854774784", "9223372036854774784"},
        {9223372036854775808.0, "null", "-"}, // 2^63
        {1.8446744073709552e19, "null", "-"}, // 2^64
        {1e300, "null", "-"},
        {std::numeric_limits<double>::infinity(), "null", "-"},
        {std::numeric_limits<double>::quiet_NaN(), "null", "-"},
        {-1, "null", "-"},
    };
    for (const Case& c : cases) {
        const KSCliEntry e = entry("f", 100, c.size, 0644);
        const QByteArray json = KSCliListingFormatter::jsonLine(e);
        // The key in front and the comma behind pin the whole value; a bare 1234 would also be
        // found in 12345.
        EXPECT_TRUE(json.contains(",\"size\":" + QByteArray(c.json) + ",")) << json.constData();
        const QByteArray listing = KSCliListingFormatter::longListing({e});
        // With a single entry each column is as wide as its own text, so no padding comes before
        // the size.
        EXPECT_TRUE(listing.startsWith("-rw-r--r-- - - " + QByteArray(c.shown) + " ")) << listing.constData();
    }
}

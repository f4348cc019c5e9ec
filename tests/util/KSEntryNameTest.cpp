/*
 * Two tables check how text from a file listing is judged. The first decides whether a name is a
 * single path component, the second finds where the entries begin after a "total" line. Names go
 * through both the byte and the string overload, which must agree.
 */
#include "util/KSEntryName.h"
#include "util/KSListingTotalLine.h"

#include <gtest/gtest.h>

TEST(KSEntryNameTest, ASingleNameIsOnePathComponent)
{
    struct Case {
        QByteArray name;
        char separator;
        bool single;
    };
    // The name with a NUL inside is built with its length, 3, because a plain literal would be cut
    // at the NUL and pass as "x".
    const Case cases[] = {
        {"file.txt", '/', true},
        {"...", '/', true},
        {"..hidden", '/', true},
        {".profile", '/', true},
        {"back\\slash", '/', true},
        {" ..", '/', true}, // a name of its own on a host that keeps blanks
        {"", '/', false},
        {".", '/', false},
        {"..", '/', false},
        {"a/b", '/', false},
        {"/", '/', false},
        {"../etc", '/', false},
        {QByteArray("x\0y", 3), '/', false},
        {"a\\b", '\\', false},     // the file system's own separator
        {"a/b", '\\', false},      // "/" is refused whatever the separator
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KSEntryName::isSingle(c.name, c.separator), c.single) << c.name.constData();
        EXPECT_EQ(KSEntryName::isSingle(QString::fromLatin1(c.name), QLatin1Char(c.separator)), c.single)
            << c.name.constData();
    }
}

TEST(KSListingTotalLineTest, EntriesBeginAfterTheTotalLine)
{
    struct Case {
        const char* what;
        QByteArray text;
        bool begins;
        qsizetype entries; // offset of the first entry; -1: no total line
    };
    // The offset counts the line feed: "total 6\r\n" is 9 bytes long, and a greeting of 16 bytes
    // plus "total 2\n" with 8 gives 24.
    const Case cases[] = {
        {"total first", "total 6\r\n-rw x\r\n", true, 9},
        {"total without a count", "total\nrest", true, 6},
        {"a greeting before the total", "Listing of /pub\ntotal 2\nfile", false, 24},
        {"total as the only line, no line feed", "total 0", true, 7},
        {"a complaint", "550 No such file\r\n", false, -1},
        {"the word without its blank is not a total line later on", "x\nsubtotal1\n", false, -1},
        {"empty", "", false, -1},
    };
    for (const Case& c : cases) {
        const char* start = c.text.constData();
        const char* end = start + c.text.size();
        EXPECT_EQ(KSListingTotalLine::beginsWithTotal(c.text), c.begins) << c.what;
        const char* entries = KSListingTotalLine::entriesStart(start, end);
        // A null pointer means no total line and is shown as -1. A total line without entries
        // gives the end of the text instead, here offset 7.
        EXPECT_EQ(entries ? entries - start : -1, c.entries) << c.what;
    }
    EXPECT_TRUE(KSListingTotalLine::holdsOnlyTheTotalLine("total 0\r\n"));
    // A line holding just blanks after the total does not count as an entry.
    EXPECT_TRUE(KSListingTotalLine::holdsOnlyTheTotalLine("total 0\r\n \r\n"));
    EXPECT_FALSE(KSListingTotalLine::holdsOnlyTheTotalLine("total 1\r\n-rw x\r\n"));
}

/*
 * Compares the escaped form of text and raw bytes, character by character, with tables of expected
 * results. The first test passes QString input through from, the second passes bytes through
 * fromUtf8, and each result is also scanned by holdsControl, which does not depend on the class
 * under test. The first test further checks that isPrintable agrees with from and that a second
 * pass changes nothing.
 */
#include "util/KSPrintableText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using LineBreaks = KSPrintableText::LineBreaks;

// A raw control character anywhere in the text: C0, DEL or C1.
bool holdsControl(const QString& text, LineBreaks lineBreaks)
{
    for (const QChar c : text) {
        const char16_t v = c.unicode();
        // Only the line feed is exempt, and only with Kept; a tab or carriage return counts as a
        // control in both modes.
        if (v == u'\n' && lineBreaks == LineBreaks::Kept)
            continue;
        // The second range is DEL followed by C1, so U+00A0 is let through. Direction marks and
        // separators such as U+202E are not seen by this scan; the comparison with the expected
        // text covers them.
        if (v < 0x20 || (v >= 0x7f && v <= 0x9f))
            return true;
    }
    return false;
}

} // namespace

TEST(KSPrintableTextTest, ControlCharactersAndDirectionMarksAreShownEscaped)
{
    struct Case {
        const char* what;
        QString text;
        LineBreaks lineBreaks;
        QString expected;
    };
    const Case cases[] = {
        {"plain text is unchanged", u"readme.txt"_s, LineBreaks::Escaped, u"readme.txt"_s},
        {"letters of every script stay", u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600"_s, LineBreaks::Escaped,
         u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600"_s},
        {"a backslash stays", u"C:\\x"_s, LineBreaks::Escaped, u"C:\\x"_s},
        {"OSC 52 clipboard write", u"\x1b]52;c;aGVsbG8=\x07"_s, LineBreaks::Escaped, u"\\x1b]52;c;aGVsbG8=\\x07"_s},
        {"screen clear", u"\x1b[2J\x1b[H"_s, LineBreaks::Escaped, u"\\x1b[2J\\x1b[H"_s},
        {"C1 CSI", u"a\u009b31mb"_s, LineBreaks::Escaped, u"a\\x9b31mb"_s},
        {"C1 OSC and ST", u"\u009d0;title\u009c"_s, LineBreaks::Escaped, u"\\x9d0;title\\x9c"_s},
        {"first and last C1", u"\u0080\u009f\u00a0"_s, LineBreaks::Escaped, u"\\x80\\x9f\u00a0"_s},
        {"DEL", u"a\x7f" "b"_s, LineBreaks::Escaped, u"a\\x7fb"_s},
        {"NUL", QString(QChar(0)) + u"x"_s, LineBreaks::Escaped, u"\\x00x"_s},
        {"tab", u"a\tb"_s, LineBreaks::Escaped, u"a\\x09b"_s},
        {"tab with line breaks kept", u"a\tb"_s, LineBreaks::Kept, u"a\\x09b"_s},
        {"line breaks escaped", u"one\r\ntwo"_s, LineBreaks::Escaped, u"one\\x0d\\x0atwo"_s},
        {"line feeds kept, CR escaped", u"one\r\ntwo\nthree"_s, LineBreaks::Kept, u"one\\x0d\ntwo\nthree"_s},
        {"right-to-left override", u"evil\u202etxt.exe"_s, LineBreaks::Escaped, u"evil\\u202etxt.exe"_s},
        {"isolates and marks", u"\u2066a\u2069\u200f\u061c"_s, LineBreaks::Escaped, u"\\u2066a\\u2069\\u200f\\u061c"_s},
        {"line and paragraph separators", u"a\u2028b\u2029c"_s, LineBreaks::Kept, u"a\\u2028b\\u2029c"_s},
        {"unpaired surrogates", QString(QChar(0xd800)) + u"x"_s + QChar(0xdc01), LineBreaks::Escaped,
         u"\\ud800x\\udc01"_s},
    };
    for (const Case& c : cases) {
        const QString shown = KSPrintableText::from(c.text, c.lineBreaks);
        EXPECT_EQ(shown, c.expected) << c.what;
        EXPECT_FALSE(holdsControl(shown, c.lineBreaks)) << c.what;
        EXPECT_TRUE(KSPrintableText::isPrintable(shown, c.lineBreaks)) << c.what;
        // The input must count as printable exactly when escaping leaves it unchanged: readme.txt
        // does, a text with a tab does not.
        EXPECT_EQ(KSPrintableText::isPrintable(c.text, c.lineBreaks), c.text == c.expected) << c.what;
        // Showing the shown form again changes nothing.
        EXPECT_EQ(KSPrintableText::from(shown, c.lineBreaks), shown) << c.what;
    }
}

TEST(KSPrintableTextTest, BytesThatAreNotUTF8AreShownAsTheirValues)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QString expected;
    };
    // A malformed sequence is shown byte by byte: E2 82 cut short by z gives \xe2\x82 and then z.
    // U+009B shows as \x9b whether it came as C2 9B or as a bare 9B. The NUL row passes its
    // length, since a QByteArray made from a plain char pointer stops at the first zero.
    const Case cases[] = {
        {"ASCII", "226 Transfer complete.", u"226 Transfer complete."_s},
        {"valid two, three and four byte forms", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", u"\u00e9 \u20ac \U0001F600"_s},
        {"ESC as a byte", "550 \x1b[2Jgone", u"550 \\x1b[2Jgone"_s},
        {"C1 CSI in UTF-8", "x\xc2\x9b" "31m", u"x\\x9b31m"_s},
        {"a C1 byte on its own", "x\x9b" "31m", u"x\\x9b31m"_s},
        {"Latin-1 letter", "M\xfcll", u"M\\xfcll"_s},
        {"stray continuation byte", "a\x80" "b", u"a\\x80b"_s},
        {"overlong slash", "\xc0\xaf", u"\\xc0\\xaf"_s},
        {"overlong three-byte NUL", "\xe0\x80\x80", u"\\xe0\\x80\\x80"_s},
        {"encoded surrogate", "\xed\xa0\x80", u"\\xed\\xa0\\x80"_s},
        {"above U+10FFFF", "\xf4\x90\x80\x80", u"\\xf4\\x90\\x80\\x80"_s},
        {"sequence cut short at the end", "ok\xe2\x82", u"ok\\xe2\\x82"_s},
        {"sequence cut short by a letter", "\xe2\x82z", u"\\xe2\\x82z"_s},
        {"0xFF and 0xFE", "\xff\xfe", u"\\xff\\xfe"_s},
        {"NUL inside", QByteArray("a\0b", 3), u"a\\x00b"_s},
        {"right-to-left override in UTF-8", "a\xe2\x80\xae" "b", u"a\\u202eb"_s},
    };
    for (const Case& c : cases) {
        const QString shown = KSPrintableText::fromUtf8(c.bytes);
        EXPECT_EQ(shown, c.expected) << c.what;
        EXPECT_FALSE(holdsControl(shown, LineBreaks::Escaped)) << c.what;
    }
    // The same bytes keep their line feed with Kept and show \x0a when the argument is left out,
    // so Escaped is the default.
    EXPECT_EQ(KSPrintableText::fromUtf8("a\nb", LineBreaks::Kept), u"a\nb"_s);
    EXPECT_EQ(KSPrintableText::fromUtf8("a\nb"), u"a\\x0ab"_s);
}

/*
 * Pins down the exact results of the path, search, tokenizing and text-shortening helpers in
 * KSStringAdditions. Most tests run a table of literal cases through one helper, converting texts
 * with q and streaming the input into the failure message so that a bad row can be identified. The
 * shortening tests supply their own width function, so their results depend on no installed font.
 */
#include "util/KSStringAdditions.h"

#include <gtest/gtest.h>

#include <optional>

using namespace KSStringAdditions;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

const QChar Slash(QLatin1Char('/'));
const QChar Backslash(QLatin1Char('\\'));

} // namespace

TEST(KSStringAdditionsPaths, SplittingKeepsALeadingSeparatorAndDropsEmptyComponents)
{
    // A leading separator becomes a component of its own, which keeps absolute paths distinct:
    // "//a" gives "/" and "a", without the empty piece between. An empty path gives an empty list.
    struct Case { const char* path; char separator; QStringList expected; };
    const Case cases[] = {
        {"", '/', {}},
        {"/", '/', {"/"}},
        {"/a/b", '/', {"/", "a", "b"}},
        {"a/b/", '/', {"a", "b"}},
        {"a//b", '/', {"a", "b"}},
        {"//a", '/', {"/", "a"}},
        {"a", '/', {"a"}},
        {"C:\\Temp\\x", '\\', {"C:", "Temp", "x"}},
        {"\\a\\b", '\\', {"\\", "a", "b"}},
        {"/a\\b", '\\', {"/a", "b"}}, // only the given separator cuts
    };
    for (const Case& c : cases)
        EXPECT_EQ(pathComponentsWithSeparator(q(c.path), QLatin1Char(c.separator)), c.expected) << c.path;
}

TEST(KSStringAdditionsPaths, JoiningAddsTheSeparatorOnlyWhenMissing)
{
    // An empty base swallows the component: "" and "a" give "". An empty component adds no
    // separator, and only the given separator counts as already present, hence "a/\b".
    struct Case { const char* base; const char* component; char separator; const char* expected; };
    const Case cases[] = {
        {"/", "a", '/', "/a"},
        {"", "a", '/', ""},
        {"/a", "", '/', "/a"},
        {"/a", "b", '/', "/a/b"},
        {"/a/", "b", '/', "/a/b"},
        {"C:\\Temp", "x", '\\', "C:\\Temp\\x"},
        {"C:\\", "x", '\\', "C:\\x"},
        {"a/", "b", '\\', "a/\\b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringByAppendingPathComponent(q(c.base), q(c.component), QLatin1Char(c.separator)), q(c.expected))
            << c.base << " + " << c.component;
    }
}

TEST(KSStringAdditionsPaths, ParentPathFallsBackToTheSeparatorAndIsMissingForTheRoot)
{
    // The cut falls at the last separator, even a trailing one, so "/a/b/" gives "/a/b". If
    // nothing precedes the cut, or there is no separator, the separator itself is the parent. The
    // empty path and the bare separator have none.
    struct Case { const char* path; char separator; std::optional<const char*> expected; };
    const Case cases[] = {
        {"/a/b", '/', "/a"},
        {"/a", '/', "/"},
        {"a", '/', "/"},
        {"a/b", '/', "a"},
        {"/a/b/", '/', "/a/b"},
        {"/", '/', std::nullopt},
        {"", '/', std::nullopt},
        {"C:\\Temp\\x", '\\', "C:\\Temp"},
        {"\\", '\\', std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QString> parent = stringByDeletingLastPathComponent(q(c.path), QLatin1Char(c.separator));
        // Must stay fatal: once both sides agree, a present parent guarantees that c.expected
        // holds a value, which the dereference below needs.
        ASSERT_EQ(parent.has_value(), c.expected.has_value()) << c.path;
        if (parent) {
            EXPECT_EQ(*parent, q(*c.expected)) << c.path;
        }
    }
}

TEST(KSStringAdditionsPaths, LastComponentCutsAtEitherSlash)
{
    // Slash and backslash cut whatever separator is passed, and the separator cuts too, as ":"
    // shows. A lone slash comes back whole, while "/a/" has an empty last component.
    struct Case { const char* path; char separator; const char* expected; };
    const Case cases[] = {
        {"", '/', ""},
        {"/", '/', "/"},
        {"\\", '\\', "\\"},
        {"/a/b", '/', "b"},
        {"a", '/', "a"},
        {"dir\\file", '/', "file"},
        {"C:\\Temp/x", '\\', "x"},
        {"/a/", '/', ""},
        {"vol:dir:file", ':', "file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lastPathComponent(q(c.path), QLatin1Char(c.separator)), q(c.expected)) << c.path;
}

TEST(KSStringAdditionsPaths, IncludesPathIsAPlainPrefixTest)
{
    // The prefix need not end at a component boundary, so "/usr/lo" matches "/usr/local". An empty
    // prefix matches, a missing one does not.
    EXPECT_TRUE(includesPath(q("/usr/local"), q("/usr/lo")));
    EXPECT_TRUE(includesPath(q("/usr/local"), q("/usr/local")));
    EXPECT_TRUE(includesPath(q("/usr"), q("")));
    EXPECT_FALSE(includesPath(q("/usr"), q("/usr/local")));
    EXPECT_FALSE(includesPath(q("/usr/local"), q("/USR")));
    EXPECT_FALSE(includesPath(q("/usr/local"), std::nullopt));
}

TEST(KSStringAdditions, UnixStringTurnsBackslashesUnlessTheTextIsAlreadyAbsolute)
{
    // A leading "/" leaves the whole text untouched, later backslashes included. A drive prefix
    // has no such effect, so "C:\x y" is converted.
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"", ""},
        {"dir\\sub\\f", "dir/sub/f"},
        {"/a\\b", "/a\\b"},
        {"C:\\x y", "C:/x y"},
        {"\\lead", "/lead"},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unixString(q(c.text)), q(c.expected)) << c.text;
}

TEST(KSStringAdditions, ContainsStringHonoursCaseAndLiteralFlags)
{
    const QString precomposed = q("caf\u00e9");
    const QString decomposed = q("cafe\u0301");
    // An empty part counts as not found, even in an empty text, unlike with QString::contains.
    // With isASCII true, a precomposed "é" differs from "e" plus U+0301; with false they match,
    // also when ignoreCase is set.
    struct Case { QString text; QString part; bool ignoreCase; bool isASCII; bool expected; };
    const Case cases[] = {
        {q("Hello World"), q("World"), false, true, true},
        {q("Hello World"), q("world"), false, true, false},
        {q("Hello World"), q("world"), true, true, true},
        {q("Hello World"), q("WORLD"), true, false, true},
        {q("Hello"), q("Hello World"), false, true, false},
        {q("Hello"), q(""), false, true, false},
        {q(""), q("a"), true, false, false},
        {QString(), QString(), false, false, false},
        // Literal comparison sees code units; the other compares canonically equivalent forms.
        {precomposed, decomposed, false, true, false},
        {precomposed, decomposed, false, false, true},
        {decomposed, precomposed, false, false, true},
        {q("CAF\u00c9"), decomposed, true, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsString(c.text, c.part, c.ignoreCase, c.isASCII), c.expected)
            << c.text.toStdString() << " / " << c.part.toStdString() << " " << c.ignoreCase << c.isASCII;
    }
    EXPECT_TRUE(containsString(q("a.b.c"), q(".b")));
    EXPECT_FALSE(containsString(q("abc"), q("B")));
    EXPECT_FALSE(containsString(precomposed, decomposed)); // the short form is literal
}

TEST(KSStringAdditions, EqualityIgnoringCaseComparesLowerCaseForms)
{
    EXPECT_TRUE(isEqualToStringIgnoreCase(q("ReadMe.TXT"), q("readme.txt")));
    EXPECT_TRUE(isEqualToStringIgnoreCase(q("\u00c9T\u00c9"), q("\u00e9t\u00e9")));
    EXPECT_TRUE(isEqualToStringIgnoreCase(q(""), q("")));
    EXPECT_FALSE(isEqualToStringIgnoreCase(q("readme"), q("readme ")));
    EXPECT_FALSE(isEqualToStringIgnoreCase(q("a"), q("b")));
}

TEST(KSStringAdditions, IndexOfCharacterCountsFromTheStart)
{
    const QString text = q("a/b/c");
    // Results are offsets from start, not indexes into the text: from 2 in "a/b/c" the next slash
    // is at index 3, so the answer is 1. A start that is negative or at or past the end gives -1.
    struct Case { qsizetype start; char character; qsizetype expected; };
    const Case cases[] = {
        {0, '/', 1}, {1, '/', 0}, {2, '/', 1}, {4, '/', -1}, {0, 'c', 4},
        {3, 'c', 1}, {0, 'x', -1}, {5, '/', -1}, {-1, '/', -1}, {99, 'a', -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indexOfCharacter(text, QLatin1Char(c.character), c.start), c.expected)
            << c.character << " from " << c.start;
        const std::optional<qsizetype> found = findCharacter(text, QLatin1Char(c.character), c.start);
        EXPECT_EQ(found.value_or(-1), c.expected);
    }
    EXPECT_EQ(indexOfCharacter(text, QLatin1Char('b')), 2);
    EXPECT_EQ(indexOfCharacter(QString(), QLatin1Char('b')), -1);
    EXPECT_FALSE(findCharacter(text, QLatin1Char('z')).has_value());
}

TEST(KSStringAdditions, TokenizingSkipsDelimiterRunsAndLeadingWhiteSpace)
{
    // A delimiter as the very first character yields no token, and the whole text comes back as
    // the single entry: ",a" stays ",a". Later runs of delimiters act as one cut.
    struct Case { const char* text; const char* delimiters; QStringList expected; };
    const Case cases[] = {
        {"a,b,,c", ",", {"a", "b", "c"}},
        {",a", ",", {",a"}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {"a,b,", ",", {"a", "b"}},
        {"  a , b", ",", {"a ", "b"}},       // white space before a token is skipped, after it is kept
        {"a,b,   ", ",", {"a", "b"}},        // only white space left: no further token
        {"   ", ",", {"   "}},                // no token at all: the whole text
        {"a,;b;,c", ",;", {"a", "b", "c"}},
        {"a,,;x", ";", {"a,,", "x"}},
        {"x, ,y", ",", {"x", "y"}},           // white space between delimiters is skipped with them
        {"a b  c", " ", {"a", "b", "c"}},
        {"k=v", "", {"k=v"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenizeStringWithDelimiters(q(c.text), q(c.delimiters)), c.expected) << c.text;

    const auto isDigit = [](QChar c) { return c.isDigit(); };
    EXPECT_EQ(tokenizeStringWithDelimiters(q("ab12cd3e"), isDigit), QStringList({"ab", "cd", "e"}));
    EXPECT_EQ(tokenizeStringWithDelimiters(q("1ab"), isDigit), QStringList({"1ab"}));
}

TEST(KSStringAdditions, LineArrayDropsBlankLinesAndIndentation)
{
    // Only "\n" cuts, and trailing white space is kept, so "\r\n" leaves the "\r" on "one". A lone
    // "\n" comes back as it is, not as an empty list.
    struct Case { const char* text; QStringList expected; };
    const Case cases[] = {
        {"one\ntwo\n", {"one", "two"}},
        {"one\n\n\ntwo", {"one", "two"}},
        {"  one\n\ttwo  \n", {"one", "two  "}},
        {"one\r\ntwo", {"one\r", "two"}},
        {"", {""}},
        {"\n", {"\n"}},
        {"single", {"single"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineArray(q(c.text)), c.expected) << c.text;
}

namespace {

// A fixed-pitch font: every character 10 units wide, the ellipsis included.
qreal fixedPitch(const QString& text) { return 10.0 * text.size(); }

} // namespace

TEST(KSStringAdditions, ReduceToLengthKeepsWhatFitsBeforeOneEllipsis)
{
    const QString ellipsis(QChar(0x2026));
    // In 59, "abcde" plus the ellipsis still takes 60, so "abcd" plus the ellipsis at 50 is the
    // longest fit; an exact fit counts, as 40 shows. The empty result at 9.9 does not come from
    // measuring the ellipsis, since the last check returns one that measures 1000 against 12.
    // QString() equals an empty string, so null and empty are not told apart.
    struct Case { const char* text; qreal width; QString expected; };
    const Case cases[] = {
        {"abcdef", 9.9, QString()},
        {"abcdef", 60, q("abcdef")},
        {"abcdef", 100, q("abcdef")},
        {"abcdef", 59, q("abcd") + ellipsis},
        {"abcdef", 40, q("abc") + ellipsis},
        {"abcdef", 10, ellipsis},
        {"abcdef", 15, ellipsis},
        {"", 10, QString()},
        {"ab", 10, ellipsis},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reduceToLength(q(c.text), c.width, fixedPitch), c.expected) << c.text << " in " << c.width;

    // Stops at the ellipsis alone even when that does not fit either.
    EXPECT_EQ(reduceToLength(q("abc"), 12, [](const QString&) { return 1000.0; }), ellipsis);
}

TEST(KSStringAdditions, ReduceToLengthNeverSplitsASurrogatePair)
{
    const QString clef = q("\U0001D11E"); // two UTF-16 units
    const QString text = q("a") + clef + q("b");
    // Width in characters: a pair counts as one.
    const auto characters = [](const QString& t) { return 10.0 * t.toUcs4().size(); };
    // Text and "a" + clef + ellipsis both measure 30, so at 25 the clef must go as a unit, leaving
    // 20.
    const QString reduced = reduceToLength(text, 25, characters);
    EXPECT_EQ(reduced, q("a") + QChar(0x2026));
    // Moves the cut across the text; a high surrogate without the complete clef would mean a torn
    // pair.
    for (qreal width = 10; width <= 40; width += 5) {
        const QString r = reduceToLength(text, width, characters);
        EXPECT_FALSE(r.contains(clef.at(0)) && !r.contains(clef)) << width;
    }
}

/*
 * Exercises a property-list reader and writer from both ends: values must survive writing and
 * reading, given texts must yield exact values or errors, and saved files must be replaced whole.
 * Most tests walk a table and put the row's name or input in the failure message. The hand-picked,
 * hand-written and random values all go through roundTrips, which depends on isSameValue, whose
 * strictness has a test of its own. The tests that save files share a fixture with a fresh
 * temporary folder for each test.
 */
#include "util/KSPropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

namespace {

// (QString::fromUtf8 drops a leading U+FEFF, so cases that need one add it as a QChar.)
QString utf8(const char* text) { return QString::fromUtf8(text); }

// Keys end up sorted however the pairs are listed, and a key given twice would keep its last
// value, because insert replaces.
QVariantMap dict(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap map;
    for (const auto& [key, value] : entries)
        map.insert(key, value);
    return map;
}

QString textOf(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

// Writes, reads back and compares; answers the written text for the failure message.
::testing::AssertionResult roundTrips(const QVariant& value)
{
    // Each stage fails with its own message, so a report tells whether the writer refused the
    // value, the reader refused the text, or the values differ. From the second stage on, the
    // message includes the written text.
    QString error;
    const std::optional<QByteArray> text = KSPropertyList::write(value, &error);
    if (!text)
        return ::testing::AssertionFailure() << "write refused: " << error.toStdString();
    const KSPropertyListResult back = KSPropertyList::read(*text);
    if (!back.ok)
        return ::testing::AssertionFailure() << "re-read failed: " << back.error.toStdString() << "\n"
                                             << text->toStdString();
    if (!KSPropertyList::isSameValue(back.value, value))
        return ::testing::AssertionFailure() << "re-read differs from the value written:\n" << text->toStdString();
    // Equal values are not enough: writing what was read must give identical bytes, so that
    // loading and saving an unchanged document does not alter it.
    const std::optional<QByteArray> again = KSPropertyList::write(back.value);
    if (!again || *again != *text)
        return ::testing::AssertionFailure() << "writing the re-read value gave other bytes:\n" << text->toStdString();
    return ::testing::AssertionSuccess();
}

// Depth 0 is the bare string and depth 2 is ((core)). Only containers count towards MaxDepth, not
// the string in the middle: MaxDepth arrays must round-trip, and one more must be refused.
QVariant nestedArrays(int depth)
{
    QVariant value = QStringLiteral("core");
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

// Answers the permission bits with the set-ID and sticky bits, without the file type. A failed
// stat gives mode_t(-1), which no masked mode can equal, so a missing file cannot pass a mode
// check.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// The result of stat is not checked, so the answer means something only for a path that is known
// to exist.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// A file that cannot be opened looks the same as an empty one. Comparing with a written document
// still fails in that case, since such a text is never empty.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(KSPropertyList, ValuesRoundTripExactly)
{
    // These two fixtures send every byte value through the data form and every code point from 0
    // to 255, controls included, through the string form.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    QString latin1Range;
    for (char16_t c = 0; c < 256; ++c)
        latin1Range += QChar(c);

    struct Case { const char* name; QVariant value; };
    const Case cases[] = {
        {"empty string", QString()},
        {"bare word", QStringLiteral("FTP")},
        {"looks like a number", QStringLiteral("-12.5e3")},
        {"path with slashes", QStringLiteral("/home/user/dir/")},
        {"comment openers", QStringLiteral("a//b/*c*/")},
        {"lone slash", QStringLiteral("/")},
        {"syntax characters", QStringLiteral("= ; , ( ) { } < > \" ' \\ # % ? *")},
        {"spaces only", QStringLiteral("   ")},
        {"every named escape", QStringLiteral("\a\b\f\n\r\t\v\"\\")},
        {"NUL and DEL", QString(QChar(0)) + QStringLiteral("x") + QChar(0x7F)},
        {"all Latin-1 code points", latin1Range},
        {"non-ASCII text", utf8("Grüße, Ελληνικά, 日本語, עברית")},
        {"emoji outside the BMP", utf8("😀 and 🇩🇪 flags and 𝄞")},
        {"invisible and separator characters", QChar(0xFEFF) + utf8("start \u200B \u2028 \u2029 \u202E end")},
        {"non-characters", utf8("\uFFFE \uFFFF") + QString::fromUcs4(U"\U0010FFFF \U000E0001")},
        {"empty data", QByteArray()},
        {"every byte", everyByte},
        {"five bytes", QByteArray::fromHex("0102030405")},
        {"empty dictionary", QVariantMap()},
        {"empty array", QVariantList()},
        {"array of empty containers", QVariantList{QVariantMap(), QVariantList(), QString(), QByteArray()}},
        {"keys that need quotes",
         dict({{QString(), QStringLiteral("empty key")},
               {QStringLiteral("with space"), QStringLiteral("x")},
               {utf8("Schlüssel"), QStringLiteral("y")},
               {QStringLiteral("a=b;c"), QStringLiteral("z")},
               {QStringLiteral("line\nbreak"), QStringLiteral("w")}})},
        {"nested document",
         dict({{QStringLiteral("Viewers"),
                QVariantList{dict({{QStringLiteral("Frame"), QStringLiteral("{{10, 20}, {300, 400}}")},
                                   {QStringLiteral("Shelf"), QVariantList{QStringLiteral("/"), QStringLiteral("/tmp")}}}),
                             dict({})}},
               {QStringLiteral("Icon"), QByteArray::fromHex("89504e470d0a1a0a")},
               {QStringLiteral("Commands"),
                dict({{QStringLiteral("filelist"),
                       dict({{QStringLiteral("Format"), QStringLiteral("ls -la \"%@\"\n")},
                             {QStringLiteral("Prompt"), QStringLiteral("$ ")}})}})}})},
        {"deepest nesting allowed", nestedArrays(KSPropertyList::MaxDepth)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(roundTrips(c.value)) << c.name;
}

TEST(KSPropertyList, WritesSortedIndentedText)
{
    const QVariantMap value = dict({
        {QStringLiteral("Username"), QStringLiteral("bob")},
        {QStringLiteral("Empty"), QString()},
        {QStringLiteral("Data"), QByteArray::fromHex("00112233445566")},
        {QStringLiteral("Shelf"), QVariantList{QStringLiteral("/home/bob"), utf8("Grüße \"x\"\t\x01")}},
        {QStringLiteral("Nested"), dict({{QStringLiteral("None"), QVariantList()}, {QStringLiteral("Map"), QVariantMap()}})},
        {QStringLiteral("Emoji"), utf8("😀")},
    });
    // This one text fixes the layout: four spaces a level, a semicolon after each dictionary
    // entry, commas between array items but none after the last, empty containers on one line,
    // data in groups of four bytes, and a closing line feed. Simple words and paths go without
    // quotes. A tab has a short escape, while U+0001 needs \U0001. The literal is split after \x9F
    // so that the e is not read as another hex digit.
    const QByteArray expected = "{\n"
                                "    Data = <00112233 445566>;\n"
                                "    Emoji = \"\xF0\x9F\x98\x80\";\n"
                                "    Empty = \"\";\n"
                                "    Nested = {\n"
                                "        Map = {};\n"
                                "        None = ();\n"
                                "    };\n"
                                "    Shelf = (\n"
                                "        /home/bob,\n"
                                "        \"Gr\xC3\xBC\xC3\x9F" "e \\\"x\\\"\\t\\U0001\"\n"
                                "    );\n"
                                "    Username = bob;\n"
                                "}\n";
    const std::optional<QByteArray> text = KSPropertyList::write(value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(textOf(*text).toStdString(), textOf(expected).toStdString());

    // A hash holds its keys in no order; it is written in the same sorted order.
    QVariantHash hash;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        hash.insert(it.key(), it.value());
    EXPECT_EQ(KSPropertyList::write(hash), text);
}

TEST(KSPropertyList, WritesCharactersThatWouldNotSurviveAsEscapes)
{
    struct Case { QString value; const char* written; };
    // An escape holds one UTF-16 unit, so U+E0001 takes two: 0xE0001 - 0x10000 is 0xD0001, whose
    // upper ten bits 0x340 give DB40 and lower ten bits 1 give DC01. Visible letters such as é
    // stay as raw UTF-8. Two slashes force quotes because they would open a comment; a single
    // slash does not.
    const Case cases[] = {
        {QString(QChar(0)), "\"\\U0000\"\n"},
        {QString(QChar(0x85)), "\"\\U0085\"\n"},
        {utf8("\u2028"), "\"\\U2028\"\n"},
        {QString(QChar(0xFEFF)), "\"\\UFEFF\"\n"},
        {utf8("\uFFFF"), "\"\\UFFFF\"\n"},
        {QString::fromUcs4(U"\U000E0001"), "\"\\UDB40\\UDC01\"\n"},
        {utf8("é"), "\"\xC3\xA9\"\n"},
        {QStringLiteral("a//b"), "\"a//b\"\n"},
        {QStringLiteral("a/b"), "a/b\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSPropertyList::write(c.value), QByteArray(c.written)) << c.written;
}

TEST(KSPropertyList, ReadsEveryEscape)
{
    struct Case { const char* input; QString expected; };
    // The raw literals hand their backslashes to the reader untouched, while the ordinary ones
    // contain the real bytes and line break. An octal escape also ends early at a character that
    // is no octal digit, so \7x is a bell and then x. Two \U escapes that form a surrogate pair
    // join into one character: 0x10000 + (0x3D << 10) + 0x200 is 0x1F600.
    const Case cases[] = {
        {R"("\a\b\f\n\r\t\v\"\\")", QStringLiteral("\a\b\f\n\r\t\v\"\\")},
        {R"("\101\102")", QStringLiteral("AB")},
        {R"("\1011")", QStringLiteral("A1")}, // three octal digits at most
        {R"("\0")", QString(QChar(0))},
        {R"("\7x")", QStringLiteral("\ax")},
        {R"("\377\351")", utf8("ÿé")},      // octal values are Latin-1 code points
        {R"("\U00e9\u00E9")", utf8("éé")},
        {R"("\UD83D\UDE00")", utf8("😀")},
        {R"("\ud83d\ude00x")", utf8("😀x")},
        {"\"raw \xC3\xA9 and \xF0\x9F\x98\x80\"", utf8("raw é and 😀")},
        {"\"two\nlines\"", QStringLiteral("two\nlines")},
        {"\"\xEF\xBB\xBFkept\"", QChar(0xFEFF) + QStringLiteral("kept")}, // a byte-order mark inside a string is text
        {"\"a\" // a comment", QStringLiteral("a")},
    };
    for (const Case& c : cases) {
        const KSPropertyListResult result = KSPropertyList::read(QByteArray(c.input));
        ASSERT_TRUE(result.ok) << c.input << ": " << result.error.toStdString();
        EXPECT_EQ(result.value.typeId(), QMetaType::QString) << c.input;
        EXPECT_EQ(result.value.toString(), c.expected) << c.input;
    }
}

TEST(KSPropertyList, ReadsTheLooserForms)
{
    struct Case { const char* name; const char* input; QVariant expected; };
    // These layouts differ from what the writer produces but must still be read. White space in
    // data is ignored even between the two digits of a byte, so "1 b" is 1B. A brace inside a
    // comment closes nothing. Without outer braces, a word followed by '=' starts a list of
    // dictionary entries, whereas a word on its own is a plain string.
    const Case cases[] = {
        {"trailing comma", "( a, b, )", QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"comments everywhere", "/*x*/{//y\n a/*z*/=/**/b//w\n;/* } */}//end",
         dict({{QStringLiteral("a"), QStringLiteral("b")}})},
        {"bare string with a slash", "{ p = /usr/local/bin; }", dict({{QStringLiteral("p"), QStringLiteral("/usr/local/bin")}})},
        {"bare string ends at a comment", "(a/*x*/,b//y\n)", QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"white space inside data", "< 0a 1 b\n\t2c >", QByteArray::fromHex("0a1b2c")},
        {"upper-case data", "<DEADBEEF>", QByteArray::fromHex("deadbeef")},
        {"strings-file form", "a = b; \"c d\" = (e);\n",
         dict({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c d"), QVariantList{QStringLiteral("e")}}})},
        {"byte-order mark and CR LF", "\xEF\xBB\xBF{\r\n  a = b;\r\n}\r\n", dict({{QStringLiteral("a"), QStringLiteral("b")}})},
        {"single bare string", "  YES  ", QStringLiteral("YES")},
    };
    for (const Case& c : cases) {
        const KSPropertyListResult result = KSPropertyList::read(QByteArray(c.input));
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error.toStdString();
        EXPECT_TRUE(KSPropertyList::isSameValue(result.value, c.expected)) << c.name;
    }
}

TEST(KSPropertyList, ReadsAHandWrittenConnectionDocument)
{
    const QByteArray document = R"(// Saved connection to the build server.
{
    RemoteHostName = build.example.org;
    Username = "deploy";          /* the account used by the nightly job */
    FSRepProtocolName = FTP;
    AutoOpen = YES;
    MonitoresDocs = NO;
    InvalidationTime = 15;
    "Home Directory" = "/srv/www/Sites ünd Mehr";
    Viewers = (
        {
            Frame = "{{120, 80}, {640, 480}}";
            Shelf = ( "/", /srv/www, "/srv/www/a \"quoted\" name", );
            Columns = 3;
        },
    );
    Icon = <89504e47 0d0a1a0a>;
    Empty = {};
}
)";
    const KSPropertyListResult result = KSPropertyList::read(document);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const QVariantMap top = result.value.toMap();
    EXPECT_EQ(top.size(), 10);
    EXPECT_EQ(top.value("RemoteHostName").toString(), QStringLiteral("build.example.org"));
    EXPECT_EQ(top.value("Username").toString(), QStringLiteral("deploy"));
    // The format has no number kind, so an unquoted 15 is a string too, and converting it is left
    // to whoever uses the value.
    EXPECT_EQ(top.value("InvalidationTime").typeId(), QMetaType::QString);
    EXPECT_EQ(top.value("InvalidationTime").toString(), QStringLiteral("15"));
    EXPECT_EQ(top.value("Home Directory").toString(), utf8("/srv/www/Sites ünd Mehr"));
    EXPECT_EQ(top.value("Icon").toByteArray(), QByteArray::fromHex("89504e470d0a1a0a"));
    // toMap on a value of another kind would also give an empty map, so the type itself has to be
    // checked here.
    EXPECT_EQ(top.value("Empty").typeId(), QMetaType::QVariantMap);
    const QVariantList viewers = top.value("Viewers").toList();
    ASSERT_EQ(viewers.size(), 1);
    const QVariantMap viewer = viewers.at(0).toMap();
    // The quotes keep these braces as text; without them the reader would start a nested
    // dictionary.
    EXPECT_EQ(viewer.value("Frame").toString(), QStringLiteral("{{120, 80}, {640, 480}}"));
    EXPECT_EQ(viewer.value("Shelf").toList(),
              (QVariantList{QStringLiteral("/"), QStringLiteral("/srv/www"), QStringLiteral("/srv/www/a \"quoted\" name")}));
    EXPECT_TRUE(roundTrips(result.value));
}

TEST(KSPropertyList, ErrorsNameLineColumnAndWhatWasExpected)
{
    struct Case { const char* input; int line; int column; const char* phrase; };
    // One parenthesis more than the limit allows, with none closed. The error is expected at the
    // last one, column 257, so the depth must be checked on entering an array. The table keeps a
    // pointer into this string, which therefore has to outlive the loop.
    const std::string deep(KSPropertyList::MaxDepth + 1, '(');
    // Lines and columns start at 1, and the kind of error decides where they point. A missing
    // token is reported at whatever stands in its place: in "{ Username = bob }" the brace is
    // character 18. Unterminated strings, comments and data are reported where they open, a bad
    // escape at its backslash, and a repeated key at its second appearance. Broken UTF-8 takes
    // precedence over the unterminated string around it, as the row cut short after E2 82 shows.
    const Case cases[] = {
        {"", 1, 1, "expected a property list, found the end of the text"},
        {"  // nothing but a comment\n", 2, 1, "expected a property list"},
        {"}", 1, 1, "expected a property list, found '}'"},
        {"{ Username = bob }", 1, 18, "expected ';' after the value of “Username”, found '}'"},
        {"{\n  Host = a;\n  Username = \"bob\"\n}", 4, 1, "expected ';' after the value of “Username”"},
        {"{ a b; }", 1, 5, "expected '=' after the key “a”, found 'b'"},
        {"{ a = ; }", 1, 7, "expected a value for the key “a”, found ';'"},
        {"{ a = b; a = c; }", 1, 10, "the key “a” appears twice"},
        {"{ (a) = b; }", 1, 3, "expected a key or '}', found '('"},
        {"{ a = b; ", 1, 10, "expected a key or '}', found the end of the text"},
        {"{ \"x\ny\" z }", 2, 4, "expected '=' after the key “x\\x0ay”"},
        {"( a, , b )", 1, 6, "expected an array item or ')', found ','"},
        {"( a b )", 1, 5, "expected ',' or ')' after item 1 of the array, found 'b'"},
        {"(\n  \"abc\n", 2, 3, "unterminated quoted string"},
        {"{ a = b; } /* trailing", 1, 12, "unterminated comment"},
        {"{ a = <0a1", 1, 7, "unterminated data"},
        {"<abc>", 1, 5, "odd number of hexadecimal digits"},
        {"<0g>", 1, 3, "expected a hexadecimal digit or '>' in data, found 'g'"},
        {"\"ab\\q\"", 1, 4, "unknown escape in a quoted string: '\\' followed by 'q'"},
        {"\"\\U12\"", 1, 2, "expected 4 hexadecimal digits after '\\U'"},
        {"\"\\UD83Dx\"", 1, 2, "first half of a surrogate pair"},
        {"\"\\UD83D\\U0041\"", 1, 2, "first half of a surrogate pair"},
        {"\"\\UDE00\"", 1, 2, "second half of a surrogate pair"},
        {"\"\\400\"", 1, 2, "the octal escape \\400 is above \\377"},
        {"a b", 1, 3, "expected the end of the text after the property list, found 'b'"},
        {"{ a = b; } }", 1, 12, "expected the end of the text"},
        {"a = b; c", 1, 9, "expected '=' after the key “c”, found the end of the text"},
        {"a = b; ;", 1, 8, "expected a key or the end of the text, found ';'"},
        {"\"é\" x", 1, 5, "found 'x'"}, // columns count characters, not bytes
        {"(\"😀\" \x01)", 1, 6, "found U+0001"},
        {"{\r\n a = b\r\n}", 3, 1, "expected ';'"},
        {"{\r a = b\r}", 3, 1, "expected ';'"},
        {"{ a = \"\xFF\"; }", 1, 8, "not valid UTF-8 (byte 0xFF)"},
        {"(\xC0\xAF)", 1, 2, "not valid UTF-8 (byte 0xC0)"},         // overlong '/'
        {"(\"\xED\xA0\x80\")", 1, 3, "not valid UTF-8 (byte 0xED)"}, // an encoded surrogate
        {"(x, \"\xE2\x82", 1, 6, "not valid UTF-8 (byte 0xE2)"},     // cut short
        {"\"\xF4\x90\x80\x80\"", 1, 2, "not valid UTF-8 (byte 0xF4)"},  // above U+10FFFF
        {deep.c_str(), 1, KSPropertyList::MaxDepth + 1, "nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        const KSPropertyListResult result = KSPropertyList::read(QByteArray(c.input));
        EXPECT_FALSE(result.ok) << c.input;
        EXPECT_FALSE(result.value.isValid()) << c.input << ": a failed read carries no value";
        EXPECT_EQ(result.line, c.line) << c.input << ": " << result.error.toStdString();
        EXPECT_EQ(result.column, c.column) << c.input << ": " << result.error.toStdString();
        // The position is given twice, as fields and at the start of the message, and the two must
        // agree.
        const QString place =
            QStringLiteral("line %1, column %2: ").arg(QString::number(c.line), QString::number(c.column));
        EXPECT_TRUE(result.error.startsWith(place)) << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(utf8(c.phrase))) << c.input << ": " << result.error.toStdString();
    }
}

TEST(KSPropertyList, RefusesValuesWithoutAPropertyListForm)
{
    // The date sits three levels down, and the error has to spell out the way there. Array items
    // are counted from 1, so the dictionary after "ok" is item 2.
    const QVariantMap badInside = dict({{QStringLiteral("Viewers"),
                                         QVariantList{QStringLiteral("ok"), dict({{QStringLiteral("When"), QDateTime::currentDateTime()}})}}});
    struct Case { const char* name; QVariant value; const char* phrase; };
    // Half a surrogate pair is refused rather than escaped, because the reader rejects a lone
    // \UD83D or \UDE00 and the text could not be read back. The nesting limit is likewise the same
    // on both sides. Keys are checked as well as values.
    const Case cases[] = {
        {"empty QVariant", QVariant(), "cannot write the top-level value: it is an empty value"},
        {"date", QDateTime::currentDateTime(), "a value of type QDateTime has no property-list form"},
        {"date deep inside", badInside, "cannot write the value at “Viewers” / item 2 / “When”"},
        {"empty value in an array", QVariantList{QVariant()}, "cannot write the value at item 1: it is an empty value"},
        {"lone high surrogate", QString(QChar(0xD800)) + QStringLiteral("x"), "half of a UTF-16 surrogate pair"},
        {"lone low surrogate in a key", dict({{QString(QChar(0xDC00)), QStringLiteral("x")}}), "surrogate pair"},
        {"too deep", nestedArrays(KSPropertyList::MaxDepth + 1), "nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(KSPropertyList::write(c.value, &error).has_value()) << c.name;
        EXPECT_TRUE(error.contains(utf8(c.phrase))) << c.name << ": " << error.toStdString();
    }
}

TEST(KSPropertyList, WritesNumbersAndFlagsAsTheirTexts)
{
    // The kinds are lost on the way: flags become YES or NO and numbers become their digits, so
    // these values could not pass roundTrips. 3000000000 does not fit a signed 32-bit integer, and
    // 18446744073709551615 is the largest unsigned 64-bit one. The float 0.1f must be formatted as
    // a float, since widened to double it would print as 0.10000000149011612.
    const QVariantList numbers{true, false, 42, -7LL, 3000000000U, 18446744073709551615ULL, 0.1, 1e300, 0.1f};
    const std::optional<QByteArray> text = KSPropertyList::write(numbers);
    ASSERT_TRUE(text.has_value());
    const KSPropertyListResult back = KSPropertyList::read(*text);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    const QStringList expected{"YES", "NO", "42", "-7", "3000000000", "18446744073709551615", "0.1", "1e+300", "0.1"};
    EXPECT_EQ(back.value.toStringList(), expected);
    for (const QVariant& item : back.value.toList())
        EXPECT_EQ(item.typeId(), QMetaType::QString);

    // A QStringList is written as an ordinary array. The space forces quotes on the first item,
    // since a bare string would end there.
    const std::optional<QByteArray> list = KSPropertyList::write(QStringList{"a b", "c"});
    EXPECT_EQ(list, QByteArray("(\n    \"a b\",\n    c\n)\n"));
}

// roundTrips relies on this strictness: if a string equalled data or a number with the same text,
// a change of kind between writing and reading would go unnoticed. The rule also holds inside
// arrays and for empty containers of different kinds.
TEST(KSPropertyList, SameValueIsStrictAboutKinds)
{
    EXPECT_TRUE(KSPropertyList::isSameValue(QStringLiteral("a"), QStringLiteral("a")));
    EXPECT_FALSE(KSPropertyList::isSameValue(QStringLiteral("1"), 1));
    EXPECT_FALSE(KSPropertyList::isSameValue(QStringLiteral("a"), QByteArray("a")));
    EXPECT_FALSE(KSPropertyList::isSameValue(QVariantList{QStringLiteral("1")}, QVariantList{1}));
    EXPECT_FALSE(KSPropertyList::isSameValue(dict({{"a", "1"}}), dict({{"b", "1"}})));
    EXPECT_FALSE(KSPropertyList::isSameValue(QVariantList(), QVariantMap()));
    EXPECT_TRUE(KSPropertyList::isSameValue(dict({{"a", QVariantList{QByteArray("x")}}}),
                                            dict({{"a", QVariantList{QByteArray("x")}}})));
}

// Random values from a seeded generator: whatever the writer writes, the reader reads back
// as the same value, and writing that again gives the same bytes.
TEST(KSPropertyList, RandomValuesRoundTrip)
{
    // Mixes syntax characters, controls, characters that are written as escapes, and code points
    // above U+FFFF. Surrogate halves are left out because the writer refuses them, which would
    // fail the round trip.
    const QList<char32_t> alphabet = {
        'a', 'Z', '0', '9', '_', '$', '+', '/', ':', '.', '-', '*', ' ', '=', ';', ',', '(', ')', '{', '}', '<', '>', '"',
        '\\', '\'', '#', '\n', '\r', '\t', 0x00, 0x01, 0x1F, 0x7F, 0x85, 0xA0, 0xE9, 0xFF, 0x3A9, 0x5D0, 0x200B, 0x2028,
        0x202E, 0x4E2D, 0xFEFF, 0xFFFD, 0xFFFF, 0x1F600, 0x1D11E, 0xE0001, 0x10FFFF,
    };
    // Each seed builds one independent value, so the seed in a failure message is enough to
    // produce that value again in the same build.
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        // Answers 0 to n - 1, so n must be above zero.
        auto below = [&](int n) { return int(random() % unsigned(n)); };
        auto text = [&] {
            QString s;
            // About 5 strings in 16 are empty: a quarter directly, plus a twelfth of the rest,
            // where below(12) gives 0. Empty keys therefore turn up as well as empty values.
            const int length = below(4) == 0 ? 0 : below(12);
            for (int i = 0; i < length; ++i) {
                const char32_t c = alphabet.at(below(int(alphabet.size())));
                s += QString::fromUcs4(&c, 1);
            }
            return s;
        };
        // A std::function is needed because the lambda calls itself. From depth 5 on only cases 0
        // and 1, text and data, can be drawn, which ends the recursion and keeps the nesting to at
        // most five containers, far below MaxDepth.
        std::function<QVariant(int)> value = [&](int depth) -> QVariant {
            switch (below(depth >= 5 ? 2 : 4)) {
            case 0:
                return text();
            case 1: {
                QByteArray data;
                for (int i = below(10); i > 0; --i)
                    data.append(char(below(256)));
                return data;
            }
            case 2: {
                QVariantMap map;
                // A key drawn twice replaces its earlier entry, so the map can end up smaller than
                // the count drawn. The compiler chooses which argument is evaluated first, so
                // another compiler may build a different value from the same seed.
                for (int i = below(5); i > 0; --i)
                    map.insert(text(), value(depth + 1));
                return map;
            }
            default: {
                QVariantList list;
                for (int i = below(5); i > 0; --i)
                    list.append(value(depth + 1));
                return list;
            }
            }
        };
        EXPECT_TRUE(roundTrips(value(0))) << "seed " << seed;
    }
}

TEST(KSPropertyList, ReadFileNamesThePathAndTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath("missing.ksd");
    KSPropertyListResult result = KSPropertyList::readFile(missing);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(missing)) << result.error.toStdString();
    EXPECT_TRUE(result.error.contains("No such file or directory")) << result.error.toStdString();

    // Places that are no plain file are refused before anything is read: a pipe would block
    // and a device could be read for ever.
    const QString pipe = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString huge = dir.filePath("huge.ksd");
    QFile hugeFile(huge);
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused.
    ASSERT_TRUE(hugeFile.resize(KSPropertyList::MaxFileSize + 1)); // sparse: takes no room
    hugeFile.close();
    struct Refused { QString path; const char* reason; };
    const Refused refused[] = {
        {dir.path(), "it is a folder"},
        {pipe, "it is not a plain file"},
        {QStringLiteral("/dev/zero"), "it is not a plain file"},
        {huge, "it is larger than 64 MiB"},
    };
    for (const Refused& r : refused) {
        result = KSPropertyList::readFile(r.path);
        EXPECT_FALSE(result.ok) << r.path.toStdString();
        // The whole message is compared, which also shows that these refusals carry no line or
        // column: no text has been parsed yet. Passing both arguments to one arg call fills the
        // places in a single pass, so a % in the path would do no harm.
        EXPECT_EQ(result.error, QStringLiteral("Cannot read “%1”: %2").arg(r.path, QString::fromUtf8(r.reason)));
    }

    const QString damaged = dir.filePath("damaged.ksd");
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\n  a = b;\n  c = \n");
    file.close();
    result = KSPropertyList::readFile(damaged);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.value.isValid());
    EXPECT_EQ(result.line, 4);
    EXPECT_TRUE(result.error.contains(damaged)) << result.error.toStdString();
    EXPECT_TRUE(result.error.contains("line 4, column 1: expected a value for the key “c”")) << result.error.toStdString();
}

// Gives each test its own folder, removed along with the fixture, and a small document to save. A
// failed assertion in SetUp keeps the test body from running, so the tests can take the folder for
// granted.
class KSPropertyListFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Hidden entries are listed too; otherwise a leftover temporary file whose name starts with a
    // dot would go unnoticed.
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    const QVariantMap m_document = dict({{QStringLiteral("RemoteHostName"), QStringLiteral("host")},
                                         {QStringLiteral("Shelf"), QVariantList{QStringLiteral("/")}}});
    QTemporaryDir m_dir;
};

TEST_F(KSPropertyListFileTest, WritesANewFileReadableByTheUserAlone)
{
    const QString target = path("host@user@FTP.ksd");
    QString error;
    ASSERT_TRUE(KSPropertyList::writeFile(target, m_document, &error)) << error.toStdString();
    // A file created the usual way, with 0666 reduced by a umask of 022, would show 0644 here.
    EXPECT_EQ(modeOf(target), mode_t(0600));
    EXPECT_EQ(contentsOf(target), KSPropertyList::write(m_document));
    const KSPropertyListResult back = KSPropertyList::readFile(target);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    EXPECT_TRUE(KSPropertyList::isSameValue(back.value, m_document));
    EXPECT_EQ(entries(), QStringList{"host@user@FTP.ksd"}) << "no temporary file is left behind";
}

TEST_F(KSPropertyListFileTest, ReplacesAWiderFileAtomicallyAndNarrowsItsMode)
{
    const QString target = path("doc.ksd");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    // The mode is set explicitly because a strict umask could have created the file as 0600
    // already, and the later check would then pass without anything being narrowed.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    const ino_t oldInode = inodeOf(target);

    QString error;
    ASSERT_TRUE(KSPropertyList::writeFile(target, m_document, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(target), mode_t(0600));
    EXPECT_EQ(contentsOf(target), KSPropertyList::write(m_document));
    // A new file that exists beside the old one cannot share its inode number, so a changed number
    // shows that the old file was not rewritten in place.
    EXPECT_NE(inodeOf(target), oldInode) << "the new text is renamed over the old file, not written into it";
    EXPECT_EQ(entries(), QStringList{"doc.ksd"});
}

TEST_F(KSPropertyListFileTest, RefusedValueLeavesTheOldFileAlone)
{
    const QString target = path("doc.ksd");
    ASSERT_TRUE(KSPropertyList::writeFile(target, m_document));
    // Taken after a successful save, so the comparison at the end is with a complete document and
    // not with an empty read.
    const QByteArray before = contentsOf(target);
    QString error;
    // The message must name both the file and the offending type, so the writer's own reason has
    // to be passed on by writeFile.
    EXPECT_FALSE(KSPropertyList::writeFile(target, dict({{"When", QDateTime::currentDateTime()}}), &error));
    EXPECT_TRUE(error.contains(target)) << error.toStdString();
    EXPECT_TRUE(error.contains("QDateTime")) << error.toStdString();
    EXPECT_EQ(contentsOf(target), before);
    EXPECT_EQ(entries(), QStringList{"doc.ksd"});
}

TEST_F(KSPropertyListFileTest, UnwritablePlacesAnswerAnError)
{
    QFile plain(path("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Three different obstacles: a plain file where a folder is needed, folders that do not exist,
    // and /proc, where ordinary files cannot be created.
    QStringList targets{path("plain/doc.ksd"), path("no/such/dir/doc.ksd"), QStringLiteral("/proc/kestrel-test.ksd")};
    // Root writes into a read-only directory all the same; the cases above fail for anyone.
    if (::geteuid() != 0) {
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("locked"));
        // Without the write bit on the folder no entry can be added to it, so neither a temporary
        // file nor the target can be created there.
        ASSERT_EQ(::chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
        targets.append(path("locked/doc.ksd"));
    }
    for (const QString& target : targets) {
        QString error;
        EXPECT_FALSE(KSPropertyList::writeFile(target, m_document, &error)) << target.toStdString();
        EXPECT_TRUE(error.startsWith("Cannot save")) << error.toStdString();
        EXPECT_TRUE(error.contains(target)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(target)) << target.toStdString();
    }
    // Gives the write bit back so that removing the temporary folder can also delete anything
    // inside this one. The loop uses EXPECT rather than ASSERT, so this step is reached even after
    // a failed check.
    if (::geteuid() != 0)
        ::chmod(QFile::encodeName(path("locked")).constData(), 0755);
}

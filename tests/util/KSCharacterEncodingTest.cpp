/*
 * Checks text-to-byte conversion in both directions, for a strict pair of calls that return false
 * and fill in an error message, and a lossy pair that puts question marks where a character or
 * byte cannot be converted. The tests drive static functions and share no state, so their order
 * does not matter. Expected bytes are written as hex digits and expected text as UTF-8 literals,
 * which the helpers below turn into Qt types. The first tests cover successful conversions, the
 * later ones what is reported, left unchanged or substituted on failure.
 */
#include "util/KSCharacterEncoding.h"

#include <gtest/gtest.h>

using E = KSCharacterEncoding;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped digit in a table
// gives shorter or shifted bytes and not an error.
QByteArray hex(const char* digits) { return QByteArray::fromHex(digits); }

std::string shown(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }

} // namespace

TEST(KSCharacterEncoding, TheExpectedEncodingsAreAvailable)
{
    // Support is visible in three places, the yes/no query, the converter name and the list, and
    // they have to agree for each of these encodings.
    const unsigned expected[] = {E::ASCII, E::JapaneseEUC, E::UTF8, E::ISOLatin1, E::ShiftJIS, E::ISOLatin2,
                                 E::WindowsCP1251, E::WindowsCP1252, E::WindowsCP1250, E::ISO2022JP, E::MacOSRoman};
    for (unsigned encoding : expected) {
        EXPECT_TRUE(E::isSupported(encoding)) << encoding;
        EXPECT_FALSE(E::iconvName(encoding).isEmpty()) << encoding;
        EXPECT_TRUE(E::supportedEncodings().contains(encoding)) << encoding;
    }
    // The casts give the braced list a single element type, without which the loop would not
    // compile. Plain numbers such as 0 and 99 must be answered with false and an empty name too.
    for (unsigned encoding : {0u, unsigned(E::NEXTSTEP), unsigned(E::Symbol), unsigned(E::NonLossyASCII), 99u}) {
        EXPECT_FALSE(E::isSupported(encoding)) << encoding;
        EXPECT_TRUE(E::iconvName(encoding).isEmpty()) << encoding;
    }
    EXPECT_EQ(E::Default, 5u);
    EXPECT_EQ(E::displayName(E::ISOLatin1), QStringLiteral("ISO Latin-1"));
    EXPECT_EQ(E::displayName(E::MacOSRoman), QStringLiteral("Mac OS Roman"));
}

TEST(KSCharacterEncoding, NamesRoundTripThroughEachEncoding)
{
    struct Case { unsigned encoding; const char* text; const char* bytes; };
    // In the ISO-2022-JP row the bytes are 61 for "a", 1b2442 to switch to two-byte characters,
    // 467c for the kanji, 1b2842 to switch back to ASCII, and 62 for "b".
    const Case cases[] = {
        {E::ASCII, "plain name.txt", "706c61696e206e616d652e747874"},
        {E::ISOLatin1, "caf\u00e9 \u00df", "636166e920df"},
        {E::UTF8, "caf\u00e9 \u20ac", "636166c3a920e282ac"},
        {E::UTF8, "\U0001F600", "f09f9880"},
        {E::MacOSRoman, "\u00e9\u00df\u20ac", "8ea7db"},
        {E::MacOSRoman, "\u00c4\u00f1", "8096"},
        {E::WindowsCP1252, "\u20ac\u00e9\u00df", "80e9df"},
        {E::WindowsCP1252, "\u201cq\u201d", "937194"},
        {E::ISOLatin2, "\u0142\u010c", "b3c8"},
        {E::WindowsCP1251, "\u0416\u044f", "c6ff"},
        {E::WindowsCP1250, "\u0160\u0142", "8ab3"},
        {E::JapaneseEUC, "\u65e5\u672c", "c6fccbdc"},
        {E::ShiftJIS, "\u65e5\u672c", "93fa967b"},
        {E::ISO2022JP, "a\u65e5b", "611b2442467c1b284262"},
    };
    for (const Case& c : cases) {
        const QString text = q(c.text);
        QByteArray bytes;
        QString error;
        // A failed conversion ends the whole test here, because the comparisons after it would
        // look at an output that was not filled.
        ASSERT_TRUE(E::encode(text, c.encoding, &bytes, &error)) << c.encoding << ": " << error.toStdString();
        EXPECT_EQ(bytes, hex(c.bytes)) << c.encoding << " " << c.text << " gave " << shown(bytes);
        QString back;
        ASSERT_TRUE(E::decode(bytes, c.encoding, &back, &error)) << c.encoding << ": " << error.toStdString();
        EXPECT_EQ(back, text) << c.encoding;
        // When nothing is lost, the lossy calls must give the same result as the strict ones.
        EXPECT_EQ(E::encodeLossy(text, c.encoding), bytes);
        EXPECT_EQ(E::decodeLossy(bytes, c.encoding), text);
    }
    // UTF-16 carries anything, surrogate pairs included.
    QByteArray utf16;
    // Only the round trip is checked for UTF-16, so the byte order and a possible byte order mark
    // are left open. Passing null for the error is allowed.
    ASSERT_TRUE(E::encode(q("a\U0001F600\u00e9"), E::Unicode, &utf16, nullptr));
    QString back;
    ASSERT_TRUE(E::decode(utf16, E::Unicode, &back, nullptr));
    EXPECT_EQ(back, q("a\U0001F600\u00e9"));
}

TEST(KSCharacterEncoding, EverySingleByteComesBackUnchanged)
{
    // Latin-1 and Mac OS Roman give every byte a character; Windows-1252 all but five.
    struct Case { unsigned encoding; QList<int> undefined; };
    const Case cases[] = {{E::ISOLatin1, {}}, {E::MacOSRoman, {}}, {E::WindowsCP1252, {0x81, 0x8D, 0x8F, 0x90, 0x9D}}};
    for (const Case& c : cases) {
        for (int byte = 0; byte < 256; ++byte) {
            // The count-and-character constructor keeps byte 0 as a real one-byte array, which a C
            // string could not hold.
            const QByteArray bytes(1, char(byte));
            QString text;
            QString error;
            const bool decoded = E::decode(bytes, c.encoding, &text, &error);
            if (c.undefined.contains(byte)) {
                EXPECT_FALSE(decoded) << c.encoding << " byte " << byte;
                // An undefined byte has produced no text, so there is nothing to encode back.
                continue;
            }
            ASSERT_TRUE(decoded) << c.encoding << " byte " << byte << ": " << error.toStdString();
            ASSERT_EQ(text.size(), 1) << c.encoding << " byte " << byte;
            QByteArray again;
            ASSERT_TRUE(E::encode(text, c.encoding, &again, &error)) << error.toStdString();
            EXPECT_EQ(again, bytes) << c.encoding << " byte " << byte;
        }
    }
    // A round trip would also succeed with a table that is wrong the same way in both directions.
    // These fixed values rule that out: é is 8E in Mac OS Roman but E9 in Latin-1.
    QString e;
    ASSERT_TRUE(E::decode(hex("8e"), E::MacOSRoman, &e, nullptr));
    EXPECT_EQ(e, q("\u00e9"));
    ASSERT_TRUE(E::decode(hex("e9"), E::ISOLatin1, &e, nullptr));
    EXPECT_EQ(e, q("\u00e9"));
}

TEST(KSCharacterEncoding, AStrictEncodeNamesTheFirstCharacterWithoutAForm)
{
    // The preset value shows that a failed encode leaves the caller's output alone.
    QByteArray bytes = "untouched";
    QString error;
    EXPECT_FALSE(E::encode(q("ab\u20ac"), E::ISOLatin1, &bytes, &error));
    // Positions count from 1: the euro sign has index 2 in the text and is reported at 3.
    EXPECT_EQ(error, q("The name \u201cab\u20ac\u201d cannot be written in ISO Latin-1: the character \u201c\u20ac\u201d "
                       "at position 3 has no form in it."));
    EXPECT_EQ(bytes, QByteArray("untouched"));

    struct Case { unsigned encoding; const char* text; const char* character; int position; };
    // Where two characters have no form, as in the second row, the first one is named. A surrogate
    // pair is reported as one whole character.
    const Case cases[] = {
        {E::ASCII, "na\u00efve", "\u00ef", 3},
        {E::ISOLatin1, "\u20ac and \u0152", "\u20ac", 1},
        {E::ISOLatin1, "x\U0001F600y", "\U0001F600", 2},
        {E::MacOSRoman, "ab\u0416", "\u0416", 3},
        {E::WindowsCP1251, "\u0416\u00e9", "\u00e9", 2},
        {E::WindowsCP1252, "ok\u0142", "\u0142", 3},
        {E::ISOLatin2, "\u00e0", "\u00e0", 1},
        {E::ShiftJIS, "\u65e5\u00e9", "\u00e9", 2},
        {E::JapaneseEUC, "\u65e5\u672c\u20ac", "\u20ac", 3},
        {E::ISO2022JP, "a\u65e5\u00e9", "\u00e9", 3},
    };
    for (const Case& c : cases) {
        // Cleared so that a message left by the previous row cannot satisfy the checks.
        error.clear();
        EXPECT_FALSE(E::encode(q(c.text), c.encoding, &bytes, &error)) << c.text;
        const QString expected = QStringLiteral("the character \u201c%1\u201d at position %2 has no form in it.")
                                     .arg(q(c.character), QString::number(c.position));
        EXPECT_TRUE(error.endsWith(expected)) << error.toStdString();
        EXPECT_TRUE(error.contains(E::displayName(c.encoding))) << error.toStdString();
    }
}

TEST(KSCharacterEncoding, ABrokenCharacterIsNeverWrittenSilently)
{
    const QString broken = q("\U0001F600") + QChar(0xD800) + q("x");
    QByteArray bytes;
    QString error;
    EXPECT_FALSE(E::encode(broken, E::UTF8, &bytes, &error));
    // The position counts characters, not UTF-16 units: the emoji takes two units, yet the lone
    // surrogate after it is at position 2, not 3.
    EXPECT_TRUE(error.contains(QStringLiteral("broken character at position 2"))) << error.toStdString();
    // The lone surrogate becomes a single 3f between the four emoji bytes and the 78 of "x".
    EXPECT_EQ(E::encodeLossy(broken, E::UTF8), hex("f09f98803f78"));
}

TEST(KSCharacterEncoding, AStrictDecodeNamesTheFirstInvalidByte)
{
    struct Case { unsigned encoding; const char* bytes; const char* message; };
    // Decoding positions count bytes from 1. In the Shift-JIS row 93fa is one character, yet the
    // bad byte after it is at 3. In the last row the mark feff and the unit 0061 fill bytes 1 to
    // 4, so the unpaired ff begins at 5.
    const Case cases[] = {
        {E::UTF8, "6162ff", "the byte 0xFF at position 3 is not valid in it."},
        {E::UTF8, "c0af", "the byte 0xC0 at position 1 is not valid in it."},       // overlong "/"
        {E::UTF8, "61eda080", "the byte 0xED at position 2 is not valid in it."},   // a surrogate
        {E::UTF8, "6162c3", "it ends inside a character that begins at byte 3."},
        {E::ASCII, "6180", "the byte 0x80 at position 2 is not valid in it."},
        {E::WindowsCP1252, "e981", "the byte 0x81 at position 2 is not valid in it."},
        {E::ShiftJIS, "93fa80", "the byte 0x80 at position 3 is not valid in it."},
        {E::Unicode, "feff0061ff", "it ends inside a character that begins at byte 5."},
    };
    for (const Case& c : cases) {
        QString text = QStringLiteral("untouched");
        QString error;
        EXPECT_FALSE(E::decode(hex(c.bytes), c.encoding, &text, &error)) << c.bytes;
        EXPECT_TRUE(error.endsWith(QString::fromUtf8(c.message))) << c.bytes << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(E::displayName(c.encoding))) << error.toStdString();
        EXPECT_EQ(text, QStringLiteral("untouched"));
    }
    QString error;
    // A null output is accepted, and the message is still produced. It quotes the name with a
    // question mark for the unreadable byte.
    EXPECT_FALSE(E::decode(hex("6162ff"), E::UTF8, nullptr, &error));
    EXPECT_EQ(error, q("The name \u201cab?\u201d cannot be read as UTF-8: the byte 0xFF at position 3 is not valid in it."));
}

TEST(KSCharacterEncoding, LossyFormsPutAQuestionMarkInPlaceOfWhatCannotBeConverted)
{
    struct EncodeCase { unsigned encoding; const char* text; const char* bytes; };
    const EncodeCase encodes[] = {
        {E::ISOLatin1, "a\u20acb", "613f62"},
        {E::ASCII, "\u00e9t\u00e9", "3f743f"},
        {E::MacOSRoman, "\u0416\u00e9", "3f8e"},
        {E::ISO2022JP, "\u65e5\u20ac", "1b2442467c1b28423f"}, // back to ASCII before the "?"
        {E::ISOLatin1, "", ""},
    };
    for (const EncodeCase& c : encodes)
        EXPECT_EQ(E::encodeLossy(q(c.text), c.encoding), hex(c.bytes)) << c.text;

    struct DecodeCase { unsigned encoding; const char* bytes; const char* text; };
    // A sequence cut off at the end, e282, gives one question mark for its two bytes, while two
    // invalid bytes, ffff, give two. ASCII knows no sequences, so c3a9 also gives two.
    const DecodeCase decodes[] = {
        {E::UTF8, "61ff62", "a?b"},
        {E::UTF8, "6162e282", "ab?"},
        {E::UTF8, "ffff", "??"},
        {E::ASCII, "41c3a9", "A??"},
        {E::WindowsCP1252, "8180", "?\u20ac"},
    };
    for (const DecodeCase& c : decodes)
        EXPECT_EQ(E::decodeLossy(hex(c.bytes), c.encoding), q(c.text)) << c.bytes;
}

TEST(KSCharacterEncoding, AnEncodingWithoutAConverterIsReportedOrFallsBackToTheDefault)
{
    QByteArray bytes;
    QString error;
    // The strict calls refuse an encoding that has no converter, whether it is a named constant or
    // an unknown number such as 99.
    EXPECT_FALSE(E::encode(q("name"), E::NEXTSTEP, &bytes, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("NEXTSTEP"))) << error.toStdString();
    EXPECT_FALSE(E::decode(QByteArray("name"), 99, nullptr, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not available"))) << error.toStdString();
    // The lossy calls have no way to report this, so they convert with the default encoding: é
    // becomes e9 and the euro sign, which has no form there, becomes 3f.
    EXPECT_EQ(E::encodeLossy(q("caf\u00e9\u20ac"), E::Symbol), hex("636166e93f"));
    EXPECT_EQ(E::decodeLossy(hex("636166e9"), 99), q("caf\u00e9"));
}

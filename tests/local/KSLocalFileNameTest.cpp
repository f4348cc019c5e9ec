// Local names as bytes: every name comes back to its own bytes, and names that are not
// UTF-8 stay apart from each other.
#include "local/KSLocalFileName.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace {

const QByteArray kNames[] = {
    "plain",
    "with space",
    "new\nline",
    "quote'\"s",
    "caf\xc3\xa9",            // UTF-8 é
    "\xf0\x9f\x90\xa6",       // a bird, 4 bytes
    "bad\xff\xfe" "name",     // not UTF-8 at all
    "bad\xff" "name",
    "latin1 d\xe9j\xe0",      // ISO Latin-1 bytes
    "cut \xe2\x82",           // a sequence cut short
    "overlong \xc0\xaf",      // an overlong "/"
    "surrogate \xed\xa0\x80", // an encoded surrogate
    "too big \xf4\x90\x80\x80",
    "/dir/\xff/file",
    "\x80",
};

TEST(KSLocalFileNameTest, EveryNameComesBackToItsBytes)
{
    for (const QByteArray& name : kNames) {
        SCOPED_TRACE(name.toHex().toStdString());
        EXPECT_EQ(KSLocalFileName::encode(KSLocalFileName::decode(name)), name);
    }
}

TEST(KSLocalFileNameTest, UndecodableNamesStayApart)
{
    QSet<QString> texts;
    for (const QByteArray& name : kNames)
        texts.insert(KSLocalFileName::decode(name));
    EXPECT_EQ(texts.size(), qsizetype(std::size(kNames)));
}

TEST(KSLocalFileNameTest, Utf8NamesDecodeAsTheSystemDoes)
{
    // ASCII with controls and DEL, too: ASCII takes a shorter road than the rest.
    for (const QByteArray& name : {QByteArray("caf\xc3\xa9"), QByteArray("with space"), QByteArray("\xf0\x9f\x90\xa6"),
                                   QByteArray("ctl\x01\x1f\x7f\nend"), QByteArray()}) {
        EXPECT_TRUE(KSLocalFileName::isPlainlyDecodable(name));
        EXPECT_EQ(KSLocalFileName::decode(name), QFile::decodeName(name));
    }
    EXPECT_EQ(KSLocalFileName::decode("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    // The valid parts of a mixed name read as text; only the stray byte is carried.
    const QString mixed = KSLocalFileName::decode("caf\xc3\xa9\xff");
    EXPECT_EQ(mixed.left(4), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(mixed.size(), 5);
}

// Whether this Qt maps stray bytes reversibly by itself decides nothing here, but a change
// would show in this line of the test's output.
TEST(KSLocalFileNameTest, QtAloneDoesNotKeepStrayBytes)
{
    const QByteArray name("bad\xff\xfe" "name");
    const bool qtRoundTrips = QFile::encodeName(QFile::decodeName(name)) == name;
    std::printf("QFile::decodeName round-trips stray bytes: %s\n", qtRoundTrips ? "yes" : "no");
    EXPECT_EQ(KSLocalFileName::isPlainlyDecodable(name), qtRoundTrips);
    EXPECT_TRUE(KSLocalFileName::hasHighBytes(name));
    EXPECT_FALSE(KSLocalFileName::hasHighBytes("plain"));
}

TEST(KSLocalFileNameTest, ALoneSurrogateAfterAHighOneIsText)
{
    // A proper surrogate pair is a character, never a carried byte.
    const QString bird = QString::fromUtf8("\xf0\x9f\x90\xa6");
    ASSERT_EQ(bird.size(), 2);
    EXPECT_EQ(KSLocalFileName::encode(bird), QByteArray("\xf0\x9f\x90\xa6"));
}

} // namespace

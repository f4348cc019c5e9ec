/*
 * Checks how a login is put together from an address, a password from the environment and a netrc
 * file. The netrc tests cover parsing, lookup by host and user, and the permissions a file must
 * have to be read. The login tests pass parsed netrc data to KSCliLogin::resolve and check which
 * source wins, which defaults apply for each protocol, and which combinations are refused with
 * which message.
 */
#include "cli/KSCliLogin.h"
#include "cli/KSNetrc.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {
// ASSERT macros work only in functions that return void, so a bad address is recorded with EXPECT
// and an empty KSFTPURL is returned in its place.
KSFTPURL url(const char* text)
{
    QString error;
    const std::optional<KSFTPURL> parsed = KSFTPURL::parse(QString::fromUtf8(text), &error);
    EXPECT_TRUE(parsed) << error.toStdString();
    return parsed.value_or(KSFTPURL());
}

// The order matters here. Of the two entries for files.example, alice comes first and is the
// answer when no user is asked for. The macdef body runs to the empty line, so the machine line
// inside it is no entry. Other.Example has no login and so fits any user, and the default entry
// comes last, for hosts not named before it.
const char kNetrc[] = "# comment words are tokens to other clients too, so none here\n"
                      "machine files.example login alice password \"pa ss\\\"word\" account dept7\n"
                      "machine files.example login bob password bobs\n"
                      "macdef init\n"
                      "cd /pub\n"
                      "machine inside.macdef login mallory password never\n"
                      "\n"
                      "machine Other.Example password onlypassword\n"
                      "default login anonymous password me@example.org\n";
} // namespace

TEST(NetrcTest, EntriesAreFoundByHostAndLogin)
{
    const KSNetrc netrc = KSNetrc::parse(kNetrc);
    struct Case {
        const char* host;
        const char* user;
        bool found;
        const char* login;
        const char* password;
    };
    // Hosts match without regard to case. Asking for carol at files.example skips alice and bob
    // and reaches the default, whose login differs, so nothing is found. At other.example the
    // entry without a login matches carol, and its login stays empty.
    const Case cases[] = {
        {"files.example", "", true, "alice", "pa ss\"word"},
        {"FILES.example", "bob", true, "bob", "bobs"},
        {"files.example", "carol", false, "", ""}, // the default's login is anonymous
        {"other.example", "carol", true, "", "onlypassword"},
        {"inside.macdef", "", true, "anonymous", "me@example.org"}, // the macdef body is skipped
        {"unknown.example", "", true, "anonymous", "me@example.org"},
    };
    for (const Case& c : cases) {
        const std::optional<KSNetrc::Entry> entry = netrc.entryFor(QString::fromUtf8(c.host), QString::fromUtf8(c.user));
        ASSERT_EQ(entry.has_value(), c.found) << c.host << " " << c.user;
        // For carol at files.example no entry is the right answer, so there is nothing further to
        // compare.
        if (!entry)
            continue;
        EXPECT_EQ(entry->login, QString::fromUtf8(c.login)) << c.host;
        EXPECT_EQ(entry->password, QString::fromUtf8(c.password)) << c.host;
    }
    // The account follows the quoted password, so it is found only if the escaped quote did not
    // end the password early.
    EXPECT_EQ(netrc.entryFor(QStringLiteral("files.example"), {})->account, QStringLiteral("dept7"));
}

TEST(NetrcTest, AValueThatReadsMacdefIsAValueAndNoMacroDefinition)
{
    // Found by the netrc fuzzer: "macdef" was taken as a macro wherever it stood, so that a
    // password "macdef" swallowed the entries after it up to the next empty line.
    for (const char* text : {"machine a login u password macdef\nmachine b login v password w\n",
                             "machine a login u password \"macdef\"\nmachine b login v password w\n"}) {
        const KSNetrc netrc = KSNetrc::parse(text);
        // An ASSERT, because the lines below index the second entry.
        ASSERT_EQ(netrc.entries().size(), 2) << text;
        EXPECT_EQ(netrc.entries()[0].password, QStringLiteral("macdef")) << text;
        EXPECT_EQ(netrc.entries()[1].machine, QStringLiteral("b")) << text;
        EXPECT_EQ(netrc.entries()[1].password, QStringLiteral("w")) << text;
    }
}

TEST(NetrcTest, AFileWithPasswordsThatOthersMayReadIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("netrc"));
    QString error;
    EXPECT_TRUE(KSNetrc::read(path, &error)) << "a missing file is an empty netrc";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("machine h login u password p\n");
    // Closing writes out what QFile has buffered, so the content is on disk before it is read
    // back.
    file.close();
    // The group's read bit alone (mode 0640) is enough for a refusal. The same content is accepted
    // below once the mode is 0600.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    EXPECT_FALSE(KSNetrc::read(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("chmod 600"))) << error.toStdString();
    // The message must not show what the file holds.
    EXPECT_FALSE(error.contains(QStringLiteral("password p")));
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const std::optional<KSNetrc> netrc = KSNetrc::read(path, &error);
    ASSERT_TRUE(netrc) << error.toStdString();
    EXPECT_EQ(netrc->entryFor(QStringLiteral("h"), {})->password, QStringLiteral("p"));
}

TEST(CliLoginTest, UserAndPasswordComeFromTheAddressTheEnvironmentAndTheNetrc)
{
    const KSNetrc netrc = KSNetrc::parse(kNetrc);
    const KSNetrc empty;
    struct Case {
        const char* address;
        const KSNetrc* netrc;
        // Empty when the environment gives no password, which is not the same as an empty
        // password.
        std::optional<QString> environment;
        const char* user;
        const char* password;
    };
    // A user in the address decides which netrc entry is used, and a password from the environment
    // goes before the netrc's: bob gets "bobs" without one and "fromenv" with one. For FTP with
    // nothing found the user is anonymous, and both anonymous and ftp get the password guest@.
    const Case cases[] = {
        {"ftp://files.example/", &netrc, std::nullopt, "alice", "pa ss\"word"},
        {"ftp://bob@files.example/", &netrc, std::nullopt, "bob", "bobs"},
        {"ftp://bob@files.example/", &netrc, QStringLiteral("fromenv"), "bob", "fromenv"},
        {"ftp://nobody.example/", &empty, std::nullopt, "anonymous", "guest@"},
        {"ftp://ftp@nobody.example/", &empty, std::nullopt, "ftp", "guest@"},
        {"ftp://carol@nobody.example/", &empty, QStringLiteral("x"), "carol", "x"},
        // ssh: no user is ssh's choice, no password means keys; an anonymous default is no login.
        {"ssh://nobody.example/", &netrc, std::nullopt, "", ""},
        {"ssh://files.example/", &netrc, std::nullopt, "alice", "pa ss\"word"},
        {"ssh://dave@nobody.example/", &empty, QStringLiteral("fromenv"), "dave", "fromenv"},
        {"rexec://bob@files.example/", &netrc, std::nullopt, "bob", "bobs"},
    };
    for (const Case& c : cases) {
        QString error;
        const std::optional<KSCliLogin> login = KSCliLogin::resolve(url(c.address), c.environment, *c.netrc, &error);
        // The address is part of the message because a failure here ends the test for the
        // remaining cases too.
        ASSERT_TRUE(login) << c.address << ": " << error.toStdString();
        EXPECT_EQ(login->user, QString::fromUtf8(c.user)) << c.address;
        EXPECT_EQ(login->password, QString::fromUtf8(c.password)) << c.address;
    }
}

TEST(CliLoginTest, ANamedUserWithoutAPasswordAndUnsendableTextAreRefused)
{
    // Shared by all the calls below. Neighbouring calls expect different words, so a message left
    // over from the call before does not pass for a new one.
    QString error;
    EXPECT_FALSE(KSCliLogin::resolve(url("ftp://carol@nobody.example/"), std::nullopt, KSNetrc(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("KESTREL_PASSWORD"))) << error.toStdString();
    // FTP ends each command with CR LF, so a password with a line break in it cannot be sent as
    // one command.
    EXPECT_FALSE(KSCliLogin::resolve(url("ftp://carol@nobody.example/"), QStringLiteral("pw\r\nDELE x"), KSNetrc(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line break"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("DELE"))) << "the password is not repeated";
    // rexec needs a user and a password.
    EXPECT_FALSE(KSCliLogin::resolve(url("rexec://nobody.example/"), QStringLiteral("x"), KSNetrc(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("user name"))) << error.toStdString();
    EXPECT_FALSE(KSCliLogin::resolve(url("rexec://carol@nobody.example/"), std::nullopt, KSNetrc(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("KESTREL_PASSWORD"))) << error.toStdString();
}

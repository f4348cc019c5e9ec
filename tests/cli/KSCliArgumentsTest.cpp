#include "cli/KSCliArguments.h"
#include "cli/KSFTPURL.h"

#include <gtest/gtest.h>

#include <utility>

using Command = KSCliArguments::Command;

namespace {
QStringList split(const char* line)
{
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
} // namespace

TEST(CliArgumentsTest, CommandsWithTheirOperandsAndOptionsAnywhere)
{
    QString error;
    auto ls = KSCliArguments::parse(split("--passive ls --json ftp://h/ --log-level 3"), &error);
    ASSERT_TRUE(ls) << error.toStdString();
    EXPECT_EQ(ls->command, Command::List);
    EXPECT_TRUE(ls->json);
    EXPECT_EQ(ls->dataMode, KSCliArguments::DataMode::Passive);
    EXPECT_EQ(ls->logLevel, 3);
    EXPECT_EQ(ls->url, QStringLiteral("ftp://h/"));
    EXPECT_EQ(ls->timeoutSeconds, 60) << "the program's default idle time-out";

    for (const auto& [line, seconds] : {std::pair{"ls --timeout 5 ftp://h/", 5}, std::pair{"ls ftp://h/ --timeout=0", 0}}) {
        auto timed = KSCliArguments::parse(split(line), &error);
        ASSERT_TRUE(timed) << line << error.toStdString();
        EXPECT_EQ(timed->timeoutSeconds, seconds) << line;
    }

    auto rm = KSCliArguments::parse(split("rm -r ftp://h/a --socks=proxy.example:1080 --yes"), &error);
    ASSERT_TRUE(rm) << error.toStdString();
    EXPECT_EQ(rm->command, Command::Remove);
    EXPECT_TRUE(rm->recursive);
    EXPECT_EQ(rm->socksHost, QStringLiteral("proxy.example"));
    EXPECT_EQ(rm->socksPort, 1080);
    EXPECT_EQ(rm->answer, KSCliArguments::Answer::Yes);

    auto mv = KSCliArguments::parse(split("--active mv ftp://h/a/old new.txt"), &error);
    ASSERT_TRUE(mv) << error.toStdString();
    EXPECT_EQ(mv->command, Command::Rename);
    EXPECT_EQ(mv->newName, QStringLiteral("new.txt"));
    EXPECT_EQ(mv->dataMode, KSCliArguments::DataMode::Active);

    auto chmod = KSCliArguments::parse(split("chmod 4755 ftp://h/x"), &error);
    ASSERT_TRUE(chmod) << error.toStdString();
    EXPECT_EQ(chmod->mode, 04755);
    EXPECT_EQ(chmod->url, QStringLiteral("ftp://h/x"));

    auto chgrp = KSCliArguments::parse(split("chgrp staff ssh://h/x"), &error);
    ASSERT_TRUE(chgrp) << error.toStdString();
    EXPECT_EQ(chgrp->command, Command::ChangeGroup);
    EXPECT_EQ(chgrp->group, QStringLiteral("staff"));
    EXPECT_EQ(chgrp->url, QStringLiteral("ssh://h/x"));

    auto ln = KSCliArguments::parse(split("ln -s ../target ssh://h/link"), &error);
    ASSERT_TRUE(ln) << error.toStdString();
    EXPECT_EQ(ln->command, Command::Link);
    EXPECT_EQ(ln->linkTarget, QStringLiteral("../target"));
    EXPECT_EQ(ln->url, QStringLiteral("ssh://h/link"));

    auto mkdir = KSCliArguments::parse(split("mkdir -- ftp://h/-dash"), &error);
    ASSERT_TRUE(mkdir) << error.toStdString();
    EXPECT_EQ(mkdir->url, QStringLiteral("ftp://h/-dash"));

    auto get = KSCliArguments::parse(split("get -r ftp://h/tree /tmp/into"), &error);
    ASSERT_TRUE(get) << error.toStdString();
    EXPECT_EQ(get->command, Command::Get);
    EXPECT_TRUE(get->recursive);
    EXPECT_EQ(get->url, QStringLiteral("ftp://h/tree"));
    EXPECT_EQ(get->localPath, QStringLiteral("/tmp/into"));
    auto here = KSCliArguments::parse(split("get ftp://h/file"), &error);
    ASSERT_TRUE(here) << error.toStdString();
    EXPECT_TRUE(here->localPath.isEmpty()) << "the current folder";
    EXPECT_FALSE(here->recursive);

    auto put = KSCliArguments::parse(split("put -r ./tree ftp://h/into"), &error);
    ASSERT_TRUE(put) << error.toStdString();
    EXPECT_EQ(put->command, Command::Put);
    EXPECT_TRUE(put->recursive);
    EXPECT_EQ(put->localPath, QStringLiteral("./tree"));
    EXPECT_EQ(put->url, QStringLiteral("ftp://h/into"));

    auto copy = KSCliArguments::parse(split("cp -r ftp://h/tree ftp://g/into"), &error);
    ASSERT_TRUE(copy) << error.toStdString();
    EXPECT_EQ(copy->command, Command::Copy);
    EXPECT_TRUE(copy->recursive);
    EXPECT_EQ(copy->url, QStringLiteral("ftp://h/tree"));
    EXPECT_EQ(copy->targetUrl, QStringLiteral("ftp://g/into"));

    auto help = KSCliArguments::parse(split("ls --help"), &error);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->command, Command::Help);
}

TEST(CliArgumentsTest, BadCommandLinesSayWhatIsWrong)
{
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"", "no command given"},
        {"copy ftp://h/a", "unknown command copy"},
        {"ls", "ls takes one URL"},
        {"ls ftp://h/a ftp://h/b", "ls takes one URL"},
        {"mv ftp://h/a", "mv takes a URL and a new name"},
        {"mv ftp://h/a sub/b", "the new name must be a single name"},
        {"mv ftp://h/a ..", "the new name must be a single name"},
        {"chmod 0x1ff ftp://h/a", "the mode must be octal digits up to 7777"},
        {"chmod 17777 ftp://h/a", "the mode must be octal digits up to 7777"},
        {"chmod 648 ftp://h/a", "the mode must be octal digits up to 7777"},
        {"chgrp ssh://h/a", "chgrp takes a group and a URL"},
        {"ln ../t ssh://h/a", "ln makes symbolic links only"},
        {"rm -s ssh://h/a", "-s belongs to ln"},
        {"ls --passive --active ftp://h/", "--passive and --active cannot both be given"},
        {"rm --yes --no ftp://h/a", "--yes and --no cannot both be given"},
        {"ls --socks proxy ftp://h/", "--socks needs HOST:PORT with a port from 1 to 65535"},
        {"ls --socks proxy:70000 ftp://h/", "--socks needs HOST:PORT with a port from 1 to 65535"},
        {"ls ftp://h/ --socks", "--socks needs HOST:PORT"},
        {"ls --log-level -1 ftp://h/", "--log-level needs a number of 0 or more"},
        {"ls --log-level lots ftp://h/", "--log-level needs a number of 0 or more"},
        {"ls --timeout -1 ftp://h/", "--timeout needs a number of seconds from 0 to 86400"},
        {"ls --timeout soon ftp://h/", "--timeout needs a number of seconds from 0 to 86400"},
        {"ls --timeout 86401 ftp://h/", "--timeout needs a number of seconds from 0 to 86400"},
        {"ls ftp://h/ --timeout", "--timeout needs a number of seconds from 0 to 86400"},
        {"ls --password secret ftp://h/", "passwords are not taken from the command line"},
        {"ls -p secret ftp://h/", "passwords are not taken from the command line"},
        {"ls --verbose ftp://h/", "unknown option --verbose"},
        {"mkdir --json ftp://h/a", "--json belongs to ls"},
        {"ls -r ftp://h/a", "-r belongs to rm, get, put and cp"},
        {"cp ftp://h/a", "cp takes a URL and a folder URL"},
        {"cp ftp://h/a ftp://g/ ftp://f/", "cp takes a URL and a folder URL"},
        {"put ftp://h/a", "put takes a local file and a URL"},
        {"get", "get takes a URL and at most one local folder"},
        {"get ftp://h/a here there", "get takes a URL and at most one local folder"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(KSCliArguments::parse(split(c.line), &error)) << c.line;
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << c.line << " -> " << error.toStdString();
    }
    QString error;
    EXPECT_FALSE(KSCliArguments::parse({QStringLiteral("mv"), QStringLiteral("ftp://h/a"), QStringLiteral("b\r\nDELE x")}, &error));
}

TEST(FTPURLTest, AddressesAreTakenApart)
{
    struct Case {
        const char* text;
        const char* user;
        const char* host;
        int port;
        const char* path;
        const char* parent;
        const char* name;
    };
    const Case cases[] = {
        {"ftp://host", "", "host", 21, "/", "/", ""},
        {"ftp://guest@host:2121/pub/", "guest", "host", 2121, "/pub", "/", "pub"},
        {"FTP://Host.Example/a//b/c.txt", "", "host.example", 21, "/a/b/c.txt", "/a/b", "c.txt"},
        {"ftp://u%40corp@127.0.0.1/with%20space/%23hash", "u@corp", "127.0.0.1", 21, "/with space/#hash",
         "/with space", "#hash"},
        // Shell hosts: without a port the protocol's own (ssh's configuration, the exec service).
        {"ssh://host/srv/data", "", "host", 0, "/srv/data", "/srv", "data"},
        {"SSH://anne@host:2222/", "anne", "host", 2222, "/", "/", ""},
        {"rexec://anne@host/home/anne", "anne", "host", 0, "/home/anne", "/home", "anne"},
        {"rexec://anne@host:5120/", "anne", "host", 5120, "/", "/", ""},
    };
    for (const Case& c : cases) {
        QString error;
        const std::optional<KSFTPURL> url = KSFTPURL::parse(QString::fromUtf8(c.text), &error);
        ASSERT_TRUE(url) << c.text << ": " << error.toStdString();
        EXPECT_EQ(url->user, QString::fromUtf8(c.user)) << c.text;
        EXPECT_EQ(url->host, QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        const QString scheme = QString::fromUtf8(c.text).section(QLatin1Char(':'), 0, 0).toLower();
        EXPECT_EQ(url->scheme, scheme == QLatin1String("ssh")     ? KSFTPURL::Scheme::SSH
                               : scheme == QLatin1String("rexec") ? KSFTPURL::Scheme::Rexec
                                                                  : KSFTPURL::Scheme::FTP)
            << c.text;
        EXPECT_EQ(url->path, QString::fromUtf8(c.path)) << c.text;
        EXPECT_EQ(url->parentPath(), QString::fromUtf8(c.parent)) << c.text;
        EXPECT_EQ(url->name(), QString::fromUtf8(c.name)) << c.text;
    }
}

TEST(FTPURLTest, UnusableAddressesAreRefused)
{
    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {"http://host/", "not an ftp://, ssh:// or rexec:// address"},
        {"host/path", "not an ftp://, ssh:// or rexec:// address"},
        {"ftp:///path", "no host name"},
        {"ftp://user:secret@host/", "a password does not belong in the address"},
        {"ftp://user:secret@host/a%0Ab", "ftp://user:***@host/a%0Ab: a password does not belong"},
        {"ftp://user:se@cret@host:21/", "ftp://user:***@host:21/: a password does not belong"},
        {"ftp://host/a%0D%0ADELE%20b", "line breaks and NUL bytes cannot be sent"},
        {"ftp://host/a%00b", "line breaks and NUL bytes cannot be sent"},
        {"ftp://host/a?b", "\"?\" and \"#\" must be written"},
        {"ftp://host:0/", "the port must be from 1 to 65535"},
        {"ssh://host:0/", "the port must be from 1 to 65535"},
        {"ssh://anne:secret@host/", "a password does not belong in the address"},
        {"rexec://host/a%0Ab", "line breaks and NUL bytes cannot be sent"},
        {"ftp://host/a b", "not a valid address"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(KSFTPURL::parse(QString::fromUtf8(c.text), &error)) << c.text;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.why))) << c.text << " -> " << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("secret"))) << error.toStdString();
    }
}

// kestrel-cli on ssh:// addresses against the sshd fixture: ls of a folder of awkward names
// with a key and with a password, a host key the client does not know (asked, answered by
// --yes or --no, or left unanswered), ssh's own words for a wrong password; mkdir, rm, mv, chmod, chgrp, ln -s.
#include "KSCliRun.h"
#include "KSFixtureGTest.h"
#include "KSSSHServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string text(const QString& value) { return value.toStdString(); }

// An ssh client configuration for the fixture: its known hosts file and, for a key login, its
// key alone.
QString writeConfig(const QString& path, const QString& knownHosts, const QString& identity)
{
    QByteArray config = "Host *\n  UserKnownHostsFile \"" + QFile::encodeName(knownHosts) + "\"\n";
    if (!identity.isEmpty())
        config += "  IdentityFile \"" + QFile::encodeName(identity) + "\"\n  IdentitiesOnly yes\n";
    else
        config += "  PubkeyAuthentication no\n";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(config) == config.size());
    return path;
}

TEST(CliSSHTest, ListsAFolderWithAKeyAndWithAPasswordAndAsksAboutUnknownHostKeys)
{
    KSSSHServer server;
    KS_REQUIRE_SERVER(server);
    const QString folder = server.userFolder() + QStringLiteral("/listed");
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList expected{QStringLiteral("plain.txt"), QStringLiteral("with space"), QStringLiteral("it's"),
                         QStringLiteral("$HOME"), QStringLiteral("-rf"), QStringLiteral("a;b")};
    for (const QString& name : expected)
        ASSERT_TRUE(QFile(folder + QLatin1Char('/') + name).open(QIODevice::WriteOnly)) << text(name);
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    expected << QStringLiteral("sub");
    expected.sort();
    const QString url = QStringLiteral("ssh://%1@127.0.0.1:%2%3").arg(server.userName(), QString::number(server.port()), folder);

    KSCliRun run;
    const struct {
        const char* name;
        bool withKey;
        std::optional<QString> password;
        bool knownHost;
        const char* answer; // --yes, --no or nothing
        int status;
        const char* errors; // a part of standard error; empty: none expected
    } cases[] = {
        {"key", true, std::nullopt, true, "", 0, ""},
        {"password", false, server.password(), true, "", 0, ""},
        {"wrong password", false, QStringLiteral("not-") + server.password(), true, "", 1, "Permission denied"},
        {"unknown host key accepted", true, std::nullopt, false, "--yes", 0, ""},
        {"unknown host key refused", true, std::nullopt, false, "--no", 1, "Host key verification failed"},
        {"unknown host key unanswered", true, std::nullopt, false, "", 3, "can't be established"},
    };
    int configs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString knownHosts = c.knownHost ? server.knownHostsFile() : server.newEmptyKnownHostsFile();
        const QString config = writeConfig(run.home() + QStringLiteral("/ssh_config%1").arg(++configs), knownHosts,
                                           c.withKey ? server.identityFile() : QString());
        QStringList arguments{QStringLiteral("--ssh-config"), config};
        if (*c.answer != '\0')
            arguments << QString::fromLatin1(c.answer);
        arguments << QStringLiteral("ls") << QStringLiteral("--json") << url;
        const KSCliRun::Result result = run.run(arguments, c.password);
        EXPECT_EQ(result.status, c.status) << text(result.describe());
        if (c.status == 0) {
            QStringList names = result.names();
            names.sort();
            EXPECT_EQ(names, expected) << text(result.describe());
        } else {
            EXPECT_TRUE(result.output.isEmpty()) << text(result.describe());
        }
        if (*c.errors != '\0') {
            EXPECT_TRUE(result.errors.contains(c.errors)) << text(result.describe());
        }
        if (c.password) {
            EXPECT_FALSE(result.errors.contains(c.password->toUtf8())) << "the password is not shown";
        }
    }
}

// mkdir, rm [-r], mv and chmod on an ssh:// address do on the host what they do on an FTP
// server, with the same exit statuses, names that an unquoted command line would break
// included.
TEST(CliSSHTest, FileOperationsChangeExactlyTheNamedEntries)
{
    KSSSHServer server;
    KS_REQUIRE_SERVER(server);
    const QString folder = server.userFolder() + QStringLiteral("/ops");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder belongs to the account ssh logs in as.
    const struct passwd* account = ::getpwnam(server.userName().toLocal8Bit().constData());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid), 0);
    ASSERT_TRUE(QFile(folder + QStringLiteral("/bystander")).open(QIODevice::WriteOnly));
    KSCliRun run;
    const QString config = writeConfig(run.home() + QStringLiteral("/ssh_config"), server.knownHostsFile(),
                                       server.identityFile());
    const QString base = QStringLiteral("ssh://%1@127.0.0.1:%2%3/").arg(server.userName(), QString::number(server.port()), folder);
    const auto cli = [&](const QStringList& command) {
        QStringList arguments{QStringLiteral("--ssh-config"), config};
        arguments += command;
        return run.run(arguments, std::nullopt);
    };
    // A name in an address is %-encoded.
    const auto at = [&](const QString& name) { return base + QString::fromLatin1(QUrl::toPercentEncoding(name)); };
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    const auto entries = [&] {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };
    for (const QString& name : {QStringLiteral("it's a name"), QStringLiteral("$(touch pwned)"), QStringLiteral("-rf"),
                                QStringLiteral("*")}) {
        SCOPED_TRACE(text(name));
        KSCliRun::Result result = cli({QStringLiteral("mkdir"), at(name)});
        ASSERT_EQ(result.status, 0) << text(result.describe());
        EXPECT_EQ(entries(), sorted({QStringLiteral("bystander"), name}));
        ASSERT_TRUE(QFile(folder + QLatin1Char('/') + name + QStringLiteral("/inner")).open(QIODevice::WriteOnly));

        result = cli({QStringLiteral("chmod"), QStringLiteral("700"), at(name)});
        EXPECT_EQ(result.status, 0) << text(result.describe());
        EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + name).permissions() & QFile::ReadOther, 0);

        // A new name is a plain argument: one that begins with "-" would be read as an option.
        const QString renamed = QStringLiteral("renamed ") + name;
        result = cli({QStringLiteral("mv"), at(name), renamed});
        EXPECT_EQ(result.status, 0) << text(result.describe());
        EXPECT_EQ(entries(), sorted({QStringLiteral("bystander"), renamed}));

        // A folder goes only with -r.
        result = cli({QStringLiteral("rm"), at(renamed)});
        EXPECT_EQ(result.status, 1) << text(result.describe());
        EXPECT_TRUE(result.errors.contains("rm -r")) << text(result.describe());
        result = cli({QStringLiteral("rm"), QStringLiteral("-r"), at(renamed)});
        EXPECT_EQ(result.status, 0) << text(result.describe());
        EXPECT_EQ(entries(), QStringList{QStringLiteral("bystander")});
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/pwned")));
    }

    // A name in use is replaced only when the question is answered yes.
    for (const char* n : {"one", "two"})
        ASSERT_TRUE(QFile(folder + QLatin1Char('/') + QLatin1String(n)).open(QIODevice::WriteOnly));
    KSCliRun::Result result = cli({QStringLiteral("mv"), at(QStringLiteral("one")), QStringLiteral("two")});
    EXPECT_EQ(result.status, 3) << text(result.describe());
    result = cli({QStringLiteral("--yes"), QStringLiteral("mv"), at(QStringLiteral("one")), QStringLiteral("two")});
    EXPECT_EQ(result.status, 0) << text(result.describe());
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("bystander"), QStringLiteral("two")}));
    // chgrp: to a group of the account's, and to one that does not exist.
    const struct group* own = ::getgrgid(account->pw_gid);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(folder + QStringLiteral("/two")).constData(), account->pw_uid, 0), 0);
    result = cli({QStringLiteral("chgrp"), QString::fromLocal8Bit(own->gr_name), at(QStringLiteral("two"))});
    EXPECT_EQ(result.status, 0) << text(result.describe());
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/two")).groupId(), account->pw_gid);
    result = cli({QStringLiteral("chgrp"), QStringLiteral("no-such-group"), at(QStringLiteral("two"))});
    EXPECT_EQ(result.status, 1) << text(result.describe());
    EXPECT_TRUE(result.errors.contains("no-such-group")) << text(result.describe());
    // ln -s: a link at exactly the named path; a name in use is left as it is.
    result = cli({QStringLiteral("ln"), QStringLiteral("-s"), QStringLiteral("two"), at(QStringLiteral("a link;"))});
    EXPECT_EQ(result.status, 0) << text(result.describe());
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/a link;")).symLinkTarget(), folder + QStringLiteral("/two"));
    result = cli({QStringLiteral("ln"), QStringLiteral("-s"), QStringLiteral("elsewhere"), at(QStringLiteral("two"))});
    EXPECT_EQ(result.status, 1) << text(result.describe());
    EXPECT_TRUE(result.errors.contains("exists already")) << text(result.describe());
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/two")).isSymLink());
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/a link;")));
    // A missing entry fails with the host's words.
    result = cli({QStringLiteral("rm"), at(QStringLiteral("missing"))});
    EXPECT_EQ(result.status, 1) << text(result.describe());
    EXPECT_TRUE(result.errors.contains("no such file or folder")) << text(result.describe());
}

} // namespace

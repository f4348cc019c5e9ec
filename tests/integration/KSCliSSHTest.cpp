// kestrel-cli ls on ssh:// addresses against the sshd fixture: a folder of awkward names listed
// with a key and with a password, a host key the client does not know (asked, answered by
// --yes or --no, or left unanswered), and ssh's own words for a wrong password.
#include "KSCliRun.h"
#include "KSFixtureGTest.h"
#include "KSSSHServer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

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

} // namespace

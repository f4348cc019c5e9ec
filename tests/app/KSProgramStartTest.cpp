#include "KSAppTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The program as a fresh machine starts it: a new home, no display, no TMP, no XDG folders.
class KSProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    QProcess::ExitStatus run(const QStringList& arguments, int* exitCode, QString* output)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TMP", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QStringLiteral(KESTREL_PROGRAM), arguments);
        EXPECT_TRUE(program.waitForFinished(60000));
        *exitCode = program.exitCode();
        *output = QString::fromUtf8(program.readAllStandardOutput());
        return program.exitStatus();
    }

    QTemporaryDir m_home;
};

TEST_F(KSProgramStartTest, AFreshMachineStartsAndEndsWithStatusZero)
{
    int exitCode = -1;
    QString output;
    ASSERT_EQ(run({}, &exitCode, &output), QProcess::NormalExit);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Kestrel "))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Registered defaults: read"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Protocols: FTP"))) << output.toStdString();
    if (::geteuid() == 0) {
        // The root warning's default button quits.
        EXPECT_TRUE(output.contains(QStringLiteral("Start-up stopped (exit status 0)"))) << output.toStdString();
    } else {
        EXPECT_TRUE(output.contains(QStringLiteral("Temporary folder: ") + m_home.path() +
                                    QStringLiteral("/.cache/kestrel/tmp")))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("Local file viewer: loaded"))) << output.toStdString();
    }
}

TEST_F(KSProgramStartTest, TheSelfCheckPassesOnAFreshMachine)
{
    int exitCode = -1;
    QString output;
    ASSERT_EQ(run({QStringLiteral("--self-check")}, &exitCode, &output), QProcess::NormalExit);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Self-check passed."))) << output.toStdString();
}

} // namespace

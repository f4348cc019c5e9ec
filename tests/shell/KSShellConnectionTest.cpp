// Shell connections on every shell of the matrix, run locally over pipes: setting a new
// connection up (its own prompt, command echo), running templates and reading their answers
// up to the prompt (also when the output holds prompt-like text or comes a byte at a time),
// the liveness test and the goodbye.
#include "shell/CommandParser.h"
#include "shell/KSRexecFileHandle.h"
#include "shell/KSRexecFileSystemRep.h"
#include "util/KSCharacterEncoding.h"

#include "KSChildProcess.h"
#include "KSFixtureGTest.h"
#include "KSLocalShellPeer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <thread>

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// A shell file system whose configuration has two extra templates for reading a file as
// bytes and as text, beside the template file's own.
std::shared_ptr<KSRexecFileSystemRep> newFileSystem()
{
    auto fs = std::make_shared<KSRexecFileSystemRep>();
    fs->setRemoteUserName(QStringLiteral("kestrel"));
    // configDict() is held here as a local map, and the "Commands" map inside it is a second copy.
    // Both have to be put back, the inner into the outer and the outer into the file system, or
    // the added templates are lost.
    QVariantMap config = fs->configDict();
    QVariantMap commands = config.value(QStringLiteral("Commands")).toMap();
    // The argument takes the place of %@, and "--" keeps a name with a leading dash from being
    // read as an option. This template and the next run the same command and differ in
    // result_object alone, so one file can be compared as bytes and as text.
    commands.insert(QStringLiteral("test_cat_data"),
                    QVariantMap{{"command_format", "cat -- %@\n"}, {"result_object", "data"}});
    commands.insert(QStringLiteral("test_cat_string"),
                    QVariantMap{{"command_format", "cat -- %@\n"}, {"result_object", "string"}});
    // Takes no argument and lists the shell's current directory, so a test using it relies on the
    // shell standing in peer.home().
    commands.insert(QStringLiteral("test_list"),
                    QVariantMap{{"command_format", "ls -1a\n"}, {"result_object", "string"}});
    config.insert(QStringLiteral("Commands"), commands);
    fs->setConfigDict(config);
    return fs;
}

// False when the file does not open or takes fewer bytes than given. The local QFile closes on
// return, which flushes it, so a shell command sent afterwards reads the full content.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The parameter is the command that starts the shell. GoogleTest builds a new fixture for each
// test, so a test may kill its shell or change its search path without touching the next one.
class ShellConnection : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const QString shell = q(GetParam());
        KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(shell),
                        QStringLiteral("%1 is not installed (scripts/packages.txt)").arg(shell).toStdString());
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use the
        // handle and fs without checking them again.
        ASSERT_TRUE(peer.start(shell)) << peer.error().toStdString();
        fs = newFileSystem();
        QString error;
        // The result 1 stands for a usable connection. This call also gives the handle the prompt
        // that the tests read back, so it has to come before any template is run.
        ASSERT_EQ(fs->initializeNewHandle(*peer.handle(), error), 1) << error.toStdString();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // Declared before fs and so destroyed after it: the shell and its handle are still there while
    // the fixture lets go of the file system.
    KSLocalShellPeer peer;
    std::shared_ptr<KSRexecFileSystemRep> fs;
};

TEST_P(ShellConnection, GetsItsOwnPromptAndAnswersTemplates)
{
    const QString prompt = peer.handle()->prompt();
    // The line feed belongs to the prompt. Text that looks like the prompt in the middle of a line
    // therefore does not match it.
    EXPECT_TRUE(prompt.startsWith(QLatin1String("\nKS_"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.endsWith(QLatin1String("> ")));
    EXPECT_FALSE(fs->commandEcho());

    QVariant answer;
    ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &answer, QStringLiteral("findhomedir")),
              CommandParser::Success)
        << answer.toString().toStdString();
    // The home directory's own line feed stays in the answer. The shell sends the directory, a
    // line feed, then the prompt with its leading line feed, and only the prompt is taken off.
    EXPECT_EQ(answer.toString().toStdString(), (peer.home() + QLatin1Char('\n')).toStdString());

    // A field answer: the pattern "0" of setsearchpath matches only when the shell ran it.
    ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &answer, QStringLiteral("setsearchpath"),
                                               {KSShellArgument::name(QStringLiteral("/usr/bin:/bin"))}),
              CommandParser::Success);
    // Asking for the path in a second command shows that both ran in the same shell: the value set
    // by the first would be gone if each template had a shell of its own.
    ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &answer, QStringLiteral("findsearchpath")),
              CommandParser::Success);
    EXPECT_EQ(answer.toString().toStdString(), "PATH=/usr/bin:/bin\n");

    // Another connection to the same shell gets another prompt.
    KSLocalShellPeer second;
    // Started by hand because the fixture holds one peer. It is set up through the same fs, so
    // differing prompts show that the prompt belongs to the handle and not to the file system.
    ASSERT_TRUE(second.start(q(GetParam())));
    QString error;
    ASSERT_EQ(fs->initializeNewHandle(*second.handle(), error), 1) << error.toStdString();
    EXPECT_NE(second.handle()->prompt(), prompt);
}

TEST_P(ShellConnection, FileContentsComeBackExactlyWhateverPromptLikeTextTheyHold)
{
    // Has the shape of a real prompt, line feed included, but not the value of this connection's.
    // A reader that matched the shape instead of the exact text would end the answer here.
    const QByteArray otherPrompt = "\nKS_0123456789abcdef> ";
    // This connection's own prompt text opens its file without the line feed, so the full prompt
    // still occurs once, after the content. The last case is 370001 bytes, more than a Linux pipe
    // holds by default, so it has to be gathered over several reads.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"plain", "one line\n"},
        {"no line end", "no line feed at the end"},
        {"empty", ""},
        {"the template file's prompt", "KS_PROMPT> \nKS_PROMPT> "},
        {"another connection's prompt", "before" + otherPrompt + "after\n" + otherPrompt},
        {"first-prompt texts", "$ # % > \n$ "},
        {"this connection's prompt without its line feed", peer.handle()->prompt().mid(1).toUtf8() + "x"},
        {"many pieces", QByteArray(300000, 'k') + "\n" + QByteArray(70000, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some labels hold an apostrophe and the names all hold spaces, so cat finds the file only
        // if the argument was quoted for the shell. The name is relative and resolves because the
        // shell stands in its home directory.
        const QString name = QStringLiteral("file %1").arg(QString::fromUtf8(c.name));
        ASSERT_TRUE(writeFile(peer.home() + QLatin1Char('/') + name, c.content));

        QVariant data;
        ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &data, QStringLiteral("test_cat_data"),
                                                   {KSShellArgument::name(name)}),
                  CommandParser::Success);
        const QByteArray bytes = data.toByteArray();
        // The answer is NUL-terminated where the prompt began.
        const qsizetype end = bytes.indexOf('\0');
        // An end of 0 is right for the empty file; -1, no NUL at all, is what fails. The cut at
        // the first NUL works because none of the contents holds a NUL byte.
        ASSERT_GE(end, 0);
        EXPECT_EQ(bytes.left(end), c.content);

        // The string form needs no cut: the text must equal the content as it is, including the
        // cases with no line feed at the end and with nothing at all.
        QVariant text;
        ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &text, QStringLiteral("test_cat_string"),
                                                   {KSShellArgument::name(name)}),
                  CommandParser::Success);
        EXPECT_EQ(text.toString().toUtf8(), c.content);
    }
}

TEST_P(ShellConnection, AListingOfPromptLikeNamesComesBackWhole)
{
    // In the listing a name follows the line feed of the entry before it, so the last name, a
    // fresh prompt less its first character, shows up as a complete prompt of another connection.
    // The third name brings its own line feed and does the same from inside one name.
    const QStringList names{QStringLiteral("KS_PROMPT> "), QStringLiteral("$ "), QStringLiteral("a\nKS_0000000000000000> b"),
                            KSRexecFileHandle::newPrompt().mid(1)};
    for (const QString& name : names)
        ASSERT_TRUE(writeFile(peer.home() + QLatin1Char('/') + name, "x"));
    QString expected;
    // The expected text comes from the same ls run outside the connection. The directory is passed
    // as $1 ("sh" fills $0), so its path needs no quoting here, and LC_ALL=C fixes the order that
    // the connection's listing has to match.
    ASSERT_EQ(KSChildProcess::run(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && LC_ALL=C ls -1a"),
                                   QStringLiteral("sh"), peer.home()},
                                  &expected),
              0);
    QVariant answer;
    ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &answer, QStringLiteral("test_list")),
              CommandParser::Success);
    EXPECT_EQ(answer.toString().toStdString(), expected.toStdString());
}

TEST_P(ShellConnection, AliveWhileTheShellRunsAndGoneAfterTheGoodbye)
{
    // testHandle answers 1 for a living connection and 2 for one that is gone.
    EXPECT_EQ(fs->testHandle(*peer.handle()), 1);
    peer.handle()->shutdownConnection();
    // The goodbye only asks the shell to exit. Waiting for its end first makes sure that the
    // second liveness test meets a finished shell and not one still on its way out.
    ASSERT_TRUE(peer.waitForExit(10000, nullptr));
    EXPECT_EQ(fs->testHandle(*peer.handle()), 2);
}

TEST_P(ShellConnection, ADeadShellEndsTheAnswerWithANetworkError)
{
    // Taken before the kill, so the command below goes to the connection the shell had while it
    // ran.
    auto handle = peer.handle();
    peer.kill();
    QVariant answer;
    // On failure runWithConnection puts the message into the answer itself, so a caller has to
    // look at the result before using the answer as data.
    EXPECT_EQ(CommandParser::runWithConnection(*fs, *handle, &answer, QStringLiteral("findhomedir")),
              CommandParser::Failure);
    EXPECT_TRUE(answer.toString().startsWith(QLatin1String("Network Error:"))) << answer.toString().toStdString();
}

TEST_P(ShellConnection, AShellDyingMidAnswerEndsItWithANetworkError)
{
    // The shell writes part of an answer and is killed before its prompt.
    QVariant answer;
    // $$ is the shell's own process id, and signal 9 cannot be caught, so "part of it" is written
    // but no prompt can follow.
    const QString format = QStringLiteral("echo part of it; kill -9 $$\n");
    QString error;
    // Unlike runWithConnection, executeCommand reports Success here although the shell died: the
    // loss shows in the error text alone. A caller that checks only the result would miss it.
    ASSERT_EQ(CommandParser::executeCommand(format, *peer.handle(), peer.handle()->prompt(), fs->characterEncoding(),
                                            {}, true, true, true, false, false, &answer, &error),
              CommandParser::Success);
    // The part that did arrive is not handed out, so a cut answer cannot be taken for a whole one.
    EXPECT_FALSE(answer.isValid());
    EXPECT_TRUE(error.startsWith(QLatin1String("Network Error:"))) << error.toStdString();
}

TEST_P(ShellConnection, ATenMegabyteAnswerComesBackWhole)
{
    QByteArray content;
    content.reserve(10 * 1024 * 1024);
    // The running number makes each line different, so a piece that is lost, doubled or moved
    // changes the content. The loop stops at the first line that reaches 10 MiB, which leaves the
    // size at or slightly above that.
    for (int line = 0; content.size() < 10 * 1024 * 1024; ++line)
        content += QByteArray::number(line) + " some text of a long answer\n";
    ASSERT_TRUE(writeFile(peer.home() + QStringLiteral("/big"), content));
    QVariant data;
    ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &data, QStringLiteral("test_cat_data"),
                                               {KSShellArgument::name(QStringLiteral("big"))}),
              CommandParser::Success);
    const QByteArray bytes = data.toByteArray();
    // The position of the closing NUL gives the length, and the next line compares the bytes.
    // Together they mean equality, and a failure does not print ten megabytes.
    ASSERT_EQ(bytes.indexOf('\0'), content.size());
    EXPECT_TRUE(bytes.startsWith(content));
    // The connection goes on answering after it.
    EXPECT_EQ(fs->testHandle(*peer.handle()), 1);
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellConnection, ::testing::Values("dash", "bash", "busybox sh", "mksh", "zsh"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so "busybox sh" has to become "busybox_sh".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

// A shell that echoes every line it reads (-v) is found by the initial command, and every
// later answer comes back without the echo.
class EchoingShell : public ::testing::TestWithParam<const char*> {};

TEST_P(EchoingShell, IsDetectedAndItsEchoTakenOff)
{
    const QString shell = q(GetParam());
    KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(shell),
                    QStringLiteral("%1 is not installed (scripts/packages.txt)").arg(shell).toStdString());
    KSLocalShellPeer peer;
    // With -v a shell writes its input lines to standard error as it reads them. The extra
    // argument is why this test starts its own peer instead of using the ShellConnection fixture.
    ASSERT_TRUE(peer.start(shell, {QStringLiteral("-v")})) << peer.error().toStdString();
    auto fs = newFileSystem();
    QString error;
    ASSERT_EQ(fs->initializeNewHandle(*peer.handle(), error), 1) << error.toStdString();
    // Set while the handle was initialized. From here on the file system knows that an answer
    // begins with the command line, and the checks below fail if that line is left in.
    EXPECT_TRUE(fs->commandEcho());
    QVariant answer;
    ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &answer, QStringLiteral("findhomedir")),
              CommandParser::Success);
    EXPECT_EQ(answer.toString().toStdString(), (peer.home() + QLatin1Char('\n')).toStdString());
    ASSERT_TRUE(writeFile(peer.home() + QStringLiteral("/f"), "contents\n"));
    QVariant data;
    ASSERT_EQ(CommandParser::runWithConnection(*fs, *peer.handle(), &data, QStringLiteral("test_cat_data"),
                                               {KSShellArgument::name(QStringLiteral("f"))}),
              CommandParser::Success);
    // Building the array from a plain char pointer stops at the first NUL, which cuts the answer
    // where the prompt began.
    EXPECT_EQ(QByteArray(data.toByteArray().constData()), QByteArray("contents\n"));
}

INSTANTIATE_TEST_SUITE_P(Shells, EchoingShell, ::testing::Values("dash", "bash", "mksh"));

// The goodbye is "exit" and a line feed on the write descriptor, then the stream closes: one
// socket both ways (rexec) or two pipes (a local child).
TEST(ShellGoodbye, WritesExitThenCloses)
{
    for (const bool socketMode : {true, false}) {
        SCOPED_TRACE(socketMode ? "socket" : "pipes");
        int peerEnd = -1;
        std::shared_ptr<KSRexecFileHandle> handle;
        int extra = -1;
        if (socketMode) {
            int fds[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            // The same descriptor number serves for reading and writing, so closing one direction
            // closes the other as well.
            handle = KSRexecFileHandle::newWithReadFD(fds[0], fds[0]);
            peerEnd = fds[1];
        } else {
            int toShell[2];
            int fromShell[2];
            ASSERT_EQ(::pipe(toShell), 0);
            ASSERT_EQ(::pipe(fromShell), 0);
            // The handle gets the ends a parent keeps: it reads the shell's output and writes the
            // shell's input. The test keeps the two opposite ends.
            handle = KSRexecFileHandle::newWithReadFD(fromShell[0], toShell[1]);
            peerEnd = toShell[0];
            // Nothing is written to it. It stands for the shell's still open output, so the
            // handle's read side is not at its end when the goodbye is sent.
            extra = fromShell[1];
        }
        handle->shutdownConnection();
        QByteArray received;
        char buffer[64];
        // Reading ends when the other side is closed. The handle holds the only write end, so
        // without the close this read would wait for ever; leaving the loop is itself part of the
        // check. The five bytes fit the kernel's buffer, so the goodbye could be written before
        // anyone read it.
        for (;;) {
            const ssize_t got = ::read(peerEnd, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            received.append(buffer, got);
        }
        EXPECT_EQ(received, QByteArray("exit\n"));
        EXPECT_FALSE(handle->isValidHandle());
        ::close(peerEnd);
        if (extra >= 0)
            ::close(extra);
    }
}

// The end of an answer is found however the bytes are cut into pieces: a scripted peer on a
// socket pair sends the answer and the prompt one byte per write (a real shell does not cut
// its output that finely on demand).
TEST(ShellAnswer, APromptArrivingAByteAtATimeEndsTheAnswer)
{
    // In "a partial prompt first" the match gets as far as "\nKS_a" and then meets a line feed
    // instead of "b". That line feed has to start a new match, which leaves "\nKS_a" as the
    // answer. The two failing cases lack the first and the last character of the prompt.
    const struct {
        const char* name;
        QByteArray sent;
        bool ends;
        QByteArray text;
    } cases[] = {
        {"whole", "out\n\nKS_ab> ", true, "out\n"},
        {"prompt at once", "\nKS_ab> ", true, ""},
        {"a partial prompt first", "\nKS_a\nKS_ab> ", true, "\nKS_a"},
        {"prompt without its line feed", "xKS_ab> ", false, ""},
        {"prompt cut short", "out\n\nKS_ab>", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto handle = KSRexecFileHandle::newWithReadFD(fds[0], fds[0]);
        handle->setPrompt(QStringLiteral("\nKS_ab> "));
        // A thread of its own lets the reader start while bytes are still coming. Closing the
        // socket at the end gives the cases without a full prompt an end of file, which turns into
        // the network error instead of an endless wait. The lambda refers to c and fds, so it has
        // to finish within this round of the loop.
        std::thread writer([&] {
            for (char byte : c.sent)
                (void)::write(fds[1], &byte, 1);
            ::close(fds[1]);
        });
        QString text;
        QString error;
        const CommandParser::Result result = CommandParser::readTillPrompt(
            *handle, handle->prompt(), KSCharacterEncoding::UTF8, &text, true, false, &error);
        // Joined before the first assertion: a fatal one returns from the function, and destroying
        // a thread that is still joinable ends the whole program.
        writer.join();
        if (c.ends) {
            ASSERT_EQ(result, CommandParser::Success) << error.toStdString();
            // Cuts at the first prompt in the text. If there is none, indexOf gives -1 and left()
            // returns the whole text, so the comparison holds for either form.
            EXPECT_EQ(text.left(text.indexOf(handle->prompt())).toUtf8(), c.text);
        } else {
            EXPECT_EQ(result, CommandParser::Failure);
            EXPECT_TRUE(error.startsWith(QLatin1String("Network Error:"))) << error.toStdString();
        }
    }
}

} // namespace

#include "util/KSStringAdditions.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using KSStringAdditions::bourneString;
using KSStringAdditions::unixString;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The home folder the shells are given: a tilde the quoting let through would show it.
const char* const ShellHome = "/kestrel-tilde-was-expanded";

struct ShellRun {
    QByteArray output;
    int exitStatus = -1;
};

// Runs `shell -c command` with the command's exact bytes (no shell in between, and no
// conversion of the argument through the locale, which could not carry Latin-1 bytes)
// and answers what it wrote to standard output.
ShellRun runShell(const char* shell, const QByteArray& command, const char* locale)
{
    ShellRun run;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const QByteArray localeSetting = QByteArray("LC_ALL=") + locale;
    const QByteArray homeSetting = QByteArray("HOME=") + ShellHome;
    char* const argv[] = {const_cast<char*>(shell), const_cast<char*>("-c"), const_cast<char*>(command.constData()),
                          nullptr};
    char* const envp[] = {const_cast<char*>(localeSetting.constData()), const_cast<char*>(homeSetting.constData()),
                          const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, shell, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0)
            run.output.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

enum class Bytes { Latin1, Utf8 };

QByteArray bytesOf(const QString& text, Bytes form) { return form == Bytes::Latin1 ? text.toLatin1() : text.toUtf8(); }

QString printable(const QByteArray& bytes)
{
    QString shown;
    for (const char byte : bytes) {
        const auto value = quint8(byte);
        shown += value >= 0x20 && value < 0x7F ? QString(QLatin1Char(byte))
                                               : QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return shown;
}

// Hands every name to each shell as one quoted argument of printf, which prints each
// argument followed by a NUL, and checks that every shell gives back exactly the bytes of
// each name (after the backslash-to-slash rule that the quoting applies first).
void expectShellsReadBack(const QList<QString>& names, Bytes form)
{
    QByteArray command = "printf '%s\\0'";
    QByteArray expected;
    for (const QString& name : names) {
        const std::optional<QString> quoted = bourneString(name);
        ASSERT_TRUE(quoted.has_value()) << printable(bytesOf(name, form)).toStdString();
        command += ' ' + bytesOf(*quoted, form);
        expected += bytesOf(unixString(name), form) + '\0';
    }
    const QList<QByteArray> expectedNames = expected.split('\0');
    for (const char* shell : {"/bin/dash", "/bin/bash"}) {
        for (const char* locale : {"C", "C.UTF-8"}) {
            const ShellRun run = runShell(shell, command, locale);
            EXPECT_EQ(run.exitStatus, 0) << shell << " " << locale;
            if (run.output == expected)
                continue;
            // Name the first name that came back wrong.
            const QList<QByteArray> got = run.output.split('\0');
            for (qsizetype i = 0; i < expectedNames.size(); ++i) {
                const QByteArray back = i < got.size() ? got.at(i) : QByteArray("<missing>");
                if (back != expectedNames.at(i)) {
                    ADD_FAILURE() << shell << " in " << locale << ": name " << i << " "
                                  << printable(expectedNames.at(i)).toStdString() << " came back as "
                                  << printable(back).toStdString() << "; quoted "
                                  << printable(bytesOf(bourneString(names.at(i)).value_or(QString()), form)).toStdString();
                    break;
                }
            }
        }
    }
}

} // namespace

TEST(KSBourneString, QuotesExactlyAsDocumented)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"a b", "a\\ b"},
        {"it's", "it\\'s"},
        {"(x)", "\\(x\\)"},
        {"file_1.txt", "file_1.txt"},
        {"C:\\x y", "C:/x\\ y"},
        {"/a\\b", "/a\\\\b"},             // an absolute text keeps its backslash, quoted
        {"x=+:/.,@%_-", "x=+:/.,@%_-"},   // characters that mean nothing inside a word
        {"a^b", "a\\^b"},
        {"tab\there", "tab\\\there"},
        {"a\nb", "a'\n'b"},                // a line feed survives only inside quotes
        {"\n\n", "'\n''\n'"},
        {"~user", "\\~user"},              // would be a home folder
        {"a=~", "a=\\~"},                  // bash expands this one even in an argument
        {"#note", "\\#note"},              // would start a comment
        {"$HOME`id`", "\\$HOME\\`id\\`"},
        {"*?[]", "\\*\\?\\[\\]"},
        {"\"q\"", "\\\"q\\\""},
        {"caf\u00e9 \u65e5\u672c", "caf\u00e9\\ \u65e5\u672c"}, // letters of any script stay bare
        {"a\u00a0b", "a\\\u00a0b"},      // a non-breaking space is no letter
        {"\U0001F600", "\\\U0001F600"},  // a symbol beyond the BMP: one backslash before the pair
        {"\U0001D400", "\U0001D400"},    // a letter beyond the BMP stays bare
        {"", ""},                          // an absent argument stays absent
    };
    for (const Case& c : cases) {
        const std::optional<QString> quoted = bourneString(q(c.text));
        ASSERT_TRUE(quoted.has_value()) << c.text;
        EXPECT_EQ(*quoted, q(c.expected)) << c.text;
    }
}

TEST(KSBourneString, RefusesATextWithANulCharacter)
{
    EXPECT_FALSE(bourneString(QString(QChar(0))).has_value());
    EXPECT_FALSE(bourneString(q("a") + QChar(0) + q("; rm -rf x")).has_value());
}

TEST(KSBourneString, EveryByteComesBackFromDashAndBash)
{
    QList<QString> names;
    for (int byte = 1; byte <= 255; ++byte) {
        const QString c{QChar(char16_t(byte))}; // ISO Latin-1: code point = byte
        names << c << QStringLiteral("-") + c + QStringLiteral(" ") + c << c + c + QStringLiteral("~") << QStringLiteral("a=") + c;
    }
    expectShellsReadBack(names, Bytes::Latin1);
}

TEST(KSBourneString, AwkwardNamesComeBackFromDashAndBash)
{
    const QList<QString> names = {
        q("a b"), q("  two  spaces  "), q("it's"), q("\"double\""), q("'"), q("''"), q("\\"),
        q("$HOME"), q("${HOME}"), q("$(echo hi)"), q("`echo hi`"), q("$'\\n'"), q("*"), q("?"), q("[a-z]"),
        q("~"), q("~root/x"), q("a=~"), q("PATH=b:~"), q("x:~"), q("-n"), q("-e \\n"), q("--"), q("#"),
        q("#comment"), q("a #b"), q("line\nbreak"), q("\n"), q("\nlead"), q("trail\n"), q("\t"), q("a\tb"),
        q("a;b&c|d"), q("<in>out"), q("a\\\nb"), q("{a,b}"), q("!x"), q("%s%d"), q("\\0"), q("a\rb"),
        q("/abs\\kept"), q("C:\\Temp\\new file"), q("..."), q("-"), q("=x"), q("x="), q("@(a)"), q("\x7f"),
    };
    expectShellsReadBack(names, Bytes::Latin1);
}

TEST(KSBourneString, NonAsciiNamesComeBackInUtf8)
{
    const QList<QString> names = {
        q("caf\u00e9"), q("na\u00efve file"), q("\u65e5\u672c\u8a9e \u30d5\u30a1\u30a4\u30eb"),
        q("\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"), q("\u0416\u0443\u043a"), q("emoji \U0001F600"),
        q("a\u00a0b"), q("e\u0301"), q("\u00bd\u00b2"), q("\u2028sep"), q("\U0001D400x"), q("~\u00e9"),
        q("\u00e9\n\u00e8"), q("\u20ac100"),
    };
    expectShellsReadBack(names, Bytes::Utf8);
}

// Shell quoting: the quoted form is checked as text, and then every name is handed through its
// quoted form to each Bourne-compatible shell Debian carries, which must give back the very
// bytes of the name.
#include "util/KSStringAdditions.h"

#include "KSChildProcess.h"
#include "KSFixtureGTest.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>

using KSStringAdditions::bourneString;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The home folder the shells are given: a tilde the quoting let through would show it.
const char* const ShellHome = "/kestrel-tilde-was-expanded";

// One shell of the matrix: its program, the arguments that come before "-c", and the Debian
// package that brings it.
struct Shell {
    const char* name;
    const char* program;
    QList<QByteArray> leadingArguments;
    const char* package;
};

void PrintTo(const Shell& shell, std::ostream* os) { *os << shell.name; }

const Shell kShells[] = {
    {"dash", "/usr/bin/dash", {}, "dash"},
    {"bash", "/usr/bin/bash", {}, "bash"},
    {"busybox_sh", "/usr/bin/busybox", {"sh"}, "busybox"},
    {"mksh", "/usr/bin/mksh", {}, "mksh"},
    {"posh", "/usr/bin/posh", {}, "posh"},
    {"zsh_as_sh", "/usr/bin/zsh", {"--emulate", "sh"}, "zsh"},
};

const char* const kLocales[] = {"C", "C.UTF-8"};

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

class KSBourneStringShellTest : public ::testing::TestWithParam<Shell> {
protected:
    void SetUp() override
    {
        const Shell& shell = GetParam();
        KS_REQUIRE_PEER(::access(shell.program, X_OK) == 0,
                        std::string(shell.program) + " is not installed (Debian package " + shell.package
                            + "; scripts/install-deps.sh installs it)");
        // An installed shell that cannot run a plain command is a fault of the machine, not a
        // reason to skip.
        const KSChildProcess::Outcome run = runShell("printf %s ok", "C");
        ASSERT_EQ(run.status, 0) << run.errors.toStdString();
        ASSERT_EQ(run.output, QByteArray("ok")) << run.errors.toStdString();
    }

    // Runs `shell -c command` with the command's exact bytes (no shell in between, and no
    // conversion of the argument through the locale, which could not carry Latin-1 bytes) in
    // an environment of its own.
    static KSChildProcess::Outcome runShell(const QByteArray& command, const char* locale)
    {
        const Shell& shell = GetParam();
        QList<QByteArray> argv{shell.program};
        argv += shell.leadingArguments;
        argv << "-c" << command;
        return KSChildProcess::runExactly(
            argv, {QByteArray("LC_ALL=") + locale, QByteArray("HOME=") + ShellHome, "PATH=/usr/bin:/bin"});
    }

    // Hands every name to the shell as one quoted argument of printf, which prints each
    // argument followed by a NUL, and checks in both locales that the shell gives back exactly
    // the bytes of each name.
    static void expectShellReadsBack(const QList<QString>& names, Bytes form)
    {
        QByteArray command = "printf '%s\\0'";
        QByteArray expected;
        for (const QString& name : names) {
            const std::optional<QString> quoted = bourneString(name);
            ASSERT_TRUE(quoted.has_value()) << printable(bytesOf(name, form)).toStdString();
            command += ' ' + bytesOf(*quoted, form);
            expected += bytesOf(name, form) + '\0';
        }
        const QList<QByteArray> expectedNames = expected.split('\0');
        for (const char* locale : kLocales) {
            const KSChildProcess::Outcome run = runShell(command, locale);
            EXPECT_EQ(run.status, 0) << "in " << locale << ": " << run.errors.toStdString();
            EXPECT_EQ(run.errors, QByteArray()) << "in " << locale;
            if (run.output == expected)
                continue;
            // Name the first name that came back wrong.
            const QList<QByteArray> got = run.output.split('\0');
            for (qsizetype i = 0; i < expectedNames.size(); ++i) {
                const QByteArray back = i < got.size() ? got.at(i) : QByteArray("<missing>");
                if (back != expectedNames.at(i)) {
                    ADD_FAILURE() << "in " << locale << ": name " << i << " "
                                  << printable(expectedNames.at(i)).toStdString() << " came back as "
                                  << printable(back).toStdString() << "; quoted "
                                  << printable(bytesOf(bourneString(names.at(i)).value_or(QString()), form)).toStdString();
                    break;
                }
            }
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Shells, KSBourneStringShellTest, ::testing::ValuesIn(kShells),
                         [](const ::testing::TestParamInfo<Shell>& info) { return std::string(info.param.name); });

} // namespace

TEST(KSBourneString, QuotesExactlyAsDocumented)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"a b", "a\\ b"},
        {"it's", "it\\'s"},
        {"(x)", "\\(x\\)"},
        {"file_1.txt", "file_1.txt"},
        {"a\\b", "a\\\\b"},               // a backslash is a character of the name, quoted
        {"\\", "\\\\"},
        {"C:\\x y", "C:\\\\x\\ y"},       // no separator conversion: that is the caller's business
        {"/a\\b", "/a\\\\b"},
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
        {"!{a,b}", "\\!\\{a,b\\}"},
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

// What no command line can carry exactly is refused rather than quoted into another name.
TEST(KSBourneString, RefusesTextsNoCommandLineCanCarry)
{
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    const QString refused[] = {
        QString(QChar(0)),
        q("a") + QChar(0) + q("; rm -rf x"),
        q("trailing") + QChar(0),
        QString(high),                   // half of a pair, alone
        q("a") + high + q("b"),
        q("a") + low + q("b"),           // the second half without the first
        QString(low) + high,             // both halves, in the wrong order
        q("\U0001F600") + high,
    };
    for (const QString& text : refused)
        EXPECT_FALSE(bourneString(text).has_value()) << printable(text.toUtf8()).toStdString();
    // A whole pair is a character like any other.
    EXPECT_EQ(bourneString(QString(high) + low), q("\\\U0001F600"));
}

TEST_P(KSBourneStringShellTest, EveryByteComesBackAloneAndBetweenLetters)
{
    QList<QString> names;
    for (int byte = 1; byte <= 255; ++byte) {
        const QString c{QChar(char16_t(byte))}; // ISO Latin-1: code point = byte
        names << c << QStringLiteral("a") + c + QStringLiteral("b") << QStringLiteral("-") + c + QStringLiteral(" ") + c
              << c + c + QStringLiteral("~") << QStringLiteral("a=") + c;
    }
    expectShellReadsBack(names, Bytes::Latin1);
}

TEST_P(KSBourneStringShellTest, AwkwardNamesComeBack)
{
    const QList<QString> names = {
        q("a b"), q("  two  spaces  "), q("it's"), q("\"double\""), q("'"), q("''"), q("'\"'\""),
        q("$HOME"), q("${HOME}"), q("$(echo hi)"), q("`echo hi`"), q("$'\\n'"), q("$"), q("a$"), q("$1$#$?$$"),
        q("*"), q("?"), q("[a-z]"), q("[!a]"), q("["), q("]"), q("*.[ch]"),
        q("~"), q("~root/x"), q("a=~"), q("PATH=b:~"), q("x:~"), q("~+"), q("~-"),
        q("-"), q("-n"), q("-e \\n"), q("--"), q("-c"), q("--help"), q("-\t-"),
        q("#"), q("#comment"), q("a #b"), q("a#b"),
        q("!"), q("!x"), q("!!"), q("!$"), q("a!b"),
        q("{a,b}"), q("{}"), q("a{b,c}d"), q("{1..3}"), q("}"), q("{"),
        q("line\nbreak"), q("\n"), q("\nlead"), q("trail\n"), q("\t"), q("a\tb"), q("\t\n\t"),
        q("a;b&c|d"), q("<in>out"), q("(sub)"), q("a^b"), q("%s%d"), q("a\rb"), q("\x7f"), q("@(a)"),
        // Backslashes: characters of the name, in every position and next to everything else.
        q("\\"), q("\\\\"), q("a\\b"), q("a\\"), q("\\a"), q("\\n"), q("\\0"), q("\\\n"), q("a\\\nb"),
        q("\\'"), q("\\\""), q("\\$"), q("\\`"), q("/abs\\kept"), q("C:\\Temp\\new file"), q("..\\..\\x"),
        // Everything at once.
        q("-'\"$`\\*?[~#!{}\t\n"), q("~#!$`\\{x,y}[*?]\"'\t\n-"), q("-$'\\t'`\\``\"\\\"\"'\\''"),
        q("..."), q("="), q("=x"), q("x="),
    };
    expectShellReadsBack(names, Bytes::Latin1);
}

TEST_P(KSBourneStringShellTest, NonAsciiNamesComeBackInUtf8)
{
    const QList<QString> names = {
        q("caf\u00e9"), q("na\u00efve file"), q("\u65e5\u672c\u8a9e \u30d5\u30a1\u30a4\u30eb"),
        q("\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"), q("\u0416\u0443\u043a"), q("emoji \U0001F600"),
        q("a\u00a0b"), q("e\u0301"), q("\u00bd\u00b2"), q("\u2028sep"), q("\U0001D400x"), q("~\u00e9"),
        q("\u00e9\n\u00e8"), q("\u20ac100"), q("\u00e9\\\u00e8"), q("-\u00fc"), q("\u65e5\t\u672c"),
        q("\u00e9'$\u00e8`"), q("\u05e2\u05d1\u05e8\u05d9\u05ea"), q("\u0627\u0644\u0639\u0631\u0628\u064a\u0629"),
        q("\u0939\u093f\u0928\u094d\u0926\u0940"), q("\uff0a\uff1f"), q("\u3000"), q("\ufeffbom"),
    };
    expectShellReadsBack(names, Bytes::Utf8);
}

// Command templates: the template file, the command lines made from them (every name quoted,
// also for hostile names and in Shift-JIS), the shaping of answers, and the command lines run
// through every Bourne-compatible shell of the matrix.
#include "shell/CommandParser.h"

#include "util/KSCharacterEncoding.h"

#include "KSChildProcess.h"
#include "KSFixtureGTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>

namespace {

// Decodes the bytes as UTF-8, so a table entry spelled with \xc3\xa9 becomes one character, not
// two.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

const unsigned kUtf8 = KSCharacterEncoding::UTF8;

// Names a listing or a user may hand over, each of which breaks an unquoted command line.
const char* const kHostileNames[] = {
    "plain.txt",
    "with space",
    "it's",
    "say \"hi\"",
    "$HOME",
    "$(touch pwned)",
    "`touch pwned`",
    "a;touch pwned",
    "*",
    "line\nfeed",
    "-rf",
    "--",
    "back\\slash",
    "tab\there",
    "~user",
    "#comment",
    "caf\xc3\xa9",
    "a|b&c>d<e",
    "{a,b}",
    "!bang",
};

// Compares the placeholders in the real template file with what the callers pass. formatCommand
// refuses a line whose placeholders and arguments differ in number, so a template edited to take
// one more or fewer would otherwise fail only when its command is run.
TEST(KSCommandTemplates, FileHasEveryCommandWithItsArgumentCount)
{
    QString error;
    const QVariantMap& file = KSCommandTemplates::commandTemplates(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(KSCommandTemplates::osNames().contains(QStringLiteral("DEFAULT")));
    // An empty map stands for no saved settings, so the checks below see the template file's own
    // values.
    const std::optional<QVariantMap> config = KSCommandTemplates::configDict(QVariantMap());
    ASSERT_TRUE(config.has_value());
    ASSERT_FALSE(KSCommandTemplates::valueForConfigKey(*config, QStringLiteral("PromptSequence")).toString().isEmpty());

    // Every command the back-end runs, with the number of arguments its caller passes.
    const struct {
        const char* name;
        int arguments;
        bool readsAnswer;
    } commands[] = {
        {"initcommand", 1, true}, {"echocheck", 0, true}, {"alivetest", 0, true}, {"shcompatibility", 1, true},
        {"eightbitcheck", 0, true}, {"checktype", 0, true}, {"type", 1, true},
        {"testdirectory", 2, true}, {"testfile", 2, true}, {"test", 2, true},
        {"findsearchpath", 0, true}, {"setsearchpath", 1, true}, {"findhomedir", 0, true},
        {"getgroups", 0, true}, {"finddusize", 6, true}, {"dftest", 1, true},
        {"longdftest", 1, true}, {"lsflagtest", 2, true}, {"filesystemlist", 1, true},
        {"modifydate_test", 5, true}, {"filelist", 5, true}, {"filelist_cd", 5, true},
        {"checklink", 2, true}, {"cdtodir", 1, true}, {"setgroup", 3, true},
        {"copyfile", 5, true}, {"movefile", 3, true}, {"changename", 5, true},
        {"newfile", 1, true}, {"newfolder", 1, true}, {"deletefile", 4, true},
        {"linkfile", 2, true}, {"setpermissions", 5, true}, {"df", 2, true},
        {"longdf", 2, true}, {"findsize", 1, true}, {"archive_compress_file", 10, true},
        {"uncompress_unarchive_file", 5, true},
        // The three that start a data stream read nothing themselves.
        {"local_to_remote_start", 1, false}, {"cat_file_to_local", 5, false},
        {"cat_file_to_local_unc", 3, false}, {"remote_to_remote_end", 6, true},
        {"remote_to_remote_moddate", 8, true}, {"remote_to_remote_uncompress", 9, true},
        {"remote_to_remote_uncompress_moddate", 11, true}, {"get_remote_error_file", 2, true},
        {"custom_string", 1, true}, {"backup_file", 4, true}, {"restore_backup", 4, true},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        const std::optional<KSCommandTemplate> t = KSCommandTemplates::dictForCommand(*config, q(command.name));
        ASSERT_TRUE(t.has_value());
        // Adjacent placeholders count separately: "%@%@" adds two, as it takes two arguments.
        EXPECT_EQ(t->commandFormat.count(QStringLiteral("%@")), command.arguments);
        EXPECT_EQ(t->readsAnswer(), command.readsAnswer);
        // The line goes to a shell that reads its input line by line, which would wait for the
        // rest of a command without a newline.
        EXPECT_TRUE(t->commandFormat.endsWith(QLatin1Char('\n')));
    }
    (void)file;
}

// Uses a small file built in memory, in the nesting of the real one: system name, then settings,
// then Commands with one map per template. The merge is checked twice, once for a system over
// DEFAULT and once for a user's settings over the result.
TEST(KSCommandTemplates, SavedSettingsMergeIntoTheDefaultsKeyByKey)
{
    const QVariantMap file{
        {"DEFAULT",
         QVariantMap{{"PromptSequence", "P> "},
                     {"Shells", QVariantList{"sh", "ksh"}},
                     {"Commands",
                      QVariantMap{{"alivetest", QVariantMap{{"command_format", "echo a\n"}, {"result_format", "a"}}},
                                  {"newfile", QVariantMap{{"command_format", "touch %@\n"}}}}}}},
        {"Solaris", QVariantMap{{"PromptSequence", "S> "}}},
    };
    const std::optional<QVariantMap> solaris = KSCommandTemplates::dictForOS(file, QStringLiteral("Solaris"));
    ASSERT_TRUE(solaris.has_value());
    EXPECT_EQ(solaris->value("PromptSequence").toString(), QStringLiteral("S> "));
    // Solaris sets nothing but its prompt, so finding alivetest under it proves that the rest came
    // from DEFAULT.
    EXPECT_TRUE(KSCommandTemplates::dictForCommand(*solaris, QStringLiteral("alivetest")).has_value());
    // Without an entry for DEFAULT there is nothing to fall back on, and the result is empty
    // instead of an empty map.
    EXPECT_FALSE(KSCommandTemplates::dictForOS(QVariantMap{{"Other", QVariantMap()}}, QStringLiteral("DEFAULT")));

    // One key of one template overridden: the rest of that template and the others stay.
    const QVariantMap user{{"Shells", QVariantList{"zsh"}},
                           {"Commands", QVariantMap{{"alivetest", QVariantMap{{"command_prompt", "X> "}}}}}};
    const QVariantMap config = KSCommandTemplates::configDict(*KSCommandTemplates::dictForOS(file, "DEFAULT"), user);
    // A list is replaced as a whole: the file's "sh", "ksh" and the user's "zsh" give just "zsh".
    // Only maps are merged key by key, here down through Commands and alivetest.
    EXPECT_EQ(config.value("Shells").toList(), QVariantList{"zsh"});
    const std::optional<KSCommandTemplate> alive = KSCommandTemplates::dictForCommand(config, "alivetest");
    ASSERT_TRUE(alive.has_value());
    EXPECT_EQ(alive->commandFormat, QStringLiteral("echo a\n"));
    EXPECT_EQ(alive->commandPrompt, QStringLiteral("X> "));
    EXPECT_TRUE(KSCommandTemplates::dictForCommand(config, "newfile").has_value());
    EXPECT_FALSE(KSCommandTemplates::dictForCommand(config, "nosuchcommand").has_value());
}

// Settings arrive as texts, so flags must be understood in several spellings and in either case:
// "YES", "true", "t" and "Always" switch a flag on, while "NO", "no", "F" and "0" switch it off.
// An index may have spaces around it: " 2 " is read as 2.
TEST(KSCommandTemplate, FlagsAndIndexAreReadFromTheirTexts)
{
    const struct {
        const char* needsStdout;
        const char* encoded;
        const char* index;
        bool expectStdout;
        bool expectEncoded;
        int expectIndex;
    } cases[] = {
        {"YES", "true", "1", true, true, 1},
        {"NO", "no", " 2 ", false, false, 2},
        {"0", "Always", "x", false, true, -1},
        {"t", "F", "0", true, false, 0},
    };
    for (const auto& c : cases) {
        const std::optional<KSCommandTemplate> t = KSCommandTemplate::fromDict(
            {{"command_format", "x"}, {"needs_stdout", c.needsStdout}, {"encoded", c.encoded}, {"result_index", c.index}});
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->needsStdout, c.expectStdout) << c.needsStdout;
        EXPECT_EQ(t->encoded, c.expectEncoded) << c.encoded;
        // Index 0 is valid and cannot stand for a missing one, so -1 does. The text "x" is no
        // number and leaves resultIndex empty, which shows up here as -1.
        EXPECT_EQ(t->resultIndex.value_or(-1), c.expectIndex) << c.index;
    }
    // A template without command_format is refused, whatever else it holds. This is why templateOf
    // below always adds one.
    EXPECT_FALSE(KSCommandTemplate::fromDict({{"result_object", "data"}}).has_value());
    const KSCommandTemplate bare = *KSCommandTemplate::fromDict({{"command_format", "x"}});
    // The two flags have different defaults when their keys are missing: needsStdout is on,
    // encoded is off. A template that has a command and nothing else also reads no answer.
    EXPECT_TRUE(bare.needsStdout);
    EXPECT_FALSE(bare.encoded);
    EXPECT_FALSE(bare.readsAnswer());
}

TEST(CommandParser, FormatsCommandLinesWithEveryNameQuoted)
{
    using A = KSShellArgument;
    // Special characters get a backslash each, except the newline, which goes inside single
    // quotes: a shell drops a backslash followed by a newline, so the name would lose it. An empty
    // name becomes '' because it would otherwise vanish and shift the arguments after it. The name
    // "-rf" stays as it is, since quoting cannot keep a program from reading it as an option; the
    // "--" in the template does that.
    const struct {
        const char* format;
        QList<KSShellArgument> args;
        // The format is not a printf format: "%%" stays two characters, and only %@ is replaced.
        QByteArray expected;
    } cases[] = {
        {"newfile %@\n", {A::name("/tmp/a b")}, "newfile /tmp/a\\ b\n"},
        {"cd %@ && rm -rf -- %@\n", {A::name("/d"), A::name("-rf")}, "cd /d && rm -rf -- -rf\n"},
        {"x %@\n", {A::name("it's")}, "x it\\'s\n"},
        {"x %@\n", {A::name("$(id)`id`")}, "x \\$\\(id\\)\\`id\\`\n"},
        {"x %@\n", {A::name("a\nb")}, "x a'\n'b\n"},
        {"x %@\n", {A::name("")}, "x ''\n"},
        {"x %@ y\n", {A::names({"a b", "c;d", "*"})}, "x a\\ b c\\;d \\* y\n"},
        {"%@ %@%@ -- %@\n", {A::word("/bin/ls"), A::word("-la"), A::word(""), A::name("~/x")},
         "/bin/ls -la -- \\~/x\n"},
        {"echo 100%% %@\n", {A::word("4095")}, "echo 100%% 4095\n"},
        {"no arguments\n", {}, "no arguments\n"},
    };
    for (const auto& c : cases) {
        QString error;
        const std::optional<QByteArray> line = CommandParser::formatCommand(q(c.format), c.args, kUtf8, &error);
        ASSERT_TRUE(line.has_value()) << c.format << ": " << error.toStdString();
        EXPECT_EQ(*line, c.expected) << c.format;
    }
}

// A command line that is nearly right could act on the wrong file, so formatCommand gives no line
// at all when the count of arguments is off, in either direction, or when a name cannot be carried
// exactly.
TEST(CommandParser, RefusesCommandLinesItCannotMakeExactly)
{
    using A = KSShellArgument;
    QString error;
    EXPECT_FALSE(CommandParser::formatCommand("x %@ %@\n", {A::name("a")}, kUtf8, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(CommandParser::formatCommand("x\n", {A::name("a")}, kUtf8, &error));
    // The length 3 is passed because the conversion would otherwise stop at the NUL and test the
    // harmless name "a". A NUL cannot be part of a shell argument.
    EXPECT_FALSE(CommandParser::formatCommand("x %@\n", {A::name(QString::fromUtf8("a\0b", 3))}, kUtf8, &error));
    // A name that Latin-1 cannot write is refused, never sent with a replacement character.
    EXPECT_FALSE(CommandParser::formatCommand("x %@\n", {A::name(q("\xe2\x82\xac"))}, KSCharacterEncoding::ISOLatin1, &error));
}

TEST(CommandParser, QuotesShiftJISNamesAfterConversion)
{
    if (!KSCharacterEncoding::isSupported(KSCharacterEncoding::ShiftJIS))
        GTEST_SKIP() << "this build converts no Shift-JIS";
    // U+30BD (katakana SO) is 0x83 0x5C in Shift-JIS: its second byte is a backslash, which
    // must reach the shell escaped or it would escape the character after it.
    const std::optional<QByteArray> line = CommandParser::formatCommand(
        "x %@\n", {KSShellArgument::name(q("\xe3\x82\xbd" "n"))}, KSCharacterEncoding::ShiftJIS);
    ASSERT_TRUE(line.has_value());
    // The bytes after "x " are 5C 83 5C 5C 6E: a backslash before 83, a backslash before the 5C
    // that ends the character, then the plain n. Quoting before the conversion would see just one
    // katakana letter, and the bare 5C would then be taken by the shell as the escape for n.
    EXPECT_EQ(*line, QByteArray("x \\\x83\\\\n\n"));
}

// The second argument is the length of the echoed line, newline included: "ls -l\n" is 6. The text
// and the byte overloads follow the same rule.
TEST(CommandParser, StripsTheEchoOnlyFromLongerAnswers)
{
    EXPECT_EQ(CommandParser::stripEcho(QStringLiteral("ls -l\nanswer"), 6), QStringLiteral("answer"));
    // An answer exactly as long as the echo is returned whole, so the cut is never made when
    // nothing would remain after it.
    EXPECT_EQ(CommandParser::stripEcho(QStringLiteral("abcdef"), 6), QStringLiteral("abcdef"));
    EXPECT_EQ(CommandParser::stripEcho(QByteArray("ls -l\nX"), 6), QByteArray("X"));
    EXPECT_EQ(CommandParser::stripEcho(QByteArray("abc"), 6), QByteArray("abc"));
}

// The end is marked by writing a NUL over the first character of the end sequence. An empty
// optional means that the sequence has not been found, so a caller can tell this from an answer
// without data.
TEST(CommandParser, EndsByteAnswersAtTheEndSequence)
{
    EXPECT_EQ(*CommandParser::terminateAtEndSequence("P> ", "P> "), QByteArray(1, '\0'));
    // The length is unchanged: 8 bytes go in and 8 come out, with the P at offset 5 turned into
    // NUL and "> " left behind it. The explicit 8 keeps the expected literal from ending at that
    // NUL. When the input is the end sequence alone, as above, a single NUL byte comes back.
    EXPECT_EQ(*CommandParser::terminateAtEndSequence("data\nP> ", "P> "), QByteArray("data\n\0> ", 8));
    EXPECT_FALSE(CommandParser::terminateAtEndSequence("data", "P> "));
    // An empty end sequence matches nothing, rather than matching at the start and cutting off all
    // the data.
    EXPECT_FALSE(CommandParser::terminateAtEndSequence("data", ""));
}

// Fills in the command text that fromDict insists on, so that the cases need to give only the keys
// about the result. Dereferencing the optional relies on this.
KSCommandTemplate templateOf(const QVariantMap& dict)
{
    QVariantMap full = dict;
    full.insert("command_format", "x\n");
    return *KSCommandTemplate::fromDict(full);
}

TEST(CommandParser, ShapesAnswersAsTheTemplateSays)
{
    const QString prompt = QStringLiteral("P> ");
    // The format is matched from the start of the text, so "%f" fails on "Version 2.5". The index
    // counts conversions from 0: "%s %d" on "abc 42" gives "abc" for 0 and 42 for 1. A header is
    // matched first and skipped, so the last case takes 99 from the line after it.
    const struct {
        QVariantMap dict;
        const char* text;
        // 1 means that an answer was shaped, 2 that the text does not fit the format. An empty
        // text and an unknown conversion such as %q give 2 as well.
        int result;
        // An array with an index applies its format again and again, so "one two\nthree" yields
        // three words. Without an index it yields lines, dropping blank ones and leading spaces
        // but keeping the prompt. A string without a format is cut at the prompt; with "%s" it is
        // kept whole.
        QVariant expected;
    } cases[] = {
        {{{"result_format", "%s %d"}, {"result_index", "1"}}, "abc 42\nP> ", 1, 42},
        {{{"result_format", "%s %d"}, {"result_index", "0"}}, "abc 42\nP> ", 1, "abc"},
        {{{"result_format", "word %d"}, {"result_index", "0"}}, "word 7\nP> ", 1, 7},
        {{{"result_format", "word %d"}, {"result_index", "0"}}, "other 7\nP> ", 2, QVariant()},
        {{{"result_format", "%f"}, {"result_index", "0"}}, "Version 2.5", 2, QVariant()},
        {{{"result_object", "array"}, {"result_format", "%s"}, {"result_index", "0"}}, "one two\nthree",
         1, QVariantList{"one", "two", "three"}},
        {{{"result_object", "array"}, {"result_format", "%s"}}, "l1\n\n  l2\nP> ", 1, QVariantList{"l1", "l2", "P> "}},
        {{{"result_object", "array"}, {"result_format", "%d"}, {"result_index", "0"}}, "x", 2, QVariantList{}},
        {{{"result_object", "string"}}, "text\nP> rest", 1, "text\n"},
        {{{"result_object", "string"}, {"result_format", "%s"}}, "whole\nP> ", 1, "whole\nP> "},
        {{{"result_format", "%q"}, {"result_index", "0"}}, "anything", 2, QVariant()},
        {{{"result_format", "%d"}, {"result_index", "0"}}, "", 2, QVariant()},
        {{{"result_header", "Filesystem %s"}, {"result_format", "%s %d"}, {"result_index", "1"}},
         "Filesystem 1K\n/dev/sda 99\nP> ", 1, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QVariant answer;
        const int result = CommandParser::shapeAnswer(templateOf(c.dict), q(c.text), prompt, &answer);
        EXPECT_EQ(result, c.result);
        // The value is compared only after a success, so the empty list in the "%d" case with
        // result 2 is not checked.
        if (c.result == 1 && c.expected.isValid()) {
            EXPECT_EQ(answer, c.expected);
        }
    }
    // Tested apart from the table because a float needs a comparison with tolerance. The literal
    // word in front of %f must match but takes no index, so the number is still index 0.
    QVariant version;
    ASSERT_EQ(CommandParser::shapeAnswer(templateOf({{"result_format", "Version %f"}, {"result_index", "0"}}),
                                         "Version 2.5 ", prompt, &version),
              1);
    EXPECT_FLOAT_EQ(version.toFloat(), 2.5f);
}

// --- The command lines in real shells --------------------------------------------------------

struct Shell {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and each name once.
    const char* name;
    const char* program;
    // Go between the program and -c. Busybox needs "sh" to choose which of its tools to run, and
    // zsh needs --emulate sh to split and expand words as a Bourne shell does.
    QList<QByteArray> leadingArguments;
};

// GoogleTest finds this by argument lookup and prints the shell's name for a failed parameter;
// without it the struct would appear as raw bytes.
void PrintTo(const Shell& shell, std::ostream* os) { *os << shell.name; }

const Shell kShells[] = {
    {"dash", "/usr/bin/dash", {}},
    {"bash", "/usr/bin/bash", {}},
    {"busybox_sh", "/usr/bin/busybox", {"sh"}},
    {"mksh", "/usr/bin/mksh", {}},
    {"zsh_as_sh", "/usr/bin/zsh", {"--emulate", "sh"}},
};

// Every TEST_P on this fixture runs once for each entry of kShells, each time with a new temporary
// directory.
class CommandParserShellTest : public ::testing::TestWithParam<Shell> {
protected:
    void SetUp() override
    {
        KS_REQUIRE_PEER(::access(GetParam().program, X_OK) == 0,
                        std::string(GetParam().program) + " is not installed (scripts/install-deps.sh installs it)");
        ASSERT_TRUE(m_dir.isValid());
    }

    KSChildProcess::Outcome run(const QByteArray& line)
    {
        QList<QByteArray> argv{GetParam().program};
        argv += GetParam().leadingArguments;
        // The line is one argument of -c, so the shell under test parses it exactly once and no
        // other shell can add or remove a level of quoting.
        argv << "-c" << line;
        // HOME is a recognizable path, so a name "$HOME" that gets expanded shows up in the output
        // as that path. The environment is otherwise fixed, which keeps the user's own settings
        // out of the result.
        return KSChildProcess::runExactly(argv, {"LC_ALL=C", "HOME=/kestrel-tilde-was-expanded", "PATH=/usr/bin:/bin",
                                                 "PWD=" + m_dir.path().toLocal8Bit()});
    }

    // Moves into the temporary directory first, since the PWD variable alone moves nothing. A "*"
    // that is expanded then lists this directory, and an injected "touch pwned" leaves its file
    // where the test looks for it.
    QByteArray inDir(const QByteArray& line) { return "cd " + m_dir.path().toLocal8Bit() + " && " + line; }

    QTemporaryDir m_dir;
};

// Passes the 20 names twice in one command, once through a placeholder each and once through a
// single names() list, so both ways of quoting face the same shell.
TEST_P(CommandParserShellTest, EveryNameArrivesAsOneExactArgument)
{
    QStringList names;
    for (const char* name : kHostileNames)
        names << q(name);
    QList<KSShellArgument> args;
    // printf repeats its format for every argument and so ends each with a NUL, the one byte that
    // no name can contain. A newline as separator could not be told from the one inside
    // "line\nfeed".
    QString format = QStringLiteral("printf '%s\\0'");
    for (const QString& name : names) {
        format += QStringLiteral(" %@");
        args << KSShellArgument::name(name);
    }
    format += QStringLiteral(" %@\n");
    args << KSShellArgument::names(names);
    const std::optional<QByteArray> line = CommandParser::formatCommand(format, args, kUtf8);
    ASSERT_TRUE(line.has_value());
    const KSChildProcess::Outcome out = run(inDir(*line));
    ASSERT_EQ(out.status, 0) << out.errors.toStdString();
    QByteArray expected;
    // Two passes, as the names come first singly and then again from the list: 40 entries from 21
    // placeholders.
    for (int pass = 0; pass < 2; ++pass)
        for (const QString& name : names)
            expected += name.toUtf8() + '\0';
    EXPECT_EQ(out.output, expected);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("pwned")));
}

TEST_P(CommandParserShellTest, TemplatesTouchExactlyTheNamedFiles)
{
    const std::optional<QVariantMap> config = KSCommandTemplates::configDict(QVariantMap());
    ASSERT_TRUE(config.has_value());
    // Uses EXPECT because the ASSERT macros return without a value, which a lambda returning a
    // QByteArray does not allow. On failure it hands back an empty line, and the checks after the
    // call then fail too.
    const auto command = [&](const char* name, const QList<KSShellArgument>& args) {
        const std::optional<KSCommandTemplate> t = KSCommandTemplates::dictForCommand(*config, q(name));
        EXPECT_TRUE(t.has_value()) << name;
        const std::optional<QByteArray> line = t ? CommandParser::formatCommand(t->commandFormat, args, kUtf8) : std::nullopt;
        EXPECT_TRUE(line.has_value()) << name;
        return line.value_or(QByteArray());
    };
    const QString dir = m_dir.path();
    // A bystander that a misquoted "*" or "-rf" would remove.
    QFile bystander(m_dir.filePath("bystander"));
    ASSERT_TRUE(bystander.open(QIODevice::WriteOnly));
    bystander.close();
    for (const char* raw : kHostileNames) {
        const QString name = q(raw);
        SCOPED_TRACE(raw);
        // newfile gets a full path, so a name such as "-rf" cannot look like an option there. The
        // later commands take the directory and the bare name separately, and that is where
        // leading dashes are put to the test.
        const QString path = dir + QLatin1Char('/') + name;
        KSChildProcess::Outcome out = run(command("newfile", {KSShellArgument::name(path)}));
        ASSERT_EQ(out.status, 0) << out.output.toStdString() << out.errors.toStdString();
        EXPECT_TRUE(QFileInfo(path).isFile());
        const QString renamed = name + QStringLiteral(".2");
        // The arguments must follow the template's order, which repeats the new name: directory,
        // new, new, old, new.
        out = run(command("changename", {KSShellArgument::name(dir), KSShellArgument::name(renamed),
                                         KSShellArgument::name(renamed), KSShellArgument::name(name),
                                         KSShellArgument::name(renamed)}));
        EXPECT_EQ(out.status, 0) << out.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo(dir + QLatin1Char('/') + renamed).isFile());
        out = run(command("deletefile", {KSShellArgument::name(dir), KSShellArgument::name(renamed),
                                         KSShellArgument::name(renamed), KSShellArgument::name(renamed)}));
        // This template reports its result in the text, where a leading 1 means success, so the
        // output is checked and not the exit status.
        EXPECT_TRUE(out.output.startsWith('1')) << out.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir + QLatin1Char('/') + renamed));
        // Exactly the bystander is left.
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"bystander"});
    }
}

// Names the tests after their shell, as in EveryNameArrivesAsOneExactArgument/dash, instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Shells, CommandParserShellTest, ::testing::ValuesIn(kShells),
                         [](const ::testing::TestParamInfo<Shell>& info) { return std::string(info.param.name); });

} // namespace

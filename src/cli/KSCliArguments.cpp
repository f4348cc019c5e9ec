/*
 * Turns the words after the program name into one KSCliArguments value or a single error text. A
 * first pass takes the options out, wherever they stand, and collects the remaining words; the
 * first of these names the command, and a table gives its operand count. Options that belong to
 * certain commands are checked after that, since they may come before the command is known, and
 * then the operands are assigned to their fields. URLs stay plain text here; the caller parses
 * them.
 */
#include "KSCliArguments.h"
#include "util/KSEntryName.h"

namespace {
// A day: longer waits are no time-out anyone means (and stay far from overflowing milliseconds).
constexpr int kMaxTimeoutSeconds = 86400;

// Leaves *mode untouched unless the text passes. "755" gives 493, the decimal value of octal 755.
bool isOctalMode(const QString& text, int* mode)
{
    // Five characters leave room for one leading zero, as in "07777".
    if (text.isEmpty() || text.size() > 5)
        return false;
    // Digits are checked one by one because toInt also accepts a sign: without this, "-1" would
    // pass the range test below as a mode of -1.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return false;
    bool ok = false;
    const int value = text.toInt(&ok, 8);
    // "17777" has five octal digits and still is too large; this test stops it.
    if (!ok || value > 07777)
        return false;
    *mode = value;
    return true;
}

// CR, LF and NUL alone are refused, the characters that end a text line or a C string; tabs and
// other control characters pass.
bool isControlFree(const QString& text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    return true;
}
} // namespace

QString KSCliArguments::usage()
{
    return QStringLiteral(
        "usage: kestrel-cli [options] ls [--json] URL\n"
        "       kestrel-cli [options] mkdir URL\n"
        "       kestrel-cli [options] rm [-r] URL\n"
        "       kestrel-cli [options] mv URL NEWNAME\n"
        "       kestrel-cli [options] chmod MODE URL\n"
        "       kestrel-cli [options] chgrp GROUP URL\n"
        "       kestrel-cli [options] ln -s TARGET URL\n"
        "       kestrel-cli [options] get [-r] URL [LOCALFOLDER]\n"
        "       kestrel-cli [options] put [-r] LOCAL URL\n"
        "       kestrel-cli [options] cp [-r] URL FOLDERURL\n"
        "URL is ftp://[user@]host[:port]/path. The password comes from the environment variable\n"
        "KESTREL_PASSWORD or from ~/.netrc (machine, login, password, account; default), never\n"
        "from the command line; without a user name the login is anonymous.\n"
        "A UNIX host's shell is reached with ssh://[user@]host[:port]/path (the local ssh client\n"
        "with its own configuration, keys and agent; a password only when one is set as above)\n"
        "or rexec://user@host[:port]/path; ls, mkdir, rm, mv, chmod, chgrp and ln -s work on\n"
        "both (chgrp and ln -s on these only); ln -s makes the link URL pointing at TARGET.\n"
        "options:\n"
        "  --passive, --active   data connections opened by the client (PASV) or by the server\n"
        "                        (PORT); passive is the default\n"
        "  --socks HOST:PORT     reach the server through a SOCKS 4 proxy\n"
        "  --timeout SECONDS     give up when the server sends nothing for this long while\n"
        "                        connecting, answering or transferring (default 60; 0 waits\n"
        "                        for ever)\n"
        "  --ssh-config FILE     the ssh client's configuration for ssh:// addresses instead of\n"
        "                        ~/.ssh/config\n"
        "  --log-level N         diagnostic output on standard error (0 = none)\n"
        "  --yes, --no           the answer to questions the operation asks; without one a\n"
        "                        question makes the command fail\n"
        "ls --json prints one JSON object per entry with the keys name, type, size, mtime\n"
        "(seconds since 1970 or null), mode (octal text), owner, group and link.\n"
        "get downloads the file at URL (with -r the folder and everything in it) into\n"
        "LOCALFOLDER, the current folder when none is given, under its own name. A file is\n"
        "written to a new private file and takes the place of an existing one only when it\n"
        "arrived complete; replacing an existing name is a question (--yes, --no).\n"
        "put uploads the local file (with -r the folder) into the server's folder at URL under\n"
        "its own name; it is stored under a temporary name and renamed into place once the\n"
        "server confirmed it complete.\n"
        "cp copies the file at URL (with -r the folder) into the folder at FOLDERURL, on the\n"
        "same server or another one, under its own name; the data goes from server to server\n"
        "without passing through this machine, which both servers must allow. The copy takes\n"
        "the place of an existing file only once both servers confirmed it complete; replacing\n"
        "an existing name is a question (--yes, --no). Without a user in FOLDERURL the login\n"
        "of URL is used for the same host; each host's password comes from KESTREL_PASSWORD or\n"
        "its own ~/.netrc entry.\n"
        "Exit status: 0 done, 1 the operation failed, 2 bad command line, 3 an unanswered question.\n");
}

std::optional<KSCliArguments> KSCliArguments::parse(const QStringList& arguments, QString* error)
{
    KSCliArguments result;
    QStringList words; // the command and its operands, options taken out
    // Sets *error and gives the empty optional, so a refusal below is one return statement. On
    // success *error is not touched.
    auto fail = [&](const QString& text) {
        *error = text;
        return std::optional<KSCliArguments>();
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Fetches an option's value from "--name=value" or from the next word. In the second form
        // it advances the loop's i, so that the value is not read again as an operand; false means
        // that no word is left. The next word is taken even when it looks like an option:
        // "--timeout --yes" fails as a bad number.
        auto value = [&](QString* out) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            if (argument.startsWith(QLatin1String("--")) && equals > 0) {
                *out = argument.mid(equals + 1);
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments[++i];
            return true;
        };
        // The part before the first "=" lets options with a value match in both forms. Plain
        // switches are compared with the whole argument, so "--yes=1" ends as an unknown option.
        const QString option = argument.section(QLatin1Char('='), 0, 0);
        // Returns at once, so later words are not examined: "--help --bogus" still shows the help,
        // while a fault that stands before it is reported instead.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            result.command = Command::Help;
            return result;
        } else if (argument == QLatin1String("--passive") || argument == QLatin1String("--active")) {
            const DataMode mode = argument == QLatin1String("--passive") ? DataMode::Passive : DataMode::Active;
            // Repeating the same choice is accepted; the opposite one is an error, rather than the
            // last one winning.
            if (result.dataMode != DataMode::Default && result.dataMode != mode)
                return fail(QStringLiteral("--passive and --active cannot both be given"));
            result.dataMode = mode;
        } else if (argument == QLatin1String("--yes") || argument == QLatin1String("--no")) {
            const Answer answer = argument == QLatin1String("--yes") ? Answer::Yes : Answer::No;
            if (result.answer != Answer::None && result.answer != answer)
                return fail(QStringLiteral("--yes and --no cannot both be given"));
            result.answer = answer;
        } else if (option == QLatin1String("--socks")) {
            QString text;
            if (!value(&text))
                return fail(QStringLiteral("--socks needs HOST:PORT"));
            // Searching from the end lets the host itself hold colons: "::1:1080" splits into
            // "::1" and 1080.
            const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            // With no colon, or with nothing before it, ok stays false and the text is refused
            // below. The range is tested on the uint, because the cast to quint16 would turn 65537
            // into 1.
            const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
            if (colon <= 0 || !ok || port == 0 || port > 65535 || !isControlFree(text))
                return fail(QStringLiteral("--socks needs HOST:PORT with a port from 1 to 65535, not \"%1\"").arg(text));
            result.socksHost = text.left(colon);
            result.socksPort = quint16(port);
        } else if (option == QLatin1String("--ssh-config")) {
            // The test for an empty text catches "--ssh-config=", for which value itself succeeds.
            if (!value(&result.sshConfig) || result.sshConfig.isEmpty())
                return fail(QStringLiteral("--ssh-config needs a file"));
        } else if (option == QLatin1String("--timeout")) {
            QString text;
            bool ok = false;
            // The comma operator stores the number first and then tests ok. That test is needed
            // because toInt gives 0 for unreadable text, and 0 is a valid setting here: wait for
            // ever.
            if (!value(&text) || (result.timeoutSeconds = text.toInt(&ok), !ok) || result.timeoutSeconds < 0
                || result.timeoutSeconds > kMaxTimeoutSeconds)
                return fail(QStringLiteral("--timeout needs a number of seconds from 0 to %1").arg(kMaxTimeoutSeconds));
        } else if (option == QLatin1String("--log-level")) {
            QString text;
            bool ok = false;
            // Same pattern as the time-out, with no upper limit but that of int.
            if (!value(&text) || (result.logLevel = text.toInt(&ok), !ok) || result.logLevel < 0)
                return fail(QStringLiteral("--log-level needs a number of 0 or more"));
        } else if (option == QLatin1String("--password") || argument == QLatin1String("-p")) {
            // Handled ahead of the general "-" branch, so that the user learns where a password
            // belongs. Since option is compared, "--password=..." comes here too, and the message
            // leaves its value out.
            return fail(QStringLiteral("passwords are not taken from the command line: set KESTREL_PASSWORD or "
                                       "add the host to ~/.netrc"));
        } else if (argument == QLatin1String("--json")) {
            result.json = true;
        } else if (argument == QLatin1String("-r") || argument == QLatin1String("-R")
                   || argument == QLatin1String("--recursive")) {
            result.recursive = true;
        } else if (argument == QLatin1String("-s") || argument == QLatin1String("--symbolic")) {
            result.symbolic = true;
        } else if (argument == QLatin1String("--")) {
            // What follows "--" is an operand even with a leading dash: "mv -- URL -old" gives the
            // new name "-old".
            words.append(arguments.mid(i + 1));
            break;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // A lone "-" does not come here: it is one character long and counts as an operand.
            return fail(QStringLiteral("unknown option %1").arg(argument));
        } else {
            words.append(argument);
        }
    }
    if (words.isEmpty())
        return fail(QStringLiteral("no command given"));

    // From here on words holds the operands alone, which the count test and the indexes below rely
    // on.
    const QString name = words.takeFirst();
    struct Shape {
        const char* name;
        Command command;
        // The exact number of operands, which for get is counted after its optional folder was
        // taken off.
        int operands;
    };
    static const Shape shapes[] = {
        {"ls", Command::List, 1},   {"mkdir", Command::MakeDirectory, 1}, {"rm", Command::Remove, 1},
        {"mv", Command::Rename, 2}, {"chmod", Command::ChangeMode, 2}, {"get", Command::Get, 1}, {"put", Command::Put, 2},
        {"cp", Command::Copy, 2},   {"chgrp", Command::ChangeGroup, 2}, {"ln", Command::Link, 2},
    };
    const Shape* shape = nullptr;
    for (const Shape& s : shapes)
        if (name == QLatin1String(s.name))
            shape = &s;
    if (!shape)
        return fail(QStringLiteral("unknown command %1").arg(name));
    // get is the one command with an optional operand. Its folder is removed here, so "get URL
    // folder" also reaches the general count test with one word left.
    if (shape->command == Command::Get && (words.size() == 1 || words.size() == 2)) {
        if (words.size() == 2)
            result.localPath = words.takeLast();
        if (result.localPath.contains(QChar(0)))
            return fail(QStringLiteral("the local folder holds a NUL character"));
    } else if (shape->command == Command::Get) {
        return fail(QStringLiteral("get takes a URL and at most one local folder"));
    }
    if (words.size() != shape->operands)
        return fail(QStringLiteral("%1 takes %2").arg(name, shape->operands == 1 ? QStringLiteral("one URL")
                                                            : shape->command == Command::Rename
                                                                ? QStringLiteral("a URL and a new name")
                                                            : shape->command == Command::Put
                                                                ? QStringLiteral("a local file and a URL")
                                                            : shape->command == Command::Copy
                                                                ? QStringLiteral("a URL and a folder URL")
                                                            : shape->command == Command::ChangeGroup
                                                                ? QStringLiteral("a group and a URL")
                                                            : shape->command == Command::Link
                                                                ? QStringLiteral("a target and a URL")
                                                                : QStringLiteral("a mode and a URL")));
    // These tests wait until the command is known, since "--json ls" and "ls --json" are both
    // allowed.
    if (result.json && shape->command != Command::List)
        return fail(QStringLiteral("--json belongs to ls"));
    if (result.recursive && shape->command != Command::Remove && shape->command != Command::Get &&
        shape->command != Command::Put && shape->command != Command::Copy)
        return fail(QStringLiteral("-r belongs to rm, get, put and cp"));
    // One comparison covers both faults: ln without -s, and -s with another command.
    if (result.symbolic != (shape->command == Command::Link))
        return fail(shape->command == Command::Link ? QStringLiteral("ln makes symbolic links only: ln -s TARGET URL")
                                                    : QStringLiteral("-s belongs to ln"));
    result.command = shape->command;
    // The count test above guarantees that words[0] exists, and words[1] for the commands with two
    // operands.
    switch (shape->command) {
    case Command::Link:
        result.linkTarget = words[0];
        // The target is kept as typed, relative or absolute, and is not parsed as a URL. It comes
        // first, as with the ln command, so the URL is the second word.
        if (result.linkTarget.isEmpty() || !isControlFree(result.linkTarget))
            return fail(QStringLiteral("the link's target must be a path without line breaks or NUL, not \"%1\"")
                            .arg(result.linkTarget));
        result.url = words[1];
        break;
    case Command::ChangeGroup:
        result.group = words[0];
        // An empty group is refused as well, so a shell variable that expanded to nothing inside
        // quotes does not reach the server.
        if (result.group.isEmpty() || !isControlFree(result.group))
            return fail(QStringLiteral("the group must be a name without line breaks or NUL, not \"%1\"")
                            .arg(result.group));
        result.url = words[1];
        break;
    case Command::Rename:
        result.url = words[0];
        result.newName = words[1];
        // The second operand of mv is a name, not a path or another URL, so a text with "/" in it
        // is refused instead of being taken as a move to another folder.
        if (!KSEntryName::isSingle(result.newName) || !isControlFree(result.newName))
            return fail(QStringLiteral("the new name must be a single name without \"/\", line breaks or NUL, "
                                       "not \"%1\"").arg(result.newName));
        break;
    case Command::Put:
        result.localPath = words[0];
        result.url = words[1];
        break;
    case Command::Copy:
        result.url = words[0];
        result.targetUrl = words[1];
        break;
    case Command::ChangeMode:
        // Writes straight into result.mode, which keeps its -1 when the text is refused.
        if (!isOctalMode(words[0], &result.mode))
            return fail(QStringLiteral("the mode must be octal digits up to 7777, not \"%1\"").arg(words[0]));
        result.url = words[1];
        break;
    // Covers ls, mkdir, rm and get; the local folder of get was already stored above.
    default:
        result.url = words[0];
        break;
    }
    return result;
}

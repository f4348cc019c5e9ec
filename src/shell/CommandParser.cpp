/*
 * Builds shell command lines from templates and turns the text that comes back into values. On the
 * way out, formatCommand joins the pieces of a format with its arguments as bytes in the host's
 * encoding. On the way back, stripEcho and terminateAtEndSequence trim an answer, and shapeAnswer
 * makes it a text, a list of lines or fields. Fields come from parseReturnLineWithFormat, which
 * drives a KSAnswerScanner token by token. The scanner's position is the shared state: a header
 * parsed first moves it, and repeated calls carry on where the last one stopped.
 */
#include "shell/CommandParser.h"

#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"
#include "util/KSStringAdditions.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

KSShellArgument KSShellArgument::name(const QString& text)
{
    KSShellArgument arg;
    arg.m_kind = Kind::Name;
    arg.m_texts = {text};
    return arg;
}

KSShellArgument KSShellArgument::names(const QStringList& texts)
{
    KSShellArgument arg;
    arg.m_kind = Kind::Names;
    arg.m_texts = texts;
    return arg;
}

KSShellArgument KSShellArgument::word(const QString& text)
{
    KSShellArgument arg;
    arg.m_kind = Kind::Word;
    arg.m_texts = {text};
    return arg;
}

namespace {

// Encodings in which a character of more than one byte may hold an ASCII byte (a backslash,
// a quote): there the name is quoted byte by byte after conversion. In every other encoding
// the bytes of a character beyond ASCII are all above 127, and quoting the text before
// conversion gives the same bytes.
bool hasAsciiTrailBytes(unsigned encoding)
{
    return encoding == KSCharacterEncoding::ShiftJIS || encoding == KSCharacterEncoding::ISO2022JP;
}

bool quotedName(const QString& name, unsigned encoding, QByteArray* out, QString* error)
{
    // In Shift-JIS the character 表 is the bytes 0x95 0x5C, and 0x5C is a backslash, which quoting
    // before conversion would miss. Latin-1 maps each byte to one character and back, so the round
    // trip loses nothing.
    if (hasAsciiTrailBytes(encoding)) {
        QByteArray bytes;
        if (!KSCharacterEncoding::encode(name, encoding, &bytes, error))
            return false;
        // Each byte as one Latin-1 character: bourneString escapes every ASCII byte that
        // means something to the shell, whichever character it belongs to.
        const std::optional<QString> quoted = KSStringAdditions::bourneString(QString::fromLatin1(bytes));
        if (!quoted) {
            if (error)
                *error = QStringLiteral("The name holds a character no command line can carry.");
            return false;
        }
        *out = quoted->toLatin1();
        return true;
    }
    const std::optional<QString> quoted = KSStringAdditions::bourneString(name);
    if (!quoted) {
        if (error)
            *error = QStringLiteral("The name holds a character no command line can carry.");
        return false;
    }
    return KSCharacterEncoding::encode(*quoted, encoding, out, error);
}

} // namespace

std::optional<QByteArray> CommandParser::formatCommand(const QString& format, const QList<KSShellArgument>& args,
                                                        unsigned encoding, QString* error)
{
    // The format is cut into one piece more than it has placeholders: "cp %@ %@" gives "cp ", " "
    // and "", and wants two arguments. Splitting up front also means that a "%@" inside an
    // argument is never taken for a placeholder.
    const QStringList pieces = format.split(QStringLiteral("%@"));
    const qsizetype wanted = pieces.size() - 1;
    if (wanted != args.size()) {
        if (error)
            *error = QStringLiteral("The command takes %1 arguments, %2 were given.")
                         .arg(QString::number(wanted), QString::number(args.size()));
        return std::nullopt;
    }
    QByteArray line;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QByteArray piece;
        if (!KSCharacterEncoding::encode(pieces.at(i), encoding, &piece, error))
            return std::nullopt;
        line += piece;
        if (i == wanted)
            break;
        const KSShellArgument& arg = args.at(i);
        // A Word skips quoting, so spaces in it separate shell arguments, while a Name with spaces
        // stays one argument.
        if (arg.kind() == KSShellArgument::Kind::Word) {
            QByteArray word;
            if (!KSCharacterEncoding::encode(arg.texts().value(0), encoding, &word, error))
                return std::nullopt;
            line += word;
            continue;
        }
        bool first = true;
        for (const QString& name : arg.texts()) {
            QByteArray quoted;
            if (!quotedName(name, encoding, &quoted, error))
                return std::nullopt;
            if (!first)
                line += ' ';
            // An empty name still takes its place as an argument of its own.
            line += quoted.isEmpty() ? QByteArray("''") : quoted;
            first = false;
        }
    }
    return line;
}

QString CommandParser::stripEcho(const QString& answer, qsizetype commandLength)
{
    // Goes by length alone and does not compare the text: with length 3, "ls\nfoo" leaves "foo".
    // An answer no longer than the command comes back unchanged.
    return answer.size() > commandLength ? answer.mid(commandLength) : answer;
}

QByteArray CommandParser::stripEcho(const QByteArray& answer, qsizetype commandLength)
{
    return answer.size() > commandLength ? answer.mid(commandLength) : answer;
}

std::optional<QByteArray> CommandParser::terminateAtEndSequence(const QByteArray& bytes, const QByteArray& endSequence)
{
    if (endSequence.isEmpty())
        return std::nullopt;
    const qsizetype at = bytes.indexOf(endSequence);
    if (at < 0)
        return std::nullopt;
    if (bytes.size() == endSequence.size())
        return QByteArray(1, '\0');
    QByteArray answer = bytes;
    // One byte changes and the size stays: "data#END" with the sequence "#END" becomes "data", a
    // NUL and "END", so a reader has to stop at the NUL.
    answer[at] = '\0';
    return answer;
}

CommandParser::Result CommandParser::shapeAnswer(const KSCommandTemplate& command, const QString& text,
                                                 const QString& prompt, QVariant* answer)
{
    KSAnswerScanner scanner(text);
    // The header moves the scanner past its tokens, and a mismatch is no error here. Results taken
    // from the text itself, not through the scanner, still contain the header.
    if (!command.resultHeader.isEmpty()) {
        QVariant ignored;
        parseReturnLineWithFormat(command.resultHeader, scanner, 0, &ignored);
    }
    if (command.resultFormat.isEmpty()) {
        // Without a format the answer is everything before the first prompt: "a\nb\n$ " with the
        // prompt "$ " gives "a\nb\n". If the prompt is empty or not found, the whole text is the
        // answer.
        const qsizetype at = prompt.isEmpty() ? -1 : text.indexOf(prompt);
        *answer = at < 0 ? text : text.left(at);
        return Success;
    }
    if (text.isEmpty())
        return Failure;
    if (!command.resultIndex && command.shape() == KSCommandTemplate::Shape::String) {
        *answer = text;
        return Success;
    }
    const int index = command.resultIndex.value_or(-1);
    if (command.shape() == KSCommandTemplate::Shape::Array) {
        if (index == -1) {
            QVariantList lines;
            for (const QString& line : KSStringAdditions::lineArray(text))
                lines.append(line);
            *answer = lines;
            return Success;
        }
        QVariantList fields;
        // Applies the pattern repeatedly, one field per pass: "%s %d" with index 1 on "a 1 b 2"
        // gives 1 and 2. The usual end is a pass that succeeds with an invalid field because the
        // text ran out; a trailing "$" is taken by %s and ends the loop the same way. A failing
        // pass keeps the fields found before it.
        for (;;) {
            const qsizetype before = scanner.position();
            QVariant field;
            if (parseReturnLineWithFormat(command.resultFormat, scanner, index, &field) != Success || !field.isValid())
                break;
            fields.append(field);
            // A pattern that matched without moving (the scanner at its end) would repeat forever.
            if (scanner.position() == before)
                break;
        }
        *answer = fields;
        return fields.isEmpty() ? Failure : Success;
    }
    return parseReturnLineWithFormat(command.resultFormat, scanner, index, answer);
}

CommandParser::Result CommandParser::parseReturnLineWithFormat(const QString& format, KSAnswerScanner& scanner,
                                                               int index, QVariant* field, QString* error)
{
    const QStringList tokens = format.split(QRegularExpression(QStringLiteral("[ \\n\\t]+")), Qt::SkipEmptyParts);
    QVariant value;
    int conversion = 0;
    for (const QString& token : tokens) {
        // Text that ends before the pattern does is still a Success. The value may then be
        // invalid, which is why the array loop in shapeAnswer() checks isValid() as well.
        if (scanner.isAtEnd())
            break;
        bool ok = false;
        if (token.size() == 2 && token.at(0) == QLatin1Char('%')) {
            // Conversions are counted whether wanted or not, literals are not: in "%s total %d"
            // index 1 is the %d. An index of -1 matches none, so the pattern just moves the
            // scanner.
            const bool mine = conversion == index;
            ++conversion;
            switch (token.at(1).unicode()) {
            case 'd': {
                int number = 0;
                ok = scanner.scanInt(&number);
                if (ok && mine)
                    value = number;
                break;
            }
            case 'f': {
                float number = 0;
                ok = scanner.scanFloat(&number);
                if (ok && mine)
                    value = number;
                break;
            }
            case 's': {
                QString word;
                ok = scanner.scanWord(&word);
                if (ok && mine)
                    value = word;
                break;
            }
            default:
                KSLog::plain(QStringLiteral("Unknown type argument:%1").arg(token));
                if (error)
                    *error = QStringLiteral("Unknown type argument:%1").arg(token);
                return Failure;
            }
        } else {
            ok = scanner.scanLiteral(token);
            if (ok && index >= 0)
                value = token;
        }
        if (!ok) {
            // Stepping past the word that did not fit lets a later call make progress: "%d" on
            // "abc 5" fails, and the next try reads 5. Tokens matched earlier stay consumed, and
            // *field is left untouched.
            scanner.skipWord();
            return Failure;
        }
    }
    *field = value;
    return Success;
}

bool KSAnswerScanner::isSeparator(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

void KSAnswerScanner::skipSeparators()
{
    while (m_position < m_text.size() && isSeparator(m_text.at(m_position)))
        ++m_position;
}

bool KSAnswerScanner::isAtEnd()
{
    skipSeparators();
    return m_position >= m_text.size();
}

// Takes an optional sign and decimal digits and stops at the first other character: "12abc" gives
// 12 and leaves "abc". A sign without a digit fails, with nothing but leading white space
// consumed.
bool KSAnswerScanner::scanInt(int* value)
{
    skipSeparators();
    qsizetype p = m_position;
    bool negative = false;
    if (p < m_text.size() && (m_text.at(p) == QLatin1Char('-') || m_text.at(p) == QLatin1Char('+')))
        negative = m_text.at(p++) == QLatin1Char('-');
    const qsizetype digits = p;
    long long number = 0;
    while (p < m_text.size() && m_text.at(p).unicode() >= '0' && m_text.at(p).unicode() <= '9') {
        // Out of range: the nearest 32-bit value, as a scanner of numbers answers.
        if (number <= std::numeric_limits<int>::max())
            number = number * 10 + (m_text.at(p).unicode() - '0');
        ++p;
    }
    if (p == digits)
        return false;
    number = negative ? -number : number;
    // The loop stops adding digits once the number exceeds the int maximum, so a long long cannot
    // overflow, but it still consumes the rest: 99999999999 gives 2147483647 and leaves no digits
    // behind.
    number = std::clamp<long long>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    *value = int(number);
    m_position = p;
    return true;
}

bool KSAnswerScanner::scanFloat(float* value)
{
    skipSeparators();
    qsizetype p = m_position;
    if (p < m_text.size() && (m_text.at(p) == QLatin1Char('-') || m_text.at(p) == QLatin1Char('+')))
        ++p;
    const qsizetype start = p;
    // Exponents are not part of the run: "1e5" gives 1 and leaves "e5".
    while (p < m_text.size() && (m_text.at(p).isDigit() || m_text.at(p) == QLatin1Char('.')))
        ++p;
    if (p == start)
        return false;
    bool ok = false;
    // The run may hold several points, so toFloat has the last word: "1.2.3" is refused and the
    // position stays at its start.
    const float number = m_text.mid(m_position, p - m_position).toFloat(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    m_position = p;
    return true;
}

bool KSAnswerScanner::scanWord(QString* word)
{
    skipSeparators();
    qsizetype p = m_position;
    while (p < m_text.size() && !isSeparator(m_text.at(p)))
        ++p;
    if (p == m_position)
        return false;
    *word = m_text.mid(m_position, p - m_position);
    m_position = p;
    return true;
}

// Matches a prefix, not a whole word: "total" also fits the start of "totals" and leaves "s" for
// the next token.
bool KSAnswerScanner::scanLiteral(const QString& literal)
{
    skipSeparators();
    if (!QStringView(m_text).mid(m_position).startsWith(literal))
        return false;
    m_position += literal.size();
    return true;
}

// Does not skip leading separators, so at a separator it stays put. After a failed scan the
// position is already at the start of the offending word.
void KSAnswerScanner::skipWord()
{
    while (m_position < m_text.size() && !isSeparator(m_text.at(m_position)))
        ++m_position;
}

/*
 * Pure text helpers: each call works from its arguments alone, and a path is only text around a
 * separator, so no function looks at the disk and "." or ".." stay ordinary components. Shorter
 * overloads lead into one worker each: findCharacter and the two-argument indexOfCharacter end in
 * the three-argument form, and both lineArray and the tokenizer that takes a text of delimiters
 * end in the one that takes a predicate. What cannot be answered comes back as a value the caller
 * must check: an empty optional, -1 or false.
 */
#include "util/KSStringAdditions.h"

#include <algorithm>
#include <string_view>

namespace KSStringAdditions {

QStringList pathComponentsWithSeparator(const QString& path, QChar separator)
{
    QStringList components;
    if (path.isEmpty())
        return components;
    qsizetype start = 0;
    // The leading separator is kept as a component of its own, which is what tells "/a" ("/", "a")
    // from "a" ("a") afterwards.
    if (path.at(0) == separator) {
        components.append(QString(separator));
        start = 1;
    }
    while (start < path.size()) {
        qsizetype end = path.indexOf(separator, start);
        if (end < 0)
            end = path.size();
        // Doubled separators give an empty piece, which is dropped: in "a//b" the second round has
        // start and end both at 2 and only moves on.
        if (end > start)
            components.append(path.mid(start, end - start));
        start = end + 1;
    }
    return components;
}

QString stringByAppendingPathComponent(const QString& base, const QString& component, QChar separator)
{
    if (base.isEmpty())
        return QString();
    if (component.isEmpty())
        return base;
    if (base.endsWith(separator))
        return base + component;
    return base + separator + component;
}

std::optional<QString> stringByDeletingLastPathComponent(const QString& path, QChar separator)
{
    if (path.isEmpty() || path == QString(separator))
        return std::nullopt;
    const qsizetype last = path.lastIndexOf(separator);
    // Above 0 leaves out both a missing separator (-1) and one at the very start (0), for which
    // left() would give the wrong or an empty text. Only what follows the last separator goes, so
    // "/a/b/" gives "/a/b".
    if (last > 0)
        return path.left(last);
    return QString(separator);
}

QString lastPathComponent(const QString& path, QChar separator)
{
    if (path.isEmpty())
        return QString();
    // The general rule below would answer the empty text here, as it does for "a/".
    if (path.size() == 1 && path.at(0) == separator)
        return path;
    // An absent separator counts as -1, so the maximum is the rightmost one present: "a\b:c" with
    // ":" has 1 and 3 and gives "c".
    const qsizetype last = std::max({path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')),
                                     path.lastIndexOf(separator)});
    return last < 0 ? path : path.mid(last + 1);
}

bool includesPath(const QString& text, const std::optional<QString>& prefix)
{
    // has_value() has to come first, because an empty optional must not be dereferenced.
    return prefix.has_value() && text.size() >= prefix->size() && text.startsWith(*prefix);
}

QString unixString(const QString& text)
{
    if (text.startsWith(QLatin1Char('/')))
        return text;
    QString result = text;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

namespace {

// Characters that mean nothing to a Bourne shell inside a word, wherever they stand.
bool isBareInShellWord(char32_t c)
{
    // ASCII is decided by this list alone, so a space, "$", "*" or "~" is answered false and gets
    // its backslash in bourneString.
    if (c < 0x80) {
        const char ascii = char(c);
        return (ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z') || (ascii >= '0' && ascii <= '9')
            || std::string_view("_-=+:/.,@%").find(ascii) != std::string_view::npos;
    }
    return QChar::isLetterOrNumber(c);
}

} // namespace

std::optional<QString> bourneString(const QString& text)
{
    // An empty text stays empty: templates use it for an absent optional argument.
    if (text.isEmpty())
        return text;
    QString quoted;
    // Room for a backslash before every unit; a line feed takes three units, and the text then
    // grows by itself.
    quoted.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isNull())
            return std::nullopt; // would end the argument
        // A character beyond the Basic Multilingual Plane is judged whole, not by its halves.
        const bool pair = unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (unit.isSurrogate() && !pair)
            return std::nullopt; // half a character: no byte form names it
        const char32_t c = pair ? QChar::surrogateToUcs4(unit, text.at(i + 1)) : char32_t(unit.unicode());
        if (c == '\n') {
            quoted += QStringLiteral("'\n'");
        } else {
            if (!isBareInShellWord(c))
                quoted += QLatin1Char('\\');
            quoted += unit;
            // The backslash stands before the whole pair. Taking the second half here and stepping
            // over it keeps the loop from meeting a lone low surrogate, which it would refuse.
            if (pair)
                quoted += text.at(++i);
        }
    }
    return quoted;
}

bool containsString(const QString& text, const QString& part, bool ignoreCase, bool isASCII)
{
    // Tested up front, because QString::contains() does find an empty part.
    if (text.isEmpty() || part.isEmpty())
        return false;
    const Qt::CaseSensitivity sensitivity = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (isASCII)
        return text.contains(part, sensitivity);
    return text.normalized(QString::NormalizationForm_C).contains(part.normalized(QString::NormalizationForm_C),
                                                                    sensitivity);
}

bool containsString(const QString& text, const QString& part) { return containsString(text, part, false, true); }

bool isEqualToStringIgnoreCase(const QString& text, const QString& other) { return text.toLower() == other.toLower(); }

qsizetype indexOfCharacter(const QString& text, QChar character, qsizetype start)
{
    if (start < 0 || start >= text.size())
        return -1;
    const qsizetype found = text.indexOf(character, start);
    // The answer is relative: in "a:b:c" the search for ":" from 2 finds 3 and answers 1, so a
    // caller adds start to get an index into the text.
    return found < 0 ? -1 : found - start;
}

qsizetype indexOfCharacter(const QString& text, QChar character) { return indexOfCharacter(text, character, 0); }

std::optional<qsizetype> findCharacter(const QString& text, QChar character, qsizetype start)
{
    const qsizetype found = indexOfCharacter(text, character, start);
    if (found < 0)
        return std::nullopt;
    return found;
}

QStringList tokenizeStringWithDelimiters(const QString& text, const QString& delimiters)
{
    // Capturing by reference is enough, since the predicate is used only until this call returns.
    return tokenizeStringWithDelimiters(text, [&delimiters](QChar c) { return delimiters.contains(c); });
}

QStringList tokenizeStringWithDelimiters(const QString& text, const CharacterPredicate& isDelimiter)
{
    QStringList tokens;
    const qsizetype length = text.size();
    auto skipWhiteSpace = [&](qsizetype at) {
        while (at < length && text.at(at).isSpace())
            ++at;
        return at;
    };
    qsizetype position = 0;
    for (;;) {
        position = skipWhiteSpace(position);
        if (position == length)
            break;
        const qsizetype tokenStart = position;
        while (position < length && !isDelimiter(text.at(position)))
            ++position;
        if (position == tokenStart)
            break; // a delimiter the skipping did not consume: no token can start here
        // The token is not empty here, so position grows in every round and the loop ends.
        tokens.append(text.mid(tokenStart, position - tokenStart));
        // White space between delimiters belongs to the run, so that "x, ,y" still gives "y".
        while (position < length && (isDelimiter(text.at(position)) || text.at(position).isSpace()))
            ++position;
    }
    if (tokens.isEmpty())
        tokens.append(text);
    return tokens;
}

// A text of nothing but line feeds has no token and comes back whole as the only element.
QStringList lineArray(const QString& text) { return tokenizeStringWithDelimiters(text, QStringLiteral("\n")); }

QString reduceToLength(const QString& text, qreal width, const TextWidth& widthOf)
{
    if (width < 10)
        return QString();
    const QChar ellipsis(0x2026);
    QString current = text;
    qsizetype kept = text.size();
    while (kept > 0 && widthOf(current) > width) {
        --kept;
        // A cut between the halves of a pair moves one unit further left: with the pair at 3 and
        // 4, kept goes from 4 to 3.
        if (kept > 0 && text.at(kept - 1).isHighSurrogate() && text.at(kept).isLowSurrogate())
            --kept;
        current = text.left(kept) + ellipsis;
    }
    return current;
}

} // namespace KSStringAdditions

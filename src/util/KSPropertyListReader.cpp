/*
 * Turns UTF-8 property-list text into a QVariant tree by recursive descent, or into one message
 * with a line and column. read() skips a byte-order mark and validates the whole text before
 * parseTopLevel() runs, so the parsing methods need not check the encoding again. They share one
 * cursor, m_pos, which only moves forward apart from one rewind in parseTopLevel(). A parsing
 * method returns false once fail() has recorded an offset and a message, and its callers pass that
 * false straight up. read() hands out a value only when the entire text was accepted.
 */
#include "util/KSPropertyListReader.h"

#include "util/KSPropertyList.h"
#include "util/KSPrintableText.h"

namespace {

// Only ASCII white space counts, between tokens and inside data alike. A no-break space is
// therefore reported as an unexpected character.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// This set has to agree with isBareChar() in KSPropertyListWriter.cpp: a character written without
// quotes but missing here would end the string early on reading. '/' belongs to it, so
// parseBareString() has to look out for comment starts itself.
bool isBareChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Answers -1 for anything that is not a hex digit, because 0 is a real digit; callers test for a
// negative result.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHighSurrogate(uint v) { return v >= 0xD800 && v <= 0xDBFF; }
bool isLowSurrogate(uint v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The length of the UTF-8 sequence that starts with this byte (1 for ASCII and for bytes that
// cannot start a sequence; the text was validated before this is used).
int sequenceLength(uchar lead)
{
    // Each mask keeps the length marker and the zero bit after it: 0xE2 & 0xF0 is 0xE0, so the
    // length is 3. A continuation byte such as 0x82 matches no marker and falls through to 1.
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// The offset must be that of a character's first byte. E2 82 AC, for example, gives 0x02, then
// 0x82, then 0x20AC, as each following byte adds six bits.
char32_t decodeAt(const QByteArray& text, qsizetype offset)
{
    const auto lead = uchar(text.at(offset));
    const int length = sequenceLength(lead);
    if (length == 1)
        return lead;
    char32_t value = lead & (0x7F >> length);
    for (int k = 1; k < length && offset + k < text.size(); ++k)
        value = (value << 6) | (uchar(text.at(offset + k)) & 0x3F);
    return value;
}

// Appends validated UTF-8 to a QString. QString::fromUtf8 is not used because it drops a
// byte-order mark at the start of its input, and a quoted string may begin with U+FEFF.
void appendUtf8(QString& out, const char* bytes, qsizetype size)
{
    // fromRawData() wraps the bytes without copying them, so the view must not outlive this call.
    const QByteArray view = QByteArray::fromRawData(bytes, size);
    for (qsizetype i = 0; i < size;) {
        const auto lead = uchar(bytes[i]);
        if (lead < 0x80) {
            out += QChar(lead);
            ++i;
            continue;
        }
        const char32_t value = decodeAt(view, i);
        // A QString holds UTF-16, so a character above U+FFFF takes two units: U+1F600 is stored
        // as D83D DE00.
        if (value > 0xFFFF) {
            out += QChar(QChar::highSurrogate(value));
            out += QChar(QChar::lowSurrogate(value));
        } else {
            out += QChar(char16_t(value));
        }
        i += sequenceLength(lead);
    }
}

QString codePointName(char32_t value)
{
    // Pads to at least four digits, so 0xA0 is shown as U+00A0, while longer numbers keep all
    // their digits.
    return QStringLiteral("U+%1").arg(QString::number(uint(value), 16).toUpper().rightJustified(4, u'0'));
}

// A key as it appears in a message: in typographic quotes, cut short after 40 characters,
// with characters that would break the message's line shown escaped (KSPrintableText).
QString shownKey(const QString& key)
{
    constexpr int limit = 40;
    QString cut;
    int count = 0;
    for (qsizetype i = 0; i < key.size(); ++i) {
        // The count is compared before it is raised, so a key of exactly 40 characters is shown
        // whole and only a 41st brings the ellipsis.
        if (count++ == limit) {
            cut = KSPrintableText::from(cut) + QChar(0x2026);
            return QChar(0x201C) + cut + QChar(0x201D);
        }
        cut += key.at(i);
        // A surrogate pair counts as one character and is copied whole, so the cut cannot fall
        // between its halves.
        if (key.at(i).isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate())
            cut += key.at(++i);
    }
    return QChar(0x201C) + KSPrintableText::from(cut) + QChar(0x201D);
}

} // namespace

KSPropertyListReader::KSPropertyListReader(const QByteArray& utf8)
    : m_text(utf8)
{
}

KSPropertyListResult KSPropertyListReader::read()
{
    // The mark stays in m_text and offsets include its three bytes. placeOf() starts counting at
    // m_start, so the first character after the mark is still column 1.
    if (m_text.startsWith("\xEF\xBB\xBF"))
        m_start = 3;
    m_pos = m_start;
    const qsizetype invalid = firstInvalidUtf8();
    QVariant value;
    if (invalid >= 0) {
        const QString byte = QString::number(uchar(m_text.at(invalid)), 16).toUpper().rightJustified(2, u'0');
        fail(invalid, QStringLiteral("the text is not valid UTF-8 (byte 0x%1)").arg(byte));
    } else if (parseTopLevel(value)) {
        return KSPropertyListResult::success(value);
    }
    // Both ways of failing arrive here with m_errorOffset set, since each false from the parsing
    // methods goes back to a call of fail().
    int line = 0;
    int column = 0;
    placeOf(m_errorOffset, line, column);
    const QString message =
        QStringLiteral("line %1, column %2: %3").arg(QString::number(line), QString::number(column), m_error);
    return KSPropertyListResult::failure(message, line, column);
}

// A value, or the strings-file form: "key = value;" entries without the braces.
bool KSPropertyListReader::parseTopLevel(QVariant& out)
{
    if (!skipSpaceAndComments())
        return false;
    if (atEnd())
        return fail(m_pos, QStringLiteral("expected a property list, found the end of the text"));
    // A string at the start may be the whole value or the first key of a strings file, and only
    // what follows it tells. On '=' the cursor goes back here, so that parseDictionaryBody() reads
    // the key again as an ordinary entry.
    const qsizetype start = m_pos;
    if (startsString()) {
        QString first;
        if (!(current() == '"' ? parseQuotedString(first) : parseBareString(first)))
            return false;
        if (!skipSpaceAndComments())
            return false;
        if (current() == '=') {
            m_pos = start;
            // The dictionary without braces counts as one container, so its values get depth 1
            // just as they would inside braces.
            QVariantMap body;
            if (!parseDictionaryBody(body, 1, false))
                return false;
            out = body;
            return true;
        }
        out = first;
    } else if (!parseValue(out, 0, QStringLiteral("a property list"))) {
        return false;
    }
    // Only white space and comments may follow the value: "a b" fails at the b.
    if (!skipSpaceAndComments())
        return false;
    if (!atEnd())
        return fail(m_pos, QStringLiteral("expected the end of the text after the property list, found %1").arg(found()));
    return true;
}

// `depth` is the number of containers around the value; the caller has skipped white space.
bool KSPropertyListReader::parseValue(QVariant& out, int depth, const QString& expected)
{
    // At the end of the text current() is '\0', which matches no branch below, so the final fail()
    // reports the end of the text.
    const char c = current();
    if (c == '{' || c == '(') {
        // The depth is checked before recursing, and a fault is placed at the opening bracket that
        // goes too deep.
        if (!enter(depth, m_pos))
            return false;
        if (c == '{') {
            ++m_pos;
            QVariantMap dictionary;
            if (!parseDictionaryBody(dictionary, depth + 1, true))
                return false;
            out = dictionary;
        } else {
            QVariantList array;
            if (!parseArray(array, depth + 1))
                return false;
            out = array;
        }
        return true;
    }
    if (c == '<') {
        QByteArray data;
        if (!parseData(data))
            return false;
        out = data;
        return true;
    }
    if (startsString()) {
        QString text;
        if (!(c == '"' ? parseQuotedString(text) : parseBareString(text)))
            return false;
        out = text;
        return true;
    }
    return fail(m_pos, QStringLiteral("expected %1, found %2").arg(expected, found()));
}

bool KSPropertyListReader::enter(int depth, qsizetype opening)
{
    // depth leaves out the container being opened. With a limit of 256, depth 255 opens the 256th
    // level and passes, while depth 256 is refused.
    if (depth + 1 > KSPropertyList::MaxDepth)
        return fail(opening, QStringLiteral("containers are nested deeper than %1 levels").arg(KSPropertyList::MaxDepth));
    return true;
}

// The entries of a dictionary after its '{' (braced) or of a strings file up to the end.
bool KSPropertyListReader::parseDictionaryBody(QVariantMap& out, int depth, bool braced)
{
    for (;;) {
        if (!skipSpaceAndComments())
            return false;
        // '}' is accepted only where a key could start. In "{ a = 1 }" it comes where ';' is
        // required, and the entry is refused.
        if (braced && current() == '}') {
            ++m_pos;
            return true;
        }
        // Without braces only the end of the text closes the dictionary; a stray '}' goes on to
        // parseKey() and is reported there.
        if (!braced && atEnd())
            return true;
        QString key;
        if (!parseKey(key, out, braced))
            return false;
        if (!skipSpaceAndComments())
            return false;
        if (current() != '=')
            return fail(m_pos, QStringLiteral("expected '=' after the key %1, found %2").arg(shownKey(key), found()));
        ++m_pos;
        if (!skipSpaceAndComments())
            return false;
        QVariant value;
        if (!parseValue(value, depth, QStringLiteral("a value for the key %1").arg(shownKey(key))))
            return false;
        if (!skipSpaceAndComments())
            return false;
        if (current() != ';')
            return fail(m_pos, QStringLiteral("expected ';' after the value of %1, found %2").arg(shownKey(key), found()));
        ++m_pos;
        // parseKey() has already refused a key that is in the map, so this insert does not replace
        // an entry.
        out.insert(key, value);
    }
}

bool KSPropertyListReader::parseKey(QString& out, const QVariantMap& existing, bool braced)
{
    // Kept so that a repeated key is reported at its first character, not at the place after it.
    const qsizetype start = m_pos;
    if (!startsString()) {
        const QString expected = braced ? QStringLiteral("a key or '}'") : QStringLiteral("a key or the end of the text");
        return fail(m_pos, QStringLiteral("expected %1, found %2").arg(expected, found()));
    }
    if (!(current() == '"' ? parseQuotedString(out) : parseBareString(out)))
        return false;
    // The decoded texts are compared, so a, "a" and "\141" are the same key. Only the map of this
    // dictionary is searched; a nested one may use the key again.
    if (existing.contains(out))
        return fail(start, QStringLiteral("the key %1 appears twice in the same dictionary").arg(shownKey(out)));
    return true;
}

bool KSPropertyListReader::parseArray(QVariantList& out, int depth)
{
    ++m_pos; // '('
    for (;;) {
        if (!skipSpaceAndComments())
            return false;
        // Accepts both "()" and the trailing comma in "(a,)", because the loop returns here after
        // a comma. "(,)" fails, as no value starts with a comma.
        if (current() == ')') {
            ++m_pos;
            return true;
        }
        QVariant item;
        if (!parseValue(item, depth, QStringLiteral("an array item or ')'")))
            return false;
        out.append(item);
        if (!skipSpaceAndComments())
            return false;
        if (current() == ',') {
            ++m_pos;
            continue;
        }
        if (current() == ')') {
            ++m_pos;
            return true;
        }
        // The item has been appended by now, so the size is its 1-based number: "(a b)" complains
        // after item 1.
        return fail(m_pos, QStringLiteral("expected ',' or ')' after item %1 of the array, found %2")
                               .arg(QString::number(out.size()), found()));
    }
}

bool KSPropertyListReader::parseQuotedString(QString& out)
{
    const qsizetype quoteStart = m_pos;
    ++m_pos;
    // Plain bytes are gathered as a run and appended together when a quote or backslash ends it.
    // Scanning by byte works because every byte of a multi-byte UTF-8 character is 0x80 or above
    // and cannot look like either of them.
    qsizetype runStart = m_pos;
    for (;;) {
        // The fault is placed at the opening quote, since the end of the text would not show which
        // string was left open.
        if (atEnd())
            return fail(quoteStart, QStringLiteral("unterminated quoted string: no closing '\"' before the end of the text"));
        const char c = m_text.at(m_pos);
        if (c != '"' && c != '\\') {
            ++m_pos;
            continue;
        }
        appendUtf8(out, m_text.constData() + runStart, m_pos - runStart);
        if (c == '"') {
            ++m_pos;
            return true;
        }
        if (!parseEscape(out, quoteStart))
            return false;
        // parseEscape() has moved past the escape, so the next run starts with the first byte
        // after it.
        runStart = m_pos;
    }
}

bool KSPropertyListReader::parseEscape(QString& out, qsizetype quoteStart)
{
    const qsizetype escapeStart = m_pos;
    ++m_pos; // '\'
    if (atEnd())
        return fail(quoteStart, QStringLiteral("unterminated quoted string: no closing '\"' before the end of the text"));
    const char c = current();
    // Zero means that no single-letter escape matched. None of them stands for U+0000; that
    // character is written in octal or as a Unicode escape.
    char16_t simple = 0;
    switch (c) {
    case 'a': simple = 0x07; break;
    case 'b': simple = 0x08; break;
    case 'f': simple = 0x0C; break;
    case 'n': simple = 0x0A; break;
    case 'r': simple = 0x0D; break;
    case 't': simple = 0x09; break;
    case 'v': simple = 0x0B; break;
    case '"': simple = u'"'; break;
    case '\\': simple = u'\\'; break;
    case 'U':
    case 'u':
        return parseUnicodeEscape(out, escapeStart);
    default:
        break;
    }
    if (simple != 0) {
        out += QChar(simple);
        ++m_pos;
        return true;
    }
    if (c >= '0' && c <= '7') {
        uint value = 0;
        // Takes at most three digits: \101 is 1*64 + 0*8 + 1 = 65, the letter A, and in \1012 the
        // 2 is ordinary text.
        for (int digits = 0; digits < 3 && current() >= '0' && current() <= '7'; ++digits) {
            value = value * 8 + uint(current() - '0');
            ++m_pos;
        }
        // Three octal digits can reach 511, so \400, which is 256, has to be refused here.
        if (value > 0377)
            return fail(escapeStart, QStringLiteral("the octal escape \\%1 is above \\377")
                                         .arg(QString::number(value, 8)));
        out += QChar(char16_t(value));
        return true;
    }
    return fail(escapeStart, QStringLiteral("unknown escape in a quoted string: '\\' followed by %1").arg(found()));
}

// \UXXXX or \uXXXX, at the letter; a high surrogate must be followed by the escape of a low one.
bool KSPropertyListReader::parseUnicodeEscape(QString& out, qsizetype escapeStart)
{
    // Reads exactly four digits at a given offset without moving the cursor, so the second half of
    // a pair can be tried before anything is consumed.
    auto hex4 = [this](qsizetype at, uint& value) {
        if (at + 4 > m_text.size())
            return false;
        value = 0;
        for (qsizetype k = at; k < at + 4; ++k) {
            const int digit = hexValue(m_text.at(k));
            if (digit < 0)
                return false;
            value = value * 16 + uint(digit);
        }
        return true;
    };
    const char letter = current();
    uint value = 0;
    if (!hex4(m_pos + 1, value))
        return fail(escapeStart, QStringLiteral("expected 4 hexadecimal digits after '\\%1'").arg(QChar::fromLatin1(letter)));
    // Steps over the letter and its four digits, which leaves the cursor where the second escape
    // of a pair would begin.
    m_pos += 5;
    const QString written = QStringLiteral("\\%1%2").arg(QChar::fromLatin1(letter), QString::number(value, 16).toUpper().rightJustified(4, u'0'));
    // A proper second half is consumed together with its first half further down, so one that
    // turns up here stands alone.
    if (isLowSurrogate(value))
        return fail(escapeStart, QStringLiteral("the escape %1 is the second half of a surrogate pair without a first half")
                                     .arg(written));
    if (isHighSurrogate(value)) {
        uint low = 0;
        // The order matters: hex4() runs only after a backslash and a letter were seen, and peek()
        // answers '\0' beyond the end. The offset of 2 skips those two characters.
        const bool paired = current() == '\\' && (peek(1) == 'U' || peek(1) == 'u') && hex4(m_pos + 2, low)
            && isLowSurrogate(low);
        if (!paired)
            return fail(escapeStart, QStringLiteral("the escape %1 is the first half of a surrogate pair and must be "
                                                    "followed by the escape of a second half (\\UDC00 to \\UDFFF)")
                                         .arg(written));
        out += QChar(char16_t(value));
        out += QChar(char16_t(low));
        m_pos += 6;
        return true;
    }
    out += QChar(char16_t(value));
    return true;
}

// A run of bare-string characters; it ends before "//" or "/*", which start a comment.
bool KSPropertyListReader::parseBareString(QString& out)
{
    const qsizetype start = m_pos;
    while (!atEnd() && isBareChar(current()) && !(current() == '/' && (peek(1) == '/' || peek(1) == '*')))
        ++m_pos;
    out = QString::fromLatin1(m_text.constData() + start, m_pos - start);
    return true;
}

bool KSPropertyListReader::parseData(QByteArray& out)
{
    const qsizetype open = m_pos;
    ++m_pos; // '<'
    // Holds the first digit of a byte until the second arrives, with -1 for none. White space
    // leaves it alone, so "<0 f>" is the single byte 0x0F. Comments are not skipped inside data; a
    // '/' there is a fault.
    int high = -1;
    for (;;) {
        if (atEnd())
            return fail(open, QStringLiteral("unterminated data: no closing '>' before the end of the text"));
        const char c = current();
        if (isSpace(c)) {
            ++m_pos;
            continue;
        }
        if (c == '>') {
            if (high >= 0)
                return fail(m_pos, QStringLiteral("the data ends after an odd number of hexadecimal digits"));
            ++m_pos;
            return true;
        }
        const int digit = hexValue(c);
        if (digit < 0)
            return fail(m_pos, QStringLiteral("expected a hexadecimal digit or '>' in data, found %1").arg(found()));
        if (high < 0) {
            high = digit;
        } else {
            out.append(char((high << 4) | digit));
            high = -1;
        }
        ++m_pos;
    }
}

bool KSPropertyListReader::skipSpaceAndComments()
{
    while (!atEnd()) {
        const char c = current();
        if (isSpace(c)) {
            ++m_pos;
        } else if (c == '/' && peek(1) == '/') {
            // Stops at the line break, which the next turn of the loop skips as white space.
            while (!atEnd() && current() != '\n' && current() != '\r')
                ++m_pos;
        } else if (c == '/' && peek(1) == '*') {
            const qsizetype close = m_text.indexOf("*/", m_pos + 2);
            if (close < 0)
                return fail(m_pos, QStringLiteral("unterminated comment: no closing '*/' before the end of the text"));
            m_pos = close + 2;
        } else {
            break;
        }
    }
    return true;
}

// Answers '\0' beyond the end, so callers can look ahead without checking the length first.
char KSPropertyListReader::peek(qsizetype ahead) const
{
    const qsizetype at = m_pos + ahead;
    return at < m_text.size() ? m_text.at(at) : '\0';
}

bool KSPropertyListReader::startsString() const
{
    return !atEnd() && (current() == '"' || isBareChar(current()));
}

// What stands at the current place, for messages.
QString KSPropertyListReader::found() const
{
    if (atEnd())
        return QStringLiteral("the end of the text");
    const char c = current();
    if (c == ' ')
        return QStringLiteral("a space");
    if (c > ' ' && c < 0x7F)
        return QStringLiteral("'%1'").arg(QChar::fromLatin1(c));
    // Bytes from 0x80 up fail the range test above whether char is signed or not. The cursor is at
    // the first byte of a character here, because outside quoted strings and comments parsing
    // stops in front of non-ASCII text.
    const char32_t value = decodeAt(m_text, m_pos);
    // Characters that cannot be printed are given by number alone; a tab is named U+0009.
    if (value >= 0x80 && QChar::isPrint(value))
        return QStringLiteral("'%1' (%2)").arg(QString::fromUcs4(&value, 1), codePointName(value));
    return codePointName(value);
}

bool KSPropertyListReader::fail(qsizetype offset, const QString& message)
{
    // The first fault is kept and later ones are ignored. Offset 0 is a real place, so -1 marks
    // that there is none yet.
    if (m_errorOffset < 0) {
        m_errorOffset = offset;
        m_error = message;
    }
    return false;
}

// Lines end with LF, CR LF or a lone CR; columns count characters, not bytes.
void KSPropertyListReader::placeOf(qsizetype offset, int& line, int& column) const
{
    line = 1;
    column = 1;
    for (qsizetype i = m_start; i < offset && i < m_text.size(); ++i) {
        const auto c = uchar(m_text.at(i));
        if (c == '\n' || (c == '\r' && (i + 1 >= m_text.size() || m_text.at(i + 1) != '\n'))) {
            ++line;
            column = 1;
        } else if (c != '\r' && (c & 0xC0) != 0x80) {
            ++column;
        }
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
qsizetype KSPropertyListReader::firstInvalidUtf8() const
{
    const auto* bytes = reinterpret_cast<const uchar*>(m_text.constData());
    const qsizetype size = m_text.size();
    for (qsizetype i = m_start; i < size;) {
        const uchar lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int length = sequenceLength(lead);
        // ASCII was handled above, so length 1 means a byte that cannot start a sequence. The size
        // test catches a sequence cut off by the end before its bytes are read.
        if (length == 1 || i + length > size)
            return i;
        char32_t value = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return i;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // Indexed by sequence length: the smallest value that needs that many bytes. C0 80 decodes
        // to 0, below 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800, a surrogate.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return i;
        i += length;
    }
    return -1;
}

/*
 * Turns a QVariant tree into property-list text that KSPropertyListReader can read back. write()
 * clears the state and calls writeValue(), which writes simple values itself and recurses through
 * writeDictionary() and writeArray() for containers. The text grows in m_out, while m_path holds
 * the keys and item numbers leading to the current value, so that refuse() can say where a value
 * was rejected. A refusal returns false through all the callers, and write() then returns nothing
 * instead of the partial text.
 */
#include "util/KSPropertyListWriter.h"

#include "util/KSBoolText.h"
#include "util/KSPropertyList.h"

#include <QLocale>
#include <QVariantHash>

#include <charconv>

namespace {

constexpr int IndentWidth = 4;

// The same set as isBareChar() in KSPropertyListReader.cpp; the two have to change together, or
// text written bare would not read back whole.
bool isBareChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$'
        || u == '+' || u == '/' || u == ':' || u == '.' || u == '-';
}

// Characters written as escapes although UTF-8 could carry them: they are invisible or
// break lines in an editor, or are not meant to be interchanged.
bool needsEscape(char32_t value)
{
    // U+FEFF, for example, is a format character and comes out as \UFEFF, which keeps it visible
    // in an editor.
    const auto category = QChar::category(value);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph || QChar::isNonCharacter(value);
}

QString unicodeEscape(char16_t unit)
{
    // Always four digits, because the reader takes exactly four; a hex digit that follows in the
    // text is then not drawn into the escape.
    return QStringLiteral("\\U") + QString::number(unit, 16).toUpper().rightJustified(4, u'0');
}

QString floatText(float value)
{
    // to_chars() finds the shortest text for a float. Widened to double first, 0.1f would come out
    // as 0.10000000149011612 instead of 0.1. No terminating zero is written, so the length comes
    // from result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

std::optional<QByteArray> KSPropertyListWriter::write(const QVariant& value, QString* error)
{
    // Clearing all three lets one writer be used again, also after a refusal that left partial
    // text and a path behind.
    m_out.clear();
    m_path.clear();
    m_error.clear();
    if (!writeValue(value, 0)) {
        if (error)
            *error = m_error;
        return std::nullopt;
    }
    m_out += u'\n';
    return m_out.toUtf8();
}

bool KSPropertyListWriter::canBeBare(const QString& text)
{
    // An empty text has no bare form, since nothing would stand where the value belongs. "a//b" is
    // quoted because the reader would take everything from the slashes on as a comment.
    if (text.isEmpty() || text.contains(QStringLiteral("//")) || text.contains(QStringLiteral("/*")))
        return false;
    for (QChar c : text) {
        if (!isBareChar(c))
            return false;
    }
    return true;
}

// `depth` is the number of containers around the value.
bool KSPropertyListWriter::writeValue(const QVariant& value, int depth)
{
    const int type = value.typeId();
    switch (type) {
    case QMetaType::QString:
        return writeString(value.toString());
    case QMetaType::QByteArray:
        writeData(value.toByteArray());
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        // Containers leave the switch to pass the depth check below together; every other case has
        // returned by then.
        break;
    case QMetaType::Bool:
        m_out += KSBoolText::text(value.toBool());
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        m_out += QString::number(value.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        m_out += QString::number(value.toULongLong());
        return true;
    case QMetaType::Double:
        // The digits, signs, point and exponent of a number are all bare characters, so numbers
        // are appended without going through writeString().
        m_out += QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        return true;
    case QMetaType::Float:
        m_out += floatText(value.toFloat());
        return true;
    default:
        if (!value.isValid())
            return refuse(QStringLiteral("it is an empty value"));
        return refuse(QStringLiteral("a value of type %1 has no property-list form")
                          .arg(QString::fromLatin1(value.metaType().name())));
    }

    // The same test as the reader's enter(), made before the empty-container shortcuts, so even
    // "{}" at level 257 is refused.
    if (depth + 1 > KSPropertyList::MaxDepth)
        return refuse(QStringLiteral("containers are nested deeper than %1 levels").arg(KSPropertyList::MaxDepth));
    if (type == QMetaType::QVariantMap)
        return writeDictionary(value.toMap(), depth + 1);
    if (type == QMetaType::QVariantHash) {
        const QVariantHash hash = value.toHash();
        QVariantMap sorted;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            sorted.insert(it.key(), it.value());
        return writeDictionary(sorted, depth + 1);
    }
    return writeArray(value.toList(), depth + 1);
}

// `depth` counts this dictionary: its entries are indented by that many steps.
bool KSPropertyListWriter::writeDictionary(const QVariantMap& entries, int depth)
{
    if (entries.isEmpty()) {
        m_out += QStringLiteral("{}");
        return true;
    }
    m_out += u'{';
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        newLine(depth);
        // Added before the key is written, so a key that cannot be stored is named too. On failure
        // the entry stays, which does no harm as refuse() has already built its message.
        m_path.append(QChar(0x201C) + it.key() + QChar(0x201D));
        if (!writeString(it.key()))
            return false;
        m_out += QStringLiteral(" = ");
        if (!writeValue(it.value(), depth))
            return false;
        m_out += u';';
        m_path.removeLast();
    }
    // One step less than the entries, which lines the bracket up with the line that opened it.
    newLine(depth - 1);
    m_out += u'}';
    return true;
}

bool KSPropertyListWriter::writeArray(const QVariantList& items, int depth)
{
    if (items.isEmpty()) {
        m_out += QStringLiteral("()");
        return true;
    }
    m_out += u'(';
    for (qsizetype i = 0; i < items.size(); ++i) {
        newLine(depth);
        m_path.append(QStringLiteral("item %1").arg(i + 1));
        if (!writeValue(items.at(i), depth))
            return false;
        if (i + 1 < items.size())
            m_out += u',';
        m_path.removeLast();
    }
    newLine(depth - 1);
    m_out += u')';
    return true;
}

bool KSPropertyListWriter::writeString(const QString& text)
{
    if (canBeBare(text)) {
        m_out += text;
        return true;
    }
    m_out += u'"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t value = c.unicode();
        // A proper pair is joined into one character so that needsEscape() judges the whole of it;
        // a half left alone is refused.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            value = QChar::surrogateToUcs4(c, text.at(i + 1));
        } else if (c.isSurrogate()) {
            return refuse(QStringLiteral("the text holds half of a UTF-16 surrogate pair (U+%1) alone, which is "
                                         "no character and cannot be stored")
                              .arg(QString::number(c.unicode(), 16).toUpper()));
        }
        switch (value) {
        case '"': m_out += QStringLiteral("\\\""); break;
        case '\\': m_out += QStringLiteral("\\\\"); break;
        case 0x07: m_out += QStringLiteral("\\a"); break;
        case 0x08: m_out += QStringLiteral("\\b"); break;
        case 0x09: m_out += QStringLiteral("\\t"); break;
        case 0x0A: m_out += QStringLiteral("\\n"); break;
        case 0x0B: m_out += QStringLiteral("\\v"); break;
        case 0x0C: m_out += QStringLiteral("\\f"); break;
        case 0x0D: m_out += QStringLiteral("\\r"); break;
        default:
            if (needsEscape(value)) {
                if (value > 0xFFFF)
                    m_out += unicodeEscape(QChar::highSurrogate(value)) + unicodeEscape(QChar::lowSurrogate(value));
                else
                    m_out += unicodeEscape(char16_t(value));
            } else if (value > 0xFFFF) {
                // Both halves are copied unchanged, and toUtf8() in write() later turns them into
                // one four-byte sequence.
                m_out += c;
                m_out += text.at(i + 1);
            } else {
                m_out += c;
            }
        }
        // The second half of a pair was handled with the first, whether escaped or copied, so it
        // is skipped here.
        if (value > 0xFFFF)
            ++i;
    }
    m_out += u'"';
    return true;
}

// Hex digits in groups of four bytes, as in "<0fa1b2c3 d4>".
void KSPropertyListWriter::writeData(const QByteArray& data)
{
    static const char digits[] = "0123456789abcdef";
    m_out += u'<';
    // Five bytes 1 to 5 give "<01020304 05>"; the reader ignores the space. Empty data gives "<>".
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            m_out += u' ';
        const auto byte = uchar(data.at(i));
        m_out += QChar::fromLatin1(digits[byte >> 4]);
        m_out += QChar::fromLatin1(digits[byte & 0x0F]);
    }
    m_out += u'>';
}

void KSPropertyListWriter::newLine(int depth)
{
    m_out += u'\n';
    m_out += QString(depth * IndentWidth, u' ');
}

bool KSPropertyListWriter::refuse(const QString& reason)
{
    // The message is built at once, while m_path still leads to the refused value, for example
    // “hosts” / item 2.
    m_error = QStringLiteral("cannot write %1: %2").arg(place(), reason);
    return false;
}

QString KSPropertyListWriter::place() const
{
    if (m_path.isEmpty())
        return QStringLiteral("the top-level value");
    return QStringLiteral("the value at %1").arg(m_path.join(QStringLiteral(" / ")));
}

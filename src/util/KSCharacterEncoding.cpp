/*
 * Converts names between QString and the bytes of a numbered character encoding through iconv, and
 * lists the encodings the C library can convert. Both directions pass through little-endian
 * UTF-32: text becomes code points and then target bytes, while bytes become UTF-32 and then text.
 * The strict forms stop at the first character or byte that does not fit and report its position
 * counted from 1. The lossy forms run the same loops, write "?" at that place and go on. A fixed
 * table ties each number to its iconv name and its display name.
 */
#include "util/KSCharacterEncoding.h"

#include <QtEndian>

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace {

struct EncodingEntry {
    unsigned number;
    const char* iconvName; // nullptr: no converter in this build
    const char* displayName;
};

// The order here is the order supportedEncodings() answers. An entry without an iconv name still
// has a display name, so messages about an unavailable encoding can name it.
const EncodingEntry Encodings[] = {
    {KSCharacterEncoding::ASCII, "ASCII", "ASCII"},
    {KSCharacterEncoding::NEXTSTEP, nullptr, "NEXTSTEP"},
    {KSCharacterEncoding::JapaneseEUC, "EUC-JP", "Japanese (EUC)"},
    {KSCharacterEncoding::UTF8, "UTF-8", "UTF-8"},
    {KSCharacterEncoding::ISOLatin1, "ISO-8859-1", "ISO Latin-1"},
    {KSCharacterEncoding::Symbol, nullptr, "Symbol"},
    {KSCharacterEncoding::NonLossyASCII, nullptr, "Non-lossy ASCII"},
    {KSCharacterEncoding::ShiftJIS, "SHIFT_JIS", "Japanese (Shift JIS)"},
    {KSCharacterEncoding::ISOLatin2, "ISO-8859-2", "ISO Latin-2"},
    {KSCharacterEncoding::Unicode, "UTF-16", "Unicode (UTF-16)"},
    {KSCharacterEncoding::WindowsCP1251, "CP1251", "Cyrillic (Windows-1251)"},
    {KSCharacterEncoding::WindowsCP1252, "CP1252", "Western (Windows-1252)"},
    {KSCharacterEncoding::WindowsCP1253, "CP1253", "Greek (Windows-1253)"},
    {KSCharacterEncoding::WindowsCP1254, "CP1254", "Turkish (Windows-1254)"},
    {KSCharacterEncoding::WindowsCP1250, "CP1250", "Central European (Windows-1250)"},
    {KSCharacterEncoding::ISO2022JP, "ISO-2022-JP", "Japanese (ISO-2022-JP)"},
    {KSCharacterEncoding::MacOSRoman, "MACINTOSH", "Mac OS Roman"},
};

const EncodingEntry* entryFor(unsigned encoding)
{
    for (const EncodingEntry& entry : Encodings) {
        if (entry.number == encoding)
            return &entry;
    }
    return nullptr;
}

// Texts cross iconv as UTF-32 in a fixed byte order, one code point per four bytes, so
// that a failing input position maps straight to a character position.
const char* const CodePoints = "UTF-32LE";
// Must have a form in every target, because encodePoints() does not look at the result of writing
// it.
constexpr char32_t Replacement = U'?';

// One iconv descriptor, closed when it goes out of scope.
class Converter {
public:
    Converter(const char* to, const char* from) : m_descriptor(iconv_open(to, from)) {}
    ~Converter()
    {
        if (isOpen())
            iconv_close(m_descriptor);
    }
    // A copy would close the same descriptor a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv_open() reports failure with the value -1 cast to iconv_t, not with a null pointer.
    bool isOpen() const { return m_descriptor != reinterpret_cast<iconv_t>(-1); }

    struct Step {
        size_t consumed = 0;     // input bytes converted
        int failure = 0;         // 0, EILSEQ (invalid or unconvertible input) or EINVAL (incomplete input)
        size_t irreversible = 0; // characters converted in a non-reversible way
    };

    // Converts as much of the input as it can, appending to output; input nullptr writes
    // the sequence that returns a stateful encoding to its initial state.
    Step convert(const char* input, size_t length, QByteArray& output)
    {
        Step step;
        char* in = const_cast<char*>(input);
        size_t inLeft = length;
        for (;;) {
            // Each round adds room behind what output already holds: for 100 bytes left that is
            // 400 bytes, for 2 bytes left the minimum of 64. When iconv runs out of room (E2BIG),
            // the loop continues from where in and inLeft now stand.
            const qsizetype used = output.size();
            output.resize(used + qsizetype(std::max<size_t>(64, inLeft * 4)));
            // Taken anew in each round, since the resize may have moved the buffer.
            char* out = output.data() + used;
            size_t outLeft = size_t(output.size() - used);
            const size_t result = iconv(m_descriptor, input ? &in : nullptr, input ? &inLeft : nullptr, &out, &outLeft);
            // Read before the next resize, which may allocate and change errno.
            const int error = errno;
            // Cuts off the unused room, so the following round or call appends directly after the
            // last byte written.
            output.resize(out - output.data());
            if (result != size_t(-1)) {
                step.irreversible += result;
                break;
            }
            if (error != E2BIG) {
                // Callers tell only two failures apart, so any error other than EINVAL is reported
                // as EILSEQ.
                step.failure = error == EINVAL ? EINVAL : EILSEQ;
                break;
            }
        }
        // iconv leaves its input pointer at the start of the sequence it could not convert, so on
        // failure this is the offset of that sequence. For the resetting call both values are 0.
        step.consumed = length - inLeft;
        return step;
    }

private:
    iconv_t m_descriptor;
};

// The code points of a text; a lone surrogate is reported by its character position.
std::vector<char32_t> codePointsOf(const QString& text, qsizetype* brokenAt)
{
    std::vector<char32_t> points;
    points.reserve(size_t(text.size()));
    *brokenAt = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A valid pair becomes one code point and uses up two units. A high surrogate at the end
        // of the text, or one without a low surrogate after it, falls to the branch below.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(unit, text.at(i + 1)));
            ++i;
        } else if (unit.isSurrogate()) {
            // Only the first broken place is kept, as an index into points and not into the text:
            // after one valid pair, a lone surrogate gives 1 although it is unit 2.
            if (*brokenAt < 0)
                *brokenAt = qsizetype(points.size());
            points.push_back(Replacement);
        } else {
            points.push_back(unit.unicode());
        }
    }
    return points;
}

QByteArray asUtf32(const std::vector<char32_t>& points)
{
    QByteArray bytes(qsizetype(points.size() * 4), Qt::Uninitialized);
    for (size_t i = 0; i < points.size(); ++i)
        qToLittleEndian<quint32>(points[i], bytes.data() + i * 4);
    return bytes;
}

QString fromUtf32(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size() / 4);
    for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
        const char32_t point = qFromLittleEndian<quint32>(bytes.constData() + at);
        text += QString::fromUcs4(&point, 1);
    }
    return text;
}

QString characterText(char32_t point) { return QString::fromUcs4(&point, 1); }

QString unavailableMessage(unsigned encoding)
{
    return QStringLiteral("The character encoding %1 is not available on this system; choose another one for "
                          "this connection.")
        .arg(KSCharacterEncoding::displayName(encoding));
}

// The encoding used in place of one this build does not convert, for the lossy forms.
unsigned usableEncoding(unsigned encoding)
{
    // The answer is not checked again, so Default has to be an encoding that isSupported()
    // accepts.
    return KSCharacterEncoding::isSupported(encoding) ? encoding : KSCharacterEncoding::Default;
}

struct EncodeResult {
    QByteArray bytes;
    qsizetype failedAt = -1; // code point index of the first character without a form
};

// Encodes the code points; strict stops at the first character without a form, lossy
// writes "?" in its place and goes on.
EncodeResult encodePoints(const std::vector<char32_t>& points, const char* target, bool lossy)
{
    EncodeResult result;
    Converter converter(target, CodePoints);
    const QByteArray input = asUtf32(points);
    const QByteArray replacement = asUtf32({Replacement});
    size_t at = 0;
    size_t irreversible = 0;
    while (at < size_t(input.size())) {
        const Converter::Step step = converter.convert(input.constData() + at, size_t(input.size()) - at, result.bytes);
        at += step.consumed;
        irreversible += step.irreversible;
        if (step.failure == 0)
            break;
        if (!lossy) {
            // Four bytes make one code point. With "aéb" and a target that rejects "é", 4 bytes
            // are consumed, so failedAt is 1 and encode() names position 2.
            result.failedAt = qsizetype(at / 4);
            return result;
        }
        // Goes through the same converter as the text, so that in a stateful encoding such as
        // ISO-2022-JP the "?" is written in the right shift state. The step after it skips the
        // rejected code point.
        converter.convert(replacement.constData(), size_t(replacement.size()), result.bytes);
        at += 4;
    }
    // Ends the bytes in the initial state. Without this, ISO-2022-JP text ending in Japanese would
    // lack its closing escape sequence.
    converter.convert(nullptr, 0, result.bytes);
    if (irreversible > 0 && !lossy) {
        // Some character was approximated: find the first one, one character at a time.
        Converter single(target, CodePoints);
        QByteArray scratch;
        for (size_t i = 0; i < points.size(); ++i) {
            // Only the step's outcome matters here; the bytes collected in scratch are thrown
            // away.
            const Converter::Step step = single.convert(input.constData() + i * 4, 4, scratch);
            if (step.failure != 0 || step.irreversible > 0) {
                result.failedAt = qsizetype(i);
                return result;
            }
        }
    }
    return result;
}

// In a strict run that fails, text stays empty and only the two fields below it are filled.
struct DecodeResult {
    QString text;
    qsizetype failedAt = -1; // byte offset of the first invalid byte
    bool incomplete = false; // the bytes end inside a character
};

DecodeResult decodeBytes(const QByteArray& bytes, const char* source, bool lossy)
{
    DecodeResult result;
    Converter converter(CodePoints, source);
    QByteArray points;
    const QByteArray replacement = asUtf32({Replacement});
    size_t at = 0;
    while (at < size_t(bytes.size())) {
        const Converter::Step step = converter.convert(bytes.constData() + at, size_t(bytes.size()) - at, points);
        at += step.consumed;
        if (step.failure == 0)
            break;
        if (!lossy) {
            result.failedAt = qsizetype(at);
            result.incomplete = step.failure == EINVAL;
            return result;
        }
        points += replacement;
        if (step.failure == EINVAL)
            break; // the rest is one unfinished character
        // Skips just one byte and tries again from the next: in UTF-8 the bytes 41 FF 42 give
        // "A?B". An unfinished ending such as 41 E3 81 leaves the loop above instead and gives
        // "A?", with one "?" for both bytes.
        at += 1;
    }
    result.text = fromUtf32(points);
    return result;
}

} // namespace

bool KSCharacterEncoding::isSupported(unsigned encoding)
{
    // Which converters the C library has does not change while the program runs.
    static const QList<unsigned> available = [] {
        QList<unsigned> numbers;
        for (const EncodingEntry& entry : Encodings) {
            if (!entry.iconvName)
                continue;
            // An encoding counts only if both directions open, since encode() and decode() share
            // this one test and do not check their converter again.
            const Converter out(entry.iconvName, CodePoints);
            const Converter in(CodePoints, entry.iconvName);
            if (out.isOpen() && in.isOpen())
                numbers.append(entry.number);
        }
        return numbers;
    }();
    return available.contains(encoding);
}

QByteArray KSCharacterEncoding::iconvName(unsigned encoding)
{
    // entryFor() cannot answer nullptr here, because the supported numbers are taken from the same
    // table.
    return isSupported(encoding) ? QByteArray(entryFor(encoding)->iconvName) : QByteArray();
}

QString KSCharacterEncoding::displayName(unsigned encoding)
{
    const EncodingEntry* entry = entryFor(encoding);
    return entry ? QString::fromLatin1(entry->displayName) : QStringLiteral("number %1").arg(encoding);
}

QList<unsigned> KSCharacterEncoding::supportedEncodings()
{
    QList<unsigned> numbers;
    for (const EncodingEntry& entry : Encodings) {
        if (isSupported(entry.number))
            numbers.append(entry.number);
    }
    return numbers;
}

// Answers false with a message in error and leaves bytes untouched when the encoding is
// unavailable, a surrogate stands alone or a character has no form. Both pointers may be null,
// which makes the call a plain test.
bool KSCharacterEncoding::encode(const QString& text, unsigned encoding, QByteArray* bytes, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (!isSupported(encoding))
        return fail(unavailableMessage(encoding));
    qsizetype brokenAt = -1;
    const std::vector<char32_t> points = codePointsOf(text, &brokenAt);
    if (brokenAt >= 0) {
        // The texts are passed to one arg() call, so a "%1" inside the name itself is not taken
        // for a place marker.
        return fail(QStringLiteral("The name “%1” cannot be written in %2: it holds a broken character at "
                                   "position %3.")
                        .arg(text, displayName(encoding), QString::number(brokenAt + 1)));
    }
    EncodeResult result = encodePoints(points, iconvName(encoding).constData(), false);
    if (result.failedAt >= 0) {
        return fail(QStringLiteral("The name “%1” cannot be written in %2: the character “%3” at position %4 has "
                                   "no form in it.")
                        .arg(text, displayName(encoding), characterText(points[size_t(result.failedAt)]),
                             QString::number(result.failedAt + 1)));
    }
    if (bytes)
        *bytes = std::move(result.bytes);
    return true;
}

bool KSCharacterEncoding::decode(const QByteArray& bytes, unsigned encoding, QString* text, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    if (!isSupported(encoding))
        return fail(unavailableMessage(encoding));
    DecodeResult result = decodeBytes(bytes, iconvName(encoding).constData(), false);
    if (result.failedAt >= 0) {
        // The strict result holds no text after a failure, so the message shows the name in its
        // lossy form.
        const QString shown = decodeLossy(bytes, encoding);
        if (result.incomplete) {
            return fail(QStringLiteral("The name “%1” cannot be read as %2: it ends inside a character that "
                                       "begins at byte %3.")
                            .arg(shown, displayName(encoding), QString::number(result.failedAt + 1)));
        }
        // Shown as two hex digits: in UTF-8 the bytes 61 FF fail at offset 1 and are reported as
        // byte 0xFF at position 2.
        const quint8 byte = quint8(bytes.at(result.failedAt));
        return fail(QStringLiteral("The name “%1” cannot be read as %2: the byte 0x%3 at position %4 is not valid "
                                   "in it.")
                        .arg(shown, displayName(encoding), QString::number(byte, 16).rightJustified(2, QLatin1Char('0')).toUpper(),
                             QString::number(result.failedAt + 1)));
    }
    if (text)
        *text = std::move(result.text);
    return true;
}

QByteArray KSCharacterEncoding::encodeLossy(const QString& text, unsigned encoding)
{
    // Not looked at afterwards: codePointsOf() has already put "?" in place of each lone
    // surrogate.
    qsizetype brokenAt = -1;
    const std::vector<char32_t> points = codePointsOf(text, &brokenAt);
    return encodePoints(points, iconvName(usableEncoding(encoding)).constData(), true).bytes;
}

QString KSCharacterEncoding::decodeLossy(const QByteArray& bytes, unsigned encoding)
{
    return decodeBytes(bytes, iconvName(usableEncoding(encoding)).constData(), true).text;
}

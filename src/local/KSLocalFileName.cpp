#include "local/KSLocalFileName.h"

#include <QFile>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one
// (truncated, overlong, a surrogate or beyond U+10FFFF).
int validSequenceLength(const QByteArray& bytes, qsizetype i)
{
    const auto at = [&bytes](qsizetype k) { return static_cast<unsigned char>(bytes.at(k)); };
    const unsigned char lead = at(i);
    const qsizetype left = bytes.size() - i;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isContinuation(at(i + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)))
            return 0;
        if (lead == 0xE0 && at(i + 1) < 0xA0)
            return 0; // overlong
        if (lead == 0xED && at(i + 1) >= 0xA0)
            return 0; // a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)) || !isContinuation(at(i + 3)))
            return 0;
        if (lead == 0xF0 && at(i + 1) < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && at(i + 1) >= 0x90)
            return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

bool isEscapedByte(char16_t unit) { return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF; }

} // namespace

namespace KSLocalFileName {

bool hasHighBytes(const QByteArray& bytes)
{
    // One pass without an early exit, which the compiler turns into wide operations: names
    // are short and nearly always ASCII, so a whole pass is the common case anyway.
    const char* data = bytes.constData();
    unsigned char seen = 0;
    for (qsizetype i = 0, n = bytes.size(); i < n; ++i)
        seen |= static_cast<unsigned char>(data[i]);
    return (seen & 0x80) != 0;
}

bool isPlainlyDecodable(const QByteArray& bytes)
{
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

QString decode(const QByteArray& bytes)
{
    // ASCII (nearly every name) reads the same as Latin-1 and as UTF-8; the Latin-1 copy
    // needs no decoder, which costs far more than the copy for a short name.
    if (!hasHighBytes(bytes))
        return QString::fromLatin1(bytes);
    if (isPlainlyDecodable(bytes))
        return QFile::decodeName(bytes);
    QString text;
    text.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const int length = validSequenceLength(bytes, i);
        if (length == 0) {
            text.append(QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes.at(i)))));
            ++i;
            continue;
        }
        text.append(QString::fromUtf8(bytes.constData() + i, length));
        i += length;
    }
    return text;
}

QByteArray encode(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        // An escaped byte is a lone low surrogate: one that does not follow a high surrogate.
        const bool followsHigh = i > 0 && text.at(i - 1).isHighSurrogate();
        if (!isEscapedByte(unit) || followsHigh)
            continue;
        bytes += QFile::encodeName(text.mid(runStart, i - runStart));
        bytes += char(unit - kEscapeBase);
        runStart = i + 1;
    }
    bytes += QFile::encodeName(text.mid(runStart));
    return bytes;
}

} // namespace KSLocalFileName

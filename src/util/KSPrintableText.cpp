/*
 * Copies text while writing control characters, direction marks and broken encoding as visible hex
 * escapes. Both inputs end at the same test, isShownAsIs(): from() walks UTF-16 units and passes
 * surrogate pairs through itself, while fromUtf8() first decodes bytes and escapes each one that
 * begins no valid sequence. A change to what is shown therefore belongs in that test.
 */
#include "util/KSPrintableText.h"

namespace {

// Writes exactly the given number of digits, highest first, with leading zeros: 0x1b with two
// digits is shifted by 4, then by 0, giving "1b".
void appendHex(QString& out, const char* prefix, uint value, int digits)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1String(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += QLatin1Char(hex[(value >> shift) & 0xf]);
}

void appendEscaped(QString& out, char32_t codePoint)
{
    if (codePoint < 0x100)
        appendHex(out, "\\x", uint(codePoint), 2);
    else
        appendHex(out, "\\u", uint(codePoint), 4);
}

bool isBidirectionalControl(char32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the valid UTF-8 sequence at bytes[i] and its code point; 0 when the byte
// does not begin one (the shortest form only, no surrogates, nothing above U+10FFFF).
int utf8Sequence(const QByteArray& bytes, qsizetype i, char32_t* codePoint)
{
    const auto byte = [&](qsizetype at) { return uchar(bytes.at(at)); };
    const uchar lead = byte(i);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // 0xc0 and 0xc1 could only begin overlong forms, so they are no lead bytes. The minimum
    // catches longer overlong forms after decoding: e0 80 af yields 0x2f, below 0x800, and is
    // refused.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut short never reads past the
    // end.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const uchar next = byte(i + k);
        if ((next & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: e2 80 ae goes from 0x2 to 0x80 to 0x202e.
        value = (value << 6) | (next & 0x3f);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *codePoint = value;
    return length;
}

void appendCodePoint(QString& out, char32_t codePoint, KSPrintableText::LineBreaks lineBreaks)
{
    if (!KSPrintableText::isShownAsIs(codePoint, lineBreaks))
        appendEscaped(out, codePoint);
    else if (codePoint >= 0x10000)
        out += QString::fromUcs4(&codePoint, 1);
    else
        out += QChar(char16_t(codePoint));
}

} // namespace

bool KSPrintableText::isShownAsIs(char32_t c, LineBreaks lineBreaks)
{
    if (c == U'\n')
        return lineBreaks == LineBreaks::Kept;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return false;
    if (c < 0x100)
        return true;
    if (c == 0x2028 || c == 0x2029 || isBidirectionalControl(c))
        return false;
    return !(c >= 0xd800 && c <= 0xdfff) && c <= 0x10ffff;
}

bool KSPrintableText::isPrintable(const QString& text, LineBreaks lineBreaks)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // A high surrogate at the very end, or without its partner, falls through to
        // isShownAsIs(), which refuses it.
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i; // every supplementary code point is shown as it is
            continue;
        }
        if (!isShownAsIs(c.unicode(), lineBreaks))
            return false;
    }
    return true;
}

QString KSPrintableText::from(const QString& text, LineBreaks lineBreaks)
{
    if (isPrintable(text, lineBreaks))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        appendCodePoint(out, c.unicode(), lineBreaks);
    }
    return out;
}

QString KSPrintableText::fromUtf8(const QByteArray& bytes, LineBreaks lineBreaks)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = utf8Sequence(bytes, i, &codePoint);
        if (length == 0) {
            appendHex(out, "\\x", uchar(bytes.at(i)), 2);
            // Only one byte is consumed, so decoding resumes at the next: e2 41 becomes "\xe2"
            // followed by "A".
            ++i;
            continue;
        }
        appendCodePoint(out, codePoint, lineBreaks);
        i += length;
    }
    return out;
}

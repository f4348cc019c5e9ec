// Feeds arbitrary bytes to KSPrintableText, as UTF-8 bytes and as UTF-16 text. Whatever the
// input, the shown form holds no control character (C0, DEL, C1; a line feed only where line
// breaks are kept), no bidirectional control and no unpaired surrogate, is printable itself,
// and comes back unchanged when shown again. Valid UTF-8 shows as its decoded text does.
#include "util/KSPrintableText.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using LineBreaks = KSPrintableText::LineBreaks;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void checkShown(const QString& shown, LineBreaks lineBreaks)
{
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        const char16_t u = c.unicode();
        if (u == u'\n') {
            check(lineBreaks == LineBreaks::Kept, "a line feed where line breaks are escaped");
            continue;
        }
        check(!(u < 0x20 || (u >= 0x7f && u <= 0x9f)), "a raw control character");
        check(u != 0x2028 && u != 0x2029 && !(u >= 0x202a && u <= 0x202e) && !(u >= 0x2066 && u <= 0x2069)
                  && u != 0x200e && u != 0x200f && u != 0x061c,
              "a raw separator or bidirectional control");
        if (c.isHighSurrogate()) {
            check(i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate(), "an unpaired high surrogate");
            ++i;
        } else {
            check(!c.isLowSurrogate(), "an unpaired low surrogate");
        }
    }
    check(KSPrintableText::isPrintable(shown, lineBreaks), "the shown form is not printable");
    check(KSPrintableText::from(shown, lineBreaks) == shown, "showing the shown form changed it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString utf16(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    for (const LineBreaks lineBreaks : {LineBreaks::Escaped, LineBreaks::Kept}) {
        const QString fromBytes = KSPrintableText::fromUtf8(bytes, lineBreaks);
        checkShown(fromBytes, lineBreaks);
        const QString fromText = KSPrintableText::from(utf16, lineBreaks);
        checkShown(fromText, lineBreaks);
        check(KSPrintableText::isPrintable(utf16, lineBreaks) == (fromText == utf16), "isPrintable disagrees with from");
        const QString decoded = QString::fromUtf8(bytes);
        if (decoded.toUtf8() == bytes) // valid UTF-8: the byte form is the text form
            check(fromBytes == KSPrintableText::from(decoded, lineBreaks), "valid UTF-8 shown otherwise than its text");
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QString>

// Text from outside (a server's reply, a name, owner, group or link target from a listing)
// made safe to show on a terminal or in a window: nothing in it can move the cursor, clear
// the screen, write the clipboard, start a new line or turn the text's direction around.
//
// What is shown escaped, everything else as it is:
//   C0 controls (U+0000..U+001F, tab and line feed included), DEL (U+007F) and the C1
//   controls (U+0080..U+009F)                                      "\x" and two hex digits: "\x1b", "\x9b"
//   the line and paragraph separators (U+2028, U+2029), the bidirectional
//   marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
//   U+202A..U+202E, U+2066..U+2069) and unpaired surrogates          "\u" and four hex digits: "\u202e"
//   in fromUtf8(): a byte that is not part of a valid UTF-8 sequence
//   (stray continuation bytes, overlong forms, surrogates, code points
//   above U+10FFFF, a sequence cut short)                            "\x" and the byte: "\xff"
// Hex digits are lower case. A backslash stays a backslash, so the form is for reading, not
// for decoding back; a text that is already printable comes back unchanged (printing twice
// changes nothing). With LineBreaks::Kept a line feed stays a line break, for messages made
// of several lines; every other control character is still escaped.
class KSPrintableText {
public:
    enum class LineBreaks { Escaped, Kept };

    static QString from(const QString& text, LineBreaks lineBreaks = LineBreaks::Escaped);
    // Bytes read as UTF-8, with every byte that is not part of a valid sequence escaped.
    static QString fromUtf8(const QByteArray& bytes, LineBreaks lineBreaks = LineBreaks::Escaped);

    // Whether a code point is shown as it is (line feed: with LineBreaks::Escaped).
    static bool isShownAsIs(char32_t codePoint, LineBreaks lineBreaks = LineBreaks::Escaped);
    // Whether from() would answer the text unchanged.
    static bool isPrintable(const QString& text, LineBreaks lineBreaks = LineBreaks::Escaped);
};

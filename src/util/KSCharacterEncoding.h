#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The character encoding of a host's names, in the system's numbering of string encodings
// (the numbers are stored in connection documents and must keep their meaning). Conversion
// goes through iconv. A name that cannot be converted is reported, never mangled silently:
// the strict forms answer false with a message; the lossy forms exist for display only.
class KSCharacterEncoding {
public:
    enum Number : unsigned {
        ASCII = 1,
        NEXTSTEP = 2,
        JapaneseEUC = 3,
        UTF8 = 4,
        ISOLatin1 = 5,
        Symbol = 6,
        NonLossyASCII = 7,
        ShiftJIS = 8,
        ISOLatin2 = 9,
        Unicode = 10,
        WindowsCP1251 = 11,
        WindowsCP1252 = 12,
        WindowsCP1253 = 13,
        WindowsCP1254 = 14,
        WindowsCP1250 = 15,
        ISO2022JP = 21,
        MacOSRoman = 30,
    };
    static constexpr unsigned Default = ISOLatin1;

    // Whether the number names an encoding this build converts.
    static bool isSupported(unsigned encoding);
    // The numbers of every encoding this build converts, in numeric order.
    static QList<unsigned> supportedEncodings();
    // The iconv name of a supported encoding; empty otherwise.
    static QByteArray iconvName(unsigned encoding);
    // A short display name ("ISO Latin-1", "UTF-8", "Mac OS Roman", ...).
    static QString displayName(unsigned encoding);

    // Strict conversions: false, with a message a user can act on, when a character has no
    // form in the encoding (or the bytes are not valid in it). Positions in the messages
    // count from 1: characters for encode, bytes for decode.
    static bool encode(const QString& text, unsigned encoding, QByteArray* bytes, QString* error);
    static bool decode(const QByteArray& bytes, unsigned encoding, QString* text, QString* error);

    // Lossy conversions: unconvertible characters and invalid bytes become "?". An encoding
    // this build does not convert is treated as the default (ISO Latin-1).
    static QByteArray encodeLossy(const QString& text, unsigned encoding);
    static QString decodeLossy(const QByteArray& bytes, unsigned encoding);
};

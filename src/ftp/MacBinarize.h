#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

class KSFTPStreamRecord;

// MacBinary II encoding of local files for uploads to Macintosh FTP servers: a 128-byte
// header (name, type, creator, fork lengths, dates, CRC), the file's bytes as the data fork,
// zero bytes up to the next multiple of 128, and no resource fork. Downloads are never
// decoded: what a server sends in MacBinary is stored as it arrives.
//
// The header:
//   0        0
//   1        name length, 1 to 63
//   2..64    the name (see headerName), zero bytes after it
//   65..68   type, 69..72 creator (four bytes each)
//   73..82   0 (Finder flags, position, window, protection)
//   83..86   data fork length, most significant byte first
//   87..90   resource fork length (0)
//   91..94   creation date, 95..98 modification date (see macBinaryDate)
//   99..121  0
//   122, 123 129, 129 (written by and readable by MacBinary II)
//   124..125 CRC-16/XMODEM of bytes 0 to 123, most significant byte first
//   126..127 0
//
// Everything here is safe to call from several worker threads at once.
namespace MacBinarize {

inline constexpr qsizetype kHeaderLength = 128;
inline constexpr qsizetype kBlockLength = 128;
inline constexpr qsizetype kMaxNameLength = 63;
// The text test looks at no more than this many bytes of a file.
inline constexpr qsizetype kTextSampleLength = 1024;
// Seconds from 1 January 1904 to 1 January 1970, both at midnight of the same clock.
inline constexpr qint64 kMacEpochOffset = 2082844800;
// A fork length is a 32-bit number: a larger file has no MacBinary form.
inline constexpr qint64 kMaxForkLength = 0xFFFFFFFFLL;

inline constexpr uchar kVersion2 = 129; // bytes 122 and 123
inline constexpr uchar kLeadingDot = 0xA5;

// The default type and creator, and those of a text file the type dictionary does not name.
inline const QByteArray kDefaultType = QByteArrayLiteral("????");
inline const QByteArray kDefaultCreator = QByteArrayLiteral("????");
inline const QByteArray kTextType = QByteArrayLiteral("TEXT");
inline const QByteArray kTextCreator = QByteArrayLiteral("R*ch");

// The results of the header step, with the numbers the transfer uses for its own.
enum class HeaderResult : int { Sent = 1, Failed = 2 };

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final XOR), table-driven.
quint16 crc16(const uchar* bytes, qsizetype length);

// The name as the header holds it: the file name's bytes as the local file system has them
// (UTF-8), not converted to a Macintosh character set; at most 63 bytes, cut before a
// character that would not fit whole; a leading "." written as 0xA5; every ":" (the Macintosh
// separator) written as "/".
QByteArray headerName(const QString& fileName);

// A file's modification time (seconds since 1 January 1970 UTC) as MacBinary readers read a
// date: seconds since 1 January 1904 on the wall clock of this machine's time zone, daylight
// saving time included (the Macintosh kept its clock in local time). Dates outside the 32-bit
// range (before 1904, after February 2040) are held at its ends rather than wrapped.
quint32 macBinaryDate(qint64 unixSeconds);

// Fills the 128-byte header (cleared by the caller) for a file of that name, type, creator,
// fork lengths and modification time, CRC included. name is a file name (a last path
// component; headerName's rules are applied here), type and creator are cut or padded with
// zero bytes to four.
void fillMacBinaryHeader(uchar* header, const QString& name, const QByteArray& type, const QByteArray& creator,
                         quint32 dataLength, quint32 resourceLength, qint64 modificationTime);

// Whether 128 bytes read from the start of a file of fileSize bytes are a MacBinary header:
// byte 0, byte 74 and byte 82 are 0 and the name length is 1 to 63; the two forks fit into
// the file; and either the CRC in bytes 124-125 is right (MacBinary II and later) or bytes 99
// to 125 are all 0 (MacBinary I, which had no CRC). The last two conditions keep files that
// only happen to begin with such bytes (a TrueType font begins 00 01 00 00) from being taken
// for MacBinary and sent without their header.
bool isMacBinaryHeader(const uchar* header, qint64 fileSize);
// The same test on the file: false for a file of fewer than 128 bytes (expectedSize) or one
// that cannot be opened or read. Reads at most 128 bytes.
bool isMacBinaryFile(const QString& path, qint64 expectedSize);

// Whether bytes are text: none of them is a control byte other than 7 to 13 (bell,
// backspace, tab, line feed, vertical tab, form feed, carriage return) and 27 (escape). No
// bytes are text.
bool isTextData(const char* bytes, qsizetype length);
// The test on the first min(size, 1024) bytes of the file; false when it cannot be opened.
// An empty file is text.
bool isTextFile(const QString& path, qint64 size);

// The extension the type dictionary is asked for: the last file name's part after its last
// ".", empty when there is none or the name begins with its only "." (".profile").
QString pathExtension(const QString& path);

// How many zero bytes follow a data fork of size bytes: up to the next multiple of 128.
qsizetype paddingLength(qint64 size);
// Turns every line feed (10) into a carriage return (13), in place.
void convertLineEnds(char* bytes, qsizetype length);

// The header step of an upload: reads the file's attributes, chooses type and creator, and
// sends the header on the data connection. Sent, with *padding (when asked for) the zero
// bytes to send after the data and *isText (when asked for) whether the data's line feeds
// are to be turned into carriage returns; Failed with the reason appended to errorText when
// the path is not a regular file, the file is too large for MacBinary or the header could not
// be sent. A missing type dictionary appends its note and goes on.
HeaderResult sendMacBinaryHeader(const QString& path, KSFTPStreamRecord& stream, QByteArray* padding, bool* isText,
                                 QString& errorText);

// The whole upload stream of a local file, in pieces of at most bufferSize bytes handed to
// send: a file already in MacBinary form as it is; any other file as a header, its data
// (line feeds as carriage returns for text) and the padding. The file is opened once and read
// through that descriptor. Sent when every byte went out; Failed with the reason appended to
// errorText (not a regular file, too large, a read error, a file whose length changed while
// it was read); Stopped as soon as send answers false (the caller knows why: a broken
// connection or a kill).
enum class StreamResult : int { Sent = 1, Failed = 2, Stopped = 4 };
StreamResult encodeFile(const QString& path, qsizetype bufferSize,
                        const std::function<bool(const char* bytes, qsizetype length)>& send, QString& errorText);

} // namespace MacBinarize

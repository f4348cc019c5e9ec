// MacBinary II encoding of local files: the 128-byte header checked byte for byte against
// vectors written out by hand for every edge of the name, type, length and date rules; the CRC;
// the dates in two time zones; the text test and the already-MacBinary test; the type
// dictionary (shipped, private and missing); and the whole upload stream with its padding and
// line ends, also for files that grow or shrink while they are read.
#include "engine/KSFileHandle.h"
#include "ftp/KSFTPStreamRecord.h"
#include "ftp/KSMacBinaryEncoder.h"
#include "ftp/KSMacBinaryTypes.h"
#include "ftp/MacBinarize.h"
#include "util/KSPropertyList.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Texts in failure messages as texts (QString lives in the global namespace, where gtest looks).
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using namespace MacBinarize;

// Every file of the header vectors was modified at 1,000,000,000 seconds after 1970 UTC; in
// the zone UTC0 that is 3082844800 (0xB7C07A80) seconds after 1904.
constexpr qint64 kModified = 1000000000;

// The vectors. Each is the whole header of the case, in rows of 16 bytes.
// "a" (3 bytes of text, no extension): the text rule gives TEXT / R*ch.
const uchar kNameOfOne[128] = {
    // 0: 0; 1: name length 1; 2-15: name "a" from here on, zero after it
    0x00, 0x01, 'a', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "TEXT"; 69-72: creator "R*ch"; 73-79: Finder flags and position, 0
    0x00, 'T', 'E', 'X', 'T', 'R', '*', 'c', 'h', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0x9822 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0x98, 0x22, 0x00, 0x00,
};

// A name of exactly 63 bytes (binary data, no extension): kept whole, ???? / ????.
const uchar kNameOf63[128] = {
    // 0: 0; 1: name length 63; 2-15: name "012345678901234567890123456789012345678901234567890123456789abc" from here on, zero after it
    0x00, 0x3F, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3',
    // 16-63: name (continued)
    '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5',
    '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
    // 64: last name byte; 65-68: type "????"; 69-72: creator "????"; 73-79: Finder flags and position, 0
    'c', '?', '?', '?', '?', '?', '?', '?', '?', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0xE3A8 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0xE3, 0xA8, 0x00, 0x00,
};

// A name of 100 bytes: its first 63 bytes.
const uchar kNameOf100[128] = {
    // 0: 0; 1: name length 63; 2-15: name "012345678901234567890123456789012345678901234567890123456789012" from here on, zero after it
    0x00, 0x3F, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3',
    // 16-63: name (continued)
    '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5',
    '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1',
    // 64: last name byte; 65-68: type "????"; 69-72: creator "????"; 73-79: Finder flags and position, 0
    '2', '?', '?', '?', '?', '?', '?', '?', '?', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0xC696 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0xC6, 0x96, 0x00, 0x00,
};

// ".profile": the dot becomes 0xA5, length 8; no extension, text: TEXT / R*ch.
const uchar kLeadingDot[128] = {
    // 0: 0; 1: name length 8; 2-15: name "\xA5profile" from here on, zero after it
    0x00, 0x08, 0xA5, 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "TEXT"; 69-72: creator "R*ch"; 73-79: Finder flags and position, 0
    0x00, 'T', 'E', 'X', 'T', 'R', '*', 'c', 'h', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0xDF3A of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0xDF, 0x3A, 0x00, 0x00,
};

// "a:b:c.txt" in a folder: only the last component, each ":" as "/"; txt: TEXT / ttxt.
const uchar kColons[128] = {
    // 0: 0; 1: name length 9; 2-15: name "a/b/c.txt" from here on, zero after it
    0x00, 0x09, 'a', '/', 'b', '/', 'c', '.', 't', 'x', 't', 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "TEXT"; 69-72: creator "ttxt"; 73-79: Finder flags and position, 0
    0x00, 'T', 'E', 'X', 'T', 't', 't', 'x', 't', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0x2C64 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0x2C, 0x64, 0x00, 0x00,
};

// "caf\u00e9.txt": the UTF-8 bytes as they are (C3 A9), not Mac OS Roman.
const uchar kNonAscii[128] = {
    // 0: 0; 1: name length 9; 2-15: name "caf\xC3\xA9.txt" from here on, zero after it
    0x00, 0x09, 'c', 'a', 'f', 0xC3, 0xA9, '.', 't', 'x', 't', 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "TEXT"; 69-72: creator "ttxt"; 73-79: Finder flags and position, 0
    0x00, 'T', 'E', 'X', 'T', 't', 't', 'x', 't', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0x3C04 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0x3C, 0x04, 0x00, 0x00,
};

// 62 "a" and an "\u00e9" (64 bytes): cut before the character that does not fit, 62 bytes.
const uchar kNonAsciiCut[128] = {
    // 0: 0; 1: name length 62; 2-15: name "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" from here on, zero after it
    0x00, 0x3E, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
    // 16-63: name (continued)
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
    // 64: last name byte; 65-68: type "????"; 69-72: creator "????"; 73-79: Finder flags and position, 0
    0x00, '?', '?', '?', '?', '?', '?', '?', '?', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0xF91C of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0xF9, 0x1C, 0x00, 0x00,
};

// An empty file "empty": data length 0, text: TEXT / R*ch.
const uchar kEmptyFile[128] = {
    // 0: 0; 1: name length 5; 2-15: name "empty" from here on, zero after it
    0x00, 0x05, 'e', 'm', 'p', 't', 'y', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "TEXT"; 69-72: creator "R*ch"; 73-79: Finder flags and position, 0
    0x00, 'T', 'E', 'X', 'T', 'R', '*', 'c', 'h', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 0 (0x00000000); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0x3324 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0x33, 0x24, 0x00, 0x00,
};

// "huge.bin" of 4294967295 bytes (all zero): the largest data fork; binary ???? / ????.
const uchar kHugeFile[128] = {
    // 0: 0; 1: name length 8; 2-15: name "huge.bin" from here on, zero after it
    0x00, 0x08, 'h', 'u', 'g', 'e', '.', 'b', 'i', 'n', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "????"; 69-72: creator "????"; 73-79: Finder flags and position, 0
    0x00, '?', '?', '?', '?', '?', '?', '?', '?', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 4294967295 (0xFFFFFFFF); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0x7546 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0x75, 0x46, 0x00, 0x00,
};

// "photo.jpg" (text bytes, but the dictionary names jpg): JPEG / ogle.
const uchar kPhoto[128] = {
    // 0: 0; 1: name length 9; 2-15: name "photo.jpg" from here on, zero after it
    0x00, 0x09, 'p', 'h', 'o', 't', 'o', '.', 'j', 'p', 'g', 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "JPEG"; 69-72: creator "ogle"; 73-79: Finder flags and position, 0
    0x00, 'J', 'P', 'E', 'G', 'o', 'g', 'l', 'e', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 3 (0x00000003); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0x95A7 of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0x95, 0xA7, 0x00, 0x00,
};

// fillMacBinaryHeader with an empty name (no file has one): name length 0.
const uchar kEmptyName[128] = {
    // 0: 0; 1: name length 0; 2-15: name "" from here on, zero after it
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 16-63: name (continued)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 64: last name byte; 65-68: type "????"; 69-72: creator "????"; 73-79: Finder flags and position, 0
    0x00, '?', '?', '?', '?', '?', '?', '?', '?', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 80-82: 0; 83-86: data length 0 (0x00000000); 87-90: resource length 0; 91-94: created 3082844800; 95: modified (first byte)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB7, 0xC0, 0x7A, 0x80, 0xB7,
    // 96-98: modified (rest, the same 3082844800); 99-111: 0
    0xC0, 0x7A, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 112-121: 0; 122, 123: 129 (MacBinary II); 124-125: CRC 0x804F of bytes 0-123; 126-127: 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x81, 0x80, 0x4F, 0x00, 0x00,
};


// Sets the time zone for the life of the object (the C library reads TZ again at tzset) and
// puts the one before back.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = QByteArray(old);
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<QByteArray> m_old;
};

QString describeDifferences(const QByteArray& actual, const uchar* expected)
{
    QString text;
    for (int i = 0; i < kHeaderLength; ++i)
        if (i >= actual.size() || uchar(actual.at(i)) != expected[i])
            text += QStringLiteral(" [%1] is %2, expected %3;")
                        .arg(QString::number(i),
                             i < actual.size() ? QString::number(uchar(actual.at(i)), 16) : QStringLiteral("missing"),
                             QString::number(expected[i], 16));
    return text;
}

#define EXPECT_HEADER(actual, expected)                                                                           \
    do {                                                                                                          \
        const QByteArray headerBytes_ = (actual);                                                                 \
        EXPECT_EQ(headerBytes_.size(), kHeaderLength);                                                            \
        EXPECT_EQ(describeDifferences(headerBytes_, expected).toStdString(), "");                                 \
    } while (0)

QByteArray headerBytes(const uchar* header) { return QByteArray(reinterpret_cast<const char*>(header), kHeaderLength); }

class MacBinaryTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        KSMacBinaryTypes::setResourcePath(QStringLiteral(KESTREL_RESOURCE_DIR "/MacBinaryTypes.dict"));
    }
    void TearDown() override { KSMacBinaryTypes::setResourcePath(QString()); }

    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Writes the file (creating its folder) and sets its modification time.
    QString writeFile(const QString& name, const QByteArray& bytes, qint64 modified = kModified)
    {
        const QString file = path(name);
        QDir().mkpath(file.left(file.lastIndexOf(QLatin1Char('/'))));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        setModified(file, modified);
        return file;
    }

    // A file of size bytes that holds nothing on disk (all zero bytes).
    QString writeSparseFile(const QString& name, qint64 size)
    {
        const QString file = writeFile(name, QByteArray());
        EXPECT_EQ(::truncate(QFile::encodeName(file).constData(), off_t(size)), 0);
        setModified(file, kModified);
        return file;
    }

    static void setModified(const QString& file, qint64 modified)
    {
        struct timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }

    // The whole upload stream of a file, sent in pieces of bufferSize bytes.
    QByteArray stream(const QString& file, qsizetype bufferSize = 4096, StreamResult expected = StreamResult::Sent)
    {
        QByteArray sent;
        QString error;
        const StreamResult result = encodeFile(
            file, bufferSize,
            [&](const char* bytes, qsizetype length) {
                sent.append(bytes, length);
                return true;
            },
            error);
        EXPECT_EQ(int(result), int(expected)) << error.toStdString();
        return sent;
    }

    TimeZone m_utc{"UTC0"};
    QTemporaryDir m_dir;
};

// --- The header, byte for byte -------------------------------------------------------------

struct HeaderCase {
    const char* label;
    QString name;       // relative to the test folder
    QByteArray content; // ignored when sparseSize is set
    qint64 sparseSize;  // -1: the content is written
    const uchar* expected;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class MacBinaryHeaderVectors : public MacBinaryTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(MacBinaryHeaderVectors, MatchByteForByte)
{
    const HeaderCase& c = GetParam();
    const QString file = c.sparseSize >= 0 ? writeSparseFile(c.name, c.sparseSize) : writeFile(c.name, c.content);
    QString error;
    const std::optional<KSMacBinaryEncoder> encoder = KSMacBinaryEncoder::forFile(file, error);
    ASSERT_TRUE(encoder) << error.toStdString();
    EXPECT_EQ(error.toStdString(), "");
    EXPECT_HEADER(encoder->header(), c.expected);

    // The same header through a descriptor, as the stream takes it.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::optional<KSMacBinaryEncoder> throughFd = KSMacBinaryEncoder::forOpenFile(fd, file, error);
    ::close(fd);
    ASSERT_TRUE(throughFd);
    EXPECT_HEADER(throughFd->header(), c.expected);
}

const QByteArray kText = QByteArrayLiteral("hi\n");
const QByteArray kBinary = QByteArray("\x00\x01\x02", 3);

INSTANTIATE_TEST_SUITE_P(
    Names, MacBinaryHeaderVectors,
    testing::Values(
        HeaderCase{"one byte", QStringLiteral("a"), kText, -1, kNameOfOne},
        HeaderCase{"63 bytes", QStringLiteral("012345678901234567890123456789012345678901234567890123456789abc"),
                   kBinary, -1, kNameOf63},
        HeaderCase{"64 bytes cut to 63",
                   QStringLiteral("012345678901234567890123456789012345678901234567890123456789abcd"), kBinary, -1,
                   kNameOf63},
        HeaderCase{"100 bytes cut to 63", QStringLiteral("0123456789").repeated(10), kBinary, -1, kNameOf100},
        HeaderCase{"leading dot", QStringLiteral(".profile"), kText, -1, kLeadingDot},
        HeaderCase{"colons and a folder", QStringLiteral("sub/a:b:c.txt"), kText, -1, kColons},
        HeaderCase{"non-ASCII", QStringLiteral("caf\u00e9.txt"), kText, -1, kNonAscii},
        HeaderCase{"non-ASCII cut whole", QStringLiteral("a").repeated(62) + QStringLiteral("\u00e9"), kBinary, -1,
                   kNonAsciiCut}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
        return QString::fromLatin1(info.param.label).replace(QLatin1Char(' '), QLatin1Char('_'))
            .remove(QLatin1Char('-')).toStdString();
    });

INSTANTIATE_TEST_SUITE_P(
    Contents, MacBinaryHeaderVectors,
    testing::Values(HeaderCase{"empty file", QStringLiteral("empty"), QByteArray(), -1, kEmptyFile},
                    HeaderCase{"largest data fork", QStringLiteral("huge.bin"), QByteArray(), 0xFFFFFFFFLL, kHugeFile},
                    HeaderCase{"type from the dictionary", QStringLiteral("photo.jpg"), kText, -1, kPhoto}),
    [](const testing::TestParamInfo<HeaderCase>& info) {
        return QString::fromLatin1(info.param.label).replace(QLatin1Char(' '), QLatin1Char('_')).toStdString();
    });

TEST_F(MacBinaryTest, FillWritesAnEmptyNameAsLengthZero)
{
    uchar header[kHeaderLength] = {};
    fillMacBinaryHeader(header, QString(), kDefaultType, kDefaultCreator, 0, 0, kModified);
    EXPECT_HEADER(headerBytes(header), kEmptyName);
    // A reader takes no file with an empty name for MacBinary, this one's own header included.
    EXPECT_FALSE(isMacBinaryHeader(header, 1000));
}

TEST_F(MacBinaryTest, FillCutsAndPadsTypeAndCreatorToFourBytes)
{
    uchar header[kHeaderLength] = {};
    fillMacBinaryHeader(header, QStringLiteral("x"), QByteArrayLiteral("TOOLONG"), QByteArrayLiteral("ab"), 0, 0,
                        kModified);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(header + 65), 8), QByteArray("TOOLab\0\0", 8));
}

TEST_F(MacBinaryTest, FileTooLargeForMacBinaryIsRefused)
{
    // 4 GiB: one byte more than a 32-bit length holds. Its length would otherwise wrap to 0.
    const QString file = writeSparseFile(QStringLiteral("big.iso"), 0x100000000LL);
    QString error;
    EXPECT_FALSE(KSMacBinaryEncoder::forFile(file, error));
    EXPECT_EQ(error, QStringLiteral("%1 is too large for MacBinary (more than 4 GB) cannot transfer").arg(file));
    error.clear();
    EXPECT_TRUE(stream(file, 4096, StreamResult::Failed).isEmpty());
}

// --- CRC -------------------------------------------------------------------------------------

TEST(MacBinaryCrc, KnownValues)
{
    struct Case {
        QByteArray data;
        quint16 crc;
    };
    const Case cases[] = {
        {QByteArray(), 0x0000},
        {QByteArrayLiteral("123456789"), 0x31C3}, // the check value of CRC-16/XMODEM
        {QByteArrayLiteral("A"), 0x58E5},
        {QByteArray(1, '\0'), 0x0000},
        {QByteArray(2, char(0xFF)), 0x1D0F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crc16(reinterpret_cast<const uchar*>(c.data.constData()), c.data.size()), c.crc)
            << c.data.toHex().toStdString();
}

// --- Dates -----------------------------------------------------------------------------------

struct DateCase {
    const char* zone;
    qint64 unixSeconds;
    quint32 expected;
};

TEST(MacBinaryDates, AreLocalSecondsSince1904)
{
    constexpr qint64 kSummer2024 = 1719792000; // 1 July 2024 00:00 UTC
    const DateCase cases[] = {
        // The epoch itself: 0x7C25B080 in UTC. In Pacific time (eight hours west, seven in
        // summer) 0x7C254000, the value of a fixed eight-hour offset, which is right only there.
        {"UTC0", 0, 2082844800u},
        {"PST8PDT,M3.2.0,M11.1.0", 0, 2082816000u},
        {"PST8PDT,M3.2.0,M11.1.0", kSummer2024, quint32(kSummer2024 + 2082844800 - 7 * 3600)},
        // Central Europe: one hour east, two in summer.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0, 2082844800u + 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer2024, quint32(kSummer2024 + 2082844800 + 2 * 3600)},
        {"UTC0", kSummer2024, quint32(kSummer2024 + 2082844800)},
        // The ends of the 32-bit range hold instead of wrapping.
        {"UTC0", -2082844800, 0u},
        {"UTC0", -2082844801, 0u},
        {"UTC0", 0xFFFFFFFFLL - 2082844800, 0xFFFFFFFFu},
        {"UTC0", 0xFFFFFFFFLL - 2082844800 + 1, 0xFFFFFFFFu},
    };
    for (const DateCase& c : cases) {
        const TimeZone zone(c.zone);
        EXPECT_EQ(macBinaryDate(c.unixSeconds), c.expected) << c.zone << " " << c.unixSeconds;
    }
}

TEST_F(MacBinaryTest, HeaderDatesFollowTheMachinesTimeZone)
{
    const QString file = writeFile(QStringLiteral("notes"), kText, 0);
    for (const DateCase& c : {DateCase{"UTC0", 0, 0x7C25B080u}, DateCase{"CET-1CEST,M3.5.0,M10.5.0/3", 0, 0x7C25BE90u}}) {
        const TimeZone zone(c.zone);
        QString error;
        const std::optional<KSMacBinaryEncoder> encoder = KSMacBinaryEncoder::forFile(file, error);
        ASSERT_TRUE(encoder);
        const QByteArray date = QByteArray::fromHex(QByteArray::number(c.expected, 16).rightJustified(8, '0'));
        EXPECT_EQ(encoder->header().mid(91, 4).toHex(), date.toHex()) << c.zone;
        EXPECT_EQ(encoder->header().mid(95, 4).toHex(), date.toHex()) << c.zone;
    }
}

// --- The text test ---------------------------------------------------------------------------

TEST(MacBinaryText, ControlBytesOtherThanLineEndsAndEscapeMakeBinary)
{
    for (int c = 0; c < 256; ++c) {
        const char byte = char(c);
        const bool text = !(c <= 6 || (c >= 14 && c <= 26) || (c >= 28 && c <= 31));
        EXPECT_EQ(isTextData(&byte, 1), text) << c;
    }
    EXPECT_TRUE(isTextData(nullptr, 0));
}

TEST_F(MacBinaryTest, TextTestLooksAtTheFirstKilobyteOfTheGivenSize)
{
    QByteArray late(kTextSampleLength, 'a');
    late.append('\0');
    const QString lateZero = writeFile(QStringLiteral("late"), late);
    EXPECT_TRUE(isTextFile(lateZero, late.size()));

    QByteArray edge(kTextSampleLength, 'a');
    edge[kTextSampleLength - 1] = '\0';
    EXPECT_FALSE(isTextFile(writeFile(QStringLiteral("edge"), edge), edge.size()));

    const QString shortSize = writeFile(QStringLiteral("short"), QByteArray("abc\0", 4));
    EXPECT_TRUE(isTextFile(shortSize, 3));
    EXPECT_FALSE(isTextFile(shortSize, 4));

    EXPECT_TRUE(isTextFile(writeFile(QStringLiteral("empty"), QByteArray()), 0));
    const QByteArray allowed("a\tb\r\n\x1b[0m\x07\x08\x0b\x0c\x7f\x80\xff");
    EXPECT_TRUE(isTextFile(writeFile(QStringLiteral("allowed"), allowed), allowed.size()));
    EXPECT_FALSE(isTextFile(path(QStringLiteral("missing")), 10));
}

// --- The already-MacBinary test --------------------------------------------------------------

QByteArray withBytes(QByteArray data, std::initializer_list<std::pair<int, uchar>> bytes)
{
    for (const auto& [at, value] : bytes)
        data[at] = char(value);
    return data;
}

TEST_F(MacBinaryTest, MacBinaryDetection)
{
    // A genuine MacBinary II file: the stream of a 300-byte file.
    const QByteArray genuine = stream(writeFile(QStringLiteral("inner.dat"), QByteArray(300, '\x01')));
    ASSERT_EQ(genuine.size(), 128 + 384);
    // MacBinary I: no CRC, bytes 99 to 127 zero.
    QByteArray version1 = genuine;
    for (int i = 99; i < 128; ++i)
        version1[i] = 0;
    // The start of a TrueType font: 00 01 00 00, zero at 74 and 82 by chance, table lengths
    // where the fork lengths would be. It meets the first four conditions only.
    QByteArray font(2000, '\x33');
    font = withBytes(font, {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {74, 0}, {82, 0}});

    struct Case {
        const char* label;
        QByteArray data;
        qint64 size; // the expected size handed to the test
        bool isMacBinary;
    };
    const Case cases[] = {
        {"MacBinary II", genuine, genuine.size(), true},
        {"MacBinary I", version1, version1.size(), true},
        {"without the last padding", genuine.left(128 + 300), 128 + 300, true},
        {"shorter than its forks", genuine.left(128 + 299), 128 + 299, false},
        {"expected size below 128", genuine, 127, false},
        {"byte 0 set", withBytes(genuine, {{0, 1}}), genuine.size(), false},
        {"byte 74 set", withBytes(genuine, {{74, 1}}), genuine.size(), false},
        {"byte 82 set", withBytes(genuine, {{82, 1}}), genuine.size(), false},
        {"name length 0", withBytes(genuine, {{1, 0}}), genuine.size(), false},
        {"name length 64", withBytes(genuine, {{1, 64}}), genuine.size(), false},
        {"wrong CRC", withBytes(genuine, {{125, uchar(genuine.at(125) ^ 1)}}), genuine.size(), false},
        {"font", font, font.size(), false},
    };
    for (const Case& c : cases) {
        const QString file = writeFile(QStringLiteral("detect"), c.data);
        EXPECT_EQ(isMacBinaryFile(file, c.size), c.isMacBinary) << c.label;
        EXPECT_EQ(isMacBinaryHeader(reinterpret_cast<const uchar*>(c.data.constData()), c.size), c.isMacBinary)
            << c.label;
    }
    EXPECT_FALSE(isMacBinaryFile(path(QStringLiteral("missing")), 1000));
    EXPECT_FALSE(isMacBinaryFile(writeFile(QStringLiteral("tiny"), genuine.left(100)), 1000));
}

// --- Extensions and the type dictionary ------------------------------------------------------

TEST(MacBinaryExtension, IsThePartAfterTheLastDotOfTheName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/photo.jpg", "jpg"}, {"archive.tar.gz", "gz"}, {"README", ""},   {".profile", ""},
        {"/x/.config.txt", "txt"}, {"name.", ""},            {"/dir.d/file", ""}, {"PHOTO.JPG", "JPG"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(pathExtension(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(MacBinaryTest, PrivateDictionaryRules)
{
    const QString dict = writeFile(QStringLiteral("types.dict"),
                                   "{ jpg = (JPEG, ogle, B); JPG = (JPGX, abcd, B); txt = (TEXT, ttxt, Ascii);\n"
                                   "  two = (TWO2, who2); long = (TOOLONGTYPE, ab, A, extra); mark = (MARK, mark, a);\n"
                                   "  nested = ((x), y, A); plain = text; }\n");
    QString error;
    const std::optional<KSMacBinaryTypes> types = KSMacBinaryTypes::fromFile(dict, &error);
    ASSERT_TRUE(types) << error.toStdString();
    EXPECT_EQ(types->count(), 5);
    EXPECT_EQ(types->typeForExtension(QStringLiteral("jpg")), (KSMacBinaryFileType{"JPEG", "ogle", false}));
    EXPECT_EQ(types->typeForExtension(QStringLiteral("JPG")), (KSMacBinaryFileType{"JPGX", "abcd", false}));
    EXPECT_EQ(types->typeForExtension(QStringLiteral("Jpg")), std::nullopt);
    EXPECT_EQ(types->typeForExtension(QStringLiteral("txt")), (KSMacBinaryFileType{"TEXT", "ttxt", true}));
    EXPECT_EQ(types->typeForExtension(QStringLiteral("two")), std::nullopt);
    EXPECT_EQ(types->typeForExtension(QStringLiteral("long")),
              (KSMacBinaryFileType{"TOOL", QByteArray("ab\0\0", 4), true}));
    EXPECT_EQ(types->typeForExtension(QStringLiteral("mark")), (KSMacBinaryFileType{"MARK", "mark", false}));
    EXPECT_EQ(types->typeForExtension(QStringLiteral("nested")), std::nullopt);
    EXPECT_EQ(types->typeForExtension(QStringLiteral("plain")), std::nullopt);

    // A file whose entry is not usable is typed by the text test.
    KSMacBinaryTypes::setResourcePath(dict);
    const std::optional<KSMacBinaryEncoder> two = KSMacBinaryEncoder::forFile(writeFile("f.two", kText), error);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->fileType(), (KSMacBinaryFileType{"TEXT", "R*ch", true}));
    const std::optional<KSMacBinaryEncoder> jpg = KSMacBinaryEncoder::forFile(writeFile("f.JPG", kText), error);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->fileType(), (KSMacBinaryFileType{"JPGX", "abcd", false}));
    EXPECT_EQ(error.toStdString(), "");
}

TEST_F(MacBinaryTest, ShippedDictionaryIsWellFormed)
{
    const KSPropertyListResult read =
        KSPropertyList::readFile(QStringLiteral(KESTREL_RESOURCE_DIR "/MacBinaryTypes.dict"));
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    const QVariantMap map = read.value.toMap();
    EXPECT_GE(map.size(), 50);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariantList entry = it.value().toList();
        ASSERT_EQ(entry.size(), 3) << it.key().toStdString();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(entry.at(i).toString().toLatin1().size(), 4) << it.key().toStdString();
        const QString mark = entry.at(2).toString();
        EXPECT_TRUE(mark == QStringLiteral("A") || mark == QStringLiteral("B")) << it.key().toStdString();
        // Text entries carry the type every Macintosh program opens as text.
        if (mark == QStringLiteral("A")) {
            EXPECT_EQ(entry.at(0).toString(), QStringLiteral("TEXT")) << it.key().toStdString();
        }
    }
    const std::shared_ptr<const KSMacBinaryTypes> types = KSMacBinaryTypes::shared();
    ASSERT_TRUE(types);
    EXPECT_EQ(types->count(), map.size());
    EXPECT_EQ(types->typeForExtension(QStringLiteral("txt")), (KSMacBinaryFileType{"TEXT", "ttxt", true}));
    EXPECT_EQ(types->typeForExtension(QStringLiteral("pdf")), (KSMacBinaryFileType{"PDF ", "CARO", false}));
    EXPECT_EQ(types->typeForExtension(QStringLiteral("sit")), (KSMacBinaryFileType{"SIT!", "SIT!", false}));
}

TEST_F(MacBinaryTest, MissingDictionaryIsNotedForEveryFileWithAnExtension)
{
    const QString dict = path(QStringLiteral("later/MacBinaryTypes.dict"));
    KSMacBinaryTypes::setResourcePath(dict);
    const QString note = QStringLiteral("Cannot find MacBinaryTypes.dict, default type and creator will be used!");

    QString error;
    std::optional<KSMacBinaryEncoder> text = KSMacBinaryEncoder::forFile(writeFile("a.txt", kText), error);
    ASSERT_TRUE(text);
    EXPECT_EQ(error, note);
    EXPECT_EQ(text->fileType(), (KSMacBinaryFileType{"TEXT", "R*ch", true}));
    std::optional<KSMacBinaryEncoder> binary = KSMacBinaryEncoder::forFile(writeFile("b.jpg", kBinary), error);
    ASSERT_TRUE(binary);
    EXPECT_EQ(error, note + note);
    EXPECT_EQ(binary->fileType(), (KSMacBinaryFileType{"????", "????", false}));
    // No extension, no dictionary needed, no note.
    error.clear();
    ASSERT_TRUE(KSMacBinaryEncoder::forFile(writeFile("plain", kText), error));
    EXPECT_EQ(error, QString());

    // A dictionary put in place later is found at the next need.
    writeFile(QStringLiteral("later/MacBinaryTypes.dict"), "{ jpg = (JPEG, ogle, B); }");
    binary = KSMacBinaryEncoder::forFile(path(QStringLiteral("b.jpg")), error);
    ASSERT_TRUE(binary);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(binary->fileType(), (KSMacBinaryFileType{"JPEG", "ogle", false}));
}

TEST_F(MacBinaryTest, DictionaryIsLoadedOnceForAllThreads)
{
    std::vector<std::shared_ptr<const KSMacBinaryTypes>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = KSMacBinaryTypes::shared(); });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(seen.front());
    for (const auto& types : seen)
        EXPECT_EQ(types.get(), seen.front().get());
}

// --- The header step and the stream ----------------------------------------------------------

TEST_F(MacBinaryTest, NotARegularFileFails)
{
    const QString fifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& file : {m_dir.path(), fifo, path(QStringLiteral("missing"))}) {
        QString error;
        EXPECT_FALSE(KSMacBinaryEncoder::forFile(file, error));
        EXPECT_EQ(error, QStringLiteral("%1 is not a regular file cannot transfer").arg(file));
        error.clear();
        QByteArray sent;
        EXPECT_EQ(encodeFile(file, 4096, [&](const char* b, qsizetype n) { return sent.append(b, n), true; }, error),
                  StreamResult::Failed);
        EXPECT_EQ(error, QStringLiteral("%1 is not a regular file cannot transfer").arg(file));
        EXPECT_TRUE(sent.isEmpty());
    }
}

TEST_F(MacBinaryTest, SendHeaderWritesTheHeaderOnTheDataConnection)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    KSFTPStreamRecord record(KSFileHandle::newWithReadFD(pair[0], pair[0]));

    const QString file = writeFile(QStringLiteral("letter"), QByteArray(257, 'x'));
    QByteArray padding;
    bool isText = false;
    QString error;
    EXPECT_EQ(sendMacBinaryHeader(file, record, &padding, &isText, error), HeaderResult::Sent);
    EXPECT_EQ(padding, QByteArray(127, '\0'));
    EXPECT_TRUE(isText);
    QByteArray received(kHeaderLength, '\0');
    ASSERT_EQ(::recv(pair[1], received.data(), kHeaderLength, MSG_WAITALL), kHeaderLength);
    EXPECT_EQ(received.toHex(), KSMacBinaryEncoder::forFile(file, error)->header().toHex());

    // A size that is a multiple of 128 has no padding; a binary file no conversion.
    const QString binary = writeFile(QStringLiteral("blob"), QByteArray(256, '\0'));
    padding = QByteArrayLiteral("stale");
    EXPECT_EQ(sendMacBinaryHeader(binary, record, &padding, &isText, error), HeaderResult::Sent);
    EXPECT_TRUE(padding.isEmpty());
    EXPECT_FALSE(isText);
    EXPECT_EQ(sendMacBinaryHeader(binary, record, nullptr, nullptr, error), HeaderResult::Sent);
    EXPECT_EQ(error, QString());

    // A connection whose peer is gone: the header step fails, with the reason.
    ::close(pair[1]);
    EXPECT_EQ(sendMacBinaryHeader(binary, record, &padding, &isText, error), HeaderResult::Failed);
    EXPECT_EQ(error, QStringLiteral("Failed to send the MacBinary header of %1").arg(binary));
}

TEST_F(MacBinaryTest, StreamPaddingAndLineEnds)
{
    struct Case {
        const char* label;
        QString name;
        QByteArray content;
        QByteArray data; // as it is sent
        qsizetype padding;
    };
    const QByteArray binary256 = QByteArray(255, 'b') + '\0';
    const Case cases[] = {
        {"256 bytes, no padding", QStringLiteral("b256"), binary256, binary256, 0},
        {"257 bytes, 127 of padding", QStringLiteral("b257"), binary256 + '\n', binary256 + '\n', 127},
        {"text without extension", QStringLiteral("notes"), "one\ntwo\r\nthree\n", "one\rtwo\r\rthree\r", 113},
        {"text by the dictionary", QStringLiteral("page.html"), "<p>\n\x01</p>\n", "<p>\r\x01</p>\r", 118},
        {"binary: line feeds kept", QStringLiteral("raw"), QByteArray("a\nb\0", 4), QByteArray("a\nb\0", 4), 124},
        {"binary by the dictionary", QStringLiteral("pic.png"), "a\nb\n", "a\nb\n", 124},
        {"empty file", QStringLiteral("nothing"), QByteArray(), QByteArray(), 0},
    };
    for (const Case& c : cases) {
        const QString file = writeFile(c.name, c.content);
        QString error;
        const std::optional<KSMacBinaryEncoder> encoder = KSMacBinaryEncoder::forFile(file, error);
        ASSERT_TRUE(encoder) << c.label;
        const QByteArray expected = encoder->header() + c.data + QByteArray(c.padding, '\0');
        EXPECT_EQ((expected.size() % kBlockLength), 0) << c.label;
        for (qsizetype bufferSize : {1, 7, 128, 4096})
            EXPECT_EQ(stream(file, bufferSize).toHex().toStdString(), expected.toHex().toStdString())
                << c.label << " in pieces of " << bufferSize;
    }
}

TEST_F(MacBinaryTest, StreamSendsMacBinaryFilesUnchanged)
{
    const QByteArray inner = stream(writeFile(QStringLiteral("inner.txt"), "line\nline\n"));
    ASSERT_TRUE(isMacBinaryHeader(reinterpret_cast<const uchar*>(inner.constData()), inner.size()));
    // A file already in MacBinary form, under a name whose extension says text: sent as it is,
    // its last line feed included, without a second header or padding.
    const QString file = writeFile(QStringLiteral("outer.txt"), inner + "tail\n");
    EXPECT_EQ(stream(file), inner + "tail\n");
    EXPECT_EQ(stream(file, 5), inner + "tail\n");
}

TEST_F(MacBinaryTest, StreamNeverSendsMoreOrLessDataThanTheHeaderSays)
{
    // The file grows once the header is out: only the announced length goes, then the padding.
    const QString growing = writeFile(QStringLiteral("grows"), QByteArray(200, 'g'));
    QByteArray sent;
    QString error;
    bool appended = false;
    EXPECT_EQ(encodeFile(growing, 64,
                         [&](const char* bytes, qsizetype length) {
                             sent.append(bytes, length);
                             if (!appended) {
                                 appended = true;
                                 QFile file(growing);
                                 EXPECT_TRUE(file.open(QIODevice::Append));
                                 file.write(QByteArray(300, 'X'));
                             }
                             return true;
                         },
                         error),
              StreamResult::Sent);
    EXPECT_EQ(sent.size(), 128 + 256);
    EXPECT_EQ(sent.mid(128), QByteArray(200, 'g') + QByteArray(56, '\0'));

    // The file shrinks: the stream would not be a MacBinary file, so the upload fails.
    const QString shrinking = writeFile(QStringLiteral("shrinks"), QByteArray(200, 's'));
    sent.clear();
    EXPECT_EQ(encodeFile(shrinking, 64,
                         [&](const char* bytes, qsizetype length) {
                             if (sent.isEmpty()) {
                                 EXPECT_EQ(::truncate(QFile::encodeName(shrinking).constData(), 100), 0);
                             }
                             sent.append(bytes, length);
                             return true;
                         },
                         error),
              StreamResult::Failed);
    EXPECT_EQ(error,
              QStringLiteral("%1 became shorter while it was sent, the MacBinary file would be broken").arg(shrinking));

    // The same limits on an encoder fed by its caller.
    QString ignored;
    std::optional<KSMacBinaryEncoder> encoder =
        KSMacBinaryEncoder::forFile(writeFile(QStringLiteral("ten"), "0123456789"), ignored);
    ASSERT_TRUE(encoder);
    char piece[16] = "abc\ndefghijklmn";
    EXPECT_EQ(encoder->encodeData(piece, 4), 4);
    EXPECT_EQ(QByteArray(piece, 4), QByteArray("abc\r"));
    EXPECT_FALSE(encoder->isComplete());
    EXPECT_EQ(encoder->encodeData(piece + 4, 11), 6);
    EXPECT_TRUE(encoder->isComplete());
    EXPECT_EQ(encoder->encodeData(piece, 5), 0);
    EXPECT_EQ(encoder->padding(), QByteArray(118, '\0'));
}

TEST_F(MacBinaryTest, StreamStopsWhenSendingFails)
{
    const QString file = writeFile(QStringLiteral("stop"), QByteArray(1000, 'z'));
    for (int acceptedPieces : {0, 1, 3}) {
        int pieces = 0;
        QString error;
        EXPECT_EQ(encodeFile(file, 100, [&](const char*, qsizetype) { return pieces++ < acceptedPieces; }, error),
                  StreamResult::Stopped);
        EXPECT_EQ(pieces, acceptedPieces + 1);
        EXPECT_EQ(error, QString());
    }
}

} // namespace

/*
 * Writes and recognises MacBinary headers, tests for text, and streams a local file in encoded
 * form. sendMacBinaryHeader() sends just the header and leaves data and padding to its caller,
 * while encodeFile() drives the whole sequence of header, data and padding through a callback.
 * Both get header and type from KSMacBinaryEncoder, which in turn calls the helpers here. The
 * functions keep their working state in locals and share only constants, and file reads use
 * explicit offsets, so testing a file's start does not move the place where its data is read.
 */
#include "ftp/MacBinarize.h"

#include "ftp/KSFTPStreamRecord.h"
#include "ftp/KSMacBinaryEncoder.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MacBinarize {

namespace {

// Entry i is the CRC of the single byte i. For i = 1 the value starts as 0x0100, seven shifts
// bring it to 0x8000, and the eighth shifts the top bit out and leaves 0x1021.
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[size_t(i)] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> kCrcTable = makeCrcTable();

// Shifting gives the same order on any machine: 0x00012345 is stored as 00 01 23 45.
void putBigEndian32(uchar* at, quint32 value)
{
    at[0] = uchar(value >> 24);
    at[1] = uchar(value >> 16);
    at[2] = uchar(value >> 8);
    at[3] = uchar(value);
}

quint32 bigEndian32(const uchar* at)
{
    // Each byte is widened to quint32 first; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return (quint32(at[0]) << 24) | (quint32(at[1]) << 16) | (quint32(at[2]) << 8) | quint32(at[3]);
}

void putFourBytes(uchar* at, const QByteArray& code)
{
    for (qsizetype i = 0; i < 4; ++i)
        at[i] = i < code.size() ? uchar(code.at(i)) : 0;
}

// Reads up to length bytes from offset, retrying interrupted and short reads: the count read.
qsizetype readAt(int fd, char* buffer, qsizetype length, qint64 offset)
{
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An error and the end of the file both end the loop with a short count, so a caller that
        // needs every byte must compare the count with what it asked for.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int openForReading(const QString& path)
{
    // Non-blocking, so that a FIFO put where a file was expected cannot hang the open.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

} // namespace

quint16 crc16(const uchar* bytes, qsizetype length)
{
    quint16 crc = 0;
    // The register's high byte combined with the next byte picks the table entry, so eight bit
    // steps become one lookup. From 0, the byte 1 gives 0x1021.
    for (qsizetype i = 0; i < length; ++i)
        crc = quint16((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

QByteArray headerName(const QString& fileName)
{
    QByteArray name = QFile::encodeName(fileName);
    if (name.size() > kMaxNameLength) {
        // Cut before a character that does not fit whole: a name ending in half a UTF-8
        // sequence is no name in any encoding.
        qsizetype cut = kMaxNameLength;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character occupies
        // indexes 62 and 63, the byte at 63 is such a one, so the cut moves back to 62 and the
        // character is dropped whole.
        while (cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80)
            --cut;
        // If only continuation bytes were found, the cut would reach 0 and leave an empty name, so
        // the plain 63-byte cut is used instead.
        name.truncate(cut > 0 ? cut : kMaxNameLength);
    }
    // Both substitutions swap one byte for one byte, so the length limit reached above still
    // holds.
    if (name.startsWith('.'))
        name[0] = char(kLeadingDot);
    name.replace(':', '/');
    return name;
}

quint32 macBinaryDate(qint64 unixSeconds)
{
    // The machine's offset from UTC at that moment (daylight saving time included), as the C
    // library's local time has it.
    qint64 offset = 0;
    const time_t moment = time_t(unixSeconds);
    struct tm local {};
    // The round trip detects a moment that time_t cannot hold; then, or when the conversion fails,
    // the offset stays 0 and the date is taken as UTC.
    if (qint64(moment) == unixSeconds && localtime_r(&moment, &local))
        offset = local.tm_gmtoff;
    // The sum is made in 64 bits so that the range checks see the true value. For moment 0 in a
    // zone one hour ahead of UTC it is 0 + 3600 + 2082844800 = 2082848400.
    const qint64 date = unixSeconds + offset + kMacEpochOffset;
    if (date < 0)
        return 0;
    if (date > qint64(0xFFFFFFFFLL))
        return 0xFFFFFFFFu;
    return quint32(date);
}

void fillMacBinaryHeader(uchar* header, const QString& name, const QByteArray& type, const QByteArray& creator,
                         quint32 dataLength, quint32 resourceLength, qint64 modificationTime)
{
    const QByteArray bytes = headerName(name);
    header[0] = 0;
    header[1] = uchar(bytes.size());
    // The longest name, 63 bytes, ends at byte 64, just before the type at 65.
    std::memcpy(header + 2, bytes.constData(), size_t(bytes.size()));
    putFourBytes(header + 65, type);
    putFourBytes(header + 69, creator);
    putBigEndian32(header + 83, dataLength);
    putBigEndian32(header + 87, resourceLength);
    const quint32 date = macBinaryDate(modificationTime);
    putBigEndian32(header + 91, date);
    putBigEndian32(header + 95, date);
    header[122] = kVersion2;
    header[123] = kVersion2;
    // This must come after every other field, since the CRC covers bytes 0 to 123; a later change
    // to any of them would make it wrong.
    const quint16 crc = crc16(header, 124);
    header[124] = uchar(crc >> 8);
    header[125] = uchar(crc);
}

bool isMacBinaryHeader(const uchar* header, qint64 fileSize)
{
    if (fileSize < kHeaderLength)
        return false;
    if (header[0] != 0 || header[74] != 0 || header[82] != 0)
        return false;
    if (header[1] < 1 || header[1] > kMaxNameLength)
        return false;
    // The lengths are added as 64-bit numbers, because two 32-bit lengths can overflow 32 bits and
    // a huge sum would then seem to fit.
    const qint64 forks = qint64(bigEndian32(header + 83)) + qint64(bigEndian32(header + 87));
    // The file may be longer than header and forks, which leaves room for padding: a data fork of
    // 1000 needs 1128 bytes, and a padded file of 1152 passes.
    if (kHeaderLength + forks > fileSize)
        return false;
    const quint16 crc = quint16((header[124] << 8) | header[125]);
    if (crc16(header, 124) == crc)
        return true;
    // The range takes in the CRC bytes 124 and 125, so a header with a wrong, nonzero CRC is
    // rejected here.
    for (int i = 99; i <= 125; ++i)
        if (header[i] != 0)
            return false;
    return true;
}

bool isMacBinaryFile(const QString& path, qint64 expectedSize)
{
    if (expectedSize < kHeaderLength)
        return false;
    const int fd = openForReading(path);
    if (fd < 0)
        return false;
    uchar header[kHeaderLength];
    const qsizetype n = readAt(fd, reinterpret_cast<char*>(header), kHeaderLength, 0);
    ::close(fd);
    return n == kHeaderLength && isMacBinaryHeader(header, expectedSize);
}

bool isTextData(const char* bytes, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        const uchar c = uchar(bytes[i]);
        // Bytes from 127 upwards pass, so accented and UTF-8 text counts as text; a single zero
        // byte is enough to make the data binary.
        if (c < 32 && !(c >= 7 && c <= 13) && c != 27)
            return false;
    }
    return true;
}

bool isTextFile(const QString& path, qint64 size)
{
    const int fd = openForReading(path);
    if (fd < 0)
        return false;
    char sample[kTextSampleLength];
    const qsizetype n = readAt(fd, sample, qsizetype(qBound<qint64>(0, size, kTextSampleLength)), 0);
    ::close(fd);
    return isTextData(sample, n);
}

QString pathExtension(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // This covers both no dot (-1) and a dot in first place (0). "archive.tar.gz" gives "gz", and
    // a name ending in its dot gives an empty extension.
    if (dot <= 0)
        return QString();
    return name.mid(dot + 1);
}

qsizetype paddingLength(qint64 size)
{
    // For 300 bytes the rest is 44 and the padding 84, making 384; a multiple of 128, including 0,
    // needs none.
    const qint64 rest = size % kBlockLength;
    return rest == 0 ? 0 : qsizetype(kBlockLength - rest);
}

void convertLineEnds(char* bytes, qsizetype length)
{
    // The search length shrinks as p advances; after a line feed in the last place it is 0 and
    // memchr finds nothing.
    for (char* p = bytes; (p = static_cast<char*>(std::memchr(p, '\n', size_t(bytes + length - p)))); ++p)
        *p = '\r';
}

HeaderResult sendMacBinaryHeader(const QString& path, KSFTPStreamRecord& stream, QByteArray* padding, bool* isText,
                                 QString& errorText)
{
    const std::optional<KSMacBinaryEncoder> encoder = KSMacBinaryEncoder::forFile(path, errorText);
    if (!encoder)
        return HeaderResult::Failed;
    if (!stream.write(encoder->header())) {
        errorText += QStringLiteral("Failed to send the MacBinary header of %1").arg(path);
        return HeaderResult::Failed;
    }
    // The outputs are set only once the header has gone out; after Failed they hold whatever the
    // caller had put there.
    if (padding)
        *padding = encoder->padding();
    if (isText)
        *isText = encoder->isText();
    return HeaderResult::Sent;
}

StreamResult encodeFile(const QString& path, qsizetype bufferSize,
                        const std::function<bool(const char* bytes, qsizetype length)>& send, QString& errorText)
{
    const int fd = openForReading(path);
    if (fd < 0) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            errorText += QStringLiteral("%1 is not a regular file cannot transfer").arg(path);
        else
            errorText += QStringLiteral("Failed to read %1:\n%2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return StreamResult::Failed;
    }
    // Closes the descriptor on every return below, including those taken when send stops the
    // upload.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // The attributes come from the open descriptor, so the checks and the data concern the same
    // file even if the path is replaced meanwhile. A FIFO or directory that could be opened is
    // turned away here.
    std::optional<KSMacBinaryEncoder> encoder = KSMacBinaryEncoder::forOpenFile(fd, path, errorText);
    if (!encoder)
        return StreamResult::Failed;
    uchar first[kHeaderLength];
    // The size is checked first, so a file shorter than a header is not read for this test.
    const bool alreadyMacBinary = encoder->dataLength() >= kHeaderLength
        && readAt(fd, reinterpret_cast<char*>(first), kHeaderLength, 0) == kHeaderLength
        && isMacBinaryHeader(first, encoder->dataLength());

    if (!alreadyMacBinary && !send(encoder->header().constData(), kHeaderLength))
        return StreamResult::Stopped;
    // At least one byte, because a read into an empty buffer returns 0 and would look like the end
    // of the file.
    QByteArray buffer(qMax<qsizetype>(bufferSize, 1), Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            errorText += QStringLiteral("Failed to read %1:\n%2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return StreamResult::Failed;
        }
        if (n == 0)
            break;
        offset += n;
        // A file already encoded goes out as read; converting its line feeds would damage its
        // header and any binary data.
        const qsizetype count = alreadyMacBinary ? qsizetype(n) : encoder->encodeData(buffer.data(), qsizetype(n));
        if (count > 0 && !send(buffer.constData(), count))
            return StreamResult::Stopped;
        // With an announced length of 1000 and a file grown to 1100, a 4096-byte read gives n =
        // 1100 and count = 1000: the 1000 bytes are sent and the loop ends.
        if (!alreadyMacBinary && encoder->dataEncoded() == encoder->dataLength() && count < n)
            break; // the file grew: what follows is not part of the announced data fork
    }
    // Such a file brings its own header and padding, so the completeness check and the padding
    // below do not apply to it.
    if (alreadyMacBinary)
        return StreamResult::Sent;
    // The header with the larger length has already gone out and cannot be corrected, so padding
    // is withheld and the upload fails.
    if (!encoder->isComplete()) {
        errorText += QStringLiteral("%1 became shorter while it was sent, the MacBinary file would be broken")
                         .arg(path);
        return StreamResult::Failed;
    }
    const QByteArray padding = encoder->padding();
    if (!padding.isEmpty() && !send(padding.constData(), padding.size()))
        return StreamResult::Stopped;
    return StreamResult::Sent;
}

} // namespace MacBinarize

/*
 * Builds the MacBinary header of one regular file and counts the data that follows it. Both
 * factories take size and date from the file's attributes and meet in make(), which picks type and
 * creator from the shared dictionary or a test of the first bytes and then fills the header. After
 * that, encodeData() must see the pieces in file order, since it knows its place only from the
 * running count m_encoded, measured against the length fixed in make().
 */
#include "ftp/KSMacBinaryEncoder.h"

#include "ftp/MacBinarize.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMissingTypes =
    QStringLiteral("Cannot find MacBinaryTypes.dict, default type and creator will be used!");

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

bool isTextThrough(int fd, qint64 size)
{
    char sample[MacBinarize::kTextSampleLength];
    // The sample is limited to what the file should hold: a size of 300 asks for 300 bytes, a size
    // of 5000 for 1024.
    const qsizetype wanted = qsizetype(qBound<qint64>(0, size, MacBinarize::kTextSampleLength));
    qsizetype done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(fd, sample + done, size_t(wanted - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A read error counts as not text, so the file gets the default type and its bytes are
        // left unchanged.
        if (n < 0)
            return false;
        // The file ended before its stated size; the test goes on with the bytes read so far.
        if (n == 0)
            break;
        done += n;
    }
    return MacBinarize::isTextData(sample, done);
}

} // namespace

std::optional<KSMacBinaryEncoder> KSMacBinaryEncoder::forFile(const QString& path, QString& errorText)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        errorText += QStringLiteral("%1 is not a regular file cannot transfer").arg(path);
        return std::nullopt;
    }
    // The descriptor -1 tells make() to open the path itself if it needs the text test.
    return make(path, qint64(info.st_size), qint64(info.st_mtim.tv_sec), -1, errorText);
}

std::optional<KSMacBinaryEncoder> KSMacBinaryEncoder::forOpenFile(int fd, const QString& path, QString& errorText)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        errorText += QStringLiteral("%1 is not a regular file cannot transfer").arg(path);
        return std::nullopt;
    }
    return make(path, qint64(info.st_size), qint64(info.st_mtim.tv_sec), fd, errorText);
}

std::optional<KSMacBinaryEncoder> KSMacBinaryEncoder::make(const QString& path, qint64 size, qint64 modificationTime,
                                                           int fd, QString& errorText)
{
    // A size of exactly 4294967295 still passes; anything larger would lose its high bits in the
    // quint32 cast for the header.
    if (size > MacBinarize::kMaxForkLength) {
        errorText += QStringLiteral("%1 is too large for MacBinary (more than 4 GB) cannot transfer").arg(path);
        return std::nullopt;
    }
    KSMacBinaryEncoder encoder;
    encoder.m_dataLength = size;

    bool typed = false;
    const QString extension = MacBinarize::pathExtension(path);
    if (!extension.isEmpty()) {
        // A dictionary that loads but lacks the extension leaves typed false without a note, and
        // the text test decides.
        if (const std::shared_ptr<const KSMacBinaryTypes> types = KSMacBinaryTypes::shared()) {
            if (std::optional<KSMacBinaryFileType> type = types->typeForExtension(extension)) {
                encoder.m_type = *type;
                typed = true;
            }
        } else {
            errorText += kMissingTypes;
        }
    }
    if (!typed) {
        const bool text = fd >= 0 ? isTextThrough(fd, size) : MacBinarize::isTextFile(path, size);
        encoder.m_type = text ? KSMacBinaryFileType{MacBinarize::kTextType, MacBinarize::kTextCreator, true}
                              : KSMacBinaryFileType{MacBinarize::kDefaultType, MacBinarize::kDefaultCreator, false};
    }

    // The header must start as zeros, because the fill step writes only its own fields and the CRC
    // also covers the bytes between them.
    encoder.m_header = QByteArray(MacBinarize::kHeaderLength, '\0');
    MacBinarize::fillMacBinaryHeader(reinterpret_cast<uchar*>(encoder.m_header.data()), fileNameOf(path),
                                     encoder.m_type.type, encoder.m_type.creator, quint32(size), 0, modificationTime);
    return encoder;
}

QByteArray KSMacBinaryEncoder::padding() const { return QByteArray(MacBinarize::paddingLength(m_dataLength), '\0'); }

qsizetype KSMacBinaryEncoder::encodeData(char* bytes, qsizetype length)
{
    // With a data length of 1000 and 900 bytes already passed, a piece of 300 yields 100; once the
    // length is reached, further pieces yield 0.
    const qsizetype count = qsizetype(qBound<qint64>(0, m_dataLength - m_encoded, length));
    // One byte replaces one byte, so the conversion does not alter the length announced in the
    // header.
    if (m_type.isText)
        MacBinarize::convertLineEnds(bytes, count);
    m_encoded += count;
    return count;
}

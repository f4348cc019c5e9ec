// Feeds arbitrary files to the MacBinary code. The input is a name, a NUL byte and the
// file's bytes (no NUL: no name). The name goes into a header: the header must keep the name
// rules, carry a right CRC and be taken for MacBinary by the detection. The bytes become a
// local file whose extension comes from the name: the detection and the text test on the file
// must agree with the same tests on the bytes, and its upload stream must be the file itself
// when it is already MacBinary, else a header, the data (line feeds as carriage returns for
// text) and zero padding to a multiple of 128 bytes, which the detection then takes for
// MacBinary.
#include "ftp/KSMacBinaryEncoder.h"
#include "ftp/KSMacBinaryTypes.h"
#include "ftp/MacBinarize.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace MacBinarize;

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

quint32 bigEndian32(const uchar* at)
{
    return (quint32(at[0]) << 24) | (quint32(at[1]) << 16) | (quint32(at[2]) << 8) | quint32(at[3]);
}

void checkHeaderOfName(const QByteArray& name, quint32 dataLength)
{
    uchar header[kHeaderLength] = {};
    fillMacBinaryHeader(header, QString::fromUtf8(name), kTextType, kTextCreator, dataLength, 0, qint64(dataLength));
    const int length = header[1];
    if (header[0] != 0 || length > kMaxNameLength)
        fail("the name length is out of range");
    // The name's bytes as the file system writes them, cut whole to 63 at most, with the rules.
    const QByteArray encoded = QFile::encodeName(QString::fromUtf8(name));
    if (encoded.size() <= kMaxNameLength ? length != encoded.size()
                                         : length < kMaxNameLength - 3 || (uchar(encoded.at(length)) & 0xC0) == 0x80)
        fail("the name is not cut where it should be");
    QByteArray ruled = encoded.left(length);
    if (ruled.startsWith('.'))
        ruled[0] = char(kLeadingDot);
    ruled.replace(':', '/');
    if (std::memcmp(header + 2, ruled.constData(), size_t(length)) != 0)
        fail("the name bytes are not the name's");
    for (int i = 2; i < 2 + length; ++i)
        if (header[i] == ':')
            fail("a colon stayed in the name");
    for (int i = 2 + length; i < 65; ++i)
        if (header[i] != 0)
            fail("bytes after the name are not zero");
    if (length > 0 && header[2] == '.')
        fail("a leading dot stayed");
    if (bigEndian32(header + 83) != dataLength || bigEndian32(header + 87) != 0
        || bigEndian32(header + 91) != bigEndian32(header + 95))
        fail("lengths or dates are wrong");
    if (header[122] != kVersion2 || header[123] != kVersion2)
        fail("the version bytes are wrong");
    if (crc16(header, 124) != quint16((header[124] << 8) | header[125]))
        fail("the CRC is wrong");
    const qint64 fileSize = kHeaderLength + qint64(dataLength) + paddingLength(dataLength);
    if (isMacBinaryHeader(header, fileSize) != (length > 0))
        fail("the detection disagrees with a header of our own");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const bool typesSet = [] {
        KSMacBinaryTypes::setResourcePath(QStringLiteral(KESTREL_RESOURCE_DIR "/MacBinaryTypes.dict"));
        return true;
    }();
    (void)typesSet;
    if (!folder.isValid())
        fail("no temporary folder");

    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray name = nul < 0 ? QByteArray() : input.left(qMin<qsizetype>(nul, 300));
    const QByteArray content = nul < 0 ? input : input.mid(nul + 1);
    checkHeaderOfName(name, quint32(content.size()));

    // The file: "input" and an extension made of the name's letters and digits.
    QByteArray extension;
    for (char c : name)
        if (std::isalnum(uchar(c)) && extension.size() < 8)
            extension.append(c);
    const QString path =
        folder.path() + QStringLiteral("/input") + (extension.isEmpty() ? QString() : QStringLiteral(".") + extension);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            fail("cannot write the input file");
    }
    const qint64 fileSize = content.size();
    const uchar* bytes = reinterpret_cast<const uchar*>(content.constData());

    const bool macBinary = fileSize >= kHeaderLength && isMacBinaryHeader(bytes, fileSize);
    if (isMacBinaryFile(path, fileSize) != macBinary)
        fail("the detection on the file disagrees with the detection on its bytes");
    if (isTextFile(path, fileSize) != isTextData(content.constData(), qMin<qsizetype>(content.size(), kTextSampleLength)))
        fail("the text test on the file disagrees with the test on its bytes");

    QString error;
    const std::optional<KSMacBinaryEncoder> encoder = KSMacBinaryEncoder::forFile(path, error);
    if (!encoder || !error.isEmpty())
        fail("no encoder for a regular file");
    QByteArray sent;
    const qsizetype bufferSize = 1 + qsizetype(size % 257);
    const StreamResult result = encodeFile(
        path, bufferSize,
        [&](const char* piece, qsizetype length) {
            if (length < 1 || length > qMax<qsizetype>(bufferSize, kHeaderLength))
                fail("a piece of an unexpected size");
            sent.append(piece, length);
            return true;
        },
        error);
    if (result != StreamResult::Sent || !error.isEmpty())
        fail("the stream of a readable file failed");
    if (macBinary) {
        if (sent != content)
            fail("a MacBinary file was changed");
        return 0;
    }
    if (sent.size() % kBlockLength != 0 || sent.size() != kHeaderLength + fileSize + paddingLength(fileSize))
        fail("the stream has the wrong length");
    if (sent.left(kHeaderLength) != encoder->header())
        fail("the stream's header is not the encoder's");
    QByteArray expected = content;
    if (encoder->isText())
        expected.replace('\n', '\r');
    if (sent.mid(kHeaderLength, fileSize) != expected)
        fail("the data fork is not the file's bytes");
    if (sent.mid(kHeaderLength + fileSize) != QByteArray(paddingLength(fileSize), '\0'))
        fail("the padding is not zero");
    if (!isMacBinaryHeader(reinterpret_cast<const uchar*>(sent.constData()), sent.size()))
        fail("the stream is not taken for MacBinary");
    return 0;
}

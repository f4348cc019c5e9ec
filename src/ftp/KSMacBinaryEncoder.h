#pragma once

#include "ftp/KSMacBinaryTypes.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The MacBinary form of one local file, for an upload that reads the file itself: the header
// to send first, the data pieces as read (line feeds turned into carriage returns for a text
// file), and the padding to send last.
//
// The header announces the data fork's length as the file had it when the encoder was made.
// A file that grows while it is sent would make the stream longer than its header says and
// shift every later byte; encodeData() therefore passes no byte beyond that length, and
// isComplete() tells whether the data fell short of it (a file that shrank), in which case
// the stream is not a MacBinary file and the upload must fail.
//
//     QString error;
//     auto encoder = KSMacBinaryEncoder::forFile(path, error);
//     if (!encoder) return fail(error);
//     send(encoder->header());
//     while ((n = read(fd, buffer, size)) > 0) send(buffer, encoder->encodeData(buffer, n));
//     if (!encoder->isComplete()) return fail(...);
//     send(encoder->padding());
class KSMacBinaryEncoder {
public:
    // The encoder of the file at path (symbolic links followed). Nothing, with the reason
    // appended to errorText, when it is not a regular file or too large for MacBinary. The
    // type and creator come from the type dictionary by the extension, else from the text
    // test; a dictionary that cannot be loaded appends its note to errorText and the encoder
    // is still made.
    static std::optional<KSMacBinaryEncoder> forFile(const QString& path, QString& errorText);
    // The same for a file already open for reading as fd; path gives the name, the extension
    // and the messages. The attributes and the text test's bytes are read through fd (pread,
    // so the file position stays where it is).
    static std::optional<KSMacBinaryEncoder> forOpenFile(int fd, const QString& path, QString& errorText);

    // The 128 bytes to send before the data.
    const QByteArray& header() const { return m_header; }
    const KSMacBinaryFileType& fileType() const { return m_type; }
    // Whether line feeds are turned into carriage returns.
    bool isText() const { return m_type.isText; }
    // The data fork's length in the header.
    qint64 dataLength() const { return m_dataLength; }
    // The zero bytes to send after the data: up to the next multiple of 128.
    QByteArray padding() const;

    // Encodes the next piece of data in place and answers how many of its first bytes to
    // send: all of them, except those beyond the data fork's length.
    qsizetype encodeData(char* bytes, qsizetype length);
    // The data bytes passed so far.
    qint64 dataEncoded() const { return m_encoded; }
    // Whether exactly dataLength() bytes have been passed.
    bool isComplete() const { return m_encoded == m_dataLength; }

private:
    KSMacBinaryEncoder() = default;
    static std::optional<KSMacBinaryEncoder> make(const QString& path, qint64 size, qint64 modificationTime,
                                                  int fd, QString& errorText);

    QByteArray m_header;
    KSMacBinaryFileType m_type;
    qint64 m_dataLength = 0;
    qint64 m_encoded = 0;
};

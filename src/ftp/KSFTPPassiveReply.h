#pragma once

#include <QByteArray>

#include <optional>

// The address a 227 reply to PASV names: text up to a "(", six comma-separated numbers and a
// ")". Numbers outside 0..255 make the reply unusable.
struct KSFTPPassiveReply {
    quint32 address = 0; // host byte order
    quint16 port = 0;

    static std::optional<KSFTPPassiveReply> parse(const QByteArray& line);
};

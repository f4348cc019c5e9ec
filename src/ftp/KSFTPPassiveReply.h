#pragma once

#include <QByteArray>

#include <optional>

// The address a 227 reply to PASV names. The usual shape is text up to a "(", six
// comma-separated numbers and a ")"; servers also send the six numbers bare ("227 Entering
// Passive Mode 127,0,0,1,4,1"), after "=" or after the word PORT, so when the parenthesised
// form is not there the first six comma-separated numbers after the reply code are taken.
// Numbers outside 0..255 make the reply unusable.
struct KSFTPPassiveReply {
    quint32 address = 0; // host byte order
    quint16 port = 0;

    static std::optional<KSFTPPassiveReply> parse(const QByteArray& line);
};

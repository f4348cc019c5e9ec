#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The directory a PWD reply names: the text between its first and its last double quote
// (a doubled quote inside it stands for one),
// without trailing "/" (the first character always stays), cut before ":[" for a VMS
// directory. None without two quotes.
class KSFTPPathReply {
public:
    // isAbsolute (when given) tells whether the path begins with "/".
    static std::optional<QByteArray> parse(const QByteArray& line, bool* isAbsolute = nullptr);
};

#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// An ftp://[user@]host[:port]/path address as kestrel-cli takes it, or one of a shell host:
// ssh://[user@]host[:port]/path (the port and user then default to ssh's own choice) or
// rexec://user@host[:port]/path. The path is decoded (%2F and the like); a password in the
// address is refused, as are line breaks and NUL bytes in any part, since they would end a
// command early.
struct KSFTPURL {
    enum class Scheme { FTP, SSH, Rexec };
    Scheme scheme = Scheme::FTP;
    QString user;      // empty when the address names none
    QString host;
    quint16 port = 21; // ssh:// and rexec:// without a port: 0 (the protocol's own)
    QString path;      // absolute, "/" at least; no trailing "/" except for the root

    // nullopt with *error set when the text is not a usable FTP address.
    static std::optional<KSFTPURL> parse(const QString& text, QString* error);

    bool isRoot() const { return path == QLatin1String("/"); }
    QString parentPath() const; // "/" for an entry of the root
    QString name() const;       // the last component; empty for the root

    // The text with a password in it replaced by "***", for messages.
    static QString withoutPassword(const QString& text);
};

// The wire form of an FTP command.
#include "ftp/KSFTPCommandLine.h"

namespace {

// A NUL byte ends the command early on a server written in C ("DELE a<NUL>b" removes "a"), so
// it is refused with the line ends.
bool holdsLineEnd(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

} // namespace

bool KSFTPCommandLine::isSendable(const QByteArray& text) { return !holdsLineEnd(text); }

bool KSFTPCommandLine::isSendable(const QString& text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && !text.contains(QChar(0));
}

QByteArray KSFTPCommandLine::wireBytes(const QByteArray& command, QString* error)
{
    if (holdsLineEnd(command)) {
        if (error)
            *error = QStringLiteral("A name, path or password holding a line break (CR or LF) or a NUL byte cannot be "
                                   "sent to an FTP server");
        return {};
    }
    if (command.size() > kMaxCommandLength) {
        if (error)
            *error = QStringLiteral("The command is too long for an FTP server (%1 characters, at most %2)")
                         .arg(QString::number(command.size()), QString::number(kMaxCommandLength));
        return {};
    }
    QByteArray wire;
    wire.reserve(command.size() + 2);
    for (const char c : command) {
        wire.append(c);
        if (static_cast<unsigned char>(c) == 0xFF)
            wire.append(c); // Telnet IAC: the doubled byte stands for the data byte 0xFF
    }
    wire.append("\r\n");
    return wire;
}

QByteArray KSFTPCommandLine::traceForm(const QByteArray& command)
{
    const QByteArray upper = command.left(5).toUpper();
    if (upper.startsWith("PASS ") || upper.startsWith("ACCT "))
        return command.left(5);
    return command;
}

#pragma once

#include <QByteArray>
#include <QString>

// The bytes of one FTP command as they go out on the control connection. A command text that
// holds a carriage return or line feed (a name from a server, say) would smuggle a second
// command onto the connection and is refused, as is a NUL byte (it would cut the command
// short on most servers); a 0xFF byte is doubled, since the control
// connection speaks Telnet and 0xFF alone starts a Telnet command.
class KSFTPCommandLine {
public:
    // The longest command text: with CR, LF and the terminating NUL it fills 4096 bytes.
    static constexpr int kMaxCommandLength = 4093;

    // Empty bytes and a reason in *error when the command cannot be sent; else the wire form
    // with "\r\n" appended.
    static QByteArray wireBytes(const QByteArray& command, QString* error);
    // The same check for a name or path before it becomes part of a command.
    static bool isSendable(const QByteArray& text);
    static bool isSendable(const QString& text);
    // The trace form of a command: PASS and ACCT lose their argument.
    static QByteArray traceForm(const QByteArray& command);
};

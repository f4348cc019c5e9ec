#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The bytes of the SOCKS version 4 / 4A protocol, with no socket involved: building a
// request and reading the proxy's 8-byte reply. Ports and addresses are in network byte
// order, as they travel.
class KSSocksRequest {
public:
    enum Command : quint8 {
        Connect = 1,
        Bind = 2,
    };

    enum ReplyCode : quint8 {
        Granted = 90,
        RejectedOrFailed = 91,
        NoIdentd = 92,
        IdentdMismatch = 93,
        LoginFailed = 95,
    };

    static constexpr qsizetype MaxRequestLength = 1024;
    static constexpr qsizetype ReplyLength = 8;
    static constexpr qsizetype MaxHostNameLength = 255;

    struct Request {
        bool ok = false;
        QByteArray bytes;
        QString error; // why no request was built
    };

    // Version 4: 4, command, port, address, the user id and its NUL. With a host name the 4A
    // form is built: address 0.0.0.1 and the host name with its NUL after the user id's.
    // Refused: a user id or host name holding a NUL byte (the proxy would read a shorter
    // text), a host name longer than 255 bytes, and a request longer than 1024 bytes.
    static Request build(Command command, quint16 port, quint32 address, const QString& userId,
                         const QString& hostName = QString());

    struct Reply {
        bool complete = false; // 8 bytes were there
        quint8 version = 0;    // not examined: proxies answer 0 or 4
        quint8 code = 0;
        quint16 port = 0;
        quint32 address = 0;
        bool isGranted() const { return complete && code == Granted; }
    };

    // The first 8 bytes of the data; fewer make an incomplete reply. Further bytes belong to
    // the relayed protocol and are not looked at.
    static Reply parseReply(const QByteArray& bytes);

    // The FTP command that announces a BIND reply's address and port to the server:
    // "PORT a,b,c,d,p1,p2".
    static QString portCommand(const Reply& reply);

    // Where an exchange ran, for the texts of its failures.
    enum class Exchange {
        ControlConnect, // FTP control connection
        PassiveConnect, // FTP passive data connection
        BindRequest,    // first reply of an active FTP data connection
        BindConnect,    // second reply of it
        ShellConnect,   // the shell connection
    };

    // The text of a failed exchange (the reply is not granted). Empty for a shell connection
    // whose code has no text of its own: the shell connector reports its generic failure.
    static QString failureText(Exchange exchange, const Reply& reply, const QString& hostName,
                               const QString& proxyServer);
    // The result code of the failed exchange: 6 (the next address is tried) for the control
    // connection, 2 for the first BIND reply, 2 otherwise.
    static int failureResult(Exchange exchange);
};

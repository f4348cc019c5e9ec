// The rexec exchange: a TCP connection to the host's exec service (or through a SOCKS 4/4A
// server), the login, and the command that replaces the server's process by an interactive
// shell on the same socket.
#include "shell/KSRexecFileSystemRep.h"

#include "net/KSSocksClient.h"
#include "net/KSSocksRequest.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"
#include "util/KSStringAdditions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The request is built in a buffer of this size: four NUL bytes and the three strings.
constexpr qsizetype kRequestBuffer = 2048;
constexpr int kReceiveBuffer = 32768;

} // namespace

QString KSRexecFileSystemRep::shellCommand(const QString& shellPath)
{
    // zsh started with -i alone reads the user's start-up files, which may print, prompt or
    // set options the templates do not expect; -f leaves them out.
    // The path quoted: a shell found in a folder whose name holds a space is still one word.
    const QString quoted = KSStringAdditions::bourneString(shellPath).value_or(QString());
    return shellPath.contains(QLatin1String("zsh")) ? QStringLiteral("exec %1 -if").arg(quoted)
                                                    : QStringLiteral("exec %1 -i").arg(quoted);
}

std::optional<QByteArray> KSRexecFileSystemRep::rexecRequest(const QByteArray& user, const QByteArray& password,
                                                             const QByteArray& command, QString* refusal)
{
    // A password that begins with the byte 0x80 is sent without it.
    const QByteArray sentPassword =
        !password.isEmpty() && quint8(password.at(0)) == 0x80 ? password.mid(1) : password;
    const qsizetype strings = user.size() + sentPassword.size() + command.size();
    if (strings + 4 > kRequestBuffer) {
        if (refusal)
            *refusal = QStringLiteral("The user name, password and shell path are too long for a rexec login "
                                      "(%1 bytes; at most %2). Please choose a shorter shell path.")
                           .arg(QString::number(strings), QString::number(kRequestBuffer - 4));
        return std::nullopt;
    }
    if (user.contains('\0') || sentPassword.contains('\0') || command.contains('\0')) {
        if (refusal)
            *refusal = QStringLiteral("The user name, password or shell path holds a NUL character, which a "
                                      "rexec login cannot carry.");
        return std::nullopt;
    }
    QByteArray request;
    request.reserve(strings + 4);
    request.append('\0');
    request.append(user).append('\0');
    request.append(sentPassword).append('\0');
    request.append(command).append('\0');
    return request;
}

int KSRexecFileSystemRep::ourexec(std::shared_ptr<KSRexecFileHandle>& handle, QString* refusal)
{
    handle.reset();
    // Everything is checked before a byte goes out.
    QByteArray user;
    QByteArray password;
    QByteArray command;
    QString problem;
    if (!KSCharacterEncoding::encode(remoteUserName(), characterEncoding(), &user, &problem)
        || !KSCharacterEncoding::encode(remotePassword(), characterEncoding(), &password, &problem)
        || !KSCharacterEncoding::encode(shellCommand(shellPath()), characterEncoding(), &command, &problem)) {
        // The message names no text: it may be the password.
        if (refusal)
            *refusal = QStringLiteral("The user name, password or shell path cannot be written in the connection's "
                                      "character encoding (%1). Please choose another encoding.")
                           .arg(KSCharacterEncoding::displayName(characterEncoding()));
        return RequestRefused;
    }
    const std::optional<QByteArray> request = rexecRequest(user, password, command, refusal);
    if (!request)
        return RequestRefused;

    // The SOCKS connect request (with the host name for the proxy to resolve, when it must)
    // was made with the addresses, and refused there when it exceeds the 1024-byte buffer.
    const QByteArray socks = m_addressing->usesSocks() ? m_addressing->socksLoginBuffer() : QByteArray();
    if (m_addressing->usesSocks() && (socks.isEmpty() || socks.size() > KSSocksRequest::MaxRequestLength)) {
        if (refusal)
            *refusal = QStringLiteral("The request to the SOCKS server could not be made: the SOCKS user id and the "
                                      "host name are too long (at most %1 bytes in all).")
                           .arg(KSSocksRequest::MaxRequestLength);
        return RequestRefused;
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -75;
    auto shellHandle = KSRexecFileHandle::newWithReadFD(fd, fd);
    // A connect, a proxy or a server that never answers is ended by a kill.
    publishConnectingHandle(shellHandle);
    struct Withdraw {
        KSRexecFileSystemRep* fs;
        std::shared_ptr<KSRexecFileHandle> handle;
        bool keep = false;
        ~Withdraw()
        {
            if (!keep)
                fs->withdrawConnectingHandle(handle);
        }
    } withdraw{this, shellHandle};
    const sockaddr_in address = m_addressing->addressStruct();
    QString connectError;
    if (!KSSocksClient::connectHandle(*shellHandle, address, 0, connectError)) {
        shellHandle->closeFile();
        return -75;
    }
    if (m_addressing->usesSocks()) {
        if (!KSSocksClient::sendRequest(*shellHandle, socks)) {
            shellHandle->closeFile();
            return -94;
        }
        const KSSocksRequest::Reply reply = KSSocksClient::readReply(*shellHandle, 0);
        if (!reply.complete) {
            shellHandle->closeFile();
            return -94;
        }
        if (reply.code != KSSocksRequest::Granted) {
            shellHandle->closeFile();
            // 0 or a code above 127 is no SOCKS refusal; it must not read as a socket.
            return reply.code == 0 || reply.code > 127 ? -1 : -int(reply.code);
        }
    }
    if (shellHandle->writeData(*request) != request->size()) {
        shellHandle->closeFile();
        return -74;
    }
    char status = 1;
    const qint64 got = shellHandle->receive(&status, 1);
    if (got == 0) {
        // in.rexecd answers a wrong user or password by closing the connection without a
        // status byte (after a pause): that is the server's refusal, not a broken exchange.
        shellHandle->closeFile();
        return -(fd + 1024);
    }
    if (got != 1) {
        shellHandle->closeFile();
        return -76;
    }
    if (status != 0) {
        // The server's reason follows the byte; it is not read.
        shellHandle->closeFile();
        return -(fd + 1024);
    }
    withdraw.keep = true;
    handle = shellHandle;
    return fd;
}

std::shared_ptr<KSRexecFileHandle> KSRexecFileSystemRep::getRexecSocket(QString& errorString)
{
    std::shared_ptr<KSRexecFileHandle> shellHandle;
    QString refusal;
    const int code = ourexec(shellHandle, &refusal);
    if (code >= 0 && shellHandle) {
        const int size = kReceiveBuffer;
        if (::setsockopt(code, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
            std::perror("SO_RCVBUF");
        return shellHandle;
    }
    if (code == RequestRefused) {
        errorString += refusal;
        return nullptr;
    }
    const QString host = remoteHostName();
    const QString proxy = m_addressing->socksProxyServer();
    switch (code) {
    case -91:
        errorString += QStringLiteral("SOCKS ERROR: request to connect to %1 rejected by SOCKS server %2").arg(host, proxy);
        break;
    case -92:
        errorString += QStringLiteral("SOCKS ERROR: request rejected because SOCKS server %1 cannot connect to identd "
                                      "on the client")
                           .arg(proxy);
        break;
    case -93:
        errorString += QStringLiteral(
            "SOCKS ERROR: request rejected because the client program and identd report different user-ids");
        break;
    case -94:
        errorString += QStringLiteral("SOCKS ERROR: Server failed to respond");
        break;
    case -95:
        errorString += QStringLiteral("SOCKS ERROR: Login procedure failed");
        break;
    default:
        break;
    }
    switch (code) {
    case -74:
    case -76:
        errorString += QStringLiteral("Protocol error, cannot connect to \"%1\"").arg(host);
        break;
    case -75:
        errorString += QStringLiteral("Cannot connect to \"%1\" using UNIX protocol").arg(host);
        break;
    default:
        errorString += QStringLiteral("UNIX Protocol Error");
        break;
    }
    return nullptr;
}

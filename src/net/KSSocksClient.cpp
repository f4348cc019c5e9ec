/*
 * Connects a TCP socket to a SOCKS proxy, sends one prepared request and waits for the
 * fixed-length reply. A caller gets a handle from newSocketHandle and passes it to exchange, which
 * runs connectHandle, sendRequest and readReply in that order and stops at the first failure. Such
 * a failure closes the handle, so another attempt needs a new one.
 */
#include "net/KSSocksClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

KSSocksClient::HandlePtr KSSocksClient::newSocketHandle(QString& error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError(errno);
        return nullptr;
    }
    return KSFileHandle::newWithReadFD(fd, fd);
}

bool KSSocksClient::connectHandle(KSFileHandle& handle, const sockaddr_in& address, int timeoutSeconds, QString& error)
{
    KSFileHandle::DescriptorUse use = handle.useReadDescriptor();
    if (!use) {
        error = systemError(EBADF);
        return false;
    }
    if (timeoutSeconds > 0) {
        // On Linux the send time-out also bounds a blocking connect.
        timeval limit{timeoutSeconds, 0};
        ::setsockopt(use.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    int result;
    do {
        // A signal may interrupt the wait, and the call is then repeated, unless the handle was
        // closed meanwhile: a kill has to end the loop, not start another connect.
        result = ::connect(use.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR && !use.handleWasClosed());
    // Kept here because the next setsockopt may overwrite errno.
    const int connectError = errno;
    if (timeoutSeconds > 0) {
        // The limit was for the connect only: later writes wait as long as the peer needs.
        timeval unlimited{0, 0};
        ::setsockopt(use.fd(), SOL_SOCKET, SO_SNDTIMEO, &unlimited, sizeof unlimited);
    }
    if (result != 0) {
        // On Linux a blocking connect that runs into the send time-out fails with EINPROGRESS, so
        // that code is reported as a time-out.
        error = systemError(connectError == EINPROGRESS ? ETIMEDOUT : connectError);
        return false;
    }
    // The connect can succeed just as another thread closes the handle; that counts as a failure,
    // so no caller goes on with a closed connection.
    if (use.handleWasClosed()) {
        error = systemError(ECONNABORTED);
        return false;
    }
    return true;
}

bool KSSocksClient::sendRequest(KSFileHandle& handle, const QByteArray& request)
{
    return handle.sendAll(request.constData(), request.size()) == request.size();
}

KSSocksRequest::Reply KSSocksClient::readReply(KSFileHandle& handle, int timeoutSeconds)
{
    QByteArray bytes;
    while (bytes.size() < KSSocksRequest::ReplyLength) {
        {
            KSFileHandle::DescriptorUse use = handle.useReadDescriptor();
            if (!use)
                break;
            pollfd wait{use.fd(), POLLIN, 0};
            int ready;
            do {
                // Without a positive limit, -1 makes poll wait indefinitely. The limit starts
                // afresh for each piece of the reply, so the whole reply may take longer.
                ready = ::poll(&wait, 1, timeoutSeconds > 0 ? timeoutSeconds * 1000 : -1);
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0)
                break; // time-out or failure
        }
        char buffer[KSSocksRequest::ReplyLength];
        // Asks for the missing bytes alone: after 3 bytes it asks for 5, so relayed data behind
        // the reply stays in the socket for the next reader.
        const qint64 received = handle.receive(buffer, KSSocksRequest::ReplyLength - bytes.size());
        if (received <= 0)
            break; // end of stream or failure
        bytes.append(buffer, qsizetype(received));
    }
    return KSSocksRequest::parseReply(bytes);
}

KSSocksClient::Outcome KSSocksClient::exchange(KSFileHandle& handle, const sockaddr_in& proxy, const QByteArray& request,
                                               KSSocksRequest::Exchange kind, const QString& hostName,
                                               const QString& proxyServer, int timeoutSeconds)
{
    Outcome outcome;
    if (!connectHandle(handle, proxy, timeoutSeconds, outcome.error)) {
        outcome.result = 6;
        handle.closeFile();
        return outcome;
    }
    bool sent = sendRequest(handle, request);
    if (sent)
        outcome.reply = readReply(handle, timeoutSeconds);
    // After a failed send the reply is still the default incomplete one, so failureText() treats
    // it like a proxy that did not answer.
    if (!sent || !outcome.reply.isGranted()) {
        outcome.error = KSSocksRequest::failureText(kind, outcome.reply, hostName, proxyServer);
        if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("SOCKS ERROR: the SOCKS server %1 answered with code %2")
                                .arg(proxyServer, QString::number(outcome.reply.code));
        outcome.result = KSSocksRequest::failureResult(kind);
        handle.closeFile();
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

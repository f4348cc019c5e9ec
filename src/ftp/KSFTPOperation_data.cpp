// The FTP operation's data connections: active mode (PORT, directly or through a SOCKS BIND),
// passive mode (PASV, directly or through a SOCKS CONNECT), reading a whole listing and
// receiving a file.
#include "ftp/KSFTPOperation.h"

#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPPassiveReply.h"
#include "ftp/KSFTPResult.h"
#include "ftp/KSFTPSystemError.h"
#include "model/KSProgressLock.h"
#include "net/KSSocksClient.h"
#include "util/KSLog.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kListenBacklog = 10;
constexpr int kTransferBufferPages = 8;
constexpr int kTransferProgress = 8;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }


QString portCommandFor(quint32 networkAddress, quint16 networkPort)
{
    const auto* a = reinterpret_cast<const quint8*>(&networkAddress);
    const auto* p = reinterpret_cast<const quint8*>(&networkPort);
    return QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
        .arg(QString::number(a[0]), QString::number(a[1]), QString::number(a[2]), QString::number(a[3]),
             QString::number(p[0]), QString::number(p[1]));
}

// The completion replies that end a listing well.
bool isCompletionCode(int code) { return code == 226 || code == 250; }

} // namespace

std::shared_ptr<KSFileHandle> KSFTPOperation::newDataSocket() const
{
    int fd;
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return nullptr;
    std::shared_ptr<KSFileHandle> handle = KSFileHandle::newWithReadFD(fd, fd);
    if (handle)
        if (KSFTPFileSystemRep* fs = ftpFileSystem())
            fs->applyIdleTimeout(*handle);
    return handle;
}

void KSFTPOperation::noteIdleTimeout(KSFileHandle* control)
{
    if (control)
        control->closeFile();
    if (m_idleTimedOut)
        return;
    m_idleTimedOut = true;
    if (KSFTPFileSystemRep* fs = ftpFileSystem())
        appendErrorText(fs->idleTimeoutText() + QLatin1Char('\n'));
}

// --- Active mode ---------------------------------------------------------------------------

KSResultCode::Value KSFTPOperation::initConn(KSFileHandle* control)
{
    closeData();
    KSFTPFileHandle* ftp = ftpHandle(control);
    KSFTPFileSystemRep* fs = fileSystemFor(control);
    std::shared_ptr<KSFileHandle> data = newDataSocket();
    if (!ftp || !fs || !data) {
        ksFTPLogSystemError("initconn");
        return KSResultCode::Failed;
    }
    setDataHandle(data);
    m_dataThroughSocks = fs->usesSocks();
    m_dataControl = control;

    QString port;
    if (m_dataThroughSocks) {
        const KSHostAddressing& addressing = fs->hostAddressing();
        const KSSocksClient::Outcome outcome =
            KSSocksClient::exchange(*data, addressing.addressStruct(), addressing.socksBindBuffer(),
                                    KSSocksRequest::Exchange::BindRequest, fs->remoteHostName(),
                                    addressing.socksProxyServer(), fs->idleTimeoutSeconds());
        if (!outcome.ok) {
            closeData();
            if (ksFTPResult(outcome.result) == KSResultCode::ConnectionFailed) {
                appendErrorText(outcome.error);
                return KSResultCode::ConnectionFailed;
            }
            appendErrorText(QStringLiteral("SOCKS BIND ERROR"));
            return KSResultCode::Failed;
        }
        // A proxy that answers 0.0.0.0 listens on its own address.
        const quint32 address =
            outcome.reply.address ? outcome.reply.address : addressing.addressStruct().sin_addr.s_addr;
        port = portCommandFor(address, outcome.reply.port);
    } else {
        KSFileHandle::DescriptorUse use = data->useReadDescriptor();
        sockaddr_in local = ftp->ctlAddr();
        local.sin_port = 0; // the system picks a port on the control connection's interface
        socklen_t length = sizeof local;
        if (!use || ::bind(use.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
            || ::getsockname(use.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            ksFTPLogSystemError("initconn");
            use = {};
            closeData();
            return KSResultCode::Failed;
        }
        if (::listen(use.fd(), kListenBacklog) != 0)
            ksFTPLogSystemError("initconn");
        port = portCommandFor(local.sin_addr.s_addr, local.sin_port);
    }
    if (!command(port, control).is(KSFTPReplyClass::Completion)) {
        closeData();
        return KSResultCode::Failed;
    }
    return KSResultCode::Done;
}

std::unique_ptr<KSFTPStreamRecord> KSFTPOperation::dataConn(const char* /*mode*/)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    const std::shared_ptr<KSFileHandle> data = dataHandle();
    if (!fs || !data)
        return nullptr;
    if (m_dataThroughSocks) {
        const KSSocksRequest::Reply reply = KSSocksClient::readReply(*data, fs->idleTimeoutSeconds());
        const quint32 expected = fs->hostAddressing().destinationAddress();
        // The proxy names who connected: only the server may deliver the data.
        if (!reply.isGranted() || (expected != 0 && reply.address != 0 && reply.address != expected)) {
            closeData();
            appendErrorText(QStringLiteral("SOCKS BIND CONNECT ERROR"));
            return nullptr;
        }
        return std::make_unique<KSFTPStreamRecord>(data);
    }
    return acceptDataConnection(ftpHandle(m_dataControl));
}

std::unique_ptr<KSFTPStreamRecord> KSFTPOperation::acceptDataConnection(KSFTPFileHandle* control)
{
    const std::shared_ptr<KSFileHandle> listening = dataHandle();
    if (!listening || !control)
        return nullptr;
    const quint32 peer = control->peerAddr().sin_addr.s_addr;
    for (;;) {
        if (connStatus() != 1) {
            closeData();
            return nullptr;
        }
        int accepted = -1;
        sockaddr_in from{};
        {
            KSFileHandle::DescriptorUse use = listening->useReadDescriptor();
            KSFileHandle::DescriptorUse controlUse = control->useReadDescriptor();
            if (!use || !controlUse) {
                closeData();
                return nullptr;
            }
            // A server that cannot connect says so on the control connection: watch both.
            pollfd watched[2] = {{use.fd(), POLLIN, 0}, {controlUse.fd(), POLLIN, 0}};
            const int idle = listening->idleTimeout();
            const int ready = ::poll(watched, 2, idle > 0 ? idle : -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                // The server announced the transfer and never connected.
                use = {};
                controlUse = {};
                closeData();
                noteIdleTimeout(control);
                return nullptr;
            }
            if (ready < 0 || use.handleWasClosed()) {
                ksFTPLogSystemError("dataconn");
                closeData();
                return nullptr;
            }
            if (!(watched[0].revents & POLLIN)) {
                // The control connection spoke first (or closed): no data connection comes.
                closeData();
                getReply(false, control);
                return nullptr;
            }
            socklen_t length = sizeof from;
            accepted = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        }
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            ksFTPLogSystemError("dataconn");
            closeData();
            return nullptr;
        }
        if (from.sin_addr.s_addr != peer) {
            // Only the server may deliver the data: anyone else who found the port is turned away.
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            KSLog::error("KSFTPOperation", "dataConn",
                         QStringLiteral("Refused a data connection from %1, which is not the server")
                             .arg(QString::fromLatin1(text)));
            ::close(accepted);
            continue;
        }
        auto connection = KSFileHandle::newWithReadFD(accepted, accepted);
        connection->setIdleTimeout(listening->idleTimeout());
        setDataHandle(connection); // closes the listening socket
        return std::make_unique<KSFTPStreamRecord>(connection);
    }
}

// --- Passive mode ----------------------------------------------------------------------------

std::unique_ptr<KSFTPStreamRecord> KSFTPOperation::getPassivedataConn(KSFileHandle* control)
{
    closeData();
    KSFTPFileHandle* ftp = ftpHandle(control);
    KSFTPFileSystemRep* fs = fileSystemFor(control);
    if (!ftp || !fs)
        return nullptr;
    if (!command(QStringLiteral("PASV"), control).is(KSFTPReplyClass::Completion))
        return nullptr;
    const std::optional<KSFTPPassiveReply> passive = KSFTPPassiveReply::parse(m_reply.line);
    if (m_reply.line.isEmpty() || !passive) {
        appendErrorText(QStringLiteral("Cannot parse PASV response: %1\n").arg(replyText()));
        return nullptr;
    }
    const std::shared_ptr<KSFileHandle> data = newDataSocket();
    if (!data) {
        appendErrorText(systemText(errno));
        return nullptr;
    }
    setDataHandle(data);
    const quint16 port = htons(passive->port);
    const quint32 named = htonl(passive->address);
    QString error;
    if (fs->usesSocks()) {
        // Through the proxy to the server the control connection reaches; the named address
        // only when the proxy resolved the server's name and its address is not known here.
        const KSHostAddressing& addressing = fs->hostAddressing();
        const quint32 server = addressing.destinationAddress() ? addressing.destinationAddress() : named;
        const KSSocksClient::Outcome outcome =
            KSSocksClient::exchange(*data, addressing.addressStruct(), addressing.connectRequestFor(port, server),
                                    KSSocksRequest::Exchange::PassiveConnect, fs->remoteHostName(),
                                    addressing.socksProxyServer(), fs->idleTimeoutSeconds());
        if (!outcome.ok) {
            appendErrorText(outcome.error.isEmpty() ? QStringLiteral("SOCKS CONNECT ERROR") : outcome.error);
            closeData();
            return nullptr;
        }
    } else {
        // The data comes from the host the control connection is connected to, whatever
        // address the reply names: a reply naming another host would send this connection
        // (and the bytes it carries) anywhere.
        sockaddr_in address = ftp->peerAddr();
        address.sin_port = port;
        if (named != address.sin_addr.s_addr)
            KSLog::line(0, "KSFTPOperation", "getPassivedataConn",
                        QStringLiteral("The PASV reply names another host than the server; connecting to the "
                                       "server"));
        if (!KSSocksClient::connectHandle(*data, address, fs->idleTimeoutSeconds(), error)) {
            appendErrorText(error);
            closeData();
            return nullptr;
        }
    }
    return std::make_unique<KSFTPStreamRecord>(data);
}

// --- Reading -------------------------------------------------------------------------------

KSFTPOperation::ListingRead KSFTPOperation::readListing(KSFTPStreamRecord& stream, const std::atomic<int>* status,
                                                        qsizetype limit)
{
    ListingRead result;
    QByteArray& data = result.data;
    qsizetype length = 0;
    // The buffer doubles as it fills, but never past the limit (and its NUL): a listing that
    // reaches the limit holds no more than the limit in memory.
    const qsizetype room = limit + 1;
    // reserve() gives exactly the room asked for; resize() alone may take more.
    const auto grow = [&data](qsizetype size) {
        data.reserve(size);
        data.resize(size);
    };
    grow(std::min<qsizetype>(2 * KSFTPStreamRecord::kPageSize, room));
    result.end = ListingRead::End::Stopped;
    while (!status || status->load() == 1) {
        if (length >= limit) {
            // One more byte tells a listing of exactly the limit from a longer one.
            char probe;
            const qint64 more = stream.read(&probe, 1);
            result.end = more == 0 ? (stream.wasClosed() ? ListingRead::End::Broken : ListingRead::End::Complete)
                                   : more > 0 ? ListingRead::End::Limit : ListingRead::End::Broken;
            break;
        }
        if (data.size() - length < KSFTPStreamRecord::kPageSize && data.size() < room)
            grow(std::min(data.size() * 2, room));
        const qsizetype want = std::min<qsizetype>(KSFTPStreamRecord::kPageSize, limit - length);
        const qint64 received = stream.read(data.data() + length, want);
        if (received == 0) {
            result.end = stream.wasClosed() ? ListingRead::End::Broken : ListingRead::End::Complete;
            break;
        }
        if (received < 0) {
            result.end = stream.timedOut() ? ListingRead::End::TimedOut : ListingRead::End::Broken;
            break;
        }
        length += received;
    }
    if (status && status->load() != 1)
        result.end = ListingRead::End::Stopped;
    data.resize(length);
    data.append('\0'); // the listing parser relies on it, and counts it
    return result;
}

QByteArray KSFTPOperation::readAll(KSFTPStreamRecord& stream, const std::atomic<int>* status, bool* complete)
{
    ListingRead read = readListing(stream, status, kMaxListingBytes);
    if (complete)
        *complete = read.end == ListingRead::End::Complete;
    return std::move(read.data);
}

KSResultCode::Value KSFTPOperation::receiveBinary(KSFTPStreamRecord& stream, int localFD, const QString& localPath,
                                                  qint64* received)
{
    *received = 0;
    if (connStatus() != 1)
        return KSResultCode::Killed;
    QByteArray buffer(kTransferBufferPages * KSFTPStreamRecord::kPageSize, Qt::Uninitialized);
    while (connStatus() == 1) {
        const qint64 count = stream.read(buffer.data(), buffer.size());
        if (count == 0)
            return KSResultCode::Done; // the orderly end of the data connection
        if (count < 0) {
            if (connStatus() != 1)
                return KSResultCode::Killed; // the kill closed the data connection
            if (stream.timedOut()) {
                noteIdleTimeout(nullptr);
                return KSResultCode::Failed;
            }
            if (errno != EPIPE)
                ksFTPLogSystemError("ReceiveBinary");
            appendErrorText(QStringLiteral("The data connection broke after %1 bytes\n").arg(*received));
            return KSResultCode::Failed;
        }
        qint64 written = 0;
        while (written < count) {
            const ssize_t n = ::write(localFD, buffer.constData() + written, size_t(count - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                appendErrorText(QStringLiteral("Write to %1 Failed:\n%2\n").arg(localPath, systemText(errno)));
                return KSResultCode::Failed;
            }
            written += n;
        }
        *received += count;
        addTransferredBytes(count);
        // Progress 8: this file's bytes against its expected size (the whole transfer's when
        // the file's is not known).
        const double expected = m_fileExpectedSize >= 0 ? m_fileExpectedSize : totalTransferSize();
        const int percent = expected > 0 ? int(double(*received) / expected * 100.0) : 0;
        reportProgress(kTransferProgress, expected, percent, nullptr);
    }
    return KSResultCode::Killed;
}

// --- Listing a directory ---------------------------------------------------------------------

KSResultCode::Value KSFTPOperation::loadDir(const QString& path, const QString& listCommand, QByteArray* data)
{
    return loadDir(path, listCommand, data, targetHandle().get());
}

KSResultCode::Value KSFTPOperation::loadDir(const QString& path, const QString& listCommand, QByteArray* data,
                                            KSFileHandle* control)
{
    return loadDir(path, listCommand, data, control, 0);
}

KSResultCode::Value KSFTPOperation::loadDir(const QString& path, const QString& listCommand, QByteArray* data,
                                            KSFileHandle* control, qsizetype sampleBytes)
{
    const KSResultCode::Value result = listDirectory(path, listCommand, data, control, sampleBytes);
    if (result != KSResultCode::Done && connStatus() == 1 && m_idleTimedOut)
        return KSResultCode::Fatal; // a server that stopped answering would only be waited for again
    return result;
}

KSResultCode::Value KSFTPOperation::listDirectory(const QString& path, const QString& listCommand, QByteArray* data,
                                                  KSFileHandle* control, qsizetype sampleBytes)
{
    // The listing of a copy's source goes through the source host's settings.
    KSFTPFileSystemRep* fs = fileSystemFor(control);
    if (!fs || !control)
        return KSResultCode::Failed;
    // A reply left over from an earlier aborted listing on this connection would be read as
    // the answer to the next command.
    if (KSFTPFileHandle* ftp = ftpHandle(control); ftp && ftp->persIOBuf())
        ftp->persIOBuf()->discardPending();
    if (!path.isEmpty() && ksFTPResult(cdToDir(path, control)) != KSResultCode::Done) {
        if (KSLog::above(0))
            std::printf("ERROR LOADING DIR, LIST COMMAND FAILED:%s, code:%d\n", path.toLocal8Bit().constData(),
                        code());
        const int refused = code();
        if (refused == 450 || refused == 452 || (refused >= 550 && refused <= 553)) {
            appendErrorText(QStringLiteral("permission denied\n"));
            return KSResultCode::Fatal;
        }
        if (code() == 0)
            updateErrorString(); // the path could not be sent: say why
        return connStatus() == 1 ? KSResultCode::Failed : KSResultCode::Killed;
    }
    command(QStringLiteral("TYPE A"), control);

    std::unique_ptr<KSFTPStreamRecord> stream;
    if (fs->isPassive()) {
        stream = getPassivedataConn(control);
        if (!stream) {
            KSLog::line(0, "KSFTPOperation", "loadDir", QStringLiteral("PASSIVE DATACONN FAILED"));
            KSLog::line(0, "KSFTPOperation", "loadDir",
                        QStringLiteral("DATACONN FAILED, ERROR LOADING DIR:%1\n").arg(path));
            return connStatus() == 1 ? KSResultCode::Failed : KSResultCode::Killed;
        }
        const KSFTPReply listed = sendListCommand(listCommand, control);
        if (listed.is(KSFTPReplyClass::Completion))
            return finishedWithoutData(data);
        if (!listed.is(KSFTPReplyClass::Preliminary)) {
            closeData();
            return connStatus() == 1 ? KSResultCode::Failed : KSResultCode::Killed;
        }
    } else {
        const KSResultCode::Value prepared = initConn(control);
        if (prepared != KSResultCode::Done)
            return prepared;
        const KSFTPReply listed = sendListCommand(listCommand, control);
        if (listed.is(KSFTPReplyClass::Completion))
            return finishedWithoutData(data);
        if (!listed.is(KSFTPReplyClass::Preliminary)) {
            closeData();
            return connStatus() == 1 ? KSResultCode::Failed : KSResultCode::Killed;
        }
        stream = dataConn("r");
        if (!stream) {
            KSLog::line(0, "KSFTPOperation", "loadDir",
                        QStringLiteral("DATACONN FAILED, ERROR LOADING DIR:%1\n").arg(path));
            if (connStatus() == 1 && m_reply.isPositive())
                abortCommand(QStringLiteral("ABOR"), control, true);
            return connStatus() == 1 ? KSResultCode::Failed : KSResultCode::Killed;
        }
    }
    return finishListing(*stream, control, data, path, sampleBytes);
}

KSResultCode::Value KSFTPOperation::finishedWithoutData(QByteArray* data)
{
    // The listing command was answered as finished without a transfer (an empty folder on
    // some servers): waiting for the data connection to carry or close anything would wait
    // for ever.
    closeData();
    if (data)
        *data = QByteArray(1, '\0');
    return isCompletionCode(code()) ? KSResultCode::Done : KSResultCode::Failed;
}

const KSFTPReply& KSFTPOperation::sendListCommand(const QString& listCommand, KSFileHandle* control)
{
    return command(listCommand, control);
}

KSResultCode::Value KSFTPOperation::finishListing(KSFTPStreamRecord& stream, KSFileHandle* control, QByteArray* data,
                                                  const QString& path, qsizetype sampleBytes)
{
    const bool sampling = sampleBytes > 0;
    ListingRead read = readListing(stream, statusAddress(), sampling ? sampleBytes : kMaxListingBytes);
    // Closing the data connection also ends a listing that goes on: the server then answers
    // on the control connection that the transfer was aborted.
    closeData();
    if (read.end == ListingRead::End::Limit && !sampling)
        read.data = QByteArray(); // not loaded: the memory goes back at once
    if (data)
        *data = std::move(read.data);
    if (connStatus() != 1)
        return KSResultCode::Killed;
    if (read.end == ListingRead::End::TimedOut) {
        // The completion would not come either: the control connection is given up.
        noteIdleTimeout(control);
        return KSResultCode::Failed;
    }
    // The completion follows the data.
    const bool confirmed = getReply(false, control).is(KSFTPReplyClass::Completion) && isCompletionCode(code());
    if (connStatus() != 1)
        return KSResultCode::Killed;
    if (read.end == ListingRead::End::Limit) {
        if (sampling)
            return KSResultCode::Done; // the sample is in; the server's answer to the cut is read
        appendErrorText(QStringLiteral("The listing of %1 is longer than %2 MB: it was not loaded\n")
                            .arg(path.isEmpty() ? QStringLiteral("the folder") : path,
                                 QString::number(kMaxListingBytes / (1024 * 1024))));
        return KSResultCode::Fatal;
    }
    const bool complete = read.end == ListingRead::End::Complete;
    if (complete && confirmed)
        return KSResultCode::Done;
    if (m_idleTimedOut)
        return KSResultCode::Failed; // the completion never came; the error text says why
    if (KSLog::above(0))
        std::printf("ERROR LOADING DIR:%s, code:%d\n", path.toLocal8Bit().constData(), code());
    if (!complete)
        appendErrorText(QStringLiteral("The listing of %1 was cut off: the data connection broke\n").arg(path));
    else
        updateErrorString();
    return KSResultCode::Failed;
}

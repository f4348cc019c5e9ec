/*
 * Passes the command line of a second launch to the copy already running, over a Unix domain
 * socket. The sending side uses plain blocking system calls: it checks the folder, connects,
 * writes one encoded message and waits for a short confirmation. The listening side uses
 * QLocalServer and gathers the bytes of each peer in a Connection until decodeMessage finds a
 * whole message, then confirms it and calls the receiver. Both sides share the message format and
 * the folder check, so a change to either affects old and new launches alike.
 */
#include "app/KSInstanceChannel.h"

#include "util/KSLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* ClassName = "KSInstanceChannel";
const QByteArray Magic = QByteArrayLiteral("KSARGS1\n");
const QByteArray Confirmation = QByteArrayLiteral("OK\n");

// Reads errno, so it has to be called before another system call can overwrite the value.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The message: the magic line, a count, then each text (the working directory first) as a
// length and its UTF-8 bytes; numbers are 32-bit big-endian.
QByteArray encodeMessage(const QStringList& texts)
{
    // With the working directory "/tmp" and the single argument "a", the message is 8 magic bytes,
    // the count 2 in 4 bytes, 4 + 4 bytes for the directory and 4 + 1 for the argument: 25 bytes.
    QByteArray message = Magic;
    auto appendNumber = [&message](quint32 number) {
        const quint32 big = qToBigEndian(number);
        message.append(reinterpret_cast<const char*>(&big), sizeof big);
    };
    appendNumber(quint32(texts.size()));
    for (const QString& text : texts) {
        const QByteArray bytes = text.toUtf8();
        appendNumber(quint32(bytes.size()));
        message.append(bytes);
    }
    return message;
}

// Incomplete means more bytes may still make the message valid; Bad means no further bytes can.
enum class Parse { Incomplete, Bad, Complete };

Parse decodeMessage(const QByteArray& buffer, QStringList* texts)
{
    // Only as much of the magic as has arrived is compared, so a wrong start is refused at once
    // while a short but matching one may go on. With 3 bytes received, size minus at is 3 - 8 =
    // -5, and readNumber then reports that the count is not there yet.
    const qsizetype magicLength = std::min(buffer.size(), Magic.size());
    if (buffer.left(magicLength) != Magic.left(magicLength))
        return Parse::Bad;
    qsizetype at = Magic.size();
    auto readNumber = [&buffer, &at](quint32* number) {
        if (buffer.size() - at < qsizetype(sizeof(quint32)))
            return false;
        quint32 big = 0;
        std::memcpy(&big, buffer.constData() + at, sizeof big);
        *number = qFromBigEndian(big);
        at += sizeof big;
        return true;
    };
    quint32 count = 0;
    if (!readNumber(&count))
        return Parse::Incomplete;
    // At least one text, the working directory, must be present, because readFrom takes the first
    // one without checking. Every text needs 4 bytes for its length, so a message of 1048576 bytes
    // can never hold more than 262144 of them.
    if (count == 0 || count > quint32(KSInstanceChannel::MaxMessageBytes / 4))
        return Parse::Bad;
    QStringList decoded;
    for (quint32 index = 0; index < count; ++index) {
        quint32 length = 0;
        if (!readNumber(&length))
            return Parse::Incomplete;
        // Without this limit an absurd length would count as Incomplete and keep the connection
        // waiting for bytes that could never be accepted.
        if (length > quint32(KSInstanceChannel::MaxMessageBytes))
            return Parse::Bad;
        if (buffer.size() - at < qsizetype(length))
            return Parse::Incomplete;
        decoded.append(QString::fromUtf8(buffer.constData() + at, qsizetype(length)));
        at += qsizetype(length);
    }
    // Bytes after the last text make the whole message bad. The caller's list is filled only once
    // everything has been checked.
    if (at != buffer.size())
        return Parse::Bad;
    *texts = decoded;
    return Parse::Complete;
}

// Whether the folder is the user's own and closed to everybody else.
bool isPrivateFolder(const QString& folder, QString* reason)
{
    // lstat does not follow a symbolic link, so a link to a folder fails the folder test below
    // instead of being judged by its target.
    struct stat info;
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        *reason = QStringLiteral("%1: %2").arg(folder, systemError());
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *reason = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *reason = QStringLiteral("%1 belongs to another user").arg(folder);
        return false;
    }
    // The mask keeps the group and other bits: mode 0700 leaves 0 and passes, while 0750 leaves
    // 050 and is refused.
    if ((info.st_mode & 077) != 0) {
        *reason = QStringLiteral("%1 is open to other users").arg(folder);
        return false;
    }
    return true;
}

bool fillAddress(const QString& path, sockaddr_un* address, QString* error)
{
    const QByteArray encoded = QFile::encodeName(path);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The comparison is >= because one byte of sun_path must remain for the terminating zero,
    // which the memset above has already put there.
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address->sun_path) {
        *error = QStringLiteral("the socket path %1 is too long").arg(path);
        return false;
    }
    std::memcpy(address->sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

// Connects to the socket; -1 when nobody listens there.
int connectTo(const QString& path, QString* error)
{
    sockaddr_un address;
    if (!fillAddress(path, &address, error))
        return -1;
    // On success the descriptor belongs to the caller, who has to close it. SOCK_CLOEXEC keeps it
    // from leaking into programs started later.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError();
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = QStringLiteral("no running copy at %1: %2").arg(path, systemError());
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& data, QString* error)
{
    // A stream socket may take only part of the data, so the loop goes on from what was sent.
    // MSG_NOSIGNAL turns a vanished reader into an error return; otherwise SIGPIPE would end this
    // process.
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QStringLiteral("the running copy stopped listening: %1").arg(systemError());
            return false;
        }
        sent += n;
    }
    return true;
}

bool awaitConfirmation(int fd, int timeoutMs, QString* error)
{
    QByteArray reply;
    // The reply can arrive in pieces, such as "O" and then "K\n", so reading goes on until there
    // are enough bytes to compare.
    while (reply.size() < Confirmation.size()) {
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            *error = QStringLiteral("the running copy did not answer");
            return false;
        }
        char bytes[8];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QStringLiteral("the running copy closed the connection without confirming");
            return false;
        }
        reply.append(bytes, n);
    }
    if (!reply.startsWith(Confirmation)) {
        *error = QStringLiteral("the running copy answered something else");
        return false;
    }
    return true;
}

bool peerIsThisUser(qintptr descriptor)
{
    // SO_PEERCRED gives the user the kernel recorded for the other end, not something the peer
    // says about itself. If the query fails, the peer counts as a stranger.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace

// One accepted launch whose message is still being gathered or has just been answered. Each is
// held through a unique_ptr, so the raw pointers captured by the signal handlers stay valid when
// the vector grows.
struct KSInstanceChannel::Connection {
    QLocalSocket* socket = nullptr;
    QByteArray buffer;
    bool answered = false;
};

KSInstanceChannel::KSInstanceChannel(const QString& socketPath)
    : m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : socketPath)
{
}

KSInstanceChannel::~KSInstanceChannel() { close(); }

QString KSInstanceChannel::defaultSocketPath()
{
    // The socket sits in a folder of its own in both cases, since that folder is what gets mode
    // 0700. Without a runtime folder, user 1000 gets "kestrel-1000/instance" under the temporary
    // folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/kestrel/instance");
    return QDir::tempPath() + QStringLiteral("/kestrel-%1/instance").arg(::geteuid());
}

bool KSInstanceChannel::sendToRunningInstance(const QStringList& arguments, const QString& workingDirectory,
                                              int timeoutMs, QString* error)
{
    QString reason;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // A socket in a folder others can reach might not be ours to talk to.
    if (!isPrivateFolder(QFileInfo(m_socketPath).absolutePath(), &reason))
        return fail(reason);
    const int fd = connectTo(m_socketPath, &reason);
    if (fd < 0)
        return fail(reason);
    // The working directory goes first because the receiving side takes the first text as such.
    const QByteArray message = encodeMessage(QStringList{workingDirectory} + arguments);
    if (message.size() > MaxMessageBytes) {
        ::close(fd);
        return fail(QStringLiteral("the arguments are too long to hand over"));
    }
    // The confirmation is awaited only after the whole message has gone out. The descriptor is
    // closed on either outcome.
    const bool delivered = sendAll(fd, message, &reason) && awaitConfirmation(fd, timeoutMs, &reason);
    ::close(fd);
    return delivered ? true : fail(reason);
}

bool KSInstanceChannel::preparePrivateFolder(QString* error) const
{
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    // Only the last folder of the path is made; its parent must exist. A folder that is already
    // there is no error here, because the check below decides whether it may be used.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%1 cannot be made: %2").arg(folder, systemError());
        return false;
    }
    return isPrivateFolder(folder, error);
}

bool KSInstanceChannel::listen(Receiver receiver, QString* error)
{
    QString reason;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        KSLog::error(ClassName, "listen", text);
        return false;
    };
    // A server this object already runs is shut first; otherwise the connection test below would
    // reach it and report another copy.
    close();
    if (!preparePrivateFolder(&reason))
        return fail(reason);

    struct stat info;
    const QByteArray encodedPath = QFile::encodeName(m_socketPath);
    if (::lstat(encodedPath.constData(), &info) == 0) {
        QString ignored;
        // A successful connection is the proof that a copy is alive. Nothing is sent over it, so
        // the other side just sees a peer that leaves again.
        const int fd = connectTo(m_socketPath, &ignored);
        if (fd >= 0) {
            ::close(fd);
            return fail(QStringLiteral("another copy is already running"));
        }
        // Left behind by a copy that ended without cleaning up.
        if (!S_ISSOCK(info.st_mode))
            return fail(QStringLiteral("%1 is in the way and is no socket").arg(m_socketPath));
        // Only a socket gets this far, so an ordinary file at the path is never deleted.
        if (::unlink(encodedPath.constData()) != 0)
            return fail(QStringLiteral("%1 cannot be replaced: %2").arg(m_socketPath, systemError()));
    }

    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        const QString text = m_server->errorString();
        m_server.reset();
        return fail(text);
    }
    m_receiver = std::move(receiver);
    // The server is also the context object, so the handler goes away together with it.
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] { acceptConnections(); });
    return true;
}

bool KSInstanceChannel::isListening() const { return m_server && m_server->isListening(); }

void KSInstanceChannel::close()
{
    for (const std::unique_ptr<Connection>& connection : m_connections) {
        // The signals are cut before abort(), because its disconnected signal would run drop() and
        // erase from the vector this loop is walking. The sockets are deleted before the server
        // that created them.
        QObject::disconnect(connection->socket, nullptr, nullptr, nullptr);
        connection->socket->abort();
        delete connection->socket;
    }
    m_connections.clear();
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
}

void KSInstanceChannel::acceptConnections()
{
    // One newConnection signal may stand for several waiting peers, so the queue is emptied each
    // time.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            KSLog::error(ClassName, "acceptConnections", QStringLiteral("a launch of another user was refused"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, raw] { readFrom(raw); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, raw] { drop(raw); });
        // Bytes that came in before readyRead was connected might not be signalled again, so they
        // are read here.
        if (socket->bytesAvailable() > 0)
            readFrom(raw);
    }
}

void KSInstanceChannel::readFrom(Connection* connection)
{
    // Data arriving after the answer must not lead to a second call of the receiver.
    if (connection->answered)
        return;
    connection->buffer.append(connection->socket->readAll());
    QStringList texts;
    const Parse result = connection->buffer.size() > MaxMessageBytes ? Parse::Bad
                                                                     : decodeMessage(connection->buffer, &texts);
    if (result == Parse::Incomplete)
        return;
    if (result == Parse::Bad) {
        KSLog::error(ClassName, "readFrom", QStringLiteral("a malformed hand-over was ignored"));
        // abort() can emit disconnected and so run drop() before the explicit call below, which
        // then finds no entry and does nothing.
        connection->socket->abort();
        drop(connection);
        return;
    }
    connection->answered = true;
    // The confirmation goes out before the receiver runs, so the waiting launch does not depend on
    // how long the receiver takes.
    connection->socket->write(Confirmation);
    connection->socket->flush();
    connection->socket->disconnectFromServer();
    // The connection may already have been dropped by the disconnect above, so from here on only
    // the local list is used.
    const QString workingDirectory = texts.takeFirst();
    if (m_receiver)
        m_receiver(texts, workingDirectory);
}

void KSInstanceChannel::drop(Connection* connection)
{
    // The pointer is only compared until a match is found, so a call for an entry already erased
    // is harmless.
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != connection)
            continue;
        QLocalSocket* socket = connection->socket;
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        // Deletion is deferred because this can run inside a signal of the same socket.
        socket->deleteLater();
        m_connections.erase(it);
        return;
    }
}

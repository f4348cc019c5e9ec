/*
 * Provides local sockets for the network tests: a listener whose own thread echoes what it
 * receives, and bare bound sockets. The sockets come from boundSocket, and the listener's thread
 * polls in short steps so that the destructor can stop and join it.
 */
#include "KSTestListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Binds to port 0, so the kernel picks a free port, which getsockname reads back into *port in
// host byte order. Returns -1 on failure and leaves *port as it was; on success the caller owns
// the descriptor.
int boundSocket(const char* address, quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(address);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(local.sin_port);
    return fd;
}
} // namespace

KSTestListener::KSTestListener(const char* address)
{
    m_fd = boundSocket(address, &m_port);
    if (m_fd >= 0 && ::listen(m_fd, 8) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0)
        m_thread = std::thread([this] { run(); });
}

KSTestListener::~KSTestListener()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void KSTestListener::run()
{
    while (!m_stop) {
        pollfd wait{m_fd, POLLIN, 0};
        // A blocking accept would never see m_stop; this looks at it again after at most 50 ms.
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        const int client = ::accept(m_fd, nullptr, nullptr);
        if (client < 0)
            continue;
        ++m_accepted;
        char buffer[4096];
        // One client is served at a time; others wait in the backlog until it leaves.
        while (!m_stop) {
            pollfd data{client, POLLIN, 0};
            if (::poll(&data, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(client, buffer, size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::close(client);
    }
}

// Returns 0 if no socket could be bound.
quint16 ksUnusedPort(const char* address)
{
    quint16 port = 0;
    const int fd = boundSocket(address, &port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

KSRefusingPort::KSRefusingPort(const char* address)
    : m_fd(boundSocket(address, &m_port))
{
}

KSRefusingPort::~KSRefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

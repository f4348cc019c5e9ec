// kestrel-askpass: the helper the ssh client runs (SSH_ASKPASS, SSH_ASKPASS_REQUIRE=force)
// whenever it wants an answer from the user: a password, or yes/no for a host key it does not
// know. ssh hands the prompt over as the only argument and reads the answer from the helper's
// standard output.
//
// The helper knows nothing itself: it passes the prompt to the Kestrel process that started
// this ssh, over the local socket named by KESTREL_ASKPASS_SOCKET (a socket in a folder only
// the user can enter; Kestrel accepts only a helper whose parent is its own ssh child), and
// prints what comes back. The answer exists only in this process's memory and on the pipe
// to ssh: never in an argument, an environment value or a file.
//
// Reply from Kestrel: "1" followed by the answer, or "0" for no answer (the helper then ends
// with status 1, which ssh takes as a refusal).
//
// No Qt here: the helper is started once per prompt and does one exchange.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxReply = 64 * 1024;

bool writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* socketPath = std::getenv("KESTREL_ASKPASS_SOCKET");
    if (argc < 2 || !socketPath || std::strlen(socketPath) >= sizeof(sockaddr_un::sun_path))
        return 1;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return 1;
    const char* prompt = argv[1];
    if (!writeAll(fd, prompt, std::strlen(prompt)) || ::shutdown(fd, SHUT_WR) != 0)
        return 1;

    static char reply[kMaxReply];
    size_t length = 0;
    while (length < sizeof(reply)) {
        const ssize_t received = ::read(fd, reply + length, sizeof(reply) - length);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        length += static_cast<size_t>(received);
    }
    ::close(fd);

    int status = 1;
    if (length >= 1 && reply[0] == '1' && writeAll(STDOUT_FILENO, reply + 1, length - 1) && writeAll(STDOUT_FILENO, "\n", 1))
        status = 0;
    explicit_bzero(reply, sizeof(reply));
    return status;
}

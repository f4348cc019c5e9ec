/*
 * Packs and unpacks entries by connecting already opened descriptors to gzip or tar children.
 * compress and decompress choose the program, open the input and output, and leave the child's
 * whole life to run(), which feeds it, collects its error text and polls for a stop. The methods
 * share m_error, m_outputPath and m_stopped; the first and last are reset at the start of each
 * operation, so one object handles one operation at a time.
 */
#include "local/KSLocalArchiver.h"

#include "local/KSLocalFileName.h"

#include <QFile>
#include <QList>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The longest wait for error output before the loop in run() looks at the child and the stop check
// again.
constexpr int PollMs = 100;

// "/home/a.gz" gives "/home", "/a.gz" gives "/" rather than an empty path, and a bare "a.gz" gives
// ".".
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray lastComponent(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Closes a descriptor when the scope ends.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

KSLocalArchiver::KSLocalArchiver(StopCheck stop)
    : m_stop(std::move(stop))
{
}

// Replaces m_error with a heading, the readable path and the reason. Callers pass the text run()
// left in m_error as that reason, so the raw message ends up wrapped in the final one.
void KSLocalArchiver::fail(const QString& what, const QByteArray& path, const QString& reason)
{
    m_error = QStringLiteral("%1 %2\n%3\n").arg(what, KSLocalFileName::decode(path), reason.trimmed());
}

// Creating the file is itself the test for a free name, so no other process can take the name
// between a check and the open. For base "notes.txt" and extension ".gz" it tries "notes.txt.gz",
// then "notes.txt 2.gz", up to number 999. On failure it answers -1 with errno telling why, which
// the callers turn into text.
int KSLocalArchiver::openFreshOutput(const QByteArray& directory, const QByteArray& base, const QByteArray& extension)
{
    for (int number = 1; number < 1000; ++number) {
        const QByteArray name = number == 1 ? base + extension : base + ' ' + QByteArray::number(number) + extension;
        const QByteArray path = directory + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_outputPath = path;
            return fd;
        }
        // Only a taken name is worth another number; a missing folder or a refused permission
        // would fail the same way each time.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Runs the program to its end and answers whether it exited with status 0. A negative inFd means
// that input is sent through a pipe, a negative outFd leaves the child the standard output of this
// process, and a negative directoryFd keeps the current folder. The descriptors passed in stay the
// caller's to close.
bool KSLocalArchiver::run(const QString& program, const QStringList& arguments, int inFd, int outFd,
                          int directoryFd, const QByteArray& input)
{
    // The child is started with fork and exec rather than QProcess: the descriptors opened on
    // the exact path bytes take the place of standard input and output and the folder becomes
    // the current one, and nothing between fork and exec allocates or locks (this runs on a
    // worker thread of a multithreaded program).
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) {
        m_error = QStringLiteral("%1 could not be started: it is not installed or not on the PATH\n").arg(program);
        return false;
    }
    QList<QByteArray> argumentBytes{QFile::encodeName(executable)};
    for (const QString& argument : arguments)
        argumentBytes.append(argument.toLocal8Bit());
    // Built before the fork, since the child may not allocate; the pointers refer to
    // argumentBytes, which must not change from here on.
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if ((inFd < 0 && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("%1 could not be started: %2\n").arg(program, QString::fromLocal8Bit(std::strerror(errno)));
        for (int fd : {inPipe[0], inPipe[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    const int childIn = inFd >= 0 ? inFd : inPipe[0];
    const pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 makes copies without the close-on-exec flag, so the child keeps just its standard
        // streams while the pipe ends and the originals vanish at exec.
        if (::dup2(childIn, STDIN_FILENO) < 0 || (outFd >= 0 && ::dup2(outFd, STDOUT_FILENO) < 0)
            || ::dup2(errPipe[1], STDERR_FILENO) < 0 || (directoryFd >= 0 && ::fchdir(directoryFd) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const int forkError = errno;
    // The parent must let go of the child's ends: with its own copy of the reading end open,
    // writing to a child that has gone would never be refused.
    for (int fd : {inPipe[0], errPipe[1]})
        if (fd >= 0)
            ::close(fd);
    if (pid < 0) {
        for (int fd : {inPipe[1], errPipe[0]})
            if (fd >= 0)
                ::close(fd);
        m_error = QStringLiteral("%1 could not be started: %2\n").arg(program, QString::fromLocal8Bit(std::strerror(forkError)));
        return false;
    }
    if (inPipe[1] >= 0) {
        // The input is a short list of names; a child that stops reading ends the write with EPIPE.
        qsizetype written = 0;
        // A pipe may take only part of the data, so the loop goes on from what was written.
        // Closing the end afterwards is what tells the child that its input is complete.
        while (written < input.size()) {
            const ssize_t n = ::write(inPipe[1], input.constData() + written, size_t(input.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        ::close(inPipe[1]);
    }

    QByteArray errors;
    int status = 0;
    bool ended = false;
    while (!ended) {
        struct pollfd watch{errPipe[0], POLLIN, 0};
        if (::poll(&watch, 1, PollMs) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
            // Text beyond about 64 KiB is still read but thrown away, because a child facing a
            // full pipe would block and never end.
            if (n > 0 && errors.size() < 65536)
                errors.append(buffer, n);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        ended = done == pid || (done < 0 && errno != EINTR);
        if (!ended && m_stop && m_stop()) {
            ::kill(pid, SIGKILL);
            // The killed child is waited for before returning, so it has stopped writing by the
            // time the caller unlinks the output.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(errPipe[0]);
            m_stopped = true;
            m_error = QStringLiteral("%1 was stopped\n").arg(program);
            return false;
        }
    }
    ::close(errPipe[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The child's own words come first; only a silent failure is described by its status or
        // signal. A failed setup or exec in the child shows up here as status 126 or 127.
        QString reason = QString::fromLocal8Bit(errors).trimmed();
        if (reason.isEmpty())
            reason = WIFEXITED(status)
                         ? QStringLiteral("%1 ended with status %2").arg(program, QString::number(WEXITSTATUS(status)))
                         : QStringLiteral("%1 was ended by signal %2").arg(program, QString::number(WTERMSIG(status)));
        m_error = reason;
        return false;
    }
    return true;
}

bool KSLocalArchiver::compress(const QByteArray& path)
{
    m_error.clear();
    m_stopped = false;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        fail(QStringLiteral("Cannot compress"), path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray directory = parentOf(path);
    const QByteArray name = lastComponent(path);
    // lstat does not follow links, so a link to a folder is not a folder here; it takes the gzip
    // branch, where O_NOFOLLOW refuses to open it.
    const bool folder = S_ISDIR(st.st_mode);
    const int out = openFreshOutput(directory, name, folder ? QByteArrayLiteral(".tar.gz") : QByteArrayLiteral(".gz"));
    if (out < 0) {
        fail(QStringLiteral("Cannot compress"), path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    FdCloser outCloser{out};
    bool ok;
    if (folder) {
        const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        FdCloser dirCloser{dirFd};
        ok = dirFd >= 0
            && run(QStringLiteral("tar"),
                   {QStringLiteral("--null"), QStringLiteral("--verbatim-files-from"), QStringLiteral("-czf"),
                    QStringLiteral("-"), QStringLiteral("-T"), QStringLiteral("-")},
                   -1, out, dirFd, name + '\0');
    } else {
        const int in = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        FdCloser inCloser{in};
        ok = in >= 0 && run(QStringLiteral("gzip"), {QStringLiteral("-c")}, in, out, -1, QByteArray());
    }
    // An empty m_error means that run() was not reached and an open failed. errno still holds that
    // failure, since FdCloser makes no call for a negative descriptor; the reason must be taken
    // before unlink can change errno.
    if (!ok) {
        const QString reason = m_error.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : m_error;
        ::unlink(m_outputPath.constData());
        fail(QStringLiteral("Cannot compress"), path, reason);
    }
    return ok;
}

bool KSLocalArchiver::decompress(const QByteArray& path)
{
    m_error.clear();
    m_stopped = false;
    const QByteArray directory = parentOf(path);
    const QByteArray name = lastComponent(path);
    const int in = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        fail(QStringLiteral("Cannot decompress"), path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    FdCloser inCloser{in};
    if (name.endsWith(".tar.gz") || name.endsWith(".tgz")) {
        const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        FdCloser dirCloser{dirFd};
        // An archive may hold many entries, so the folder they go to stands as the output path.
        m_outputPath = directory;
        const bool ok = dirFd >= 0
            && run(QStringLiteral("tar"),
                   {QStringLiteral("--keep-old-files"), QStringLiteral("--no-same-owner"), QStringLiteral("-xzf"),
                    QStringLiteral("-")},
                   in, -1, dirFd, QByteArray());
        if (!ok)
            fail(QStringLiteral("Cannot decompress"), path,
                 m_error.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : m_error);
        return ok;
    }
    // "notes.txt.gz" becomes "notes.txt". A name without the ending, or one that is nothing but
    // ".gz", gets ".out" appended, so the base is never empty.
    const QByteArray base = name.endsWith(".gz") && name.size() > 3 ? name.left(name.size() - 3) : name + ".out";
    const int out = openFreshOutput(directory, base, QByteArray());
    if (out < 0) {
        fail(QStringLiteral("Cannot decompress"), path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    FdCloser outCloser{out};
    const bool ok = run(QStringLiteral("gzip"), {QStringLiteral("-dc")}, in, out, -1, QByteArray());
    if (!ok) {
        const QString reason = m_error;
        ::unlink(m_outputPath.constData());
        fail(QStringLiteral("Cannot decompress"), path, reason);
    }
    return ok;
}

#include "local/KSLocalArchiver.h"

#include "local/KSLocalFileName.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int PollMs = 100;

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

void KSLocalArchiver::fail(const QString& what, const QByteArray& path, const QString& reason)
{
    m_error = QStringLiteral("%1 %2\n%3\n").arg(what, KSLocalFileName::decode(path), reason.trimmed());
}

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
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool KSLocalArchiver::run(const QString& program, const QStringList& arguments, int inFd, int outFd,
                          int directoryFd, const QByteArray& input)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Runs in the child after QProcess has set up its pipes: the descriptors opened here
    // take the place of standard input and output, and the folder becomes the current one.
    process.setChildProcessModifier([inFd, outFd, directoryFd] {
        if (inFd >= 0 && ::dup2(inFd, STDIN_FILENO) < 0)
            ::_exit(126);
        if (outFd >= 0 && ::dup2(outFd, STDOUT_FILENO) < 0)
            ::_exit(126);
        if (directoryFd >= 0 && ::fchdir(directoryFd) != 0)
            ::_exit(126);
    });
    process.start();
    if (!process.waitForStarted()) {
        m_error = QStringLiteral("%1 could not be started: %2\n").arg(program, process.errorString());
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    while (!process.waitForFinished(PollMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (m_stop && m_stop()) {
            process.kill();
            process.waitForFinished();
            m_stopped = true;
            m_error = QStringLiteral("%1 was stopped\n").arg(program);
            return false;
        }
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString reason = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        if (reason.isEmpty())
            reason = QStringLiteral("%1 ended with status %2").arg(program).arg(process.exitCode());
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

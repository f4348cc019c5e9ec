/*
 * Starts the command-line program as a child process and gathers its exit status, standard output
 * and standard error into a Result that tests can query. run() hands the whole job to
 * runCapturing(), while runOnTerminal() and runOnPipe() first prepare a terminal or named pipe and
 * then share runWithErrorsOn(), which reads standard error while the child is alive. These three
 * paths use the same program path and environment, so runs on one object share its home folder.
 */
#include "KSCliRun.h"

#include "KSChildProcess.h"

#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#ifndef KESTREL_CLI_PATH
#error "KESTREL_CLI_PATH must name the kestrel-cli program"
#endif

KSCliRun::KSCliRun() = default;

QString KSCliRun::programPath()
{
    return QStringLiteral(KESTREL_CLI_PATH);
}

QStringList KSCliRun::environment(const std::optional<QString>& password) const
{
    QStringList environment{QStringLiteral("HOME=") + m_home.path()};
    // With nullopt the entry is the bare name without "=", which keeps it distinct from an empty
    // password, "KESTREL_PASSWORD=".
    environment.append(password ? QStringLiteral("KESTREL_PASSWORD=") + *password : QStringLiteral("KESTREL_PASSWORD"));
    return environment;
}

KSCliRun::Result KSCliRun::run(const QStringList& arguments, const std::optional<QString>& password) const
{
    const KSChildProcess::Outcome outcome = KSChildProcess::runCapturing(programPath(), arguments, environment(password));
    Result result;
    result.status = outcome.status;
    result.output = outcome.output;
    result.errors = outcome.errors;
    result.peakResidentKilobytes = outcome.peakResidentKilobytes;
    return result;
}

QList<QJsonObject> KSCliRun::Result::objects() const
{
    QList<QJsonObject> list;
    for (const QByteArray& line : output.split('\n')) {
        // Output ending in a newline leaves an empty last piece after the split, which must not
        // count as an object. The lines {"name":"a"} and oops give two objects, the second empty,
        // so names() returns "a" and "".
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        list.append(document.isObject() ? document.object() : QJsonObject());
    }
    return list;
}

QStringList KSCliRun::Result::names() const
{
    QStringList list;
    for (const QJsonObject& object : objects())
        list.append(object.value(QStringLiteral("name")).toString());
    return list;
}

QString KSCliRun::Result::describe() const
{
    // The three texts go into one arg() call because chained calls would also replace a "%2" that
    // occurs in the program's output.
    return QStringLiteral("exit status %1\n--- output:\n%2--- errors:\n%3")
        .arg(QString::number(status), QString::fromUtf8(output.left(4000)), QString::fromUtf8(errors.left(4000)));
}

KSCliRun::Result KSCliRun::runOnTerminal(const QStringList& arguments, const std::optional<QString>& password) const
{
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0)
            ::close(master);
        // The status stays at its default of -1.
        Result failed;
        failed.errors = "no pseudo-terminal";
        return failed;
    }
    // Held open until the end, so that the terminal outlives the program and keeps what it wrote.
    const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode is set before the program starts; otherwise the terminal could turn a written "\n"
    // into "\r\n".
    termios mode{};
    if (terminal >= 0 && ::tcgetattr(terminal, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal, TCSANOW, &mode);
    }
    Result result = runWithErrorsOn(QString::fromLocal8Bit(name), master, arguments, password);
    if (terminal >= 0)
        ::close(terminal);
    ::close(master);
    return result;
}

KSCliRun::Result KSCliRun::runOnPipe(const QStringList& arguments, const std::optional<QString>& password) const
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("errors")));
    Result failed;
    if (!dir.isValid() || ::mkfifo(path.constData(), 0600) != 0) {
        failed.errors = "no pipe";
        return failed;
    }
    // The reader has to come first: a non-blocking open for writing fails on a pipe that nobody
    // reads, whereas one for reading succeeds at once.
    const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A writer of its own keeps the pipe from ending before the program opens it.
    const int writer = reader >= 0 ? ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (writer < 0) {
        if (reader >= 0)
            ::close(reader);
        failed.errors = "no pipe";
        return failed;
    }
    Result result = runWithErrorsOn(QFile::decodeName(path), reader, arguments, password);
    ::close(writer);
    ::close(reader);
    return result;
}

KSCliRun::Result KSCliRun::runWithErrorsOn(const QString& errorsPath, int errorsReader, const QStringList& arguments,
                                           const std::optional<QString>& password) const
{
    Result result;
    QTemporaryDir dir;
    KSChildProcess child;
    child.setStandardErrorFile(errorsPath);
    const QString outputPath = dir.filePath(QStringLiteral("output"));
    if (!dir.isValid() || !child.start(programPath(), arguments, outputPath, environment(password))) {
        result.errors = "could not start: " + child.error().toLocal8Bit();
        return result;
    }
    // Read while the program runs: a full terminal or pipe would stop it.
    const auto drain = [&](int timeout) {
        // Only the first poll waits for the timeout; after a read it drops to 0, so the loop takes
        // what is ready and returns to check hasEnded().
        pollfd fd{errorsReader, POLLIN, 0};
        while (::poll(&fd, 1, timeout) > 0 && (fd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(errorsReader, buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.errors.append(buffer, qsizetype(n));
            timeout = 0;
        }
    };
    while (!child.hasEnded())
        drain(20);
    // Picks up what the program wrote between the last drain and its end.
    drain(0);
    result.status = child.exitStatus();
    if (result.status < 0)
        result.errors += "\n(" + child.exitDescription().toLocal8Bit() + ")";
    // Standard output went to a file, so it needs no draining and is read whole once the child has
    // ended.
    QFile output(outputPath);
    if (output.open(QIODevice::ReadOnly))
        result.output = output.readAll();
    return result;
}

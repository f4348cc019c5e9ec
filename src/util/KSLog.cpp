#include "util/KSLog.h"

#include "util/KSPrintableText.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> gLevel{0};
std::atomic<KSLog::Sink> gSink{nullptr};

QMutex& fileMutex()
{
    static QMutex mutex;
    return mutex;
}
FILE* gFile = nullptr;

QMutex& secretMutex()
{
    static QMutex mutex;
    return mutex;
}
QSet<QByteArray>& secrets()
{
    static QSet<QByteArray> set;
    return set;
}

// The log files this run created, by path: a later opening must find the same file there.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};
QHash<QString, FileIdentity>& createdFiles()
{
    static QHash<QString, FileIdentity> table;
    return table;
}

// A new file, readable by the user alone. O_EXCL refuses any file or link already at the
// path, so nothing planted there in advance is ever written to.
int createExclusively(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR); // the umask may have taken the write bit away
    return fd;
}

// The file this run created at the path, opened again for appending. A link, or any other
// file that has taken the name since, is refused (O_NONBLOCK keeps a planted FIFO from
// blocking the open).
int reopenCreated(const QByteArray& name, const FileIdentity& identity)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != identity.device
        || info.st_ino != identity.inode) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

const QByteArray kMask = QByteArrayLiteral("********");

// Whether the text at `at` is a command whose argument is a secret: PASS (the password) or
// ACCT (account information, often a second password), in any case, followed by its argument
// or by the end of the command.
bool isSecretCommand(const QByteArray& text, qsizetype at)
{
    if (text.size() < at + 4)
        return false;
    const QByteArray verb = text.mid(at, 4).toUpper();
    if (verb != "PASS" && verb != "ACCT")
        return false;
    if (text.size() == at + 4)
        return true;
    const char next = text[at + 4];
    return next == ' ' || next == '|' || next == '\r' || next == '\n';
}

// Blanks the argument of every PASS or ACCT command, whether a line is the command itself
// ("PASS secret\r\n" → "PASS\r\n") or its trace ("COMMAND:|PASS secret|, socket 3" →
// "COMMAND:|PASS|, socket 3"). In a trace the argument runs to the last "|", so a secret that
// holds a "|" is blanked whole.
QByteArray blankSecretCommands(const QByteArray& text)
{
    static const QByteArray tracePrefix = QByteArrayLiteral("COMMAND:|");
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        const QByteArray line = text.mid(start, end - start);
        start = end;

        const bool isTrace = line.startsWith(tracePrefix);
        const qsizetype verbAt = isTrace ? tracePrefix.size() : 0;
        if (!isSecretCommand(line, verbAt)) {
            out += line;
            continue;
        }
        qsizetype lineEnd = line.size();
        while (lineEnd > 0 && (line[lineEnd - 1] == '\n' || line[lineEnd - 1] == '\r'))
            --lineEnd;
        qsizetype argumentEnd = lineEnd;
        if (isTrace) {
            const qsizetype bar = line.lastIndexOf('|', lineEnd - 1);
            if (bar >= verbAt + 4)
                argumentEnd = bar;
        }
        out += line.left(verbAt + 4);
        out += line.mid(argumentEnd);
    }
    return out;
}

// One console line, without its secrets and with the control characters of the server
// texts in it shown escaped (it may reach a terminal): to the installed sink, or to standard
// error with a time stamp.
void writeConsoleLine(const QString& line)
{
    const QString text = KSPrintableText::from(KSLog::redact(line), KSPrintableText::LineBreaks::Kept);
    if (KSLog::Sink sink = gSink.load()) {
        sink(text);
        return;
    }
    const QByteArray stamped = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text
                                + QLatin1Char('\n'))
                                   .toLocal8Bit();
    std::fwrite(stamped.constData(), 1, size_t(stamped.size()), stderr);
}

} // namespace

int KSLog::level() { return gLevel.load(); }
void KSLog::setLevel(int level) { gLevel.store(level); }
bool KSLog::above(int threshold) { return gLevel.load() > threshold; }

QString KSLog::formatLine(const char* className, const char* method, const QString& message)
{
    if (message.isEmpty())
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(className), QString::fromLatin1(method));
    return QStringLiteral("%1:%2 - %3").arg(QString::fromLatin1(className), QString::fromLatin1(method), message);
}

void KSLog::line(int threshold, const char* className, const char* method, const QString& message)
{
    if (threshold != Always && !above(threshold))
        return;
    writeConsoleLine(formatLine(className, method, message));
}

void KSLog::error(const char* className, const char* method, const QString& message)
{
    line(Always, className, method, message);
}

void KSLog::plain(const QString& text) { writeConsoleLine(text); }

bool KSLog::openFile(const QString& path, QString* error)
{
    QMutexLocker lock(&fileMutex());
    if (gFile)
        return true;
    const QByteArray name = QFile::encodeName(path);
    const auto known = createdFiles().constFind(path);
    int fd = -1;
    if (known == createdFiles().constEnd()) {
        fd = createExclusively(name);
    } else {
        fd = reopenCreated(name, *known);
        if (fd < 0 && errno == ENOENT)
            fd = createExclusively(name); // removed since: a new file of this run is as safe
    }
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(gFile = ::fdopen(fd, "a"))) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    createdFiles().insert(path, FileIdentity{info.st_dev, info.st_ino});
    return true;
}

void KSLog::closeFile()
{
    QMutexLocker lock(&fileMutex());
    if (gFile) {
        std::fclose(gFile);
        gFile = nullptr;
    }
}

bool KSLog::fileIsOpen()
{
    QMutexLocker lock(&fileMutex());
    return gFile != nullptr;
}

void KSLog::writeToFile(const QByteArray& text)
{
    const QByteArray clean = redact(text);
    QMutexLocker lock(&fileMutex());
    if (!gFile)
        return;
    std::fwrite(clean.constData(), 1, size_t(clean.size()), gFile);
    std::fflush(gFile);
}

void KSLog::command(const QByteArray& command, int socket)
{
    if (!above(0))
        return;
    QByteArray trimmed = command;
    while (trimmed.endsWith('\n') || trimmed.endsWith('\r'))
        trimmed.chop(1);
    writeToFile("COMMAND:|" + blankSecretCommands(trimmed) + "|, socket " + QByteArray::number(socket) + "\n");
}

void KSLog::reply(const QByteArray& reply, int socket)
{
    if (!above(0))
        return;
    writeToFile("GETREPLY:|" + reply + "|, socket " + QByteArray::number(socket) + "\n");
}

void KSLog::registerSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    // A secret may travel in UTF-8 or, on a Latin-1 host, as Latin-1 bytes; a secret Latin-1
    // cannot represent has no Latin-1 form (its "?" stand-ins would blank unrelated text).
    const QByteArray latin1 = secret.toLatin1();
    QMutexLocker lock(&secretMutex());
    secrets().insert(secret.toUtf8());
    if (QString::fromLatin1(latin1) == secret)
        secrets().insert(latin1);
}

void KSLog::forgetSecret(const QString& secret)
{
    const QByteArray latin1 = secret.toLatin1();
    QMutexLocker lock(&secretMutex());
    secrets().remove(secret.toUtf8());
    if (QString::fromLatin1(latin1) == secret)
        secrets().remove(latin1);
}

QByteArray KSLog::redact(const QByteArray& text)
{
    QByteArray out = blankSecretCommands(text);
    QList<QByteArray> ordered;
    {
        QMutexLocker lock(&secretMutex());
        ordered = secrets().values();
    }
    // Longest first: a secret that contains a shorter one is blanked whole, not in part.
    std::sort(ordered.begin(), ordered.end(),
              [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    for (const QByteArray& secret : ordered) {
        if (!secret.isEmpty())
            out.replace(secret, kMask);
    }
    return out;
}

QString KSLog::redact(const QString& text)
{
    return QString::fromUtf8(redact(text.toUtf8()));
}

void KSLog::setConsoleSink(Sink sink) { gSink.store(sink); }

#include "util/KSLog.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <atomic>
#include <cstdio>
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

const QByteArray kMask = QByteArrayLiteral("********");

QByteArray blankPassCommand(const QByteArray& text)
{
    // "PASS secret\r\n" → "PASS", wherever a line begins with the command.
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        else
            ++end;
        QByteArray line = text.mid(start, end - start);
        if (line.size() >= 4 && line.left(4).toUpper() == "PASS" && (line.size() == 4 || line[4] == ' ')) {
            const bool hadNewline = line.endsWith('\n');
            out += "PASS";
            if (hadNewline)
                out += '\n';
        } else {
            out += line;
        }
        start = end;
    }
    return out;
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
    const QString text = redact(formatLine(className, method, message));
    if (Sink sink = gSink.load()) {
        sink(text);
        return;
    }
    const QByteArray stamped = (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text
                                + QLatin1Char('\n'))
                                   .toLocal8Bit();
    std::fwrite(stamped.constData(), 1, size_t(stamped.size()), stderr);
}

void KSLog::error(const char* className, const char* method, const QString& message)
{
    line(Always, className, method, message);
}

bool KSLog::openFile(const QString& path)
{
    QMutexLocker lock(&fileMutex());
    if (gFile)
        return true;
    // Appending, readable by the user alone, and never through a symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    gFile = ::fdopen(fd, "a");
    if (!gFile) {
        ::close(fd);
        return false;
    }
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
    writeToFile("COMMAND:|" + blankPassCommand(trimmed) + "|, socket " + QByteArray::number(socket) + "\n");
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
    QMutexLocker lock(&secretMutex());
    secrets().insert(secret.toUtf8());
    secrets().insert(secret.toLatin1());
}

void KSLog::forgetSecret(const QString& secret)
{
    QMutexLocker lock(&secretMutex());
    secrets().remove(secret.toUtf8());
    secrets().remove(secret.toLatin1());
}

QByteArray KSLog::redact(const QByteArray& text)
{
    QByteArray out = blankPassCommand(text);
    QMutexLocker lock(&secretMutex());
    for (const QByteArray& secret : secrets()) {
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

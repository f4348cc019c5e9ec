#include "app/KSTemporaryDirectory.h"

#include "util/KSFileManagerAdditions.h"
#include "util/KSLog.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Why the directory at path is not private to the user (mode 0700, owned by the user),
// empty when it is. The check goes through a descriptor opened without following a link,
// so the answer is about the directory itself and not something a link leads to.
QString privacyProblem(const QString& path, bool fixNarrowMode)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return QStringLiteral("%1 is a symbolic link").arg(path);
        return QStringLiteral("%1: %2").arg(path, systemError(error));
    }
    struct stat info {};
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = QStringLiteral("%1: %2").arg(path, systemError(errno));
    else if (info.st_uid != ::geteuid())
        problem = QStringLiteral("%1 belongs to another user").arg(path);
    else if ((info.st_mode & 07077) != 0)
        problem = QStringLiteral("%1 can be used by other users (mode %2)")
                      .arg(path, QString::number(info.st_mode & 07777, 8));
    else if ((info.st_mode & 0700) != 0700 && fixNarrowMode && ::fchmod(fd, 0700) != 0)
        problem = QStringLiteral("%1: %2").arg(path, systemError(errno));
    ::close(fd);
    return problem;
}

// Why the parent is no safe place for the private folder: someone else could replace the
// folder in it.
QString parentProblem(const QString& parent)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(parent);
    if (::stat(native.constData(), &info) != 0)
        return QStringLiteral("%1: %2").arg(parent, systemError(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(parent);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(parent);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 can be written by other users").arg(parent);
    return QString();
}

// A new private folder of an unpredictable name; mkdtemp makes it with mode 0700.
KSTemporaryDirectory::Result makeUniqueIn(const QString& parent, const QString& prefix)
{
    KSTemporaryDirectory::Result result;
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) {
        result.error = QStringLiteral("%1: %2").arg(parent, systemError(errno));
        return result;
    }
    result.path = QFile::decodeName(pattern);
    return result;
}

} // namespace

QStringList KSTemporaryDirectory::defaultParents()
{
    QStringList parents;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        parents.append(cache + QStringLiteral("/kestrel"));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        parents.append(runtime + QStringLiteral("/kestrel"));
    return parents;
}

KSTemporaryDirectory::Result KSTemporaryDirectory::prepareIn(const QString& parent)
{
    Result result;
    QString error;
    if (!KSFileManagerAdditions::createRecursiveDirPath(parent, &error)) {
        result.error = error;
        return result;
    }
    if (const QString problem = parentProblem(parent); !problem.isEmpty()) {
        result.error = problem;
        return result;
    }

    const QString path = parent + QStringLiteral("/tmp");
    const QByteArray native = QFile::encodeName(path);
    // mkdir never follows a link at the last component: a planted link makes it fail with
    // EEXIST, and the check below then refuses it.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        result.error = QStringLiteral("%1: %2").arg(path, systemError(errno));
        return result;
    }
    const QString problem = privacyProblem(path, true);
    if (problem.isEmpty()) {
        result.path = path;
        return result;
    }
    KSLog::error("KSTemporaryDirectory", "prepareIn", QStringLiteral("%1; using a new folder").arg(problem));
    return makeUniqueIn(parent, QStringLiteral("tmp-"));
}

KSTemporaryDirectory::Result KSTemporaryDirectory::prepare(const QStringList& parents)
{
    QStringList reasons;
    for (const QString& parent : parents) {
        Result result = prepareIn(parent);
        if (result.ok())
            return result;
        reasons.append(result.error);
    }
    // The system's temporary folder is shared: only a fresh folder of an unpredictable name
    // is private there.
    Result last = makeUniqueIn(QDir::tempPath(), QStringLiteral("kestrel-"));
    if (!last.ok()) {
        reasons.append(last.error);
        last.error = reasons.join(QLatin1Char('\n'));
    }
    return last;
}

KSTemporaryDirectory::Result KSTemporaryDirectory::prepare() { return prepare(defaultParents()); }

/*
 * Creates a directory path by growing a prefix one component at a time and making each directory
 * that is missing. Directories made before a failure are left in place.
 */
#include "util/KSFileManagerAdditions.h"

#include "util/KSStringAdditions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace KSFileManagerAdditions {

namespace {

void describe(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

// Builds a new QFileInfo, so the answer does not come from one that looked before mkdir ran.
bool isDirectory(const QString& path) { return QFileInfo(path).isDir(); }

} // namespace

bool createRecursiveDirPath(const QString& path, QString* error)
{
    const QChar slash(QLatin1Char('/'));
    const QStringList components = KSStringAdditions::pathComponentsWithSeparator(path, slash);
    if (components.isEmpty()) {
        describe(error, QStringLiteral("No folder was named to be created."));
        return false;
    }
    const bool absolute = components.first() == QString(slash);
    // With the components "/", "a", "b" the prefix starts as the root and the loop at 1, so the
    // root itself is never tested or made.
    QString prefix = absolute ? QString(slash) : QString();
    for (qsizetype i = absolute ? 1 : 0; i < components.size(); ++i) {
        prefix = prefix.isEmpty() ? components.at(i)
                                  : KSStringAdditions::stringByAppendingPathComponent(prefix, components.at(i), slash);
        const QFileInfo existing(prefix);
        // exists() follows links and is false for a dangling one; isSymLink() catches that case
        // here, before mkdir.
        if (existing.exists() || existing.isSymLink()) {
            if (existing.isDir())
                continue;
            describe(error, QStringLiteral("The folder “%1” could not be created: “%2” exists and is not a folder.")
                                .arg(path, prefix));
            return false;
        }
        if (::mkdir(QFile::encodeName(prefix).constData(), 0777) != 0) {
            // Kept at once, since the calls below may change errno.
            const int failure = errno;
            // Someone else may have made it in the meantime; a directory is all we need.
            if (failure == EEXIST && isDirectory(prefix))
                continue;
            describe(error, QStringLiteral("The folder “%1” could not be created: %2.")
                                .arg(prefix, QString::fromLocal8Bit(std::strerror(failure))));
            return false;
        }
    }
    return true;
}

} // namespace KSFileManagerAdditions

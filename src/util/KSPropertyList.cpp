/*
 * Reads and saves whole property list documents and compares their values. Reading checks the
 * path, loads the bytes and hands them to KSPropertyListReader; saving builds the complete text
 * first and opens the file only if that worked, so a value that cannot be written leaves the old
 * file alone. File errors come back as messages that name the path.
 */
#include "util/KSPropertyList.h"

#include "util/KSPropertyListReader.h"
#include "util/KSPropertyListWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QVariantList>
#include <QVariantMap>

namespace {

QString quotedPath(const QString& path)
{
    return QChar(0x201C) + path + QChar(0x201D);
}

} // namespace

KSPropertyListResult KSPropertyList::read(const QByteArray& utf8)
{
    return KSPropertyListReader(utf8).read();
}

KSPropertyListResult KSPropertyList::readFile(const QString& path)
{
    auto cannotRead = [&](const QString& reason) {
        return KSPropertyListResult::failure(QStringLiteral("Cannot read %1: %2").arg(quotedPath(path), reason));
    };
    // A device or a pipe could be read for ever; documents and resources are plain files.
    const QFileInfo info(path);
    // A missing path passes this test and has size 0, so open() below gets to report the system's
    // reason.
    if (info.exists() && !info.isFile())
        return cannotRead(info.isDir() ? QStringLiteral("it is a folder") : QStringLiteral("it is not a plain file"));
    // Asked before reading, so an oversized file is refused without being loaded; exactly
    // MaxFileSize still passes.
    if (info.size() > MaxFileSize)
        return cannotRead(QStringLiteral("it is larger than %1 MiB").arg(MaxFileSize / (1024 * 1024)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cannotRead(file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading fails midway, so only error() tells a
    // complete file from a partial one.
    if (file.error() != QFileDevice::NoError)
        return cannotRead(file.errorString());
    KSPropertyListResult result = read(bytes);
    if (!result.ok)
        result.error = QStringLiteral("%1: %2").arg(quotedPath(path), result.error);
    return result;
}

std::optional<QByteArray> KSPropertyList::write(const QVariant& value, QString* error)
{
    return KSPropertyListWriter().write(value, error);
}

bool KSPropertyList::writeFile(const QString& path, const QVariant& value, QString* error)
{
    auto failed = [&](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    QString writeError;
    const std::optional<QByteArray> text = write(value, &writeError);
    if (!text)
        return failed(QStringLiteral("Cannot save %1: %2").arg(quotedPath(path), writeError));

    // QSaveFile gives the temporary file the mode of the file it replaces; the document may
    // hold private settings, so the new file is the user's alone whatever the old one was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("Cannot save %1: %2").arg(quotedPath(path), file.errorString()));
    // Done before the write, so the contents do not first lie on disk under a wider mode.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // cancelWriting() sets an error of its own, so the reason is copied first.
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(QStringLiteral("Cannot save %1: cannot restrict its permissions: %2").arg(quotedPath(path), reason));
    }
    if (file.write(*text) != text->size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(QStringLiteral("Cannot save %1: %2").arg(quotedPath(path), reason));
    }
    // The data has gone to a temporary file until now; commit() renames it over the path, and a
    // failure leaves the earlier file in place.
    if (!file.commit())
        return failed(QStringLiteral("Cannot save %1: %2").arg(quotedPath(path), file.errorString()));
    return true;
}

bool KSPropertyList::isSameValue(const QVariant& a, const QVariant& b)
{
    // QVariant's own comparison converts between numeric types, so an int 1 would equal a double
    // 1.0; here they differ. Maps and lists recurse to keep this strictness at every depth.
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::QString:
        return a.toString() == b.toString();
    case QMetaType::QByteArray:
        return a.toByteArray() == b.toByteArray();
    case QMetaType::QVariantMap: {
        const QVariantMap left = a.toMap();
        const QVariantMap right = b.toMap();
        if (left.size() != right.size())
            return false;
        // QVariantMap iterates in key order, so equal maps pair up entry by entry. The sizes
        // already match, so testing the end of the left map also keeps the right iterator in
        // range.
        for (auto l = left.cbegin(), r = right.cbegin(); l != left.cend(); ++l, ++r) {
            if (l.key() != r.key() || !isSameValue(l.value(), r.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList left = a.toList();
        const QVariantList right = b.toList();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!isSameValue(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

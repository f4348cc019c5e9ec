#include "local/KSLocalFileRep.h"

#include "local/KSLocalDirRep.h"
#include "local/KSLocalFileName.h"

#include <fcntl.h>
#include <unistd.h>

KSLocalFileRep::KSLocalFileRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
    : KSFileRep(fileType, filename, fsRep)
{
}

KSLocalFileRep::~KSLocalFileRep() = default;

KSFileRepPtr KSLocalFileRep::newLocalRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
{
    if (KSFileType::isDirectory(fileType))
        return make<KSLocalDirRep>(fileType, filename, fsRep);
    return make<KSLocalFileRep>(fileType, filename, fsRep);
}

KSFileRepPtr KSLocalFileRep::newRepOfSameClass(int fileType, const QString& filename) const
{
    return newLocalRep(fileType, filename, fsRep());
}

bool KSLocalFileRep::isReadable() const
{
    return faccessat(AT_FDCWD, nativePath().constData(), R_OK, AT_EACCESS) == 0;
}

bool KSLocalFileRep::isWritable() const
{
    return faccessat(AT_FDCWD, nativePath().constData(), W_OK, AT_EACCESS) == 0;
}

QByteArray KSLocalFileRep::nativeName() const { return KSLocalFileName::encode(filename()); }

QByteArray KSLocalFileRep::nativePath() const { return KSLocalFileName::encode(fullPath()); }

QString KSLocalFileRep::duplicateName(const QStringList& existingNames) const
{
    QString name = filename();
    do {
        name = QStringLiteral("CopyOf%1").arg(name);
    } while (existingNames.contains(name));
    return name;
}

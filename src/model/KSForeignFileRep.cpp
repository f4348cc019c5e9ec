/*
 * Builds a file rep from a bare local path, with no file system behind it and itself as parent.
 */
#include "model/KSForeignFileRep.h"

KSForeignFileRep::KSForeignFileRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
    : KSFileRep(fileType, filename, fsRep)
{
    setIsForeign(true);
    setParent(this);
}

std::shared_ptr<KSForeignFileRep> KSForeignFileRep::newWithPath(const QString& path)
{
    // Dropped paths are local paths, separated by "/" here.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // A path without a slash becomes the name unchanged.
    auto rep = std::make_shared<KSForeignFileRep>(KSFileType::PlainFile, name, nullptr);
    rep->setFullPath(path);
    return rep;
}

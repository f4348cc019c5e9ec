#include "local/KSLocalDirRep.h"

#include "model/KSFileSystemRep.h"
#include "util/KSStringAdditions.h"
#include "util/KSUserDefaults.h"

KSLocalDirRep::KSLocalDirRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
    : KSLocalFileRep(fileType, filename, fsRep)
{
}

KSLocalDirRep::~KSLocalDirRep() = default;

int KSLocalDirRep::validate() { return validate(true) ? 1 : 0; }

bool KSLocalDirRep::validate(bool notify)
{
    if (!isDirectory()) {
        if (auto* up = dynamic_cast<KSLocalDirRep*>(parent()); up && up != this)
            up->validate(notify);
        return repStatus() == KSRepStatus::Known;
    }
    // A deleted rep has left the tree (a directory made again at its path gets a new rep);
    // the ancestors of the home directory in home-only mode are shown but never read.
    const int status = repStatus();
    if (status != KSRepStatus::Known && status != KSRepStatus::Deleted && status != KSRepStatus::HomeAncestor)
        reloadSelf(notify);
    return repStatus() == KSRepStatus::Known;
}

bool KSLocalDirRep::getSizeInfo()
{
    if (repStatus() != KSRepStatus::Known)
        reloadSelf(true);
    return KSFileRep::getSizeInfo();
}

QString KSLocalDirRep::dirImagePath() const
{
    const QString imageName = KSUserDefaults::standardUserDefaults().stringForKey(QStringLiteral("KSDirectoryImageName"));
    if (imageName.isEmpty() || !fileWithName(imageName))
        return QString();
    return KSStringAdditions::stringByAppendingPathComponent(fullPath(), imageName, separatorChar());
}

/*
 * Groups dropped local paths into one selection that belongs to no file system, with a foreign rep
 * for each path.
 */
#include "model/KSForeignMultipleRep.h"

#include "model/KSForeignFileRep.h"

KSForeignMultipleRep::KSForeignMultipleRep(KSFileSystemRep* fsRep)
    : KSMultipleRep(KSFileType::MultipleSelection, QStringLiteral("ForeignFiles"), fsRep)
{
    setIsForeign(true);
    setParent(this);
}

std::shared_ptr<KSForeignMultipleRep> KSForeignMultipleRep::newWithPaths(const QStringList& paths)
{
    auto selection = std::make_shared<KSForeignMultipleRep>(nullptr);
    KSFileRepList reps;
    reps.reserve(paths.size());
    for (const QString& path : paths)
        reps.append(KSForeignFileRep::newWithPath(path));
    selection->setSelectedArray(reps);
    QString directory;
    if (!paths.isEmpty()) {
        const QString& first = paths.first();
        // The path /tmp/a.txt gives /tmp. For /a.txt, or a name without a slash, the text is empty
        // and becomes / below.
        directory = first.left(std::max<qsizetype>(first.lastIndexOf(QLatin1Char('/')), 0));
    }
    selection->setFullPath(directory.isEmpty() ? QStringLiteral("/") : directory);
    return selection;
}

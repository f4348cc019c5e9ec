#include "local/KSLocalMultipleRep.h"

std::shared_ptr<KSLocalMultipleRep> KSLocalMultipleRep::newWithReps(const KSFileRepList& reps,
                                                                    KSFileSystemRep* fsRep)
{
    auto selection = std::make_shared<KSLocalMultipleRep>(fsRep);
    selection->setFilename(QStringLiteral("%1 items").arg(reps.size()));
    selection->setSelectedArray(reps);
    return selection;
}

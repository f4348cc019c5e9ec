#pragma once

#include "model/KSMultipleRep.h"

// A selection of local reps; it is local like what it selects.
class KSLocalMultipleRep : public KSMultipleRep {
public:
    using KSMultipleRep::KSMultipleRep;

    static std::shared_ptr<KSLocalMultipleRep> newWithReps(const KSFileRepList& reps, KSFileSystemRep* fsRep);

    bool isLocal() const override { return true; }
    bool isLoadable() const override { return true; }
    // Opens each openable selected rep in selection order, after asking when some cannot be
    // opened; answers whether any was asked to open.
    bool openDocument() override;
};

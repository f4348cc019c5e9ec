#pragma once

#include "model/KSMultipleRep.h"

#include <memory>

// A selection of reps of one shell host. Duplicating it copies every selected entry on its
// own, each as an operation of its own with a placeholder rep for its copy in the
// selection's folder; every other operation goes to the generic selection.
class KSRexecMultipleRep : public KSMultipleRep {
public:
    using KSMultipleRep::KSMultipleRep;

    static std::shared_ptr<KSRexecMultipleRep> newWithReps(const KSFileRepList& reps, KSFileSystemRep* fsRep);

    // Code 18: for each selected entry a process entry, a new rep of the entry's class and
    // type named with its duplicate name, added to the selection's folder, and the file
    // system's duplicate of the entry onto it. An entry whose duplicate is not started has
    // its process entry ended at once (result 1) and its placeholder taken away again.
    // Answers whether any duplicate started. Other codes: the generic selection.
    bool fileOp(int op, const KSFileRepPtr& source, const KSViewerPtr& sourceViewer);
    bool fileOp(int op, const KSFileRepPtr& source) { return fileOp(op, source, nullptr); }
};

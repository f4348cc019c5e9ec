#pragma once

#include "model/KSMultipleRep.h"

#include <memory>

// A selection of reps of one FTP host. Duplicating it copies every selected entry on its
// own, each as an operation of its own with a placeholder rep for its copy; every other
// operation goes to the generic selection.
class KSFTPMultipleRep : public KSMultipleRep {
public:
    using KSMultipleRep::KSMultipleRep;

    static std::shared_ptr<KSFTPMultipleRep> newWithReps(const KSFileRepList& reps, KSFileSystemRep* fsRep);

    // Code 18: one process entry per selected entry, each with a new rep of the entry's class
    // and type in the selection's folder, named after the entry ("CopyOf" + name, with
    // "CopyOf" put in front again while the folder already holds that name, so that a copy
    // never replaces an entry). An entry whose copy the file system does not start has its
    // process entry ended at once with result 1 and leaves no placeholder behind. Answers
    // whether any copy was started. Other codes: the generic selection.
    bool fileOp(int op, const KSFileRepPtr& source, const KSViewerPtr& sourceViewer);
    bool fileOp(int op, const KSFileRepPtr& source) { return fileOp(op, source, nullptr); }

    // The name the copy of rep gets in directory: rep's duplicate name, made free of every
    // name the directory holds.
    static QString freeDuplicateName(const KSFileRep& rep, const KSFileRep* directory);
};

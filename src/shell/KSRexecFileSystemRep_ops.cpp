// The shell file system's entry points for file operations and queries: each hands the
// host's programs, as probing found them, to the operation's launcher (KSRexecOperation).
#include "shell/KSRexecFileSystemRep.h"

#include "model/KSFileRep.h"
#include "shell/KSRexecMultipleRep.h"
#include "shell/KSRexecOperation.h"

// Every operation below gets its own copy of the programs, built anew from the probed fields at
// each call, so a later change to those fields reaches the next operation and not one already
// started.
KSRexecHostPrograms KSRexecFileSystemRep::hostPrograms() const
{
    KSRexecHostPrograms programs;
    // An empty value leaves the field as KSRexecHostPrograms constructed it, so a probe without a
    // result cannot blank out a value the struct starts with.
    const auto take = [](QString* field, const QString& value) {
        if (!value.isEmpty())
            *field = value;
    };
    take(&programs.lsPath, lsPath());
    take(&programs.lsFlags, lsFlags());
    take(&programs.linkFlag, linkFlag());
    take(&programs.uuencodePath, uuencodePath());
    take(&programs.cpPath, cpPath());
    take(&programs.cpFlags, cpFlags());
    take(&programs.archiverPath, archiverPath());
    take(&programs.archiveFlags, archiveFlags());
    take(&programs.unarchiveFlags, unarchiveFlags());
    // Optional programs probing did not find stay missing: their operations say so.
    programs.chmodPath = chmodPath();
    // Assigned directly and not through take, so that an empty path does reach the operation.
    programs.chgrpPath = chgrpPath();
    programs.dfCommand = dfCommand();
    // Describes the form of dfCommand: dfTest sets the two in one go, and they must be handed over
    // together.
    programs.usesLongDF = usesLongDF() != 0;
    programs.compressPath = compressPath();
    programs.uncompressPath = uncompressPath();
    programs.chaseLinks = chaseLinks();
    // Ranges from 1 to 3 for the touch date form that worked; 0 says that none did.
    programs.modifyDateIndex = modifyDateIndex();
    return programs;
}

int KSRexecFileSystemRep::fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key)
{
    return KSRexecOperation::fileOp(this, hostPrograms(), op, target, source, key);
}

int KSRexecFileSystemRep::validateDirectory(KSFileRep* rep, const QString& key, int op)
{
    // Validating is a full reload: no check is made here whether the listing already held is still
    // current.
    return loadDirectory(rep, key, op);
}

int KSRexecFileSystemRep::loadDirectory(KSFileRep* rep, const QString& key, int op)
{
    return KSRexecOperation::loadDirectory(this, hostPrograms(), rep, key, op);
}

int KSRexecFileSystemRep::getFileSystemInfoFor(KSFileRep* rep, const QString& key)
{
    return KSRexecOperation::getFileSystemInfoFor(this, hostPrograms(), rep, key);
}

int KSRexecFileSystemRep::getSizeInfoFor(KSFileRep* rep, const QString& key)
{
    return KSRexecOperation::getSizeInfoFor(this, hostPrograms(), rep, key);
}

int KSRexecFileSystemRep::setGroup(const QString& group, KSFileRep* rep, const QString& key)
{
    // A null rep ends here with 0, and nothing is sent to the host.
    return rep ? setGroup(group, rep->fullPath(), key) : 0;
}

int KSRexecFileSystemRep::setGroup(const QString& group, const QString& path, const QString& key)
{
    return KSRexecOperation::setGroup(this, hostPrograms(), group, path, key);
}

// The two unnamed flags are accepted for the signature's sake and have no effect on this kind of
// host.
int KSRexecFileSystemRep::setPerms(int permissions, KSFileRep* rep, bool recursive, int changedFlag, bool, bool,
                                   const QString& key)
{
    return KSRexecOperation::setPerms(this, hostPrograms(), permissions, rep, recursive, changedFlag, key);
}

int KSRexecFileSystemRep::changeName(KSFileRep* rep, const QString& newName, const QString& key)
{
    return KSRexecOperation::changeName(this, hostPrograms(), rep, newName, key);
}

int KSRexecFileSystemRep::makeSymbolicLink(const QString& target, const QString& linkPath, const QString& key)
{
    return KSRexecOperation::makeSymbolicLink(this, hostPrograms(), target, linkPath, key);
}

std::shared_ptr<KSMultipleRep> KSRexecFileSystemRep::newMultipleRep(const KSFileRepList& reps)
{
    return KSRexecMultipleRep::newWithReps(reps, this);
}

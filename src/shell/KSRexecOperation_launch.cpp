// The launchers of the shell operations (main thread). Each copies what the worker needs out
// of the reps into a new operation and starts it: the folder the command runs in, the entry
// names as the listing spelled them (filename(), not the quoted opfilename(): they are quoted
// once, when the command line is made) and the host's programs. A name that is not a single path component is never handed to a command:
// the operation then fails with a message before anything is sent.
#include "shell/KSRexecOperation.h"

#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSMultipleRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSEntryName.h"
#include "util/KSPrintableText.h"
#include "util/KSStringAdditions.h"

using Code = KSOperationCode;

namespace {

// An empty result means there is no folder to run a command in. The launchers test for it and
// refuse the work.
QString parentPathOf(const KSFileRep* rep)
{
    const KSFileRep* up = rep ? rep->parent() : nullptr;
    return up ? up->fullPath() : QString();
}

QString pathIn(const QString& folder, const QString& name, const KSFileSystemRep* fs)
{
    return KSStringAdditions::stringByAppendingPathComponent(folder, name, fs ? fs->separatorChar() : QLatin1Char('/'));
}

QString notSingleText(const QString& name)
{
    return QStringLiteral("\"%1\" is not a single file name and is not handed to the shell")
        .arg(KSPrintableText::from(name));
}

QString noFolderText(const QString& name)
{
    return QStringLiteral("%1 has no folder above it on the host").arg(KSPrintableText::from(name));
}

// The names and full paths of reps; the first refusal goes into *refusal.
void collect(const KSFileRepList& reps, const KSFileSystemRep* fs, QStringList* names, QStringList* paths,
             QString* refusal)
{
    // A refused name is still appended, so names and paths stay the same length and an index means
    // the same entry in both. Later refusals do not replace the first one.
    for (const KSFileRepPtr& rep : reps) {
        const QString name = rep->filename();
        if (!KSEntryName::isSingle(name) && refusal->isEmpty())
            *refusal = notSingleText(name);
        names->append(name);
        paths->append(pathIn(parentPathOf(rep.get()), name, fs));
    }
}

// Every launcher here gets its operation from this function, so the host's programs are set before
// runCommand starts it.
std::shared_ptr<KSRexecOperation> newOperation(KSFileSystemRep* fs, const KSRexecHostPrograms& programs,
                                               const QString& key)
{
    auto operation = KSConnection::newConnectionForKey<KSRexecOperation>(key, fs);
    operation->setPrograms(programs);
    return operation;
}

} // namespace

// Works in a fixed order: check the code and the programs, gather the names, fill the operation,
// start it. Before the start there are two ways out. Returning 0 starts nothing, while a refusal
// travels with the operation and is reported by it.
int KSRexecOperation::fileOp(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, int op, KSFileRep* target,
                             KSFileRep* source, const QString& key)
{
    if (!fs)
        return 0;
    // Lets through just the codes handled below. The default branches of the later switches rely
    // on this and take no further care of unknown codes.
    switch (op) {
    case Code::Move:
    case Code::Copy:
    case Code::Link:
    case Code::Destroy:
    case Code::Compress:
    case Code::Duplicate:
    case Code::NewFolder:
    case Code::Decompress:
    case Code::NewFile:
        break;
    default:
        KSAlertPanel::run(QStringLiteral("Internal Error"), QStringLiteral("Illegal rexec op"));
        return 0;
    }
    if (op == Code::Compress && programs.compressPath.isEmpty()) {
        KSAlertPanel::run(QStringLiteral("Alert"),
                          QStringLiteral("No compress program is specified for this connection, please reset "
                                         "Preferences!"));
        return 0;
    }
    // Compress has to pass both tests, since it needs the uncompress program as well; Decompress
    // needs this one only.
    if ((op == Code::Compress || op == Code::Decompress) && programs.uncompressPath.isEmpty()) {
        KSAlertPanel::run(QStringLiteral("Alert"),
                          QStringLiteral("No uncompress program is specified for this connection, please reset "
                                         "Preferences!"));
        return 0;
    }

    QStringList names;
    QStringList paths;
    QString refusal;
    switch (op) {
    case Code::Move:
    case Code::Copy:
    case Code::Link: {
        if (!source || !target)
            return 0;
        // The questions about names the target holds already; none left: nothing to do.
        const std::optional<KSFileRepList> reps = source->assembleFilesForOp(op, target, key);
        // No list and an empty list end alike: 0 is returned and no operation is made.
        if (!reps || reps->isEmpty())
            return 0;
        collect(*reps, fs, &names, &paths, &refusal);
        break;
    }
    case Code::Destroy:
    case Code::Compress:
    case Code::Decompress:
    case Code::Duplicate:
        if (!source)
            return 0;
        // These work on the source's own selection. The names become arguments of a command, so an
        // empty list must not get as far as the launch.
        collect(source->assembleFiles(), fs, &names, &paths, &refusal);
        if (names.isEmpty())
            return 0;
        break;
    // There is no source entry to collect here, so names stays empty. The one name to check is the
    // target's own, and its full path becomes the target folder text further down.
    case Code::NewFolder:
    case Code::NewFile:
        if (!target)
            return 0;
        if (!KSEntryName::isSingle(target->filename()))
            refusal = notSingleText(target->filename());
        break;
    default:
        break;
    }

    auto operation = newOperation(fs, programs, key);
    // NewFolder and NewFile may come without a source; the source folder is then left unset.
    if (source) {
        operation->setSrcRep(source->sharedAs<KSFileRep>());
        // One folder serves all names, taken from the entry the selection was started on.
        operation->setSrcDir(parentPathOf(source));
        // The commands run in the entries' folder; the top folder has none above it.
        if (!names.isEmpty() && operation->srcDir().isEmpty() && refusal.isEmpty())
            refusal = noFolderText(source->filename());
    }
    operation->setNames(names);
    operation->setEntryPaths(paths);
    // What setTargetDir receives depends on the code: Duplicate passes a bare file name, Destroy
    // passes nothing and keeps the entry instead, and the others pass the target's full path. Code
    // that reads targetDir() has to know which operation it is in.
    switch (op) {
    case Code::Destroy:
        if (target)
            operation->setTargetRep(target->sharedAs<KSFileRep>());
        break;
    case Code::Duplicate:
        if (!target)
            return 0;
        // The copy's new name, in the source's folder.
        if (!KSEntryName::isSingle(target->filename()) && refusal.isEmpty())
            refusal = notSingleText(target->filename());
        operation->setTargetDir(target->filename());
        break;
    default:
        if (target)
            operation->setTargetDir(target->fullPath());
        break;
    }
    operation->setRefusal(refusal);
    return runCommand(op, operation, true);
}

// The op given by the caller is a wish: for a link it may be replaced by LoadLinkTarget below.
int KSRexecOperation::loadDirectory(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* directory,
                                    const QString& key, int op)
{
    if (!fs || !directory)
        return 0;
    // A link to a directory is listed through the link when links are not chased anyway.
    if (!programs.chaseLinks && directory->isLink())
        op = Code::LoadLinkTarget;
    auto operation = newOperation(fs, programs, key);
    // Here the source folder is the directory to be listed itself, not the folder above it as in
    // fileOp.
    operation->setSrcDir(directory->fullPath());
    return runCommand(op, operation, true);
}

// A host without a df command does not end in a silent 0. The operation is launched with a
// refusal, so that the user gets to read why nothing is shown.
int KSRexecOperation::getFileSystemInfoFor(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* rep,
                                           const QString& key)
{
    if (!fs || !rep)
        return 0;
    auto operation = newOperation(fs, programs, key);
    operation->setSrcDir(rep->fullPath());
    if (programs.dfCommand.isEmpty())
        operation->setRefusal(QStringLiteral("The free space of this host cannot be shown: no df command works there"));
    return runCommand(Code::LoadFileSystemInfo, operation, true);
}

int KSRexecOperation::getSizeInfoFor(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* rep,
                                     const QString& key)
{
    if (!fs || !rep)
        return 0;
    auto operation = newOperation(fs, programs, key);
    operation->setSrcDir(rep->fullPath());
    return runCommand(Code::Sizing, operation, true);
}

// The path goes in whole as the source folder. No entry names are collected, so the test for
// single names does not apply here.
int KSRexecOperation::setGroup(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, const QString& group,
                               const QString& path, const QString& key)
{
    if (!fs)
        return 0;
    auto operation = newOperation(fs, programs, key);
    operation->setGroupName(group);
    operation->setSrcDir(path);
    if (programs.chgrpPath.isEmpty())
        operation->setRefusal(QStringLiteral("No chgrp program was found on this host"));
    return runCommand(Code::SetGroup, operation, true);
}

// A single refusal reaches the user, in this order: a bad name, then a missing folder, then a
// missing chmod program. Each later test looks whether the text is still empty before it writes
// its own.
int KSRexecOperation::setPerms(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, int permissions,
                               KSFileRep* rep, bool recursive, int changedFlag, const QString& key)
{
    if (!fs || !rep)
        return 0;
    QStringList names;
    QStringList paths;
    QString refusal;
    collect(rep->assembleFiles(), fs, &names, &paths, &refusal);
    if (names.isEmpty())
        return 0;
    auto operation = newOperation(fs, programs, key);
    operation->setSrcDir(parentPathOf(rep));
    operation->setNames(names);
    operation->setEntryPaths(paths);
    operation->setRecursiveFlag(recursive ? 1 : 0);
    // The class name is needed: this launcher is also called setPerms and hides the inherited
    // setter of that name.
    operation->KSConnection::setPerms(permissions);
    operation->setChangedFlag(changedFlag);
    if (operation->srcDir().isEmpty() && refusal.isEmpty())
        refusal = noFolderText(rep->filename());
    if (programs.chmodPath.isEmpty() && refusal.isEmpty())
        refusal = QStringLiteral("No chmod program was found on this host");
    operation->setRefusal(refusal);
    return runCommand(Code::SetPermissions, operation, true);
}

// Renames exactly one entry, so the names and the paths are lists of one.
int KSRexecOperation::changeName(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, KSFileRep* rep,
                                 const QString& newName, const QString& key)
{
    if (!fs || !rep)
        return 0;
    auto operation = newOperation(fs, programs, key);
    operation->setSrcDir(parentPathOf(rep));
    operation->setNames({rep->filename()});
    operation->setEntryPaths({rep->fullPath()});
    // The bare new name, not a path. The entry stays in its folder, and a new name such as "b/c"
    // is refused below instead of moving it.
    operation->setTargetDir(newName);
    if (operation->srcDir().isEmpty())
        operation->setRefusal(noFolderText(rep->filename()));
    else if (!KSEntryName::isSingle(rep->filename()))
        operation->setRefusal(notSingleText(rep->filename()));
    else if (!KSEntryName::isSingle(newName))
        operation->setRefusal(notSingleText(newName));
    return runCommand(Code::Rename, operation, true);
}

// Takes both texts as they are given, with no entry behind them and no test for single names,
// because a link may point to any path.
int KSRexecOperation::makeSymbolicLink(KSFileSystemRep* fs, const KSRexecHostPrograms& programs, const QString& target,
                                       const QString& linkPath, const QString& key)
{
    if (!fs || target.isEmpty() || linkPath.isEmpty())
        return 0;
    auto operation = newOperation(fs, programs, key);
    // The path list carries what the link points to, and the target folder carries the link's own
    // path. The flag marks that second meaning, since a Link from fileOp puts the target's full
    // path there.
    operation->setEntryPaths({target});
    operation->setTargetDir(linkPath);
    operation->setLinksAtExactPath(true);
    return runCommand(Code::Link, operation, true);
}

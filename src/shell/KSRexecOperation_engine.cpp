// The shell operation's answers to the engine's walks and transfer: changing directory,
// testing for a link, listing a directory inside a walk, making links and directories.
#include "shell/KSRexecOperation.h"

#include "engine/KSFileHandle.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "shell/KSRexecFileRep.h"
#include "util/KSStringAdditions.h"

using Code = KSOperationCode;
using Result = KSResultCode;
using A = KSShellArgument;

namespace {

// Gives an empty string for a null entry and for one that has no parent.
QString parentPathOf(const KSFileRep* rep)
{
    const KSFileRep* up = rep ? rep->parent() : nullptr;
    return up ? up->fullPath() : QString();
}

} // namespace

// Runs in the given handle's shell, or in the target handle's when none is given, so a walk can
// move the shell it is working with.
int KSRexecOperation::cdToDir(const QString& path, KSFileHandle* handle)
{
    QVariant answer;
    const int run = runTemplate(handle ? handle : targetHandle().get(), QStringLiteral("cdtodir"), {A::name(path)},
                                &answer);
    if (stopped() || run == Result::Killed)
        return Result::Killed;
    // A finished run is not enough: the answer itself must begin with "0". Any other answer, an
    // empty one included, ends in Failed, and no error line is added for it.
    const QByteArray bytes = answer.toByteArray();
    if (run == Result::Done && bytes.startsWith('0'))
        return Result::Done;
    if (run != Result::Done)
        appendErrorLine(answerText(answer));
    return Result::Failed;
}

// Answers 1 or 0, not a result code. A null entry, a missing handle and a failed run all count as
// "not a link".
int KSRexecOperation::checkLinkFor(KSFileRep* rep)
{
    if (!rep || allocateHandle() != Result::Done || !targetHandle())
        return 0;
    QVariant answer;
    if (runTemplate(targetHandle().get(), QStringLiteral("checklink"),
                    {A::name(parentPathOf(rep)), A::name(rep->filename())}, &answer) != Result::Done)
        return 0;
    const QString text = answerText(answer);
    // Only the first line is looked at, and its last character decides. For "docs@\n" lineEnd is 5
    // and the character at 4 is "@", so the answer is 1. Without a line end lineEnd is -1, and for
    // an empty first line it is 0; both give 0 and keep the index below valid.
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    return lineEnd > 0 && text.at(lineEnd - 1) == QLatin1Char('@') ? 1 : 0;
}

int KSRexecOperation::fetchListing(KSFileHandle* handle, KSFileSystemRep* fs, const KSRexecHostPrograms& programs,
                                   const QString& path, bool chase, bool needCD, QByteArray* listing)
{
    const QString linkFlag = chase ? programs.linkFlag : QString();
    QVariant answer;
    int run;
    // Both templates take the same five values but in a different order: the path comes first when
    // the shell changes directory, and after the flags when ls gets it as an argument. An empty
    // linkFlag still takes its place in the list.
    if (needCD) {
        run = runTemplate(handle, QStringLiteral("filelist_cd"),
                          {A::name(path), A::program(programs.lsPath), A::word(programs.lsFlags), A::word(linkFlag),
                           A::program(programs.uuencodePath)},
                          &answer);
    } else {
        run = runTemplate(handle, QStringLiteral("filelist"),
                          {A::program(programs.lsPath), A::word(programs.lsFlags), A::word(linkFlag), A::name(path),
                           A::program(programs.uuencodePath)},
                          &answer);
    }
    Q_UNUSED(fs);
    // Tested before the other failures, so that a stopped run is reported as Killed and adds no
    // error line.
    if (stopped() || run == Result::Killed)
        return Result::Killed;
    if (run != Result::Done) {
        appendErrorLine(answerText(answer));
        return Result::Failed;
    }
    *listing = answer.toByteArray();
    // Error text held by the operation turns even a finished run into Failed. *listing is filled
    // by then, so callers must go by the result.
    return errorString().isEmpty() ? Result::Done : Result::Failed;
}

// Loads one directory in the middle of a walk, on the operation's own handles and without starting
// another operation.
int KSRexecOperation::synchronousValidate(KSFileRep* directory, bool chaseLinks, bool needCD)
{
    if (!directory)
        return Result::Failed;
    const bool fromSource = srcConnectionObject() && directory->fsRep() == srcConnectionObject();
    KSFileSystemRep* fs = fromSource ? srcConnectionObject() : connectionObject();
    // A stop is passed on as it is. Every other failure to get a handle becomes ConnectionFailed,
    // which sets it apart from a listing that failed.
    const int allocated = allocateHandle();
    if (allocated != Result::Done)
        return allocated == Result::Killed ? Result::Killed : Result::ConnectionFailed;
    KSFileHandle* handle = fromSource && srcHandle() ? srcHandle().get() : targetHandle().get();
    // The checking walks of downloads and host-to-host copies list links as links.
    const bool chase = chaseLinks && op() != Code::RemoteToLocalCheck && op() != Code::RemoteToRemoteCheck;
    QByteArray listing;
    const int fetched = fetchListing(handle, fs, m_programs, directory->fullPath(), chase, needCD, &listing);
    if (fetched != Result::Done)
        return fetched;
    // An empty answer, or one that starts with a zero byte, is not parsed. It counts as Done, but
    // the directory is not marked Known here.
    if (listing.isEmpty() || listing.at(0) == '\0')
        return Result::Done;
    QString error;
    // The error text is reported whatever the outcome was; whether the call succeeds depends on
    // Replaced alone.
    const int installed = KSRexecFileRep::parseData(*directory, listing, Code::LoadDirectory, fs,
                                                    directory->fullPath(), true, &error);
    if (!error.isEmpty())
        appendErrorLine(error);
    if (installed != KSRexecFileRep::Replaced)
        return Result::Failed;
    directory->setRepStatus(KSRepStatus::Known, false);
    return Result::Done;
}

int KSRexecOperation::createSymbolicLinkFor(KSFileRep* rep)
{
    const int code = op();
    if (code != Code::LocalToRemoteTransfer && code != Code::SaveBackTransfer && code != Code::RemoteToRemoteTransfer)
        return KSConnection::createSymbolicLinkFor(rep);
    if (!rep)
        return Result::Failed;
    // The new link goes into the target folder under the entry's own name: "/home/a" and "cur"
    // give "/home/a/cur". What it points to is passed on as the entry holds it, not joined to any
    // folder.
    const QChar separator = rep->fsRep() ? rep->fsRep()->separatorChar() : QLatin1Char('/');
    const QString linkPath = KSStringAdditions::stringByAppendingPathComponent(targetDir(), rep->filename(), separator);
    return runEmptyAnswerTemplate(QStringLiteral("linkfile"), {A::name(rep->linkTo()), A::name(linkPath)});
}

// Silence means success: any text in the answer makes this Failed, even when the run itself
// finished.
int KSRexecOperation::makeRemoteDirectory(const QString& path)
{
    QVariant answer;
    const int run = runTemplate(targetHandle().get(), QStringLiteral("newfolder"), {A::name(path)}, &answer);
    return run == Result::Done && answerText(answer).isEmpty() ? Result::Done : Result::Failed;
}

int KSRexecOperation::setPremissions(int, KSFileRep*) { return Result::Failed; }

int KSRexecOperation::copyRep(KSFileRep*, const QString&) { return Result::Failed; }

int KSRexecOperation::removeRep(KSFileRep*, KSFileHandle*) { return Result::Failed; }

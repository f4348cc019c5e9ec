// The shell operation's running part: the dispatch on the operation code, the template runner
// on a shell connection, the empty-answer rule and the kill. The launchers are in
// KSRexecOperation_launch.cpp, the chmod mode text in KSRexecOperation_perms.cpp and the
// engine's primitives in KSRexecOperation_engine.cpp.
#include "shell/KSRexecOperation.h"

#include "engine/KSFileHandle.h"
#include "engine/KSThreadArgument.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "util/KSLog.h"

#include <algorithm>

using Code = KSOperationCode;
using Result = KSResultCode;

KSRexecOperation::KSRexecOperation(const QString& key, KSFileSystemRep* connectionObject)
    : KSConnection(key, connectionObject)
{
}

KSRexecOperation::~KSRexecOperation()
{
    // The pool belongs to the file system, which outlives its operations.
    releaseHandle();
    if (!m_localCompressErrorFile.isEmpty() && connectionObject())
        connectionObject()->removeTempFile(m_localCompressErrorFile);
}

int KSRexecOperation::runCommand(int op, const std::shared_ptr<KSRexecOperation>& operation, bool detach)
{
    // The code goes in before the thread starts, so that the worker finds it set. Without detach
    // nothing is run here, yet the answer is still 1.
    operation->setOp(op);
    if (detach)
        KSThreadArgument::newThreadForOp(op, operation, QVariant(), operation->connectionKey());
    return 1;
}

int KSRexecOperation::executeThreadCommand(const QString&, int op, const QVariant&, QVariant* returnObject)
{
    if (op == Code::ShellEncoderStep || op == Code::ShellRemoteCopyStep) {
        // The transfer's helper threads: shell transfers start them; nothing to run here.
        return 3;
    }
    const int result = _runCommand(op, returnObject);
    // Released here on every outcome, which is why the early returns in _runCommand() and its
    // helpers do no cleanup of their own.
    releaseHandle();
    return result;
}

// --- The runner -------------------------------------------------------------------------

int KSRexecOperation::runTemplate(KSFileHandle* handle, const QString& command, const QList<KSShellArgument>& args,
                                  QVariant* answer)
{
    QVariant ignored;
    QVariant& out = answer ? *answer : ignored;
    KSFileSystemRep* fs = connectionObject();
    if (!fs || !handle) {
        out = QStringLiteral("No shell connection to run %1 on").arg(command);
        return Result::Failed;
    }
    const CommandParser::Result run = CommandParser::runWithConnection(*fs, *handle, &out, command, args);
    // A read the kill broke off says nothing of the host's.
    if (run != CommandParser::Success && stopped())
        return Result::Killed;
    // A run that succeeded stays Done even when a stop arrived meanwhile; callers that must not
    // report it then ask stopped() themselves, as judgeEmptyAnswer() does.
    return run == CommandParser::Success ? Result::Done : Result::Failed;
}

// --- Answers ------------------------------------------------------------------------------

QString KSRexecOperation::answerText(const QVariant& answer) const
{
    // Byte answers end at their first NUL, so "ab\0cd" reads as "ab"; without a NUL the whole
    // array counts. Other types, such as the message runTemplate() makes without a connection, are
    // text already.
    if (answer.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = answer.toByteArray();
        const qsizetype end = bytes.indexOf('\0');
        const QByteArray text = end < 0 ? bytes : bytes.left(end);
        const KSFileSystemRep* fs = connectionObject();
        return fs ? fs->convertStringFromExternalEncodingCString(text.constData(), text.size())
                  : QString::fromUtf8(text);
    }
    return answer.toString();
}

void KSRexecOperation::appendErrorLine(const QString& text)
{
    QString line = text;
    // Only trailing line ends go: "cp: denied\r\n" is added as a line feed and "cp: denied". Text
    // made of line ends alone adds nothing, so errorString() can stay empty.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    if (line.isEmpty())
        return;
    appendErrorText(QStringLiteral("\n"));
    appendErrorText(line);
}

int KSRexecOperation::judgeEmptyAnswer(int runResult, const QVariant& answer)
{
    if (runResult == Result::Killed || stopped())
        return Result::Killed;
    const QString text = answerText(answer);
    // Silence means success only if the run itself was Done; a failed run without text gets a
    // stock sentence, so that the error is never blank. Text after a Done run, say "mv: a:
    // denied", still gives Failed.
    if (runResult == Result::Done && text.isEmpty())
        return Result::Done;
    if (text.isEmpty())
        appendErrorLine(QStringLiteral("The shell gave no answer"));
    else
        appendErrorLine(text);
    return Result::Failed;
}

int KSRexecOperation::runEmptyAnswerTemplate(const QString& command, const QList<KSShellArgument>& args)
{
    QVariant answer;
    const int run = runTemplate(targetHandle().get(), command, args, &answer);
    return judgeEmptyAnswer(run, answer);
}

// --- The dispatch -------------------------------------------------------------------------

namespace {

using A = KSShellArgument;

// A folder as the target of several names: "folder/", so that with one name the command
// puts it into the folder and never gives it the folder's name.
QString asFolder(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

} // namespace

// Borrows a connection, then runs the branch for the code. Branches that yield data (listing, free
// space, size) fill the answer place and return themselves; those that only change something on
// the host break to the common end, which stores the error text.
int KSRexecOperation::_runCommand(int op, QVariant* returnObject)
{
    QVariant ignored;
    QVariant& answerPlace = returnObject ? *returnObject : ignored;

    const int allocated = allocateHandle();
    if (allocated != Result::Done) {
        answerPlace = errorString();
        return allocated == Result::Killed ? Result::Killed : Result::ConnectionFailed;
    }
    if (!m_refusal.isEmpty()) {
        appendErrorLine(m_refusal);
        answerPlace = errorString();
        return Result::Failed;
    }

    const KSRexecHostPrograms& p = m_programs;
    int result = Result::Done;
    switch (op) {
    case Code::LoadDirectory:
    case Code::LoadLinkTarget: {
        QByteArray listing;
        // LoadLinkTarget follows links whatever the host setting says; a plain load follows them
        // only when chaseLinks is set.
        const bool chase = op == Code::LoadLinkTarget || p.chaseLinks;
        result = fetchListing(targetHandle().get(), connectionObject(), p, srcDir(), chase, false, &listing);
        if (result == Result::Done)
            answerPlace = listing;
        else
            answerPlace = errorString();
        return result;
    }
    case Code::LoadFileSystemInfo: {
        QVariant answer;
        const int run = runTemplate(targetHandle().get(), p.usesLongDF ? QStringLiteral("longdf") : QStringLiteral("df"),
                                    {A::word(p.dfCommand), A::name(srcDir())}, &answer);
        if (run == Result::Killed || stopped())
            return Result::Killed;
        if (run != Result::Done)
            appendErrorLine(answerText(answer));
        answerPlace = run == Result::Done ? answer : QVariant(errorString());
        return errorString().isEmpty() ? Result::Done : Result::Failed;
    }
    case Code::SetPermissions:
        result = runEmptyAnswerTemplate(QStringLiteral("setpermissions"),
                                        {A::name(srcDir()), A::program(p.chmodPath),
                                         A::word(recursiveFlag() ? QStringLiteral("-R") : QString()),
                                         A::word(getPermString(perms(), changedFlag())), A::names(m_names)});
        break;
    // targetDir() carries the new name here, not a folder.
    case Code::Rename:
        // The new name twice for the test that it is free, the old name, the new name.
        result = runEmptyAnswerTemplate(QStringLiteral("changename"),
                                        {A::name(srcDir()), A::name(targetDir()), A::name(targetDir()),
                                         A::names(m_names), A::name(targetDir())});
        break;
    case Code::Sizing: {
        QVariant answer;
        const int run = runTemplate(targetHandle().get(), QStringLiteral("findsize"), {A::name(srcDir())}, &answer);
        // Tested before the answer is read, so that a count cut short is not given out as the
        // size. Any status but 1 counts as stopped here, while stopped() looks for 0 alone.
        if (connStatus() != 1)
            return Result::Killed;
        const QString text = answerText(answer).trimmed();
        // The leading digit tells a count from a complaint: "5120" is stored as the size, "du: x:
        // denied" becomes the error text. The test for empty text must come before at(0).
        if (run == Result::Done && !text.isEmpty() && text.at(0).isDigit()) {
            answerPlace = text;
            return Result::Done;
        }
        appendErrorLine(text.isEmpty() ? QStringLiteral("The size of %1 could not be counted").arg(srcDir()) : text);
        answerPlace = errorString();
        return Result::Failed;
    }
    case Code::Move:
        result = runEmptyAnswerTemplate(QStringLiteral("movefile"),
                                        {A::name(srcDir()), A::names(m_names), A::name(asFolder(targetDir()))});
        break;
    // A copy goes into a folder, so its target gets the trailing slash. A duplicate's target is
    // the new entry itself; with a slash it would be taken for a folder of that name.
    case Code::Copy:
    case Code::Duplicate:
        result = runEmptyAnswerTemplate(QStringLiteral("copyfile"),
                                        {A::name(srcDir()), A::program(p.cpPath), A::word(p.cpFlags), A::names(m_names),
                                         A::name(op == Code::Copy ? asFolder(targetDir()) : targetDir())});
        break;
    // Full paths are used, not m_names, because a relative symbolic link is resolved from the
    // folder the link lies in. With m_linksAtExactPath the target is the link's own path and must
    // not gain a slash.
    case Code::Link:
        result = runEmptyAnswerTemplate(QStringLiteral("linkfile"),
                                        {A::names(m_entryPaths),
                                         A::name(m_linksAtExactPath ? targetDir() : asFolder(targetDir()))});
        break;
    case Code::Destroy:
        result = runDelete();
        if (result == Result::Done)
            return result;
        break;
    case Code::Compress:
        result = runArchive(true);
        break;
    case Code::Decompress:
        result = runArchive(false);
        break;
    case Code::NewFolder:
        result = runEmptyAnswerTemplate(QStringLiteral("newfolder"), {A::name(targetDir())});
        break;
    case Code::NewFile:
        result = runEmptyAnswerTemplate(QStringLiteral("newfile"), {A::name(targetDir())});
        break;
    case Code::SetGroup:
        result = runEmptyAnswerTemplate(QStringLiteral("setgroup"),
                                        {A::program(p.chgrpPath), A::name(groupName()), A::name(srcDir())});
        break;
    case Code::RemoteToLocalCheck:
    case Code::OpenDocumentCheck:
    case Code::LocalToRemoteCheck:
    case Code::SaveBackCheck:
    case Code::RemoteToRemoteCheck:
    case Code::RemoteToLocalTransfer:
    case Code::LocalToRemoteTransfer:
    case Code::OpenDocumentTransfer:
    case Code::SaveBackTransfer:
    case Code::RemoteToRemoteTransfer:
        result = runWalk(op, returnObject);
        break;
    default:
        KSLog::line(KSLog::Always, "KSRexecOperation", "_runCommand", QStringLiteral("Unknown operation!!!"));
        return Result::Done;
    }
    // A stopped operation leaves the answer place as it is; Done and Failed both store the error
    // text, which stays empty when nothing was appended.
    if (result == Result::Killed)
        return result;
    answerPlace = errorString();
    return result;
}

// Sends one command per name and goes on after a failure, so one stubborn entry does not hold up
// the others. Once Failed is set, no later success clears it. The stop is asked before each name,
// so a kill spares the names not yet sent.
int KSRexecOperation::runDelete()
{
    int result = Result::Done;
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        if (stopped())
            return Result::Killed;
        const QString& name = m_names.at(i);
        QVariant answer;
        const int run = runTemplate(targetHandle().get(), QStringLiteral("deletefile"),
                                    {A::name(srcDir()), A::name(name), A::name(name), A::name(name)}, &answer);
        if (run == Result::Killed)
            return Result::Killed;
        const QString text = answerText(answer);
        // Unlike the empty-answer commands, deletefile reports by text: a leading "1" counts as
        // success, and anything else, even silence, as a failure.
        if (run == Result::Done && text.startsWith(QLatin1Char('1')))
            continue;
        appendErrorText(QStringLiteral("\nFailed to delete %1").arg(m_entryPaths.value(i, name)));
        // The shell's own reason, when it gave one (the line before the status digit).
        const qsizetype statusLine = text.lastIndexOf(QLatin1Char('\n'), text.size() - 2);
        // With "rm: a: denied\n0\n" (16 characters) the search starts at index 14, passes over the
        // final line feed and finds the one at 13, which leaves "rm: a: denied". A bare "0\n"
        // finds none, and after a Done run no reason is added.
        const QString reason = statusLine > 0 ? text.left(statusLine) : (run == Result::Done ? QString() : text);
        if (!reason.trimmed().isEmpty())
            appendErrorText(QStringLiteral(": %1").arg(reason.trimmed()));
        result = Result::Failed;
    }
    return result;
}

// Works through the names one by one and gathers the errors, so a bad entry does not hold up the
// rest. The result rests on the error text alone: a failure that appended nothing would be
// answered as Done.
int KSRexecOperation::runArchive(bool compress)
{
    const KSRexecHostPrograms& p = m_programs;
    for (const QString& name : std::as_const(m_names)) {
        if (stopped())
            return Result::Killed;
        QVariant answer;
        int run;
        if (compress) {
            // The archive's name twice for the test that it is free, the archiver, its flags,
            // the archive, the entry, the compressor and the archive again (as "./name", so
            // that the compressor takes no name for an option), and once more: removed when
            // anything failed.
            const QString archive = name + QStringLiteral(".tar");
            run = runTemplate(targetHandle().get(), QStringLiteral("archive_compress_file"),
                              {A::name(srcDir()), A::name(archive), A::name(archive), A::program(p.archiverPath),
                               A::word(p.archiveFlags), A::name(archive), A::name(name), A::program(p.compressPath),
                               A::name(QStringLiteral("./") + archive), A::name(archive)},
                              &answer);
        } else {
            run = runTemplate(targetHandle().get(), QStringLiteral("uncompress_unarchive_file"),
                              {A::name(srcDir()), A::program(p.uncompressPath), A::name(name), A::program(p.archiverPath),
                               A::word(p.unarchiveFlags)},
                              &answer);
        }
        if (run == Result::Killed || stopped())
            return Result::Killed;
        const QString text = answerText(answer);
        // After a Done run an answer of one character or none counts as success; anything longer
        // is taken as the shell's complaint. A failed run without text gets a sentence naming the
        // entry, which also keeps the error text from staying empty.
        if (run != Result::Done || text.size() > 1)
            appendErrorLine(text.isEmpty() ? QStringLiteral("The shell gave no answer for %1").arg(name) : text);
    }
    return errorString().isEmpty() ? Result::Done : Result::Failed;
}

int KSRexecOperation::runWalk(int op, QVariant*)
{
    switch (op) {
    case Code::RemoteToLocalCheck:
    case Code::OpenDocumentCheck:
    case Code::LocalToRemoteCheck:
    case Code::SaveBackCheck:
    case Code::RemoteToRemoteCheck: {
        // The folders come from the reps when there are any; otherwise the values already set
        // remain. For the source it is the folder holding the entry, not the entry itself.
        if (targetRep())
            setTargetDir(targetRep()->fullPath());
        if (srcRep() && srcRep()->parent())
            setSrcDir(srcRep()->parent()->fullPath());
        // Must come before recursiveOp(), so that the walk already sees the link type.
        if (op == Code::OpenDocumentCheck && srcRep() && checkLinkFor(srcRep().get()) == 1)
            srcRep()->setFileType(KSFileType::UnknownLink);
        return recursiveOp(op, targetHandle().get());
    }
    default:
        return executeFileTransfer();
    }
}

// --- The kill -----------------------------------------------------------------------------

void KSRexecOperation::deallocateHandle()
{
    // The status word first, then the connection closed, so that a worker blocked on it
    // returns and sees the stop (a transfer too: it gives its connections back itself).
    KSConnection::deallocateHandle();
}

void KSRexecOperation::reallyDeallocateHandle()
{
    // The source connection is closed too, since a worker may be blocked on it. The local shared
    // pointer keeps the handle alive during closeFile() even if the worker lets go of its own at
    // that moment.
    if (std::shared_ptr<KSFileHandle> handle = srcHandle())
        handle->closeFile();
    KSConnection::reallyDeallocateHandle();
}

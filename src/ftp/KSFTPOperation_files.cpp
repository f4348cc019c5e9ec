// The file operations of an FTP host: renaming (RNFR, RNTO), deleting whole trees (DELE, RMD),
// new folders (MKD), new empty files (a STOR of no bytes) and permissions (SITE CHMOD), with
// their launchers.
//
// The launchers run on the main thread and copy everything the worker needs out of the reps
// into a plan: the folder the commands run in and the names, already in the host's encoding.
// The worker reads only the plan, so a rep is never read or changed off the main thread; the
// completion on the main thread updates the model. A name that cannot go into a command (a CR
// or LF would start a second command on the control connection) is never sent: the operation
// fails with a message saying why, before anything naming it goes out.
//
// A recursive delete lists every folder afresh on the server (a listing shown in a viewer may
// be old) and works on the names exactly as the listing gave them. It enters only entries the
// listing calls plain folders: a symbolic link is removed with DELE and never entered, so the
// files it points at stay; ".", "..", names that are one of them once blanks around them are
// trimmed, and names holding "/" are never entered or sent. After every change of folder it
// asks the server where it is, and stops when that is not where it meant to go.
#include "ftp/KSFTPOperation.h"

#include "engine/KSRemoteFileSystemRep.h"
#include "engine/KSThreadArgument.h"
#include "ftp/KSFTPCommandLine.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPListingParser.h"
#include "ftp/KSFTPPathReply.h"
#include "ftp/KSFTPResult.h"
#include "ftp/KSFTPStreamRecord.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSMultipleRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSEntryName.h"
#include "util/KSLog.h"
#include "util/KSPrintableText.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using Code = KSOperationCode;
using Result = KSResultCode;
using ReplyClass = KSFTPReplyClass;

namespace {

std::atomic<int> g_maxDeleteDepth{128};

bool holdsLineBreak(const QByteArray& bytes)
{
    return bytes.contains('\r') || bytes.contains('\n');
}

// The reps an operation on source works on: the selected ones of a selection.
KSFileRepList subjectsOf(KSFileRep* source)
{
    if (!source)
        return {};
    if (source->isMultiple())
        return static_cast<KSMultipleRep*>(source)->selectedArray();
    return {source->sharedAs<KSFileRep>()};
}

QString parentPathOf(const KSFileRep* rep)
{
    const KSFileRep* up = rep ? rep->parent() : nullptr;
    return up ? up->fullPath() : QString();
}

} // namespace

// One entry the worker acts on.
struct KSFTPOperation::PlannedEntry {
    QByteArray name;   // in the host's encoding
    QString shownName; // for messages
    bool descend = false; // a folder (not a link): its contents go first
};

// What the worker needs of the reps, copied on the main thread.
struct KSFTPOperation::FileOperationPlan {
    QString directory; // the folder the commands run in
    QList<PlannedEntry> entries;
    QByteArray newName; // renaming
    int mode = 0;       // permissions
    QString refusal;    // why nothing may be sent (a name that cannot go into a command)
};

int KSFTPOperation::maxDeleteDepth() { return g_maxDeleteDepth.load(); }

void KSFTPOperation::setMaxDeleteDepth(int depth) { g_maxDeleteDepth.store(qMax(1, depth)); }

// --- Command builders ------------------------------------------------------------------------

bool KSFTPOperation::isSingleEntryName(const QByteArray& name)
{
    return KSEntryName::isSingle(name) && !KSEntryName::isDotNameWhenTrimmed(name) && KSFTPCommandLine::isSendable(name);
}

QByteArray KSFTPOperation::commandWithArgument(const char* verb, const QByteArray& argument, QString* error)
{
    if (argument.contains('\0') || holdsLineBreak(argument)) {
        if (error)
            *error = QStringLiteral("The name \"%1\" holds a line break or a NUL character and cannot be sent to the "
                                    "server")
                         .arg(KSPrintableText::from(QString::fromLatin1(argument)));
        return QByteArray();
    }
    QByteArray command(verb);
    command += ' ';
    command += argument;
    if (command.size() > KSFTPCommandLine::kMaxCommandLength) {
        if (error)
            *error = QStringLiteral("The command %1 is longer than %2 characters and cannot be sent to the server")
                         .arg(QString::fromLatin1(verb), QString::number(KSFTPCommandLine::kMaxCommandLength));
        return QByteArray();
    }
    return command;
}

namespace {

// The name in the host's encoding; false with the reason when it cannot go into a command.
bool hostBytesFor(const QString& text, const KSFileSystemRep* fs, QByteArray* bytes, QString* error)
{
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0))) {
        if (error)
            *error = QStringLiteral("The name \"%1\" holds a line break or a NUL character and cannot be sent to the "
                                    "server")
                         .arg(KSPrintableText::from(text));
        return false;
    }
    if (!fs) {
        *bytes = text.toUtf8();
        return true;
    }
    QString reason;
    if (!fs->convertStringToExternalEncoding(text, bytes, &reason)) {
        if (error)
            *error = QStringLiteral("The name \"%1\" cannot be written in the server's character encoding: %2")
                         .arg(KSPrintableText::from(text), reason);
        return false;
    }
    return true;
}

} // namespace

QByteArray KSFTPOperation::commandWithArgument(const char* verb, const QString& argument, const KSFileSystemRep* fs,
                                               QString* error)
{
    QByteArray bytes;
    if (!hostBytesFor(argument, fs, &bytes, error))
        return QByteArray();
    return commandWithArgument(verb, bytes, error);
}

// --- Launchers (main thread) -------------------------------------------------------------------

namespace {

// The entry of a rep in the plan: its name in the host's encoding, or the reason it cannot
// be sent in *refusal.
KSFTPOperation::PlannedEntry planEntry(const KSFileRep& rep, const KSFileSystemRep* fs, QString* refusal)
{
    KSFTPOperation::PlannedEntry entry;
    entry.shownName = rep.filename();
    // Only a folder the listing showed as one is entered; a link to a folder is removed itself.
    entry.descend = rep.isDirectory() && !rep.isLink();
    QString reason;
    if (!hostBytesFor(rep.filename(), fs, &entry.name, &reason)) {
        if (refusal && refusal->isEmpty())
            *refusal = reason;
        return entry;
    }
    if (!KSFTPOperation::isSingleEntryName(entry.name) && refusal && refusal->isEmpty())
        *refusal = QStringLiteral("\"%1\" is not a single file name and is not sent to the server")
                       .arg(KSPrintableText::from(rep.filename()));
    return entry;
}

} // namespace

int KSFTPOperation::startPlanned(KSFTPFileSystemRep* fs, int op, const QString& key, FileOperationPlan plan)
{
    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, fs);
    operation->m_filePlan = std::make_shared<const FileOperationPlan>(std::move(plan));
    return runCommand(op, operation, true);
}

int KSFTPOperation::runCommand(int op, const std::shared_ptr<KSFTPOperation>& operation, bool)
{
    operation->setOp(op);
    // Operations always run in the background: the layer below decides whether on a thread
    // of their own ("UsesThreads").
    KSThreadArgument::newThreadForOp(op, operation, QVariant(), operation->connectionKey());
    return 1;
}

int KSFTPOperation::changeName(KSFTPFileSystemRep* fs, KSFileRep* rep, const QString& newName, const QString& key)
{
    if (!fs || !rep)
        return 0;
    FileOperationPlan plan;
    plan.directory = parentPathOf(rep);
    plan.entries.append(planEntry(*rep, fs, &plan.refusal));
    QString reason;
    if (!hostBytesFor(newName, fs, &plan.newName, &reason)) {
        if (plan.refusal.isEmpty())
            plan.refusal = reason;
    } else if (plan.refusal.isEmpty() && !isSingleEntryName(plan.newName)) {
        plan.refusal = QStringLiteral("\"%1\" is not a single file name").arg(KSPrintableText::from(newName));
    }
    return startPlanned(fs, Code::Rename, key, std::move(plan));
}

int KSFTPOperation::setPerms(KSFTPFileSystemRep* fs, int mode, KSFileRep* rep, bool, int, const QString& key)
{
    if (!fs || !rep)
        return 0;
    // Set-id and sticky bits are rarely changeable through FTP: the user decides.
    for (const KSFileRepPtr& subject : subjectsOf(rep)) {
        if (!KSFTPFileRep::confirmAdvancedPermissions(*subject))
            return 0;
    }
    FileOperationPlan plan;
    plan.directory = parentPathOf(rep);
    plan.mode = mode & 07777;
    for (const KSFileRepPtr& subject : subjectsOf(rep))
        plan.entries.append(planEntry(*subject, fs, &plan.refusal));
    return startPlanned(fs, Code::SetPermissions, key, std::move(plan));
}

int KSFTPOperation::setGroup(KSFTPFileSystemRep* fs, const QString&, KSFileRep* rep, const QString& key)
{
    if (!fs || !rep)
        return 0;
    // FTP cannot change a group: the operation succeeds without doing anything.
    return startPlanned(fs, Code::SetGroup, key, FileOperationPlan());
}

int KSFTPOperation::getFileSystemInfoFor(KSFTPFileSystemRep* fs, KSFileRep* rep, const QString& key)
{
    if (!fs || !rep)
        return 0;
    // FTP has no free-space query: the operation succeeds without an answer.
    return startPlanned(fs, Code::LoadFileSystemInfo, key, FileOperationPlan());
}

int KSFTPOperation::fileOp(KSFTPFileSystemRep* fs, int op, KSFileRep* target, KSFileRep* source, const QString& key)
{
    if (!fs || !source)
        return 0;
    FileOperationPlan plan;
    plan.directory = parentPathOf(source);

    switch (op) {
    case Code::Move:
    case Code::Copy:
    case Code::Duplicate:
        if (fs->maxConnections() <= 1) {
            KSAlertPanel::run(QStringLiteral("Alert"),
                              QStringLiteral("Copy or move operations require at least 2 simultaneous connections. "
                                             "Please check the Connection Preferences Panel"));
            return 0;
        }
        if (op == Code::Duplicate && target)
            target->setIsUpperAscii(source->isUpperAscii());
        if (op != Code::Duplicate && target) {
            // A folder copied or moved into itself would be walked while it grows.
            for (const KSFileRepPtr& subject : subjectsOf(source)) {
                const QString from = subject->fullPath();
                const QString into = target->fullPath();
                if (subject->fsRep() == fs && subject->isDirectory() &&
                    (into == from || into.startsWith(from.endsWith(QLatin1Char('/')) ? from : from + QLatin1Char('/')))) {
                    KSAlertPanel::run(QStringLiteral("Alert"),
                                      QStringLiteral("%1 cannot be copied or moved into itself")
                                          .arg(KSPrintableText::from(from)));
                    return 0;
                }
            }
        }
        break;
    case Code::Link:
        KSAlertPanel::run(QStringLiteral("Alert"), KSFTPFileRep::linkingRefusedText());
        return 0;
    case Code::Destroy:
        for (const KSFileRepPtr& subject : subjectsOf(source))
            plan.entries.append(planEntry(*subject, fs, &plan.refusal));
        break;
    case Code::NewFolder:
    case Code::NewFile:
        if (!target)
            return 0;
        plan.directory = parentPathOf(target);
        plan.entries.append(planEntry(*target, fs, &plan.refusal));
        break;
    case Code::Compress:
    case Code::Decompress:
        break;
    default:
        KSAlertPanel::run(QStringLiteral("Internal Error"), QStringLiteral("Illegal rexec op"));
        return 0;
    }

    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, fs);
    operation->setSrcRep(source->sharedAs<KSFileRep>());
    operation->setSrcDir(plan.directory);
    // A copy from another FTP host reads from that host's pool and settings.
    if (source->fsRep() && source->fsRep() != fs)
        operation->setSrcConnectionObject(source->fsRep());
    if (op != Code::Compress && op != Code::Decompress) {
        operation->setSrcFileReps(source->assembleFiles());
        if (target) {
            operation->setTargetRep(target->sharedAs<KSFileRep>());
            operation->setTargetDir(op == Code::Duplicate ? plan.directory : target->fullPath());
        }
    }
    operation->m_filePlan = std::make_shared<const FileOperationPlan>(std::move(plan));
    return runCommand(op, operation, true);
}

// --- The worker ---------------------------------------------------------------------------------

QString KSFTPOperation::shownName(const QByteArray& name) const
{
    const KSFileSystemRep* fs = connectionObject();
    const QString text = fs ? fs->convertStringFromExternalEncodingCString(name.constData(), name.size())
                            : QString::fromUtf8(name);
    return KSPrintableText::from(text);
}

KSResultCode::Value KSFTPOperation::refuse(const QString& reason)
{
    appendErrorText(reason);
    if (!reason.endsWith(QLatin1Char('\n')))
        appendErrorText(QStringLiteral("\n"));
    return Result::Failed;
}

bool KSFTPOperation::sendNameCommand(const char* verb, const QByteArray& name, KSFTPReplyClass expected)
{
    QString reason;
    const QByteArray command = commandWithArgument(verb, name, &reason);
    if (command.isEmpty()) {
        refuse(reason);
        return false;
    }
    const qsizetype before = errorString().size();
    const KSFTPReply& reply = commandBytes(command, targetHandle().get());
    if (reply.is(expected))
        return true;
    // A read the stop broke off says nothing of the server's; the ending reports the stop.
    if (reply.read == KSFTPReply::Read::Stopped)
        return false;
    // The server's refusal, or why nothing was sent, goes into the error text.
    updateErrorString();
    if (errorString().size() == before) {
        // The server said nothing (it closed the connection): the error still names the step.
        refuse(QStringLiteral("%1 %2 failed: the server did not answer")
                   .arg(QString::fromLatin1(verb), shownName(name)));
    }
    return false;
}

KSResultCode::Value KSFTPOperation::runFileOperation(int op, QVariant* returnObject)
{
    switch (op) {
    case Code::LoadFileSystemInfo:
    case Code::Link:
    case Code::Compress:
    case Code::SetGroup:
    case Code::Decompress:
        // Nothing to do on an FTP host.
        return commonEnding(returnObject);
    case Code::SetPermissions:
    case Code::Rename:
    case Code::Destroy:
    case Code::NewFolder:
    case Code::NewFile: {
        runPlannedOperation(op);
        // Only a kill (or the file system closing) closes the control connection from this side;
        // the kill may still be on its way to the status word when the blocked reply returns.
        const std::shared_ptr<KSFileHandle> control = targetHandle();
        if (control && !control->isValidHandle())
            return Result::Killed;
        return commonEnding(returnObject);
    }
    case Code::Sizing:
        return ksFTPResult(recursiveOp(op, targetHandle().get()));
    case Code::Move:
    case Code::Copy:
    case Code::Duplicate: {
        if (op == Code::Move && srcConnectionObject() && srcConnectionObject() != connectionObject()) {
            refuse(QStringLiteral("Moving between two FTP servers is a copy followed by a delete: copy the files, "
                                  "then delete them"));
            return commonEnding(returnObject);
        }
        // The sending side is a second control connection: to the same server, or to the
        // source's when it is another one.
        const KSResultCode::Value taken = takeSourceConnection(returnObject);
        if (taken != Result::Done)
            return taken;
        servToServCopy(op);
        return commonEnding(returnObject);
    }
    default:
        break;
    }
    if (isTransferCode(op)) {
        if (op == Code::RemoteToRemoteTransfer && !srcHandle()) {
            const KSResultCode::Value taken = takeSourceConnection(returnObject);
            if (taken != Result::Done)
                return taken;
        }
        const KSResultCode::Value result = ksFTPResult(executeFileTransfer());
        if (returnObject && !errorString().isEmpty())
            *returnObject = errorString();
        return result;
    }
    if (isCheckingCode(op))
        return runCheckingPhase(op, returnObject);
    KSLog::error("KSFTPOperation", "_runCommand", QStringLiteral("Unknown operation!!!"));
    return commonEnding(returnObject);
}

KSResultCode::Value KSFTPOperation::runCheckingPhase(int op, QVariant* returnObject)
{
    // Downloads read the source on a connection of their own; a copy between servers reads
    // it on a connection to the source's server.
    if (op == Code::RemoteToLocalCheck || op == Code::OpenDocumentCheck || op == Code::RemoteToRemoteCheck) {
        const KSResultCode::Value taken = takeSourceConnection(returnObject);
        if (taken != Result::Done)
            return taken;
    }
    const KSResultCode::Value result = ksFTPResult(recursiveOp(op, targetHandle().get()));
    if (returnObject && !errorString().isEmpty())
        *returnObject = errorString();
    return result;
}

KSResultCode::Value KSFTPOperation::takeSourceConnection(QVariant* returnObject)
{
    auto* pool = dynamic_cast<KSRemoteFileSystemRep*>(srcConnectionObject() ? srcConnectionObject()
                                                                            : connectionObject());
    QString reason;
    std::shared_ptr<KSFileHandle> second = handleFromPool(pool, reason);
    if (!second) {
        if (stopped())
            return Result::Killed;
        appendErrorText(reason.isEmpty() ? QStringLiteral("No second connection to the server") : reason);
        if (returnObject)
            *returnObject = errorString();
        return Result::ConnectionFailed;
    }
    setSrcHandle(second);
    return Result::Done;
}

void KSFTPOperation::runPlannedOperation(int op)
{
    if (!m_filePlan || m_filePlan->entries.isEmpty()) {
        refuse(QStringLiteral("%1: nothing was given to work on").arg(KSGenericRep::opName(op)));
        return;
    }
    if (!m_filePlan->refusal.isEmpty()) {
        refuse(m_filePlan->refusal);
        return;
    }
    if (m_filePlan->directory.isEmpty()) {
        // The top folder itself: there is no folder above it to run the command in.
        refuse(QStringLiteral("%1 has no folder above it on the server")
                   .arg(KSPrintableText::from(m_filePlan->entries.first().shownName)));
        return;
    }
    if (stopped())
        return;
    switch (op) {
    case Code::SetPermissions:
        changeMode();
        break;
    case Code::Rename:
        renameEntry();
        break;
    case Code::Destroy:
        deleteEntries();
        break;
    case Code::NewFolder:
        makeFolder();
        break;
    case Code::NewFile:
        makeEmptyFile();
        break;
    default:
        break;
    }
}

namespace {

// "CWD <folder> failed" when the server gave no reason of its own.
QString folderRefusal(const QString& folder)
{
    return QStringLiteral("Cannot change to the folder %1").arg(KSPrintableText::from(folder));
}

} // namespace

KSResultCode::Value KSFTPOperation::renameEntry()
{
    const FileOperationPlan& plan = *m_filePlan;
    if (ksFTPResult(cdToDir(plan.directory, targetHandle().get())) != Result::Done) {
        updateErrorString();
        return refuse(folderRefusal(plan.directory));
    }
    if (!sendNameCommand("RNFR", plan.entries.first().name, ReplyClass::Intermediate))
        return Result::Failed;
    if (!sendNameCommand("RNTO", plan.newName, ReplyClass::Completion))
        return Result::Failed;
    return Result::Done;
}

KSResultCode::Value KSFTPOperation::changeMode()
{
    const FileOperationPlan& plan = *m_filePlan;
    if (ksFTPResult(cdToDir(plan.directory, targetHandle().get())) != Result::Done) {
        updateErrorString();
        return refuse(folderRefusal(plan.directory));
    }
    const QByteArray verb = "SITE CHMOD " + QByteArray::number(plan.mode, 8);
    KSResultCode::Value result = Result::Done;
    for (const PlannedEntry& entry : plan.entries) {
        if (stopped())
            break;
        if (!sendNameCommand(verb.constData(), entry.name, ReplyClass::Completion))
            result = Result::Failed;
    }
    return result;
}

KSResultCode::Value KSFTPOperation::makeFolder()
{
    const FileOperationPlan& plan = *m_filePlan;
    if (ksFTPResult(cdToDir(plan.directory, targetHandle().get())) != Result::Done) {
        updateErrorString();
        return refuse(folderRefusal(plan.directory));
    }
    return sendNameCommand("MKD", plan.entries.first().name, ReplyClass::Completion) ? Result::Done : Result::Failed;
}

KSResultCode::Value KSFTPOperation::makeEmptyFile()
{
    const FileOperationPlan& plan = *m_filePlan;
    if (ksFTPResult(cdToDir(plan.directory, targetHandle().get())) != Result::Done) {
        updateErrorString();
        return refuse(folderRefusal(plan.directory));
    }
    return storeEmptyFile(plan.entries.first().name);
}

KSResultCode::Value KSFTPOperation::storeEmptyFile(const QByteArray& name)
{
    KSFileHandle* control = targetHandle().get();
    const QString shown = shownName(name);
    // Binary mode first: some servers answer SIZE only in it.
    commandBytes("TYPE I", control);
    // STOR replaces what is there: a name taken meanwhile (the viewer's listing may be old)
    // keeps its file.
    QString reason;
    const QByteArray sizeCommand = commandWithArgument("SIZE", name, &reason);
    if (sizeCommand.isEmpty())
        return refuse(reason);
    if (commandBytes(sizeCommand, control).is(ReplyClass::Completion))
        return refuse(QStringLiteral("%1 already exists on the server and was left as it is").arg(shown));
    if (stopped())
        return Result::Done;

    const KSFTPFileSystemRep* fs = ftpFileSystem();
    std::unique_ptr<KSFTPStreamRecord> stream;
    if (fs && fs->isPassive()) {
        stream = getPassivedataConn(control);
        if (!stream)
            return refuse(QStringLiteral("No data connection to the server for %1").arg(shown));
        if (!sendNameCommand("STOR", name, ReplyClass::Preliminary)) {
            stream.reset();
            closeData();
            return Result::Failed;
        }
    } else {
        if (initConn(control) != Result::Done) {
            updateErrorString();
            return refuse(QStringLiteral("No data connection to the server for %1").arg(shown));
        }
        if (!sendNameCommand("STOR", name, ReplyClass::Preliminary)) {
            closeData();
            return Result::Failed;
        }
        stream = dataConn("w");
        if (!stream) {
            closeData();
            return refuse(QStringLiteral("The server did not open the data connection for %1").arg(shown));
        }
    }
    // No bytes: closing the data connection ends the file.
    stream.reset();
    closeData();
    if (getReply(false, control).is(ReplyClass::Completion) && (code() == 226 || code() == 250))
        return Result::Done;
    updateErrorString();
    return refuse(QStringLiteral("The server did not confirm the new file %1").arg(shown));
}

// --- Deleting ------------------------------------------------------------------------------------
//
// The walk changes into each folder by its name and back with CDUP, and checks after every
// change where the server says it now is (PWD): a server may read a name other than the
// listing spelled it (one that trims blanks reads " .." as ".."), and a folder entered may be
// a link that leads elsewhere, from where CDUP climbs into the link target's parent. Once the
// server is not where the walk expects, the walk stops and sends nothing more, so that no
// DELE or RMD ever reaches a file outside the folder the delete was given.

namespace {

// The path of the entry name inside the folder at parent, as a server with UNIX paths spells it.
QByteArray childPath(const QByteArray& parent, const QByteArray& name)
{
    return parent.endsWith('/') ? parent + name : parent + '/' + name;
}

// Whether the folder the server reports after "CWD name" is the one the walk meant to enter.
// With UNIX paths it must be the entry inside the current folder. A server that spells its
// paths another way (VMS, say) can only be checked for not having stayed where it was or
// having climbed back into a folder the walk came through.
bool arrivedInside(const QByteArray& reported, const QList<QByteArray>& trail, const QByteArray& name)
{
    const QByteArray& here = trail.last();
    if (here.startsWith('/'))
        return reported == childPath(here, name);
    return !trail.contains(reported);
}

} // namespace

std::optional<QByteArray> KSFTPOperation::serverFolder()
{
    if (!commandBytes("PWD", targetHandle().get()).is(ReplyClass::Completion))
        return std::nullopt;
    bool absolute = false;
    std::optional<QByteArray> folder = KSFTPPathReply::parse(m_reply.line, &absolute);
    if (folder && !absolute) {
        // Another path form: the whole quoted text, so that two folders of a VMS server
        // (which the parser cuts to the device) still differ.
        const QByteArray& line = m_reply.line;
        const qsizetype first = line.indexOf('"');
        folder = line.mid(first + 1, line.lastIndexOf('"') - first - 1);
    }
    if (folder && folder->isEmpty())
        return std::nullopt;
    return folder;
}

KSResultCode::Value KSFTPOperation::deleteEntries()
{
    const FileOperationPlan& plan = *m_filePlan;
    if (ksFTPResult(cdToDir(plan.directory, targetHandle().get())) != Result::Done) {
        updateErrorString();
        return refuse(folderRefusal(plan.directory));
    }
    // Where the server itself says the walk starts: its spelling of the folder (links in the
    // path resolved or not) is what every later PWD is compared with.
    QList<QByteArray> trail;
    const bool entersFolders
        = std::any_of(plan.entries.cbegin(), plan.entries.cend(), [](const PlannedEntry& e) { return e.descend; });
    if (entersFolders) {
        const std::optional<QByteArray> start = serverFolder();
        if (!start) {
            updateErrorString();
            return refuse(QStringLiteral("The server does not say which folder it is in (PWD), so no folder in %1 "
                                         "was entered and nothing in one was deleted")
                              .arg(KSPrintableText::from(plan.directory)));
        }
        trail.append(*start);
    }
    for (const PlannedEntry& entry : plan.entries) {
        const KSResultCode::Value result = deleteEntry(entry, trail);
        if (result != Result::Done)
            return result;
    }
    return Result::Done;
}

KSResultCode::Value KSFTPOperation::deleteEntry(const PlannedEntry& entry, QList<QByteArray>& trail)
{
    // A stopped operation sends nothing more; the ending reports the stop.
    if (stopped())
        return Result::Done;
    if (!isSingleEntryName(entry.name))
        return refuse(QStringLiteral("Refusing the name \"%1\": it is not a single file name")
                          .arg(shownName(entry.name)));
    if (!entry.descend)
        return sendNameCommand("DELE", entry.name, ReplyClass::Completion) ? Result::Done : Result::Failed;

    const KSResultCode::Value emptied = deleteFolderContents(entry.name, trail);
    if (emptied != Result::Done || stopped())
        return emptied;
    return sendNameCommand("RMD", entry.name, ReplyClass::Completion) ? Result::Done : Result::Failed;
}

KSResultCode::Value KSFTPOperation::deleteFolderContents(const QByteArray& folderName, QList<QByteArray>& trail)
{
    const QString shownFolder = shownName(folderName);
    const int depth = int(trail.size()) - 1;
    const int maxDepth = maxDeleteDepth();
    if (depth >= maxDepth)
        return refuse(QStringLiteral("%1 lies more than %2 folders deep and was not deleted")
                          .arg(shownFolder, QString::number(maxDepth)));
    KSFileHandle* control = targetHandle().get();
    if (!sendNameCommand("CWD", folderName, ReplyClass::Completion))
        return Result::Failed;
    if (stopped())
        return Result::Done;

    const QByteArray here = trail.last();
    const std::optional<QByteArray> arrived = serverFolder();
    if (!arrived) {
        updateErrorString();
        return refuse(QStringLiteral("After changing into %1 the server did not say where it is (PWD); the delete "
                                     "stopped there and removed nothing in it")
                          .arg(shownFolder));
    }
    if (!arrivedInside(*arrived, trail, folderName)) {
        const QString expected = here.startsWith('/') ? shownName(childPath(here, folderName))
                                                      : QStringLiteral("a folder inside %1").arg(shownName(here));
        return refuse(QStringLiteral("Changing into %1 took the server to %2 instead of %3 (a link, or a name the "
                                     "server reads otherwise); the delete stopped and removed nothing there")
                          .arg(shownFolder, shownName(*arrived), expected));
    }
    trail.append(*arrived);

    const KSFTPFileSystemRep* fs = ftpFileSystem();
    QByteArray listing;
    const KSResultCode::Value listed =
        loadDir(QString(), fs ? fs->dirCommand() : QStringLiteral("LIST"), &listing, control);
    if (listed != Result::Done) {
        if (!stopped()) {
            updateErrorString();
            refuse(QStringLiteral("Cannot list the folder %1").arg(shownFolder));
        }
        return stopped() ? Result::Done : Result::Failed;
    }

    KSFTPListingOptions options;
    options.style = fs ? fs->ftpStyle() : KSFTPListingStyle::UnixWithTotal;
    options.ownerNameLength = fs ? fs->ownerNameLength() : 0;
    QList<KSFTPFileRep::ListedEntry> entries;
    QString listingError;
    if (!KSFTPFileRep::listedEntries(listing, options, &entries, &listingError))
        return refuse(QStringLiteral("Cannot read the listing of %1: %2").arg(shownFolder, KSPrintableText::from(listingError)));

    for (const KSFTPFileRep::ListedEntry& listed : entries) {
        if (stopped())
            return Result::Done;
        PlannedEntry child;
        child.name = listed.name;
        child.shownName = shownName(listed.name);
        child.descend = listed.isPlainFolder;
        const KSResultCode::Value result = deleteEntry(child, trail);
        if (result != Result::Done)
            return result;
    }
    if (stopped())
        return Result::Done;
    // Back to the folder that holds this one, where its RMD is sent; CDUP out of a folder
    // reached through a link would climb into the link target's parent.
    if (!commandBytes("CDUP", control).is(ReplyClass::Completion)) {
        updateErrorString();
        return refuse(QStringLiteral("Cannot return from the folder %1").arg(shownFolder));
    }
    trail.removeLast();
    const std::optional<QByteArray> back = serverFolder();
    if (!back || *back != here) {
        return refuse(QStringLiteral("Leaving %1 took the server to %2 instead of %3; the delete stopped and removed "
                                     "nothing more")
                          .arg(shownFolder, back ? shownName(*back) : QStringLiteral("a folder it did not name"),
                               shownName(here)));
    }
    return Result::Done;
}

// --- The engine's primitives ----------------------------------------------------------------

int KSFTPOperation::removeRep(KSFileRep* rep, KSFileHandle* handle)
{
    if (stopped())
        return Result::Done;
    if (!rep)
        return Result::Failed;
    QString reason;
    const bool isFolder = rep->isDirectory() && !rep->isLink();
    const QByteArray command = commandWithArgument(isFolder ? "RMD" : "DELE", rep->filename(), connectionObject(), &reason);
    if (command.isEmpty())
        return refuse(reason);
    if (commandBytes(command, handle ? handle : targetHandle().get()).is(ReplyClass::Completion))
        return Result::Done;
    updateErrorString();
    return Result::Failed;
}

int KSFTPOperation::makeRemoteDirectory(const QString& path)
{
    QString reason;
    const QByteArray command = commandWithArgument("MKD", path, connectionObject(), &reason);
    if (command.isEmpty())
        return refuse(reason);
    if (commandBytes(command, targetHandle().get()).isPositive())
        return Result::Done;
    updateErrorString();
    return Result::Failed;
}

int KSFTPOperation::setPremissions(int, KSFileRep*) { return Result::Failed; }

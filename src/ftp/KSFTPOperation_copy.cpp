// Copies between FTP servers, or within one over a second control connection, without the
// data passing through this machine: the receiving server opens a passive listener (PASV),
// the sending server is told to connect there (PORT), RETR starts the sender and STOR the
// receiver. The client connects only to its two control peers; the address PASV names is
// handed to the other server and never used here.
//
// The copy arrives under a temporary name and takes its own only when both servers confirmed
// the transfer (226 or 250 on both control connections) and, where both answer SIZE, the
// sizes agree; anything else removes the temporary file, so a file already there under that
// name stays as it was. A move deletes its source only after the copy of the entry was
// confirmed, and then only what it copied.
#include "ftp/KSFTPOperation.h"

#include "engine/KSRemoteFileSystemRep.h"
#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPPassiveReply.h"
#include "ftp/KSFTPResult.h"
#include "ftp/KSFTPStreamRecord.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "util/KSEntryName.h"
#include "util/KSPrintableText.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>

using Code = KSOperationCode;
using Result = KSResultCode;
using ReplyClass = KSFTPReplyClass;

namespace {

bool isTransferCompletion(const KSFTPReply& reply)
{
    return reply.is(ReplyClass::Completion) && (reply.code == 226 || reply.code == 250);
}

bool isLoopback(quint32 address) { return (address >> 24) == 127; }

// An address no other server can be sent to: nowhere (0.0.0.0), every host (multicast,
// broadcast), or the sending server's own loopback when the receiving server is not on it.
bool isUnusableForOtherServer(quint32 address, quint32 receiverPeer)
{
    if (address == 0 || address >= 0xE0000000u)
        return true;
    return isLoopback(address) && !isLoopback(receiverPeer);
}

QString dottedAddress(quint32 address, quint16 port)
{
    return QStringLiteral("%1.%2.%3.%4:%5")
        .arg(QString::number(address >> 24), QString::number((address >> 16) & 0xff),
             QString::number((address >> 8) & 0xff), QString::number(address & 0xff), QString::number(port));
}

// What to do when a server will not take part in a copy between servers.
const QString kFXPAdvice = QStringLiteral(
    "Copies between FTP servers need both servers to allow transfers to and from another server's address "
    "(often called FXP; vsftpd: port_promiscuous and pasv_promiscuous, pure-ftpd: FXP for users). "
    "Ask the server's administrator to allow it, or copy the files to a local folder and from there to the "
    "other server.");

} // namespace

int KSFTPOperation::transferRemoteToRemote(KSFileRep* rep) { return copyRep(rep, QString()); }

int KSFTPOperation::createSymbolicLinkFor(KSFileRep* rep)
{
    if (op() != Code::RemoteToRemoteTransfer || !rep)
        return KSConnection::createSymbolicLinkFor(rep);
    return refuse(QStringLiteral("%1 is a symbolic link, and an FTP server cannot be asked to make one: it was not "
                                 "copied (copy what it points to instead)")
                      .arg(KSPrintableText::from(rep->filename())));
}

// --- One file -------------------------------------------------------------------------------

int KSFTPOperation::copyRep(KSFileRep* rep, const QString& newName)
{
    if (!rep)
        return Result::Failed;
    if (stopped())
        return Result::Killed;
    const std::shared_ptr<KSFileHandle> sender = srcHandle();
    const std::shared_ptr<KSFileHandle> receiver = targetHandle();
    KSFTPFileSystemRep* sourceFS = fileSystemFor(sender.get());
    KSFTPFileSystemRep* targetFS = ftpFileSystem();
    if (!sender || !receiver || !sourceFS || !targetFS)
        return refuse(QStringLiteral("%1 cannot be copied: there is no connection to both servers")
                          .arg(KSPrintableText::from(rep->filename())));

    // The names go into commands in each host's encoding, and only as single entries of
    // their folders.
    QString error;
    const QByteArray retrieve = commandWithArgument("RETR", rep->filename(), sourceFS, &error);
    if (retrieve.isEmpty())
        return refuse(error);
    const QByteArray sourceName = retrieve.mid(5);
    if (!isSingleEntryName(sourceName))
        return refuseUnsafeName(rep->filename(), srcDir());
    const QString finalName = newName.isEmpty() ? rep->filename() : newName;
    const QByteArray store = commandWithArgument("STOR", finalName, targetFS, &error);
    if (store.isEmpty())
        return refuse(error);
    const QByteArray targetName = store.mid(5);
    if (!isSingleEntryName(targetName))
        return refuseUnsafeName(finalName, targetDir());
    const QByteArray partName = '.' + targetName.left(64) + ".part-" +
                                QByteArray::number(QRandomGenerator::global()->generate(), 36);

    // A reply left over from an earlier transfer broken off on either connection (a listing
    // sample, say) would be read as the answer to the next command.
    for (const std::shared_ptr<KSFileHandle>& control : {sender, receiver})
        if (auto* ftp = dynamic_cast<KSFTPFileHandle*>(control.get()); ftp && ftp->persIOBuf())
            ftp->persIOBuf()->discardPending();
    const QString shown = KSPrintableText::from(rep->filename());
    reportProgress(10, std::max(0.0, rep->fSize()), 0, &shown);
    commandBytes("TYPE I", sender.get());
    if (stopped())
        return Result::Killed;
    commandBytes("TYPE I", receiver.get());
    if (stopped())
        return Result::Killed;
    const std::optional<qint64> expected = remoteSize(sourceName, sender.get());
    if (stopped())
        return Result::Killed;

    KSResultCode::Value result = sendBetweenServers(sourceName, partName, shown, expected);
    if (result == Result::Done) {
        if (!sendNameCommand("RNFR", partName, ReplyClass::Intermediate) ||
            !sendNameCommand("RNTO", targetName, ReplyClass::Completion)) {
            appendErrorText(QStringLiteral("\nThe copy of %1 could not take its name on the receiving server\n")
                                .arg(shownName(targetName)));
            result = stopped() ? Result::Killed : Result::Failed;
        }
    }
    if (result == Result::Failed)
        removeQuietly(partName);
    if (stopped())
        return Result::Killed;
    return result;
}

KSResultCode::Value KSFTPOperation::sendBetweenServers(const QByteArray& sourceName, const QByteArray& partName, const QString& shown,
                                       std::optional<qint64> expected)
{
    const std::shared_ptr<KSFileHandle> sender = srcHandle();
    const std::shared_ptr<KSFileHandle> receiver = targetHandle();
    KSFTPFileSystemRep* sourceFS = fileSystemFor(sender.get());
    KSFTPFileSystemRep* targetFS = ftpFileSystem();

    // The address a server's control peer has, as the other server sees it.
    auto peerOf = [](KSFTPFileSystemRep* fs, KSFileHandle* control) -> quint32 {
        if (fs && fs->usesSocks())
            return ntohl(fs->hostAddressing().destinationAddress());
        if (const auto* ftp = dynamic_cast<const KSFTPFileHandle*>(control))
            return ntohl(ftp->peerAddr().sin_addr.s_addr);
        return 0;
    };
    // PASV on one server, and the PORT naming its listener sent to the other. Answers the
    // PORT reply; nullopt when the listener could not be had (the reason is in the error text).
    enum class Step { Done, Refused, Failed };
    QString portRefusal; // the first server's words when it refused PORT
    auto connectDataPath = [&](KSFileHandle* listening, KSFTPFileSystemRep* listeningFS, KSFileHandle* connecting,
                               bool listenerIsReceiver) -> Step {
        const QString listener = listenerIsReceiver ? QStringLiteral("receiving") : QStringLiteral("sending");
        const KSFTPReply& passive = commandBytes("PASV", listening);
        if (stopped())
            return Step::Failed;
        if (!passive.is(ReplyClass::Completion)) {
            updateErrorString();
            refuse(QStringLiteral("\nThe %1 server refused passive mode (PASV), which a copy between servers "
                                  "needs. %2")
                       .arg(listener, kFXPAdvice));
            return Step::Failed;
        }
        const std::optional<KSFTPPassiveReply> address = KSFTPPassiveReply::parse(passive.line);
        if (!address) {
            updateErrorString();
            refuse(QStringLiteral("\nCannot parse PASV response of the %1 server").arg(listener));
            return Step::Failed;
        }
        if (isUnusableForOtherServer(address->address, peerOf(listeningFS, listening))) {
            refuse(QStringLiteral("The %1 server named %2 for the copy of %3, which the other server cannot be "
                                  "sent to; nothing was copied")
                       .arg(listener, dottedAddress(address->address, address->port), shown));
            return Step::Failed;
        }
        const quint32 a = address->address;
        const QByteArray port = "PORT " + QByteArray::number(a >> 24) + ',' + QByteArray::number((a >> 16) & 0xff) +
                                ',' + QByteArray::number((a >> 8) & 0xff) + ',' + QByteArray::number(a & 0xff) + ',' +
                                QByteArray::number(address->port >> 8) + ',' + QByteArray::number(address->port & 0xff);
        const KSFTPReply& ported = commandBytes(port, connecting);
        if (stopped())
            return Step::Failed;
        if (ported.is(ReplyClass::Completion))
            return Step::Done;
        QByteArray words = ported.line;
        while (words.endsWith('\n') || words.endsWith('\r'))
            words.chop(1);
        portRefusal = words.isEmpty() ? QStringLiteral("no answer") : shownName(words);
        if (ported.read != KSFTPReply::Read::Answered) {
            updateErrorString();
            refuse(QStringLiteral("\nServer to Server Transfer Failed: the %1 server did not answer PORT")
                       .arg(listenerIsReceiver ? QStringLiteral("sending") : QStringLiteral("receiving")));
            return Step::Failed;
        }
        return Step::Refused;
    };

    // 1. A passive listener on the receiving server, and the sending server connects there.
    // A sender that will not connect to another address (PORT refused) may still take a
    // connection from one: then the sender listens and the receiver connects.
    bool reversed = false;
    const Step forward = connectDataPath(receiver.get(), targetFS, sender.get(), true);
    if (stopped())
        return Result::Killed;
    if (forward == Step::Failed)
        return Result::Failed;
    const QString senderRefusal = portRefusal;
    if (forward == Step::Refused) {
        const Step backward = connectDataPath(sender.get(), sourceFS, receiver.get(), false);
        if (stopped())
            return Result::Killed;
        if (backward != Step::Done) {
            if (backward == Step::Refused) {
                return refuse(QStringLiteral("\nServer to Server Transfer Failed: the sending server refused to send "
                                             "%1 to the receiving server's address (PORT: \"%2\"), and the receiving "
                                             "server refused to fetch it from the sending server's address (PORT: "
                                             "\"%3\"). %4")
                                  .arg(shown, senderRefusal, portRefusal, kFXPAdvice));
            }
            return refuse(QStringLiteral("\nServer to Server Transfer Failed: the sending server refused to send %1 "
                                         "to the receiving server's address (PORT: \"%2\"), and the other direction "
                                         "could not be set up either. %3")
                              .arg(shown, senderRefusal, kFXPAdvice));
        }
        reversed = true;
    }
    // What a failure later on says first when the servers work the other way round.
    const QString reversedNote =
        reversed ? QStringLiteral("\nThe sending server refused to send %1 to the receiving server's address (PORT: "
                                  "\"%2\"), so the receiving server fetched it instead, and that failed too. %3")
                       .arg(shown, senderRefusal, kFXPAdvice)
                 : QString();

    // 3. The receiver learns that a transfer is coming before the sender is told to send:
    // data that arrives on a connection its server does not yet expect is lost (a server that
    // connects at PORT, or takes connections at once, drops a short file sent before STOR).
    // When the receiver listens, its STOR goes out first and its answer is read later: a server
    // in passive mode answers only once the other's connection came. When the receiver
    // connects, its STOR is answered at once (the listening sender's system takes the
    // connection), and only then is the sender asked for the file.
    const QByteArray storeCommand = "STOR " + partName;
    const QByteArray retrieveCommand = "RETR " + sourceName;
    if (!reversed && targetFS) {
        KSFTPReply unread;
        targetFS->commandWithFlags(storeCommand, 0, receiver.get(), unread, statusAddress());
    }
    auto retrieveRefused = [&](const KSFTPReply& retrieved) {
        const qsizetype before = errorString().size();
        updateErrorString();
        if (errorString().size() == before)
            appendErrorText(QStringLiteral("\nThe sending server did not answer"));
        if (retrieved.read != KSFTPReply::Read::Answered)
            replaceControlConnection(true);
        // The receiver waits for a connection that will not come, or holds one that carries
        // nothing: its connection is given up and a fresh one takes its place.
        replaceControlConnection(false);
        return refuse(reversedNote + QStringLiteral("\n%1 could not be read on the sending server").arg(shown));
    };
    auto storeRefused = [&](const KSFTPReply& stored) {
        const qsizetype before = errorString().size();
        updateErrorString();
        if (errorString().size() == before)
            appendErrorText(QStringLiteral("\nThe receiving server did not answer"));
        // A receiver that refuses a data connection from another address says 425, or keeps
        // waiting for one from its client's address and says nothing.
        const bool silent = stored.read != KSFTPReply::Read::Answered;
        const bool refusedConnection = silent || stored.code == 425 || stored.code == 426;
        if (silent)
            replaceControlConnection(false);
        // The sender is sending, or waiting to: the connection it sends on is given up, and a
        // fresh one takes its place.
        replaceControlConnection(true);
        if (reversed && refusedConnection)
            return refuse(reversedNote + QStringLiteral("\nThe receiving server could not connect to the sending "
                                                         "server for %1")
                                             .arg(shown));
        return refuse(refusedConnection
                          ? QStringLiteral("\nThe receiving server %1 the sending server's data connection for %2. "
                                           "%3")
                                .arg(silent ? QStringLiteral("did not take") : QStringLiteral("refused"), shown,
                                     kFXPAdvice)
                          : QStringLiteral("\nThe receiving server refused to store %1").arg(shown));
    };
    if (!reversed) {
        const KSFTPReply retrieved = commandBytes(retrieveCommand, sender.get());
        if (stopped())
            return Result::Killed;
        if (!retrieved.is(ReplyClass::Preliminary))
            return retrieveRefused(retrieved);
        const KSFTPReply stored = getReply(false, receiver.get());
        if (stopped())
            return Result::Killed;
        if (!stored.is(ReplyClass::Preliminary))
            return storeRefused(stored);
    } else {
        const KSFTPReply stored = commandBytes(storeCommand, receiver.get());
        if (stopped())
            return Result::Killed;
        if (!stored.is(ReplyClass::Preliminary))
            return storeRefused(stored);
        const KSFTPReply retrieved = commandBytes(retrieveCommand, sender.get());
        if (stopped())
            return Result::Killed;
        if (!retrieved.is(ReplyClass::Preliminary))
            return retrieveRefused(retrieved);
    }

    // 4. The servers transfer between themselves; the sending server's control connection says
    // nothing until all was sent, however long that takes (a kill still closes it), and the
    // receiving server's answer follows at once: its usual time-out applies. When the sender
    // connects, one that could not (425) or did not answer may have left the receiver waiting
    // for a connection that never comes: the receiver's answer is not waited for then, and its
    // connection is replaced. When the receiver connects, it already had its connection when
    // it answered STOR.
    const int senderTimeout = sender->idleTimeout();
    sender->setIdleTimeout(0);
    const KSFTPReply sent = getReply(false, sender.get());
    sender->setIdleTimeout(senderTimeout);
    if (stopped())
        return Result::Killed;
    const bool receiverAnswers = sent.read == KSFTPReply::Read::Answered && (reversed || sent.code != 425);
    const KSFTPReply received = receiverAnswers ? KSFTPReply(getReply(false, receiver.get())) : KSFTPReply();
    if (stopped())
        return Result::Killed;
    const bool senderAnswered = sent.read == KSFTPReply::Read::Answered;
    const bool receiverAnswered = receiverAnswers && received.read == KSFTPReply::Read::Answered;

    auto words = [this](const KSFTPReply& reply) {
        QByteArray line = reply.line;
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return line.isEmpty() ? QStringLiteral("nothing") : shownName(line);
    };
    if (!isTransferCompletion(sent) || !isTransferCompletion(received)) {
        if (!senderAnswered)
            replaceControlConnection(true);
        if (!receiverAnswered)
            replaceControlConnection(false);
        return refuse(reversedNote + (reversed ? QStringLiteral("\n") : QString()) +
                      QStringLiteral("%1 was not copied completely: the sending server said \"%2\", "
                                                     "the receiving server \"%3\"")
                                         .arg(shown, words(sent), words(received)));
    }

    // 5. The sizes, where both servers tell them.
    if (expected) {
        const std::optional<qint64> arrived = remoteSize(partName, receiver.get());
        if (stopped())
            return Result::Killed;
        if (arrived && *arrived != *expected) {
            return refuse(QStringLiteral("%1 was not copied completely: %2 bytes arrived of %3")
                              .arg(shown, QString::number(*arrived), QString::number(*expected)));
        }
    }
    return Result::Done;
}

void KSFTPOperation::removeQuietly(const QByteArray& name)
{
    const std::shared_ptr<KSFileHandle> receiver = targetHandle();
    if (stopped() || !receiver || !receiver->isValidHandle())
        return;
    QString ignored;
    const QByteArray remove = commandWithArgument("DELE", name, &ignored);
    if (!remove.isEmpty()) {
        const KSFTPReply saved = m_reply;
        commandBytes(remove, receiver.get());
        m_reply = saved;
    }
}

bool KSFTPOperation::replaceControlConnection(bool sending)
{
    const std::shared_ptr<KSFileHandle> old = sending ? srcHandle() : targetHandle();
    auto* pool = dynamic_cast<KSRemoteFileSystemRep*>(sending && srcConnectionObject() ? srcConnectionObject()
                                                                                         : connectionObject());
    if (!pool)
        return false;
    if (sending)
        setSrcHandle(nullptr);
    else
        setTargetHandle(nullptr);
    if (old) {
        old->closeFile();
        pool->handleReleased(old);
    }
    if (stopped())
        return false;
    QString reason;
    std::shared_ptr<KSFileHandle> fresh = handleFromPool(pool, reason);
    if (!fresh) {
        appendErrorText(QStringLiteral("\nNo new connection to the %1 server: %2")
                            .arg(sending ? QStringLiteral("sending") : QStringLiteral("receiving"), reason));
        return false;
    }
    if (sending)
        setSrcHandle(fresh);
    else
        setTargetHandle(fresh);
    const KSFTPReply saved = m_reply;
    const bool back = ksFTPResult(cdToDir(sending ? srcDir() : targetDir(), fresh.get())) == Result::Done;
    m_reply = saved;
    return back;
}

// --- Move, copy and duplicate ----------------------------------------------------------------

KSResultCode::Value KSFTPOperation::servToServCopy(int op)
{
    if (targetDir().isEmpty()) {
        if (!targetRep())
            return refuse(QStringLiteral("Internal Error: No Target Rep"));
        setTargetDir(targetRep()->fullPath());
    }
    const std::shared_ptr<KSFileHandle> sender = srcHandle();
    const std::shared_ptr<KSFileHandle> receiver = targetHandle();
    if (!sender || !receiver)
        return refuse(QStringLiteral("Copying needs two connections to the server"));
    if (ksFTPResult(cdToDir(srcDir(), sender.get())) != Result::Done) {
        updateErrorString();
        return refuse(QStringLiteral("\nCannot change to the folder %1 on the sending server")
                          .arg(KSPrintableText::from(srcDir())));
    }
    if (ksFTPResult(cdToDir(targetDir(), receiver.get())) != Result::Done) {
        updateErrorString();
        return refuse(QStringLiteral("\nCannot change to the folder %1 on the receiving server")
                          .arg(KSPrintableText::from(targetDir())));
    }
    const QString sourceFolder = srcDir();
    const QString targetFolder = targetDir();
    KSResultCode::Value result = Result::Done;
    for (const KSFileRepPtr& rep : srcFileReps()) {
        if (stopped())
            return Result::Killed;
        // A duplicate takes the name of the target rep made for it.
        const QString newName = op == Code::Duplicate && targetRep() ? targetRep()->filename() : QString();
        setSrcDir(sourceFolder);
        setTargetDir(targetFolder);
        const KSResultCode::Value copied = ksFTPResult(recursiveOp(
            op == Code::Duplicate ? int(Code::Duplicate) : int(Code::Copy), rep.get(), newName, targetHandle().get()));
        if (copied == Result::Killed || stopped())
            return Result::Killed;
        if (copied != Result::Done) {
            result = copied;
            if (op == Code::Move)
                appendErrorText(QStringLiteral("\n%1 was not moved: its copy failed, so it was left where it was\n")
                                    .arg(KSPrintableText::from(rep->filename())));
            continue;
        }
        if (op == Code::Move) {
            setSrcDir(sourceFolder);
            const KSResultCode::Value deleted = deleteCopiedSource(rep.get());
            if (deleted == Result::Killed || stopped())
                return Result::Killed;
            if (deleted != Result::Done)
                result = deleted;
        }
    }
    setSrcDir(sourceFolder);
    setTargetDir(targetFolder);
    reportProgress(4, -1.0, 100, nullptr);
    return result;
}

KSResultCode::Value KSFTPOperation::deleteCopiedSource(KSFileRep* rep)
{
    // The delete walk runs on the sending connection: the handles change places for it.
    const std::shared_ptr<KSFileHandle> sender = srcHandle();
    const std::shared_ptr<KSFileHandle> receiver = targetHandle();
    if (ksFTPResult(cdToDir(srcDir(), sender.get())) != Result::Done) {
        updateErrorString();
        return refuse(QStringLiteral("\n%1 was copied but not removed: its folder %2 could not be entered")
                          .arg(KSPrintableText::from(rep->filename()), KSPrintableText::from(srcDir())));
    }
    setTargetHandle(sender);
    setSrcHandle(receiver);
    // The walk goes over the entries the copy went over, not a new listing: what appeared
    // meanwhile was not copied and stays (its folder then stays too).
    const KSResultCode::Value deleted = ksFTPResult(recursiveOp(Code::Destroy, rep, QString(), sender.get()));
    setSrcHandle(sender);
    setTargetHandle(receiver);
    if (deleted != Result::Done && !stopped())
        appendErrorText(QStringLiteral("\n%1 was copied but not completely removed from its folder\n")
                            .arg(KSPrintableText::from(rep->filename())));
    return deleted;
}

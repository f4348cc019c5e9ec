#include "ftp/KSFTPOperation.h"

#include "ftp/KSFTPFactsReply.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSMacBinaryEncoder.h"
#include "ftp/MacBinarize.h"
#include "ftp/KSFTPResult.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSPrintableText.h"
#include "util/KSStringAdditions.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Downloads. A file is received into a new private file next to its destination (created
// with O_EXCL and mode 0600, so nothing else can be reading or replacing it meanwhile) and
// renamed over the destination only when the transfer is known complete: the data
// connection ended in an orderly way, the server's completion reply is 226 or 250, and the
// byte count agrees with SIZE when the server answered it. Anything else (a broken data
// connection, a 426 or 451 after the data, a short or long file, a kill) removes the partial
// file and leaves whatever was at the destination exactly as it was.

using Result = KSResultCode;
using Code = KSOperationCode;

namespace {

bool isTransferCompletion(int code) { return code == 226 || code == 250; }

// The piece an upload reads from its file and sends at a time.
constexpr qsizetype kSendBufferBytes = 256 * 1024;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A new private file in the folder: its descriptor and path, or -1 with errno set.
int createPrivateFile(const QString& folder, const QString& name, QString* path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = KSStringAdditions::stringByAppendingPathComponent(
            folder,
            QStringLiteral(".%1.part-%2").arg(name.left(64), QString::number(QRandomGenerator::global()->generate(), 36)),
            QLatin1Char('/'));
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

std::optional<qint64> KSFTPOperation::remoteSize(const QByteArray& name, KSFileHandle* control)
{
    KSFTPFileSystemRep* fs = fileSystemFor(control);
    // hasSizeCommand(): 0 not known yet, 1 answers, -1 not available (not asked again).
    if (fs && fs->hasSizeCommand() < 0)
        return std::nullopt;
    QString error;
    const QByteArray sizeCommand = commandWithArgument("SIZE", name, &error);
    if (sizeCommand.isEmpty())
        return std::nullopt;
    const KSFTPReply& reply = commandBytes(sizeCommand, control);
    if (reply.is(KSFTPReplyClass::Completion) && reply.code == 213) {
        if (const std::optional<qint64> size = KSFTPFactsReply::size(reply.line)) {
            if (fs)
                fs->setHasSizeCommand(1);
            return size;
        }
        return std::nullopt;
    }
    // A server that does not know the command at all is not asked again.
    if (fs && reply.answered() && (reply.code == 500 || reply.code == 502))
        fs->setHasSizeCommand(-1);
    return std::nullopt;
}

std::optional<QDateTime> KSFTPOperation::remoteModificationDate(const QByteArray& name, KSFileHandle* control)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    // hasMDTMCommand(): 0 not known yet, 1 answers, -1 not available (not asked again).
    if (!fs || fs->hasMDTMCommand() < 0)
        return std::nullopt;
    QString error;
    const QByteArray mdtm = commandWithArgument("MDTM", name, &error);
    if (mdtm.isEmpty())
        return std::nullopt;
    const KSFTPReply& reply = commandBytes(mdtm, control);
    if (reply.is(KSFTPReplyClass::Completion) && reply.code == 213) {
        if (std::optional<QDateTime> date = KSFTPFactsReply::modificationTime(reply.line)) {
            fs->setHasMDTMCommand(1);
            return date;
        }
        return std::nullopt;
    }
    // A server that does not know the command at all is not asked again; a 550 only says
    // that this name is no plain file.
    if (reply.answered() && (reply.code == 500 || reply.code == 502))
        fs->setHasMDTMCommand(-1);
    return std::nullopt;
}

int KSFTPOperation::transferRemoteToLocal(KSFileRep* rep)
{
    if (!rep)
        return Result::Failed;
    if (connStatus() != 1)
        return Result::Killed;
    KSFTPFileSystemRep* fs = ftpFileSystem();
    const std::shared_ptr<KSFileHandle> control = targetHandle();
    if (!fs || !control)
        return Result::Failed;

    const QString name = rep->filename();
    QString error;
    {
        const QByteArray own = commandWithArgument("RETR", name, fs, &error);
        if (own.isEmpty())
            return refuse(error);
        // A name from a listing is sent back only when it names one entry of the folder.
        if (!isSingleEntryName(own.mid(5)))
            return refuseUnsafeName(name, srcDir());
    }

    // A connection that does not copy links leaves a link out, and says so.
    if (rep->isLink() && !fs->shouldCopyLinks()) {
        appendErrorText(QStringLiteral("%1 is a symbolic link: it was not copied, since this connection does not copy "
                                       "links\n")
                            .arg(KSPrintableText::from(name)));
        return Result::Done;
    }

    // One that does fetches what the link points to from the target's own folder, under the
    // link's name here: the target's folder is listed, the target must be a file in it, and
    // the connection goes there for the transfer and back to this folder afterwards.
    QString fetched = name;
    KSFileRepPtr linkTarget;
    QString linkFolder;
    if (rep->isLink()) {
        const LinkTarget found = findLinkTarget(*rep, control.get());
        if (found.result != Result::Done)
            return found.result;
        linkTarget = found.entry;
        linkFolder = found.folder;
        fetched = linkTarget->filename();
    }
    // Back to the link's folder, whatever became of the transfer.
    auto backFromLinkFolder = [&](KSResultCode::Value result) {
        if (!linkTarget || connStatus() != 1)
            return result;
        const KSFTPReply saved = m_reply;
        const bool back = ksFTPResult(cdToDir(srcDir(), control.get())) == Result::Done;
        m_reply = saved;
        if (!back && result == Result::Done) {
            updateErrorString();
            return refuse(QStringLiteral("\nCannot cd to %1").arg(KSPrintableText::from(srcDir())));
        }
        return result;
    };
    const QByteArray retrieve = commandWithArgument("RETR", fetched, fs, &error);
    if (retrieve.isEmpty())
        return backFromLinkFolder(refuse(error));
    const QByteArray hostName = retrieve.mid(5);
    if (!isSingleEntryName(hostName))
        return backFromLinkFolder(ksFTPResult(refuseUnsafeName(fetched, linkTarget ? linkFolder : srcDir())));
    const KSFileRep* listedEntry = linkTarget ? linkTarget.get() : rep;

    const QString destination = localTargetPath(name);
    command(QStringLiteral("TYPE I"), control.get());
    // A Macintosh server sends the file in MacBinary (header and forks) or its data fork
    // only; what arrives is stored as it is. The replies say nothing worth acting on.
    if (connStatus() == 1 && fs->macBinaryMode() != KSFTPFileSystemRep::NotMacintosh)
        command(m_useMacBinary ? QStringLiteral("MACB E") : QStringLiteral("MACB D"), control.get());
    if (connStatus() != 1)
        return Result::Killed;
    const std::optional<QDateTime> remoteDate = remoteModificationDate(hostName, control.get());
    if (connStatus() != 1)
        return Result::Killed;
    const std::optional<qint64> expected = remoteSize(hostName, control.get());
    if (connStatus() != 1)
        return Result::Killed;
    // The size of a link's listing line is the link's own; the target's comes from its folder.
    m_fileExpectedSize = expected ? double(*expected) : std::max(0.0, listedEntry->fSize());
    reportProgress(8, std::max(0.0, m_fileExpectedSize), 0, &name);

    QString partPath;
    const int fd = createPrivateFile(targetDir(), name, &partPath);
    if (fd < 0) {
        appendErrorText(QStringLiteral("Cannot create a file in %1: %2\n").arg(targetDir(), systemText(errno)));
        return backFromLinkFolder(Result::Failed);
    }
    KSResultCode::Value result = retrieveInto(hostName, fd, destination, expected, control.get());

    if (result == Result::Done) {
        // Never set-uid, set-gid or writable by all; executable only when the server listed it
        // so and the umask allows it.
        const int listed =
            fs->hasPermissions() && listedEntry->permissions() > 0 ? listedEntry->permissions() : 0666;
        const mode_t mode = mode_t(safeLocalPermissions(listed) & 0777) & ~currentUmask();
        if (::fchmod(fd, mode) != 0)
            appendErrorText(QStringLiteral("Could not set the permissions of %1\n").arg(destination));
        // The server's own date of the file (MDTM, in UTC), else the listed one.
        const QDateTime date = remoteDate ? *remoteDate : listedEntry->modifyDate();
        if (date.isValid()) {
            const qint64 ms = date.toMSecsSinceEpoch();
            struct timespec times[2];
            times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
            times[0].tv_nsec = times[1].tv_nsec = long((ms % 1000) * 1000000);
            ::futimens(fd, times);
        }
        // A file that replaces one already there reaches the disk before the rename, so that a
        // crash cannot leave the user's old file replaced by an empty one. A new name loses
        // nothing in a crash and is not waited for: a thousand small files would each wait on
        // the disk (a tree download took three times as long).
        struct stat existing;
        const bool replaces = ::lstat(QFile::encodeName(destination).constData(), &existing) == 0;
        if ((replaces && ::fsync(fd) != 0) || ::close(fd) != 0) {
            appendErrorText(QStringLiteral("Write to %1 failed: %2\n").arg(destination, systemText(errno)));
            result = Result::Failed;
        }
    } else {
        ::close(fd);
    }
    if (result == Result::Done && connStatus() != 1)
        result = Result::Killed;
    if (result == Result::Done &&
        ::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(destination).constData()) != 0) {
        appendErrorText(QStringLiteral("Cannot put the received file at %1: %2\n").arg(destination, systemText(errno)));
        result = Result::Failed;
    }
    if (result != Result::Done)
        ::unlink(QFile::encodeName(partPath).constData());
    return backFromLinkFolder(result);
}

KSFTPOperation::LinkTarget KSFTPOperation::findLinkTarget(const KSFileRep& link, KSFileHandle* control)
{
    LinkTarget found;
    KSFTPFileSystemRep* fs = ftpFileSystem();
    const QString linkPath = KSStringAdditions::stringByAppendingPathComponent(srcDir(), link.filename(), QLatin1Char('/'));
    const QString shownLink = KSPrintableText::from(linkPath);
    QString targetPath = link.fullLinkPath(srcDir());
    if (!targetPath.isEmpty() && !targetPath.startsWith(QLatin1Char('/')))
        targetPath = KSStringAdditions::stringByAppendingPathComponent(srcDir(), targetPath, QLatin1Char('/'));
    while (targetPath.size() > 1 && targetPath.endsWith(QLatin1Char('/')))
        targetPath.chop(1);
    const qsizetype slash = targetPath.lastIndexOf(QLatin1Char('/'));
    const QString targetName = slash >= 0 ? targetPath.mid(slash + 1) : QString();
    found.folder = slash > 0 ? targetPath.left(slash) : QStringLiteral("/");
    const QString shownTarget = KSPrintableText::from(targetPath);
    if (!fs || targetName.isEmpty() || targetName == QLatin1String(".") || targetName == QLatin1String("..")) {
        found.result = refuse(QStringLiteral("Cannot find %1 pointed to by symbolic link %2")
                                  .arg(targetPath.isEmpty() ? QStringLiteral("what is") : shownTarget, shownLink));
        return found;
    }
    // The target's folder as it is now, listed into a folder object of this transfer's own.
    auto folder = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, found.folder, fs);
    QByteArray data;
    const KSResultCode::Value listedFolder = loadDir(found.folder, fs->dirCommand(), &data, control);
    if (connStatus() != 1) {
        found.result = Result::Killed;
        return found;
    }
    if (listedFolder == Result::Done && !data.isEmpty()) {
        KSFTPListingOptions options;
        options.style = fs->ftpStyle();
        options.ownerNameLength = fs->ownerNameLength();
        KSFTPFileRep::parseData(*folder, data, KSOperationCode::LoadDirectory, fs, found.folder, true, options);
    }
    found.entry = listedFolder == Result::Done ? folder->fileWithName(targetName) : nullptr;
    if (!found.entry) {
        found.result = refuse(QStringLiteral("Cannot find %1 pointed to by symbolic link %2").arg(shownTarget, shownLink));
        return found;
    }
    if (found.entry->isLink()) {
        found.result = refuse(QStringLiteral("symbolic link %1 points to %2, another symbolic link: copy that one "
                                             "instead")
                                  .arg(shownLink, shownTarget));
        return found;
    }
    if (found.entry->isDirectory()) {
        found.result = refuse(QStringLiteral("symbolic link %1 points to the folder %2: copy the folder itself "
                                             "instead")
                                  .arg(shownLink, shownTarget));
        return found;
    }
    if (ksFTPResult(cdToDir(found.folder, control)) != Result::Done) {
        found.result = connStatus() != 1 ? Result::Killed : Result::Failed;
        if (found.result == Result::Failed) {
            updateErrorString();
            refuse(QStringLiteral("\nCannot cd to %1").arg(KSPrintableText::from(found.folder)));
        }
        // Back where the walk expects this connection to be.
        const KSFTPReply saved = m_reply;
        cdToDir(srcDir(), control);
        m_reply = saved;
        return found;
    }
    found.result = Result::Done;
    return found;
}

std::unique_ptr<KSFTPStreamRecord> KSFTPOperation::openTransferStream(const QByteArray& transferCommand,
                                                                      const char* mode, const QString& shown,
                                                                      const QString& unansweredText,
                                                                      KSFileHandle* control,
                                                                      KSResultCode::Value* result)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    std::unique_ptr<KSFTPStreamRecord> stream;
    if (fs->isPassive()) {
        stream = getPassivedataConn(control);
        if (!stream) {
            if (connStatus() != 1) {
                *result = Result::Killed;
                return nullptr;
            }
            updateErrorString();
            *result = refuse(QStringLiteral("No data connection for %1").arg(shown));
            return nullptr;
        }
    } else {
        const KSResultCode::Value prepared = initConn(control);
        if (prepared != Result::Done) {
            *result = connStatus() == 1 ? prepared : Result::Killed;
            return nullptr;
        }
    }
    commandBytes(transferCommand, control);
    if (connStatus() != 1) {
        closeData();
        *result = Result::Killed;
        return nullptr;
    }
    if (!m_reply.is(KSFTPReplyClass::Preliminary)) {
        // Refused (550 no such file, 425 no data connection...): the server's words say why.
        closeData();
        const qsizetype before = errorString().size();
        updateErrorString();
        if (errorString().size() == before)
            refuse(unansweredText);
        *result = Result::Failed;
        return nullptr;
    }
    if (!fs->isPassive()) {
        stream = dataConn(mode);
        if (!stream) {
            if (connStatus() == 1)
                abortCommand(QStringLiteral("ABOR"), control, true);
            *result = connStatus() != 1
                          ? Result::Killed
                          : refuse(QStringLiteral("The server did not open the data connection for %1").arg(shown));
            return nullptr;
        }
    }
    return stream;
}

KSResultCode::Value KSFTPOperation::confirmTransfer(KSFileHandle* control, const QString& incompleteText)
{
    const KSFTPReply& completion = getReply(false, control);
    if (connStatus() != 1)
        return Result::Killed;
    if (completion.is(KSFTPReplyClass::Completion) && isTransferCompletion(completion.code))
        return Result::Done;
    const qsizetype before = errorString().size();
    updateErrorString();
    if (errorString().size() == before)
        appendErrorText(QStringLiteral("\nThe server did not confirm the transfer"));
    return refuse(incompleteText);
}

KSResultCode::Value KSFTPOperation::retrieveInto(const QByteArray& hostName, int localFD, const QString& shownPath,
                                                 std::optional<qint64> expected, KSFileHandle* control)
{
    QString error;
    const QByteArray retrieve = commandWithArgument("RETR", hostName, &error);
    if (retrieve.isEmpty())
        return refuse(error);

    KSResultCode::Value opened = Result::Done;
    std::unique_ptr<KSFTPStreamRecord> stream = openTransferStream(
        retrieve, "r", shownName(hostName),
        QStringLiteral("RETR %1 failed: the server did not answer").arg(shownName(hostName)), control, &opened);
    if (!stream)
        return opened;

    qint64 received = 0;
    const KSResultCode::Value reading = receiveBinary(*stream, localFD, shownPath, &received);
    stream.reset();
    closeData();
    if (connStatus() != 1 || reading == Result::Killed)
        return Result::Killed;
    if (m_idleTimedOut)
        return Result::Failed;
    if (reading != Result::Done) {
        // The completion reply after a broken connection is read, so that the control
        // connection stays in step; it changes nothing.
        getReply(false, control);
        if (connStatus() != 1)
            return Result::Killed;
        return refuse(QStringLiteral("%1 was not received completely").arg(shownName(hostName)));
    }
    const KSResultCode::Value confirmed =
        confirmTransfer(control, QStringLiteral("\n%1 was not received completely").arg(shownName(hostName)));
    if (confirmed != Result::Done)
        return confirmed;
    if (expected && received != *expected) {
        return refuse(QStringLiteral("%1: %2 bytes arrived, the server announced %3")
                          .arg(shownName(hostName), QString::number(received), QString::number(*expected)));
    }
    return Result::Done;
}

// --- Uploads ---------------------------------------------------------------------------------
//
// A file is stored under a new temporary name in the target folder and renamed over its own
// name (RNFR, RNTO) only when the server confirmed the transfer with 226 or 250 and every byte
// of the file went out; a file already there under that name is untouched until then, and a
// failed or killed upload removes the temporary file (when the connection still allows it).

int KSFTPOperation::transferLocalToRemote(KSFileRep* rep, double, bool)
{
    if (!rep)
        return Result::Failed;
    if (connStatus() != 1)
        return Result::Killed;
    KSFTPFileSystemRep* fs = ftpFileSystem();
    const std::shared_ptr<KSFileHandle> control = targetHandle();
    if (!fs || !control)
        return Result::Failed;

    const QString name = rep->filename();
    QString error;
    const QByteArray finalStore = commandWithArgument("STOR", name, fs, &error);
    if (finalStore.isEmpty())
        return refuse(error);
    const QByteArray hostName = finalStore.mid(5);
    if (!isSingleEntryName(hostName))
        return refuseUnsafeName(name, targetDir());
    const QByteArray partName = '.' + hostName.left(64) + ".part-" +
                                QByteArray::number(QRandomGenerator::global()->generate(), 36);
    const QByteArray store = commandWithArgument("STOR", partName, &error);
    if (store.isEmpty())
        return refuse(error);

    if (rep->isLink() && !fs->shouldCopyLinks()) {
        appendErrorText(QStringLiteral("%1 is a symbolic link: it was not copied, since this connection does not copy "
                                       "links\n")
                            .arg(rep->fullPath()));
        return Result::Done;
    }
    const QString localPath = rep->fullPath();
    // A link reaches this point only when the user chose to copy what it points to; any other
    // entry is opened as it is, never through a link put in its place meanwhile. Without
    // blocking: a named pipe would wait for a writer before the check below could refuse it
    // (reading a plain file is the same either way).
    const int fd = ::open(QFile::encodeName(localPath).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | (rep->isLink() ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        appendErrorText(QStringLiteral("Cannot read %1: %2\n").arg(localPath, systemText(errno)));
        return Result::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        appendErrorText(QStringLiteral("%1 is not a plain file\n").arg(localPath));
        return Result::Failed;
    }
    reportProgress(8, double(st.st_size), 0, &name);
    KSResultCode::Value result = storeFrom(partName, fd, localPath, qint64(st.st_size), control.get());
    ::close(fd);
    if (result == Result::Done) {
        if (!sendNameCommand("RNFR", partName, KSFTPReplyClass::Intermediate) ||
            !sendNameCommand("RNTO", hostName, KSFTPReplyClass::Completion)) {
            appendErrorText(QStringLiteral("\n%1 could not take its name on the server").arg(shownName(hostName)));
            result = connStatus() == 1 ? Result::Failed : Result::Killed;
        }
    }
    if (result != Result::Done && connStatus() == 1 && control->isValidHandle()) {
        QString ignored;
        const QByteArray remove = commandWithArgument("DELE", partName, &ignored);
        if (!remove.isEmpty())
            commandBytes(remove, control.get());
    }
    if (connStatus() != 1) {
        // The kill closed the control connection: the temporary file goes when the item's
        // backup is put back, over a connection of its own.
        m_leftoverPart = partName;
        return Result::Killed;
    }
    return result;
}

bool KSFTPOperation::isMacBinaryOpenFile(int fd, qint64 size)
{
    if (size < MacBinarize::kHeaderLength)
        return false;
    uchar header[MacBinarize::kHeaderLength];
    qsizetype done = 0;
    while (done < MacBinarize::kHeaderLength) {
        const ssize_t n = ::pread(fd, header + done, size_t(MacBinarize::kHeaderLength - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return MacBinarize::isMacBinaryHeader(header, size);
}

KSResultCode::Value KSFTPOperation::storeFrom(const QByteArray& partName, int localFD, const QString& localPath,
                                              qint64 size, KSFileHandle* control)
{
    // MacBinary: a header first, the data (line feeds as carriage returns for text), then
    // zero bytes up to a whole block; a file already in MacBinary form goes as it is.
    std::optional<KSMacBinaryEncoder> encoder;
    if (m_useMacBinary && !isMacBinaryOpenFile(localFD, size)) {
        QString note;
        encoder = KSMacBinaryEncoder::forOpenFile(localFD, localPath, note);
        appendErrorText(note);
        if (!encoder)
            return Result::Failed;
    }
    command(QStringLiteral("TYPE I"), control);
    if (connStatus() != 1)
        return Result::Killed;
    QString error;
    const QByteArray store = commandWithArgument("STOR", partName, &error);
    KSResultCode::Value opened = Result::Done;
    std::unique_ptr<KSFTPStreamRecord> stream = openTransferStream(
        store, "w", localPath, QStringLiteral("STOR of %1 failed: the server did not answer").arg(localPath), control,
        &opened);
    if (!stream)
        return opened;

    qint64 onWire = 0; // with MacBinary's header and padding
    auto send = [&](const char* bytes, qsizetype length) {
        if (length > 0 && !stream->write(QByteArray::fromRawData(bytes, length)))
            return false;
        onWire += length;
        return true;
    };

    // Large pieces: with eight pages a piece the reads, the sends and the progress record per
    // piece held a large upload to about four fifths of the rate of tools that read and send
    // 64 KiB or more at a time.
    QByteArray buffer(kSendBufferBytes, Qt::Uninitialized);
    qint64 sent = 0;
    KSResultCode::Value sending = Result::Done;
    if (encoder && !send(encoder->header().constData(), encoder->header().size())) {
        if (connStatus() == 1)
            appendErrorText(QStringLiteral("The data connection broke before the MacBinary header was sent\n"));
        sending = Result::Failed;
    }
    while (sending == Result::Done && connStatus() == 1) {
        const ssize_t n = ::read(localFD, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            appendErrorText(QStringLiteral("Reading %1 failed: %2\n").arg(localPath, systemText(errno)));
            sending = Result::Failed;
            break;
        }
        if (n == 0)
            break;
        const qsizetype length = encoder ? encoder->encodeData(buffer.data(), qsizetype(n)) : qsizetype(n);
        if (!send(buffer.constData(), length)) {
            if (connStatus() == 1 && stream->timedOut())
                noteIdleTimeout(nullptr); // the server stopped taking the data
            else if (connStatus() == 1)
                appendErrorText(QStringLiteral("The data connection broke after %1 bytes\n").arg(sent));
            sending = Result::Failed;
            break;
        }
        sent += n;
        addTransferredBytes(n);
        const int percent = size > 0 ? int(double(sent) / double(size) * 100.0) : 0;
        reportProgress(8, double(size), percent, nullptr);
    }
    // A file that shrank leaves the header's length unfilled: no padding can make that a
    // MacBinary file, and the size check below fails the upload.
    if (encoder && sending == Result::Done && connStatus() == 1 && encoder->isComplete()) {
        const QByteArray padding = encoder->padding();
        if (!send(padding.constData(), padding.size())) {
            if (connStatus() == 1 && stream->timedOut())
                noteIdleTimeout(nullptr);
            else if (connStatus() == 1)
                appendErrorText(QStringLiteral("The data connection broke after %1 bytes\n").arg(sent));
            sending = Result::Failed;
        }
    }
    stream.reset();
    closeData();
    if (connStatus() != 1)
        return Result::Killed;
    if (m_idleTimedOut)
        return Result::Failed; // a server that stopped reading would only be waited for again
    if (sending != Result::Done) {
        getReply(false, control);
        return connStatus() == 1 ? Result::Failed : Result::Killed;
    }
    const KSResultCode::Value confirmed =
        confirmTransfer(control, QStringLiteral("\n%1 was not sent completely").arg(localPath));
    if (confirmed != Result::Done)
        return confirmed;
    if (sent != size)
        return refuse(QStringLiteral("%1 changed while it was sent (%2 of %3 bytes)")
                          .arg(localPath, QString::number(sent), QString::number(size)));
    // What the server stored, when it tells: a data connection cut on the way (a proxy that
    // closes before it has passed everything on) reaches the server as an orderly end, and
    // the server confirms the shorter file.
    const std::optional<qint64> stored = remoteSize(partName, control);
    if (connStatus() != 1)
        return Result::Killed;
    if (stored && *stored != onWire)
        return refuse(QStringLiteral("%1: the server holds %2 of the %3 bytes sent")
                          .arg(localPath, QString::number(*stored), QString::number(onWire)));
    return Result::Done;
}

// --- The MacBinary question ------------------------------------------------------------------

void KSFTPOperation::preTransferFinished()
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    switch (m_op) {
    case Code::RemoteToLocalCheck:
    case Code::LocalToRemoteCheck:
    case Code::RemoteToRemoteCheck:
        break;
    case Code::OpenDocumentCheck:
    case Code::SaveBackCheck:
        // A document is opened and saved back as the bytes it is.
        m_useMacBinary = false;
        return;
    default:
        return;
    }
    const int mode = fs ? fs->macBinaryMode() : int(KSFTPFileSystemRep::NotMacintosh);
    if (mode == KSFTPFileSystemRep::AlwaysMacBinary) {
        m_useMacBinary = true;
        return;
    }
    if (mode != KSFTPFileSystemRep::AskMacBinary) {
        m_useMacBinary = false;
        return;
    }
    const QString question =
        m_op == Code::RemoteToLocalCheck
            ? QStringLiteral("Would you like to transfer the file(s) in MacBinary format?\nOtherwise only the data fork "
                             "will be transferred")
            : QStringLiteral("Would you like to convert the file(s) to MacBinary format during transfer?\nIt will "
                             "assign Type and Creator, also preserve the file modification time");
    const QString answer = KSAlertPanel::run(QStringLiteral("Alert"), question,
                                             {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Always")});
    m_useMacBinary = answer != QLatin1String("No");
    if (answer == QLatin1String("Always"))
        fs->setMacBinaryMode(KSFTPFileSystemRep::AlwaysMacBinary);
}

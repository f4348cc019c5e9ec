// The FTP operation's control connection: commands and replies, the abort sequence, changing
// directory (with stepping) and the error text of a refused command.
#include "ftp/KSFTPOperation.h"

#include "ftp/KSFTPCommandLine.h"
#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPPathReply.h"
#include "ftp/KSFTPResult.h"
#include "ftp/KSFTPSystemError.h"
#include "util/KSLog.h"

#include <QStringList>

#include <sys/socket.h>

namespace {

enum TelnetByte : char {
    IAC = char(255),
    IP = char(244),
    DM = char(242),
};

} // namespace

const KSFTPReply& KSFTPOperation::command(const QString& text) { return command(text, targetHandle().get()); }

const KSFTPReply& KSFTPOperation::command(const QString& text, KSFileHandle* handle)
{
    // In the encoding of the host the connection goes to.
    KSFTPFileSystemRep* fs = fileSystemFor(handle);
    QByteArray bytes;
    QString error;
    if (!fs || !fs->convertStringToExternalEncoding(text, &bytes, &error)) {
        m_reply = KSFTPReply::notSent((error.isEmpty() ? QStringLiteral("No FTP connection") : error).toUtf8() + '\n');
        return m_reply;
    }
    return commandBytes(bytes, handle);
}

const KSFTPReply& KSFTPOperation::commandBytes(const QByteArray& bytes, KSFileHandle* handle)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    if (!fs) {
        m_reply = KSFTPReply::notSent();
        return m_reply;
    }
    const KSFTPReply& answer = fs->commandWithFlags(bytes, 1, handle, m_reply, statusAddress());
    if (handle && handle->receiveTimedOut())
        noteIdleTimeout(handle);
    return answer;
}

const KSFTPReply& KSFTPOperation::getReply(bool expectEnd, KSFileHandle* handle)
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    if (!fs) {
        m_reply = KSFTPReply::notSent();
        return m_reply;
    }
    const KSFTPReply& answer = fs->getReply(expectEnd, handle, m_reply, statusAddress());
    if (handle && handle->receiveTimedOut())
        noteIdleTimeout(handle);
    return answer;
}

void KSFTPOperation::abortCommand(const QString& text, KSFileHandle* handle, bool needReply)
{
    KSFTPFileHandle* control = ftpHandle(handle);
    if (!control || !KSFTPCommandLine::isSendable(text))
        return;
    {
        KSFileHandle::DescriptorUse use = control->useWriteDescriptor();
        if (!use)
            return;
        const char interrupt[2] = {IAC, IP};
        ::send(use.fd(), interrupt, sizeof interrupt, MSG_NOSIGNAL);
        // The synch: the IAC as urgent data makes the server look for the DM that follows.
        const char synch = IAC;
        if (::send(use.fd(), &synch, 1, MSG_OOB | MSG_NOSIGNAL) != 1)
            ksFTPLogSystemError("abortCommand");
    }
    QByteArray rest;
    rest.append(DM);
    rest.append(text.toLatin1());
    rest.append("\r\n");
    control->sendAll(rest.constData(), rest.size());
    if (needReply)
        getReply(false, handle);
}

QString KSFTPOperation::replyText() const
{
    // A server may echo what it was sent (the password of a refused login, say): the text
    // that messages are made of never holds a registered secret.
    QByteArray line = KSLog::redact(m_reply.line);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (KSFTPFileSystemRep* fs = ftpFileSystem())
        return fs->convertStringFromExternalEncodingCString(line.constData(), line.size());
    return QString::fromLatin1(line);
}

void KSFTPOperation::updateErrorString()
{
    const QString line = replyText();
    if (!line.isEmpty())
        appendErrorText(QStringLiteral("\n%1").arg(line));
}

// --- Changing directory ----------------------------------------------------------------------

int KSFTPOperation::cdToDir(const QString& path, KSFileHandle* handle)
{
    KSFTPFileSystemRep* fs = fileSystemFor(handle);
    return cdToDir(path, handle, fs && fs->needsDirStepping());
}

KSResultCode::Value KSFTPOperation::cdToDir(const QString& path, KSFileHandle* handle, bool needsStep)
{
    if (!needsStep || path == QLatin1String("/"))
        return command(QStringLiteral("CWD %1").arg(path), handle).isPositive() ? KSResultCode::Done
                                                                                 : KSResultCode::Failed;

    // One component at a time, from the root; the components the server names as its root
    // (what PWD answers after "CWD /") are already entered.
    command(QStringLiteral("CWD /"), handle);
    command(QStringLiteral("PWD"), handle);
    QString current;
    if (const std::optional<QByteArray> parsed = KSFTPPathReply::parse(m_reply.line)) {
        KSFTPFileSystemRep* fs = fileSystemFor(handle);
        current = fs ? fs->convertStringFromExternalEncodingCString(parsed->constData(), parsed->size())
                     : QString::fromLatin1(*parsed);
    }
    const QStringList currentParts = current.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList targetParts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    bool onCommonPrefix = true;
    for (qsizetype i = 0; i < targetParts.size(); ++i) {
        if (onCommonPrefix && i < currentParts.size()
            && targetParts[i].compare(currentParts[i], Qt::CaseInsensitive) == 0)
            continue;
        // Once a component differs, the rest of the target is entered as it is, even where
        // a later name happens to match the root's.
        onCommonPrefix = false;
        if (!command(QStringLiteral("CWD %1").arg(targetParts[i]), handle).isPositive())
            return KSResultCode::Failed;
    }
    return KSResultCode::Done;
}

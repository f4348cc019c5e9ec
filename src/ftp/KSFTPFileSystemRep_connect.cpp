// Opening control connections: socket, connect (directly, through SOCKS or to the FTP
// firewall proxy), greeting with its retries, login; the connection test; and opening the
// file system by probing the server.
#include "ftp/KSFTPFileSystemRep.h"

#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPOperation.h"
#include "ftp/KSFTPResult.h"
#include "ftp/KSFTPSystemError.h"
#include "model/KSProgressLock.h"
#include "net/KSSocksClient.h"
#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

#include <QMutexLocker>

#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Not owned, and one per thread, so connections being opened on different workers keep their
// operations apart. While it is null, connectingStatus() falls back to the file system's own load
// status.
thread_local KSFTPOperation* t_allocatingOperation = nullptr;

// Counts the tries after the first. newHandle() numbers its attempts from 0 and may go round again
// after 0, 1 and 2, so a busy server sees at most four connections, with about 6 seconds of
// waiting at the default 2000 ms.
constexpr int kGreetingRetries = 3;
// Compared with the whole command text in characters before it is converted, so "PASS " leaves
// 1018 of them for the password.
constexpr int kMaxLoginLine = 1023;
constexpr int kOpeningProgress = 11;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The last reply line as error text: the server's words, never a format, and without the
// password or account, which a server may echo back ("530 Login incorrect for <password>").
QString replyLineText(const KSFTPReply& reply)
{
    // Redaction comes first, on the raw bytes. The loop then strips each trailing CR and LF, and
    // Latin-1 gives every byte a character, so a reply in another encoding still yields text.
    QByteArray line = KSLog::redact(reply.line);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromLatin1(line);
}

} // namespace

KSFTPOperation* KSFTPFileSystemRep::allocatingOperation() { return t_allocatingOperation; }

// The operation must stay alive for as long as it is set here, and null has to be set afterwards:
// connectingStatus() and both handle methods below dereference the pointer without further checks.
void KSFTPFileSystemRep::setAllocatingOperation(KSFTPOperation* op) { t_allocatingOperation = op; }

// In the word answered here 1 means carry on. The connecting and login code takes every other
// value as a stop and answers Killed.
const std::atomic<int>* KSFTPFileSystemRep::connectingStatus()
{
    if (KSFTPOperation* op = t_allocatingOperation)
        return op->statusAddress();
    return statusAddress();
}

void KSFTPFileSystemRep::publishConnectingHandle(const HandlePtr& handle)
{
    KSFTPOperation* op = t_allocatingOperation;
    if (op)
        op->setConnectingHandle(handle);
    // The start-up's connection is the one the file system's own kill closes.
    if (!op || op == initOp().get())
        setInitSocketHandle(handle);
}

// The operation's handle is cleared unconditionally, but the file system's only if it is still
// this one. A worker connecting for another operation therefore leaves the start-up's connection
// in place for the kill.
void KSFTPFileSystemRep::withdrawConnectingHandle(const HandlePtr& handle)
{
    if (KSFTPOperation* op = t_allocatingOperation)
        op->setConnectingHandle(nullptr);
    if (initSocketHandle() == handle)
        setInitSocketHandle(nullptr);
}

// --- Connecting -----------------------------------------------------------------------------

KSRemoteFileSystemRep::HandlePtr KSFTPFileSystemRep::newHandle(QString& errorString)
{
    HandlePtr handle;
    newHandle(errorString, handle);
    return handle;
}

// On Done handle holds a logged-in connection; on every other result it stays null. Only a
// refusing greeting leads to another attempt. A failed connect, a time-out or a failed login
// returns at once, and error texts are appended to errorString.
KSResultCode::Value KSFTPFileSystemRep::newHandle(QString& errorString, HandlePtr& handle)
{
    handle.reset();
    for (int attempt = 0;; ++attempt) {
        KSFTPReply greeting;
        HandlePtr greeted;
        const KSResultCode::Value result = openGreetedConnection(errorString, greeted, &greeting);
        if (result != KSResultCode::Done)
            return result;
        // openGreetedConnection() answers Done for a refusing greeting too, so the reply class has
        // to be checked here. Such a connection has already been withdrawn and only needs shutting
        // down.
        if (!greeting.is(KSFTPReplyClass::Completion)) {
            greeted->shutdownConnection();
            // A class-4 greeting ("421 too many users"), or a server that closes at once, is
            // a passing refusal: try again.
            if (greeting.isTransientOrClosed() && attempt < kGreetingRetries && waitBeforeRetry())
                continue;
            // Reached when the greeting allows no retry, the tries are used up or the wait was
            // stopped. The status word tells the last case from the others.
            if (connectingStatus()->load() != 1)
                return KSResultCode::Killed;
            return KSResultCode::ConnectionFailed;
        }
        const QString greetingLine = replyLineText(lastReply());
        if (greetingLine.contains(QLatin1String("WebTen")))
            setServerVendorName(QStringLiteral("WebTen"));
        if (greetingLine.contains(QLatin1String("NetPresenz")))
            setServerVendorName(QStringLiteral("NetPresenz"));
        {
            // Urgent data inline: the abort sequence sends its IAC as urgent data.
            KSFileHandle::DescriptorUse use = greeted->useWriteDescriptor();
            // The enclosing block ends before the login, so the lock is not held while the
            // server's answers are waited for. A failing option is logged and the connection is
            // used all the same.
            QMutexLocker lock(&KSProgressLock::mutex());
            const int on = 1;
            if (!use || ::setsockopt(use.fd(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0)
                ksFTPLogSystemError("setsockopt");
        }
        // The connection stays published during the login so that a kill can close it while a
        // reply is awaited. It is withdrawn right after, whatever the result, because from then on
        // it belongs to the caller.
        const KSResultCode::Value login = ftpLogin(greeted.get(), errorString);
        withdrawConnectingHandle(greeted);
        if (login != KSResultCode::Done) {
            greeted->shutdownConnection();
            return login;
        }
        handle = greeted;
        return KSResultCode::Done;
    }
}

// Sleeps in slices of 20 ms, so a stop is noticed almost at once instead of after the whole
// interval. The steady clock keeps the wait right when the system time is changed. With an
// interval of 0 only the final status check runs.
bool KSFTPFileSystemRep::waitBeforeRetry()
{
    const std::atomic<int>* status = connectingStatus();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_greetingRetryMilliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (status->load() != 1)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status->load() == 1;
}

// Done means that a greeting was read, not that it was friendly: the caller must look at its
// class. After a Completion greeting the connection is still published, ready for the login; on
// every other way out it has been withdrawn.
KSResultCode::Value KSFTPFileSystemRep::openGreetedConnection(QString& errorString, HandlePtr& handle,
                                                              KSFTPReply* greeting)
{
    int fd;
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        // Close-on-exec keeps a program started by this process from inheriting the control
        // connection and holding it open.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        errorString += QStringLiteral("%1 unreachable").arg(remoteHostName());
        return KSResultCode::Fatal;
    }
    // One socket serves as both the read and the write descriptor.
    auto control = std::make_shared<KSFTPFileHandle>(fd, fd);
    applyIdleTimeout(*control);
    // Published before the connect, which can block for the whole idle time-out. A kill can close
    // only a handle it can find.
    publishConnectingHandle(control);
    const KSResultCode::Value connected = connectSocket(*control, errorString);
    if (connected != KSResultCode::Done) {
        withdrawConnectingHandle(control);
        control->closeFile();
        // A kill that closes the socket makes the connect fail like a network error, so the status
        // word decides which of the two is reported.
        return connectingStatus()->load() == 1 ? connected : KSResultCode::Killed;
    }
    if (!control->initStructs()) {
        // errno has to be read before the handle is withdrawn and closed, since those calls may
        // change it.
        errorString += systemText(errno);
        withdrawConnectingHandle(control);
        control->closeFile();
        return KSResultCode::Failed;
    }
    getReply(false, control.get(), *greeting, connectingStatus());
    // "120 Service ready in nnn minutes" announces the real greeting: wait for it, or the
    // greeting would be taken for the answer to USER.
    while (greeting->is(KSFTPReplyClass::Preliminary))
        getReply(false, control.get(), *greeting, connectingStatus());
    {
        std::lock_guard lock(m_replyLock);
        m_lastReply = *greeting;
    }
    // The kill is checked before the time-out, so a stopped connection is reported as Killed
    // without an error text.
    if (connectingStatus()->load() != 1) {
        withdrawConnectingHandle(control);
        control->closeFile();
        return KSResultCode::Killed;
    }
    if (control->receiveTimedOut()) {
        // A server that accepts and never greets is not busy: trying again would only wait again.
        errorString += idleTimeoutText();
        withdrawConnectingHandle(control);
        control->closeFile();
        return KSResultCode::Failed;
    }
    if (!greeting->is(KSFTPReplyClass::Completion))
        withdrawConnectingHandle(control);
    handle = control;
    return KSResultCode::Done;
}

// Tries the routes in a fixed order: the firewall proxy wins over SOCKS, and SOCKS over a direct
// connect. A proxy name that cannot be looked up is Fatal, while a failed connect or SOCKS
// exchange is ConnectionFailed, which lets loadHomeDirectory() go on to another address of the
// host.
KSResultCode::Value KSFTPFileSystemRep::connectSocket(KSFileHandle& handle, QString& errorString)
{
    QString error;
    if (m_usesFirewallProxy) {
        // The firewall proxy: its own host at the firewall port; the destination goes in USER.
        const QString proxy = m_firewallProxyHost;
        const std::optional<QList<quint32>> addresses = KSHostAddressing::lookUp(proxy);
        // The optional must be tested before its list is. An empty proxy name counts as
        // unreachable whatever the lookup gave, and the message then names the remote host.
        if (proxy.isEmpty() || !addresses || addresses->isEmpty()) {
            errorString += QStringLiteral("%1 unreachable").arg(proxy.isEmpty() ? remoteHostName() : proxy);
            return KSResultCode::Fatal;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is kept in host byte order and needs htons; the address below must not be
        // swapped a second time.
        address.sin_port = htons(m_firewallProxyPort);
        address.sin_addr.s_addr = addresses->first(); // network byte order, as looked up
        if (!KSSocksClient::connectHandle(handle, address, idleTimeoutSeconds(), error)) {
            errorString += QStringLiteral("%1\n").arg(error);
            return KSResultCode::ConnectionFailed;
        }
        return KSResultCode::Done;
    }
    if (m_addressing->usesSocks()) {
        const KSSocksClient::Outcome outcome =
            KSSocksClient::exchange(handle, m_addressing->addressStruct(), m_addressing->socksLoginBuffer(),
                                    KSSocksRequest::Exchange::ControlConnect, remoteHostName(),
                                    m_addressing->socksProxyServer(), idleTimeoutSeconds());
        if (!outcome.ok) {
            errorString += outcome.error.isEmpty() ? QStringLiteral("SOCKS CONNECT ERROR") : outcome.error;
            return KSResultCode::ConnectionFailed;
        }
        return KSResultCode::Done;
    }
    if (!KSSocksClient::connectHandle(handle, m_addressing->addressStruct(), idleTimeoutSeconds(), error)) {
        errorString += QStringLiteral("%1\n").arg(error);
        return KSResultCode::ConnectionFailed;
    }
    return KSResultCode::Done;
}

// --- Login ----------------------------------------------------------------------------------

KSResultCode::Value KSFTPFileSystemRep::ftpLogin(KSFileHandle* handle, QString& errorString)
{
    const std::atomic<int>* status = connectingStatus();
    KSFTPReply reply;
    // Every call leaves its outcome in the shared reply. A text that is too long or cannot be
    // converted is not sent, and its reason takes the place of the reply line, so it ends as Fatal
    // with that reason in errorString.
    auto send = [&](const QString& text) {
        QByteArray bytes;
        QString error;
        if (text.size() > kMaxLoginLine || !convertStringToExternalEncoding(text, &bytes, &error)) {
            reply = KSFTPReply::notSent(
                (error.isEmpty() ? QStringLiteral("The login name or password is too long") : error).toUtf8());
            return reply;
        }
        return commandWithFlags(bytes, 1, handle, reply, status);
    };

    const QString user = m_usesFirewallProxy ? QStringLiteral("USER %1@%2").arg(remoteUserName(), remoteHostName())
                                             : QStringLiteral("USER %1").arg(remoteUserName());
    if (send(user).is(KSFTPReplyClass::Intermediate)) {
        if (send(QStringLiteral("PASS %1").arg(remotePassword())).is(KSFTPReplyClass::Intermediate))
            send(QStringLiteral("ACCT %1").arg(m_ftpAccountName));
    }
    {
        std::lock_guard lock(m_replyLock);
        m_lastReply = reply;
    }
    // The order matters: a kill or a time-out also leaves a reply that is not a Completion, and
    // would otherwise be reported as a refused login.
    if (status->load() != 1)
        return KSResultCode::Killed;
    if (handle->receiveTimedOut()) {
        errorString += idleTimeoutText();
        return KSResultCode::Fatal;
    }
    if (reply.is(KSFTPReplyClass::Completion)) {
        // The NOOP has its own reply, so the stored last reply remains the login's answer. A 421
        // here gives Failed, but a 500 from a server that does not know NOOP still gives Done.
        KSFTPReply noop;
        return commandWithFlags("NOOP", 1, handle, noop, status).isTransientOrClosed() ? KSResultCode::Failed
                                                                                        : KSResultCode::Done;
    }
    errorString += replyLineText(reply);
    return KSResultCode::Fatal;
}

// --- The connection test ------------------------------------------------------------------

int KSFTPFileSystemRep::testHandle(KSFileHandle& handle)
{
    // What the pool's test answers (its interface's numbers).
    constexpr int kUsable = 1;
    constexpr int kUnusable = 2;
    if (!handle.isValidHandle())
        return kUnusable;
    // A reply nobody read (left by an aborted command) would be taken for the answer to the
    // NOOP, and every later command would read its predecessor's reply.
    auto* ftp = dynamic_cast<KSFTPFileHandle*>(&handle);
    // A handle of another class, or one without a stream record, cannot be tested and counts as
    // unusable.
    KSFTPStreamRecord* record = ftp ? ftp->persIOBuf() : nullptr;
    if (!record || !record->discardPending())
        return kUnusable;
    KSFTPReply reply;
    const std::atomic<int>* status = connectingStatus();
    // Only a server that answers, and not with "421 closing", keeps the connection: a read
    // that was stopped leaves its reply unread on it.
    commandWithFlags("NOOP", 1, &handle, reply, status);
    // The connection has to work, not the command: 200 and 500 both keep it, 421 does not.
    return reply.answered() && !reply.is(KSFTPReplyClass::Transient) ? kUsable : kUnusable;
}

// --- Opening the file system --------------------------------------------------------------

int KSFTPFileSystemRep::loadHomeDirectory(QString& errorString)
{
    // A load status of 0 means the opening was stopped. It is checked again after the long steps,
    // and its text replaces any error collected so far.
    const auto aborted = [&] {
        if (loadStatus() != 0)
            return false;
        errorString = QStringLiteral("Connection Aborted!");
        return true;
    };
    if (aborted())
        return KSResultCode::Killed;

    KSFileRepPtr root = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, remoteHostName(), this);
    if (!root) {
        errorString = QStringLiteral("Cannot allocate rootRep, aborting...");
        return KSResultCode::Fatal;
    }
    setRootRep(root);
    reportProgress(kOpeningProgress, QStringLiteral("Opening connection to %1").arg(remoteHostName()));

    QVariant answer;
    std::shared_ptr<KSFTPOperation> op;
    KSResultCode::Value probe = KSResultCode::Failed;
    for (;;) {
        // Every try gets a new operation. It is stored as m_initOp before it runs, because
        // publishConnectingHandle() compares against it to decide whether the file system's kill
        // may close the connection.
        op = KSConnection::newConnectionForKey<KSFTPOperation>(QString(), this);
        {
            std::lock_guard lock(m_initOpLock);
            m_initOp = op;
        }
        // A kill that came before the operation was stored could not have found it, so the status
        // is read once more before the probe starts.
        if (aborted())
            return KSResultCode::Killed;
        probe = ksFTPResult(op->executeThreadCommand(QString(), KSOperationCode::LoadFTPHome, QVariant(), &answer));
        if (aborted())
            return KSResultCode::Killed;
        // A host with several addresses: when one cannot be reached, the next one is tried.
        QString selectionError;
        // The addresses tried in turn are the remote host's own, so another one would change
        // nothing when the connection goes to the firewall proxy.
        if (probe == KSResultCode::ConnectionFailed && !m_usesFirewallProxy
            && m_addressing->retryAfterResult(probe, selectionError))
            continue;
        // Appended to the operation's text, which is read below to make up errorString.
        if (!selectionError.isEmpty())
            op->appendErrorText(selectionError);
        break;
    }
    if (probe != KSResultCode::Done) {
        errorString = op->errorString();
        if (errorString.isEmpty())
            errorString = QStringLiteral("Failed to connect to %1").arg(remoteHostName());
        // A connection that could not be made stays what it is; any other failure is fatal.
        return probe == KSResultCode::ConnectionFailed ? probe : KSResultCode::Fatal;
    }
    if (answer.typeId() != QMetaType::QVariantMap || answer.toMap().isEmpty()) {
        errorString = QStringLiteral("Failed to connect to %1").arg(remoteHostName());
        return KSResultCode::Fatal;
    }
    const QVariantMap result = answer.toMap();
    // The probe can finish as an operation and still report a failure inside its answer.
    if (result.contains(KSFTPOperation::ProbeErrorKey)) {
        errorString += result.value(KSFTPOperation::ProbeErrorKey).toString();
        return KSResultCode::Fatal;
    }
    reportProgress(kOpeningProgress, QStringLiteral("Remote test successful"));

    setHomePath(result.value(KSFTPOperation::ProbeHomedirKey).toString());
    const int style = result.value(KSFTPOperation::ProbeStyleKey).toInt();
    setFtpStyle(style);
    // The two ranges differ: style 4 sets both the mode and the limits, style 7 only the limits,
    // style 9 neither. A missing key reads as 0 and also changes nothing. Limits named by the
    // document itself are kept.
    if (style >= 1 && style <= 6)
        setMacBinaryMode(NotMacintosh);
    if (style >= 1 && style <= 8 && isNewConnection()) {
        setMaxConnections(1);
        setMaxPersistentConnections(1);
    }
    setOwnerNameLength(result.value(KSFTPOperation::ProbeNamelenKey).toInt());
    setDirCommand(result.value(KSFTPOperation::ProbeDirCommandKey).toString());
    if (dirCommand().isEmpty()) {
        errorString = QStringLiteral("Cannot list directories, aborting...");
        return KSResultCode::Fatal;
    }
    // Last chance to notice a stop: setting the load status to 1 below would overwrite the 0.
    if (aborted())
        return KSResultCode::Killed;

    root->setFilePackage(0);
    root->setParent(nullptr);
    // The root stands in as home both when the probe gave no path and when no directory can be had
    // for it.
    const KSFileRepPtr home = homePath().isEmpty() ? root : directoryForPath(homePath());
    setHomeDirectoryRep(home ? home : root);
    setLoadStatus(1);
    return KSResultCode::Done;
}

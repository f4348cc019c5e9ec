// The FTP file system: class answers, commands and replies on a control connection, the
// fields and the connection document's FTP keys.
#include "ftp/KSFTPFileSystemRep.h"

#include "ftp/KSFTPCommandLine.h"
#include "ftp/KSFTPConnPrefManager.h"
#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPOperation.h"
#include "ftp/KSFTPSystemError.h"
#include "net/KSConnectionSettings.h"
#include "util/KSBoolText.h"
#include "util/KSLog.h"
#include "util/KSUserDefaults.h"

#include <algorithm>
#include <limits>

#include <netdb.h>
#include <netinet/in.h>

namespace {

// applyFTPSettings reads the FTP keys from the connection document and stateDict writes them back
// under the same spelling, so a key renamed here would no longer match the documents already
// saved.
const QString kFTPPort = QStringLiteral("FTPPort");
const QString kFTPPassiveConnection = QStringLiteral("FTPPassiveConnection");
const QString kFTPCopiesLinks = QStringLiteral("FTPCopiesLinks");
const QString kFTPMacBinaryMode = QStringLiteral("FTPMacBinaryMode");
const QString kFTPAccount = QStringLiteral("FTPAccount");
const QString kRemotePassword = QStringLiteral("remotePassword");
// Only the presence of this key and the next one is tested in this code: a missing one means the
// document left that choice open.
const QString kMonitoresDocs = QStringLiteral("MonitoresDocs");
const QString kMaxConnections = QStringLiteral("KSMaxConnections");

constexpr quint16 kStandardFTPPort = 21;

// The system's port of the "ftp" service; 21 without one. A raw value with its top bit set
// is reported but used.
quint16 servicePort()
{
    servent entry{};
    servent* found = nullptr;
    // The reentrant lookup keeps the entry's strings in this buffer. If they do not fit, the call
    // answers an error and the port falls back to 21.
    char buffer[1024];
    if (::getservbyname_r("ftp", "tcp", &entry, buffer, sizeof(buffer), &found) != 0 || !found)
        return kStandardFTPPort;
    const quint16 raw = quint16(found->s_port);
    if (raw & 0x8000)
        KSLog::error("KSFTPFileSystemRep", "defaultProtocolPort", QStringLiteral("Bad FTP port:%1").arg(raw));
    // s_port is in network byte order: on a little-endian machine port 21 arrives as 0x1500
    // (5376), and ntohs turns it back into 21.
    return ntohs(raw);
}

} // namespace

std::shared_ptr<KSFileSystemRep> KSFTPFileSystemRep::newFileSystem() { return std::make_shared<KSFTPFileSystemRep>(); }

KSFTPFileSystemRep::KSFTPFileSystemRep()
    : m_addressing(std::make_unique<KSHostAddressing>())
    , m_ftpPort(defaultProtocolPort())
{
    setSeparatorString(QStringLiteral("/"));
    setSeparatorChar(QLatin1Char('/'));
    setInvalidationTime(0);
    // KSFTPFileRep multiplies a finished size count by this value, so with 1 a count of 5000 is
    // stored as 5000.
    setDirBlockSize(1);
    const qint64 idleSeconds = KSUserDefaults::standardUserDefaults().integerForKey(IdleTimeoutKey);
    // Zero or a negative number leaves the inherited timeout alone. The cap of 2147483 seconds is
    // applied before the multiplication, so the milliseconds still fit an int.
    if (idleSeconds > 0)
        setIdleTimeoutMilliseconds(int(std::min<qint64>(idleSeconds, std::numeric_limits<int>::max() / 1000) * 1000));
}

// Rounds up, so 1500 ms counts as 2 seconds and 1 ms as 1, where plain division would give 0.
int KSFTPFileSystemRep::idleTimeoutSeconds() const { return (idleTimeoutMilliseconds() + 999) / 1000; }

QString KSFTPFileSystemRep::idleTimeoutText() const
{
    const int ms = idleTimeoutMilliseconds();
    // A timeout that is not in whole seconds is named in milliseconds, so 1500 is not shown as "1
    // seconds"; 30000 reads as "30 seconds".
    if (ms % 1000 != 0)
        return QStringLiteral("The server did not answer for %1 milliseconds.").arg(ms);
    return ms == 1000 ? QStringLiteral("The server did not answer for 1 second.")
                      : QStringLiteral("The server did not answer for %1 seconds.").arg(ms / 1000);
}

void KSFTPFileSystemRep::applyIdleTimeout(KSFileHandle& handle) const { handle.setIdleTimeout(idleTimeoutMilliseconds()); }

KSFTPFileSystemRep::~KSFTPFileSystemRep()
{
    // Ends the registration made by setFtpAccountName, which would otherwise outlive this object.
    KSLog::forgetSecret(m_ftpAccountName);
}

// With the firewall preference on, this is the proxy's port rather than the FTP service's;
// prepareAddresses relies on that.
quint16 KSFTPFileSystemRep::defaultProtocolPort()
{
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    if (defaults.boolForKey(QStringLiteral("KSUseFirewallToolkit"))) {
        const qint64 port = defaults.integerForKey(QStringLiteral("KSDefaultFTPFirewallPort"));
        // The range is checked before narrowing: 65557 cast to quint16 would silently become 21.
        return port > 0 && port <= 65535 ? quint16(port) : kStandardFTPPort;
    }
    return servicePort();
}

bool KSFTPFileSystemRep::hasPermissions() const { return ftpStyle() == 2; }

KSPreferenceManagerInterface* KSFTPFileSystemRep::prefManager() const { return &KSFTPConnPrefManager::connPrefManager(); }

// KSFTPFileRep::tokenizeFTPLine calls this for a folder new to a listing instead of asking the
// tree, so the rep made here must be of the kind the tree would give.
KSFileRepPtr KSFTPFileSystemRep::newDirectoryRep(const QString& name)
{
    return KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, name, this);
}

// The handle has no stream record until its initStructs() has run; a command sent on it before
// that gets the 421 answer of commandWithFlags.
KSRemoteFileSystemRep::HandlePtr KSFTPFileSystemRep::newFileHandle(int readFD, int writeFD) const
{
    return std::make_shared<KSFTPFileHandle>(readFD, writeFD);
}

// --- Commands and replies -------------------------------------------------------------------

const KSFTPReply& KSFTPFileSystemRep::commandWithFlags(const QByteArray& command, int flags, KSFileHandle* handle,
                                                       KSFTPReply& reply, const std::atomic<int>* status)
{
    // A null handle and one of another class both give null here and end in the same branch as a
    // connection already shut down.
    auto* ftp = dynamic_cast<KSFTPFileHandle*>(handle);
    KSFTPStreamRecord* record = ftp ? ftp->persIOBuf() : nullptr;
    if (!record) {
        reply = KSFTPReply();
        // The caller gets a made-up 421, the FTP code for a service that is closing the
        // connection, so a missing connection can be handled like one the server dropped.
        reply.read = KSFTPReply::Read::Closed;
        reply.cls = KSFTPReplyClass::Transient;
        reply.code = 421;
        reply.line = "421 No connection to the server\n";
        return reply;
    }
    QString refusal;
    // An empty result means the command was refused, with the reason in refusal.
    const QByteArray wire = KSFTPCommandLine::wireBytes(command, &refusal);
    if (wire.isEmpty()) {
        // Nothing goes out; the caller sees an unsent command with the reason as its line.
        reply = KSFTPReply::notSent(refusal.toUtf8() + '\n');
        KSLog::error("KSFTPFileSystemRep", "commandWithFlags", refusal);
        return reply;
    }
    if (KSLog::above(0))
        KSLog::command(KSFTPCommandLine::traceForm(command), ftp->_fileno());
    // A failed write is only logged. With flags 1 the reply is still read, and that read decides
    // what the caller sees.
    if (!record->write(wire))
        ksFTPLogSystemError("write");
    // Any other value of flags sends without reading. The answer then still has to be fetched with
    // getReply, or the next command would take it for its own.
    if (flags != 1) {
        reply = KSFTPReply();
        return reply;
    }
    // The comparison is exact: only the bytes "QUIT" tell the reader that the connection's end is
    // expected, "quit" does not.
    return getReply(command == "QUIT", handle, reply, status);
}

const KSFTPReply& KSFTPFileSystemRep::getReply(bool expectEnd, KSFileHandle* handle, KSFTPReply& reply,
                                               const std::atomic<int>* status)
{
    auto* ftp = dynamic_cast<KSFTPFileHandle*>(handle);
    KSFTPStreamRecord* record = ftp ? ftp->persIOBuf() : nullptr;
    if (!record) {
        reply = KSFTPReply::notSent("No connection to the server\n");
        return reply;
    }
    const int socket = ftp->_fileno();
    // The reader draws its bytes from the record and sends its own answers over the same
    // connection. The callbacks hold the bare record pointer, so the record must stay in place
    // until read() returns.
    KSFTPReplyReader reader(
        [record] { return record->nextByte(); }, [record](const QByteArray& answer) { record->write(answer); },
        [socket](const QByteArray& line) {
            if (KSLog::above(0))
                KSLog::reply(line, socket);
        });
    reply = reader.read(expectEnd, status);
    return reply;
}

KSFTPReply KSFTPFileSystemRep::command(const QString& text, KSFileHandle* handle)
{
    KSFTPReply reply;
    command(text, handle, reply);
    return reply;
}

const KSFTPReply& KSFTPFileSystemRep::command(const QString& text, KSFileHandle* handle, KSFTPReply& reply)
{
    QByteArray bytes;
    QString error;
    // Text the host's encoding cannot express never reaches the connection; the caller gets an
    // unsent reply carrying the reason.
    if (!convertStringToExternalEncoding(text, &bytes, &error))
        reply = KSFTPReply::notSent(error.toUtf8() + '\n');
    else
        commandWithFlags(bytes, 1, handle, reply, statusAddress());
    // The lock is taken after the exchange, so lastReply() does not wait for a slow server. With
    // several connections the reply kept is that of the command that finished last; direct calls
    // of commandWithFlags do not touch it.
    std::lock_guard lock(m_replyLock);
    m_lastReply = reply;
    return reply;
}

KSFTPReply KSFTPFileSystemRep::lastReply() const
{
    std::lock_guard lock(m_replyLock);
    return m_lastReply;
}

// --- Fields ---------------------------------------------------------------------------------

QString KSFTPFileSystemRep::dirCommand() const
{
    // The text is returned by value, so the copy is made while the lock is held and a concurrent
    // setDirCommand cannot change it midway.
    std::lock_guard lock(m_textLock);
    return m_dirCommand;
}

void KSFTPFileSystemRep::setDirCommand(const QString& command)
{
    std::lock_guard lock(m_textLock);
    m_dirCommand = command;
}

void KSFTPFileSystemRep::setFtpAccountName(const QString& name)
{
    // The account is a password of its own kind: it never reaches a log line.
    KSLog::forgetSecret(m_ftpAccountName);
    m_ftpAccountName = name;
    // Registration follows the forgetting above: when the name is unchanged, the opposite order
    // could drop the entry just made. An empty name is not registered.
    if (!name.isEmpty())
        KSLog::registerSecret(name);
}

QString KSFTPFileSystemRep::serverVendorName() const
{
    std::lock_guard lock(m_textLock);
    return m_serverVendorName;
}

void KSFTPFileSystemRep::setServerVendorName(const QString& name)
{
    std::lock_guard lock(m_textLock);
    m_serverVendorName = name;
}

// --- The connection document ---------------------------------------------------------------

QString KSFTPFileSystemRep::setUserDict(const QVariantMap& dict)
{
    // The base class goes first, as the user and host names used by applyFTPSettings belong to it.
    // A non-empty text is a problem and stops before any FTP key is applied.
    const QString problem = KSFileSystemRep::setUserDict(dict);
    if (!problem.isEmpty())
        return problem;
    return applyFTPSettings(dict);
}

QString KSFTPFileSystemRep::applyFTPSettings(const QVariantMap& dict)
{
    // The port comes first: the address preparation at the end uses it.
    if (dict.contains(kFTPPort)) {
        const qint64 port = dict.value(kFTPPort).toString().toLongLong();
        // Text that is no number converts to 0, so it gets the default port just as 70000 does.
        // Without the key the current port stays.
        m_ftpPort = port > 0 && port <= 65535 ? quint16(port) : defaultProtocolPort();
    }
    if (remoteUserName() == QLatin1String("anonymous")) {
        setIsAnonymous(true);
        // Monitoring is turned off for an anonymous login only when the document does not mention
        // it.
        if (!dict.contains(kMonitoresDocs))
            setMonitoresDocs(false);
    }
    // From here on a missing key keeps the current value, so a partial document changes only what
    // it names.
    if (dict.contains(kFTPCopiesLinks))
        m_shouldCopyLinks = KSBoolText::isTrue(dict.value(kFTPCopiesLinks)) ? 1 : 0;
    if (dict.contains(kFTPPassiveConnection))
        m_isPassive = KSBoolText::isTrue(dict.value(kFTPPassiveConnection));
    if (dict.contains(kFTPAccount))
        setFtpAccountName(dict.value(kFTPAccount).toString());
    if (dict.contains(kFTPMacBinaryMode))
        setMacBinaryMode(int(dict.value(kFTPMacBinaryMode).toString().toLongLong()));

    // The limits are filled with the current values before reading, so those that readFrom leaves
    // alone are set back unchanged.
    KSConnectionSettings settings;
    settings.maxConnections = maxConnections();
    settings.maxPersistentConnections = maxPersistentConnections();
    settings.persistentConnTimeout = persistentConnTimeout();
    settings.readFrom(dict);
    setMaxConnections(settings.maxConnections);
    setMaxPersistentConnections(settings.maxPersistentConnections);
    setPersistentConnTimeout(settings.persistentConnTimeout);
    if (settings.loadHomeOnly)
        setHomeOnly(*settings.loadHomeOnly);
    m_isNewConnection = !dict.contains(kMaxConnections);
    m_addressing->setCustomPort(settings.customPort);
    return prepareAddresses();
}

QVariantMap KSFTPFileSystemRep::stateDict() const
{
    QVariantMap dict = KSFileSystemRep::stateDict();
    // An empty state is passed on as it is, since adding the FTP keys would make it look like a
    // real document.
    if (dict.isEmpty())
        return dict;
    if (isAnonymous())
        dict.insert(kRemotePassword, remotePassword());
    // Numbers are written as text, which applyFTPSettings parses back. The port is written even
    // when it came from the default, so a reloaded document keeps it if the default changes later.
    dict.insert(kFTPPort, QString::number(m_ftpPort));
    dict.insert(kFTPMacBinaryMode, QString::number(macBinaryMode()));
    dict.insert(kFTPAccount, m_ftpAccountName);
    dict.insert(kFTPCopiesLinks, KSBoolText::text(m_shouldCopyLinks != 0));
    dict.insert(kFTPPassiveConnection, KSBoolText::text(m_isPassive));
    KSConnectionSettings settings;
    settings.customPort = m_addressing->customPort();
    settings.maxConnections = maxConnections();
    settings.maxPersistentConnections = maxPersistentConnections();
    settings.persistentConnTimeout = persistentConnTimeout();
    settings.writeTo(dict);
    return dict;
}

QStringList KSFTPFileSystemRep::optionalDocumentKeys() const
{
    return KSFileSystemRep::optionalDocumentKeys() << QStringLiteral("KSCustomPort");
}

void KSFTPFileSystemRep::setHostAddressing(std::unique_ptr<KSHostAddressing> addressing)
{
    // Null is ignored, because the settings code uses m_addressing without a check. A new object
    // knows neither host nor custom port until the settings are applied again.
    if (addressing)
        m_addressing = std::move(addressing);
}

QString KSFTPFileSystemRep::prepareAddresses()
{
    m_usesFirewallProxy = KSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("KSUseFirewallToolkit"));
    if (m_usesFirewallProxy) {
        // The control connection goes to the firewall proxy, which is told the destination
        // in the USER command; the proxy's own host is resolved when connecting.
        m_firewallProxyHost =
            KSUserDefaults::standardUserDefaults().stringForKey(QStringLiteral("KSFTPProxyServer")).trimmed();
        // With the preference just found on, defaultProtocolPort answers the firewall port, or 21
        // when the configured one is out of range.
        m_firewallProxyPort = defaultProtocolPort();
        if (m_firewallProxyHost.isEmpty())
            return QStringLiteral("The FTP firewall proxy is turned on, but no proxy server is set. Please check "
                                  "the proxy settings.");
        return QString();
    }
    m_addressing->setRemoteHostName(remoteHostName());
    return m_addressing->setAddressInfo(protocolPort());
}

std::shared_ptr<KSFTPOperation> KSFTPFileSystemRep::initOp() const
{
    // The caller gets its own shared reference, which keeps the operation alive even if the member
    // is replaced meanwhile.
    std::lock_guard lock(m_initOpLock);
    return m_initOp;
}

void KSFTPFileSystemRep::deallocateHandle()
{
    // The file system is marked killed before the start-up's connection closes (see the
    // base class), so the woken start-up ends as killed.
    KSRemoteFileSystemRep::deallocateHandle();
    // initOp() has released its lock by the time the operation is torn down, so the teardown may
    // itself ask for initOp() without a deadlock.
    if (const std::shared_ptr<KSFTPOperation> op = initOp())
        op->deallocateHandle();
}

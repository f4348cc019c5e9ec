// The shell file system: class answers, configuration, the fields, the connection document's
// shell keys, and setting up and testing shell connections.
#include "shell/KSRexecFileSystemRep.h"

#include "net/KSConnectionSettings.h"
#include "shell/CommandParser.h"
#include "shell/KSRexecConnPrefManager.h"
#include "shell/KSCommandTemplate.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>

namespace {

// setUserDict() reads these document keys and stateDict() writes them. Renaming one would lose the
// setting in documents already saved.
const QString kRemoteShell = QStringLiteral("RemoteShell");
const QString kLinkFlag = QStringLiteral("LinkFlag");
const QString kShellSearchPath = QStringLiteral("ShellSearchPath");

// The registered port of the exec service, used when the system's services database has no entry
// for it.
constexpr quint16 kStandardExecPort = 512;
constexpr qsizetype kInitPromptPiece = 32767;
// How much of what a host wrote before it failed to prompt goes into the message.
constexpr qsizetype kShownLoginText = 300;

// Kept per thread, so that connections being set up on different threads do not receive each
// other's handles. The sink is not owned: whoever sets it must keep it alive until it is reset to
// null.
thread_local const KSRexecFileSystemRep::ConnectingHandleSink* t_connectingSink = nullptr;

} // namespace

void KSRexecFileSystemRep::setConnectingHandleSink(const ConnectingHandleSink* sink) { t_connectingSink = sink; }

// Makes a connection that is not ready yet reachable for whoever has to close it. It goes to this
// thread's sink if there is one, otherwise to the file system's single slot.
void KSRexecFileSystemRep::publishConnectingHandle(const HandlePtr& handle)
{
    if (t_connectingSink && *t_connectingSink)
        (*t_connectingSink)(handle);
    else
        setInitSocketHandle(handle);
}

void KSRexecFileSystemRep::withdrawConnectingHandle(const HandlePtr& handle)
{
    if (t_connectingSink && *t_connectingSink)
        (*t_connectingSink)(nullptr);
    // The slot is cleared only while it still holds this handle, so a connection published there
    // by someone else stays reachable. This is checked even when a sink exists.
    if (initSocketHandle() == handle)
        setInitSocketHandle(nullptr);
}

std::shared_ptr<KSFileSystemRep> KSRexecFileSystemRep::newFileSystem()
{
    return std::make_shared<KSRexecFileSystemRep>();
}

KSRexecFileSystemRep::KSRexecFileSystemRep()
    : m_addressing(std::make_unique<KSHostAddressing>())
{
    setSeparatorString(QStringLiteral("/"));
    setSeparatorChar(QLatin1Char('/'));
    // Loads the command templates before any document arrives, so lookups work on a new object.
    // setUserDict() loads them again with the document's settings.
    resetConfigDict();
}

KSRexecFileSystemRep::~KSRexecFileSystemRep() = default;

quint16 KSRexecFileSystemRep::protocolPort() { return servicePort("exec", kStandardExecPort); }

// The reentrant lookup keeps its strings in the local buffer, and only the number leaves this
// function. Any failure, including a buffer too small for the entry, gives the fallback.
quint16 KSRexecFileSystemRep::servicePort(const char* service, quint16 fallback)
{
    servent entry{};
    servent* found = nullptr;
    char buffer[1024];
    if (::getservbyname_r(service, "tcp", &entry, buffer, sizeof(buffer), &found) != 0 || !found)
        return fallback;
    // The port is stored in network byte order: without the conversion, 512 would read as 2 on a
    // little-endian machine.
    return ntohs(quint16(found->s_port));
}

KSRemoteFileSystemRep::HandlePtr KSRexecFileSystemRep::newFileHandle(int readFD, int writeFD) const
{
    // The shell's own handle type is needed because it stores the connection's prompt, which
    // initializeNewHandle() sets.
    return std::make_shared<KSRexecFileHandle>(readFD, writeFD);
}

KSPreferenceManagerInterface* KSRexecFileSystemRep::prefManager() const
{
    return &KSRexecConnPrefManager::connPrefManager();
}

// --- Configuration ---------------------------------------------------------------------------

void KSRexecFileSystemRep::resetConfigDict()
{
    // Without a configuration an empty map is installed, so later lookups find nothing instead of
    // keeping values from the previous one. The prompt sequence is taken anew because it comes
    // from the same map.
    const std::optional<QVariantMap> config = KSCommandTemplates::configDict(userDict());
    setConfigDict(config.value_or(QVariantMap()));
    setPromptSequence(stringForConfigKey(QStringLiteral("PromptSequence")));
}

QVariant KSRexecFileSystemRep::valueForConfigKey(const QString& key) const
{
    return KSCommandTemplates::valueForConfigKey(configDict(), key);
}

QString KSRexecFileSystemRep::stringForConfigKey(const QString& key) const
{
    const QVariant value = valueForConfigKey(key);
    // A value of another type, such as a number or a list, gives an empty string and is not
    // converted.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString KSRexecFileSystemRep::shellPath() const
{
    const QString shell = remoteShell();
    // An empty remote shell means that none was chosen, and the configuration's default applies.
    return shell.isEmpty() ? stringForConfigKey(QStringLiteral("DefaultShell")) : shell;
}

std::optional<KSCommandTemplate> KSRexecFileSystemRep::dictForCommand(const QString& command) const
{
    return KSCommandTemplates::dictForCommand(configDict(), command);
}

QVariant KSRexecFileSystemRep::valueForCommandKey(const QString& key, const QString& command) const
{
    // A missing command or key ends in an invalid variant: each failed step yields an empty map,
    // in which the next lookup finds nothing.
    const QVariantMap commands = valueForConfigKey(QStringLiteral("Commands")).toMap();
    const QVariantMap tmpl = commands.value(command).toMap();
    return tmpl.value(key);
}

// --- Shell connections -----------------------------------------------------------------------

std::shared_ptr<KSRexecFileHandle> KSRexecFileSystemRep::openShellStream(QString& errorString)
{
    return getRexecSocket(errorString);
}

KSRemoteFileSystemRep::HandlePtr KSRexecFileSystemRep::newHandle(QString& errorString)
{
    // The echo flag belongs to the file system, not to one connection, so it is cleared before
    // each new shell is examined.
    setCommandEcho(false);
    std::shared_ptr<KSRexecFileHandle> shell = openShellStream(errorString);
    // A stream that comes with an error text is a failure too. It may have been published while it
    // was being opened, so it is withdrawn before it is closed.
    if (!shell || !errorString.isEmpty()) {
        if (shell) {
            withdrawConnectingHandle(shell);
            shell->closeFile();
        }
        return nullptr;
    }
    // Still published while the first prompt is awaited: a host that never prompts holds the
    // connection until a kill closes it.
    publishConnectingHandle(shell);
    const int ready = initializeNewHandle(*shell, errorString);
    // Withdrawn before the result is looked at, so that neither a closed handle nor one already
    // given to the caller stays published as still connecting.
    withdrawConnectingHandle(shell);
    if (ready != 1) {
        shell->closeFile();
        return nullptr;
    }
    return shell;
}

// Reads until one of the configured login prompts appears in what the host has written so far.
// Answers 1 when one was found and 0 when reading ended first; the bytes seen are left in seenOut
// for the error message.
int KSRexecFileSystemRep::readInitPrompt(KSFileHandle& handle, QByteArray* seenOut)
{
    QStringList sequences;
    for (const QVariant& value : valueForConfigKey(QStringLiteral("InitPromptSequences")).toList()) {
        const QString sequence = value.toString();
        // An empty sequence would be found in any text and end the wait at the first read.
        if (!sequence.isEmpty())
            sequences.append(sequence);
    }
    // Searched as bytes: the sequences are ASCII, and a banner in another encoding must not
    // make the wait fail.
    QList<QByteArray> wanted;
    qsizetype longest = 0;
    for (const QString& sequence : std::as_const(sequences)) {
        wanted.append(KSCharacterEncoding::encodeLossy(sequence, characterEncoding()));
        longest = std::max(longest, wanted.last().size());
    }
    // With nothing to look for the loop could not succeed, so it is not entered.
    if (wanted.isEmpty())
        return 0;
    QByteArray local;
    QByteArray& seen = seenOut ? *seenOut : local;
    seen.clear();
    for (;;) {
        const qsizetype before = seen.size();
        // Cleared before each read so that the caller can tell an end of stream, which leaves 0,
        // from a read error.
        errno = 0;
        if (handle.appendData(&seen, kInitPromptPiece, true, false) <= 0)
            return 0;
        // A prompt may be split between two reads, so the search steps back by one byte less than
        // the longest sequence. With 10 bytes seen before and a longest sequence of 4 it starts at
        // 7, which catches a prompt that began in the last 3 old bytes.
        const qsizetype from = std::max<qsizetype>(0, before - longest + 1);
        for (const QByteArray& sequence : std::as_const(wanted)) {
            if (seen.indexOf(sequence, from) >= 0)
                return 1;
        }
    }
}

// Brings a fresh stream to the state where commands can run: wait for the login prompt, give the
// shell a prompt of its own, then see whether it echoes its input. Answers 1 when ready, otherwise
// 2 with the reason appended to errorString. Closing the stream after a failure is left to the
// caller.
int KSRexecFileSystemRep::initializeNewHandle(KSRexecFileHandle& handle, QString& errorString)
{
    setCommandEcho(false);
    const QString host = stringForConfigKey(QStringLiteral("RemoteHostName"));
    QByteArray seen;
    if (readInitPrompt(handle, &seen) != 1) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        // An end of stream sets no error number; what the host wrote (a refusal, a banner)
        // tells the user more than "Success" would.
        QString reason = error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                                    : QStringLiteral("The connection ended before the shell's first prompt.");
        // Only the last 300 bytes are shown, as a refusal usually comes at the end, after a long
        // banner.
        const QString said = KSCharacterEncoding::decodeLossy(seen.right(kShownLoginText), characterEncoding()).trimmed();
        if (!said.isEmpty())
            reason += QStringLiteral(" The host wrote: %1").arg(said);
        errorString += QStringLiteral("Login to %1 - %2 Failed:\n%3").arg(host, remoteUserName(), reason);
        return 2;
    }
    // The connection's own prompt, set by the initial command and awaited from then on.
    const QString prompt = KSRexecFileHandle::newPrompt();
    // Has to be set before the initial command is sent, since the end of that command's answer is
    // already recognized by the new prompt.
    handle.setPrompt(prompt);
    QVariant output;
    // The argument is the prompt without its line feed and its closing "> ": of 22 characters, 19
    // remain, "KS_" and the 16 digits. The initial command has to put the rest back, or the
    // awaited text would not appear.
    const CommandParser::Result result =
        CommandParser::runWithConnection(*this, handle, &output, QStringLiteral("initcommand"),
                                         {KSShellArgument::word(prompt.mid(1, prompt.size() - 3))});
    // Whether the shell echoes is judged on the line after: a line editor that was on while
    // the initial command was read may have echoed it, cut and redrawn, and is off now.
    QVariant echoed;
    // The echo check is sent only if the initial command succeeded. A failure of either is
    // reported as an incompatible shell.
    if (result != CommandParser::Success
        || CommandParser::runWithConnection(*this, handle, &echoed, QStringLiteral("echocheck")) != CommandParser::Success) {
        errorString += QStringLiteral("Login to %1 - %2 Failed:\nShell %3 is not Bourne shell compatible")
                           .arg(host, remoteUserName(), shellPath());
        return 2;
    }
    // Finding this text in the answer is taken as a sign that the shell sends its input back. The
    // flag was cleared at the start, so it needs setting only in this case.
    if (echoed.toString().contains(QLatin1String("NULLCMD=")))
        setCommandEcho(true);
    return 1;
}

int KSRexecFileSystemRep::testHandle(KSFileHandle& handle)
{
    // The general test comes first; a connection it rejects is not sent a command.
    if (KSRemoteFileSystemRep::testHandle(handle) != 1)
        return 2;
    return CommandParser::runWithConnection(*this, handle, nullptr, QStringLiteral("alivetest"));
}

// --- The file system's own shell connection ----------------------------------------------------

std::shared_ptr<KSRexecFileHandle> KSRexecFileSystemRep::handle() const
{
    std::lock_guard lock(m_fieldLock);
    return m_handle;
}

void KSRexecFileSystemRep::setHandle(std::shared_ptr<KSRexecFileHandle> handle)
{
    // Dropping the last reference destroys the handle. The old one is moved out here so that this
    // does not happen under the lock, where threads that only want to read a field would have to
    // wait for it.
    std::shared_ptr<KSRexecFileHandle> old;
    {
        std::lock_guard lock(m_fieldLock);
        old = std::exchange(m_handle, std::move(handle));
    }
    // The old one is released outside the lock.
    old.reset();
}

void KSRexecFileSystemRep::deallocateHandle()
{
    std::shared_ptr<KSRexecFileHandle> own;
    {
        std::lock_guard lock(m_fieldLock);
        // Taken out under the lock, so that from here on handle() answers null. Others may still
        // hold the same object, which is why it is closed explicitly and not just released.
        own = std::exchange(m_handle, nullptr);
    }
    if (own)
        own->closeFile();
    KSRemoteFileSystemRep::deallocateHandle();
}

// --- Settings ----------------------------------------------------------------------------------

QString KSRexecFileSystemRep::setUserDict(const QVariantMap& dict)
{
    // The base goes first: if it reports a problem, none of the shell's settings below are
    // touched. It also has to come before resetConfigDict(), which reads the user dictionary.
    const QString problem = KSFileSystemRep::setUserDict(dict);
    if (!problem.isEmpty())
        return problem;
    resetConfigDict();
    // A key that is absent leaves the field as it is, while one present with an empty text clears
    // it.
    if (dict.contains(kRemoteShell))
        setRemoteShell(dict.value(kRemoteShell).toString());
    if (dict.contains(kLinkFlag))
        setLinkFlag(dict.value(kLinkFlag).toString());
    if (dict.contains(kShellSearchPath))
        setShellSearchPath(dict.value(kShellSearchPath).toString());

    // The limits start from the current values, so one that readFrom() leaves alone keeps its
    // value. The custom port is not filled in beforehand, so an earlier port does not carry over
    // from the old settings.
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
    m_addressing->setCustomPort(settings.customPort);
    // Comes last because the addresses depend on the host name and the custom port set above. The
    // text it answers becomes the result of the whole call.
    return prepareAddresses();
}

QString KSRexecFileSystemRep::prepareAddresses()
{
    // The name has to be in place before the addresses are worked out for it.
    m_addressing->setRemoteHostName(remoteHostName());
    return m_addressing->setAddressInfo(protocolPort());
}

void KSRexecFileSystemRep::setHostAddressing(std::unique_ptr<KSHostAddressing> addressing)
{
    // Null is ignored, which keeps m_addressing set at all times; the other methods use it without
    // a test. A replacement does not take over the old object's host name or custom port.
    if (addressing)
        m_addressing = std::move(addressing);
}

QVariantMap KSRexecFileSystemRep::stateDict() const
{
    QVariantMap dict = KSFileSystemRep::stateDict();
    // An empty base dictionary stays empty, so that shell keys alone do not pass for a saved
    // state.
    if (dict.isEmpty())
        return dict;
    // The members are read directly because their getters take this same lock, and locking it
    // twice on one thread would deadlock. Whatever is called below while it is held must not take
    // it either.
    std::lock_guard lock(m_fieldLock);
    // Empty texts are left out. When such a dictionary is read back, setUserDict() finds no key
    // and leaves the field unchanged.
    if (!m_remoteShell.isEmpty())
        dict.insert(kRemoteShell, m_remoteShell);
    if (!m_linkFlag.isEmpty())
        dict.insert(kLinkFlag, m_linkFlag);
    if (!m_shellSearchPath.isEmpty())
        dict.insert(kShellSearchPath, m_shellSearchPath);
    KSConnectionSettings settings;
    settings.customPort = m_addressing->customPort();
    settings.maxConnections = maxConnections();
    settings.maxPersistentConnections = maxPersistentConnections();
    settings.persistentConnTimeout = persistentConnTimeout();
    settings.writeTo(dict);
    return dict;
}

QStringList KSRexecFileSystemRep::optionalDocumentKeys() const
{
    // The three shell keys are the ones stateDict() leaves out when their text is empty, so a
    // document without them has to be accepted.
    return KSFileSystemRep::optionalDocumentKeys()
           << kRemoteShell << kLinkFlag << kShellSearchPath << QStringLiteral("KSCustomPort");
}

// --- Fields ------------------------------------------------------------------------------------

#define KS_REXEC_TEXT_FIELD(getter, setter, member)                                                                    \
    QString KSRexecFileSystemRep::getter() const                                                                       \
    {                                                                                                                  \
        std::lock_guard lock(m_fieldLock);                                                                             \
        return member;                                                                                                 \
    }                                                                                                                  \
    void KSRexecFileSystemRep::setter(const QString& value)                                                            \
    {                                                                                                                  \
        std::lock_guard lock(m_fieldLock);                                                                             \
        member = value;                                                                                                \
    }

// Each getter returns a copy made under the lock, so a field can be set on one thread while
// another reads it. Two calls in a row are not one snapshot: lsPath() and lsFlags() may come from
// before and after a change.
KS_REXEC_TEXT_FIELD(uuencodePath, setUuencodePath, m_uuencodePath)
KS_REXEC_TEXT_FIELD(uudecodePath, setUudecodePath, m_uudecodePath)
KS_REXEC_TEXT_FIELD(cpPath, setCpPath, m_cpPath)
KS_REXEC_TEXT_FIELD(cpFlags, setCpFlags, m_cpFlags)
KS_REXEC_TEXT_FIELD(remoteShell, setRemoteShell, m_remoteShell)
KS_REXEC_TEXT_FIELD(lsPath, setLsPath, m_lsPath)
KS_REXEC_TEXT_FIELD(lsFlags, setLsFlags, m_lsFlags)
KS_REXEC_TEXT_FIELD(echoPath, setEchoPath, m_echoPath)
KS_REXEC_TEXT_FIELD(chgrpPath, setChgrpPath, m_chgrpPath)
KS_REXEC_TEXT_FIELD(chmodPath, setChmodPath, m_chmodPath)
KS_REXEC_TEXT_FIELD(linkFlag, setLinkFlag, m_linkFlag)
KS_REXEC_TEXT_FIELD(dfCommand, setDfCommand, m_dfCommand)
KS_REXEC_TEXT_FIELD(shellSearchPath, setShellSearchPath, m_shellSearchPath)

#undef KS_REXEC_TEXT_FIELD

QStringList KSRexecFileSystemRep::fileSystems() const
{
    std::lock_guard lock(m_fieldLock);
    return m_fileSystems;
}

void KSRexecFileSystemRep::setFileSystems(const QStringList& mountPoints)
{
    std::lock_guard lock(m_fieldLock);
    m_fileSystems = mountPoints;
}

QByteArray KSRexecFileSystemRep::exitData() const
{
    // The line feed is part of the data, because the shell acts on a line only once it is
    // complete.
    return KSCharacterEncoding::encodeLossy(QStringLiteral("exit\n"), characterEncoding());
}

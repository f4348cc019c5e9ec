/*
 * Starts one local shell for each stream that the base class asks for, and hands back the handle
 * of its pipes. The peer objects stay in a list guarded by a mutex, from which the process ids are
 * read. runAs affects only shells started after it, so it has to be called before connecting.
 */
#include "KSLocalShellFileSystem.h"

#include "KSLocalShellPeer.h"

KSLocalShellFileSystem::KSLocalShellFileSystem(const QString& shell) : m_shell(shell)
{
    setCharacterEncoding(4); // UTF-8: names above 127 pass as their bytes
    setMaxConnections(4);
    setMaxPersistentConnections(2);
}

KSLocalShellFileSystem::~KSLocalShellFileSystem()
{
    // The connections go first, while the peers behind their handles still exist.
    closeConnection();
    std::lock_guard<std::mutex> lock(m_lock);
    m_peers.clear();
}

void KSLocalShellFileSystem::runAs(uid_t uid, gid_t gid)
{
    m_runAs = true;
    m_uid = uid;
    m_gid = gid;
}

std::vector<pid_t> KSLocalShellFileSystem::shellPids() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<pid_t> pids;
    for (const auto& peer : m_peers)
        pids.push_back(peer->pid());
    return pids;
}

std::shared_ptr<KSRexecFileHandle> KSLocalShellFileSystem::openShellStream(QString& errorString)
{
    auto peer = std::make_unique<KSLocalShellPeer>();
    bool started;
    if (m_runAs) {
        const QString program = KSLocalShellPeer::program(m_shell);
        // The list starts with the program itself because startProgram takes the whole argv,
        // including argv[0].
        QStringList arguments{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                              QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"),
                              QStringLiteral("--"), program};
        arguments += KSLocalShellPeer::interactiveArguments(m_shell);
        started = peer->startProgram(QStringLiteral("/usr/bin/setpriv"), arguments);
    } else {
        started = peer->start(m_shell);
    }
    if (!started) {
        errorString += peer->error() + QLatin1Char('\n');
        return nullptr;
    }
    std::shared_ptr<KSRexecFileHandle> handle = peer->handle();
    // Locked only for the list, so starting a shell does not hold up shellPids.
    std::lock_guard<std::mutex> lock(m_lock);
    m_peers.push_back(std::move(peer));
    return handle;
}

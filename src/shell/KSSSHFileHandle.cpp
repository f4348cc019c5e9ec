/*
 * Couples the two pipes of a shell connection, handled by the base class, with the ssh process
 * behind them. Once constructed, the handle touches its client only under one mutex, since a
 * client object may be used by one thread at a time.
 */
#include "shell/KSSSHFileHandle.h"

#include "shell/KSSSHClientProcess.h"

KSSSHFileHandle::KSSSHFileHandle(int readFD, int writeFD, std::unique_ptr<KSSSHClientProcess> client)
    : KSRexecFileHandle(readFD, writeFD)
    , m_client(std::move(client))
{
}

KSSSHFileHandle::~KSSSHFileHandle()
{
    // The pipes first: ssh sees the end of its input and leaves; terminate() then reaps it.
    closeFile();
    std::lock_guard lock(m_clientLock);
    if (m_client)
        m_client->terminate();
}

void KSSSHFileHandle::shutdownConnection()
{
    // The goodbye runs before the lock is taken, so clientErrors() and clientPid() need not wait
    // for it.
    KSRexecFileHandle::shutdownConnection();
    std::lock_guard lock(m_clientLock);
    if (m_client)
        m_client->terminate();
}

QString KSSSHFileHandle::clientErrors()
{
    std::lock_guard lock(m_clientLock);
    if (!m_client)
        return {};
    m_client->collectErrors();
    return m_client->errorText();
}

pid_t KSSSHFileHandle::clientPid()
{
    std::lock_guard lock(m_clientLock);
    return m_client ? m_client->pid() : 0;
}

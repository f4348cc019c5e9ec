// The control connection's handle.
#include "ftp/KSFTPFileHandle.h"

#include "model/KSProgressLock.h"

#include <QMutexLocker>

#include <sys/socket.h>

KSFTPFileHandle::KSFTPFileHandle(int readFD, int writeFD)
    : KSFileHandle(readFD, writeFD)
{
}

KSFTPFileHandle::~KSFTPFileHandle() = default;

std::shared_ptr<KSFTPFileHandle> KSFTPFileHandle::newWithDelegate(std::shared_ptr<Delegate> delegate, int fd)
{
    if (fd <= 0)
        return nullptr;
    auto handle = std::make_shared<KSFTPFileHandle>(fd, fd);
    if (!handle->initStructs())
        return nullptr; // the handle closes the socket
    handle->setDelegate(std::move(delegate));
    return handle;
}

bool KSFTPFileHandle::initStructs()
{
    DescriptorUse use = useReadDescriptor();
    if (!use)
        return false;
    {
        QMutexLocker lock(&KSProgressLock::mutex());
        socklen_t length = sizeof(m_ctlAddr);
        if (::getsockname(use.fd(), reinterpret_cast<sockaddr*>(&m_ctlAddr), &length) != 0)
            return false;
        length = sizeof(m_peerAddr);
        if (::getpeername(use.fd(), reinterpret_cast<sockaddr*>(&m_peerAddr), &length) != 0)
            return false;
    }
    setPersIOBuf(std::make_unique<KSFTPStreamRecord>(static_cast<KSFileHandle*>(this)));
    return true;
}

int KSFTPFileHandle::_fileno() const { return readFD(); }

KSFTPStreamRecord* KSFTPFileHandle::persIOBuf() const
{
    std::lock_guard lock(m_recordLock);
    return m_persIOBuf.get();
}

void KSFTPFileHandle::setPersIOBuf(std::unique_ptr<KSFTPStreamRecord> record)
{
    std::lock_guard lock(m_recordLock);
    m_persIOBuf = std::move(record);
}

void KSFTPFileHandle::shutdownConnection()
{
    // Goodbye without waiting for the answer: the server may be gone already.
    if (isValidHandle()) {
        static const char quit[] = "QUIT\r\n";
        sendAll(quit, qsizetype(sizeof(quit) - 1));
    }
    KSFileHandle::shutdownConnection();
    // The record stays: a worker may still be inside it; every read through it now fails.
}

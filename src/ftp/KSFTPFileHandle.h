#pragma once

#include "engine/KSFileHandle.h"
#include "ftp/KSFTPStreamRecord.h"

#include <memory>
#include <mutex>

#include <netinet/in.h>

// The control connection of an FTP host: one socket (both descriptors) with its buffered
// reader, the local address it was made from (PORT commands name it) and the peer it is
// connected to (a data connection must come from, or go to, that peer).
class KSFTPFileHandle : public KSFileHandle {
public:
    KSFTPFileHandle(int readFD, int writeFD);
    ~KSFTPFileHandle() override;

    // A handle over the socket (owned by it) with its structures made; null for a socket of 0
    // or less, or when the socket's addresses cannot be read.
    static std::shared_ptr<KSFTPFileHandle> newWithDelegate(std::shared_ptr<Delegate> delegate, int fd);

    // Records the local and peer addresses (under the global progress lock) and makes the
    // stream record. False when the addresses cannot be read (errno holds the reason).
    bool initStructs();

    const sockaddr_in& ctlAddr() const { return m_ctlAddr; }
    const sockaddr_in& peerAddr() const { return m_peerAddr; }
    // The socket, or -1.
    int _fileno() const;
    // Idle FTP connections are kept; a dead one is found by testHandle() before reuse.
    bool hasTimedOut(int) const override { return false; }

    // The stream record; null before initStructs() and after shutdownConnection().
    KSFTPStreamRecord* persIOBuf() const;
    void setPersIOBuf(std::unique_ptr<KSFTPStreamRecord> record);

    // Sends "QUIT" without waiting for the answer, then closes the connection.
    void shutdownConnection() override;

private:
    sockaddr_in m_ctlAddr{};
    sockaddr_in m_peerAddr{};
    mutable std::mutex m_recordLock;
    std::unique_ptr<KSFTPStreamRecord> m_persIOBuf;
};

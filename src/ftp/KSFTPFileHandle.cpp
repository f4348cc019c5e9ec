// The control connection's handle.
#include "ftp/KSFTPFileHandle.h"

KSFTPFileHandle::KSFTPFileHandle(int readFD, int writeFD)
    : KSFileHandle(readFD, writeFD)
{
}

KSFTPFileHandle::~KSFTPFileHandle() = default;

void KSFTPFileHandle::shutdownConnection() { KSFileHandle::shutdownConnection(); }

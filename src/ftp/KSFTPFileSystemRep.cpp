// The FTP file system: class answers, settings and fields.
#include "ftp/KSFTPFileSystemRep.h"

#include "ftp/KSFTPFileHandle.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPOperation.h"

std::shared_ptr<KSFileSystemRep> KSFTPFileSystemRep::newFileSystem() { return std::make_shared<KSFTPFileSystemRep>(); }

KSFTPFileSystemRep::KSFTPFileSystemRep()
    : m_ftpPort(defaultProtocolPort())
{
}

KSFTPFileSystemRep::~KSFTPFileSystemRep() = default;

quint16 KSFTPFileSystemRep::defaultProtocolPort() { return 21; }

bool KSFTPFileSystemRep::hasPermissions() const { return ftpStyle() == 2; }

KSFileRepPtr KSFTPFileSystemRep::newDirectoryRep(const QString& name)
{
    return KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, name, this);
}

KSRemoteFileSystemRep::HandlePtr KSFTPFileSystemRep::newFileHandle(int readFD, int writeFD) const
{
    return std::make_shared<KSFTPFileHandle>(readFD, writeFD);
}

KSRemoteFileSystemRep::HandlePtr KSFTPFileSystemRep::newHandle(QString& errorString)
{
    errorString += QStringLiteral("not yet");
    return nullptr;
}

int KSFTPFileSystemRep::testHandle(KSFileHandle&) { return 2; }
int KSFTPFileSystemRep::loadHomeDirectory(QString& errorString)
{
    errorString += QStringLiteral("not yet");
    return 5;
}
void KSFTPFileSystemRep::deallocateHandle() { KSRemoteFileSystemRep::deallocateHandle(); }

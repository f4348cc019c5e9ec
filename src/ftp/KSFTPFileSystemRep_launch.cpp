// The launchers of the FTP file system that belong to browsing: loading a directory.
#include "ftp/KSFTPFileSystemRep.h"

#include "engine/KSThreadArgument.h"
#include "ftp/KSFTPOperation.h"
#include "model/KSFileRep.h"

int KSFTPFileSystemRep::validateDirectory(KSFileRep* rep, const QString& key, int op)
{
    return loadDirectory(rep, key, op);
}

int KSFTPFileSystemRep::loadDirectory(KSFileRep* rep, const QString& key, int op)
{
    if (!rep)
        return 0;
    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, this);
    // The worker gets the path and keeps the rep only to hand it back: it never reads it.
    operation->setSrcDir(rep->fullPath());
    operation->setSrcRep(rep->sharedAs<KSFileRep>());
    operation->setOp(op);
    KSThreadArgument::newThreadForOp(op, operation, QVariant(), key);
    return 1;
}

#pragma once

#include <QString>

// What a shell operation needs to know of its host: the programs and flags probing found
// when the connection opened. A launcher copies them out of the file system on the main
// thread, so that the worker reads only its own copy.
struct KSRexecHostPrograms {
    QString lsPath = QStringLiteral("ls");
    QString lsFlags = QStringLiteral("-la");
    QString linkFlag = QStringLiteral("L");
    QString uuencodePath = QStringLiteral("uuencode");
    QString cpPath = QStringLiteral("cp");
    QString cpFlags = QStringLiteral("-pR");
    QString chmodPath = QStringLiteral("chmod");
    QString chgrpPath = QStringLiteral("chgrp");
    QString dfCommand;          // empty: the host's free space is not asked for
    bool usesLongDF = false;
    QString compressPath;       // the remote compressor ("gzip", "compress"); empty: none
    QString uncompressPath;
    QString archiverPath = QStringLiteral("tar");
    QString archiveFlags = QStringLiteral("cf");
    QString unarchiveFlags = QStringLiteral("xf");
    bool chaseLinks = false;    // listings follow symbolic links
    int modifyDateIndex = 0;    // the touch date form that works (1 to 3), 0 none
};

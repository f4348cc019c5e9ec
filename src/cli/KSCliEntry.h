#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// One directory entry as kestrel-cli prints it.
struct KSCliEntry {
    QString name;
    int type = 100;      // the file-type code (1 directory, 100 file, -1 link, ...)
    double size = -1;    // bytes; -1 unknown
    QDateTime mtime;     // invalid when unknown
    int mode = 0;        // permission bits
    QString owner;       // empty when unknown
    QString group;
    QString link;        // the link target; empty when not a link
};
using KSCliEntryList = QList<KSCliEntry>;

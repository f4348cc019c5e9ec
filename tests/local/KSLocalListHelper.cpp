// Lists local directories the way the local file system reads them and prints what it found,
// one line per directory ("<path> status <n>") and per entry ("  <name> type <t> status <s>").
// The tests run it as an unprivileged user, where permissions take effect.
#include "local/KSLocalDirRep.h"
#include "local/KSLocalFileSystemRep.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    KSLocalFileSystemRep fs;
    fs.setMountTableSource([] { return KSMountEntryList(); });
    QString message;
    fs.loadHomeDirectory(message);
    const QStringList paths = app.arguments().mid(1);
    for (const QString& path : paths) {
        auto dir = std::dynamic_pointer_cast<KSLocalDirRep>(fs.directoryForPath(path));
        if (!dir)
            return 2;
        dir->validate(false);
        std::printf("%s status %d\n", qPrintable(path), dir->repStatus());
        for (const KSFileRepPtr& child : dir->fileArray())
            std::printf("  %s type %d status %d\n", qPrintable(child->filename()), child->fileType(),
                        child->repStatus());
    }
    return 0;
}

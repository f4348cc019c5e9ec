// A start of the program reduced to its log file, for the tests of runs that start in the same
// second: "KSLogFileStart SECONDS LINE" opens the log of a run started at SECONDS (in TMP,
// logging level 3), writes LINE into it and prints the log's path. Status 1 when the log could
// not be opened.
#include "app/KSLogFile.h"
#include "util/KSLog.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const qint64 seconds = QByteArray(argv[1]).toLongLong();
    KSLog::setLevel(3);
    KSLogFile log([seconds] { return seconds; });
    log.checkLogFile();
    if (!KSLog::fileIsOpen())
        return 1;
    KSLog::writeToFile(QByteArray(argv[2]) + '\n');
    log.closeLogFile();
    std::printf("%s\n", QFile::encodeName(log.path()).constData());
    return 0;
}

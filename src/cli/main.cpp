// kestrel-cli: list and change the files of an FTP host from a shell, with the program's own
// FTP back-end and no window.
#include "cli/KSCliCommand.h"
#include "util/KSProcessEnd.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// The original standard output, kept for results, while descriptor 1 becomes a copy of
// standard error. Falls back to stdout itself when the descriptors cannot be copied.
std::FILE* resultsStream()
{
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0)
        return stdout;
    std::FILE* results = ::fdopen(saved, "w");
    if (!results) {
        ::close(saved);
        return stdout;
    }
    std::fflush(stdout);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(results);
        return stdout;
    }
    return results;
}

} // namespace

int main(int argc, char** argv)
{
    // kestrel-cli neither reads nor writes the desktop program's saved settings and
    // documents: it runs on the built-in defaults and its own flags, in a private folder.
    QTemporaryDir privateHome;
    if (privateHome.isValid()) {
        qputenv("XDG_CONFIG_HOME", privateHome.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", privateHome.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", privateHome.filePath(QStringLiteral("cache")).toLocal8Bit());
    }
    // A server that closes a data connection must not end the program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-cli"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    // Only the command's results go to standard output, so that `ls --json` stays one JSON
    // object per line for scripts: everything else written there (the back-end's diagnostic
    // lines at higher log levels) goes to standard error.
    std::FILE* results = resultsStream();
    // The process runs one command and ends: the file systems it destroys on the way out
    // leave their trees to the end of the process instead of freeing every entry.
    KSProcessEnd::setEnding(true);
    const int status = KSCliCommand::run(arguments, KSCliCommand::processEnvironment(), results, stderr);
    std::fflush(results);
    return status;
}

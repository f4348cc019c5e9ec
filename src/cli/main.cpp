// kestrel-cli: list and change the files of an FTP host from a shell, with the program's own
// FTP back-end and no window.
#include "cli/KSCliCommand.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Listing dates are converted to local time line by line; with TZ unset the C library
    // looks at /etc/localtime again for every conversion.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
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
    return KSCliCommand::run(arguments, KSCliCommand::processEnvironment());
}

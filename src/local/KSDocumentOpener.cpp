/*
 * Opens documents and launches programs by spawning child processes. Callers reach an opener
 * through shared(), which prefers an installed one over the built-in desktop opener. The three
 * open methods of the desktop opener differ only in the program and arguments they hand to
 * startDetached.
 */
#include "local/KSDocumentOpener.h"

#include "util/KSLog.h"

#include <QFile>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::atomic<KSDocumentOpener*> installedOpener{nullptr};

} // namespace

// The reference may be to an object that install() was given and does not own, so that object must
// outlive its use.
KSDocumentOpener& KSDocumentOpener::shared()
{
    static KSDesktopOpener desktop;
    KSDocumentOpener* installed = installedOpener.load();
    return installed ? *installed : desktop;
}

void KSDocumentOpener::install(KSDocumentOpener* opener) { installedOpener.store(opener); }

bool KSDesktopOpener::startDetached(const QByteArray& program, const QList<QByteArray>& arguments)
{
    // QProcess would pass the arguments through the locale's encoding and turn bytes that are
    // not UTF-8 into "?"; a path must reach the program exactly as the disk spells it.
    std::vector<QByteArray> storage{program};
    for (const QByteArray& argument : arguments)
        storage.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    // argv points into storage, which must therefore stay unchanged until the spawn call has
    // returned.
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, program.constData(), nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number instead of setting errno.
    if (error != 0) {
        KSLog::error("KSDesktopOpener", "startDetached",
                     QStringLiteral("cannot start %1: %2")
                         .arg(QString::fromLocal8Bit(program), QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    // Waiting for the child keeps it from staying a zombie; its exit status is dropped, so true
    // means started, not succeeded.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool KSDesktopOpener::openPath(const QByteArray& path) { return startDetached("xdg-open", {path}); }

bool KSDesktopOpener::openPathWith(const QString& application, const QByteArray& path)
{
    if (application.isEmpty())
        return false;
    return startDetached(QFile::encodeName(application), {path});
}

bool KSDesktopOpener::launchProgram(const QByteArray& path) { return startDetached(path, {}); }

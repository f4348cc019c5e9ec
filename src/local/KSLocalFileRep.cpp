/*
 * Gives local entries their access tests, copy names and way of being opened. Paths go to system
 * calls as the bytes from nativePath(), not as display text. openDocument() sorts an entry by what
 * is on disk: directories and documents go to the desktop, programs are launched, and a configured
 * application is the fallback for documents.
 */
#include "local/KSLocalFileRep.h"

#include "local/KSLocalDirRep.h"
#include "local/KSLocalFileName.h"
#include "local/KSDocumentOpener.h"
#include "util/KSUserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

KSLocalFileRep::KSLocalFileRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
    : KSFileRep(fileType, filename, fsRep)
{
}

KSLocalFileRep::~KSLocalFileRep() = default;

KSFileRepPtr KSLocalFileRep::newLocalRep(int fileType, const QString& filename, KSFileSystemRep* fsRep)
{
    if (KSFileType::isDirectory(fileType))
        return make<KSLocalDirRep>(fileType, filename, fsRep);
    return make<KSLocalFileRep>(fileType, filename, fsRep);
}

// The class follows fileType, not this object: a directory type asked of a plain file rep gives a
// KSLocalDirRep.
KSFileRepPtr KSLocalFileRep::newRepOfSameClass(int fileType, const QString& filename) const
{
    return newLocalRep(fileType, filename, fsRep());
}

bool KSLocalFileRep::isReadable() const
{
    // AT_EACCESS tests the effective user, as open() would; without it the real user is tested.
    return faccessat(AT_FDCWD, nativePath().constData(), R_OK, AT_EACCESS) == 0;
}

bool KSLocalFileRep::isWritable() const
{
    return faccessat(AT_FDCWD, nativePath().constData(), W_OK, AT_EACCESS) == 0;
}

QByteArray KSLocalFileRep::nativeName() const { return KSLocalFileName::encode(filename()); }

QByteArray KSLocalFileRep::nativePath() const { return KSLocalFileName::encode(fullPath()); }

QString KSLocalFileRep::duplicateName(const QStringList& existingNames) const
{
    QString name = filename();
    do {
        // Prefixes pile up until the name is free: if "CopyOfa.txt" exists, "a.txt" becomes
        // "CopyOfCopyOfa.txt".
        name = QStringLiteral("CopyOf%1").arg(name);
    } while (existingNames.contains(name));
    return name;
}

namespace {

// Whether the file is a program to start rather than a document: executable for this user
// and an ELF binary or a "#!" script. The mode bits alone would make every document of a
// disk mounted with all bits set a program.
bool isProgram(const QByteArray& path, const struct stat& st)
{
    // Checked before the open below, which could block on a fifo.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0 || ::faccessat(AT_FDCWD, path.constData(), X_OK, AT_EACCESS) != 0)
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char magic[4] = {};
    const ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    // The literal is split because "\x7fE" would be read as one longer hex escape. A script needs
    // only two bytes read, ELF all four.
    return (n == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0) || (n >= 2 && magic[0] == '#' && magic[1] == '!');
}

} // namespace

bool KSLocalFileRep::openDocument()
{
    const QByteArray path = nativePath();
    KSDocumentOpener& opener = KSDocumentOpener::shared();
    struct stat st;
    // stat() follows links, so a link to a directory opens as one and a dangling link ends here.
    if (::stat(path.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return opener.openPath(path);
    if (isProgram(path, st))
        return opener.launchProgram(path);
    if (opener.openPath(path))
        return true;
    // The desktop could not be asked: the application for documents without one.
    const QString hidden = KSUserDefaults::standardUserDefaults().stringForKey(QStringLiteral("KSAppForHiddenFiles"));
    if (hidden.isEmpty())
        return false;
    // The setting is tried as written, then by its last path component: "/opt/bin/edit" is retried
    // as "edit".
    if (!opener.openPathWith(hidden, path))
        opener.openPathWith(hidden.section(QLatin1Char('/'), -1), path);
    return false;
}

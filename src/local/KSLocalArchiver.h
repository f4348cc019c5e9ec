#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Compression of local entries with the system's gzip and tar, run as child processes with
// argument lists (never a shell). A file becomes "name.gz", a folder "name.tar.gz"; back
// again, "name.gz" gives "name" and "name.tar.gz" / "name.tgz" is unpacked where it lies.
//
// No name is ever given to a child on its command line: the child's standard input and
// output are descriptors opened here on the bytes of the path, tar gets the folder's name
// NUL-terminated on its standard input (read verbatim, so a name beginning with "-" is a
// name) and runs in the folder's parent. So names with any bytes, newlines included, work,
// and none can be taken for an option. Outputs are created with O_EXCL: an existing entry is
// never replaced ("name 2.gz" style numbering finds a free name), and an unpacked archive
// does not overwrite existing files (tar --keep-old-files).
class KSLocalArchiver {
public:
    // Polled while a child runs; true kills it.
    using StopCheck = std::function<bool()>;

    explicit KSLocalArchiver(StopCheck stop);

    // Each answers true on success; else error() says why (and a partial output is removed).
    bool compress(const QByteArray& path);
    bool decompress(const QByteArray& path);

    const QString& error() const { return m_error; }
    // The path the last successful compress or decompress of a file wrote.
    const QByteArray& outputPath() const { return m_outputPath; }
    // Whether the last failure was a stop.
    bool wasStopped() const { return m_stopped; }

private:
    // Opens a new output "<directory>/<base><ext>", numbering the base while it is taken.
    int openFreshOutput(const QByteArray& directory, const QByteArray& base, const QByteArray& extension);
    bool run(const QString& program, const QStringList& arguments, int inFd, int outFd, int directoryFd,
             const QByteArray& input);
    void fail(const QString& what, const QByteArray& path, const QString& reason);

    StopCheck m_stop;
    QString m_error;
    QByteArray m_outputPath;
    bool m_stopped = false;
};

#pragma once

#include "ftp/KSFTPListingParser.h"
#include "model/KSFileRep.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A file or directory of an FTP host. Its own job is turning a directory listing into the
// directory's children. The listing functions work on any directory rep, because a
// directory may have been made by the file system before it is first listed.
class KSFTPFileRep : public KSFileRep {
public:
    using KSFileRep::KSFileRep;

    KSFileRepPtr newRepOfSameClass(int fileType, const QString& filename) const override;

    // What parseData answers.
    enum ParseResult : int {
        NotRead = 0,     // no listing, or the link target turned out to be a file
        Replaced = 1,    // the children were replaced by the listing's entries
        ServerError = 2, // the server answered with an error text; it became the failure status
    };

    // The values a listing line gives one rep.
    struct Values {
        QString name; // empty when the line describes the directory itself
        bool isSelf = false;
        int type = KSFileType::PlainFile;
        double size = -1;
        int repStatus = KSRepStatus::Known;
        QString owner;
        QString group;
        int permissions = 0;
        bool upperAscii = false;
        QDateTime date;
        int package = 0;
        QString linkTo;
        KSFileRep* parent = nullptr;
    };

    // Reads a listing (the bytes of a LIST reply; cut up in place) into dir's children.
    static int parseData(KSFileRep& dir, QByteArray& data, int opcode, KSFileSystemRep* fsRep, const QString& path,
                         bool isSubthread, const KSFTPListingOptions& options);
    int parseData(QByteArray& data, int opcode, const QString& path, bool isSubthread,
                  const KSFTPListingOptions& options)
    {
        return parseData(*this, data, opcode, fsRep(), path, isSubthread, options);
    }
    // Reads every line from start to end and installs the new child table; answers 1.
    static int tokenize(KSFileRep& dir, char* start, char* end, KSFileSystemRep* fsRep, const QString& path,
                        bool isRoot, bool isSubthread, const KSFTPListingOptions& options);
    // Reads the line at `line` into newTable (or into dir itself for the line "."). Answers
    // the line's end, or null when the listing ends here.
    static char* tokenizeFTPLine(char* line, char* end, KSFileSystemRep* fsRep, const QString& path,
                                 KSFileTable& newTable, const KSFileTable& oldTable, KSFileRep& dir, bool isRoot,
                                 const KSFTPListingParser& parser, const KSFTPListingOptions& options,
                                 bool isSubthread);
    // The update of one rep from a listing line.
    static void resetValues(KSFileRep& rep, KSFileSystemRep* fsRep, const Values& values, bool isSubthread);
    // Whether a name from a listing can stand for one entry of the directory: not empty,
    // not "." or "..", without "/", NUL or the file system's separator.
    static bool isSafeEntryName(const QString& name, QChar separator);
};

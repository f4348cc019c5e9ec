#pragma once

#include "ftp/KSFTPListingParser.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// A file or directory of an FTP host. Its own job is turning a directory listing into the
// directory's children. The listing functions work on any directory rep, because a
// directory may have been made by the file system before it is first listed.
class KSFTPFileRep : public KSFileRep {
public:
    using KSFileRep::KSFileRep;

    KSFileRepPtr newRepOfSameClass(int fileType, const QString& filename) const override;

    // --- What an FTP entry answers differently ----------------------------------------
    // Existence is never asked of an FTP host: an entry is taken to exist (1).
    int validateExistence() override { return 1; }
    // Links (of a known kind or not) can be opened: the server hands out their targets.
    bool isOpenable() const override;
    // A link of unknown kind is listed as a directory to learn what it points at (operation
    // 35); everything else validates as any rep does. -1 when the load could not start.
    int validate() override;
    // The completion: a load refused for good (result above 4) makes the directory
    // unreadable, a failure without a text marks the rep failed, and every other failure
    // travels on as 2; then a finished load is parsed into the children, a size count is
    // stored, and the generic completion of the file rep follows.
    void operationFinished(const QString& key, const QVariant& data, int retCode) override;

    // The "Alert" text shown instead of starting a link (code 15).
    static QString linkingRefusedText() { return QStringLiteral("FTP protocol does not support linking"); }
    // The question asked before changing the permissions of a rep with set-id or sticky bits;
    // false when the user chose "Cancel" (the default).
    static bool confirmAdvancedPermissions(const KSFileRep& rep);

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
    // Reads the line at `line` into newTable (or into dir itself for the line "."), with parsed
    // as the line's scratch fields. Answers the line's end, or null when the listing ends here.
    static char* tokenizeFTPLine(char* line, char* end, KSFileSystemRep* fsRep, const QString& path,
                                 KSFileTable& newTable, const KSFileTable& oldTable, KSFileRep& dir, bool isRoot,
                                 const KSFTPListingParser& parser, const KSFTPListingOptions& options,
                                 bool isSubthread, bool freshFolders, KSFTPListingLine& parsed);
    // The update of one rep from a listing line (its texts are moved into the rep).
    static void resetValues(KSFileRep& rep, KSFileSystemRep* fsRep, Values&& values, bool isSubthread);
    // Whether a folder line whose name the old table lacks may get a new rep at once: the
    // file system's tree would make one, as dir is the directory at path and the home
    // folder does not lie below it.
    static bool newFoldersNeedNoLookUp(const KSFileRep& dir, const KSFileSystemRep* fsRep, const QString& path);
    // The values of one line that was read: false when the line gives no entry (it is
    // malformed, "..", or its name cannot be decoded or is not a single name). The line "."
    // gives values with isSelf set and no name.
    static bool lineValues(const KSFTPListingLine& parsed, KSFileSystemRep* fsRep, Values* values);
    // The entries of a listing (cut up in place) exactly as parseData would give them to a
    // folder's children, each handed to `take` as its line is read, without making a rep:
    // kestrel-cli prints listings this way. The line of the folder itself is left out, and
    // a later line of a name replaces an earlier one in the folder, which `take` is to do
    // itself. Answers what parseData answers for a load.
    static int readValues(QByteArray& data, KSFileSystemRep* fsRep, const KSFTPListingOptions& options,
                          const std::function<void(Values&)>& take);

    // One entry of a listing as a walk over the host needs it: the name exactly as the server
    // spelled it, its kind, and whether it is a folder that may be entered (a link is not).
    struct ListedEntry {
        QByteArray name;
        int type = KSFileType::PlainFile;
        bool isPlainFolder = false;
    };
    // The entries of a listing, without making or changing a rep, so that a worker may call
    // it: the delete walk reads each folder's fresh listing with it. The line of the listed
    // folder itself, "." and "..", names that are "." or ".." once blanks around them are
    // trimmed (a server that trims its arguments reads "CWD  .." as "CWD .."), and every
    // name that is not a single entry name are left out. False with the reason (the server's
    // first line) when a listing style that begins with "total" has none: the server sent a
    // complaint, not a listing.
    static bool listedEntries(const QByteArray& data, const KSFTPListingOptions& options, QList<ListedEntry>* entries,
                              QString* error);

private:
    // The loads (3, 35) and the size count (11) as the completion folds them into the rep.
    void finishLoadOrSizing(int code, const QVariant& data, KSResultCode::Value retCode);
    // How this rep's file system reads its listings.
    KSFTPListingOptions listingOptions() const;
};

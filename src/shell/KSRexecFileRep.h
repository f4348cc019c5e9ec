#pragma once

#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "shell/KSShellListingParser.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A file or directory of a UNIX host reached through a shell. Its own job is turning the
// answer of the "filelist" command (the text ls wrote in front, then the uuencoded long
// listing) into the directory's children; the cutting up of the lines is the listing
// parser's. Entries already known keep their objects (and directories their loaded
// children), so a reload changes values, not identities.
class KSRexecFileRep : public KSFileRep {
public:
    using KSFileRep::KSFileRep;

    KSFileRepPtr newRepOfSameClass(int fileType, const QString& filename) const override;

    // What parseData answers.
    enum ParseResult : int {
        NotRead = 0,   // nothing could be read, or a link's target turned out to be no folder
        Replaced = 1,  // the children were replaced by the listing's entries
        HostError = 2, // the answer was an error text; it became the failure status
    };

    // Reads a "filelist" answer (bytes, possibly ending with the runner's NUL) into dir's
    // children. opcode is 3 (loading a folder) or 35 (loading a link's target). error
    // receives the failure text when the decoded text is no listing.
    static int parseData(KSFileRep& dir, const QByteArray& answer, int opcode, KSFileSystemRep* fsRep,
                         const QString& path, bool isSubthread, QString* error = nullptr);
    int parseData(const QByteArray& answer, int opcode, const QString& path, bool isSubthread, QString* error = nullptr)
    {
        return parseData(*this, answer, opcode, fsRep(), path, isSubthread, error);
    }

    // The values a listing line gives one rep.
    struct Values {
        QString name; // empty for the folder itself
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
    // The update of one rep from a listing line: a directory kind (home, mount point, ...) is
    // not reset to a plain directory, and a name brings its status only to a rep that was
    // stale, deleted or failed.
    static void resetValues(KSFileRep& rep, KSFileSystemRep* fsRep, const Values& values, bool isSubthread);

    // The program among `programs` (as the command line named them) that the shell's error
    // text says it could not run: not found ("sh: 1: uuencode: not found", "bash: uuencode:
    // command not found", "zsh: command not found: uuencode", mksh's "inaccessible or not
    // found", a path bash or zsh found no file at) or not executable. Nothing otherwise, as
    // for ls's own complaint about the folder ("ls: cannot access '/x': No such file ...").
    static std::optional<QString> missingProgramIn(const QString& errorText, const QStringList& programs);
    // What the user is told then: the program, the shell's words, where its path is set.
    static QString missingProgramText(const QString& program, const QString& errorText);

    // How the listings of a file system are read: its encoding, its measured owner column and
    // whether the folder is the root.
    static KSShellListingOptions listingOptions(const KSFileSystemRep* fsRep, bool isRoot);

    // The name quoted for the Bourne shell, as command lines take it; empty when it cannot
    // be quoted (a NUL).
    QString opfilename() const override;
    // Asks the host, on a connection from the pool, whether the full path is a folder (1), a
    // plain file (100) or neither (0). Without a connection the "Alert" shows the reason and
    // the answer is 0. Runs on a worker or on the main thread (it waits on the host).
    int validateExistence() override;
    // A link of unknown kind is listed as a folder to learn what it points at (operation 35).
    int validate() override;
    // The completion of the loads (3, 35) and the size count (11), then the generic one.
    void operationFinished(const QString& key, const QVariant& data, int retCode) override;

private:
    // Installs the listing's entries as dir's children; answers Replaced.
    static int installListing(KSFileRep& dir, const KSShellListing& listing, KSFileSystemRep* fsRep,
                              const QString& path, bool isRoot, bool isSubthread);
};

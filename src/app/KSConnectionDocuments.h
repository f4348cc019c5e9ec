#pragma once

#include "model/KSKnownConnections.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The connection documents on disk: their names, reading and checking one, the old forms
// that are converted on sight, and the walk over the document folder that the connection
// menus, the login panel's list and the automatic logins are built from. No windows, no
// alerts: every fault comes back as a message for the caller to show or log.
class KSConnectionDocuments {
public:
    static const QString Extension; // "ksd"

    // "host@user@protocol.ksd", or "host.ksd" for an empty user; empty when a part could
    // not stand in one file name (see isSafeNamePart) or the host is empty.
    static QString docNameForHost(const QString& host, const QString& user, const QString& protocol);
    // A part of a document name must keep the name one path component inside the document
    // folder: no "/", no NUL, not "." or "..", no control characters, at most 255 characters.
    static bool isSafeNamePart(const QString& text);

    // The answer of reading one document: the checked dictionary, or a message naming the
    // file, the line and the column of the fault (0 when the fault has no place in the text).
    struct ReadResult {
        bool ok = false;
        QVariantMap dict;
        QString error;
        int line = 0;
        int column = 0;
    };
    // Reads and checks a document file. A damaged document is never half taken: either every
    // value passed the checks, or nothing is answered.
    static ReadResult readDocument(const QString& path);
    // The same for a document's text (path only names the file in messages).
    static ReadResult readDocumentText(const QByteArray& text, const QString& path);
    // Checks the types and lengths of a document's values; empty when it passes, else the
    // message and the top-level key at fault.
    static QString validateDocument(const QVariantMap& dict, QString* badKey = nullptr);

    // The stored form of a password in documents of an earlier release: 4 upper-case hex
    // digits per character, last character first. Empty input is answered unchanged; a
    // password longer than MaxPasswordLength or holding a character above U+00FF has no
    // stored form (nullopt).
    static constexpr int MaxPasswordLength = 199;
    static std::optional<QString> encPass(const QString& password);
    // The password back, or nullopt when the text is not a stored form.
    static std::optional<QString> decPass(const QString& stored);

    // Converts the "host__user__FTP.ksdict" files of one folder (no descent) into
    // "host@user@FTP.ksd": all copies first, then the old files are removed. Answers an
    // empty text, or the message of the first failure (the program cannot go on then).
    static QString convertConfigFiles(const QString& folder);
    // The file name a "ksdict" file is converted to; empty when it is not one.
    static QString convertedName(const QString& oldName);

    // What one walk over the document folder found.
    struct Scan {
        KSConnectionFolder folder;
        // The AutoOpen documents (not the local viewer's), in menu order.
        QList<QVariantMap> autoOpen;
        // Document name (from the contents) → the file it was found in.
        QHash<QString, QString> paths;
        // Every document read, with its file, in menu order.
        QList<QPair<QString, QVariantMap>> documents;
        // Documents that could not be read or failed their checks, one message each; they are
        // not listed and their files are left as they are.
        QStringList problems;
        // Set when an old file could not be converted: the program cannot go on.
        QString fatal;
    };
    // Walks the folder and its sub-folders (symbolic links to folders are not followed;
    // at most MaxFolderDepth levels). Old "ksdict" files and "Rexec" documents are
    // converted on the way. With collectAutoOpen off no AutoOpen document is collected.
    static constexpr int MaxFolderDepth = 16;
    static Scan scan(const QString& folder, bool collectAutoOpen);

    // Menu order: a name beginning with "." after every other; otherwise without case.
    static bool menuLessThan(const QString& a, const QString& b);
};

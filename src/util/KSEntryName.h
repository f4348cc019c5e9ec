#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

// The one rule for a name that comes from outside (a listing line, a server's reply) and is
// to name one entry of a folder: it must be a single path component. Not empty, not "." or
// "..", and without "/", NUL or the file system's own separator, so that joined to a folder's
// path it names an entry of that folder and nothing above or below it.
class KSEntryName {
public:
    static bool isSingle(const QString& name, QChar separator = QLatin1Char('/'));
    // The same for a name in the host's encoding, as a listing spells it.
    static bool isSingle(const QByteArray& name, char separator = '/');
    // Whether a name means the folder itself or the one above it once blanks and tabs
    // around it are trimmed (" ..", ". "): a server that trims the arguments of its commands
    // takes it so, so such a name is never sent to one.
    static bool isDotNameWhenTrimmed(const QByteArray& name);
};

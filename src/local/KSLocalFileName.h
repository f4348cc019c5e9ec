#pragma once

#include <QByteArray>
#include <QString>

// Local file names are bytes. Most are UTF-8 and decode to ordinary text, but a name may
// hold bytes that are not UTF-8 (a file copied from an old disk, a name made by a program
// in another locale). Such a name must still be listed, kept apart from its neighbours and
// reach the same file again, so each byte that does not decode is carried as the lone low
// surrogate U+DC80 + (byte - 0x80). No valid UTF-8 text decodes to a lone surrogate, so the
// mapping never confuses two names and encode(decode(x)) == x for every name.
//
// Use encode() (or KSLocalFileRep::nativePath()) for every system call on a local path:
// QFile::encodeName() would turn the carried bytes into "?".
namespace KSLocalFileName {

// The text of a name or path as the user sees it.
QString decode(const QByteArray& bytes);
// The bytes of a name or path, exactly as the file system holds them.
QByteArray encode(const QString& text);
// Whether the bytes decode to the same text as QFile::decodeName() gives and come back
// unchanged through QFile::encodeName().
bool isPlainlyDecodable(const QByteArray& bytes);
// Whether any byte is above 127.
bool hasHighBytes(const QByteArray& bytes);

} // namespace KSLocalFileName

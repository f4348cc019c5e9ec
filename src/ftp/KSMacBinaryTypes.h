#pragma once

#include "util/KSPropertyListResult.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The Macintosh type and creator of a local file, and whether its data is text (whose line
// feeds become carriage returns on the way to a Macintosh).
struct KSMacBinaryFileType {
    QByteArray type;    // four bytes
    QByteArray creator; // four bytes
    bool isText = false;

    bool operator==(const KSMacBinaryFileType&) const = default;
};

// The type dictionary of MacBinary uploads: the resource "MacBinaryTypes.dict", a property
// list whose keys are file-name extensions (without the dot, compared exactly: "jpg" and
// "JPG" are two keys) and whose values are arrays ( type, creator, mark ): a mark beginning
// with "A" says the file is text, any other mark binary. Entries with fewer than three strings
// are ignored. Types and creators are written as Mac OS Roman bytes, cut or padded with zero
// bytes to four.
//
// The process keeps one loaded dictionary, shared by every transfer: shared() loads it on
// first need under a lock, and it is only read afterwards. A load that fails is tried again
// at the next need, so a dictionary put in place later is still found.
class KSMacBinaryTypes {
public:
    static constexpr const char* kFileName = "MacBinaryTypes.dict";

    // The entries of a property-list value; nothing when the value is not a dictionary.
    static std::optional<KSMacBinaryTypes> fromValue(const QVariant& value);
    // The entries of the file; nothing and the reason when it cannot be read.
    static std::optional<KSMacBinaryTypes> fromFile(const QString& path, QString* error = nullptr);

    // The entry of an extension (without the dot); nothing when there is no usable one.
    std::optional<KSMacBinaryFileType> typeForExtension(const QString& extension) const;
    qsizetype count() const { return m_types.size(); }

    // The process's dictionary, loaded on first need from resourcePath(); null (and the reason
    // in *error) when it cannot be loaded. Safe from any thread.
    static std::shared_ptr<const KSMacBinaryTypes> shared(QString* error = nullptr);
    // Where shared() loads from: the path set with setResourcePath(), else the installed
    // program's share/kestrel folder beside its bin folder when the file is there, else the
    // source tree's resources (a program run from the build tree).
    static QString resourcePath();
    // Loads from this file from now on (an empty path restores the default) and drops the
    // dictionary loaded so far.
    static void setResourcePath(const QString& path);

    // Four bytes: the text in Mac OS Roman ("?" for a character it lacks), cut to four bytes
    // or padded with zero bytes.
    static QByteArray fourCharCode(const QString& text);

private:
    QHash<QString, KSMacBinaryFileType> m_types;
};

/*
 * Turns a property list into a lookup from file extension to type, creator and text mark, and
 * holds the copy shared by the process. A load runs from shared() through fromFile() to
 * fromValue(), which skips malformed entries one by one instead of rejecting the whole dictionary.
 * The path and the loaded pointer sit together behind one mutex, so that a change of path and the
 * dropping of the old dictionary are seen as one step.
 */
#include "ftp/KSMacBinaryTypes.h"

#include "util/KSCharacterEncoding.h"
#include "util/KSPropertyList.h"
#include "util/KSResourceLocation.h"

#include <QVariantList>
#include <QVariantMap>

#include <mutex>

namespace {

struct SharedTypes {
    std::mutex mutex;
    QString path; // empty: the default place
    std::shared_ptr<const KSMacBinaryTypes> loaded;
};

SharedTypes& sharedTypes()
{
    // A function-local static is created on the first call, and the language makes that creation
    // safe between threads.
    static SharedTypes types;
    return types;
}

QString defaultResourcePath()
{
    return KSResourceLocation::pathFor(QString::fromLatin1(KSMacBinaryTypes::kFileName));
}

} // namespace

QByteArray KSMacBinaryTypes::fourCharCode(const QString& text)
{
    // The cut counts encoded bytes, not QString units; "AB" becomes 41 42 00 00 in hexadecimal.
    QByteArray bytes = KSCharacterEncoding::encodeLossy(text, KSCharacterEncoding::MacOSRoman).left(4);
    while (bytes.size() < 4)
        bytes.append('\0');
    return bytes;
}

std::optional<KSMacBinaryTypes> KSMacBinaryTypes::fromValue(const QVariant& value)
{
    // Only a value of another kind gives nothing; an empty map gives a valid dictionary without
    // entries.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    KSMacBinaryTypes types;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantList)
            continue;
        const QVariantList entry = it.value().toList();
        if (entry.size() < 3)
            continue;
        bool allTexts = true;
        // A number is not converted to text: one non-string among the first three elements drops
        // the entry, while elements after the third are not looked at.
        for (int i = 0; i < 3; ++i)
            allTexts = allTexts && entry.at(i).typeId() == QMetaType::QString;
        if (!allTexts)
            continue;
        KSMacBinaryFileType type;
        type.type = fourCharCode(entry.at(0).toString());
        type.creator = fourCharCode(entry.at(1).toString());
        // The comparison is case-sensitive: "ASCII" marks text, "ascii" does not.
        type.isText = entry.at(2).toString().startsWith(QLatin1Char('A'));
        types.m_types.insert(it.key(), type);
    }
    return types;
}

std::optional<KSMacBinaryTypes> KSMacBinaryTypes::fromFile(const QString& path, QString* error)
{
    const KSPropertyListResult result = KSPropertyList::readFile(path);
    if (!result.ok) {
        if (error)
            *error = result.error;
        return std::nullopt;
    }
    std::optional<KSMacBinaryTypes> types = fromValue(result.value);
    if (!types && error)
        *error = QStringLiteral("%1 does not hold a dictionary").arg(path);
    return types;
}

std::optional<KSMacBinaryFileType> KSMacBinaryTypes::typeForExtension(const QString& extension) const
{
    const auto it = m_types.constFind(extension);
    if (it == m_types.cend())
        return std::nullopt;
    return *it;
}

std::shared_ptr<const KSMacBinaryTypes> KSMacBinaryTypes::shared(QString* error)
{
    SharedTypes& s = sharedTypes();
    // The lock is held during the load as well, so threads arriving together wait for one load
    // instead of each reading the file.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.loaded) {
        const QString path = s.path.isEmpty() ? defaultResourcePath() : s.path;
        // On failure loaded stays null, which is what makes the next call try again.
        if (std::optional<KSMacBinaryTypes> types = fromFile(path, error))
            s.loaded = std::make_shared<const KSMacBinaryTypes>(std::move(*types));
    }
    return s.loaded;
}

QString KSMacBinaryTypes::resourcePath()
{
    SharedTypes& s = sharedTypes();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.path.isEmpty() ? defaultResourcePath() : s.path;
}

void KSMacBinaryTypes::setResourcePath(const QString& path)
{
    SharedTypes& s = sharedTypes();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.path = path;
    // Only this reference is dropped; a caller still holding the old dictionary keeps it alive and
    // unchanged.
    s.loaded.reset();
}

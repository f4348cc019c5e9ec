/*
 * Moves connection settings between a document's loosely typed values and bounded numbers. Keys
 * that are absent leave their fields as they were, and the connection limits are brought into
 * range after everything has been read.
 */
#include "net/KSConnectionSettings.h"

#include "util/KSBoolText.h"

#include <algorithm>
#include <limits>

namespace {
std::optional<qint64> number(const QVariantMap& document, const char* key)
{
    const auto found = document.constFind(QString::fromLatin1(key));
    if (found == document.constEnd())
        return std::nullopt;
    bool ok = false;
    const qint64 value = found->toString().trimmed().toLongLong(&ok);
    // Text that is no number still counts as present: "abc" gives 0, not an empty result.
    return ok ? value : found->toLongLong();
}

int clampToInt(qint64 value)
{
    // A plain cast could wrap, turning 4294967297 into 1.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

void KSConnectionSettings::readFrom(const QVariantMap& document)
{
    if (const auto port = number(document, "KSCustomPort"))
        customPort = quint16(quint64(*port) & 0xffff);
    if (const auto max = number(document, "KSMaxConnections"))
        maxConnections = clampToInt(*max);
    if (const auto persistent = number(document, "KSMaxPersistentConnections"))
        maxPersistentConnections = clampToInt(*persistent);
    const auto homeOnly = document.constFind(QStringLiteral("LoadHomeOnly"));
    if (homeOnly != document.constEnd())
        loadHomeOnly = KSBoolText::isTrue(homeOnly->toString());
    if (const auto timeout = number(document, "KSPersistentConnTimeout"))
        persistentConnTimeout = clampToInt(*timeout);
    // This limit comes first because it bounds the next one: 0 and 5 become 1 and 1.
    maxConnections = std::max(1, maxConnections);
    maxPersistentConnections = std::clamp(maxPersistentConnections, 0, maxConnections);
}

void KSConnectionSettings::writeTo(QVariantMap& document) const
{
    if (customPort != 0)
        document.insert(QStringLiteral("KSCustomPort"), int(customPort));
    document.insert(QStringLiteral("KSMaxConnections"), maxConnections);
    document.insert(QStringLiteral("KSMaxPersistentConnections"), maxPersistentConnections);
    document.insert(QStringLiteral("KSPersistentConnTimeout"), persistentConnTimeout);
}

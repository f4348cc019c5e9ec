/*
 * Resolves a protocol in two steps, protocol to class name and class name to factory, and caches
 * the successful answers. The two tables meet only at lookup, so classes and mappings may be set
 * in either order. The cache is asked first and neither loadMappings() nor setMappings() clears
 * it, so new mappings do not affect a protocol that was already resolved.
 */
#include "app/KSProtocolRegistry.h"

#include "util/KSLog.h"
#include "util/KSPropertyList.h"

KSProtocolRegistry& KSProtocolRegistry::shared()
{
    static KSProtocolRegistry registry;
    return registry;
}

void KSProtocolRegistry::registerClass(const QString& className, const Factory& factory)
{
    // An empty factory is refused, so hasClass() is true only for a class with something to call.
    if (className.isEmpty() || !factory)
        return;
    m_classes.insert(className, factory);
}

bool KSProtocolRegistry::hasClass(const QString& className) const { return m_classes.contains(className); }

KSProtocolRegistry::Factory KSProtocolRegistry::classNamed(const QString& className) const
{
    return m_classes.value(className);
}

bool KSProtocolRegistry::loadMappings(const QString& path, QString* error)
{
    m_mappings.clear();
    const KSPropertyListResult read = KSPropertyList::readFile(path);
    QString reason;
    if (!read.ok) {
        reason = read.error;
    } else if (read.value.typeId() != QMetaType::QVariantMap) {
        reason = QStringLiteral("%1 is not a dictionary").arg(path);
    } else {
        const QVariantMap entries = read.value.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            const bool isClassName = it.value().typeId() == QMetaType::QString && !it.value().toString().isEmpty();
            if (!isClassName) {
                KSLog::error("KSProtocolRegistry", "loadMappings",
                             QStringLiteral("%1: protocol %2 names no class").arg(path, it.key()));
                continue;
            }
            m_mappings.insert(it.key(), it.value());
        }
        // One good entry is enough: with FTP mapped to a name and UNIX to a number, the load
        // succeeds with FTP alone.
        if (m_mappings.isEmpty())
            reason = QStringLiteral("%1 maps no protocol to a class").arg(path);
    }
    // Written on success too, which clears an old reason.
    if (error)
        *error = reason;
    return reason.isEmpty();
}

void KSProtocolRegistry::setMappings(const QVariantMap& mappings) { m_mappings = mappings; }

KSProtocolRegistry::Factory KSProtocolRegistry::classObjectForProtocol(const QString& protocol)
{
    if (const auto cached = m_protocolCache.constFind(protocol); cached != m_protocolCache.cend())
        return cached.value();
    const QString className = m_mappings.value(protocol).toString();
    if (className.isEmpty())
        return {};
    Factory factory = m_classes.value(className);
    if (factory)
        m_protocolCache.insert(protocol, factory);
    return factory;
}

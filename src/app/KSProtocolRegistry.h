#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class KSFileSystemRep;

// Which file-system class serves a protocol. The resource "ProtocolClassMappings.dict" maps
// each protocol name ("FTP", "UNIX", ...) to a class name; the back-ends register a factory
// under their class name. A protocol resolves to the factory of its class, and the answer is
// kept, so a protocol is resolved once. Main thread only.
class KSProtocolRegistry {
public:
    // A file-system class: makes a new, not yet started file system of the class.
    using Factory = std::function<std::shared_ptr<KSFileSystemRep>()>;

    // The registry of the running program.
    static KSProtocolRegistry& shared();

    // Registers (or replaces) the factory of a class. Classes already resolved for a protocol
    // keep their answer.
    void registerClass(const QString& className, const Factory& factory);
    bool hasClass(const QString& className) const;
    // The factory registered under the class name; empty when there is none.
    Factory classNamed(const QString& className) const;

    // Reads the protocol mappings. A file that cannot be read, is not a dictionary or maps no
    // protocol to a class name leaves the registry without mappings and answers false with
    // the reason. Entries whose value is not a class name are left out.
    bool loadMappings(const QString& path, QString* error = nullptr);
    void setMappings(const QVariantMap& mappings);
    // Protocol name → class name.
    const QVariantMap& mappings() const { return m_mappings; }
    // The protocol names a connection can use, in the mappings' order.
    QStringList protocolNames() const { return m_mappings.keys(); }

    // The factory of the protocol's class: the kept answer, else the class named by the
    // mappings (kept for the next time). Empty when the protocol is not mapped or its class is
    // not registered; such a failure is not kept, so a class registered later is found.
    Factory classObjectForProtocol(const QString& protocol);

private:
    QHash<QString, Factory> m_classes;
    QHash<QString, Factory> m_protocolCache;
    QVariantMap m_mappings;
};

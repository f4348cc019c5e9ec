#pragma once

#include <QVariantMap>
#include <QtGlobal>

#include <optional>

// The per-connection network settings of a connection document: a port that replaces the
// protocol's, the connection limits of the host's pool, the persistent-connection time-out
// and the home-only flag. A key that is absent leaves the current value as it is.
struct KSConnectionSettings {
    quint16 customPort = 0;
    int maxConnections = 1;
    int maxPersistentConnections = 1;
    int persistentConnTimeout = 0;
    std::optional<bool> loadHomeOnly; // only read, never written

    // Reads the keys present in the document over the current values. "KSCustomPort" keeps
    // its low 16 bits; a maximum below 1 becomes 1; a persistent maximum above the maximum is
    // lowered to it. Values may be numbers or their texts (documents keep texts).
    void readFrom(const QVariantMap& document);
    // "KSCustomPort" only when not 0, the limits and the time-out always, as numbers.
    void writeTo(QVariantMap& document) const;
};

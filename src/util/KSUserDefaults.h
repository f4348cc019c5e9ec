#pragma once

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// The program's user defaults: persistent values in a QSettings store (by default
// $XDG_CONFIG_HOME/kestrel/kestrel.conf), over an in-memory layer of registered defaults
// that answers for every key the user never set. Registered values are never written.
//
// The store keeps texts: a number or flag set here reads back as its text after a restart,
// which is why the typed readers below take their rules from texts (KSBoolText for flags).
// Every member may be called from any thread.
class KSUserDefaults {
public:
    // The defaults of the running program, in the platform's standard place.
    KSUserDefaults();
    // Defaults kept in the given INI file (a test's temporary folder, say).
    explicit KSUserDefaults(const QString& iniFile);
    ~KSUserDefaults();

    KSUserDefaults(const KSUserDefaults&) = delete;
    KSUserDefaults& operator=(const KSUserDefaults&) = delete;

    // The process-wide instance over the standard place, made on first use.
    static KSUserDefaults& standardUserDefaults();

    // Adds the values to the registered layer (a later registration of a key wins).
    void registerDefaults(const QVariantMap& defaults);
    QVariantMap registeredDefaults() const;

    // The persistent value, else the registered one, else an invalid variant.
    QVariant value(const QString& key) const;
    // The value as a text when it is a text or a number; a null text otherwise.
    QString stringForKey(const QString& key) const;
    // The flag rule of KSBoolText on the value; a missing key is false.
    bool boolForKey(const QString& key) const;
    // A number as it is; a text by its leading integer ("12 px" → 12, "x" → 0); otherwise 0.
    qint64 integerForKey(const QString& key) const;

    // Sets a persistent value (an invalid variant removes it); written at the next sync.
    void setValue(const QString& key, const QVariant& value);
    void removeValue(const QString& key);
    // Whether the key has a persistent value (registered values do not count).
    bool hasPersistentValue(const QString& key) const;

    // Stores one value and writes the store to disk at once; answers whether it was written.
    bool writePersistentDefaults(const QString& key, const QVariant& value);
    // Writes pending changes and reads changes made by others; answers whether it succeeded.
    bool synchronize();

    // The file the persistent values live in.
    QString fileName() const;

private:
    mutable QMutex m_lock;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

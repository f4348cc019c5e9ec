#pragma once

#include "model/KSCredentialStore.h"

#include <QHash>
#include <QString>

// Saved connection passwords in the desktop's keyring (the Secret Service, through
// QtKeychain), one entry per connection document, named by the document's name. There is no
// fallback: when no keyring answers, a password is refused with a message saying so, and
// kept in memory for this run only, so that the connection can still be reopened until
// the program quits. Nothing is ever written to a file or to the settings.
//
// The keyring is asked on the main thread; each call waits for its answer in a local event
// loop that takes no user input (the keyring is a local service that answers at once, or
// fails at once when it is missing).
class KSKeychainCredentialStore final : public KSCredentialStore {
public:
    // The service the entries are filed under.
    explicit KSKeychainCredentialStore(const QString& service = QStringLiteral("Kestrel"));

    bool storePassword(const QString& documentName, const QString& password, QString* error) override;
    std::optional<QString> readPassword(const QString& documentName, QString* error) override;
    bool removePassword(const QString& documentName, QString* error) override;

    // Whether a password of this run is kept only in memory because the keyring refused it.
    bool keepsForThisRunOnly(const QString& documentName) const { return m_thisRunOnly.contains(documentName); }

private:
    QString m_service;
    QHash<QString, QString> m_thisRunOnly;
};

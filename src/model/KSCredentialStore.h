#pragma once

#include <QString>

#include <optional>

// Where saved connection passwords live: the desktop's keyring, keyed by the connection
// document's name. There is no plain-text fallback: without a store a password is not saved.
class KSCredentialStore {
public:
    virtual ~KSCredentialStore() = default;

    // Each answers false (or no password) with a message a user can act on.
    virtual bool storePassword(const QString& documentName, const QString& password, QString* error) = 0;
    virtual std::optional<QString> readPassword(const QString& documentName, QString* error) = 0;
    virtual bool removePassword(const QString& documentName, QString* error) = 0;

    static KSCredentialStore& shared();
    // Not owned; nullptr restores the headless store, which keeps nothing.
    static void install(KSCredentialStore* store);
};

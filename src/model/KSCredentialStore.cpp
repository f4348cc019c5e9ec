/*
 * Supplies the store for connection passwords: the installed one, or else one that keeps nothing
 * and fails each save and read with a message.
 */
#include "model/KSCredentialStore.h"

namespace {

class KSNoCredentialStore final : public KSCredentialStore {
public:
    bool storePassword(const QString&, const QString&, QString* error) override
    {
        // The caller may pass no error pointer; the false result still reports the failure.
        if (error)
            *error = QStringLiteral("No password store (desktop keyring) is available; the password was not saved");
        return false;
    }
    std::optional<QString> readPassword(const QString&, QString* error) override
    {
        if (error)
            *error = QStringLiteral("No password store (desktop keyring) is available");
        return std::nullopt;
    }
    // Nothing is stored here, so there is nothing left to remove.
    bool removePassword(const QString&, QString*) override { return true; }
};

KSNoCredentialStore gNone;
KSCredentialStore* gInstalled = nullptr;

} // namespace

KSCredentialStore& KSCredentialStore::shared() { return gInstalled ? *gInstalled : gNone; }

void KSCredentialStore::install(KSCredentialStore* store) { gInstalled = store; }

#pragma once

#include "cli/KSFTPURL.h"
#include "cli/KSNetrc.h"

#include <QString>

#include <optional>

// Who kestrel-cli logs in as, and with what password: the user from the address, else the
// login of the host's ~/.netrc entry, else "anonymous"; the password from KESTREL_PASSWORD,
// else from that netrc entry, else (anonymous only) a guest address. The account for ACCT
// comes from the netrc entry.
struct KSCliLogin {
    QString user;
    QString password;
    QString account;

    // environmentPassword: the value of KESTREL_PASSWORD (nullopt when it is not set).
    static std::optional<KSCliLogin> resolve(const KSFTPURL& url, const std::optional<QString>& environmentPassword,
                                             const KSNetrc& netrc, QString* error);
    static bool isAnonymousName(const QString& user);
};

#include "KSCliLogin.h"

bool KSCliLogin::isAnonymousName(const QString& user)
{
    return user.compare(QLatin1String("anonymous"), Qt::CaseInsensitive) == 0
           || user.compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0;
}

std::optional<KSCliLogin> KSCliLogin::resolve(const KSFTPURL& url, const std::optional<QString>& environmentPassword,
                                              const KSNetrc& netrc, QString* error)
{
    KSCliLogin login;
    const std::optional<KSNetrc::Entry> entry = netrc.entryFor(url.host, url.user);
    login.user = url.user;
    if (login.user.isEmpty() && entry && !entry->login.isEmpty())
        login.user = entry->login;
    if (login.user.isEmpty())
        login.user = QStringLiteral("anonymous");
    if (entry)
        login.account = entry->account;

    if (environmentPassword)
        login.password = *environmentPassword;
    else if (entry && !entry->password.isEmpty())
        login.password = entry->password;
    else if (isAnonymousName(login.user))
        login.password = QStringLiteral("guest@");
    else {
        *error = QStringLiteral("no password for %1@%2: set KESTREL_PASSWORD or add a \"machine %2 login %1 password ...\" "
                                "line to ~/.netrc").arg(login.user, url.host);
        return std::nullopt;
    }
    for (const QString* part : {&login.user, &login.password, &login.account}) {
        if (part->contains(QLatin1Char('\r')) || part->contains(QLatin1Char('\n')) || part->contains(QChar(0))) {
            *error = QStringLiteral("the user name, password or account holds a line break or NUL, which cannot be sent");
            return std::nullopt;
        }
    }
    return login;
}

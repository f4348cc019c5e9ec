/*
 * Settles the login in three steps: the user name, then the password, then a check of the finished
 * texts. The netrc entry is looked up once, by host and the address's user, and serves the later
 * steps. The order matters, because the password rules test the name already chosen. A failure
 * returns nullopt with *error filled.
 */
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
    std::optional<KSNetrc::Entry> entry = netrc.entryFor(url.host, url.user);
    // An anonymous FTP login (a netrc's "default" line, say) is no login of a shell host.
    if (entry && url.scheme != KSFTPURL::Scheme::FTP && isAnonymousName(entry->login))
        entry.reset();
    login.user = url.user;
    if (login.user.isEmpty() && entry && !entry->login.isEmpty())
        login.user = entry->login;
    const bool ftp = url.scheme == KSFTPURL::Scheme::FTP;
    if (login.user.isEmpty() && url.scheme == KSFTPURL::Scheme::Rexec) {
        *error = QStringLiteral("rexec://%1: the address needs a user name (rexec://user@host/path)").arg(url.host);
        return std::nullopt;
    }
    // Only FTP falls back to this name; an ssh address without a user or netrc login goes on with
    // an empty one.
    if (login.user.isEmpty() && ftp)
        login.user = QStringLiteral("anonymous");
    if (entry && ftp)
        login.account = entry->account;

    // Being set is what counts: an empty KESTREL_PASSWORD still wins over a netrc password.
    if (environmentPassword)
        login.password = *environmentPassword;
    else if (entry && !entry->password.isEmpty())
        login.password = entry->password;
    else if (url.scheme == KSFTPURL::Scheme::SSH)
        login.password.clear(); // keys and the agent
    else if (ftp && isAnonymousName(login.user))
        login.password = QStringLiteral("guest@");
    else {
        *error = QStringLiteral("no password for %1@%2: set KESTREL_PASSWORD or add a \"machine %2 login %1 password ...\" "
                                "line to ~/.netrc").arg(login.user, url.host);
        return std::nullopt;
    }
    // The check comes last so that it covers texts from every source. In a line-based protocol
    // such as FTP, a line break inside a name would end the command early.
    for (const QString* part : {&login.user, &login.password, &login.account}) {
        if (part->contains(QLatin1Char('\r')) || part->contains(QLatin1Char('\n')) || part->contains(QChar(0))) {
            *error = QStringLiteral("the user name, password or account holds a line break or NUL, which cannot be sent");
            return std::nullopt;
        }
    }
    return login;
}

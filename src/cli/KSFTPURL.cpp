/*
 * Turns the text of an address into its scheme, user, host, port and path, or into an error
 * message that shows no password found in it. parse() first picks the scheme, then refuses a
 * password, and only then lets QUrl read the text; the decoded parts are checked and the path is
 * brought into one form. parentPath() and name() rely on that form, with a leading slash and none
 * at the end.
 */
#include "KSFTPURL.h"

#include <QUrl>

namespace {
bool hasLineBreakOrNul(const QString& text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return true;
    return false;
}
} // namespace

// The address as an error message may show it: a password in it becomes "***".
QString KSFTPURL::withoutPassword(const QString& text)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return text;
    const qsizetype start = scheme + 3;
    qsizetype end = text.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = text.size();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return text;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
    // A colon behind the "@" belongs to the port and hides nothing.
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon + 1) + QStringLiteral("***") + text.mid(at);
}

std::optional<KSFTPURL> KSFTPURL::parse(const QString& text, QString* error)
{
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(withoutPassword(text), why);
        return std::optional<KSFTPURL>();
    };
    KSFTPURL result;
    int defaultPort = 21;
    if (text.startsWith(QLatin1String("ssh://"), Qt::CaseInsensitive)) {
        result.scheme = Scheme::SSH;
        defaultPort = 0;
    } else if (text.startsWith(QLatin1String("rexec://"), Qt::CaseInsensitive)) {
        result.scheme = Scheme::Rexec;
        defaultPort = 0;
    } else if (!text.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) {
        return fail(QStringLiteral("not an ftp://, ssh:// or rexec:// address"));
    }
    // Looked for in the text itself, before the address is read: the reader's own messages
    // repeat the text they were given.
    if (withoutPassword(text) != text)
        return fail(QStringLiteral("a password does not belong in the address: set KESTREL_PASSWORD or use ~/.netrc"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return fail(QStringLiteral("not a valid address (a space or another character that must be %-encoded?)"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("\"?\" and \"#\" must be written %3F and %23 in a path"));
    result.host = url.host(QUrl::FullyDecoded);
    if (result.host.isEmpty())
        return fail(QStringLiteral("no host name"));
    result.user = url.userName(QUrl::FullyDecoded);
    const int port = url.port(defaultPort);
    if ((port <= 0 && url.port() != -1) || port < 0 || port > 65535)
        return fail(QStringLiteral("the port must be from 1 to 65535"));
    result.port = quint16(port);
    QString path = url.path(QUrl::FullyDecoded);
    // Tested on the decoded parts, because %0A turns into a line break only there.
    if (hasLineBreakOrNul(path) || hasLineBreakOrNul(result.user) || hasLineBreakOrNul(result.host))
        return fail(QStringLiteral("line breaks and NUL bytes cannot be sent to a server"));
    // Doubled slashes name nothing of their own; a trailing one only says "a folder".
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    // The root keeps its only slash. "/a///b//" becomes "/a/b/" in the loop above, which repeats
    // because one pass leaves "//" of "///", and "/a/b" here.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    result.path = path.isEmpty() ? QStringLiteral("/") : path;
    return result;
}

QString KSFTPURL::parentPath() const
{
    // "/a/b" gives "/a"; for "/a" the slash is at 0, and the root is returned instead of an empty
    // text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString KSFTPURL::name() const
{
    return isRoot() ? QString() : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

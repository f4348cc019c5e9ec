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

std::optional<KSFTPURL> KSFTPURL::parse(const QString& text, QString* error)
{
    auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(text, why);
        return std::optional<KSFTPURL>();
    };
    if (!text.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive))
        return fail(QStringLiteral("not an ftp:// address"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return fail(url.errorString());
    if (!url.password().isEmpty() || url.authority().section(QLatin1Char('@'), 0, -2).contains(QLatin1Char(':')))
        return fail(QStringLiteral("a password does not belong in the address: set KESTREL_PASSWORD or use ~/.netrc"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("\"?\" and \"#\" must be written %3F and %23 in a path"));
    KSFTPURL result;
    result.host = url.host(QUrl::FullyDecoded);
    if (result.host.isEmpty())
        return fail(QStringLiteral("no host name"));
    result.user = url.userName(QUrl::FullyDecoded);
    const int port = url.port(21);
    if (port <= 0 || port > 65535)
        return fail(QStringLiteral("the port must be from 1 to 65535"));
    result.port = quint16(port);
    QString path = url.path(QUrl::FullyDecoded);
    if (hasLineBreakOrNul(path) || hasLineBreakOrNul(result.user) || hasLineBreakOrNul(result.host))
        return fail(QStringLiteral("line breaks and NUL bytes cannot be sent to an FTP server"));
    // Doubled slashes name nothing of their own; a trailing one only says "a folder".
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    result.path = path.isEmpty() ? QStringLiteral("/") : path;
    return result;
}

QString KSFTPURL::parentPath() const
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString KSFTPURL::name() const
{
    return isRoot() ? QString() : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

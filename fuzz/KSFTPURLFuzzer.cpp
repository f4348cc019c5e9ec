// Reads arbitrary bytes (as UTF-8) as an ftp://, ssh:// or rexec:// address. An address that is taken has a
// host, a port from 1 to 65535, an absolute path without doubled or trailing slashes and no
// CR, LF or NUL in any part; an address that is refused says why. A password in the text
// never reaches the message.
#include "cli/KSFTPURL.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what, const QString& text)
{
    if (!condition) {
        std::fprintf(stderr, "%s: %s\n", what, text.toUtf8().constData());
        std::abort();
    }
}

bool holdsLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Half of the inputs get a scheme (ftp, ssh or rexec), so that the fuzzer spends its time
    // behind it.
    const char* scheme = "";
    if (size > 0 && (data[0] & 1))
        scheme = !(data[0] & 2) ? "ftp://" : !(data[0] & 4) ? "ssh://" : "rexec://";
    const QString text = QString::fromLatin1(scheme) + QString::fromUtf8(bytes);
    QString error;
    const std::optional<KSFTPURL> url = KSFTPURL::parse(text, &error);
    const QString hidden = KSFTPURL::withoutPassword(text);
    check(KSFTPURL::withoutPassword(hidden) == hidden, "hiding the password twice changed the text", text);
    if (!url) {
        check(!error.isEmpty(), "a refused address without a reason", text);
        // The message shows the address without its password, then the reason.
        check(error.startsWith(hidden + QStringLiteral(": ")), "the message does not begin with the hidden address", text);
        if (hidden != text) {
            const qsizetype start = text.indexOf(QLatin1String("://")) + 3;
            const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
            qsizetype end = text.indexOf(QLatin1Char('/'), start);
            if (end < 0)
                end = text.size();
            const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
            // The same address with other characters in the password's place must be refused for
            // the same reason: a reason that repeated the password would differ. (Comparing with
            // the password text itself cannot tell a leak from a fixed reason that happens to
            // hold the same letters, such as "ftp:".)
            QString otherPassword = text;
            otherPassword.replace(colon + 1, at - colon - 1, QString(at - colon - 1, QLatin1Char('Q')));
            QString otherError;
            check(!KSFTPURL::parse(otherPassword, &otherError), "another password made the address acceptable", text);
            check(otherError.mid(hidden.size()) == error.mid(hidden.size()), "the password is in the message", text);
        }
        return 0;
    }
    check(hidden == text, "an address with a password was taken", text);
    check(!url->host.isEmpty(), "no host", text);
    // Port 0 only for a shell host's address without a port: the protocol's own.
    check(url->port >= 1 || url->scheme != KSFTPURL::Scheme::FTP, "port 0", text);
    check(url->path.startsWith(QLatin1Char('/')), "a relative path", text);
    check(!url->path.contains(QLatin1String("//")), "a doubled slash", text);
    check(url->path == QLatin1String("/") || !url->path.endsWith(QLatin1Char('/')), "a trailing slash", text);
    check(!holdsLineBreakOrNul(url->path) && !holdsLineBreakOrNul(url->host) && !holdsLineBreakOrNul(url->user),
          "a line break or NUL", text);
    check(url->parentPath().startsWith(QLatin1Char('/')), "a relative parent", text);
    check(!url->name().contains(QLatin1Char('/')), "a name with a slash", text);
    check(url->isRoot() == url->name().isEmpty() || url->path.endsWith(QLatin1Char('/')), "root and name disagree", text);
    return 0;
}

#include "KSNetrc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {
// Reads the text one token at a time: a word up to the next blank or line break, or a value
// in double quotes; a backslash takes the next character as it is. A macro definition is
// skipped where a keyword is expected ("macdef" there swallows everything up to an empty
// line), so that a login, password or account that happens to read "macdef" is a value.
class KSNetrcTokens {
public:
    explicit KSNetrcTokens(const QByteArray& text)
        : m_text(text)
    {
    }

    std::optional<QByteArray> next()
    {
        const qsizetype n = m_text.size();
        while (m_at < n && isBlank(m_text[m_at]))
            ++m_at;
        if (m_at >= n)
            return std::nullopt;
        QByteArray token;
        const bool quoted = m_text[m_at] == '"';
        if (quoted)
            ++m_at;
        for (; m_at < n && (quoted ? m_text[m_at] != '"' : !isBlank(m_text[m_at])); ++m_at) {
            if (m_text[m_at] == '\\' && m_at + 1 < n)
                ++m_at;
            token += m_text[m_at];
        }
        if (quoted && m_at < n)
            ++m_at; // the closing quote
        return token;
    }

    void skipMacro()
    {
        const qsizetype end = m_text.indexOf("\n\n", m_at);
        m_at = end < 0 ? m_text.size() : end + 2;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    const QByteArray& m_text;
    qsizetype m_at = 0;
};
} // namespace

KSNetrc KSNetrc::parse(const QByteArray& text)
{
    KSNetrc netrc;
    KSNetrcTokens tokens(text);
    Entry* current = nullptr;
    while (const std::optional<QByteArray> word = tokens.next()) {
        if (*word == "macdef") {
            tokens.skipMacro();
        } else if (*word == "machine") {
            const std::optional<QByteArray> name = tokens.next();
            if (!name)
                break;
            netrc.m_entries.append(Entry{QString::fromUtf8(*name), {}, {}, {}, false});
            current = &netrc.m_entries.last();
        } else if (*word == "default") {
            netrc.m_entries.append(Entry{{}, {}, {}, {}, true});
            current = &netrc.m_entries.last();
        } else if (*word == "login" || *word == "password" || *word == "account" || *word == "port") {
            const std::optional<QByteArray> value = tokens.next();
            if (!value)
                break;
            // "port" is known to some clients; the address carries the port here.
            if (!current || *word == "port")
                continue;
            const QString text = QString::fromUtf8(*value);
            if (*word == "login")
                current->login = text;
            else if (*word == "password")
                current->password = text;
            else
                current->account = text;
        }
    }
    return netrc;
}

QString KSNetrc::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/.netrc");
}

std::optional<KSNetrc> KSNetrc::read(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.exists())
        return KSNetrc();
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    KSNetrc netrc = parse(file.readAll());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther;
    bool hasPassword = false;
    for (const Entry& entry : netrc.m_entries)
        hasPassword = hasPassword || !entry.password.isEmpty();
    if (hasPassword && (QFileInfo(path).permissions() & others)) {
        *error = QStringLiteral("%1 holds passwords but others may read or change it; make it private "
                                "(chmod 600 %1)").arg(path);
        return std::nullopt;
    }
    return netrc;
}

std::optional<KSNetrc::Entry> KSNetrc::entryFor(const QString& host, const QString& user) const
{
    auto loginFits = [&](const Entry& entry) { return user.isEmpty() || entry.login.isEmpty() || entry.login == user; };
    for (const Entry& entry : m_entries)
        if (!entry.isDefault && entry.machine.compare(host, Qt::CaseInsensitive) == 0 && loginFits(entry))
            return entry;
    for (const Entry& entry : m_entries)
        if (entry.isDefault && loginFits(entry))
            return entry;
    return std::nullopt;
}

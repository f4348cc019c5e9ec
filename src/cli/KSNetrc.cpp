#include "KSNetrc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Splits the text into tokens; a "macdef" swallows everything up to an empty line.
QList<QByteArray> tokens(const QByteArray& text)
{
    QList<QByteArray> result;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < n) {
        while (i < n && isBlank(text[i]))
            ++i;
        if (i >= n)
            break;
        QByteArray token;
        if (text[i] == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                token += text[i];
            }
            ++i; // the closing quote
        } else {
            for (; i < n && !isBlank(text[i]); ++i) {
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                token += text[i];
            }
        }
        if (token == "macdef") {
            const qsizetype end = text.indexOf("\n\n", i);
            i = end < 0 ? n : end + 2;
            continue;
        }
        result.append(token);
    }
    return result;
}
} // namespace

KSNetrc KSNetrc::parse(const QByteArray& text)
{
    KSNetrc netrc;
    const QList<QByteArray> words = tokens(text);
    Entry* current = nullptr;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray& word = words[i];
        const bool hasValue = i + 1 < words.size();
        if (word == "machine" && hasValue) {
            netrc.m_entries.append(Entry{QString::fromUtf8(words[++i]), {}, {}, {}, false});
            current = &netrc.m_entries.last();
        } else if (word == "default") {
            netrc.m_entries.append(Entry{{}, {}, {}, {}, true});
            current = &netrc.m_entries.last();
        } else if (current && hasValue && (word == "login" || word == "password" || word == "account")) {
            const QString value = QString::fromUtf8(words[++i]);
            if (word == "login")
                current->login = value;
            else if (word == "password")
                current->password = value;
            else
                current->account = value;
        } else if (hasValue && word == "port") {
            ++i; // known to some clients; the address carries the port here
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

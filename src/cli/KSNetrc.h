#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A ~/.netrc file: "machine NAME login USER password SECRET account ACCT" entries and one
// "default" entry, tokens separated by blanks or line breaks, "macdef" blocks skipped up to
// the next empty line. Values may be written in double quotes with backslash escapes.
class KSNetrc {
public:
    struct Entry {
        QString machine; // empty for the default entry
        QString login;
        QString password;
        QString account;
        bool isDefault = false;
    };

    static KSNetrc parse(const QByteArray& text);
    // Reads the file; a missing file is an empty netrc. A file that others may read and that
    // holds a password is refused (*error set, nullopt), as other FTP clients refuse it.
    static std::optional<KSNetrc> read(const QString& path, QString* error);
    static QString defaultPath(); // $HOME/.netrc

    // The entry for the host: the first "machine" entry with that name (case-insensitive)
    // whose login is the user or, when user is empty, any; else the default entry when its
    // login fits the same way. nullopt when none fits.
    std::optional<Entry> entryFor(const QString& host, const QString& user) const;

    const QList<Entry>& entries() const { return m_entries; }

private:
    QList<Entry> m_entries;
};

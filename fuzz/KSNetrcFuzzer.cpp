// Reads arbitrary bytes as a ~/.netrc file. The entries found must come back the same when
// written out again in quoted form and read back, and the entry chosen for a host is one of
// the entries, for that host or the default.
#include "cli/KSNetrc.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what, const QByteArray& text)
{
    if (!condition) {
        std::fprintf(stderr, "%s:\n%s\n", what, text.constData());
        std::abort();
    }
}

QByteArray quoted(const QString& value)
{
    QByteArray out = "\"";
    for (const char c : value.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray written(const KSNetrc& netrc)
{
    QByteArray out;
    for (const KSNetrc::Entry& entry : netrc.entries()) {
        out += entry.isDefault ? QByteArray("default") : "machine " + quoted(entry.machine);
        out += " login " + quoted(entry.login) + " password " + quoted(entry.password) + " account "
               + quoted(entry.account) + "\n";
    }
    return out;
}

bool same(const KSNetrc::Entry& a, const KSNetrc::Entry& b)
{
    return a.isDefault == b.isDefault && a.machine == b.machine && a.login == b.login && a.password == b.password
           && a.account == b.account;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const KSNetrc netrc = KSNetrc::parse(text);
    const QByteArray again = written(netrc);
    const KSNetrc reread = KSNetrc::parse(again);
    check(reread.entries().size() == netrc.entries().size(), "another number of entries after writing", again);
    for (qsizetype i = 0; i < netrc.entries().size(); ++i)
        check(same(netrc.entries()[i], reread.entries()[i]), "an entry changed after writing", again);
    for (const KSNetrc::Entry& entry : netrc.entries()) {
        const std::optional<KSNetrc::Entry> found = netrc.entryFor(entry.machine, entry.login);
        if (!entry.isDefault) {
            check(found.has_value(), "the entry of a machine is not found for it", text);
            check(found->isDefault || found->machine.compare(entry.machine, Qt::CaseInsensitive) == 0,
                  "an entry of another machine", text);
        }
    }
    return 0;
}

/*
 * Turns numeric user and group ids into names through the reentrant account lookups of the C
 * library. Both methods ask their own cache first, fall back to lookUp, and replace an empty
 * answer with the number as text. That fallback is cached too, so an account added later under a
 * known id shows only after clear().
 */
#include "local/KSAccountNames.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// The buffer size the C library suggests, grown while it reports that it was too small.
template <class Entry, class Lookup, class Name> QString lookUp(Lookup lookup, long sizeHint, Name name)
{
    std::vector<char> buffer(size_t(sizeHint > 0 ? sizeHint : 1024));
    Entry entry{};
    Entry* result = nullptr;
    int rc;
    // Doubling stops once the buffer has reached 1 MiB; an ERANGE that remains then ends as a null
    // string, like a missing account.
    while ((rc = lookup(&entry, buffer.data(), buffer.size(), &result)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // A lookup can succeed and still find nothing: rc is 0 and result stays null.
    if (rc != 0 || !result)
        return QString();
    return QString::fromLocal8Bit(name(*result));
}

} // namespace

QString KSAccountNames::userName(uid_t uid)
{
    auto it = m_users.constFind(uid);
    if (it != m_users.constEnd())
        return *it;
    QString name = lookUp<passwd>(
        [uid](passwd* e, char* b, size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); },
        sysconf(_SC_GETPW_R_SIZE_MAX), [](const passwd& e) { return e.pw_name; });
    if (name.isEmpty())
        name = QString::number(uid);
    m_users.insert(uid, name);
    return name;
}

QString KSAccountNames::groupName(gid_t gid)
{
    auto it = m_groups.constFind(gid);
    if (it != m_groups.constEnd())
        return *it;
    QString name = lookUp<group>(
        [gid](group* e, char* b, size_t n, group** r) { return getgrgid_r(gid, e, b, n, r); },
        sysconf(_SC_GETGR_R_SIZE_MAX), [](const group& e) { return e.gr_name; });
    if (name.isEmpty())
        name = QString::number(gid);
    m_groups.insert(gid, name);
    return name;
}

void KSAccountNames::clear()
{
    m_users.clear();
    m_groups.clear();
}

#pragma once

#include <QHash>
#include <QString>

#include <sys/types.h>

// The account names of user and group ids, looked up once each (a directory of thousands of
// files has a handful of owners). An id without an account is shown as its number.
class KSAccountNames {
public:
    QString userName(uid_t uid);
    QString groupName(gid_t gid);
    void clear();

private:
    QHash<uid_t, QString> m_users;
    QHash<gid_t, QString> m_groups;
};

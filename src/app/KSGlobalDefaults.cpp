/*
 * Builds the fallback layer of user defaults from a dictionary file plus a handful of entries
 * worked out at run time. The path runs from registerDefaults through load, which reads the file
 * and lays the result of computedEntries over it, to the KSUserDefaults object the caller passes
 * in. Nothing is kept between calls except the constant key list, so the user name has to be
 * handed in; loginUserName is one source for it.
 */
#include "app/KSGlobalDefaults.h"

#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

const QStringList& KSGlobalDefaults::keys()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold on to it.
    static const QStringList all = {
        QStringLiteral("AutoOpen"),
        QStringLiteral("BeepAfterFileOp"),
        QStringLiteral("DefaultSortTag"),
        QStringLiteral("FTPIdleTimeout"),
        QStringLiteral("InvalidationTime"),
        QStringLiteral("NSFont"),
        QStringLiteral("NSFontSize"),
        QStringLiteral("KSFont"),
        QStringLiteral("KSFontSize"),
        QStringLiteral("KSAnimateAppIcon"),
        QStringLiteral("KSAnonymousPasswd"),
        QStringLiteral("KSAppForHiddenFiles"),
        QStringLiteral("KSBrowserColumnWidth"),
        QStringLiteral("KSCompressedExtensions"),
        QStringLiteral("KSDefaultFTPFirewallPort"),
        QStringLiteral("KSDefaultOpenApp"),
        QStringLiteral("KSDefaultProtocol"),
        QStringLiteral("KSDefaultSocksPort"),
        QStringLiteral("KSDirectoryImageName"),
        QStringLiteral("KSDisplayLoginAtStartup"),
        QStringLiteral("KSFMFix1"),
        QStringLiteral("KSFTPProxyServer"),
        QStringLiteral("KSImageSize"),
        QStringLiteral("KSLoggingLevel"),
        QStringLiteral("KSMaxConnections"),
        QStringLiteral("KSMaxPersistentConnections"),
        QStringLiteral("KSPersistentConnTimeout"),
        QStringLiteral("KSNameResolution"),
        QStringLiteral("KSNoSocksDomains"),
        QStringLiteral("KSNoSocksOnLocalNetwork"),
        QStringLiteral("KSNumVisibleCols"),
        QStringLiteral("KSReturnOpensFiles"),
        QStringLiteral("KSSocksProxyServer"),
        QStringLiteral("KSSocksUserId"),
        QStringLiteral("KSUseFirewallToolkit"),
        QStringLiteral("KSUseHighTCPPort"),
        QStringLiteral("KSUseSocksProxy"),
        QStringLiteral("SeenIntlOpenWarning"),
        QStringLiteral("SSHClientPath"),
        QStringLiteral("ShowLocalBrowser"),
        QStringLiteral("UsesThreads"),
    };
    return all;
}

QString KSGlobalDefaults::loginUserName()
{
    // The effective user decides what the program may do, so that is the user it warns about.
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    // Reached when the user database has no entry or an empty name for the effective user. The
    // result can still be empty if neither variable is set.
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("LOGNAME") : user;
}

QString KSGlobalDefaults::defaultOpenApplication()
{
    // The bare name is the fallback when the search path has no such program, so the result is
    // never empty.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return found.isEmpty() ? QStringLiteral("xdg-open") : found;
}

QVariantMap KSGlobalDefaults::computedEntries(const QString& loginUserName)
{
    const QString openApp = defaultOpenApplication();
    // For the user "anna" the anonymous password becomes "anna@" and the SOCKS user "anna"; an
    // empty name gives "@" and "". Numbers and flags are written as strings here.
    return {
        {QStringLiteral("KSAnonymousPasswd"), QString(loginUserName + QLatin1Char('@'))},
        {QStringLiteral("KSDefaultOpenApp"), openApp},
        {QStringLiteral("KSAppForHiddenFiles"), openApp},
        {QStringLiteral("KSImageSize"), QStringLiteral("32")},
        {QStringLiteral("KSCompressedExtensions"), QStringLiteral("Z,gz")},
        {QStringLiteral("UsesThreads"), QStringLiteral("YES")},
        {QStringLiteral("SeenIntlOpenWarning"), QStringLiteral("NO")},
        {QStringLiteral("KSFMFix1"), QStringLiteral("YES")},
        {QStringLiteral("KSSocksUserId"), loginUserName},
    };
}

KSGlobalDefaults::LoadResult KSGlobalDefaults::load(const QString& path, const QString& loginUserName)
{
    LoadResult result;
    const KSPropertyListResult read = KSPropertyList::readFile(path);
    if (!read.ok) {
        result.error = read.error;
        return result;
    }
    // toMap() on a variant of another type would quietly give an empty map, so the type is checked
    // first and reported as an error.
    if (read.value.typeId() != QMetaType::QVariantMap) {
        result.error = QStringLiteral("%1 is not a dictionary").arg(path);
        return result;
    }
    result.defaults = read.value.toMap();
    const QVariantMap computed = computedEntries(loginUserName);
    // insert() replaces a value already under the key, which is what lets a computed entry win
    // over the file; keys the file lacks are added.
    for (auto it = computed.cbegin(); it != computed.cend(); ++it)
        result.defaults.insert(it.key(), it.value());
    result.ok = true;
    return result;
}

KSGlobalDefaults::LoadResult KSGlobalDefaults::registerDefaults(KSUserDefaults& defaults, const QString& path,
                                                                const QString& loginUserName)
{
    // A failed load leaves the defaults object untouched, and the caller finds the reason in the
    // returned error.
    LoadResult result = load(path, loginUserName);
    if (result.ok)
        defaults.registerDefaults(result.defaults);
    return result;
}

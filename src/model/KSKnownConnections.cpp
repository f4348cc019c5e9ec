/*
 * Builds and checks the names of saved connections, flattens their folder tree and keeps the
 * observers of reloads. Callers reach the installed provider through shared(), or a default object
 * without documents.
 */
#include "model/KSKnownConnections.h"

namespace {

KSKnownConnections gNone;
KSKnownConnections* gInstalled = nullptr;

} // namespace

// One arg() call fills all three places in a single pass, so a "%2" inside the host stays as it
// is.
QString KSKnownConnection::title() const { return QStringLiteral("%1 %2 %3").arg(host, user, protocol); }

QString KSKnownConnection::documentName(const QString& host, const QString& user, const QString& protocol)
{
    // An empty user passes the check and drops the protocol from the name: host "a" alone gives
    // "a.ksd".
    if (host.isEmpty() || !isSafeNamePart(host) || !isSafeNamePart(user) || !isSafeNamePart(protocol))
        return QString();
    return user.isEmpty() ? host + QStringLiteral(".ksd") : QStringLiteral("%1@%2@%3.ksd").arg(host, user, protocol);
}

bool KSKnownConnection::isSafeNamePart(const QString& text)
{
    if (text.size() > 255 || text == QStringLiteral(".") || text == QStringLiteral(".."))
        return false;
    for (const QChar c : text)
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            return false;
    return true;
}

QList<KSKnownConnection> KSConnectionFolder::allConnections() const
{
    QList<KSKnownConnection> all;
    for (const KSConnectionFolder& folder : folders)
        all.append(folder.allConnections());
    all.append(connections);
    return all;
}

int KSKnownConnections::addObserver(std::function<void()> observer)
{
    // Ids are not reused, so a late removeObserver() cannot hit a newer observer.
    const int id = m_nextObserver++;
    m_observers.append({id, std::move(observer)});
    return id;
}

void KSKnownConnections::removeObserver(int id)
{
    m_observers.removeIf([id](const auto& entry) { return entry.first == id; });
}

void KSKnownConnections::notifyObservers()
{
    // An observer may remove itself while it runs.
    const auto observers = m_observers;
    // Working on the copy, an observer removed during the round is still called in it.
    for (const auto& entry : observers)
        if (entry.second)
            entry.second();
}

KSKnownConnections& KSKnownConnections::shared() { return gInstalled ? *gInstalled : gNone; }

void KSKnownConnections::install(KSKnownConnections* connections) { gInstalled = connections; }

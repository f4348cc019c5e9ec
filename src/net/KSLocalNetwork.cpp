/*
 * Finds the machine's IPv4 network from its configured interfaces and keeps the answer for the
 * life of the process. localAddressMasks() and errorText() share one cached reading, so later
 * network changes do not show there, while readLocalNetworks() asks the system at each call.
 */
#include "net/KSLocalNetwork.h"

#include "util/KSAlertPanel.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
const char* const noNetworkText = "Could not find IP and network address, please check networking configuration.";

struct LocalNetworkCache {
    QList<KSNetworkAddress> networks;
    QString error;
    // Assigned in the body, not in an initializer, because error is declared after networks and
    // must be constructed before its address is used.
    LocalNetworkCache() { networks = KSLocalNetwork::readLocalNetworks(&error); }
};

const LocalNetworkCache& cache()
{
    static const LocalNetworkCache instance; // built once, thread-safe; only read afterwards
    return instance;
}
} // namespace

const QList<KSNetworkAddress>& KSLocalNetwork::localAddressMasks()
{
    return cache().networks;
}

QString KSLocalNetwork::errorText()
{
    return cache().error;
}

QList<KSNetworkAddress> KSLocalNetwork::readLocalNetworks(QString* error)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        if (error)
            *error = QString::fromLatin1(noNetworkText);
        return {};
    }
    QList<KSNetworkAddress> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // "Configured": up, with an IPv4 address and a mask.
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP))
            continue;
        sockaddr_in address;
        sockaddr_in mask;
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
        const quint32 network = address.sin_addr.s_addr & mask.sin_addr.s_addr;
        result.append(KSNetworkAddress::newWithNetMask(mask.sin_addr.s_addr, network,
                                                       KSNetworkAddress::textFromAddress(network)));
        // Ends the walk at the first match, so the result holds at most one network.
        break;
    }
    ::freeifaddrs(list);
    if (result.isEmpty() && error)
        *error = QString::fromLatin1(noNetworkText);
    return result;
}

// Returns only when the list is not empty; otherwise the process ends with status 1 after the
// alert.
void KSLocalNetwork::requireLocalNetworks(const QList<KSNetworkAddress>& networks)
{
    if (!networks.isEmpty())
        return;
    KSAlertPanel::run(QStringLiteral("Alert"), QString::fromLatin1(noNetworkText));
    std::exit(1);
}

#pragma once

#include "net/KSNetworkAddress.h"

#include <QList>
#include <QString>

// The machine's own network, learnt from the interface configuration: the first configured
// IPv4 interface (loopback counts) with its mask, as one KSNetworkAddress whose address is
// the interface's address AND its mask and whose text is that network address.
class KSLocalNetwork {
public:
    // The local network list, read once per program run. Empty when no IPv4 interface is
    // configured; then errorText() says so.
    static const QList<KSNetworkAddress>& localAddressMasks();
    static QString errorText();

    // The program cannot decide about proxies without its own network: with no network the
    // alert "Could not find IP and network address, please check networking configuration."
    // is shown and the program exits with status 1.
    static void requireLocalNetworks(const QList<KSNetworkAddress>& networks);

    // One reading of the interfaces, without the cache. Empty on failure.
    static QList<KSNetworkAddress> readLocalNetworks(QString* error = nullptr);
};

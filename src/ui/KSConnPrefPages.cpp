/*
 * Makes the preference page for a connection's protocol by looking the protocol up in a table of
 * factory functions. The table starts with the local, FTP and shell pages and takes further
 * entries through registerPage; a protocol not found in it gets a plain page. The builders share
 * one order: make the page around the manager, add the rows common to connections, add the
 * protocol's own group if it has one, then call finish.
 */
#include "ui/KSConnPrefPages.h"

#include "engine/KSConnPrefManager.h"
#include "ftp/KSFTPConnPrefManager.h"
#include "model/KSKnownConnections.h"
#include "shell/KSRexecConnPrefManager.h"
#include "ui/KSPrefPage.h"

#include <QHash>

namespace {

QHash<QString, KSConnPrefPages::Factory>& factories()
{
    // Made on the first call, whether that is a registration or a lookup, so the built-in entries
    // are in place before a back-end adds its own.
    static QHash<QString, KSConnPrefPages::Factory> table = [] {
        QHash<QString, KSConnPrefPages::Factory> pages{
            {KSKnownConnection::LocalFileViewerName, &KSConnPrefPages::newLocalPage},
            {QStringLiteral("FTP"), &KSConnPrefPages::newFTPPage},
        };
        // The shell hosts' page serves every protocol the shell manager edits.
        for (const QString& protocol : KSRexecConnPrefManager::Protocols)
            pages.insert(protocol, &KSConnPrefPages::newShellPage);
        return pages;
    }();
    return table;
}

} // namespace

void KSConnPrefPages::registerPage(const QString& protocol, Factory factory)
{
    // An entry of the same name is replaced: a page registered for "FTP" takes the place of the
    // built-in one.
    factories().insert(protocol, std::move(factory));
}

KSPrefPage* KSConnPrefPages::newPage(const QString& protocol, KSConnPrefManager& manager, QWidget* parent)
{
    // An unknown protocol gives an empty std::function, which tests false and leads to the plain
    // page below.
    const Factory factory = factories().value(protocol);
    if (factory)
        return factory(manager, parent);
    auto* page = new KSPrefPage(manager, parent);
    addConnectionControls(*page);
    page->finish();
    return page;
}

void KSConnPrefPages::addConnectionControls(KSPrefPage& page)
{
    using M = KSConnPrefManager;
    const KSPrefManager& manager = page.manager();
    // The heading is added when at least one of the three controls exists, so a manager with none
    // of them gets no empty group.
    if (manager.hasControl(M::AutoOpenKey) || manager.hasControl(M::LoadHomeOnlyKey) ||
        manager.hasControl(M::MonitoresDocsKey)) {
        page.addGroup(QStringLiteral("Opening"));
        page.addSwitch(M::AutoOpenKey, QStringLiteral("Open this connection when Kestrel starts"));
        page.addSwitch(M::LoadHomeOnlyKey, QStringLiteral("Show the home folder only (next login)"));
        page.addSwitch(M::MonitoresDocsKey, QStringLiteral("Save opened documents back when they change"));
    }
    // The first key decides for the whole group: without it the two rows about persistent
    // connections are left out as well.
    if (manager.hasControl(M::MaxConnectionsKey)) {
        page.addGroup(QStringLiteral("Connections"));
        page.addField(M::MaxConnectionsKey, QStringLiteral("Max connections (1-10):"), true);
        page.addField(M::MaxPersistentConnectionsKey, QStringLiteral("Max persistent connections:"), true);
        page.addField(M::PersistentConnTimeoutKey, QStringLiteral("Close idle connections after (min):"), true);
    }
    page.addGroup(QStringLiteral("Cache"));
    page.addField(M::InvalidationTimeKey, QStringLiteral("Reload folders every (min, 0 = never):"), true);
    page.addSwitch(M::InvalidatesAllFilesKey, QStringLiteral("Reload every folder, not only the shown ones"));
    page.addSwitch(M::MemorySaveKey, QStringLiteral("Save memory"));
    if (manager.hasControl(M::CharacterEncodingKey)) {
        // The list wants plain int numbers beside the names, so the encoding's number is cast
        // here.
        QList<QPair<int, QString>> items;
        for (const auto& [number, name] : KSConnPrefManager::encodings())
            items.append({int(number), name});
        page.addList(M::CharacterEncodingKey, QStringLiteral("Encoding of names:"), items);
    }
}

KSPrefPage* KSConnPrefPages::newLocalPage(KSConnPrefManager& manager, QWidget* parent)
{
    auto* page = new KSPrefPage(manager, parent);
    page->setObjectName(QStringLiteral("LocalPrefs"));
    addConnectionControls(*page);
    page->finish();
    return page;
}

KSPrefPage* KSConnPrefPages::newFTPPage(KSConnPrefManager& manager, QWidget* parent)
{
    using F = KSFTPConnPrefManager;
    auto* page = new KSPrefPage(manager, parent);
    page->setObjectName(QStringLiteral("FTPPrefs"));
    addConnectionControls(*page);
    page->addGroup(QStringLiteral("FTP"));
    // The passive switch is keyed by the general connection manager, while the other rows of this
    // group use the FTP manager's keys.
    page->addSwitch(KSConnPrefManager::PassiveKey, QStringLiteral("Passive data connections (PASV)"));
    page->addSwitch(F::CopiesLinksKey, QStringLiteral("Copy the files links point to"));
    page->addField(F::PortKey, QStringLiteral("Server port:"), true);
    page->addList(F::MacBinaryModeKey, QStringLiteral("MacBinary:"), F::macBinaryItems());
    page->finish();
    return page;
}

KSPrefPage* KSConnPrefPages::newShellPage(KSConnPrefManager& manager, QWidget* parent)
{
    using R = KSRexecConnPrefManager;
    auto* page = new KSPrefPage(manager, parent);
    page->setObjectName(QStringLiteral("RexecPrefs"));
    addConnectionControls(*page);
    page->addGroup(QStringLiteral("Shell"));
    page->addField(R::RemoteShellKey, QStringLiteral("Remote shell:"));
    page->addField(R::SearchPathKey, QStringLiteral("Command search path:"));
    page->addSwitch(R::ChaseLinksKey, QStringLiteral("Follow symbolic links in listings"));
    page->finish();
    return page;
}

/*
 * Decides which connection's or document's preferences the panel shows and passes the page's work
 * on to that target's manager. A target is resolved to a manager, unsaved edits of the one being
 * left are offered for saving, and only then is the new target stored in the manager, its page
 * refreshed and the observer called. The panel owns no manager, so it keeps a list of live panels
 * through which a closing target is dropped from each panel that shows it.
 */
#include "engine/KSConnPrefPanel.h"

#include "engine/KSConnPrefManager.h"
#include "model/KSFileSystemRep.h"
#include "util/KSAlertPanel.h"
#include "util/KSPropertyList.h"

#include <QList>

namespace {

// Null both without a connection and when its preference manager is not a KSConnPrefManager;
// either way the panel ends up empty.
KSConnPrefManager* managerOf(KSFileSystemRep* fsRep)
{
    return fsRep ? dynamic_cast<KSConnPrefManager*>(fsRep->prefManager()) : nullptr;
}

QList<KSConnPrefPanel*>& livePanels()
{
    static QList<KSConnPrefPanel*> panels;
    return panels;
}

} // namespace

KSConnPrefPanel::KSConnPrefPanel() { livePanels().append(this); }

KSConnPrefPanel::~KSConnPrefPanel() { livePanels().removeAll(this); }

KSConnPrefPanel& KSConnPrefPanel::shared()
{
    // Never deleted, so it stays in the list of live panels until the process ends.
    static auto* panel = new KSConnPrefPanel;
    return *panel;
}

void KSConnPrefPanel::resetConnPrefsPanel(KSFileSystemRep* fsRep, const QString& path)
{
    // An unopened document being edited stays while no viewer is given.
    if (!fsRep && path.isEmpty() && m_manager && !m_manager->currentFsRep() && !m_manager->dictPath().isEmpty())
        return;

    KSConnPrefManager* manager = nullptr;
    QVariantMap document;
    if (!fsRep && !path.isEmpty()) {
        const KSPropertyListResult read = KSPropertyList::readFile(path);
        if (read.ok && read.value.typeId() == QMetaType::QVariantMap)
            document = read.value.toMap();
        // A failed read leaves the document empty, so the lookup gets an empty protocol name.
        manager = KSConnPrefManager::managerForProtocol(document.value(QStringLiteral("FSRepProtocolName")).toString());
    } else {
        manager = managerOf(fsRep);
    }

    // The same connection or document again: the page keeps what is typed into it.
    if (manager && manager == m_manager && manager->currentFsRep() == fsRep &&
        (fsRep || manager->dictPath() == path))
        return;

    // Leaving a connection with unsaved edits: save them first, if the user wants.
    if (m_manager && !m_manager->aboutToClose() &&
        (m_manager != manager || m_manager->currentFsRep() != fsRep || m_manager->dictPath() != path) &&
        (m_manager->currentFsRep() || !m_manager->dictPath().isEmpty()) && m_manager->isUpdated()) {
        const QString message = QStringLiteral("Connection Preferences for %1 - %2 Have Been Edited")
                                    .arg(m_manager->remoteHostName(), m_manager->remoteUserName());
        // This must run before the target is replaced below: setPreferences() saves into whatever
        // the manager holds at that moment.
        if (KSAlertPanel::run(QStringLiteral("Alert"), message,
                              {QStringLiteral("Save Changes"), QStringLiteral("Discard Changes")}) ==
            QStringLiteral("Save Changes"))
            m_manager->setPreferences();
    }
    // Two connections can share one manager; then it is not told to close, and its target is
    // simply overwritten below.
    if (m_manager && m_manager != manager)
        m_manager->windowWillClose();

    m_manager = manager;
    if (!manager) {
        m_title = EmptyTitle;
        changed();
        return;
    }
    // The target goes in before the title is built, because the host and user names are read from
    // it.
    if (!fsRep) {
        manager->setCurrentFsRep(nullptr);
        manager->setDictPath(path);
        manager->setUnopenedConnDict(document);
        m_title = QStringLiteral("Connection Preferences (unopened) for %1 - %2")
                      .arg(manager->remoteHostName(), manager->remoteUserName());
        m_wantsFront = true;
    } else {
        manager->setDictPath(QString());
        manager->setUnopenedConnDict({});
        manager->setCurrentFsRep(fsRep);
        m_title = QStringLiteral("%1 Connection Preferences for %2 - %3")
                      .arg(manager->protocolName(), manager->remoteHostName(), manager->remoteUserName());
    }
    manager->refreshPrefsPanel();
    changed();
}

void KSConnPrefPanel::setCurrentDoc(KSFileSystemRep* fsRep)
{
    if (m_visible)
        resetConnPrefsPanel(fsRep, QString());
}

bool KSConnPrefPanel::windowShouldClose()
{
    return m_manager ? m_manager->windowShouldClose() : true;
}

void KSConnPrefPanel::windowWillClose()
{
    if (m_manager)
        m_manager->windowWillClose();
    // The manager has forgotten its target, so showing the same connection again passes the "same
    // target" test no longer and refreshes the page.
    m_visible = false;
    changed();
}

void KSConnPrefPanel::targetClosed(KSConnPrefManager* manager)
{
    for (KSConnPrefPanel* panel : std::as_const(livePanels())) {
        if (panel->m_manager != manager)
            continue;
        // The manager is only compared and never called here, as it may be on its way out.
        panel->m_manager = nullptr;
        panel->m_title = EmptyTitle;
        panel->changed();
    }
}

void KSConnPrefPanel::changed()
{
    if (m_observer)
        m_observer();
}

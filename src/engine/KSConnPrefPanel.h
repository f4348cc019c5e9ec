#pragma once

#include <QString>

#include <functional>

class KSConnPrefManager;
class KSFileSystemRep;

// The one connection preferences panel, without its window: which manager's page it shows,
// for which open connection or unopened document, and its title. It follows the key viewer
// while it is visible, and asks to save the edits of the connection it leaves. The window
// layer draws it and swaps the page whenever the observer is called. Main thread only.
class KSConnPrefPanel {
public:
    static inline const QString EmptyTitle = QStringLiteral("Connection Preferences Panel");

    static KSConnPrefPanel& shared();
    KSConnPrefPanel();
    ~KSConnPrefPanel();
    KSConnPrefPanel(const KSConnPrefPanel&) = delete;
    KSConnPrefPanel& operator=(const KSConnPrefPanel&) = delete;

    KSConnPrefManager* manager() const { return m_manager; }
    const QString& title() const { return m_title; }
    bool isVisible() const { return m_visible; }
    // The window was shown or hidden.
    void setVisible(bool visible) { m_visible = visible; }
    // The panel should come to the front (an unopened document was chosen).
    bool wantsFront() const { return m_wantsFront; }
    void clearWantsFront() { m_wantsFront = false; }

    // Shows the connection of a viewer (fsRep), or with no connection the document at path
    // (read from disk; a document that cannot be read shows nothing).
    void resetConnPrefsPanel(KSFileSystemRep* fsRep, const QString& path);
    // The key viewer changed: while visible the panel follows it.
    void setCurrentDoc(KSFileSystemRep* fsRep);
    // The window asks to close (a question about unsaved edits), then closes.
    bool windowShouldClose();
    void windowWillClose();

    // The manager's connection closed (or the manager went): every panel showing it shows
    // nothing.
    static void targetClosed(KSConnPrefManager* manager);

    void setObserver(std::function<void()> observer) { m_observer = std::move(observer); }

private:
    void changed();

    KSConnPrefManager* m_manager = nullptr;
    QString m_title = EmptyTitle;
    bool m_visible = false;
    bool m_wantsFront = false;
    std::function<void()> m_observer;
};

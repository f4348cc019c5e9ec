#pragma once

#include <QMainWindow>
#include <QPointer>

class KSDisplayManager;
class KSMainMenu;

// The top-level window of one viewer. It only hands its window events to its viewer: the
// question whether it may close, resizing (the width snaps to whole columns), becoming the
// key window. The viewer owns the window and outlives every event it handles.
class KSViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit KSViewerWindow(KSDisplayManager* manager);
    ~KSViewerWindow() override;

    KSDisplayManager* manager() const { return m_manager; }
    // The viewer is going: later events reach nobody.
    void detachManager() { m_manager = nullptr; }
    KSMainMenu* mainMenu() const { return m_menu; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void snapWidth();

    KSDisplayManager* m_manager;
    KSMainMenu* m_menu;
    bool m_snapQueued = false;
};

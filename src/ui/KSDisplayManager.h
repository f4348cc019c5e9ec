#pragma once

#include "model/KSModelTypes.h"
#include "model/KSViewerInterface.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QSize;
class QSplitter;
class QWidget;
class KSBrowserView;
class KSViewerAccessories;
class KSViewerWindow;

// One viewer: a browser window on one file system. It owns the window and its parts (the
// columns, the places of the path slider and the shelf, the lower pane with the free space
// and the message line), keeps the column model — which path is shown, which columns are
// built and visible, which one is current — saves and restores its layout in the connection
// document, and reacts to resizing and closing. The file system keeps its viewers in its
// display list, which owns them.
//
// Column model: column k lists the k-th rep of the path from viewerRoot to the current rep.
// lastVisibleCol - firstVisibleCol + 1 == numVisibleCols and firstVisibleCol >= 0 always.
class KSDisplayManager : public QObject,
                         public KSViewerInterface,
                         public std::enable_shared_from_this<KSDisplayManager> {
    Q_OBJECT
public:
    static constexpr int kMinColumnWidth = 100;
    static constexpr double kDefaultHeight = 450.0;
    static constexpr int kLowerPaneHeight = 26;

    explicit KSDisplayManager(KSFileSystemRep* fsRep = nullptr);
    ~KSDisplayManager() override;

    // --- Making viewers ------------------------------------------------------------------
    // A new viewer rooted at root (null: the file system's viewer root) that shows loadRep;
    // type 1 duplicates forViewer's layout, 2 is a connection's first viewer. Null without a
    // file system or rep, or when the root is not a directory. The viewer joins the file
    // system's display list.
    static std::shared_ptr<KSDisplayManager> getNewViewerRootedAt(const KSFileRepPtr& root, KSFileSystemRep* fsRep,
                                                                  KSDisplayManager* forViewer, int type,
                                                                  const KSFileRepPtr& loadRep);
    // A new viewer of the old one's root, file system and current rep, with its shelf.
    static std::shared_ptr<KSDisplayManager> duplicateViewer(KSDisplayManager* old);
    // The viewer of the key window (the application's current document view), or null.
    static KSDisplayManager* currentViewer();
    static void setCurrentViewer(KSDisplayManager* viewer);
    // Told whenever the current viewer changes (the application's current document).
    using CurrentViewerHook = std::function<void(KSDisplayManager*)>;
    static void setCurrentViewerHook(CurrentViewerHook hook);
    // Makes the viewer objects of a file system: the local one for the local disks.
    static std::shared_ptr<KSDisplayManager> newForFileSystem(KSFileSystemRep* fsRep);
    // The number the next viewer takes.
    static int nextViewerTag();

    // --- KSViewerInterface ---------------------------------------------------------------
    void updateViewer() override;
    void updateDisplayFor(KSFileRep* rep) override;
    void displayMessage(const QString& message) override;
    void displayAvailSpace() override;
    QVariantMap stateDict() const override;
    bool loadFromDict(const QVariantMap& dict) override;
    void initRep(const KSFileRepPtr& rep) override { m_initRep = rep; }
    void setFileSystemRep(KSFileSystemRep* fsRep) override { m_fileSystemRep = fsRep; }
    void repArrayFor(KSFileSystemRep* fsRep, KSFileRepList& reps) const override;
    void dragMenuCallBack(const QVariant& argument) override;
    void operationFinished(const QVariantMap& infoDict) override;
    void dropRepInAvailableCell(const KSFileRepPtr& rep) override;

    // --- Window ----------------------------------------------------------------------------
    void setupWindowWithHeight(double height, double leftOffset, double rightOffset, int viewerType,
                               int columnWidth, int shelfRows, int visible, KSFileSystemRep* fsRep);
    int calculateWindowWidthWithColumns(int columns) const;
    // The size a window resized to (width, height) takes: whole columns, never fewer than 2.
    QSize windowWillResize(int width, int height) const;
    void windowDidResize();
    // Whether the window may close; closing the last viewer closes the connection (a remote
    // one after asking).
    bool windowShouldClose();
    void windowDidBecomeKey();
    // Puts the window on screen; key when no window of the program is key.
    void orderFront();

    // --- Column model ----------------------------------------------------------------------
    virtual void loadRep(const KSFileRepPtr& rep);
    virtual void loadRep(const KSFileRepPtr& rep, int column);
    void makeColumnCurrent(int column);
    // The column lists the current item and is the last one shown: its selection is
    // cleared and the columns to its right close.
    void closeColumnsAfter(int column);
    // A column filled itself from its directory's change notification; hasSelection tells
    // whether a row of it is selected now. Keeps the current item and the columns in step.
    void columnDidLoad(int column, bool hasSelection);
    void makeColumns(int columns);
    bool isColumnVisible(int column) const;
    void setLastColumn(int column);
    void scrollIntoFirstVisibleCol(int column);
    // The path from viewerRoot down to rep (null: the current rep).
    KSFileRepList repArrayFor(const KSFileRepPtr& rep) const;
    QStringList pathComponentsOfRep(const KSFileRep& rep) const;

    // --- Navigation --------------------------------------------------------------------------
    void leftArrowKeyHit();
    void rightArrowKeyHit();
    void loadRepWithNameApprox(const QString& name);
    virtual void selectPathWithString(const QString& path);
    void updateCurrentDirectory();
    void openAsDirectory();
    // A menu's file operation on the current rep, with this viewer as the source viewer.
    bool fileOp(int op);
    void setCurrentFileRep(const KSFileRepPtr& rep);
    const KSFileRepPtr& currentFileRep() const { return m_currentFileRep; }
    virtual void ejectMedia() {}

    // --- Lower pane ------------------------------------------------------------------------
    void resetAvailSpaceTextFor(const QString& text);
    void shelfDidDisplay() { displayAvailSpace(); }

    // --- Fields ------------------------------------------------------------------------------
    KSFileSystemRep* fileSystemRep() const { return m_fileSystemRep; }
    const KSFileRepPtr& viewerRoot() const { return m_viewerRoot; }
    void setViewerRoot(const KSFileRepPtr& root) { m_viewerRoot = root; }
    KSViewerWindow* window() const;
    KSBrowserView* browserView() const { return m_browserView; }
    KSViewerAccessories& accessories() const { return *m_accessories; }
    QLabel* availSpaceText() const { return m_availSpaceText; }
    QLabel* messageText() const { return m_messageText; }
    int tag() const { return m_tag; }
    int firstVisibleCol() const { return m_firstVisibleCol; }
    int lastVisibleCol() const { return m_lastVisibleCol; }
    int currentCol() const { return m_currentCol; }
    int numCols() const { return m_numCols; }
    int numVisibleCols() const { return m_numVisibleCols; }
    int columnWidth() const { return m_columnWidth; }
    int leftOffset() const { return m_leftOffset; }
    int rightOffset() const { return m_rightOffset; }
    // The column that takes the keys: the one before the current column (the current one
    // when it is not above 0).
    int responderColumn() const { return m_currentCol > 0 ? m_currentCol - 1 : m_currentCol; }

    // The column width of new viewers: the default "KSBrowserColumnWidth", at least 100.
    static int defaultColumnWidth();

protected:
    // The title of the window: the local viewer's name, or protocol, host and user.
    virtual QString windowTitle() const;
    // What loadFromDict shows: the saved path's rep, which the local variant corrects.
    virtual QVariantMap correctedPathDict(const QVariantMap& pathDict) const { return pathDict; }
    void takeNextTag();
    std::shared_ptr<KSDisplayManager> self() { return shared_from_this(); }

private:
    void buildWindow(double height, int viewerType, int shelfRows);
    // Shows the path to rep; the columns before fromColumn show their part of it already.
    void walkTo(const KSFileRepPtr& rep, int fromColumn);
    // Brings the current column into the window, with at most one empty column after it.
    void scrollToCurrentColumn();
    QString shortened(const QString& text, int width) const;

    KSFileSystemRep* m_fileSystemRep;
    KSFileRepPtr m_currentFileRep;
    KSFileRepPtr m_viewerRoot;
    KSFileRepPtr m_initRep;
    // The rep loadRep was asked to show when the walk stopped at a folder whose listing was
    // still on its way; the walk goes on when that listing arrives.
    KSFileRepPtr m_pendingRep;
    QPointer<KSViewerWindow> m_window;
    KSBrowserView* m_browserView = nullptr;
    QSplitter* m_splitView = nullptr;
    QWidget* m_shelfPlace = nullptr;
    QWidget* m_sliderPlace = nullptr;
    QWidget* m_bottomSplit = nullptr;
    QLabel* m_availSpaceText = nullptr;
    QLabel* m_messageText = nullptr;
    std::unique_ptr<KSViewerAccessories> m_accessories;
    int m_tag = 0;
    int m_firstVisibleCol = 0;
    int m_lastVisibleCol = 0;
    int m_currentCol = 0;
    int m_numCols = 0;
    int m_numVisibleCols = 0;
    int m_columnWidth = kMinColumnWidth;
    int m_leftOffset = 4;
    int m_rightOffset = 4;
    bool m_closing = false;
};

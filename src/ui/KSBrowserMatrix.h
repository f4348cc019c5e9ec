#pragma once

#include "model/KSModelTypes.h"

#include <QListView>
#include <QString>

#include <functional>

class KSBrowserView;
class KSDirectoryModel;
struct KSNotification;

// One column of the browser: a list of the children of one directory, in a sort order of
// its own. It follows its directory through the directory's change notifications, turns
// clicks and keys into the browser's navigation, and searches its rows as the user types.
class KSBrowserMatrix : public QListView {
    Q_OBJECT
public:
    // The classes of keys the column tells apart (the numbers the program has always used).
    enum KeyClass { OtherKey = 0, UpKey = 100, DownKey = 101, LeftKey = 102, RightKey = 103, TypingKey = 1000 };
    // Milliseconds since some fixed start; the type-ahead measures the pause between keys
    // with it. Tests install a clock they advance themselves.
    using Clock = std::function<qint64()>;
    static void setClock(Clock clock);
    // Type-ahead text is started afresh after this pause.
    static constexpr qint64 kTypeAheadPauseMs = 500;

    KSBrowserMatrix(int column, KSBrowserView* browserView, QWidget* parent);
    ~KSBrowserMatrix() override;

    int column() const { return m_column; }
    KSDirectoryModel* directoryModel() const { return m_model; }
    const KSFileRepPtr& directoryRep() const { return m_directoryRep; }
    // Follows a new directory: its sort order is forgotten, the rows are emptied, and the
    // column observes the new directory's change notification in place of the old one's.
    void setDirectoryRep(const KSFileRepPtr& dir);

    // Fills the column from dir in the given sort (-1: the column's own, else the default).
    // Answers false when dir is not loaded or what was to be selected is gone.
    bool loadDirectoryFrom(const KSFileRepPtr& dir, int sortTag);
    bool loadDirectoryFrom(const KSFileRepPtr& dir, const KSFileRepPtr& select, int sortTag);
    // The change notification of the directory.
    void loadDir(const KSNotification& notification);
    // Empties the rows (the directory is kept).
    void unload();
    // Forgets the directory too and stops observing it.
    void release();

    void sortSelectedDirectory(int sortTag);
    int currentSortTag() const { return m_currentSort; }
    KSFileRepList selectedReps() const;
    int selectedRow() const;
    // The first row whose name begins with the text, case-insensitively; scrolled into view.
    KSFileRepPtr repWithNameApprox(const QString& text);
    // Scrolls so that a row leaving the visible part comes to about the middle.
    void scrollVisible(int row);
    void ksSelectAll();
    void selectRow(int row);
    void clearSelectionQuietly();
    int lastRow() const { return m_lastRow; }
    Qt::KeyboardModifiers lastModifiers() const { return m_lastModifiers; }

    const KSFileRepPtr& repToBeSelected() const { return m_repToBeSelected; }
    void setRepToBeSelected(const KSFileRepPtr& rep) { m_repToBeSelected = rep; }
    void setNewSelection(bool flag) { m_newSelection = flag; }

    // What an empty column says about its folder: that it is loading, that its load was
    // stopped, or that it could not be read; empty for a folder that is loaded (an empty
    // folder shows nothing) and for a column without a folder.
    QString placeholderText() const;

    static KeyClass eventType(const QKeyEvent& event);
    const QString& searchString() const { return m_searchString; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The column's own type-ahead replaces the list's.
    void keyboardSearch(const QString&) override {}

private:
    void sendAction();
    void typeAhead(const QString& text);
    void callSearch();
    static qint64 now();

    int m_column;
    KSBrowserView* m_browserView;
    KSDirectoryModel* m_model;
    KSFileRepPtr m_directoryRep;
    KSFileRepPtr m_repToBeSelected;
    int m_lastRow = -1;
    int m_prevSel = -1;
    int m_currentSort = -1;
    bool m_shiftKey = false;
    bool m_canLoad = true;
    Qt::KeyboardModifiers m_lastModifiers;
    QString m_searchString;
    qint64 m_timeStamp = 0;
    bool m_newSelection = false;
};

#pragma once

#include "model/KSModelTypes.h"

#include <QList>
#include <QWidget>

class QScrollArea;
class KSBrowserMatrix;
class KSDisplayManager;

// The row of browser columns of one viewer: column k lists the k-th directory of the path
// from the viewer's root and highlights the entry that continues the path in column k + 1.
// Columns are made on demand and kept while the viewer lives; those past the path are
// emptied. Neighbouring columns overlap by one pixel, so n columns are n × (width − 1) wide.
// The viewer (KSDisplayManager) keeps the column model and is told of every change.
class KSBrowserView : public QWidget {
    Q_OBJECT
public:
    KSBrowserView(KSDisplayManager* displayManager, KSFileSystemRep* fsRep, int columnWidth, QWidget* parent);
    // The font of the columns of new browsers (the program's browser font); unset: the
    // application's font.
    static void setColumnFont(const QFont& font);
    static QFont columnFont();
    ~KSBrowserView() override;

    KSDisplayManager* displayManager() const { return m_displayManager; }
    KSFileSystemRep* fileSystemRep() const { return m_fileSystemRep; }
    int matrixWidth() const { return m_matrixWidth; }
    int columnCount() const { return int(m_matrixArray.size()); }
    KSBrowserMatrix* matrixAt(int column) const;
    QScrollArea* boundingScroll() const { return m_scroll; }

    // Shows a path (reps from the viewer's root down) and answers the reps actually shown.
    // Columns before fromColumn already show their part of the path and are left as they are.
    KSFileRepList loadPath(const KSFileRepList& path, int fromColumn = 0);
    // Shows one directory in one column (a file or package: the column is emptied).
    void loadRep(const KSFileRepPtr& rep, int column);
    void makeColumnFor(int column);
    void unloadStartingAt(int column);
    // The selection of a column changed: the rep it stands for, loaded into the next column.
    KSFileRepPtr cellClicked(KSBrowserMatrix* matrix);
    void makeColumnCurrent(int column);
    void setResponderForColumn(int column);
    void readjustWidthFor(int columns);
    void scrollToColumn(int column);
    KSFileRepPtr repInTopCellInColumn(int column) const;
    KSFileRepPtr repWithNameApprox(const QString& text, int column);
    // The column that lists the current directory: the current column when the current rep
    // is a directory not shown as a package, else the one before it.
    int selectedDirectoryColumn() const;
    void sortSelectedDirectory(int sortTag);
    int currentSortTag() const;
    void selectAll();
    // Drops every directory and observation (the viewer is going away).
    void releaseColumns();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutColumns();
    KSFileRepPtr validatedNext(const KSFileRepPtr& next);

    KSDisplayManager* m_displayManager;
    KSFileSystemRep* m_fileSystemRep;
    int m_matrixWidth;
    QScrollArea* m_scroll;
    QWidget* m_strip;
    QList<KSBrowserMatrix*> m_matrixArray;
    int m_stripColumns = 0;
};

#pragma once

#include "model/KSModelTypes.h"

#include <QVariantMap>

// The path slider and the shelf of a viewer window, as the viewer drives them. The window
// keeps their places (an empty strip above the columns); until those parts are built these
// defaults stand in for them and remember nothing beyond what the viewer stores.
class KSViewerAccessories {
public:
    virtual ~KSViewerAccessories() = default;

    // --- Path slider: one cell per column -------------------------------------------------
    virtual void sliderLoadReps(const KSFileRepList& /*reps*/) {}
    virtual void sliderLoadRep(const KSFileRepPtr& /*rep*/, int /*column*/) {}
    virtual void sliderMakeColumns(int /*columns*/) {}
    virtual void sliderMakeColumnCurrent(int /*column*/) {}
    virtual void sliderReadjustWidthFor(int /*columns*/) {}
    // Whether the slider shows the rep (the viewer shows it then).
    virtual bool sliderUsesRep(const KSFileRep* /*rep*/) const { return false; }
    // Starts editing the current name (a new folder or file just made).
    virtual void sliderSelectCurrentNameForEditing() {}

    // --- Shelf ------------------------------------------------------------------------------
    virtual QVariantMap shelfStateDict() const { return m_shelfState; }
    virtual void shelfLoadFromDict(const QVariantMap& state) { m_shelfState = state; }
    virtual int shelfRows() const { return m_shelfRows; }
    virtual void setShelfRows(int rows) { m_shelfRows = rows < 1 ? 1 : rows; }
    virtual int shelfMaxCols() const { return 0; }
    virtual void dropRepInAvailableCell(const KSFileRepPtr& /*rep*/) {}
    virtual void copyShelfFrom(const KSViewerAccessories& other)
    {
        m_shelfState = other.shelfStateDict();
        m_shelfRows = other.shelfRows();
    }
    virtual void dragMenuCallBack(const QVariant& /*argument*/) {}

private:
    QVariantMap m_shelfState;
    int m_shelfRows = 1;
};

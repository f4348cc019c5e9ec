#pragma once

#include "model/KSViewerInterface.h"

// A viewer reduced to its presence: it ignores every call. For tests that only need a
// viewer to exist (to be brought to the front, counted or looked up).
class KSInertViewer : public KSViewerInterface {
public:
    void updateViewer() override {}
    void updateDisplayFor(KSFileRep*) override {}
    void displayMessage(const QString&) override {}
    void displayAvailSpace() override {}
    QVariantMap stateDict() const override { return {}; }
    bool loadFromDict(const QVariantMap&) override { return true; }
    void initRep(const KSFileRepPtr&) override {}
    void setFileSystemRep(KSFileSystemRep*) override {}
    void repArrayFor(KSFileSystemRep*, KSFileRepList&) const override {}
    void dragMenuCallBack(const QVariant&) override {}
    void operationFinished(const QVariantMap&) override {}
};

#pragma once

#include <QList>
#include <QString>

#include <memory>

class STDocumentClass;

// What the application controller asks of the windows: the GUI implements it; the headless
// program and the tests run with these no-op defaults.
class STAppWindows {
public:
    virtual ~STAppWindows() = default;

    // Brings the document's window to the front as key window (documents without a window of
    // their own have nothing to show).
    virtual void orderFrontDocument(STDocumentClass& document) {}
    // Refreshes the window menu for the open documents.
    virtual void updateWindows(const QList<std::shared_ptr<STDocumentClass>>& documents) {}
    // Shows the information panel, loading it the first time, with the version text.
    virtual void showInfoPanel(const QString& appVersion) {}
    // Takes the accessory view out of its window and keeps it for the open panels.
    virtual void takeAccessoryView() {}
};

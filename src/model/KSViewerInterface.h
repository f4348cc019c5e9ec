#pragma once

#include "model/KSModelTypes.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

// One viewer window of a file system, as the model sees it. The GUI's display manager
// implements it; a file system keeps its viewers in window order and fans its changes out
// to them.
class KSViewerInterface {
public:
    virtual ~KSViewerInterface() = default;

    // Everything shown may have changed: reload what is stale.
    virtual void updateViewer() = 0;
    // One rep changed: redraw where it is shown.
    virtual void updateDisplayFor(KSFileRep* rep) = 0;
    // The status line: running operations ("Loading Directory...", "3 background processes").
    virtual void displayMessage(const QString& message) = 0;
    // The status line: the free space of the shown volume.
    virtual void displayAvailSpace() = 0;

    // The viewer's state for the connection document, and its restoration.
    virtual QVariantMap stateDict() const = 0;
    virtual bool loadFromDict(const QVariantMap& dict) = 0;
    // The rep to show first when a document names an initial directory.
    virtual void initRep(const KSFileRepPtr& rep) = 0;
    virtual void setFileSystemRep(KSFileSystemRep* fsRep) = 0;

    // Appends the reps of the file system that the viewer shows.
    virtual void repArrayFor(KSFileSystemRep* fsRep, KSFileRepList& reps) const = 0;
    virtual void dragMenuCallBack(const QVariant& argument) = 0;
    // An operation this viewer started ended with result 1 (its information dictionary).
    virtual void operationFinished(const QVariantMap& infoDict) = 0;
    // Offers a rep to the viewer's shelf: the first empty cell takes it, unless a cell
    // already holds it. Viewers without a shelf ignore it.
    virtual void dropRepInAvailableCell(const KSFileRepPtr& /*rep*/) {}
};

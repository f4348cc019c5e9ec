#pragma once

#include "model/KSModelTypes.h"

#include <QString>

// The watcher of remote documents opened for local editing, as the model sees it.
class KSDocumentMonitorInterface {
public:
    virtual ~KSDocumentMonitorInterface() = default;

    // Opens a document (or each document of a selection) in its application, watched for
    // save-back when monitor is set; answers whether that succeeded.
    virtual bool openNewDocument(const KSFileRepPtr& rep, bool monitor) = 0;
    // Stops watching the document of the rep (the user chose to stop monitoring it).
    virtual void documentClosed(const KSFileRepPtr& /*rep*/) {}
    // Stops watching and closes every document of a closing file system.
    virtual void closeDocumentsForFsRep(KSFileSystemRep* fsRep) = 0;
    // Removes the temporary folder of one connection's documents, or the whole document
    // root for nullptr (at start-up); answers why something could not be removed, or an
    // empty text.
    virtual QString cleanTempDirectoryForFSRep(KSFileSystemRep* /*fsRep*/) { return QString(); }
    // The folder under which the documents of every connection are kept.
    virtual QString documentRootDirectory() const { return QString(); }

    static KSDocumentMonitorInterface& shared();
    // Not owned; nullptr restores the headless monitor, which opens nothing.
    static void install(KSDocumentMonitorInterface* monitor);
};

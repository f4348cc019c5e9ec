#pragma once

#include <QString>

class KSFileSystemRep;

// What the model asks of the application controller, which owns the open documents.
class KSAppControllerInterface {
public:
    virtual ~KSAppControllerInterface() = default;

    // Frees a closed file system (the controller owns it; this may destroy it).
    virtual void freeDoc(KSFileSystemRep* fsRep) = 0;
    // The local file system; flag 1 also opens or raises its viewer. Null before it exists.
    virtual KSFileSystemRep* getLocalViewer(int flag) = 0;
    // The connection document's path for host, user and protocol; empty when there is no
    // document folder.
    virtual QString docPathForHost(const QString& host, const QString& user, const QString& protocol) = 0;
    // Shows the login panel again for a connection whose start-up failed.
    virtual void reRunLoginPanelFor(KSFileSystemRep* fsRep) = 0;
    // The version text of the running program; the application answers versionText().
    virtual QString appVersion() const = 0;
    // A transfer (a copy between hosts, a document fetched or saved back) of operation code
    // op started / ended; the controller counts running transfers.
    virtual void transferStarted(int /*op*/) {}
    virtual void transferEnded(int /*op*/) {}

    // "Version " and the program's version number (the project's version, defined once in the
    // build), for example "Version 0.1.0": shown in the information panel and written into
    // every connection document, where the shell back-end reads the number after "Version ".
    static QString versionText();

    static KSAppControllerInterface& shared();
    // Not owned; nullptr restores the headless controller.
    static void install(KSAppControllerInterface* controller);
};

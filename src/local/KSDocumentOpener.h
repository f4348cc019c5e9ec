#pragma once

#include <QByteArray>
#include <QString>

// How local documents, folders and programs are handed to the desktop. The default opener
// starts "xdg-open" (or a named application) as a detached child with the path as its one
// argument, never through a shell; tests install an opener of their own to see what was
// asked. Paths are the bytes the disk holds.
class KSDocumentOpener {
public:
    virtual ~KSDocumentOpener() = default;

    // The desktop's own choice of application for the document or folder.
    virtual bool openPath(const QByteArray& path) = 0;
    // The named application (a program name or path) with the document.
    virtual bool openPathWith(const QString& application, const QByteArray& path) = 0;
    // Starts the program itself.
    virtual bool launchProgram(const QByteArray& path) = 0;

    static KSDocumentOpener& shared();
    // Not owned; nullptr restores the desktop opener.
    static void install(KSDocumentOpener* opener);
};

// The opener of the desktop: detached children with exact argument bytes.
class KSDesktopOpener : public KSDocumentOpener {
public:
    bool openPath(const QByteArray& path) override;
    bool openPathWith(const QString& application, const QByteArray& path) override;
    bool launchProgram(const QByteArray& path) override;

    // Starts program with the arguments, detached (a thread of its own reaps it); answers
    // whether it started.
    static bool startDetached(const QByteArray& program, const QList<QByteArray>& arguments);
};

#pragma once

#include "model/STAppWindows.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class STDocumentClass;

// The document-based application controller: the registry of open documents, document
// creation with process-unique tags and untitled paths, the current document view, the
// version text, and the default handler of uncaught exceptions. Main thread only.
class STAppController {
public:
    using DocumentList = QList<std::shared_ptr<STDocumentClass>>;
    // A document class is the factory that makes its instances; it answers nullptr (or
    // throws) when the document cannot be made.
    using DocumentClass = std::function<std::shared_ptr<STDocumentClass>()>;

    STAppController();
    virtual ~STAppController();
    STAppController(const STAppController&) = delete;
    STAppController& operator=(const STAppController&) = delete;

    // The windows of the GUI (not owned); nullptr restores the headless no-op windows.
    void setWindows(STAppWindows* windows);
    STAppWindows& windows() const;

    // The class of new documents when none is named.
    virtual DocumentClass documentClass() const;

    // Makes a document of the class (an empty class: documentClass()), gives it the next tag,
    // registers it and answers it; on failure an "Internal Error" alert and nullptr.
    std::shared_ptr<STDocumentClass> createDocumentObjectOfClass(const DocumentClass& documentClass = {});
    // A document at the next untitled path of the home directory ("UNTITLED", "UNTITLED1", ...,
    // skipping paths an open document has), its window in front.
    std::shared_ptr<STDocumentClass> newDocumentOfClass(const DocumentClass& documentClass = {});

    std::shared_ptr<STDocumentClass> findDocWithPath(const QString& path) const;
    std::shared_ptr<STDocumentClass> findDocWithTag(int tag) const;
    // Removes the document from the registry (dropping the registry's reference) and clears
    // the current document view when it is the document or shows it. nullptr does nothing.
    virtual void freeDoc(const STDocumentClass* doc);
    const DocumentList& docArray() const { return m_docArray; }

    // The current document view: in this program the key viewer, an object of the GUI this
    // class does not know, so it is kept as an opaque pointer together with the document it
    // shows (a document may also be its own view).
    void setCurrentDoc(void* view, const std::shared_ptr<STDocumentClass>& document = {});
    void* currentDoc() const { return m_currentDoc; }
    // The document of the current view, while it is open.
    std::shared_ptr<STDocumentClass> currentDocument() const { return m_currentDocument.lock(); }

    // Every document's window to the front.
    void showAllDocuments();
    // The information panel with the version text.
    void getInfoPanel();

    const QString& appVersion() const { return m_appVersion; }
    void setAppVersion(const QString& version) { m_appVersion = version; }

    // Installs the default handler of uncaught exceptions, which logs "<type>: <reason>".
    virtual void applicationWillFinishLaunching();
    // Lets the windows take the accessory view out of its window.
    virtual void applicationDidFinishLaunching();

    // The default handler's console line: "<type name>: <reason>".
    static void logUncaughtException(const QString& name, const QString& reason);

private:
    void queueUpdateWindows();
    QString nextUntitledPath();

    DocumentList m_docArray;
    void* m_currentDoc = nullptr;
    std::weak_ptr<STDocumentClass> m_currentDocument;
    QString m_appVersion;
    STAppWindows* m_windows = nullptr;
    // The number of the next untitled path. The program has one controller, so this counts
    // for the whole process as well.
    int m_untitledCount = 0;
};

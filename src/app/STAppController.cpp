/*
 * Keeps the list of open documents and tells the window layer when it changes.
 * createDocumentObjectOfClass() makes, tags and registers a document; newDocumentOfClass() builds
 * on it, adding a path and bringing the window forward. Adding or removing a document queues the
 * window update through KSDelayedCall instead of calling the windows directly. Until setWindows()
 * installs a window layer, calls go to one shared default object.
 */
#include "app/STAppController.h"

#include "model/STDocumentClass.h"
#include "util/KSAlertPanel.h"
#include "util/KSDelayedCall.h"
#include "util/KSExceptionGuard.h"
#include "util/KSLog.h"

#include <QDir>

#include <atomic>
#include <exception>

namespace {

// Document tags are unique in the process and never reused.
std::atomic<int> gNextDocumentTag{0};

STAppWindows& headlessWindows()
{
    static STAppWindows windows;
    return windows;
}

} // namespace

STAppController::STAppController() = default;

// The queued update captures this, so it must be cancelled before the object is gone.
STAppController::~STAppController() { KSDelayedCall::cancelAll(this); }

void STAppController::setWindows(STAppWindows* windows) { m_windows = windows; }

STAppWindows& STAppController::windows() const { return m_windows ? *m_windows : headlessWindows(); }

STAppController::DocumentClass STAppController::documentClass() const
{
    return [] { return std::make_shared<STDocumentClass>(); };
}

std::shared_ptr<STDocumentClass> STAppController::createDocumentObjectOfClass(const DocumentClass& documentClass)
{
    const DocumentClass make = documentClass ? documentClass : this->documentClass();
    std::shared_ptr<STDocumentClass> document;
    try {
        document = make();
    } catch (const std::exception& e) {
        KSLog::error("STAppController", "createDocumentObjectOfClass", QString::fromLocal8Bit(e.what()));
    }
    // A factory that threw a std::exception and one that answered nullptr both end here, before a
    // tag is used up.
    if (!document) {
        KSAlertPanel::run(QStringLiteral("Internal Error"), QStringLiteral("Could not allocate document object"));
        return nullptr;
    }
    // fetch_add answers the old value, so the first document gets tag 0.
    document->setTag(gNextDocumentTag.fetch_add(1));
    queueUpdateWindows();
    m_docArray.append(document);
    return document;
}

QString STAppController::nextUntitledPath()
{
    const QString home = QDir::homePath();
    QString path;
    do {
        // The count moves on for skipped paths too: if UNTITLED is open at count 0, UNTITLED1 is
        // taken and the count ends at 2. Only open documents are compared, not files on disk.
        path = m_untitledCount == 0 ? home + QStringLiteral("/UNTITLED")
                                    : home + QStringLiteral("/UNTITLED") + QString::number(m_untitledCount);
        ++m_untitledCount;
    } while (findDocWithPath(path));
    return path;
}

std::shared_ptr<STDocumentClass> STAppController::newDocumentOfClass(const DocumentClass& documentClass)
{
    // The path is taken before the document is made, so a failed creation still uses up its
    // number.
    const QString path = nextUntitledPath();
    std::shared_ptr<STDocumentClass> document = createDocumentObjectOfClass(documentClass);
    if (!document)
        return nullptr;
    document->setDocumentPath(path); // the name follows: the last path component
    windows().orderFrontDocument(*document);
    queueUpdateWindows();
    return document;
}

std::shared_ptr<STDocumentClass> STAppController::findDocWithPath(const QString& path) const
{
    for (const auto& document : m_docArray) {
        if (document->documentPath() == path)
            return document;
    }
    return nullptr;
}

std::shared_ptr<STDocumentClass> STAppController::findDocWithTag(int tag) const
{
    for (const auto& document : m_docArray) {
        if (document->tag() == tag)
            return document;
    }
    return nullptr;
}

void STAppController::freeDoc(const STDocumentClass* doc)
{
    if (!doc)
        return;
    // The current view may be the document itself or a viewer of it; either dies with it.
    if (m_currentDoc == doc || m_currentDocument.lock().get() == doc)
        setCurrentDoc(nullptr);
    // This may drop the last reference and destroy the document, so doc is only compared by
    // address and not used afterwards.
    m_docArray.removeIf([doc](const std::shared_ptr<STDocumentClass>& d) { return d.get() == doc; });
    queueUpdateWindows();
}

void STAppController::setCurrentDoc(void* view, const std::shared_ptr<STDocumentClass>& document)
{
    m_currentDoc = view;
    // Kept as a weak reference: being current does not keep a document alive.
    m_currentDocument = document;
}

void STAppController::showAllDocuments()
{
    // A copy: bringing a window forward may make the GUI open or close documents.
    const DocumentList documents = m_docArray;
    // The copied list also holds a reference to each document, so one closed during the loop stays
    // valid until the loop ends.
    for (const auto& document : documents)
        windows().orderFrontDocument(*document);
}

void STAppController::getInfoPanel() { windows().showInfoPanel(m_appVersion); }

void STAppController::logUncaughtException(const QString& name, const QString& reason)
{
    KSLog::plain(QStringLiteral("%1: %2").arg(name, reason));
}

void STAppController::applicationWillFinishLaunching()
{
    // The handler is a static function, so it does not depend on this controller staying alive.
    KSExceptionGuard::setHandler(&STAppController::logUncaughtException);
}

void STAppController::applicationDidFinishLaunching()
{
    // The registry exists from the start (a document made earlier is kept, not lost); only
    // the windows have something left to do.
    windows().takeAccessoryView();
}

void STAppController::queueUpdateWindows()
{
    // The list is read when the call runs, not when it is queued, so the windows get the documents
    // open at that moment.
    KSDelayedCall::queue(this, QStringLiteral("updateWindows"), [this] { windows().updateWindows(m_docArray); });
}

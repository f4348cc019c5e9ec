/*
 * Drives the application controller without a GUI: documents are made, numbered, tagged, found and
 * released, and what the controller asks of its windows is written to a record. The window record
 * is handed over before launching, because launching already makes a request of it. Menu updates
 * arrive later through a delayed call, so tests that look at them first let the event loop run.
 * Further tests cover alerts when a document cannot be made and the logging of uncaught
 * exceptions.
 */
#include "KSAppTestSupport.h"
#include "../support/KSEventLoop.h"

#include "app/STAppController.h"
#include "model/STDocumentClass.h"
#include "util/KSDelayedCall.h"
#include "util/KSExceptionGuard.h"
#include "util/KSLog.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// The windows of a GUI, reduced to a record of what the controller asked of them.
class RecordingWindows final : public STAppWindows {
public:
    // Keeps plain pointers for comparison only; the record does not own the documents or keep them
    // alive.
    void orderFrontDocument(STDocumentClass& document) override { frontDocuments.append(&document); }
    // Builds the menu anew at each call, so it shows the latest list, while the counter tells how
    // many calls there were.
    void updateWindows(const QList<std::shared_ptr<STDocumentClass>>& documents) override
    {
        ++updates;
        lastMenu.clear();
        for (const auto& document : documents)
            lastMenu.append(document->documentName());
    }
    void showInfoPanel(const QString& appVersion) override { infoPanelVersions.append(appVersion); }
    void takeAccessoryView() override { ++accessoryViewsTaken; }

    QList<STDocumentClass*> frontDocuments;
    int updates = 0;
    QStringList lastMenu;
    QStringList infoPanelVersions;
    int accessoryViewsTaken = 0;
};

class STAppControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Must come before launching ends: the controller asks for the accessory view there, and
        // the test of window requests counts exactly one.
        controller.setWindows(&windows);
        controller.applicationDidFinishLaunching();
    }

    QString homePath(const char* name) const { return home.path() + QLatin1Char('/') + QLatin1String(name); }
    // Lets the event loop run until an update has been recorded, since the controller does not
    // refresh the windows at once.
    bool windowsUpdated() { return ksSpinUntil([&] { return windows.updates > 0; }); }

    // The order of these members matters. The environment takes its value from the home folder,
    // which must exist by then, and the controller comes last so that it is destroyed before the
    // windows it points to.
    QTemporaryDir home;
    KSScopedEnvironment homeEnvironment{"HOME", home.path().toLocal8Bit()};
    KSScriptedAlertPanel alerts;
    RecordingWindows windows;
    STAppController controller;
};

TEST_F(STAppControllerTest, UntitledDocumentsAreNumberedInTheHomeDirectory)
{
    const auto first = controller.newDocumentOfClass();
    const auto second = controller.newDocumentOfClass();
    const auto third = controller.newDocumentOfClass();
    ASSERT_TRUE(first && second && third);

    // The first name has no number, and the second document gets 1.
    EXPECT_EQ(first->documentPath(), homePath("UNTITLED"));
    EXPECT_EQ(second->documentPath(), homePath("UNTITLED1"));
    EXPECT_EQ(third->documentPath(), homePath("UNTITLED2"));
    EXPECT_EQ(first->documentName(), QStringLiteral("UNTITLED"));
    EXPECT_EQ(third->documentName(), QStringLiteral("UNTITLED2"));
    EXPECT_EQ(controller.docArray(), (STAppController::DocumentList{first, second, third}));
    EXPECT_EQ(windows.frontDocuments, (QList<STDocumentClass*>{first.get(), second.get(), third.get()}));

    // The window menu is refreshed once for the burst of changes, with every document in it.
    ASSERT_TRUE(windowsUpdated());
    // With no call left waiting, the count of one below is final and not just an early look.
    EXPECT_FALSE(KSDelayedCall::isPending(&controller, QStringLiteral("updateWindows")));
    EXPECT_EQ(windows.updates, 1);
    EXPECT_EQ(windows.lastMenu, (QStringList{QStringLiteral("UNTITLED"), QStringLiteral("UNTITLED1"),
                                            QStringLiteral("UNTITLED2")}));
}

TEST_F(STAppControllerTest, AnUntitledPathAnOpenDocumentHasIsSkipped)
{
    // Takes the names with 1 and 2 before any untitled document is made. The first new one is then
    // UNTITLED, and the next passes over 1 and 2 and becomes UNTITLED3.
    const auto opened = controller.createDocumentObjectOfClass();
    ASSERT_TRUE(opened);
    opened->setDocumentPath(homePath("UNTITLED1"));
    const auto other = controller.createDocumentObjectOfClass();
    other->setDocumentPath(homePath("UNTITLED2"));

    EXPECT_EQ(controller.newDocumentOfClass()->documentPath(), homePath("UNTITLED"));
    EXPECT_EQ(controller.newDocumentOfClass()->documentPath(), homePath("UNTITLED3"));
    // A number once given out is not handed out again, even when its document is gone.
    controller.freeDoc(controller.findDocWithPath(homePath("UNTITLED")).get());
    // UNTITLED is free again, yet the counter goes on from 3 to 4 and does not return to the gap.
    EXPECT_EQ(controller.newDocumentOfClass()->documentPath(), homePath("UNTITLED4"));
}

TEST_F(STAppControllerTest, TagsAreUniqueInTheProcessAndNeverReused)
{
    // A second controller shows that the numbering belongs to the process and not to one
    // controller.
    STAppController otherController;
    QSet<int> seen;
    QList<int> order;
    for (int round = 0; round < 3; ++round) {
        const auto mine = controller.createDocumentObjectOfClass();
        const auto theirs = otherController.createDocumentObjectOfClass();
        ASSERT_TRUE(mine && theirs);
        for (int tag : {mine->tag(), theirs->tag()}) {
            EXPECT_FALSE(seen.contains(tag)) << "tag " << tag << " given twice";
            seen.insert(tag);
            order.append(tag);
        }
        // The local pointer keeps the document alive after its release, so its tag can still be
        // read and looked up in vain.
        EXPECT_EQ(controller.findDocWithTag(mine->tag()), mine);
        controller.freeDoc(mine.get()); // released before the next one is made
        EXPECT_EQ(controller.findDocWithTag(mine->tag()), nullptr);
    }
    // Three rounds of two documents give six tags in a row. The step of exactly one holds only
    // while nothing else makes documents in between.
    for (qsizetype i = 1; i < order.size(); ++i)
        EXPECT_EQ(order[i], order[i - 1] + 1);
}

TEST_F(STAppControllerTest, FindsDocumentsByPathAndTag)
{
    const auto a = controller.createDocumentObjectOfClass();
    const auto b = controller.createDocumentObjectOfClass();
    a->setDocumentPath(QStringLiteral("/srv/a.ksd"));
    b->setDocumentPath(QStringLiteral("/srv/b.ksd"));

    EXPECT_EQ(controller.findDocWithPath(QStringLiteral("/srv/b.ksd")), b);
    EXPECT_EQ(controller.findDocWithPath(QStringLiteral("/srv/c.ksd")), nullptr);
    EXPECT_EQ(controller.findDocWithTag(a->tag()), a);
    EXPECT_EQ(controller.findDocWithTag(b->tag() + 1000), nullptr);
}

TEST_F(STAppControllerTest, ReleasingTheCurrentDocumentClearsIt)
{
    const auto shown = controller.createDocumentObjectOfClass();
    const auto other = controller.createDocumentObjectOfClass();
    // The controller is given only the address, and the test compares nothing but that address, so
    // any object will do.
    int viewer = 0; // stands for a viewer window of the GUI

    struct Case {
        const char* what;
        void* view;
        std::shared_ptr<STDocumentClass> document;
    };
    // The current view can be the document itself, with no document named beside it, or another
    // object together with its document. Releasing the document must clear both forms.
    for (const Case& current : {Case{"the document as its own view", shown.get(), {}},
                                Case{"a viewer of the document", &viewer, shown}}) {
        SCOPED_TRACE(current.what);
        controller.setCurrentDoc(current.view, current.document);
        // In the second round both documents are already out of the list. Releasing them again
        // must do no harm, and releasing the shown one must still clear the current view.
        controller.freeDoc(other.get());
        EXPECT_EQ(controller.currentDoc(), current.view) << "releasing another document keeps it";

        std::weak_ptr<STDocumentClass> gone = shown;
        controller.freeDoc(shown.get());
        EXPECT_EQ(controller.currentDoc(), nullptr);
        EXPECT_EQ(controller.currentDocument(), nullptr);
        EXPECT_EQ(controller.findDocWithTag(shown->tag()), nullptr);
        EXPECT_FALSE(controller.docArray().contains(shown));
    }

    // Null is accepted and changes nothing; the list was already empty after the first round.
    controller.freeDoc(nullptr);
    EXPECT_TRUE(controller.docArray().isEmpty());
}

TEST_F(STAppControllerTest, ReleasingDropsTheRegistrysReference)
{
    // Only a weak pointer is kept here, so the controller's list holds the one reference that
    // keeps the document alive.
    std::weak_ptr<STDocumentClass> watched = controller.createDocumentObjectOfClass();
    ASSERT_FALSE(watched.expired());
    // The temporary from lock() lives to the end of the statement and keeps the document valid
    // during the call; after that nothing holds it.
    controller.freeDoc(watched.lock().get());
    EXPECT_TRUE(watched.expired());
}

// Adds nothing to its base; its type alone tells which class was used to make a document.
class SubclassDocument : public STDocumentClass {};

class SubclassController : public STAppController {
public:
    // Gives a function that makes the document, not the document itself, so each call leads to a
    // new one.
    DocumentClass documentClass() const override { return [] { return std::make_shared<SubclassDocument>(); }; }
};

// Without an argument the controller asks its own overridable method for the class; a class passed
// in goes before it, even in a subclass.
TEST(STAppController, NoClassMeansTheControllersDocumentClass)
{
    SubclassController controller;
    EXPECT_NE(dynamic_cast<SubclassDocument*>(controller.createDocumentObjectOfClass().get()), nullptr);
    const STAppController::DocumentClass plain = [] { return std::make_shared<STDocumentClass>(); };
    EXPECT_EQ(dynamic_cast<SubclassDocument*>(controller.createDocumentObjectOfClass(plain).get()), nullptr);
}

TEST_F(STAppControllerTest, ADocumentThatCannotBeMadeIsAnInternalError)
{
    // A function may fail by giving null or by running out of memory. Both must end in the same
    // alert, and the exception must not leave the controller.
    const std::vector<std::pair<const char*, STAppController::DocumentClass>> failures{
        {"no instance", [] { return std::shared_ptr<STDocumentClass>(); }},
        {"out of memory", []() -> std::shared_ptr<STDocumentClass> { throw std::bad_alloc(); }},
    };
    for (const auto& [what, documentClass] : failures) {
        SCOPED_TRACE(what);
        alerts.alerts.clear();
        EXPECT_EQ(controller.createDocumentObjectOfClass(documentClass), nullptr);
        EXPECT_EQ(controller.newDocumentOfClass(documentClass), nullptr);
        // One alert for each of the two calls: making a new untitled document adds no second alert
        // on top of the first.
        ASSERT_EQ(alerts.alerts.size(), 2);
        for (const auto& alert : alerts.alerts) {
            EXPECT_EQ(alert.title, QStringLiteral("Internal Error"));
            EXPECT_EQ(alert.message, QStringLiteral("Could not allocate document object"));
        }
    }
    // A failed attempt leaves no entry in the list and brings no window to the front.
    EXPECT_TRUE(controller.docArray().isEmpty());
    EXPECT_TRUE(windows.frontDocuments.isEmpty());
}

TEST_F(STAppControllerTest, WindowRequestsGoToTheWindowsOfTheGui)
{
    // This one request comes from the launch in SetUp.
    EXPECT_EQ(windows.accessoryViewsTaken, 1);
    controller.setAppVersion(QStringLiteral("0.1.0"));
    controller.getInfoPanel();
    EXPECT_EQ(windows.infoPanelVersions, QStringList{QStringLiteral("0.1.0")});

    const auto a = controller.createDocumentObjectOfClass();
    const auto b = controller.createDocumentObjectOfClass();
    // Emptied so that the record holds only what showing the documents adds; they come in the
    // order they were made.
    windows.frontDocuments.clear();
    controller.showAllDocuments();
    EXPECT_EQ(windows.frontDocuments, (QList<STDocumentClass*>{a.get(), b.get()}));
}

TEST_F(STAppControllerTest, WithoutAGuiTheWindowRequestsDoNothing)
{
    controller.setWindows(nullptr);
    controller.newDocumentOfClass();
    controller.showAllDocuments();
    controller.getInfoPanel();
    // Waits until the delayed update is no longer pending, so that the zero below means it left
    // the windows alone and not that it had yet to run.
    ASSERT_TRUE(ksSpinUntil([&] { return !KSDelayedCall::isPending(&controller, QStringLiteral("updateWindows")); }));
    EXPECT_TRUE(windows.frontDocuments.isEmpty());
    EXPECT_EQ(windows.updates, 0);
    // The document itself is made and listed as usual; only the window requests fall away.
    EXPECT_EQ(controller.docArray().size(), 1);
}

// Filled by a plain function that carries no state, hence the global list; it has to be emptied
// before use.
QStringList gConsole;
void captureConsole(const QString& line) { gConsole.append(line); }

TEST(STAppController, DefaultExceptionHandlerLogsTheTypeAndReason)
{
    STAppController controller;
    // Must run before the exception is thrown, as the second console line expected below depends
    // on the controller's handler being in place.
    controller.applicationWillFinishLaunching();
    gConsole.clear();
    KSLog::setConsoleSink(&captureConsole);
    const bool finished = KSExceptionGuard::run("KSBrowserView", "mouseDown",
                                                [] { throw std::out_of_range("column 7 of 3"); });
    // The sink and the handler are set through static calls and would outlast this test, so both
    // are reset before the results are checked.
    KSLog::setConsoleSink(nullptr);
    KSExceptionGuard::setHandler({});

    // The guard catches the exception and answers false. Two lines follow: one names the class and
    // method it was given, the other holds just the type and reason.
    EXPECT_FALSE(finished);
    EXPECT_EQ(gConsole, (QStringList{QStringLiteral("KSBrowserView:mouseDown - uncaught exception std::out_of_range: "
                                                    "column 7 of 3"),
                                     QStringLiteral("std::out_of_range: column 7 of 3")}));
}

} // namespace

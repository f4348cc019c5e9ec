/*
 * Checks that an exception caught by KSExceptionGuard::run reaches the user as one alert, shown
 * from the main loop and not at the place of the throw. A guarded call throws, the installed
 * reporter keeps the reason and has a delayed call named errorReport pending, and spinning the
 * loop turns that into an entry in the scripted panel, which the tests compare. The last test
 * stands outside the fixture because it needs a reporter that dies before the loop runs.
 */
#include "KSAppTestSupport.h"
#include "../support/KSEventLoop.h"

#include "app/KSErrorReporter.h"
#include "util/KSDelayedCall.h"
#include "util/KSExceptionGuard.h"
#include "util/KSLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

void ignoreConsole(const QString&) {}

// A reporter installed as the handler of the guards, a scripted alert panel, and a quiet
// console (the guard logs every exception it catches).
class KSErrorReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KSLog::setConsoleSink(&ignoreConsole);
        reporter.install();
    }
    void TearDown() override { KSLog::setConsoleSink(nullptr); }

    // Runs the main loop until the queued report has been shown.
    bool reportShown()
    {
        // Waiting for the pending call to be gone as well leaves no report of this round to fire
        // in the next part of a test.
        return ksSpinUntil([&] {
            return !alerts.alerts.isEmpty() && !KSDelayedCall::isPending(&reporter, QStringLiteral("errorReport"));
        });
    }

    static QString reportFor(const char* reason)
    {
        return QStringLiteral("%1\nPlease restart Kestrel as soon as possible").arg(QLatin1String(reason));
    }

    // Declared before the reporter, so the panel is built first and outlives it.
    KSScriptedAlertPanel alerts;
    KSErrorReporter reporter;
};

TEST_F(KSErrorReporterTest, AnExceptionInAnEventHandlerIsShownOnceAndTheProgramGoesOn)
{
    bool handlerRan = false;
    bool laterEventRan = false;
    // An event handler of the main loop, guarded at its edge as the GUI's handlers are.
    QTimer::singleShot(0, [&] {
        // The guard is inside the timer's function because Qt does not support exceptions that
        // pass through its event loop.
        KSExceptionGuard::run("KSBrowserView", "mouseDown", [&] {
            handlerRan = true;
            throw std::runtime_error("index 12 out of range");
        });
        // Queued after run() has returned, so it shows both that the handler went on past the
        // throw and that the loop still delivers events.
        QTimer::singleShot(0, [&] { laterEventRan = true; });
    });
    EXPECT_TRUE(alerts.alerts.isEmpty()) << "the report waits for the main loop";

    ASSERT_TRUE(reportShown());
    EXPECT_TRUE(handlerRan);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Internal Error"));
    EXPECT_EQ(alerts.alerts[0].message, reportFor("index 12 out of range"));
    EXPECT_TRUE(reporter.lastReason().isEmpty()) << "a reason is kept only until it is shown";
    EXPECT_TRUE(ksSpinUntil([&] { return laterEventRan; }));
}

TEST_F(KSErrorReporterTest, ALaterReasonReplacesOneNotYetShown)
{
    KSExceptionGuard::run("KSShelfMatrix", "drop", [] { throw std::runtime_error("first"); });
    KSExceptionGuard::run("KSShelfMatrix", "drop", [] { throw std::logic_error("second"); });
    // One reason is kept at a time: the second throw overwrites "first" before the loop has run,
    // and both throws together give a single alert.
    EXPECT_EQ(reporter.lastReason(), QStringLiteral("second"));

    ASSERT_TRUE(reportShown());
    EXPECT_EQ(alerts.messages(), QStringList{reportFor("second")});
}

TEST_F(KSErrorReporterTest, AWorkerThreadsExceptionIsReportedOnTheMainLoop)
{
    // Starts as true so that the later check proves run() returned false.
    bool finished = true;
    bool workerWentOn = false;
    std::thread worker([&] {
        finished = KSExceptionGuard::run("KSConnection", "executeThreadCommand",
                                         [] { throw std::runtime_error("socket table corrupt"); });
        workerWentOn = true;
    });
    // Joining without turning the loop lets the next checks see the state before any delivery, and
    // makes the two plain bools readable here without atomics.
    worker.join();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(workerWentOn);
    EXPECT_TRUE(alerts.alerts.isEmpty()) << "alerts are shown on the main thread only";

    ASSERT_TRUE(reportShown());
    EXPECT_EQ(alerts.messages(), QStringList{reportFor("socket table corrupt")});
}

TEST_F(KSErrorReporterTest, ExceptionsOfAnyTypeAreCaught)
{
    struct Case {
        const char* what;
        std::function<void()> thrower;
        const char* reason;
    };
    // An int has no what(), so a fixed text stands in for the reason. A bare std::exception does
    // have one, and libstdc++ answers with the class name.
    const std::vector<Case> cases{
        {"an int", [] { throw 42; }, "an exception without a reason"},
        {"an empty what()", [] { throw std::exception(); }, "std::exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the alert of the previous case would satisfy reportShown() at once.
        alerts.alerts.clear();
        EXPECT_FALSE(KSExceptionGuard::run("KSInspectorController", "update", c.thrower));
        ASSERT_TRUE(reportShown());
        EXPECT_EQ(alerts.messages(), QStringList{reportFor(c.reason)});
    }
}

TEST_F(KSErrorReporterTest, AGuardedCallThatReturnsReportsNothing)
{
    int calls = 0;
    EXPECT_TRUE(KSExceptionGuard::run("KSProcessPanelManager", "poll", [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(reporter.lastReason().isEmpty());
    EXPECT_FALSE(KSDelayedCall::isPending(&reporter, QStringLiteral("errorReport")));
}

TEST(KSErrorReporter, AReporterThatIsGoneReceivesNothing)
{
    KSLog::setConsoleSink(&ignoreConsole);
    KSScriptedAlertPanel alerts;
    const void* address = nullptr;
    {
        KSErrorReporter shortLived;
        address = &shortLived;
        shortLived.install();
        // The throw is on a worker, so the report has to be handed to the main loop; the join
        // makes sure that this happens while the reporter still exists.
        std::thread([] { KSExceptionGuard::run("KSConnection", "run", [] { throw std::runtime_error("late"); }); })
            .join();
    } // destroyed before the main loop delivers the worker's request
    // With no reporter left, the guard still catches the exception and returns false.
    EXPECT_FALSE(KSExceptionGuard::run("KSConnection", "run", [] { throw std::runtime_error("unhandled"); }));

    // Posted events are delivered in order: once this one has run, the worker's request has
    // been dropped (or would have reached the dead reporter).
    bool sentinelRan = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { sentinelRan = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(ksSpinUntil([&] { return sentinelRan; }));
    KSLog::setConsoleSink(nullptr);
    EXPECT_FALSE(KSDelayedCall::isPending(address, QStringLiteral("errorReport")));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

} // namespace

/*
 * Exercises small services, several of which keep process-wide state: the log's sink, level and
 * secrets, the installed alert panel and the exception handler. A test that changes such state
 * sets it back before it ends, so that later tests do not inherit it. Delayed calls need a running
 * event loop, so their tests spin it until a flag or counter changes. Secrets registered with the
 * log are masked in alert panels as well, which ties those two services together.
 */
#include "support/KSEventLoop.h"
#include "util/KSAlertPanel.h"
#include "util/KSBoolText.h"
#include "util/KSDelayedCall.h"
#include "util/KSExceptionGuard.h"
#include "util/KSLog.h"
#include "util/KSNotificationCenter.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

TEST(KSBoolText, FirstCharacterDecides)
{
    struct Case { const char* text; bool expected; };
    // The first character settles the answer: "always" and "A" are true, " yes" is false because
    // of its leading blank, and "2" is false although it is a number other than zero.
    const Case cases[] = {
        {"YES", true}, {"yes", true}, {"true", true}, {"T", true}, {"1", true}, {"always", true}, {"A", true},
        {"NO", false}, {"no", false}, {"false", false}, {"0", false}, {"", false}, {" yes", false}, {"2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KSBoolText::isTrue(QString::fromLatin1(c.text)), c.expected) << c.text;
    EXPECT_FALSE(KSBoolText::isTrue(QVariant()));
    EXPECT_TRUE(KSBoolText::isTrue(QVariant(1)));
    EXPECT_FALSE(KSBoolText::isTrue(QVariant(0)));
    EXPECT_EQ(KSBoolText::text(true), QStringLiteral("YES"));
    EXPECT_EQ(KSBoolText::text(false), QStringLiteral("NO"));
}

TEST(KSNotificationCenter, DeliversByNameAndObjectAndSurvivesRemovalDuringDelivery)
{
    KSNotificationCenter center;
    int a = 0, b = 0, any = 0;
    int objectA = 0, objectB = 0;
    // The counter's address doubles as the observer's identity. a is registered ahead of b, so b
    // is removed while it is still due in the same delivery.
    center.addObserver(&a, QStringLiteral("N"), &objectA, [&](const KSNotification&) {
        ++a;
        center.removeObserver(&b); // b must not be told after this
    });
    center.addObserver(&b, QStringLiteral("N"), &objectA, [&](const KSNotification&) { ++b; });
    center.addObserver(&any, QStringLiteral("N"), nullptr, [&](const KSNotification& n) {
        EXPECT_EQ(n.name, QStringLiteral("N"));
        ++any;
    });
    // This post reaches a and any. The next one carries objectB, which only any accepts because it
    // registered with a null object, so a ends at 1 and any at 2.
    EXPECT_TRUE(center.post(QStringLiteral("N"), &objectA));
    EXPECT_TRUE(center.post(QStringLiteral("N"), &objectB));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(any, 2);
}

TEST(KSNotificationCenter, RefusesPostsOffTheMainThread)
{
    KSNotificationCenter center;
    int told = 0;
    center.addObserver(&told, QStringLiteral("N"), nullptr, [&](const KSNotification&) { ++told; });
    // Starts as true, so that false at the end can only come from the refused post.
    std::atomic<bool> delivered{true};
    QThread* worker = QThread::create([&] { delivered = center.post(QStringLiteral("N"), nullptr); });
    worker->start();
    // The thread must have ended before told, a plain int, is read and before the QThread is
    // deleted, which Qt forbids while it runs.
    worker->wait();
    delete worker;
    EXPECT_FALSE(delivered.load());
    EXPECT_EQ(told, 0);
}

TEST(KSDelayedCall, QueueRunsRepeatedRequestsOnceAndCancelAllStopsThem)
{
    int receiver = 0;
    int runs = 0;
    for (int i = 0; i < 5; ++i)
        KSDelayedCall::queue(&receiver, QStringLiteral("update"), [&] { ++runs; });
    EXPECT_EQ(KSDelayedCall::pendingCount(&receiver, QStringLiteral("update")), 1);
    EXPECT_TRUE(ksSpinUntil([&] { return runs > 0; }));
    // Spinning on after the first run gives a second, unwanted one time to show itself.
    ksSpinFor(200);
    EXPECT_EQ(runs, 1);

    KSDelayedCall::perform(&receiver, QStringLiteral("a"), 0.05, [&] { ++runs; }, false);
    // Unlike queue, perform keeps repeated requests under the same name, hence two pending calls.
    KSDelayedCall::perform(&receiver, QStringLiteral("a"), 0.05, [&] { ++runs; }, false);
    EXPECT_EQ(KSDelayedCall::pendingCount(&receiver, QStringLiteral("a")), 2);
    KSDelayedCall::cancelAll(&receiver);
    // A call that outlived cancelAll would get its chance here and raise runs above the 1 left
    // from the queued call.
    ksSpinFor(150);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(KSDelayedCall::isPending(&receiver, QStringLiteral("a")));
}

namespace {
QStringList gCaptured;
void capture(const QString& line) { gCaptured.append(line); }
} // namespace

TEST(KSLog, LinesRespectTheLevelAndNeverCarryASecret)
{
    gCaptured.clear();
    KSLog::setConsoleSink(&capture);
    KSLog::setLevel(0);
    // Level 2 is above the set level 0, so this line is dropped. The error and the Always line
    // pass at level 0, and the later level 2 line passes at level 3, which makes three captured
    // lines.
    KSLog::line(2, "KSFileRep", "validate", QStringLiteral("hidden"));
    KSLog::error("KSFileRep", "addFileRep", QStringLiteral("Trying to add file without a name!"));
    KSLog::line(KSLog::Always, "KSApp", "run");
    KSLog::setLevel(3);
    KSLog::registerSecret(QStringLiteral("s3cr3t-pw"));
    KSLog::line(2, "KSFTP", "login", QStringLiteral("user bob password s3cr3t-pw"));
    KSLog::forgetSecret(QStringLiteral("s3cr3t-pw"));
    // The reset comes before ASSERT_EQ, which leaves the test at once on failure and would skip
    // it.
    KSLog::setConsoleSink(nullptr);
    KSLog::setLevel(0);

    ASSERT_EQ(gCaptured.size(), 3);
    EXPECT_EQ(gCaptured[0], QStringLiteral("KSFileRep:addFileRep - Trying to add file without a name!"));
    EXPECT_EQ(gCaptured[1], QStringLiteral("KSApp:run"));
    EXPECT_FALSE(gCaptured[2].contains(QStringLiteral("s3cr3t-pw")));
    EXPECT_TRUE(gCaptured[2].startsWith(QStringLiteral("KSFTP:login - user bob password ")));
}

TEST(KSAlertPanel, ConsolePanelAnswersTheDefaultButton)
{
    // With no panel installed the first button is the answer, and without a button list the answer
    // is OK.
    EXPECT_EQ(KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("m"), {QStringLiteral("Abort"),
                                                                              QStringLiteral("Try Anyway")}),
              QStringLiteral("Abort"));
    EXPECT_EQ(KSAlertPanel::run(QStringLiteral("Alert"), QStringLiteral("m")), QStringLiteral("OK"));
}

TEST(KSAlertPanel, EveryPanelGetsTheTextsPrintableAndWithoutSecrets)
{
    // A panel that keeps what it was shown and presses the second button.
    struct Recording final : KSAlertPanel {
        int runAlert(const QString& title, const QString& message, const QStringList& buttons) override
        {
            shown = {title, message};
            shown += buttons;
            // An index into the buttons, counted from 0. run turns it back into the button's text.
            return 1;
        }
        QStringList shown;
    } panel;
    // The panel is a local object, so install(nullptr) must run before the test returns or a
    // dangling pointer would stay installed.
    KSAlertPanel::install(&panel);
    KSLog::registerSecret(QStringLiteral("hunter2"));
    const QString pressed = KSAlertPanel::run(
        QStringLiteral("Error\x1b[2J"),
        QStringLiteral("Cannot rename a\x1b]52;c;aGk=\x07" "b\n553 Refused for password hunter2\u009b31m"),
        {QStringLiteral("Cancel"), QStringLiteral("Replace \x1b[1m")});
    KSLog::forgetSecret(QStringLiteral("hunter2"));
    KSAlertPanel::install(nullptr);
    EXPECT_EQ(panel.shown, QStringList({QStringLiteral("Error\\x1b[2J"),
                                        QStringLiteral("Cannot rename a\\x1b]52;c;aGk=\\x07b\n553 Refused for "
                                                       "password ********\\x9b31m"),
                                        QStringLiteral("Cancel"), QStringLiteral("Replace \\x1b[1m")}));
    EXPECT_EQ(pressed, QStringLiteral("Replace \x1b[1m")) << "the answer is the button as the caller named it";
}

TEST(KSLog, ConsoleLinesShowControlCharactersEscapedAndKeepTheirLineBreaks)
{
    // Static, so that the lambda can reach it without a capture. It outlives the test, hence the
    // clear before use.
    static QStringList lines;
    lines.clear();
    KSLog::setConsoleSink([](const QString& line) { lines.append(line); });
    KSLog::error("KSFTPFileRep", "load", QStringLiteral("550 \x1b[2Jgone\u009b\nsecond line"));
    KSLog::setConsoleSink(nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("KSFTPFileRep:load - 550 \\x1b[2Jgone\\x9b\nsecond line"));
}

TEST(KSDelayedCall, AnExceptionInACallIsCaughtAndLaterCallsStillRun)
{
    int receiver = 0;
    QString reported;
    // The handler refers to the local variable reported, so it is replaced by an empty one before
    // the test ends.
    KSExceptionGuard::setHandler([&](const QString&, const QString& reason) { reported = reason; });
    bool laterRan = false;
    KSDelayedCall::perform(&receiver, QStringLiteral("throws"), 0.0, [] { throw std::runtime_error("boom"); }, false);
    // The longer delay puts this call behind the throwing one, so its run shows that the exception
    // did not stop the calls after it.
    KSDelayedCall::perform(&receiver, QStringLiteral("later"), 0.02, [&] { laterRan = true; }, false);
    EXPECT_TRUE(ksSpinUntil([&] { return laterRan; }));
    KSExceptionGuard::setHandler({});
    EXPECT_EQ(reported, QStringLiteral("boom"));
}

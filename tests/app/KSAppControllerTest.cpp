/*
 * Runs KSAppController through its start-up and its later services and checks it mostly by one
 * shared log. The windows, the document monitor, the overridden loadConnections(), the local file
 * system and the alert chooser all append to that log, so a test can compare the order of steps
 * across them. The fixture keeps settings, resources, documents and cache in a temporary folder. A
 * test first arranges its case (stored defaults, resource files, the button to press, the result
 * of the local start-up) and then calls controller(), which builds the controller on first use;
 * loops over cases reset it in each round.
 */
#include "KSAppTestFileSystem.h"
#include "KSAppTestSupport.h"
#include "support/KSInertViewer.h"
#include "support/KSProjectVersion.h"

#include "app/KSAppController.h"
#include "model/KSAppWindows.h"
#include "app/KSLogFile.h"
#include "app/KSProtocolRegistry.h"
#include "model/KSAppControllerInterface.h"
#include "model/KSDocumentMonitorInterface.h"
#include "model/KSViewerInterface.h"
#include "util/KSLog.h"
#include "util/KSPropertyList.h"
#include "util/KSUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The windows of a GUI, reduced to a log of what the start-up asked of them.
class RecordingAppWindows final : public KSAppWindows {
public:
    explicit RecordingAppWindows(QStringList& log)
        : m_log(log)
    {
    }

    void orderFrontDocument(STDocumentClass&) override { m_log.append(QStringLiteral("orderFrontDocument")); }
    void showInfoPanel(const QString& version) override { m_log.append(QStringLiteral("showInfoPanel ") + version); }
    void takeAccessoryView() override { m_log.append(QStringLiteral("takeAccessoryView")); }
    void hideInfoPanel() override { m_log.append(QStringLiteral("hideInfoPanel")); }
    void takeDragMenuItems() override { m_log.append(QStringLiteral("takeDragMenuItems")); }
    void loadProcessPanel() override { m_log.append(QStringLiteral("loadProcessPanel")); }
    void resetLoginPanel() override { m_log.append(QStringLiteral("resetLoginPanel")); }
    void setProtocolChoices(const QStringList& protocols) override
    {
        m_log.append(QStringLiteral("setProtocolChoices ") + protocols.join(QLatin1Char(',')));
    }
    void selectProtocol(const QString& protocol) override { m_log.append(QStringLiteral("selectProtocol ") + protocol); }
    void setupIconServer() override { m_log.append(QStringLiteral("setupIconServer")); }
    // The question itself is logged, because asking for a font is one of the steps the order test
    // expects. A size of 10.0 is written as "10". The method can append although it is const,
    // since the log is held by reference.
    bool hasFont(const QString& name, double size) const override
    {
        m_log.append(QStringLiteral("hasFont %1 %2").arg(name, QString::number(size)));
        return fonts.contains(name);
    }
    // This question and isLoginPanelOnScreen() leave no entry, so an expected log need not name
    // them.
    QString userFontName() const override { return userFont; }
    void setBrowserFont(const QString& name, double size) override
    {
        m_log.append(QStringLiteral("setBrowserFont %1 %2").arg(name, QString::number(size)));
    }
    bool isLoginPanelOnScreen() const override { return loginPanelOnScreen; }
    void showLoginPanel() override { m_log.append(QStringLiteral("showLoginPanel")); }
    void miniaturizeLoginPanel() override { m_log.append(QStringLiteral("miniaturizeLoginPanel")); }
    void orderFrontViewer(KSViewerInterface&) override { m_log.append(QStringLiteral("orderFrontViewer")); }
    void animateAppIcon(int runningTransfers) override
    {
        m_log.append(QStringLiteral("animateAppIcon %1").arg(runningTransfers));
    }
    void appIconAnimationEnded() override { m_log.append(QStringLiteral("appIconAnimationEnded")); }

    // The scripted answers. As they stand, the font of the shipped defaults is found and no login
    // panel is open; a test changes them before the controller asks.
    QStringList fonts{QStringLiteral("Sans Serif")};
    QString userFont = QStringLiteral("Sans Serif");
    bool loginPanelOnScreen = false;

private:
    // The caller's list, shared with the other recorders so that their entries interleave; it must
    // outlive this object.
    QStringList& m_log;
};

// The real controller with one step replaced: loadConnections() only leaves its name in the log,
// which shows when the start-up reaches it. Everything else that is tested runs the base class's
// code.
class RecordingController final : public KSAppController {
public:
    RecordingController(KSUserDefaults* defaults, KSProtocolRegistry* registry, QStringList& log)
        : KSAppController(defaults, registry)
        , m_log(log)
    {
    }

protected:
    void loadConnections() override { m_log.append(QStringLiteral("loadConnections")); }

private:
    QStringList& m_log;
};

// A start-up in a private world: the shipped resources copied into a temporary folder, the
// user's settings, documents and cache there too, a registry with a test class for the local
// file system, scripted windows and alerts that write to one log.
// The document monitor comes with the GUI: this one records the start-up's cleaning of its
// folder and answers the reason it is given.
class RecordingDocumentMonitor final : public KSDocumentMonitorInterface {
public:
    explicit RecordingDocumentMonitor(QStringList& log)
        : m_log(log)
    {
    }
    // Opening and closing documents do nothing here and leave no entry.
    bool openNewDocument(const KSFileRepPtr&, bool) override { return false; }
    void closeDocumentsForFsRep(KSFileSystemRep*) override {}
    // A null file system is logged as "nil", which is what the start-up passes. An empty answer
    // means the cleaning went well; with any other text the start-up shows an alert that quotes
    // it.
    QString cleanTempDirectoryForFSRep(KSFileSystemRep* fsRep) override
    {
        m_log.append(QStringLiteral("cleanTempDirectoryForFSRep %1").arg(fsRep ? QStringLiteral("rep") : QStringLiteral("nil")));
        return reason;
    }
    // A fixed text for the alert about a failed cleaning to quote; this class creates nothing
    // there.
    QString documentRootDirectory() const override { return QStringLiteral("/home/tester/.cache/kestrel/documents"); }

    // Empty unless a test sets it, so that the cleaning succeeds by default.
    QString reason;

private:
    QStringList& m_log;
};

// The controller is given pointers to the defaults, the registry and the windows, so it has to go
// before them. TearDown() resets it first, and it is also declared last, so that destruction in
// reverse order would keep the rule too.
class KSAppControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KSDocumentMonitorInterface::install(&m_monitor);
        ASSERT_TRUE(m_dir.isValid());
        // The environment is redirected before a controller exists, so that folders looked up
        // through these variables lie in the test's folder. The document paths expected further
        // down, under data/kestrel, follow from this.
        m_config = std::make_unique<KSScopedEnvironment>("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
        m_data = std::make_unique<KSScopedEnvironment>("XDG_DATA_HOME", QFile::encodeName(path("data")));
        // A log file a start-up opens lands in the test's folder.
        m_tmp = std::make_unique<KSScopedEnvironment>("TMP", QFile::encodeName(m_dir.path()));
        ASSERT_TRUE(QDir().mkpath(path("resources")));
        // Copies, because some tests remove or overwrite these files and must not touch the source
        // tree.
        for (const char* name : {"GlobalDefaults.dict", "ProtocolClassMappings.dict"}) {
            const QString file = QString::fromLatin1(name);
            ASSERT_TRUE(QFile::copy(QStringLiteral(KESTREL_RESOURCE_DIR "/") + file, path("resources/") + file));
        }
        // Naming a file keeps these settings apart from standardUserDefaults() and from the
        // settings of whoever runs the tests.
        m_defaults = std::make_unique<KSUserDefaults>(path("config/kestrel/kestrel.conf"));
        // The factory runs when the controller asks for a local file system, not here. It
        // therefore reads the scripted result and message at that moment, and a test may set them
        // at any time before the file system is made.
        m_registry.registerClass(KSAppController::LocalFileSystemClassName, [this] {
            auto fsRep = std::make_shared<KSAppTestFileSystem>(&m_log);
            fsRep->startUpResult = m_localStartUpResult;
            fsRep->failureMessage = m_localFailureMessage;
            m_madeLocal.append(fsRep.get());
            return fsRep;
        });
        // Answers the index of the button to press: with "Quit" and "Continue" on the alert and
        // m_button "Continue" it is 1. A button the alert lacks gives -1, which becomes 0, the
        // first button. The entry in the log lets a test see between which steps the alert came.
        m_alerts.chooser = [this](const KSScriptedAlertPanel::Alert& alert) {
            m_log.append(QStringLiteral("alert ") + alert.message);
            const qsizetype index = alert.buttons.indexOf(m_button);
            return index < 0 ? 0 : int(index);
        };
        // The level belongs to the whole process and a start-up sets it from the defaults. It is
        // saved here and put back in TearDown(), so that one test's level does not reach the next.
        m_savedLevel = KSLog::level();
    }

    void TearDown() override
    {
        m_controller.reset();
        KSDocumentMonitorInterface::install(nullptr);
        KSLog::setLevel(m_savedLevel);
    }

    QString path(const char* relative) const { return m_dir.path() + QLatin1Char('/') + QString::fromLatin1(relative); }

    // Builds the controller on first use, fully configured before anything is started. The values
    // it reads from the defaults have to be stored before the step that reads them; after
    // m_controller.reset() the next call builds a fresh one from the settings as they then are.
    // The fixed name "tester" keeps the root warning away even when the tests run as root.
    KSAppController& controller()
    {
        if (!m_controller) {
            m_controller = std::make_unique<RecordingController>(m_defaults.get(), &m_registry, m_log);
            m_controller->setResourceDirectory(path("resources"));
            m_controller->setLoginUserName(QStringLiteral("tester"));
            m_controller->setTemporaryDirectoryParents({path("cache/kestrel")});
            m_controller->setAppWindows(&m_windows);
        }
        return *m_controller;
    }

    // The text replaces the whole file, and the file is closed when the function returns, so a
    // controller started afterwards reads it complete.
    void writeResource(const char* name, const QByteArray& text)
    {
        QFile file(path("resources/") + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    KSAppTestFileSystem* local() const
    {
        return static_cast<KSAppTestFileSystem*>(m_controller ? m_controller->localFileSystem().get() : nullptr);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<KSScopedEnvironment> m_config;
    std::unique_ptr<KSScopedEnvironment> m_data;
    std::unique_ptr<KSScopedEnvironment> m_tmp;
    std::unique_ptr<KSUserDefaults> m_defaults;
    KSProtocolRegistry m_registry;
    // Declared before the windows and the monitor, which keep a reference to it.
    QStringList m_log;
    RecordingAppWindows m_windows{m_log};
    RecordingDocumentMonitor m_monitor{m_log};
    KSScriptedAlertPanel m_alerts;
    QString m_button; // the button the alerts press; the default one when no alert has it
    // One plain pointer for each file system made, in order; the list owns none of them. Its size
    // tells how often the factory ran, and a pointer may be followed only while the controller
    // still keeps that file system.
    QList<KSAppTestFileSystem*> m_madeLocal;
    // This result and the message after it are copied into each file system the factory makes.
    int m_localStartUpResult = KSResultCode::Done;
    QString m_localFailureMessage;
    int m_savedLevel = 0;
    std::unique_ptr<RecordingController> m_controller;
};

TEST_F(KSAppControllerTest, TheStartUpRunsItsStepsInOrder)
{
    controller().applicationDidFinishLaunching();

    // One list for all recorders, so that an added, missing or moved step fails the test.
    // "selectProtocol FTP" stands twice: once while the protocol choices are set up and once after
    // the information panel has appeared. The end of the list is what the shipped defaults ask
    // for: the login panel is shown and miniaturized, and then the information panel goes.
    const QStringList expected = {
        "takeAccessoryView",
        "takeDragMenuItems",
        "loadProcessPanel",
        "resetLoginPanel",
        "setProtocolChoices FTP,SSH,UNIX",
        "selectProtocol FTP",
        "setupIconServer",
        "hasFont Sans Serif 10",
        "setBrowserFont Sans Serif 10",
        QStringLiteral("showInfoPanel Version ") + ksProjectVersion(),
        "selectProtocol FTP",
        "cleanTempDirectoryForFSRep nil",
        "loadConnections",
        "orderFrontDocument",
        "executeThreadCommand key= op=30 arg=none main=yes",
        "operationFinished key= data=none ret=1",
        "showLoginPanel",
        "miniaturizeLoginPanel",
        "hideInfoPanel",
    };
    EXPECT_EQ(m_log, expected);
    EXPECT_FALSE(controller().exitStatus().has_value());
    EXPECT_TRUE(m_alerts.alerts.isEmpty());
    ASSERT_FALSE(ksProjectVersion().isEmpty());
    EXPECT_EQ(controller().appVersion(), QStringLiteral("Version ") + ksProjectVersion());
    // The cast brings both addresses to the same base type, since a base part need not begin where
    // the whole object does.
    EXPECT_EQ(&KSAppControllerInterface::shared(), static_cast<KSAppControllerInterface*>(&controller()));
    EXPECT_EQ(controller().imageSize(), 32);
    EXPECT_EQ(controller().sshClientPath(), QStringLiteral("/usr/bin/ssh"));
    EXPECT_EQ(KSLog::level(), 0);
    ASSERT_EQ(m_madeLocal.size(), 1);
    EXPECT_EQ(controller().docArray().size(), 1);
}

TEST_F(KSAppControllerTest, ADocumentFolderThatCannotBeRemovedIsReportedAndTheStartUpGoesOn)
{
    m_monitor.reason = QStringLiteral("Permission denied");
    controller().applicationDidFinishLaunching();
    const QString alert = QStringLiteral(
        "alert /home/tester/.cache/kestrel/documents already exist and cannot be removed for the following "
        "reason:\nPermission denied.\nOpening documents may fail for this reason. Please try to remove it manually");
    const qsizetype cleaned = m_log.indexOf(QStringLiteral("cleanTempDirectoryForFSRep nil"));
    // These two checks guard the at() below: cleaned must be a real position, and an entry must
    // follow it.
    ASSERT_GE(cleaned, 0);
    ASSERT_LT(cleaned + 1, m_log.size());
    // The alert has to come directly after the cleaning, with the monitor's reason inside its
    // text, and the later loadConnections entry shows that the failure does not stop the launch.
    EXPECT_EQ(m_log.at(cleaned + 1), alert);
    EXPECT_TRUE(m_log.contains(QStringLiteral("loadConnections")));
    EXPECT_FALSE(controller().exitStatus().has_value());
}

TEST_F(KSAppControllerTest, GlobalsSetUpEarlierAreNotSetUpAgain)
{
    // Opening a document at launch sets the globals up before the launch finishes.
    controller().initializeClass();
    ASSERT_TRUE(controller().initGlobals());
    // Emptied after the early set-up, so that a loadProcessPanel entry found later could only come
    // from a second one.
    m_log.clear();
    controller().applicationDidFinishLaunching();
    EXPECT_FALSE(m_log.contains(QStringLiteral("loadProcessPanel")));
    // The launch's own steps still run: takeAccessoryView comes from the launch and not from
    // initGlobals().
    EXPECT_EQ(m_log.first(), QStringLiteral("takeAccessoryView"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("showLoginPanel")));
}

TEST_F(KSAppControllerTest, TheIconSizeIsTheIntegerPartOfARealNumber)
{
    // Stored as texts, the form in which the settings file gives numbers back. "48.9" must be cut
    // to 48, not rounded to 49.
    const struct {
        const char* text;
        int size;
    } cases[] = {{"48.9", 48}, {"16", 16}, {"24.0", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The size is taken while the controller is being set up, so each case needs a new
        // controller made ready after the value was changed.
        m_controller.reset();
        m_defaults->setValue(QStringLiteral("KSImageSize"), QString::fromLatin1(c.text));
        controller().initializeClass();
        controller().initGlobals();
        EXPECT_EQ(controller().imageSize(), c.size);
    }
}

TEST_F(KSAppControllerTest, ALaunchToOpenADocumentShowsNoInformationPanelAndAShownLoginPanelStays)
{
    // With this flag on, the login panel stays open after the start-up; in the order test above,
    // with the shipped defaults, it is miniaturized.
    ASSERT_TRUE(m_defaults->writePersistentDefaults(QStringLiteral("KSDisplayLoginAtStartup"), QStringLiteral("YES")));
    controller().setLaunchedWithDocument(true);
    controller().applicationDidFinishLaunching();
    EXPECT_FALSE(m_log.contains(QStringLiteral("showInfoPanel Version ") + ksProjectVersion()));
    // No information panel was shown for a document launch, so there is none to hide either.
    EXPECT_FALSE(m_log.contains(QStringLiteral("hideInfoPanel")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("showLoginPanel")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("miniaturizeLoginPanel")));

    m_log.clear();
    // The second half covers a login panel that is already on screen: the start-up must not show
    // it again.
    m_windows.loginPanelOnScreen = true;
    // A plain KSAppController over the same defaults and windows. It is not the recording class,
    // so its own loadConnections() runs, and it needs the same configuration that controller()
    // gives.
    KSAppController second(m_defaults.get(), &m_registry);
    second.setResourceDirectory(path("resources"));
    second.setLoginUserName(QStringLiteral("tester"));
    second.setTemporaryDirectoryParents({path("cache/kestrel")});
    second.setAppWindows(&m_windows);
    second.applicationDidFinishLaunching();
    EXPECT_FALSE(m_log.contains(QStringLiteral("showLoginPanel")));
}

TEST_F(KSAppControllerTest, TheRootWarningQuitsWithStatusZeroOrContinues)
{
    const QString warning = QStringLiteral("You are running as root!\n\n(I hope you have a recent system backup\u2026)");
    struct Case {
        const char* button;
        bool continues;
    };
    for (const Case c : {Case{"Quit", false}, Case{"Continue", true}}) {
        SCOPED_TRACE(c.button);
        m_controller.reset();
        m_log.clear();
        // The alerts are counted per case, so those of the previous round have to go.
        m_alerts.alerts.clear();
        // The pointers belong to the previous round's controller, which is gone, and the count has
        // to start from 0 again.
        m_madeLocal.clear();
        m_button = QString::fromLatin1(c.button);
        // controller() has just configured the name "tester"; it is changed before the launch, so
        // the warning appears whoever runs the tests.
        controller().setLoginUserName(QStringLiteral("root"));
        controller().applicationDidFinishLaunching();

        ASSERT_EQ(m_alerts.alerts.size(), 1);
        EXPECT_EQ(m_alerts.alerts.first().title, QStringLiteral("Alert"));
        EXPECT_EQ(m_alerts.alerts.first().message, warning);
        EXPECT_EQ(m_alerts.alerts.first().buttons, (QStringList{"Quit", "Continue"}));
        // The warning comes after the information panel and before the local file viewer.
        const qsizetype at = m_log.indexOf(QStringLiteral("alert ") + warning);
        EXPECT_GT(at, m_log.indexOf(QStringLiteral("showInfoPanel Version ") + ksProjectVersion()));
        if (c.continues) {
            EXPECT_FALSE(controller().exitStatus().has_value());
            EXPECT_EQ(m_madeLocal.size(), 1);
            EXPECT_TRUE(m_log.contains(QStringLiteral("showLoginPanel")));
        } else {
            // Status 0 because the user chose to quit; missing resource files end the start-up
            // with 1.
            EXPECT_EQ(controller().exitStatus(), std::optional<int>(0));
            EXPECT_TRUE(m_madeLocal.isEmpty());
            // The alert must be the last entry: after "Quit" no further step may run.
            EXPECT_EQ(at, m_log.size() - 1);
        }
    }
}

// The tests run as root on CI: there the real user must meet the warning.
TEST_F(KSAppControllerTest, TheRealUserIsWarnedExactlyWhenTheProgramRunsAsRoot)
{
    // No login name is set, so the controller has to find the real one itself. No windows are
    // attached either, which leaves the alerts and the controller's own answers to check.
    KSAppController real(m_defaults.get(), &m_registry);
    real.setResourceDirectory(path("resources"));
    real.setTemporaryDirectoryParents({path("cache/kestrel")});
    real.applicationDidFinishLaunching();
    const bool warned = m_alerts.messages().contains(
        QStringLiteral("You are running as root!\n\n(I hope you have a recent system backup\u2026)"));
    // Each check compares two conditions, so the test holds for root and for an ordinary user
    // alike.
    EXPECT_EQ(warned, ::geteuid() == 0);
    EXPECT_EQ(real.loginUserName() == QStringLiteral("root"), ::geteuid() == 0);
    if (::geteuid() == 0) {
        // m_button is empty, so the chooser pressed the first button, "Quit".
        EXPECT_EQ(real.exitStatus(), std::optional<int>(0));
    }
}

// The launch does not end at the failed reading itself. defaultsWereRead() stays false and nothing
// is registered, but the information panel still appears; only then does the alert come, and the
// launch ends with status 1.
TEST_F(KSAppControllerTest, WithoutGlobalDefaultsTheStartUpStopsAfterTheInformationPanel)
{
    QFile::remove(path("resources/GlobalDefaults.dict"));
    controller().applicationDidFinishLaunching();
    EXPECT_FALSE(controller().defaultsWereRead());
    EXPECT_TRUE(m_defaults->registeredDefaults().isEmpty());
    EXPECT_EQ(controller().exitStatus(), std::optional<int>(1));
    // Keeps the position size - 2 below within the list.
    ASSERT_GE(m_log.size(), 2);
    EXPECT_EQ(m_log.at(m_log.size() - 2), QStringLiteral("showInfoPanel Version ") + ksProjectVersion());
    EXPECT_EQ(m_log.last(), QStringLiteral("alert Cannot find GlobalDefaults.dict, exiting..."));
    EXPECT_TRUE(m_madeLocal.isEmpty());
}

TEST_F(KSAppControllerTest, UnusableProtocolMappingsEndTheStartUp)
{
    // Two unusable forms: a text that breaks off before its closing brace, and a well-formed
    // dictionary without entries. Both have to end in the same alert and status 1, before a local
    // file system is made.
    for (const QByteArray& text : {QByteArray("{ FTP = KSFTPFileSystemRep"), QByteArray("{}")}) {
        SCOPED_TRACE(text.constData());
        m_controller.reset();
        m_log.clear();
        m_alerts.alerts.clear();
        writeResource("ProtocolClassMappings.dict", text);
        controller().applicationDidFinishLaunching();
        ASSERT_EQ(m_alerts.alerts.size(), 1);
        EXPECT_EQ(m_alerts.alerts.first().message,
                  QStringLiteral("Cannot find ProtocolClassMappings.dict in the AppWrapper, exiting..."));
        EXPECT_EQ(controller().exitStatus(), std::optional<int>(1));
        EXPECT_TRUE(m_madeLocal.isEmpty());
        EXPECT_FALSE(m_log.contains(QStringLiteral("showLoginPanel")));
    }
}

TEST_F(KSAppControllerTest, TheTemporaryFolderIsPrivateAndAPlantedLinkIsNotFollowed)
{
    const QString victim = path("victim");
    ASSERT_TRUE(QDir().mkpath(victim));
    ASSERT_TRUE(QDir().mkpath(path("cache/kestrel")));
    // A symbolic link already stands at the folder's usual name. Using it would put the program's
    // temporary files into a folder chosen by whoever made the link.
    ASSERT_TRUE(QFile::link(victim, path("cache/kestrel/tmp")));

    controller().applicationDidFinishLaunching();
    const QString tmp = controller().temporaryDirectory();
    ASSERT_FALSE(tmp.isEmpty());
    // The answer is a different name under the same parent, so the link is passed by rather than
    // followed.
    EXPECT_NE(tmp, path("cache/kestrel/tmp"));
    EXPECT_EQ(QFileInfo(tmp).absolutePath(), path("cache/kestrel"));
    struct stat info {};
    // lstat() describes the entry itself; stat() would follow a link and report the folder behind
    // it, and the check for a real folder would prove nothing.
    ASSERT_EQ(::lstat(QFile::encodeName(tmp).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask takes in the set-id and sticky bits too, so the mode has to be exactly 0700:
    // everything for the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
    // The link is left where it was, neither removed nor replaced.
    EXPECT_TRUE(QFileInfo(path("cache/kestrel/tmp")).isSymLink());
    EXPECT_TRUE(m_alerts.alerts.isEmpty());
}

TEST_F(KSAppControllerTest, TheLoggingLevelComesFromTheDefaultsBeforeTheLogFileIsChecked)
{
    // The shipped defaults give level 0, as the order test shows; the stored "2" hides that
    // registered value.
    ASSERT_TRUE(m_defaults->writePersistentDefaults(QStringLiteral("KSLoggingLevel"), QStringLiteral("2")));
    controller().applicationDidFinishLaunching();
    EXPECT_EQ(KSLog::level(), 2);
    // The log file keeps the path of its first check in this process, which may lie in a
    // folder an earlier test removed: what shows the order is that the check saw level 2 and
    // tried to open the file.
    const QStringList logAlerts = m_alerts.messages().filter(QRegularExpression(QStringLiteral(
        "^(Logfile opened at |Failed to open logfile )")));
    EXPECT_EQ(logAlerts.size(), 1) << m_alerts.messages().join(QLatin1Char('|')).toStdString();
    // The log file is one object for the whole process, so a file opened here would otherwise stay
    // open during later tests.
    KSLogFile::shared().closeLogFile();
}

TEST_F(KSAppControllerTest, FontsAreChosenFromNSFontThenKSFontThenTheUsersFont)
{
    struct Case {
        const char* name;
        QString nsFont;
        QStringList available;
        QString userFont;
        QString chosen;
        bool alerts;
    };
    // "Gone" is in none of the font lists, so NSFont fails in every row but the first. "Sans
    // Serif" is the KSFont of the shipped defaults: the second row offers it while the user's font
    // "User" is missing, the third row has it the other way round, and the last has neither.
    const Case cases[] = {
        {"an existing NSFont wins", "Mono", {"Mono", "Sans Serif"}, "Sans Serif", "Mono", false},
        {"a missing NSFont falls to KSFont", "Gone", {"Sans Serif"}, "User", "Sans Serif", false},
        {"then the user font", "Gone", {"User"}, "User", "User", false},
        {"then Helvetica with an alert", "Gone", {}, "", "Helvetica", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_controller.reset();
        m_alerts.alerts.clear();
        // NSFont and its size are stored for every case, so each round starts from its own row and
        // not from what the previous one left.
        m_defaults->setValue(QStringLiteral("NSFont"), c.nsFont);
        m_defaults->setValue(QStringLiteral("NSFontSize"), QStringLiteral("14"));
        m_windows.fonts = c.available;
        m_windows.userFont = c.userFont;
        controller().applicationDidFinishLaunching();
        EXPECT_EQ(controller().fontName(), c.chosen);
        // Picks out the alerts about fonts, so that other alerts of the same start-up do not
        // count.
        const QStringList fontAlerts = m_alerts.messages().filter(QStringLiteral("not found"));
        if (c.alerts) {
            ASSERT_EQ(fontAlerts.size(), 1);
            EXPECT_EQ(fontAlerts.first(), QStringLiteral("Font \"Sans Serif\" not found, defaulting to Helvetica 12.0"));
            // The fallback brings its own size: 14 was stored, yet 12 is used.
            EXPECT_EQ(controller().fontSize(), 12.0);
        } else {
            EXPECT_TRUE(fontAlerts.isEmpty());
        }
    }
}

TEST_F(KSAppControllerTest, TheLocalViewerStartsSynchronouslyWithTheLoginDictionaryWhenShown)
{
    // Called without a launch before it, so the log holds only the steps of opening the viewer.
    KSFileSystemRep* fsRep = controller().getLocalViewer(1);
    ASSERT_NE(fsRep, nullptr);
    ASSERT_EQ(m_madeLocal.size(), 1);
    KSAppTestFileSystem* made = m_madeLocal.first();
    EXPECT_EQ(fsRep, made);
    EXPECT_EQ(made->startUps, 1);
    EXPECT_EQ(made->loginDictAtStartUp.value(QStringLiteral("RemoteHostName")).toString(),
              QSysInfo::machineHostName());
    EXPECT_EQ(made->loginDictAtStartUp.value(QStringLiteral("Username")).toString(), QStringLiteral("tester"));
    EXPECT_TRUE(made->loginDictAtStartUp.contains(QStringLiteral("remotePassword")));
    // "operationFinished" is already in the log when the call returns, and "main=yes" stands in
    // the command's entry: the start-up has run to its end on the caller's side, not later in the
    // background.
    EXPECT_EQ(m_log, (QStringList{"orderFrontDocument", "executeThreadCommand key= op=30 arg=none main=yes",
                                  "operationFinished key= data=none ret=1"}));
    ASSERT_TRUE(made->homeDirectoryRep());
    // The document can also be found by the tag of its file system, so it has been entered in the
    // controller's list.
    EXPECT_TRUE(controller().findDocWithTag(made->tag()));

    // Later calls answer the same file system; with the flag and no viewer, the login
    // dictionary is read and applied again, without a second start-up.
    m_log.clear();
    EXPECT_EQ(controller().getLocalViewer(0), fsRep);
    EXPECT_EQ(controller().getLocalViewer(1), fsRep);
    EXPECT_EQ(made->startUps, 1);
    EXPECT_EQ(m_madeLocal.size(), 1);
    EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(KSAppControllerTest, TheLocalViewerMenuActionBringsAnOpenViewerToTheFront)
{
    KSFileSystemRep* fsRep = controller().getLocalViewer(0);
    ASSERT_TRUE(fsRep);
    // An open viewer is what makes the difference: in the test above there is none, and repeated
    // calls log nothing.
    fsRep->addViewer(std::make_shared<KSInertViewer>());
    m_log.clear();
    controller().localViewer();
    EXPECT_EQ(m_log, QStringList{QStringLiteral("orderFrontViewer")});
    // Without the flag the document is only answered.
    m_log.clear();
    EXPECT_EQ(controller().getLocalViewer(0), fsRep);
    EXPECT_TRUE(m_log.isEmpty());
    EXPECT_EQ(m_madeLocal.first()->startUps, 1);
}

TEST_F(KSAppControllerTest, WithShowLocalBrowserOffTheLocalFileSystemStartsWithoutItsLoginDictionary)
{
    // With "NO" the file system is still made and started once, so that localFileSystem() has an
    // answer. Only its login dictionary is left out, and it is empty at the start-up.
    ASSERT_TRUE(m_defaults->writePersistentDefaults(QStringLiteral("ShowLocalBrowser"), QStringLiteral("NO")));
    controller().applicationDidFinishLaunching();
    ASSERT_EQ(m_madeLocal.size(), 1);
    EXPECT_EQ(m_madeLocal.first()->startUps, 1);
    EXPECT_TRUE(m_madeLocal.first()->loginDictAtStartUp.isEmpty());
    EXPECT_EQ(controller().localFileSystem().get(), m_madeLocal.first());
}

TEST_F(KSAppControllerTest, ASavedLocalViewerDocumentIsUsed)
{
    // Asking the controller for the path puts the document exactly where it will look for it. With
    // an empty user the name is the host alone, followed by the extension.
    const QString saved = controller().docPathForHost(QStringLiteral("Local File Viewer"), QString(),
                                                      QStringLiteral("Local File Viewer"));
    EXPECT_EQ(saved, path("data/kestrel/Local File Viewer.ksd"));
    const QVariantMap dict = {{QStringLiteral("RemoteHostName"), QStringLiteral("saved-host")},
                              {QStringLiteral("Username"), QStringLiteral("saved-user")},
                              {QStringLiteral("LoadHomeOnly"), QStringLiteral("YES")}};
    ASSERT_TRUE(KSPropertyList::writeFile(saved, dict));
    controller().getLocalViewer(1);
    ASSERT_EQ(m_madeLocal.size(), 1);
    // The dictionaries are compared whole: the saved one is used as it stands, with no host name,
    // user or password key of this machine mixed in.
    EXPECT_EQ(m_madeLocal.first()->loginDictAtStartUp, dict);
}

TEST_F(KSAppControllerTest, AFreedLocalViewerIsMadeAgainOnTheNextCall)
{
    KSFileSystemRep* first = controller().getLocalViewer(0);
    ASSERT_TRUE(first);
    // Freeing has to clear both the controller's local file system and the document list;
    // otherwise the next call would answer an object that is gone. From here on only the size of
    // m_madeLocal is used, because its first pointer may no longer be followed.
    controller().freeDoc(first);
    EXPECT_EQ(controller().localFileSystem(), nullptr);
    EXPECT_TRUE(controller().docArray().isEmpty());
    ASSERT_TRUE(controller().getLocalViewer(0));
    EXPECT_EQ(m_madeLocal.size(), 2);
    EXPECT_EQ(controller().docArray().size(), 1);
}

TEST_F(KSAppControllerTest, RunningTransfersAreCountedOnlyWhenTheIconIsAnimated)
{
    // Each case makes two starts and two ends. With 0 or a negative setting nothing is counted, so
    // the count is 0 even after two starts. With 1 the icon gets 1, 2 and 1 again, and the last
    // end is reported as appIconAnimationEnded instead of a count of 0. The row with 3 gives the
    // same log as the one with 1.
    const struct {
        const char* animate;
        QStringList log;
        int countAfterTwoStarts;
    } cases[] = {
        {"0", {}, 0},
        {"-1", {}, 0},
        {"1",
         {QStringLiteral("animateAppIcon 1"), QStringLiteral("animateAppIcon 2"), QStringLiteral("animateAppIcon 1"),
          QStringLiteral("appIconAnimationEnded")},
         2},
        {"3",
         {QStringLiteral("animateAppIcon 1"), QStringLiteral("animateAppIcon 2"), QStringLiteral("animateAppIcon 1"),
          QStringLiteral("appIconAnimationEnded")},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.animate);
        m_controller.reset();
        m_defaults->setValue(QStringLiteral("KSAnimateAppIcon"), QString::fromLatin1(c.animate));
        controller().initializeClass();
        ASSERT_TRUE(controller().initGlobals());
        // Setting up the globals logs steps of its own, which are not part of the expected lists.
        m_log.clear();
        // The process registry reaches the controller through the model's interface.
        KSAppControllerInterface& shared = KSAppControllerInterface::shared();
        ASSERT_EQ(&shared, static_cast<KSAppControllerInterface*>(&controller()));
        shared.transferStarted(26);
        shared.transferStarted(45);
        EXPECT_EQ(controller().runningTransfers(), c.countAfterTwoStarts);
        shared.transferEnded(26);
        shared.transferEnded(45);
        EXPECT_EQ(controller().runningTransfers(), 0);
        // An end that was never started leaves the count at 0 and the icon alone.
        shared.transferEnded(40);
        EXPECT_EQ(controller().runningTransfers(), 0);
        EXPECT_EQ(m_log, c.log);
    }
}

TEST_F(KSAppControllerTest, TheOpenConnectionTableStartsEmptyAndForgetsAFreedFileSystem)
{
    controller().initializeClass();
    ASSERT_TRUE(controller().initGlobals());
    EXPECT_TRUE(controller().connectionTable().isEmpty());
    KSFileSystemRep* fsRep = controller().getLocalViewer(0);
    ASSERT_TRUE(fsRep);
    const QString docPath = path("data/kestrel/host@user@FTP.ksd");
    const QString otherPath = path("data/kestrel/other.ksd");
    controller().setConnectionForPath(docPath, fsRep);
    // Two paths may lead to the same file system; taking one away must leave the other, hence the
    // size of 1 below.
    controller().setConnectionForPath(otherPath, fsRep);
    EXPECT_EQ(controller().connectionForPath(docPath), fsRep);
    EXPECT_EQ(controller().connectionForPath(path("data/kestrel/none.ksd")), nullptr);
    controller().removeConnectionForPath(otherPath);
    EXPECT_EQ(controller().connectionForPath(otherPath), nullptr);
    EXPECT_EQ(controller().connectionTable().size(), 1);
    // A freed document leaves no pointer behind.
    controller().freeDoc(fsRep);
    EXPECT_TRUE(controller().connectionTable().isEmpty());
    // A null file system is no entry.
    controller().setConnectionForPath(docPath, nullptr);
    // The table itself is asked, because connectionForPath() answers null for an absent path and
    // could not tell it from an entry holding null.
    EXPECT_FALSE(controller().connectionTable().contains(docPath));
}

TEST_F(KSAppControllerTest, AFailedLocalStartUpTellsTheUserWhy)
{
    // Set before the file system is made, since the factory copies both values into it.
    m_localStartUpResult = KSResultCode::Fatal;
    m_localFailureMessage = QStringLiteral("the root folder cannot be read");
    controller().getLocalViewer(1);
    ASSERT_EQ(m_madeLocal.size(), 1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("operationFinished key= data=the root folder cannot be read ret=5")));
    // first() must not be called on an empty list, so the test stops here when no alert came.
    ASSERT_FALSE(m_alerts.alerts.isEmpty());
    // Only the reason has to be in the alert; the words around it are left open.
    EXPECT_TRUE(m_alerts.alerts.first().message.contains(m_localFailureMessage));
}

TEST_F(KSAppControllerTest, WithoutALocalFileSystemClassThereIsNoLocalViewer)
{
    KSProtocolRegistry empty;
    // The registry is not quite empty: it knows a class for another protocol and lacks only the
    // local one. A separate registry is needed because the fixture's has the local class.
    empty.registerClass(QStringLiteral("KSFTPFileSystemRep"), [] { return std::make_shared<KSAppTestFileSystem>(); });
    KSAppController bare(m_defaults.get(), &empty);
    bare.setResourceDirectory(path("resources"));
    bare.setLoginUserName(QStringLiteral("tester"));
    bare.setTemporaryDirectoryParents({path("cache/kestrel")});
    bare.applicationDidFinishLaunching();
    EXPECT_FALSE(bare.exitStatus().has_value());
    // The lack of the class is answered with a null pointer, without an alert and without ending
    // the start-up, so a caller has to check the result.
    EXPECT_EQ(bare.getLocalViewer(1), nullptr);
    EXPECT_TRUE(bare.docArray().isEmpty());
    EXPECT_TRUE(m_alerts.alerts.isEmpty());
}

TEST_F(KSAppControllerTest, DocumentPathsAreNamedAfterHostUserAndProtocol)
{
    struct Case {
        const char* host;
        const char* user;
        const char* protocol;
        const char* name; // empty: no path
    };
    // The parts are joined as host@user@protocol; without a user the host stands alone, and the
    // protocol is dropped too. A "/" in the host or the user would lead to another folder, so such
    // a name gets no path, and neither does an empty host.
    const Case cases[] = {
        {"srv1", "anonymous", "FTP", "srv1@anonymous@FTP.ksd"},
        {"srv2", "", "FTP", "srv2.ksd"},
        {"h", "u", "UNIX", "h@u@UNIX.ksd"},
        {"Local File Viewer", "", "Local File Viewer", "Local File Viewer.ksd"},
        {"../escape", "u", "FTP", ""},
        {"host", "a/b", "FTP", ""},
        {"", "u", "FTP", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const QString docPath = controller().docPathForHost(QString::fromLatin1(c.host), QString::fromLatin1(c.user),
                                                            QString::fromLatin1(c.protocol));
        // An empty C text begins with its terminating zero, so the condition is false exactly for
        // the rows that expect no path.
        if (*c.name)
            EXPECT_EQ(docPath, path("data/kestrel/") + QString::fromLatin1(c.name));
        else
            EXPECT_TRUE(docPath.isEmpty());
    }
    EXPECT_EQ(controller().documentDirectory(), path("data/kestrel"));
    // The documents hold login data, so neither the group nor others may have the right to read
    // their folder.
    EXPECT_EQ(QFileInfo(path("data/kestrel")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

} // namespace

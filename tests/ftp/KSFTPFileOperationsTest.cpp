// FTP file operations against a real server (pyftpdlib serving a temporary folder): every
// operation runs through its launcher on a worker, and each test looks at the server's folder
// on disk afterwards. The refusals that need no server (alerts, names that cannot be sent, the
// listing reader of the recursive delete, the completions) are tested on their own.
#include "../support/KSEventLoop.h"
#include "../support/KSRecordingProcessPanel.h"
#include "../support/KSScriptedAlertPanel.h"
#include "KSFakeFTPServer.h"
#include "KSFixtureGTest.h"
#include "KSPureFTPServer.h"
#include "KSPyFTPServer.h"
#include "KSVsftpdServer.h"

#include "ftp/KSFTPFSInfo.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPMultipleRep.h"
#include "ftp/KSFTPOperation.h"
#include "model/KSCodes.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSProgressLock.h"
#include "util/KSEntryName.h"
#include "util/KSNotificationCenter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// The FTP operations ask before some changes; these tests go ahead with the first button.
constexpr int kFirstButton = 1;

// The result and text count only when started is true. A refused launch leaves them at 0 and
// empty, so tests look at started first.
struct Outcome {
    bool started = false;
    int result = 0;
    QString text;
};

// The link itself is examined, not its target. The mask drops the file type and keeps the twelve
// mode bits, set-id and sticky included, so 04755 comes back whole. A path that cannot be read
// gives mode_t(-1), which no masked mode can equal, so a comparison with an expected mode then
// fails.
mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// A link whose target is gone still exists here, because lstat does not follow it. The delete
// tests rely on this: after a removal the link itself has to be gone, whatever became of its
// target.
bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// An ASSERT in here returns from this helper only; the calling test is marked as failed but runs
// on. An existing file is emptied first, so the bytes given become its whole contents.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // The mode is set by chmod after writing, so the umask of the test process has no say in it
    // and the tests can compare modes exactly.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A missing file and an empty one both read as no bytes. Tests that expect an empty file therefore
// also ask whether the file is there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a launcher with the key of a new process entry and waits for the delivery.
Outcome launch(KSRecordingProcessPanel& panel, int op, const std::function<int(const QString&)>& launcher)
{
    // The recording target takes the place a rep would have in the entry. It catches the result
    // and the text for the test, so that no model completion acts on them.
    auto target = std::make_shared<KSRecordingTarget>(/*endsEntry=*/true);
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = op;
    entry->targetRep = target;
    const QString key = panel.addOp(entry, true, false);
    Outcome outcome;
    // A launcher answers 0 when it refuses on the spot. Nothing will be delivered in that case, so
    // the function returns before the wait instead of spinning until the time limit.
    outcome.started = launcher(key) != 0;
    if (!outcome.started)
        return outcome;
    // The lambda reads the flag anew on each turn, for at most 30 seconds. EXPECT is used because
    // a function that returns a value cannot hold an ASSERT; after a timeout the outcome carries
    // whatever the target held so far.
    EXPECT_TRUE(ksSpinUntil([&] { return target->finished; }, 30000)) << "no result for operation " << op;
    outcome.result = target->result;
    outcome.text = target->text;
    return outcome;
}

// The file system with its launchers going to the operations under test.
class KSWiredFTPFileSystem : public KSFTPFileSystemRep {
public:
    // Operations that a rep or a selection starts through its file system arrive here, and are
    // passed on in the same argument order with this object as the file system. The selection test
    // below needs this to reach the refusals of KSFTPOperation.
    int fileOp(int op, KSFileRep* target, KSFileRep* source, const QString& key) override
    {
        return KSFTPOperation::fileOp(this, op, target, source, key);
    }
};

// --- Without a server ---------------------------------------------------------------------

class KSFTPFileOperationsRefusalTest : public ::testing::Test {
protected:
    // The entry exists in the model only, already marked as known; no server stands behind it. The
    // directory gets the rep as a child, and the test holds a pointer of its own.
    KSFileRepPtr fileIn(const KSFileRepPtr& directory, const QString& name, int type = KSFileType::PlainFile)
    {
        auto rep = KSFileRep::make<KSFTPFileRep>(type, name, &fs);
        rep->setRepStatus(KSRepStatus::Known, false);
        directory->addFileRep(rep);
        return rep;
    }
    // The first call makes the root and later calls return the same one, so entries added through
    // separate calls of fileIn share one parent.
    KSFileRepPtr root()
    {
        if (!fs.rootRep()) {
            auto rootRep = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("host"), &fs);
            fs.setRootRep(rootRep);
        }
        return fs.rootRep();
    }

    // Declared first and so destroyed last, after the panel and the alerts. The reps made above
    // are given its address.
    KSWiredFTPFileSystem fs;
    KSRecordingProcessPanel panel{kFirstButton};
    KSScriptedAlertPanel alerts;
};

TEST_F(KSFTPFileOperationsRefusalTest, RequestsFTPCannotServeShowTheirAlertAndStartNothing)
{
    struct Case {
        int op;
        int maxConnections;
        QString title;
        QString message;
    };
    // Link and the unknown code run with 4 connections, so their refusal cannot come from the
    // limit. Copy, Move and Duplicate run with 1, below the 2 they need: one control connection
    // sends while another receives. The last row is a code that no operation answers to.
    const Case cases[] = {
        {KSOperationCode::Link, 4, QStringLiteral("Alert"), QStringLiteral("FTP protocol does not support linking")},
        {KSOperationCode::Copy, 1, QStringLiteral("Alert"),
         QStringLiteral("Copy or move operations require at least 2 simultaneous connections. Please check the "
                        "Connection Preferences Panel")},
        {KSOperationCode::Move, 1, QStringLiteral("Alert"),
         QStringLiteral("Copy or move operations require at least 2 simultaneous connections. Please check the "
                        "Connection Preferences Panel")},
        {KSOperationCode::Duplicate, 1, QStringLiteral("Alert"),
         QStringLiteral("Copy or move operations require at least 2 simultaneous connections. Please check the "
                        "Connection Preferences Panel")},
        {KSOperationCode::SetPermissions + 90, 4, QStringLiteral("Internal Error"), QStringLiteral("Illegal rexec op")},
    };
    const KSFileRepPtr folder = root();
    const KSFileRepPtr file = fileIn(folder, QStringLiteral("notes.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // The list is emptied for each case, so that the count of 1 below means one alert for this
        // request and not a sum over the table.
        alerts.alerts.clear();
        fs.setMaxConnections(c.maxConnections);
        // The folder is the target and the file the source. The launcher has to refuse before it
        // starts a worker, as started is false only when it returns 0.
        const Outcome outcome = launch(panel, c.op, [&](const QString& key) {
            return KSFTPOperation::fileOp(&fs, c.op, folder.get(), file.get(), key);
        });
        EXPECT_FALSE(outcome.started);
        // This has to be an ASSERT: the lines below take the first alert, which an empty list does
        // not have.
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts.first().title, c.title);
        EXPECT_EQ(alerts.alerts.first().message, c.message);
    }
}

TEST_F(KSFTPFileOperationsRefusalTest, SetIdOrStickyBitsAskBeforeChangingPermissions)
{
    const KSFileRepPtr folder = root();
    const KSFileRepPtr plain = fileIn(folder, QStringLiteral("plain"));
    plain->setPermissions(0755);
    const KSFileRepPtr setuid = fileIn(folder, QStringLiteral("setuid"));
    // The leading 4 is the set-user-ID bit. The question depends on the permissions the rep has
    // now, not on the mode asked for: the request below is for 0644, which has no such bit, and is
    // still questioned.
    setuid->setPermissions(04755);

    // With plain permission bits the check agrees at once and shows nothing, which the empty alert
    // list confirms.
    EXPECT_TRUE(KSFTPFileRep::confirmAdvancedPermissions(*plain));
    EXPECT_TRUE(alerts.alerts.isEmpty());

    alerts.answer = QStringLiteral("Cancel");
    // A Cancel comes back through the launcher as a refusal, so no operation starts and no server
    // is needed for this test.
    const Outcome cancelled = launch(panel, KSOperationCode::SetPermissions, [&](const QString& key) {
        return KSFTPOperation::setPerms(&fs, 0644, setuid.get(), false, 0777, key);
    });
    EXPECT_FALSE(cancelled.started);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().message,
              QStringLiteral("/setuid has advanced permissions, this operation is likely to fail. You should use a "
                             "shell to change permissions on this file."));
    // The order of the buttons is part of the check, with Cancel first. The message names the file
    // by its path from the root, "/setuid", without the root's own name.
    EXPECT_EQ(alerts.alerts.first().buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Try Anyway")}));

    alerts.answer = QStringLiteral("Try Anyway");
    EXPECT_TRUE(KSFTPFileRep::confirmAdvancedPermissions(*setuid));
}

TEST(KSFTPCommandBuilderTest, ArgumentsWithLineBreaksOrNULNeverBecomeCommands)
{
    // Four ways to break a command: CR LF, a lone LF, a lone CR and a NUL. The first would read as
    // two commands, "DELE a" and "DELE keep.txt", if it went out as it stands.
    const QString refused[] = {QStringLiteral("a\r\nDELE keep.txt"), QStringLiteral("two\nlines"),
                               QStringLiteral("cr\ronly"), QStringLiteral("nul") + QChar(0) + QStringLiteral("x")};
    for (const QString& name : refused) {
        QString error;
        // An empty command is the sign of a refusal, and the reason comes back in error. These
        // names are refused with no file system given, so the check does not hang on a host's
        // encoding.
        EXPECT_TRUE(KSFTPOperation::commandWithArgument("DELE", name, nullptr, &error).isEmpty());
        EXPECT_TRUE(error.contains(QStringLiteral("cannot be sent"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << "the message shows the name without its line break";
    }
    QString error;
    // This overload takes bytes that are already in the server's encoding, as a listing gives
    // them, and needs no file system. The line break is refused here just as it is for a QString.
    EXPECT_TRUE(KSFTPOperation::commandWithArgument("RNTO", QByteArray("x\ny"), &error).isEmpty());
    // A name of 5000 bytes goes over the length limit. It is refused whole with its own message; a
    // shortened name could mean another entry.
    EXPECT_TRUE(KSFTPOperation::commandWithArgument("MKD", QByteArray(5000, 'a'), &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("longer than"))) << error.toStdString();
}

TEST(KSFTPCommandBuilderTest, NamesGoOutInTheHostsEncoding)
{
    KSFTPFileSystemRep fs;
    fs.setCharacterEncoding(5); // ISO Latin-1
    QString error;
    // The accented letter goes out as the single byte e9. The blank stays as it is, without
    // quotes, because the argument of an FTP command runs to the end of the line.
    EXPECT_EQ(KSFTPOperation::commandWithArgument("DELE", QStringLiteral("caf\u00e9 menu"), &fs, &error),
              QByteArray("DELE caf\xe9 menu"));
    // A character Latin-1 lacks would reach another file if it were replaced.
    EXPECT_TRUE(KSFTPOperation::commandWithArgument("DELE", QStringLiteral("\u65e5\u672c"), &fs, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    fs.setCharacterEncoding(4); // UTF-8
    // The name refused under Latin-1 goes through once the encoding can spell it: two characters
    // of three bytes each, six bytes after "DELE ". The encoding is looked up at each call, so the
    // change takes effect at once.
    EXPECT_EQ(KSFTPOperation::commandWithArgument("DELE", QStringLiteral("\u65e5\u672c"), &fs, &error),
              QByteArray("DELE \xe6\x97\xa5\xe6\x9c\xac"));
}

TEST(KSFTPCommandBuilderTest, OnlySingleNamesCountAsEntriesOfAFolder)
{
    EXPECT_TRUE(KSFTPOperation::isSingleEntryName("file.txt"));
    // Two leading dots alone do not make a name special; only the whole names "." and ".." are
    // turned away.
    EXPECT_TRUE(KSFTPOperation::isSingleEntryName("..hidden"));
    // The empty name, the two dot names, names with a slash and names with control characters all
    // fail. The last one needs its length of 3 spelled out, since a QByteArray made from a plain C
    // string would end at the NUL and hold just "x".
    for (const QByteArray& name : {QByteArray(), QByteArray("."), QByteArray(".."), QByteArray("a/b"),
                                   QByteArray("../etc"), QByteArray("x\ny"), QByteArray("x\ry"), QByteArray("x\0y", 3)})
        EXPECT_FALSE(KSFTPOperation::isSingleEntryName(name)) << name.constData();
}

// The listing reader of the recursive delete: which entries it hands on and which it enters.
TEST(KSFTPListedEntriesTest, EntriesOfAListingWithTheirKinds)
{
    // Of the eight entries, four must come through: notes.txt, sub, lib and "two words". The two
    // dot entries, "../../etc/passwd" and "a/b" must be dropped, since none of them names a single
    // entry of this folder.
    QByteArray listing("total 12\r\n"
                       "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 .\r\n"
                       "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 ..\r\n"
                       "-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n"
                       "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 sub\r\n"
                       "lrwxrwxrwx   1 owner    staff          11 Oct 12 10:30 lib -> /usr/lib\r\n"
                       "-rw-r--r--   1 owner    staff          11 Oct 12 10:30 ../../etc/passwd\r\n"
                       "-rw-r--r--   1 owner    staff          11 Oct 12 10:30 a/b\r\n"
                       "-rw-r--r--   1 owner    staff           0 Oct 12 10:30 two words\r\n");
    // This NUL counts in the size of the array, unlike the hidden one QByteArray keeps behind its
    // data. The expected names below show that the reader makes no entry of it.
    listing.append('\0');
    KSFTPListingOptions options;
    options.style = KSFTPListingStyle::UnixWithTotal;
    QList<KSFTPFileRep::ListedEntry> entries;
    QString error;
    ASSERT_TRUE(KSFTPFileRep::listedEntries(listing, options, &entries, &error)) << error.toStdString();
    QStringList names;
    QStringList entered;
    for (const KSFTPFileRep::ListedEntry& entry : entries) {
        names.append(QString::fromLatin1(entry.name));
        // isPlainFolder decides whether the recursive delete walks into an entry or removes it as
        // a file. A link has to be false here whatever it points at, or the walk would leave the
        // tree.
        if (entry.isPlainFolder)
            entered.append(QString::fromLatin1(entry.name));
    }
    // Names come in the order of the listing. The link is called "lib" without its arrow and
    // target, and the blank inside "two words" does not cut the name short.
    EXPECT_EQ(names, (QStringList{QStringLiteral("notes.txt"), QStringLiteral("sub"), QStringLiteral("lib"),
                                  QStringLiteral("two words")}));
    EXPECT_EQ(entered, QStringList{QStringLiteral("sub")});
}

// A server that trims blanks around its arguments reads these names as "." or "..": the
// walk never enters or sends them. Names that merely begin with dots stay.
TEST(KSFTPListedEntriesTest, NamesThatAreDotsOnceTrimmedAreLeftOut)
{
    // The blanks and tabs stand before, behind or on both sides of the dots. Comparing with "."
    // and ".." byte by byte would miss each of these.
    const QList<QByteArray> dotNames{" ..", ".. ", " . ", "\t..", ". ", "  ..  "};
    // The close neighbours that have to stay: "a .." holds dots beside other text, and " a" merely
    // begins with a blank.
    const QList<QByteArray> keptNames{"..x", ".hidden", "a ..", " a"};
    QByteArray listing;
    // One blank ends the time column and whatever follows belongs to the name. For " .." the line
    // reads "10:30", two blanks and two dots, so a reader that skips runs of blanks would lose the
    // difference.
    for (const QByteArray& name : dotNames + keptNames)
        listing += "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 " + name + "\r\n";
    KSFTPListingOptions options;
    options.style = KSFTPListingStyle::UnixWithoutTotal;
    QList<KSFTPFileRep::ListedEntry> entries;
    QString error;
    ASSERT_TRUE(KSFTPFileRep::listedEntries(listing, options, &entries, &error)) << error.toStdString();
    QList<QByteArray> names;
    for (const KSFTPFileRep::ListedEntry& entry : entries)
        names.append(entry.name);
    // The kept names return byte for byte and in order, the leading blank of " a" included. A
    // trimmed name would reach another entry when it is sent back.
    EXPECT_EQ(names, keptNames);
    // The rule is also checked on the helper itself, so a failure shows whether the rule or the
    // listing reader has changed.
    for (const QByteArray& name : dotNames)
        EXPECT_TRUE(KSEntryName::isDotNameWhenTrimmed(name)) << name.constData();
    for (const QByteArray& name : keptNames)
        EXPECT_FALSE(KSEntryName::isDotNameWhenTrimmed(name)) << name.constData();
}

TEST(KSFTPListedEntriesTest, AComplaintInPlaceOfAListingIsAnError)
{
    // Some servers send the refusal over the data connection where the listing should be. With the
    // style that expects a "total" line first, this line cannot pass for a listing.
    QByteArray complaint("550 /secret: Permission denied\r\n");
    KSFTPListingOptions options;
    options.style = KSFTPListingStyle::UnixWithTotal;
    QList<KSFTPFileRep::ListedEntry> entries;
    QString error;
    EXPECT_FALSE(KSFTPFileRep::listedEntries(complaint, options, &entries, &error));
    // The server's line becomes the error text, without its CR LF.
    EXPECT_EQ(error, QStringLiteral("550 /secret: Permission denied"));

    // The same lines are a listing for servers that send no "total" line.
    QByteArray listing("-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n");
    options.style = KSFTPListingStyle::UnixWithoutTotal;
    ASSERT_TRUE(KSFTPFileRep::listedEntries(listing, options, &entries, &error));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().name, QByteArray("notes.txt"));
    // A folder without entries is a success for this style. The list still held notes.txt from the
    // call before, so its being empty also shows that each call starts the list afresh.
    QByteArray empty;
    EXPECT_TRUE(KSFTPFileRep::listedEntries(empty, options, &entries, &error));
    EXPECT_TRUE(entries.isEmpty());
}

// A copy between FTP servers cannot make a link anew: the item fails with a message instead of
// counting as done with nothing made.
TEST_F(KSFTPFileOperationsRefusalTest, ANewLinkOnAnotherFTPServerFailsInsteadOfPassingForDone)
{
    const KSFileRepPtr link = fileIn(root(), QStringLiteral("shortcut"), KSFileType::FileLink);
    link->setLinkTo(QStringLiteral("target.txt"));
    KSFTPOperation copy(QString(), &fs);
    // The kind of operation matters here: with a transfer between two servers there is no local
    // disk on which the link could be made.
    copy.setOp(KSOperationCode::RemoteToRemoteTransfer);
    EXPECT_EQ(copy.createSymbolicLinkFor(link.get()), KSResultCode::Failed);
    // The message names the item, so that the user can tell which entry of a larger copy was left
    // behind.
    EXPECT_TRUE(copy.errorString().contains(QStringLiteral("shortcut is a symbolic link")))
        << copy.errorString().toStdString();
}

TEST_F(KSFTPFileOperationsRefusalTest, AStoppedOperationRemovesNothing)
{
    auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(QString(), &fs);
    const KSFileRepPtr file = fileIn(root(), QStringLiteral("keep.txt"));
    // A status of 0 marks the operation as stopped, and the steps below look at it before they
    // would send anything.
    operation->setConnStatus(0);
    // No connection is used at all: a stopped operation sends nothing.
    EXPECT_EQ(operation->removeRep(file.get(), nullptr), KSResultCode::Done);
    // For a stopped operation, Done with no error text means only that nothing went wrong. It does
    // not mean that the file was deleted.
    EXPECT_TRUE(operation->errorString().isEmpty());
    // Changing permissions reports the same stop as Failed, unlike removeRep. Code that calls both
    // cannot read a stop from one common result.
    EXPECT_EQ(operation->setPremissions(0644, file.get()), KSResultCode::Failed);
}

TEST_F(KSFTPFileOperationsRefusalTest, VolumeQueryEndsCurrentWithNoFreeBlocksAndTellsTheFileSystem)
{
    const KSFileRepPtr folder = root();
    auto info = KSFTPFSInfo::newWithSourceRep(folder.get());
    // Any number but 0 will do: it has to differ from the expected end value, so that the check
    // shows the completion wrote it.
    info->setAvailBlocks(77);
    int told = 0;
    const void* toldAbout = nullptr;
    // Only the address of this variable is used, as the observer's identity for adding and later
    // removing it.
    int observer = 0;
    // No sender is named when observing; the lambda notes who sent the message, and the check
    // further down compares it with the file system.
    KSNotificationCenter::privateCenter().addObserver(&observer, KSFSInfo::volumeNotificationName(&fs), nullptr,
                                                      [&](const KSNotification& n) {
                                                          ++told;
                                                          toldAbout = n.object;
                                                      });
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::LoadFileSystemInfo;
    entry->targetRep = info;
    const QString key = panel.addOp(entry, false, false);
    // The completion is called directly, as if a worker had delivered Done with no data. That lets
    // the test run without a server.
    info->operationFinished(key, QVariant(), KSResultCode::Done);
    // The lambda holds references to local variables of this test, so it must be taken out before
    // they go out of scope.
    KSNotificationCenter::privateCenter().removeObserver(&observer);

    EXPECT_EQ(info->availBlocks(), 0u);
    EXPECT_EQ(info->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(told, 1);
    // Both sides are compared as bare addresses. The notification has to carry the file system
    // itself and not the info object or the folder it was made from.
    EXPECT_EQ(toldAbout, static_cast<const void*>(&fs));
    EXPECT_FALSE(panel.processCellWithKey(key)) << "the generic completion ends the entry";
}

// How the completion of a load folds the result into the rep, and announces it once
// whatever the result: the viewers fill the folder's column once per load.
TEST_F(KSFTPFileOperationsRefusalTest, LoadCompletionsSetTheStatusTheResultCallsForAndAnnounceItOnce)
{
    // What data holds depends on the result: the bytes of the listing after a success, the
    // server's text or nothing after a failure.
    struct Case {
        int retCode;
        QVariant data;
        int status;
        int children;
    };
    const QByteArray listing("total 1\r\n-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\r\n");
    // The two Failed rows differ only in their data. With no text the folder ends as
    // FailedFatally, the same as after a kill; with the server's "450 busy" it ends as Stale.
    // Fatal gives Unreadable. Only the Done row adds a child, since its listing has one file below
    // the "total 1" line.
    const Case cases[] = {
        {KSResultCode::Done, listing, KSRepStatus::Known, 1},
        {KSResultCode::Fatal, QStringLiteral("permission denied\n"), KSRepStatus::Unreadable, 0},
        {KSResultCode::Killed, QVariant(), KSRepStatus::FailedFatally, 0},
        {KSResultCode::Failed, QVariant(), KSRepStatus::FailedFatally, 0},
        {KSResultCode::Failed, QStringLiteral("450 busy\n"), KSRepStatus::Stale, 0},
    };
    // The style has to fit the sample, which begins with a "total" line. With the wrong style the
    // success row would be read differently.
    fs.setFtpStyle(KSFTPListingStyle::UnixWithTotal);
    const KSFileRepPtr top = root();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retCode);
        // Each case gets a folder of its own, so that neither the status nor the children of the
        // case before can pass for a result.
        auto folder = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("folder"), &fs);
        top->addFileRep(folder);
        folder->setRepStatus(KSRepStatus::Loading, false);
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = KSOperationCode::LoadDirectory;
        entry->targetRep = folder;
        const QString key = panel.addOp(entry, false, false);
        int announced = 0;
        // Only this folder's own notification is counted. The counter's address doubles as the
        // observer's identity.
        KSNotificationCenter::privateCenter().addObserver(&announced, folder->changeNotificationName(), folder.get(),
                                                          [&announced](const KSNotification&) { ++announced; });
        folder->operationFinished(key, c.data, c.retCode);
        // The counter lives for one turn of the loop, so the observer that refers to it has to go
        // before the turn ends.
        KSNotificationCenter::privateCenter().removeObserver(&announced);
        EXPECT_EQ(announced, 1);
        EXPECT_EQ(folder->repStatus(), c.status);
        EXPECT_EQ(folder->childCount(), c.children);
        EXPECT_FALSE(panel.processCellWithKey(key));
        // Taking the folder out again keeps the parent free of a second entry called "folder" in
        // the next turn.
        top->removeRep(folder.get());
    }
    // Warnings gather over the whole loop, so this one check speaks for all five results.
    EXPECT_TRUE(panel.warnings.isEmpty()) << "a failed load shows no warning of its own";
}

TEST_F(KSFTPFileOperationsRefusalTest, LinksCanBeOpenedAndEntriesAreTakenToExist)
{
    const KSFileRepPtr folder = root();
    // The kind of its target is not known yet. It has to be openable all the same, since it may
    // turn out to lead to a folder.
    const KSFileRepPtr link = fileIn(folder, QStringLiteral("lib"), KSFileType::UnknownLink);
    const KSFileRepPtr file = fileIn(folder, QStringLiteral("notes.txt"));
    const KSFileRepPtr device = fileIn(folder, QStringLiteral("tty"), KSFileType::Device);
    EXPECT_TRUE(link->isOpenable());
    EXPECT_TRUE(file->isOpenable());
    EXPECT_FALSE(device->isOpenable());
    // No connection is set up in this test, so the answer 1 is given without asking a server.
    EXPECT_EQ(file->validateExistence(), 1);
}

TEST_F(KSFTPFileOperationsRefusalTest, DuplicatingASelectionNeverReplacesAnEntryAndLeavesNoPlaceholderWhenRefused)
{
    const KSFileRepPtr folder = root();
    const KSFileRepPtr a = fileIn(folder, QStringLiteral("a"));
    const KSFileRepPtr b = fileIn(folder, QStringLiteral("b"));
    const KSFileRepPtr copyOfA = fileIn(folder, QStringLiteral("CopyOfa"));
    // The prefix is added again until the name is free: "CopyOfa" is taken in this folder, so a
    // becomes "CopyOfCopyOfa". For b the first try, "CopyOfb", is free already.
    EXPECT_EQ(KSFTPMultipleRep::freeDuplicateName(*a, folder.get()), QStringLiteral("CopyOfCopyOfa"));
    EXPECT_EQ(KSFTPMultipleRep::freeDuplicateName(*b, folder.get()), QStringLiteral("CopyOfb"));

    // With one connection the file system refuses each copy: the entries end at once.
    fs.setMaxConnections(1);
    auto selection = KSFTPMultipleRep::newWithReps({a, b}, &fs);
    // The selection duplicates its entries one by one, each as an operation of its own, which is
    // why two alerts follow. Since none of them starts, the whole call reports false.
    EXPECT_FALSE(selection->fileOp(KSOperationCode::Duplicate, nullptr));
    EXPECT_EQ(alerts.alerts.size(), 2);
    EXPECT_EQ(panel.entryCount(), 0);
    // The three are a, b and CopyOfa. A placeholder left behind for a refused copy would make the
    // count 4 or 5.
    EXPECT_EQ(folder->childCount(), 3);
    // The very same rep is still there, so the entry that held the name was not swapped for a new
    // one.
    EXPECT_EQ(folder->fileWithName(QStringLiteral("CopyOfa")), copyOfA);
}

// --- Against the server ---------------------------------------------------------------------

struct ServerKind {
    // This becomes part of the test names, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // The server is made by a function and not kept in the table, so it starts in SetUp and each
    // test gets a fresh one with its own folder.
    std::function<std::unique_ptr<KSTestFTPServer>()> make;
};

// GoogleTest finds this function by the type's namespace and uses it in failure messages. Without
// it a parameter would show as raw bytes.
void PrintTo(const ServerKind& kind, std::ostream* os) { *os << kind.name; }

// Each row added here runs every test of the suite twice more, once in passive and once in active
// mode.
const ServerKind kServers[] = {
    {"pyftpdlib", [] { return std::make_unique<KSPyFTPServer>(); }},
    {"vsftpd", [] { return std::make_unique<KSVsftpdServer>(); }},
    {"pureftpd", [] { return std::make_unique<KSPureFTPServer>(); }},
};

// One real server, in passive or active mode. The tests build the server's folder on the local
// disk, hand it to the server's account (ready()), run an operation and look at the disk again.
class KSFTPFileOperationsTest : public ::testing::TestWithParam<std::tuple<ServerKind, bool>> {
protected:
    void SetUp() override
    {
        // The server has to be up before the settings are made, since they take over its host,
        // port and account.
        server = std::get<0>(GetParam()).make();
        KS_REQUIRE_SERVER(*server);
        // The values have the form of stored preferences: the port is text and the mode is YES or
        // NO. Four connections leave room for the copy tests, where a limit of 1 would be refused.
        const QVariantMap dict{
            {QStringLiteral("RemoteHostName"), server->host()},
            {QStringLiteral("Username"), server->user()},
            {QStringLiteral("remotePassword"), server->password()},
            {QStringLiteral("FTPPort"), QString::number(server->port())},
            {QStringLiteral("FTPPassiveConnection"), passive() ? QStringLiteral("YES") : QStringLiteral("NO")},
            {QStringLiteral("KSMaxConnections"), QStringLiteral("4")},
        };
        // setUserDict returns an error text, and an empty one means that the settings were
        // accepted.
        ASSERT_EQ(fs.setUserDict(dict), QString());
        QString error;
        // This is the first real contact with the server. It has to succeed before a test calls
        // folder(), which starts from the file system's root.
        ASSERT_EQ(fs.loadHomeDirectory(error), KSResultCode::Done) << error.toStdString() << log();
        // The mode is set once more after the home folder is loaded, so that the test itself
        // surely runs in the mode of its parameter.
        fs.setIsPassive(passive());
    }

    bool passive() const { return std::get<1>(GetParam()); }
    // The check for a null server lets failure messages ask for the log even when no server could
    // be made.
    std::string log() const { return server ? server->log().toStdString() : std::string(); }

    // Turns a path as the server shows it into the place on the local disk. The path has to begin
    // with a slash, because it is simply appended to the root folder.
    QString disk(const QString& path) const { return server->rootPath() + path; }
    // Gives everything under the root to the account the server writes as.
    void ready() const { server->handOver(server->rootPath()); }

    // The root is handed out directly; other folders are found by their path below it.
    KSFileRepPtr folder(const QString& path)
    {
        if (path == QStringLiteral("/"))
            return fs.rootRep();
        return fs.directoryForPath(path);
    }
    // The rep is added to the model without asking the server, so a test can also name an entry
    // that is not on the disk, as gone.txt below. Its permissions are not read either; a test that
    // needs them sets them itself.
    KSFileRepPtr entry(const QString& folderPath, const QString& name, int type = KSFileType::PlainFile)
    {
        auto rep = KSFileRep::make<KSFTPFileRep>(type, name, &fs);
        rep->setRepStatus(KSRepStatus::Known, false);
        folder(folderPath)->addFileRep(rep);
        return rep;
    }

    Outcome run(int op, const std::function<int(const QString&)>& launcher)
    {
        return launch(panel, op, launcher);
    }
    Outcome destroy(const KSFileRepPtr& rep)
    {
        // A delete passes the same rep as target and as source. That holds for single entries,
        // folders and selections alike.
        return run(KSOperationCode::Destroy, [&](const QString& key) {
            return KSFTPOperation::fileOp(&fs, KSOperationCode::Destroy, rep.get(), rep.get(), key);
        });
    }

    // Declared before the file system and so destroyed after it: the client goes first, while the
    // server is still there.
    std::unique_ptr<KSTestFTPServer> server;
    KSFTPFileSystemRep fs;
    KSRecordingProcessPanel panel{kFirstButton};
    KSScriptedAlertPanel alerts;
};

// Three servers times two modes make six runs of each test.
INSTANTIATE_TEST_SUITE_P(Servers, KSFTPFileOperationsTest,
                         ::testing::Combine(::testing::ValuesIn(kServers), ::testing::Values(true, false)),
                         [](const ::testing::TestParamInfo<std::tuple<ServerKind, bool>>& info) {
                             // The suffix has to be different for each combination, as in
                             // "vsftpdPassive" and "vsftpdActive"; GoogleTest does not take two
                             // tests of one name.
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "Passive" : "Active");
                         });

TEST_P(KSFTPFileOperationsTest, RenameMovesTheEntryOnTheServer)
{
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/docs"))));
    writeFile(disk(QStringLiteral("/docs/old name.txt")), "contents");
    // This comes after the last file is written. What the test process makes belongs to its own
    // account, and the server could be refused the change.
    ready();
    const KSFileRepPtr rep = entry(QStringLiteral("/docs"), QStringLiteral("old name.txt"));

    const Outcome outcome = run(KSOperationCode::Rename, [&](const QString& key) {
        return KSFTPOperation::changeName(&fs, rep.get(), QStringLiteral("new name.txt"), key);
    });
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    // Both ends are checked: the old name is gone and the new one holds the same bytes, so a copy
    // under the new name would not pass. The blanks in both names show that they go out whole.
    EXPECT_FALSE(exists(disk(QStringLiteral("/docs/old name.txt"))));
    EXPECT_EQ(readFile(disk(QStringLiteral("/docs/new name.txt"))), QByteArray("contents"));
}

TEST_P(KSFTPFileOperationsTest, NamesReachTheServerInItsEncoding)
{
    writeFile(disk(QStringLiteral("/plain.txt")), "plain");
    ready();
    fs.setCharacterEncoding(4); // UTF-8, as these servers keep names
    const KSFileRepPtr rep = entry(QStringLiteral("/"), QStringLiteral("plain.txt"));
    // The Japanese part cannot be written in Latin-1, so the rename can succeed only if the chosen
    // encoding is really used.
    const QString accented = QStringLiteral("caf\u00e9 \u65e5\u672c.txt");
    const Outcome outcome = run(KSOperationCode::Rename, [&](const QString& key) {
        return KSFTPOperation::changeName(&fs, rep.get(), accented, key);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    // The file is looked up under the name as QFile converts it. The test passes only where that
    // conversion is UTF-8 as well, because the server stores the bytes it was sent.
    EXPECT_EQ(readFile(server->rootPath() + QLatin1Char('/') + accented), QByteArray("plain"));
}

TEST_P(KSFTPFileOperationsTest, RenamingWhatIsGoneFailsWithTheServersReply)
{
    // The rep has no file behind it. It stands for an entry that was deleted on the server after
    // the folder was listed.
    const KSFileRepPtr rep = entry(QStringLiteral("/"), QStringLiteral("gone.txt"));
    const Outcome outcome = run(KSOperationCode::Rename, [&](const QString& key) {
        return KSFTPOperation::changeName(&fs, rep.get(), QStringLiteral("other.txt"), key);
    });
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    // 550 is FTP's reply for a file that is not available. The server's own words have to reach
    // the user, not just the fact of a failure.
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("550"))) << outcome.text.toStdString();
    EXPECT_FALSE(exists(disk(QStringLiteral("/other.txt"))));
}

// Each request holds a name that would end its command and start another one ("DELE
// keep.txt") if it were sent: it fails with a message, and the file stays.
TEST_P(KSFTPFileOperationsTest, NamesWithLineBreaksAreNeverSent)
{
    writeFile(disk(QStringLiteral("/keep.txt")), "keep");
    // The mode 0600 differs from the 0644 asked for in the permissions case, so a change that
    // reached this file would show at the end.
    writeFile(disk(QStringLiteral("/plain.txt")), "plain", 0600);
    ready();
    const QString smuggler = QStringLiteral("x\r\nDELE keep.txt");
    const KSFileRepPtr plain = entry(QStringLiteral("/"), QStringLiteral("plain.txt"));
    const KSFileRepPtr bad = entry(QStringLiteral("/"), smuggler);
    const KSFileRepPtr badFolder = entry(QStringLiteral("/"), smuggler, KSFileType::Directory);

    struct Case {
        const char* what;
        int op;
        std::function<int(const QString&)> launcher;
    };
    // The table puts the bad name in each place a command can take it: as the new name, as the old
    // name, and as the entry to delete, to make or to change. The first case breaks at RNTO and
    // the second at RNFR.
    const Case cases[] = {
        {"rename to", KSOperationCode::Rename,
         [&](const QString& key) { return KSFTPOperation::changeName(&fs, plain.get(), smuggler, key); }},
        {"rename from", KSOperationCode::Rename,
         [&](const QString& key) { return KSFTPOperation::changeName(&fs, bad.get(), QStringLiteral("y"), key); }},
        {"delete", KSOperationCode::Destroy,
         [&](const QString& key) {
             return KSFTPOperation::fileOp(&fs, KSOperationCode::Destroy, bad.get(), bad.get(), key);
         }},
        {"new folder", KSOperationCode::NewFolder,
         [&](const QString& key) {
             return KSFTPOperation::fileOp(&fs, KSOperationCode::NewFolder, badFolder.get(), fs.rootRep().get(), key);
         }},
        {"new file", KSOperationCode::NewFile,
         [&](const QString& key) {
             return KSFTPOperation::fileOp(&fs, KSOperationCode::NewFile, bad.get(), fs.rootRep().get(), key);
         }},
        {"permissions", KSOperationCode::SetPermissions,
         [&](const QString& key) { return KSFTPOperation::setPerms(&fs, 0644, bad.get(), false, 0777, key); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run(c.op, c.launcher);
        // Unlike the alerts tested earlier, this refusal comes from the running operation: the
        // launcher does start, and the failure arrives as a delivered result.
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.result, KSResultCode::Failed);
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("cannot be sent"))) << outcome.text.toStdString();
        // Checked after every case and not just at the end, so that the trace names the request
        // that let the second command through.
        EXPECT_EQ(readFile(disk(QStringLiteral("/keep.txt"))), QByteArray("keep"));
    }
    EXPECT_EQ(readFile(disk(QStringLiteral("/plain.txt"))), QByteArray("plain"));
    EXPECT_EQ(modeOf(disk(QStringLiteral("/plain.txt"))), mode_t(0600));
    // The folder holds the two files it began with and nothing else. A shortened "x" or a renamed
    // "y" would show up here.
    EXPECT_EQ(QDir(disk(QStringLiteral("/"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("keep.txt"), QStringLiteral("plain.txt")}));
}

TEST_P(KSFTPFileOperationsTest, DeletingAFolderRemovesItsTreeButNotWhatItsLinksPointAt)
{
    // The tree is three folders deep, with files at each level, because a folder can be removed
    // only after all below it is gone.
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/victim/sub/deeper"))));
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/outside/inner"))));
    writeFile(disk(QStringLiteral("/outside/keep.txt")), "keep");
    writeFile(disk(QStringLiteral("/outside/inner/also.txt")), "also");
    writeFile(disk(QStringLiteral("/victim/a.txt")), "a");
    writeFile(disk(QStringLiteral("/victim/with space.txt")), "s");
    writeFile(disk(QStringLiteral("/victim/sub/b.txt")), "b");
    writeFile(disk(QStringLiteral("/victim/sub/deeper/c.txt")), "c");
    // A name the connection's encoding (Latin-1 here) cannot spell: the delete sends it back
    // exactly as the listing gave it.
    writeFile(disk(QStringLiteral("/victim/sub/\u65e5\u672c.txt")), "j");
    // One link leads to a folder by its full local path, the other to a file by a relative one.
    // The delete may remove the links themselves but must not pass through them.
    ASSERT_EQ(::symlink(QFile::encodeName(disk(QStringLiteral("/outside"))).constData(),
                        QFile::encodeName(disk(QStringLiteral("/victim/sub/folderlink"))).constData()),
              0);
    ASSERT_EQ(::symlink("../outside/keep.txt", QFile::encodeName(disk(QStringLiteral("/victim/filelink"))).constData()),
              0);
    ready();

    fs.setCharacterEncoding(5);
    const KSFileRepPtr victim = folder(QStringLiteral("/victim"));
    const Outcome outcome = destroy(victim);
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString() << log();
    // A server removes a folder only when it is empty. That /victim is gone thus shows that every
    // name inside was matched, the one with a blank and the Japanese one included.
    EXPECT_FALSE(exists(disk(QStringLiteral("/victim"))));
    // Had the walk entered folderlink, the files in /outside would be gone, also.txt one level
    // down among them.
    EXPECT_EQ(readFile(disk(QStringLiteral("/outside/keep.txt"))), QByteArray("keep"));
    EXPECT_EQ(readFile(disk(QStringLiteral("/outside/inner/also.txt"))), QByteArray("also"));
}

namespace {

// Bytes that are not all the same, so that a shifted or repeated block shows.
QByteArray patternedBytes(qsizetype size)
{
    // The memory starts without defined contents, which is fine because the loop writes every
    // byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The start value is fixed, so each run gives the same bytes. It must not be 0: the shifts and
    // XORs below would turn 0 into 0 for ever, and the whole file would be alike.
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the lowest byte of each 32-bit step is used.
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

// Every file below a folder with its contents, by relative path.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    // A QMap is ordered by key, so two folders compare equal whatever order the disk lists their
    // files in.
    QMap<QString, QByteArray> files;
    // Hidden files are included so that leftovers whose names begin with a dot are found too.
    // Folders are not reported, so an empty one leaves no trace in the map and has to be checked
    // apart.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting off the folder's own path makes copies comparable: "/src/tree/sub/zero" and
        // "/dest/tree/sub/zero" both become "/sub/zero".
        files.insert(path.mid(folder.size()), readFile(path));
    }
    return files;
}

} // namespace

// Copy, move and duplicate on one server: the second control connection sends, the
// operation's own receives, and the data goes from the server to itself.
TEST_P(KSFTPFileOperationsTest, CopyMoveAndDuplicateWorkWithinTheServer)
{
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/src/tree/sub/empty"))));
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/dest"))));
    writeFile(disk(QStringLiteral("/src/tree/a text.txt")), "a text");
    // 2 MiB and one byte, 2097153 in all, so the data needs many reads and does not end on an even
    // block. A lost last byte or a block written twice would show in the comparison.
    writeFile(disk(QStringLiteral("/src/tree/sub/big.bin")), patternedBytes(2 * 1024 * 1024 + 1));
    // An empty file opens a data connection that carries nothing, and still has to appear at the
    // other end.
    writeFile(disk(QStringLiteral("/src/tree/sub/zero")), QByteArray());
    writeFile(disk(QString::fromUtf8("/src/tree/sub/über.txt")), "uber");
    writeFile(disk(QStringLiteral("/src/one.bin")), "1");
    // The old contents are longer than the "1" that replaces them, so a file written over without
    // being cut short would show.
    writeFile(disk(QStringLiteral("/dest/one.bin")), "the old one");
    writeFile(disk(QStringLiteral("/src/zero")), QByteArray());
    ready();
    fs.setCharacterEncoding(5); // UTF-8, which every server here reads

    // A folder tree, listed afresh as the copy walks it.
    const KSFileRepPtr tree = folder(QStringLiteral("/src/tree"));
    const KSFileRepPtr dest = folder(QStringLiteral("/dest"));
    // The target is the folder that receives and the source is the tree, which lands under its own
    // name as /dest/tree.
    Outcome outcome = run(KSOperationCode::Copy, [&](const QString& key) {
        return KSFTPOperation::fileOp(&fs, KSOperationCode::Copy, dest.get(), tree.get(), key);
    });
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString() << log();
    const QMap<QString, QByteArray> original = filesBelow(disk(QStringLiteral("/src/tree")));
    // The four are "a text.txt", big.bin, zero and the one with the umlaut. Counting them first
    // shows that the copy left its source alone, and keeps two empty maps from passing as equal
    // below.
    EXPECT_EQ(original.size(), 4);
    EXPECT_EQ(filesBelow(disk(QStringLiteral("/dest/tree"))), original);
    // The map of files cannot show this folder, as nothing is in it.
    EXPECT_TRUE(QFileInfo(disk(QStringLiteral("/dest/tree/sub/empty"))).isDir());

    // A move over an existing file: the source goes only once its copy is there.
    const KSFileRepPtr one = entry(QStringLiteral("/src"), QStringLiteral("one.bin"));
    outcome = run(KSOperationCode::Move, [&](const QString& key) {
        return KSFTPOperation::fileOp(&fs, KSOperationCode::Move, dest.get(), one.get(), key);
    });
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString() << log();
    EXPECT_FALSE(exists(disk(QStringLiteral("/src/one.bin"))));
    EXPECT_EQ(readFile(disk(QStringLiteral("/dest/one.bin"))), QByteArray("1"));

    // A duplicate in the same folder under the name of the rep made for it.
    const KSFileRepPtr zero = entry(QStringLiteral("/src"), QStringLiteral("zero"));
    // For a duplicate the target is the rep of the new file itself, not the folder as in the copy
    // and move above. It has to be in the folder before the operation starts, because its name is
    // the name of the copy.
    const KSFileRepPtr copyOfZero = entry(QStringLiteral("/src"), QStringLiteral("CopyOfzero"));
    outcome = run(KSOperationCode::Duplicate, [&](const QString& key) {
        return KSFTPOperation::fileOp(&fs, KSOperationCode::Duplicate, copyOfZero.get(), zero.get(), key);
    });
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString() << log();
    // Asked apart from the size, because QFileInfo gives a size of 0 for a missing file too.
    EXPECT_TRUE(QFileInfo(disk(QStringLiteral("/src/CopyOfzero"))).isFile());
    EXPECT_EQ(QFileInfo(disk(QStringLiteral("/src/CopyOfzero"))).size(), 0);
    EXPECT_TRUE(exists(disk(QStringLiteral("/src/zero"))));
    // No temporary file is left anywhere.
    for (const QString& path : filesBelow(disk(QStringLiteral("/"))).keys())
        EXPECT_FALSE(path.contains(QStringLiteral(".part-"))) << path.toStdString();
}

// A move whose copy cannot take its name (a folder of that name is in the way) keeps its
// source, and what was in the way stays as it was.
TEST_P(KSFTPFileOperationsTest, AMoveWhoseCopyFailsKeepsTheSourceAndWhatWasThere)
{
    // The folder has the name the moved file needs. With a file inside, it could not be removed to
    // make room either.
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/dest/report.txt"))));
    writeFile(disk(QStringLiteral("/dest/report.txt/inside.txt")), "inside");
    writeFile(disk(QStringLiteral("/report.txt")), "the report");
    ready();
    const KSFileRepPtr report = entry(QStringLiteral("/"), QStringLiteral("report.txt"));
    const KSFileRepPtr dest = folder(QStringLiteral("/dest"));
    const Outcome outcome = run(KSOperationCode::Move, [&](const QString& key) {
        return KSFTPOperation::fileOp(&fs, KSOperationCode::Move, dest.get(), report.get(), key);
    });
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.result, KSResultCode::Failed) << outcome.text.toStdString() << log();
    // The message has to say that the move did not happen, so that nobody takes the source for a
    // leftover and deletes it.
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("was not moved"))) << outcome.text.toStdString();
    EXPECT_EQ(readFile(disk(QStringLiteral("/report.txt"))), QByteArray("the report"));
    // Comparing the whole map also shows that no half-made copy stays behind in /dest.
    EXPECT_EQ(filesBelow(disk(QStringLiteral("/dest"))),
              (QMap<QString, QByteArray>{{QStringLiteral("/report.txt/inside.txt"), QByteArray("inside")}}));
}

TEST_P(KSFTPFileOperationsTest, DeletingALinkToAFolderRemovesOnlyTheLink)
{
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/target"))));
    writeFile(disk(QStringLiteral("/target/keep.txt")), "keep");
    // The link is relative, so it leads to the folder beside it whichever path the server uses for
    // its root.
    ASSERT_EQ(::symlink("target", QFile::encodeName(disk(QStringLiteral("/shortcut"))).constData()), 0);
    ready();
    // What a listing makes of it once its target was loaded: a folder kind with a target.
    const KSFileRepPtr link = entry(QStringLiteral("/"), QStringLiteral("shortcut"), KSFileType::DirectoryLink);
    // This rep is a folder by its kind but a link on the server. The delete has to go by the link
    // and send no listing or RMD for it.
    link->setLinkTo(QStringLiteral("target"));

    const Outcome outcome = destroy(link);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    // exists() looks at the link itself, so this is a real check of the removal and not of the
    // target, which is still there.
    EXPECT_FALSE(exists(disk(QStringLiteral("/shortcut"))));
    EXPECT_EQ(readFile(disk(QStringLiteral("/target/keep.txt"))), QByteArray("keep"));
}

TEST_P(KSFTPFileOperationsTest, DeletingASelectionRemovesEverySelectedEntry)
{
    writeFile(disk(QStringLiteral("/one.txt")), "1");
    writeFile(disk(QStringLiteral("/two.txt")), "2");
    writeFile(disk(QStringLiteral("/three.txt")), "3");
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/folder/inside"))));
    ready();
    // The selection mixes files with a folder that is not empty, so one operation has to use both
    // the plain and the recursive delete.
    auto selection = KSFTPMultipleRep::newWithReps(
        {entry(QStringLiteral("/"), QStringLiteral("one.txt")), entry(QStringLiteral("/"), QStringLiteral("two.txt")),
         folder(QStringLiteral("/folder"))},
        &fs);
    const Outcome outcome = destroy(selection);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();
    // Only the entry that was not selected is left.
    EXPECT_EQ(QDir(disk(QStringLiteral("/"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("three.txt")});
}

TEST_P(KSFTPFileOperationsTest, ARefusedDeleteAddsTheServersReplyAndKeepsTheFolder)
{
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/folder"))));
    writeFile(disk(QStringLiteral("/folder/kept.txt")), "kept");
    ready();
    // The order matters: the missing file comes first and fails, and the folder behind it has to
    // stay as it was.
    auto selection = KSFTPMultipleRep::newWithReps(
        {entry(QStringLiteral("/"), QStringLiteral("missing.txt")), folder(QStringLiteral("/folder"))}, &fs);
    const Outcome outcome = destroy(selection);
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("550"))) << outcome.text.toStdString();
    // The walk ends at the failure: nothing after it is touched.
    EXPECT_EQ(readFile(disk(QStringLiteral("/folder/kept.txt"))), QByteArray("kept"));
}

TEST_P(KSFTPFileOperationsTest, NewFolderIsMadeAndAnExistingNameIsRefused)
{
    // Only the model knows this folder at first; the operation is what makes it on the server.
    const KSFileRepPtr placeholder = entry(QStringLiteral("/"), QStringLiteral("NewFolder"), KSFileType::Directory);
    auto makeFolder = [&](const QString& key) {
        // For new entries the placeholder is the target and the folder it goes into is the source.
        return KSFTPOperation::fileOp(&fs, KSOperationCode::NewFolder, placeholder.get(), fs.rootRep().get(), key);
    };
    const Outcome made = run(KSOperationCode::NewFolder, makeFolder);
    EXPECT_EQ(made.result, KSResultCode::Done) << made.text.toStdString();
    EXPECT_TRUE(QFileInfo(disk(QStringLiteral("/NewFolder"))).isDir());

    // The same request once more, now with the name taken. The server itself refuses it, hence the
    // 550 in the text.
    const Outcome again = run(KSOperationCode::NewFolder, makeFolder);
    EXPECT_EQ(again.result, KSResultCode::Failed);
    EXPECT_TRUE(again.text.contains(QStringLiteral("550"))) << again.text.toStdString();
}

TEST_P(KSFTPFileOperationsTest, NewEmptyFileIsMadeButNeverReplacesAFile)
{
    const KSFileRepPtr placeholder = entry(QStringLiteral("/"), QStringLiteral("NewFile"));
    auto makeFile = [&](const QString& key) {
        return KSFTPOperation::fileOp(&fs, KSOperationCode::NewFile, placeholder.get(), fs.rootRep().get(), key);
    };
    const Outcome made = run(KSOperationCode::NewFile, makeFile);
    EXPECT_EQ(made.result, KSResultCode::Done) << made.text.toStdString() << log();
    // The file has to be a real one of its own; the size of 0 on the next line would be reported
    // for a missing file as well.
    ASSERT_TRUE(QFileInfo(disk(QStringLiteral("/NewFile"))).isFile());
    EXPECT_EQ(QFileInfo(disk(QStringLiteral("/NewFile"))).size(), 0);

    // The name was taken meanwhile (the listing the viewer showed is old).
    writeFile(disk(QStringLiteral("/NewFile")), "precious");
    ready();
    const Outcome again = run(KSOperationCode::NewFile, makeFile);
    EXPECT_EQ(again.result, KSResultCode::Failed);
    // The operation finds out by itself that the name is taken. It cannot leave that to the
    // server, because an FTP store replaces an existing file without asking.
    EXPECT_TRUE(again.text.contains(QStringLiteral("already exists"))) << again.text.toStdString();
    EXPECT_EQ(readFile(disk(QStringLiteral("/NewFile"))), QByteArray("precious"));
}

TEST_P(KSFTPFileOperationsTest, SiteChmodSetsTheModeOfEverySelectedFile)
{
    ASSERT_TRUE(QDir().mkpath(disk(QStringLiteral("/docs"))));
    // Both files start at 0600, which is neither of the modes set below, so each change is
    // visible.
    writeFile(disk(QStringLiteral("/docs/a.txt")), "a", 0600);
    writeFile(disk(QStringLiteral("/docs/b.txt")), "b", 0600);
    ready();
    const KSFileRepPtr a = entry(QStringLiteral("/docs"), QStringLiteral("a.txt"));
    const Outcome one = run(KSOperationCode::SetPermissions, [&](const QString& key) {
        return KSFTPOperation::setPerms(&fs, 0644, a.get(), false, 0777, key);
    });
    EXPECT_EQ(one.result, KSResultCode::Done) << one.text.toStdString();
    EXPECT_EQ(modeOf(disk(QStringLiteral("/docs/a.txt"))), mode_t(0644));

    // The first file now has 0644 and the second still 0600. Both must end at 0750, so the mode is
    // set outright and not worked out from the old one.
    auto selection = KSFTPMultipleRep::newWithReps({a, entry(QStringLiteral("/docs"), QStringLiteral("b.txt"))}, &fs);
    const Outcome both = run(KSOperationCode::SetPermissions, [&](const QString& key) {
        return KSFTPOperation::setPerms(&fs, 0750, selection.get(), false, 0777, key);
    });
    EXPECT_EQ(both.result, KSResultCode::Done) << both.text.toStdString();
    EXPECT_EQ(modeOf(disk(QStringLiteral("/docs/a.txt"))), mode_t(0750));
    EXPECT_EQ(modeOf(disk(QStringLiteral("/docs/b.txt"))), mode_t(0750));
    // None of these modes has set-id or sticky bits, so the question about advanced permissions
    // never comes up.
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_P(KSFTPFileOperationsTest, SetIdBitsChangeOnlyAfterTheUserSaysTryAnyway)
{
    writeFile(disk(QStringLiteral("/tool")), "#!/bin/sh\n", 0755);
    ready();
    // After the hand-over: a change of owner clears set-id bits.
    ASSERT_EQ(::chmod(QFile::encodeName(disk(QStringLiteral("/tool"))).constData(), 04755), 0);
    const KSFileRepPtr tool = entry(QStringLiteral("/"), QStringLiteral("tool"));
    // The rep has to be told, as entry() reads no permissions from the server. The question is
    // decided by this value and not by the file on the disk.
    tool->setPermissions(04755);
    auto chmod = [&](const QString& key) { return KSFTPOperation::setPerms(&fs, 0755, tool.get(), false, 0777, key); };

    alerts.answer = QStringLiteral("Cancel");
    // After a Cancel the launcher refuses, and the next line shows that the set-id bit is still on
    // the disk.
    EXPECT_FALSE(run(KSOperationCode::SetPermissions, chmod).started);
    EXPECT_EQ(modeOf(disk(QStringLiteral("/tool"))), mode_t(04755));

    alerts.answer = QStringLiteral("Try Anyway");
    const Outcome tried = run(KSOperationCode::SetPermissions, chmod);
    EXPECT_EQ(tried.result, KSResultCode::Done) << tried.text.toStdString();
    EXPECT_EQ(modeOf(disk(QStringLiteral("/tool"))), mode_t(0755));
    // One question for each attempt: an earlier answer is not remembered.
    EXPECT_EQ(alerts.alerts.size(), 2);
}

// The whole road from the model: a rep asks for the operation, its file system's launcher starts
// it, and the completion updates the model and lists the folder again from the server.
TEST(KSFTPModelOperationsTest, OperationsStartedFromRepsEndWithTheFolderListedAgain)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    writeFile(server.rootPath() + QStringLiteral("/old.txt"), "old");
    writeFile(server.rootPath() + QStringLiteral("/doomed.txt"), "doomed");
    KSRecordingProcessPanel panel{kFirstButton};
    KSScriptedAlertPanel alerts;
    // The answer for the question a delete asks when it starts from a rep. The tests above call
    // KSFTPOperation directly and do not meet it.
    alerts.answer = QStringLiteral("Destroy");
    KSFTPFileSystemRep fs;
    ASSERT_EQ(fs.setUserDict({{QStringLiteral("RemoteHostName"), server.host()},
                                 {QStringLiteral("Username"), server.user()},
                                 {QStringLiteral("remotePassword"), server.password()},
                                 {QStringLiteral("FTPPort"), QString::number(server.port())},
                                 {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}}),
              QString());
    // The root, the listing command and the style are set by hand, in place of the
    // loadHomeDirectory used by the fixture above. They have to be there before the first
    // validate, which lists with them.
    auto root = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, server.host(), &fs);
    fs.setRootRep(root);
    fs.setDirCommand(QStringLiteral("LIST"));
    fs.setFtpStyle(KSFTPListingStyle::UnixWithoutTotal);
    // Waits until no entry is left in the panel. That takes in the listing that follows an
    // operation as well as the operation itself.
    auto settled = [&] { return ksSpinUntil([&] { return panel.entryCount() == 0; }, 30000); };
    // The names are sorted so that the comparisons do not depend on the order the dictionary gives
    // its keys in.
    auto names = [&] {
        QStringList list = root->fileDict().keys();
        list.sort();
        return list;
    };

    // The 0 is no result: the load is only under way at this point, and the names can be read
    // after settled().
    EXPECT_EQ(root->validate(), 0);
    ASSERT_TRUE(settled());
    ASSERT_EQ(root->repStatus(), KSRepStatus::Known);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("doomed.txt"), QStringLiteral("old.txt")}));

    const KSFileRepPtr old = root->fileWithName(QStringLiteral("old.txt"));
    ASSERT_TRUE(old && old->changeNameTo(QStringLiteral("new.txt")));
    ASSERT_TRUE(settled());
    // The rep held since before the rename carries the new name, so pointers kept elsewhere stay
    // good across a rename.
    EXPECT_EQ(old->filename(), QStringLiteral("new.txt"));
    EXPECT_EQ(readFile(server.rootPath() + QStringLiteral("/new.txt")), QByteArray("old"));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("doomed.txt"), QStringLiteral("new.txt")}));

    // Holding this pointer keeps the rep alive after it has left its folder, so that its status
    // can still be read below.
    const KSFileRepPtr doomed = root->fileWithName(QStringLiteral("doomed.txt"));
    ASSERT_TRUE(doomed && doomed->fileOp(KSOperationCode::Destroy, nullptr));
    ASSERT_TRUE(settled());
    EXPECT_EQ(doomed->repStatus(), KSRepStatus::Deleted);
    EXPECT_FALSE(exists(server.rootPath() + QStringLiteral("/doomed.txt")));

    // No target is given; the rep chooses the name NewFolder itself and makes the entry for it.
    ASSERT_TRUE(root->fileOp(KSOperationCode::NewFolder, nullptr));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(QFileInfo(server.rootPath() + QStringLiteral("/NewFolder")).isDir());
    // Capitals sort before small letters here, so NewFolder comes first. The deleted file and the
    // old name are both gone from the fresh listing.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("NewFolder"), QStringLiteral("new.txt")}));
    EXPECT_TRUE(panel.warnings.isEmpty()) << panel.warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(alerts.alerts.size(), 1) << "only the question before destroying";
}

// A link of unknown kind is listed as a folder: a link to a folder becomes one with the target's
// entries, a link to a file becomes a file link.
TEST(KSFTPModelOperationsTest, LinksLearnWhatTheyPointAtWhenValidated)
{
    KSPyFTPServer server;
    KS_REQUIRE_SERVER(server);
    ASSERT_TRUE(QDir().mkpath(server.rootPath() + QStringLiteral("/realdir")));
    writeFile(server.rootPath() + QStringLiteral("/realdir/inside.txt"), "inside");
    writeFile(server.rootPath() + QStringLiteral("/note.txt"), "note");
    ASSERT_EQ(::symlink("realdir", QFile::encodeName(server.rootPath() + QStringLiteral("/folderlink")).constData()), 0);
    ASSERT_EQ(::symlink("note.txt", QFile::encodeName(server.rootPath() + QStringLiteral("/filelink")).constData()), 0);
    KSRecordingProcessPanel panel{kFirstButton};
    KSScriptedAlertPanel alerts;
    KSFTPFileSystemRep fs;
    ASSERT_EQ(fs.setUserDict({{QStringLiteral("RemoteHostName"), server.host()},
                                 {QStringLiteral("Username"), server.user()},
                                 {QStringLiteral("remotePassword"), server.password()},
                                 {QStringLiteral("FTPPort"), QString::number(server.port())},
                                 {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}}),
              QString());
    auto root = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, server.host(), &fs);
    fs.setRootRep(root);
    fs.setDirCommand(QStringLiteral("LIST"));
    fs.setFtpStyle(KSFTPListingStyle::UnixWithoutTotal);
    auto settled = [&] { return ksSpinUntil([&] { return panel.entryCount() == 0; }, 30000); };

    root->validate();
    ASSERT_TRUE(settled());
    const KSFileRepPtr folderLink = root->fileWithName(QStringLiteral("folderlink"));
    const KSFileRepPtr fileLink = root->fileWithName(QStringLiteral("filelink"));
    ASSERT_TRUE(folderLink && fileLink) << root->fileDict().keys().join(QLatin1Char(' ')).toStdString();
    // A listing shows that an entry is a link, but not what kind of thing it leads to. That is
    // learned only when the link is validated.
    ASSERT_EQ(folderLink->fileType(), KSFileType::UnknownLink);
    EXPECT_TRUE(folderLink->isOpenable());

    // Both links are asked before the one wait, so the two loads may be under way at the same time
    // and each has to reach its own rep.
    EXPECT_EQ(folderLink->validate(), 0);
    EXPECT_EQ(fileLink->validate(), 0);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(folderLink->isDirectory());
    // The entries of the target hang below the link itself, so a viewer can open it like a folder.
    EXPECT_TRUE(folderLink->fileWithName(QStringLiteral("inside.txt")));
    // Trying to list a link to a file fails on the server. That failure is the answer here, and
    // the last check makes sure no alert is shown for it.
    EXPECT_EQ(fileLink->fileType(), KSFileType::FileLink);
    EXPECT_TRUE(alerts.alerts.isEmpty()) << alerts.messages().join(QLatin1Char('\n')).toStdString();
}

// --- Against a scripted server: listings no real server sends ------------------------------

// The commands every scripted connection answers: the login, folder changes (PWD names the
// folder the client's CWD and CDUP led to), passive data connections, and DELE and RMD,
// which the tests count.
const char kScriptedCommands[] = "DEFAULT NOOP 200 NOOP command successful.\n"
                                 "DEFAULT TYPE 200 Type set.\n"
                                 "DEFAULT CWD 250 CWD command successful.\n"
                                 "DEFAULT CDUP 250 CDUP command successful.\n"
                                 "DEFAULT PWD 257 \"{CWD}\" is the current directory.\n"
                                 "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
                                 "DEFAULT DELE 250 DELE command successful.\n"
                                 "DEFAULT RMD 250 RMD command successful.\n";

// The lines marked S: are sent by the server and those marked C: are expected from the client.
// Each script in this part puts the login behind its DEFAULT and ON rules.
const char kScriptedLogin[] = "S: 220 Ready.\n"
                              "C: USER guest\n"
                              "S: 331 Password required for guest.\n"
                              "C: PASS *\n"
                              "S: 230 User guest logged in.\n";

// Every LIST answers the listing given.
KSFTPDialogue scriptedServer(const QByteArray& listing)
{
    // The listing is placed directly before END, so its last line has to finish with a line break.
    // Without one the END would become part of the last file name.
    const QByteArray text = QByteArray(kScriptedCommands) + "ON LIST*\n"
                            "S: 150 Opening ASCII mode data connection for file list.\n"
                            "DATA\n" + listing + "END\n"
                            "S: 226 Transfer complete.\n"
                            "END-ON\n" + kScriptedLogin;
    const KSFTPDialogue dialogue = KSFTPDialogue::parse(text);
    // A slip in the script shows up here with its reason, and not later as a puzzling failure of
    // the delete.
    EXPECT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
    return dialogue;
}

class KSFTPScriptedServerTest : public ::testing::Test {
protected:
    // Opens the file system on the scripted server and deletes the folder "victim" of its root.
    Outcome deleteVictim(KSFakeFTPServer& server)
    {
        EXPECT_TRUE(server.isListening()) << server.error().toStdString();
        const QVariantMap dict{
            {QStringLiteral("RemoteHostName"), server.host()},
            {QStringLiteral("Username"), QStringLiteral("guest")},
            {QStringLiteral("remotePassword"), QStringLiteral("secret")},
            {QStringLiteral("FTPPort"), QString::number(server.port())},
            {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")},
        };
        EXPECT_EQ(fs.setUserDict(dict), QString());
        // The root is set by hand and no home folder is loaded. The lines the server records are
        // thus those of the delete, which lets the tests count them.
        auto rootRep = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, server.host(), &fs);
        fs.setRootRep(rootRep);
        fs.setDirCommand(QStringLiteral("LIST"));
        fs.setFtpStyle(KSFTPListingStyle::UnixWithoutTotal);
        fs.setIsPassive(true);
        // The folder comes from its path alone and is not looked up on the server first.
        const KSFileRepPtr victim = fs.directoryForPath(QStringLiteral("/victim"));
        return launch(panel, KSOperationCode::Destroy, [&](const QString& key) {
            return KSFTPOperation::fileOp(&fs, KSOperationCode::Destroy, victim.get(), victim.get(), key);
        });
    }

    // Gives the client's lines that begin with the word, in the order they were sent. It compares
    // only the beginning, so "CWD" with and without a blank behind it are different questions.
    static QList<QByteArray> linesStartingWith(const KSFakeFTPServer& server, const QByteArray& word)
    {
        QList<QByteArray> found;
        for (const QByteArray& line : server.clientLines())
            if (line.startsWith(word))
                found.append(line);
        return found;
    }

    KSFTPFileSystemRep fs;
    KSRecordingProcessPanel panel{kFirstButton};
    KSScriptedAlertPanel alerts;
};

TEST_F(KSFTPScriptedServerTest, NamesThatAreNotSingleEntriesAndLinksAreNeverEntered)
{
    // Of the seven entries only the link "etc" and plain.txt may be acted on. The others are the
    // dot entries or have a slash in their names, and would lead the walk out of the folder or
    // past it.
    KSFakeFTPServer server(scriptedServer(
        "drwxr-xr-x   2 guest    staff         512 Oct 12  1998 .\n"
        "drwxr-xr-x   2 guest    staff         512 Oct 12  1998 ..\n"
        "-rw-r--r--   1 guest    staff          10 Oct 12  1998 ../../etc/passwd\n"
        "drwxr-xr-x   2 guest    staff         512 Oct 12  1998 ../up\n"
        "-rw-r--r--   1 guest    staff          10 Oct 12  1998 sub/inner.txt\n"
        "lrwxrwxrwx   1 guest    staff           4 Oct 12  1998 etc -> /etc\n"
        "-rw-r--r--   1 guest    staff          10 Oct 12  1998 plain.txt\n"));
    const Outcome outcome = deleteVictim(server);
    EXPECT_EQ(outcome.result, KSResultCode::Done) << outcome.text.toStdString();

    // The link is deleted by its own name, without the "/etc" it points at, and is never listed.
    EXPECT_EQ(linesStartingWith(server, "DELE"), (QList<QByteArray>{"DELE etc", "DELE plain.txt"}));
    // The folder is removed by its plain name, so the connection must have gone back to the folder
    // above before this command.
    EXPECT_EQ(linesStartingWith(server, "RMD"), QList<QByteArray>{"RMD victim"});
    // The walk entered the folder it deletes and nothing else.
    for (const QByteArray& line : linesStartingWith(server, "CWD"))
        EXPECT_TRUE(line == "CWD /" || line == "CWD victim") << line.constData();
    for (const QByteArray& line : server.clientLines()) {
        // Neither a command nor its argument may hold two dots anywhere; going up is left to CDUP,
        // which takes no argument.
        EXPECT_FALSE(line.contains("..")) << line.constData();
        // "CWD /" is the one line that may hold a slash. Everything else is reached name by name,
        // one folder at a time.
        EXPECT_FALSE(line.contains('/') && !line.startsWith("CWD /")) << line.constData();
    }
}

TEST_F(KSFTPScriptedServerTest, AFolderThatHoldsItselfForEverIsGivenUpWithoutRemovingIt)
{
    // The limit belongs to the class and not to one operation, so it outlasts this test unless it
    // is put back, as happens right after the delete.
    KSFTPOperation::setMaxDeleteDepth(6);
    // Every LIST gets this same answer, so each folder called "again" seems to hold another one.
    KSFakeFTPServer server(scriptedServer("drwxr-xr-x   2 guest    staff         512 Oct 12  1998 again\n"));
    const Outcome outcome = deleteVictim(server);
    KSFTPOperation::setMaxDeleteDepth(128);
    EXPECT_EQ(outcome.result, KSResultCode::Failed);
    // With a limit of 6 the walk lists /victim and five folders called "again" inside each other,
    // then gives up instead of listing a seventh.
    EXPECT_EQ(linesStartingWith(server, "LIST").size(), 6);
    EXPECT_TRUE(outcome.text.contains(QStringLiteral("folders deep"))) << outcome.text.toStdString();
    // Nothing was removed: the innermost folder could not be emptied, so no folder above it
    // lost its contents either.
    EXPECT_TRUE(linesStartingWith(server, "RMD").isEmpty());
    EXPECT_TRUE(linesStartingWith(server, "DELE").isEmpty());
}

// The refusal names the folder as the server calls it, even when the name looks like a
// placeholder of the message.
TEST_F(KSFTPScriptedServerTest, TheDepthRefusalNamesAFolderCalledLikeAPlaceholderAsItIs)
{
    // Each name holds markers that QString::arg would fill in if it found them in the text.
    for (const char* name : {"%1x", "%2", "50%1%2"}) {
        SCOPED_TRACE(name);
        KSFTPOperation::setMaxDeleteDepth(3);
        KSFakeFTPServer server(scriptedServer(QByteArray("drwxr-xr-x   2 guest    staff         512 Oct 12  1998 ")
                                              + name + "\n"));
        const Outcome outcome = deleteVictim(server);
        KSFTPOperation::setMaxDeleteDepth(128);
        EXPECT_EQ(outcome.result, KSResultCode::Failed);
        // The name has to come through untouched. If it were put in first and the depth by a
        // second arg(), "%1x" would itself be filled and read as "3x". The expected text is
        // therefore built with a single arg() and the number written out.
        EXPECT_TRUE(outcome.text.contains(
            QStringLiteral("%1 lies more than 3 folders deep and was not deleted").arg(QString::fromLatin1(name))))
            << outcome.text.toStdString();
    }
}

// Servers that lead a delete out of the folder it was given: one trims blanks, so that an
// entry " .." reaches the folder above; one lists a link as a plain folder, so that CDUP from
// inside it reaches the link target's parent. The walk must remove only what lies inside
// /victim, and say why it stopped where it stopped.
struct KSStrayWalkCase {
    // The name of the script file, which plays a server with a folder tree of its own.
    const char* dialogue;
    int result;
    QList<QByteArray> removals; // as the server's folder tree reached them
    const char* message;        // a part of the error text, or empty
};

// Joins the scripted fixture, with its deleteVictim, to a parameter for each server that leads
// astray.
class KSFTPStrayWalkTest : public KSFTPScriptedServerTest, public ::testing::WithParamInterface<KSStrayWalkCase> {};

TEST_P(KSFTPStrayWalkTest, RemovesOnlyWhatLiesInsideTheFolder)
{
    const KSStrayWalkCase& c = GetParam();
    KSFakeFTPServer server(KSFTPDialogue::fromFile(KSFakeFTPServer::dialoguePath(QString::fromLatin1(c.dialogue))));
    const Outcome outcome = deleteVictim(server);
    const QList<QByteArray> removals = server.removals();
    for (const QByteArray& removal : removals) {
        // Everything behind the first blank, so a path that has blanks itself stays whole: "DELE
        // /victim/inside.txt" gives "/victim/inside.txt".
        const QByteArray path = removal.mid(removal.indexOf(' ') + 1);
        // The slash in the prefix matters. Without it a neighbour such as "/victim2" would pass as
        // lying inside the folder.
        EXPECT_TRUE(path == "/victim" || path.startsWith("/victim/")) << removal.constData();
    }
    // Compared as one text, so the order counts as well and a failure shows both lists in full.
    EXPECT_EQ(removals.join(", ").toStdString(), c.removals.join(", ").toStdString());
    EXPECT_EQ(outcome.result, c.result) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains(QString::fromUtf8(c.message))) << outcome.text.toStdString();
    // No folder was entered by a name that means this folder or the one above it.
    for (const QByteArray& line : linesStartingWith(server, "CWD ")) {
        // The four characters of "CWD " are cut off and the rest is trimmed, just as such a server
        // would read it. A " .." is caught in this way too.
        const QByteArray argument = line.mid(4).trimmed();
        EXPECT_TRUE(argument != "." && argument != "..") << line.constData();
    }
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

// In the first case the entry that trims to ".." is passed over and the delete completes. In the
// second the walk finds itself in /other/deep and stops: first.txt is gone already, but no RMD is
// sent, so /victim stays.
INSTANTIATE_TEST_SUITE_P(
    ServersThatLeadElsewhere, KSFTPStrayWalkTest,
    ::testing::Values(
        KSStrayWalkCase{"delete_trimmed_dots.txt", KSResultCode::Done,
                        {"DELE /victim/inside.txt", "RMD /victim"}, ""},
        KSStrayWalkCase{"delete_folder_link.txt", KSResultCode::Failed, {"DELE /victim/first.txt"},
                        "/other/deep"}));

// The exact commands of the single-command operations, and the server's refusal in the error.
TEST_F(KSFTPScriptedServerTest, RenameWaitsForTheGoAheadAndChmodSendsTheModeInOctal)
{
    // The server refuses RNFR at once. A client that did not wait for that reply would go on to
    // send RNTO, which the list of commands at the end would show.
    const QByteArray text = QByteArray(kScriptedCommands) + "DEFAULT RNFR 550 locked.txt: Permission denied.\n"
                            "DEFAULT SITE 200 SITE CHMOD command successful.\n" + kScriptedLogin;
    const KSFTPDialogue dialogue = KSFTPDialogue::parse(text);
    ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
    KSFakeFTPServer server(dialogue);
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    ASSERT_EQ(fs.setUserDict({{QStringLiteral("RemoteHostName"), server.host()},
                                 {QStringLiteral("Username"), QStringLiteral("guest")},
                                 {QStringLiteral("remotePassword"), QStringLiteral("secret")},
                                 {QStringLiteral("FTPPort"), QString::number(server.port())}}),
              QString());
    auto rootRep = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, server.host(), &fs);
    fs.setRootRep(rootRep);
    const KSFileRepPtr docs = fs.directoryForPath(QStringLiteral("/docs"));
    auto locked = KSFileRep::make<KSFTPFileRep>(KSFileType::PlainFile, QStringLiteral("locked.txt"), &fs);
    docs->addFileRep(locked);

    const Outcome renamed = launch(panel, KSOperationCode::Rename, [&](const QString& key) {
        return KSFTPOperation::changeName(&fs, locked.get(), QStringLiteral("open.txt"), key);
    });
    // The reply of the server has to appear word for word in the error, with its code and its full
    // stop.
    EXPECT_EQ(renamed.result, KSResultCode::Failed);
    EXPECT_TRUE(renamed.text.contains(QStringLiteral("550 locked.txt: Permission denied."))) << renamed.text.toStdString();
    const Outcome chmodded = launch(panel, KSOperationCode::SetPermissions, [&](const QString& key) {
        return KSFTPOperation::setPerms(&fs, 0644, locked.get(), false, 0777, key);
    });
    EXPECT_EQ(chmodded.result, KSResultCode::Done) << chmodded.text.toStdString();
    // The top folder has no folder above it to be removed from.
    const Outcome top = launch(panel, KSOperationCode::Destroy, [&](const QString& key) {
        return KSFTPOperation::fileOp(&fs, KSOperationCode::Destroy, rootRep.get(), rootRep.get(), key);
    });
    // A folder is removed from the one above it, and the root has none. The request fails with its
    // own message before any folder change is sent, as the list of commands below confirms.
    EXPECT_EQ(top.result, KSResultCode::Failed);
    EXPECT_TRUE(top.text.contains(QStringLiteral("no folder above it"))) << top.text.toStdString();

    QList<QByteArray> commands;
    for (const QByteArray& line : server.clientLines())
        if (line.startsWith("CWD") || line.startsWith("RN") || line.startsWith("SITE"))
            commands.append(line);
    // There is no RNTO after the refused RNFR. Each operation changes to /docs by itself and then
    // uses the bare name. The mode 0644 goes out as the digits "644"; printed in decimal it would
    // be 420, which the server would take for another mode.
    EXPECT_EQ(commands, (QList<QByteArray>{"CWD /docs", "RNFR locked.txt", "CWD /docs", "SITE CHMOD 644 locked.txt"}));
}

// The process panel's kill while the server sits on a DELE: the operation ends as killed and
// sends nothing more (the folder's RMD in particular).
TEST_F(KSFTPScriptedServerTest, AKilledDeleteStopsWhereItWas)
{
    // The rule for DELE stands before the common commands, which have an answer of their own for
    // it. The client has to be left without a reply here, so that the kill meets an operation that
    // is waiting.
    const QByteArray text = QByteArray("ON DELE*\nSTALL\nEND-ON\n") + kScriptedCommands + "ON LIST*\n"
                            "S: 150 Opening ASCII mode data connection for file list.\n"
                            "DATA\n"
                            "-rw-r--r--   1 guest    staff          10 Oct 12  1998 first.txt\n"
                            "-rw-r--r--   1 guest    staff          10 Oct 12  1998 second.txt\n"
                            "END\n"
                            "S: 226 Transfer complete.\n"
                            "END-ON\n" + kScriptedLogin;
    const KSFTPDialogue dialogue = KSFTPDialogue::parse(text);
    ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
    KSFakeFTPServer server(dialogue);
    ASSERT_TRUE(server.isListening()) << server.error().toStdString();
    ASSERT_EQ(fs.setUserDict({{QStringLiteral("RemoteHostName"), server.host()},
                                 {QStringLiteral("Username"), QStringLiteral("guest")},
                                 {QStringLiteral("remotePassword"), QStringLiteral("secret")},
                                 {QStringLiteral("FTPPort"), QString::number(server.port())},
                                 {QStringLiteral("FTPPassiveConnection"), QStringLiteral("YES")}}),
              QString());
    auto rootRep = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, server.host(), &fs);
    fs.setRootRep(rootRep);
    fs.setDirCommand(QStringLiteral("LIST"));
    fs.setFtpStyle(KSFTPListingStyle::UnixWithoutTotal);
    fs.setIsPassive(true);
    const KSFileRepPtr victim = fs.directoryForPath(QStringLiteral("/victim"));

    // The steps of launch() are written out here, because launch() would wait for the end and
    // leave no room for the kill in between.
    auto target = std::make_shared<KSRecordingTarget>(/*endsEntry=*/true);
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::Destroy;
    entry->targetRep = target;
    const QString key = panel.addOp(entry, true, false);
    ASSERT_EQ(KSFTPOperation::fileOp(&fs, KSOperationCode::Destroy, victim.get(), victim.get(), key), 1);
    // Waits until the server has seen the first DELE. An earlier kill might end the operation
    // before it had anything to delete, and the test would then prove nothing.
    ASSERT_TRUE(ksSpinUntil([&] {
        for (const QByteArray& line : server.clientLines())
            if (line.startsWith("DELE"))
                return true;
        return false;
    }, 30000));
    // The running operation is found through its entry, the way the panel finds it. The shared
    // pointer keeps it alive through the call below, even if the worker ends at that moment.
    const std::shared_ptr<OpObjectProtocol> operation = entry->opObject();
    ASSERT_TRUE(operation);
    {
        // The kill is made with the progress lock held. The block gives the lock back before the
        // wait that follows, so that the worker can take it while it finishes.
        QMutexLocker lock(&KSProgressLock::mutex());
        operation->deallocateHandle();
    }
    ASSERT_TRUE(ksSpinUntil([&] { return target->finished; }, 30000));
    // Killed and not Failed: the broken connection is put down to the user's stop and not to an
    // error of the server.
    EXPECT_EQ(target->result, KSResultCode::Killed);
    // second.txt is never asked for, so the walk does not go on to the next entry after the kill.
    EXPECT_EQ(linesStartingWith(server, "DELE"), QList<QByteArray>{"DELE first.txt"});
    EXPECT_TRUE(linesStartingWith(server, "RMD").isEmpty());
}

} // namespace


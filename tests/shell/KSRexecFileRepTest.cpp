// The shell host's directory object: a "filelist" answer (the text ls wrote in front, then the
// uuencoded long listing) becomes the folder's children. The answers are made by the real
// programs (GNU ls, busybox ls, sharutils' and busybox's uuencode) over real folders.
#include "shell/KSRexecFileRep.h"

#include "model/KSFileSystemRep.h"
#include "support/KSRecordingProcessPanel.h"
#include "support/KSScriptedAlertPanel.h"
#include "util/KSCharacterEncoding.h"

#include "KSChildProcess.h"
#include "KSFixtureGTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// A file system with no host behind it: it supplies the separator, the encoding and a root, and
// the tests hand their answers to parseData() directly instead of sending commands.
class KSShellTestFileSystem : public KSFileSystemRep {
public:
    KSShellTestFileSystem()
    {
        setSeparatorString(QStringLiteral("/"));
        setSeparatorChar(QLatin1Char('/'));
        setCharacterEncoding(KSCharacterEncoding::UTF8);
        setRootRep(KSFileRep::make<KSRexecFileRep>(KSFileType::Directory, QStringLiteral("host"), this));
    }
    // A folder below the root (the root is always shown as present, whatever its listing says).
    KSFileRepPtr folder(const QString& name)
    {
        // The folder hangs under the root, so it has a parent and a full path like a folder that
        // was listed.
        KSFileRepPtr dir = KSFileRep::make<KSRexecFileRep>(KSFileType::Directory, name, this);
        rootRep()->addFileRep(dir);
        return dir;
    }
};

bool havePrograms()
{
    // Looks in /usr/bin, which is also on the PATH that answerOf() and encoded() give to their
    // shells.
    return ::access("/usr/bin/busybox", X_OK) == 0 && ::access("/usr/bin/uuencode", X_OK) == 0;
}

// What the host's shell answers to the listing command over that folder.
QByteArray answerOf(const QByteArray& command, const QString& folder)
{
    // After -c and the command, "sh" becomes $0 and the folder $1, so a path with spaces stays one
    // word where the command quotes "$1". The UTF-8 locale lets ls -q take the last letter of
    // "caf\xc3\xa9" as printable; in a plain C locale its two bytes would be shown as "?".
    const KSChildProcess::Outcome out = KSChildProcess::runExactly(
        {"/bin/sh", "-c", command, "sh", folder.toLocal8Bit()}, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC"});
    // Just -1 fails the test; an exit code of the pipe does not.
    EXPECT_NE(out.status, -1) << command.toStdString();
    // The answer ends with a NUL byte, as do the listings that the other tests build by hand.
    return out.output + '\0';
}

QByteArray encoded(const QByteArray& text)
{
    // The text goes in as an argument and is printed with '%s', so its percent signs and
    // backslashes stay as they are. An empty text gives a block with no content, as when the
    // listing program wrote nothing into the pipe. "l" is the name written into the block's
    // header.
    const KSChildProcess::Outcome out = KSChildProcess::runExactly(
        {"/bin/sh", "-c", "printf '%s' \"$1\" | uuencode l", "sh", text}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(out.status, 0);
    return out.output;
}

int modeOf(const QString& path)
{
    struct stat st {};
    // lstat() describes a link itself rather than its target.
    EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100644
    // becomes 0644.
    return int(st.st_mode & 07777);
}

QStringList childNames(const KSFileRep& dir)
{
    QStringList names = dir.fileDict().keys();
    // Sorted so that a comparison does not depend on the order of the dictionary's keys.
    names.sort();
    return names;
}

// The four bytes of the default contents are the size the listing test expects. A failed ASSERT
// leaves just this function, not the test that called it.
void createFile(const QString& path, const QByteArray& contents = "1234")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

// --- A folder of hostile names, listed by each ls and encoded by each uuencode ---------------

struct Lister {
    const char* name;
    const char* command;   // "$1" is the folder
    // Decides which names the test expects for the files with control characters.
    bool showsControlAsQuestionMark; // -q, and busybox ls always
};

class KSRexecFileRepRealTest : public ::testing::TestWithParam<Lister> {};

// Names that could mislead the parser or a shell. "arrow -> x" looks like a link with its target,
// "Oct 12 10:30 x" like the date column with a name behind it, "KS_PROMPT> " like a prompt, and
// spaces at the start or end belong to the name. The listing test and the quoting test both use
// the list.
const char* const kHostileNames[] = {
    "with space", "-leading", "it's", "quote\"d", "$dollar", "`tick`", "semi;colon", "*", "caf\xc3\xa9",
    "KS_PROMPT> ", "arrow -> x", "  two leading", "trailing ", "back\\slash", "Oct 12 10:30 x",
};

TEST_P(KSRexecFileRepRealTest, ListingGivesExactlyTheFolderEntries)
{
    KS_REQUIRE_PEER(havePrograms(), "busybox or uuencode (sharutils) is not installed");
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The folder's own name has a space, so the quoting of "$1" in the commands is put to use as
    // well.
    const QString path = tmp.filePath(QStringLiteral("list me"));
    ASSERT_TRUE(QDir().mkdir(path));
    QStringList expected;
    for (const char* name : kHostileNames) {
        createFile(path + '/' + q(name));
        expected << q(name);
    }
    // Control characters: a line feed and a tab, and a name ls shows as the same text as
    // another ("twin?x" beside "twin\nx").
    for (const char* name : {"line\nfeed", "tab\tchar", "twin\nx", "twin?x"})
        createFile(path + '/' + q(name));
    // In raw output "line\nfeed" spreads over two lines, and neither part may turn up as an entry:
    // "line" and "twin" are not among the expected names. With control characters shown as "?",
    // "twin\nx" is printed as "twin?x" and cannot be told from the file that really has that name.
    if (GetParam().showsControlAsQuestionMark) {
        // "twin?x" stands for two files: neither is taken. The others are shown with "?".
        expected << q("line?feed") << q("tab?char");
    } else {
        // Raw names: the one with a line feed is left out, the rest is exact.
        expected << q("tab\tchar") << q("twin?x");
    }
    ASSERT_TRUE(QDir(path).mkdir(QStringLiteral("sub dir")));
    // The target does not exist, and a listing line gives just its text, not its kind, so the
    // entry is expected as UnknownLink below.
    ASSERT_TRUE(QFile::link(QStringLiteral("target with space"), path + QStringLiteral("/link name")));
    expected << QStringLiteral("sub dir") << QStringLiteral("link name");
    // Same order as childNames() returns, so the two lists can be compared whole.
    expected.sort();

    KSShellTestFileSystem fs;
    KSFileRepPtr dir = fs.folder(QStringLiteral("list me"));
    // Two children from before the listing: one that it confirms, which must stay the same object
    // because pointers to it may be held elsewhere, and one that it does not have, which must go.
    const KSFileRepPtr keptFile = KSFileRep::make<KSRexecFileRep>(KSFileType::PlainFile, q("with space"), &fs);
    const KSFileRepPtr gone = KSFileRep::make<KSRexecFileRep>(KSFileType::PlainFile, q("gone"), &fs);
    dir->addFileRep(keptFile);
    dir->addFileRep(gone);

    const QByteArray answer = answerOf(GetParam().command, path);
    ASSERT_EQ(KSRexecFileRep::parseData(*dir, answer, KSOperationCode::LoadDirectory, &fs, path, false),
              KSRexecFileRep::Replaced)
        << answer.toStdString();
    EXPECT_EQ(childNames(*dir), expected);
    EXPECT_EQ(dir->fileWithName(q("with space")).get(), keptFile.get()) << "a known entry keeps its object";
    EXPECT_FALSE(dir->fileWithName(q("gone")));
    EXPECT_EQ(dir->permissions(), modeOf(path)) << "the \".\" line describes the folder itself";

    for (const auto& [name, child] : dir->fileDict().asKeyValueRange()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(child->filename(), name);
        EXPECT_EQ(child->parent(), dir.get());
        EXPECT_TRUE(child->modifyDate().isValid());
        EXPECT_FALSE(child->fileOwner().isEmpty());
        if (name == QLatin1String("sub dir")) {
            EXPECT_EQ(child->fileType(), KSFileType::Directory);
            // The listing gives the subfolder's name and attributes but not its contents, so it is
            // not Known until it is loaded itself.
            EXPECT_EQ(child->repStatus(), KSRepStatus::Stale);
            // ls prints a size for the folder entry itself, which is not taken over. A folder gets
            // its size from a size count, as in the completions test.
            EXPECT_EQ(child->fSize(), -1);
        } else if (name == QLatin1String("link name")) {
            EXPECT_EQ(child->fileType(), KSFileType::UnknownLink);
            EXPECT_EQ(child->linkTo(), QStringLiteral("target with space"));
        } else {
            EXPECT_EQ(child->fileType(), KSFileType::PlainFile);
            // The length of "1234", which createFile() writes by default.
            EXPECT_EQ(child->fSize(), 4);
            EXPECT_EQ(child->repStatus(), KSRepStatus::Known);
            // An entry shown as "line?feed" has no file of that name on disk, so there is no mode
            // to compare it with. "twin?x" in raw output does exist and is compared.
            if (QFileInfo::exists(path + '/' + name))
                EXPECT_EQ(child->permissions(), modeOf(path + '/' + name));
        }
        // True for the one name that has bytes above 0x7f, false for the rest.
        EXPECT_EQ(child->isUpperAscii(), name == q("caf\xc3\xa9"));
    }
}

// Pairs of a listing program and an encoder. The last one changes into the folder and lists it
// without naming it, while the others pass the path to ls. Each has -a, because the "." line is
// what gives the folder its own permissions.
INSTANTIATE_TEST_SUITE_P(
    Listers, KSRexecFileRepRealTest,
    ::testing::Values(Lister{"gnu_ls_q_sharutils", "/bin/ls -laq -- \"$1\" | uuencode l", true},
                      Lister{"gnu_ls_raw_sharutils", "/bin/ls -la -- \"$1\" | uuencode l", false},
                      Lister{"gnu_ls_q_busybox_uuencode", "/bin/ls -laq -- \"$1\" | busybox uuencode l", true},
                      Lister{"busybox_ls_sharutils", "busybox ls -la \"$1\" | uuencode l", true},
                      Lister{"busybox_ls_busybox_uuencode", "cd \"$1\" && busybox ls -la | busybox uuencode l", true}),
    [](const ::testing::TestParamInfo<Lister>& info) { return std::string(info.param.name); });

// --- Answers that are no plain listing ------------------------------------------------------

TEST(KSRexecFileRep, ErrorTextAndMissingListingsBecomeTheFolderStatus)
{
    KS_REQUIRE_PEER(havePrograms(), "busybox or uuencode (sharutils) is not installed");
    // A well-formed listing with one file. Where it is taken, "notes.txt" replaces the child "old"
    // and the count stays 1.
    const QByteArray oneFile =
        encoded("total 4\n-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\n");
    // Text in front of a listing is no failure in itself: "Input/output error" and "whatever"
    // still give Replaced, while "Permission denied" in front of an empty listing makes the folder
    // Unreadable. Where no listing with a "total" line was decoded, the child "old" stays.
    const struct {
        const char* what;
        QByteArray answer;
        // 3 loads a folder. 35 is used on a link of unknown kind: a listing with a "total" line
        // turns it into a Directory, a single line without one into a FileLink.
        int opcode;
        int result;
        int status;        // of the folder afterwards (a link, as any entry that is no folder, stays at 1)
        int children;      // -1: unchanged (the one child "old")
        const char* error; // the failure status text, via the parse's error text
        int type;          // of the folder afterwards
    } cases[] = {
        {"a listing", oneFile + '\0', 3, KSRexecFileRep::Replaced, KSRepStatus::New, 1, "", KSFileType::Directory},
        {"error text in front of a listing", "ls: .x: Input/output error\n" + oneFile + '\0', 3,
         KSRexecFileRep::Replaced, KSRepStatus::New, 1, "", KSFileType::Directory},
        {"unclassified error in front of an empty listing", "ls: whatever\n" + encoded("total 0\n") + '\0', 3,
         KSRexecFileRep::Replaced, KSRepStatus::New, 0, "", KSFileType::Directory},
        {"permission denied in front of an empty listing",
         "ls: cannot open directory 'x': Permission denied\n" + encoded("total 0\n") + '\0', 3,
         KSRexecFileRep::HostError, KSRepStatus::Unreadable, 0, "", KSFileType::Directory},
        {"error in front of no listing at all",
         "ls: cannot access 'x': No such file or directory\n" + encoded("") + '\0', 3, KSRexecFileRep::NotRead,
         KSRepStatus::New, -1, "", KSFileType::Directory},
        {"no encoded block", "sh: 1: Syntax error: end of file unexpected\n", 3, KSRexecFileRep::HostError, KSRepStatus::Failed, -1,
         "", KSFileType::Directory},
        // A program the listing needs that the host could not run: a failure, not a folder gone.
        {"uuencode not found", "sh: 1: uuencode: not found\n", 3, KSRexecFileRep::HostError, KSRepStatus::Failed, -1,
         "The host could not run \"uuencode\", which listing a folder needs (the shell said: sh: 1: uuencode: not "
         "found). Its path is set in the connection's settings.",
         KSFileType::Directory},
        {"ls not found in front of the block of nothing", "bash: ls: command not found\n" + encoded("") + '\0', 3,
         KSRexecFileRep::HostError, KSRepStatus::Failed, -1,
         "The host could not run \"ls\", which listing a folder needs (the shell said: bash: ls: command not found). "
         "Its path is set in the connection's settings.",
         KSFileType::Directory},
        {"decoded text without total", encoded("not a listing\nsecond\n") + '\0', 3, KSRexecFileRep::NotRead,
         KSRepStatus::Failed, -1, "not a listing", KSFileType::Directory},
        {"a link whose target is a file", encoded("-rw-r--r-- 1 a b 1 Oct 12 10:30 x\n") + '\0', 35,
         KSRexecFileRep::NotRead, KSRepStatus::Known, -1, "", KSFileType::FileLink},
        {"a link whose target is a folder", oneFile + '\0', 35, KSRexecFileRep::Replaced, KSRepStatus::Known, 1, "",
         KSFileType::Directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KSShellTestFileSystem fs;
        KSFileRepPtr dir = fs.folder(QStringLiteral("x"));
        dir->setFileType(c.opcode == 35 ? KSFileType::UnknownLink : KSFileType::Directory);
        // New is the starting point, so a row for opcode 3 that expects New after NotRead says
        // that the parse left the status alone.
        dir->setRepStatus(KSRepStatus::New, false);
        // Shows whether the parse touched the children: rows with -1 check for this one by name,
        // not just by count.
        dir->addFileRep(KSFileRep::make<KSRexecFileRep>(KSFileType::PlainFile, QStringLiteral("old"), &fs));
        QString error;
        EXPECT_EQ(KSRexecFileRep::parseData(*dir, c.answer, c.opcode, &fs, QStringLiteral("/x"), false, &error),
                  c.result);
        EXPECT_EQ(dir->repStatus(), c.status);
        EXPECT_EQ(dir->fileType(), c.type);
        EXPECT_EQ(error, q(c.error));
        if (c.children < 0)
            EXPECT_EQ(childNames(*dir), QStringList{QStringLiteral("old")});
        else
            EXPECT_EQ(dir->childCount(), c.children);
    }
}

// What each shell of the matrix says when it cannot run a program of a pipe (read from them),
// and complaints that are the program's own, about the folder.
TEST(KSRexecFileRep, AProgramTheShellCouldNotRunIsNamed)
{
    // The paths contain a space, so a program cannot be found by cutting the message into words.
    const QStringList programs{q("/h/b d/uuencode"), q("/h/b d/ls")};
    // Shells put the program before or after their complaint. In the second row the messages of
    // both sides of the pipe have run together, and uuencode, first in the text and in the list,
    // is expected. "/h/b d/lsx" must not match "/h/b d/ls", a bare "uuencode" is not the path from
    // the list, and a quoted folder name that reads like a complaint does not count.
    const struct {
        const char* text;
        const char* program; // nullptr: none
    } cases[] = {
        {"/usr/bin/dash: 1: /h/b d/uuencode: not found\n", "/h/b d/uuencode"},
        {"/usr/bin/dash: 1: /usr/bin/dash: 1: /h/b d/uuencode: not found/h/b d/ls: not found\n", "/h/b d/uuencode"},
        {"bash: /h/b d/uuencode: No such file or directory\n", "/h/b d/uuencode"},
        {"bash: /h/b d/ls: command not found\n", "/h/b d/ls"},
        {"sh: /h/b d/ls: not found\n", "/h/b d/ls"},
        {"E: /usr/bin/mksh: <stdin>[1]: /h/b d/uuencode: inaccessible or not found\n", "/h/b d/uuencode"},
        {"E: /usr/bin/mksh: <stdin>[1]: /h/b d/ls: can't execute: Permission denied\n", "/h/b d/ls"},
        {"zsh: no such file or directory: /h/b d/uuencode\n", "/h/b d/uuencode"},
        {"zsh: command not found: /h/b d/ls", "/h/b d/ls"},
        {"zsh: permission denied: /h/b d/ls\r\n", "/h/b d/ls"},
        {"sh: 1: /h/b d/uuencode: Permission denied\n", "/h/b d/uuencode"},
        // ls's own words about the folder, and programs other than the listing's.
        {"/h/b d/ls: cannot access '/x': No such file or directory\n", nullptr},
        {"ls: cannot open directory '/h/b d/uuencode: not found': Permission denied\n", nullptr},
        {"ls: /x: No such file or directory\n", nullptr},
        {"zsh: command not found: /h/b d/lsx\n", nullptr},
        {"sh: 1: uuencode: not found\n", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QString> missing = KSRexecFileRep::missingProgramIn(q(c.text), programs);
        if (c.program) {
            // An ASSERT, because the next line dereferences the value.
            ASSERT_TRUE(missing.has_value());
            EXPECT_EQ(missing->toStdString(), c.program);
        } else {
            // The text behind << is evaluated only when the expectation fails, which means that
            // there is a value to read.
            EXPECT_FALSE(missing.has_value()) << missing->toStdString();
        }
    }
}

TEST(KSRexecFileRep, NoAnswerAtAllIsAnInternalError)
{
    // Collects the alerts instead of showing them. It is declared first so that it is in place
    // when parseData() raises one.
    KSScriptedAlertPanel alerts;
    KSShellTestFileSystem fs;
    KSFileRepPtr dir = fs.folder(QStringLiteral("x"));
    // Set to Known so that the change to Stale shows.
    dir->setRepStatus(KSRepStatus::Known, false);
    EXPECT_EQ(KSRexecFileRep::parseData(*dir, QByteArray(), 3, &fs, QStringLiteral("/x"), false),
              KSRexecFileRep::NotRead);
    // An empty answer is told apart from text without an encoded block: that one is the host's
    // failure and gives Failed, with no part in this alert.
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Stale);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("Internal Error"));
    EXPECT_EQ(alerts.alerts.first().message, QStringLiteral("Failed to load %1").arg(dir->fullPath()));
}

TEST(KSRexecFileRep, ReloadKeepsObjectsKindsAndLoadedFolders)
{
    KS_REQUIRE_PEER(havePrograms(), "busybox or uuencode (sharutils) is not installed");
    KSShellTestFileSystem fs;
    KSFileRepPtr dir = fs.folder(QStringLiteral("x"));
    const QByteArray first = encoded("total 8\n"
                                     "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 loaded\n"
                                     "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 mount\n"
                                     "-rw-r--r--   1 owner    staff          10 Oct 12 10:30 file\n")
        + '\0';
    ASSERT_EQ(KSRexecFileRep::parseData(*dir, first, 3, &fs, QStringLiteral("/x"), false), KSRexecFileRep::Replaced);
    const KSFileRepPtr loaded = dir->fileWithName(QStringLiteral("loaded"));
    const KSFileRepPtr mount = dir->fileWithName(QStringLiteral("mount"));
    const KSFileRepPtr file = dir->fileWithName(QStringLiteral("file"));
    ASSERT_TRUE(loaded && mount && file);
    EXPECT_EQ(loaded->repStatus(), KSRepStatus::Stale);
    // Stands for a load of this folder, and the next line for a mount found there. A "d" line in a
    // listing can say neither, so the second listing has to leave both facts alone.
    loaded->setRepStatus(KSRepStatus::Known, false);
    mount->setFileType(KSFileType::RemoteMount);

    // The same names with another owner, mode, date or size, so the kept objects have to take over
    // the new values.
    const QByteArray second = encoded("total 8\n"
                                      "drwx------   2 other    wheel        4096 Oct 13 11:00 loaded\n"
                                      "drwxr-xr-x   2 owner    staff        4096 Oct 12 10:30 mount\n"
                                      "-rwxr-xr-x   1 owner    staff          20 Oct 12 10:30 file\n")
        + '\0';
    ASSERT_EQ(KSRexecFileRep::parseData(*dir, second, 3, &fs, QStringLiteral("/x"), false), KSRexecFileRep::Replaced);
    EXPECT_EQ(dir->fileWithName(QStringLiteral("loaded")).get(), loaded.get());
    EXPECT_EQ(dir->fileWithName(QStringLiteral("file")).get(), file.get());
    EXPECT_EQ(loaded->repStatus(), KSRepStatus::Known) << "a loaded folder stays loaded";
    // "drwx------" gives the owner all three bits and nobody else any, which is 0700.
    EXPECT_EQ(loaded->permissions(), 0700);
    EXPECT_EQ(loaded->fileOwner(), QStringLiteral("other"));
    EXPECT_EQ(mount->fileType(), KSFileType::RemoteMount) << "a listing does not reset a mount point";
    // The x bits of the second listing turn the plain file into an executable one: the type of a
    // file follows the listing, unlike that of the mount point.
    EXPECT_EQ(file->fileType(), KSFileType::Executable);
    EXPECT_EQ(file->fSize(), 20);
}

TEST(KSRexecFileRep, SelfLineOfTheRootChangesNothingAndDotDotIsSkipped)
{
    KS_REQUIRE_PEER(havePrograms(), "busybox or uuencode (sharutils) is not installed");
    KSShellTestFileSystem fs;
    KSFileRep& root = *fs.rootRep();
    // Mode and owner differ from those of the "." line below, so a change made by the listing
    // would show. For a folder below the root, that line does set the permissions.
    root.setPermissions(0755);
    root.setFileOwner(QStringLiteral("root"));
    const QByteArray answer = encoded("total 8\n"
                                      "drwx------   2 someone  staff        4096 Oct 12 10:30 .\n"
                                      "drwx------   2 someone  staff        4096 Oct 12 10:30 ..\n"
                                      "-rw-r--r--   1 owner    staff          10 Oct 12 10:30 file\n")
        + '\0';
    ASSERT_EQ(KSRexecFileRep::parseData(root, answer, 3, &fs, QStringLiteral("/"), false), KSRexecFileRep::Replaced);
    EXPECT_EQ(childNames(root), QStringList{QStringLiteral("file")});
    EXPECT_EQ(root.permissions(), 0755);
    EXPECT_EQ(root.fileOwner(), QStringLiteral("root"));
}

// --- The end of a load or a size count -----------------------------------------------------

TEST(KSRexecFileRep, CompletionsFoldTheResultIntoTheObject)
{
    KS_REQUIRE_PEER(havePrograms(), "busybox or uuencode (sharutils) is not installed");
    // Holds the process entries that the loop adds; the last check of each row asks it whether the
    // entry is gone.
    KSRecordingProcessPanel panel;
    const QByteArray listing =
        encoded("total 4\n-rw-r--r--   1 owner    staff        1234 Oct 12 10:30 notes.txt\n") + '\0';
    const QByteArray denied = "ls: cannot open directory '.': Permission denied\n" + encoded("total 0\n") + '\0';
    // After Done, the answer decides whether a folder ends Known or Unreadable; Failed gives Stale
    // and Killed gives FailedFatally. A link (35) ends Known in each of its rows and becomes a
    // FileLink unless a listing came with Done: in the row with Failed a listing is passed too,
    // and it is ignored.
    const struct {
        const char* what;
        int op;
        int startType;
        int retCode;
        QVariant data;
        int status;   // afterwards
        int type;     // afterwards
        int children;
        double size;  // afterwards; -2: not checked
    } cases[] = {
        {"a folder loaded", 3, KSFileType::Directory, KSResultCode::Done, listing, KSRepStatus::Known,
         KSFileType::Directory, 1, -2},
        {"a folder the host refuses", 3, KSFileType::Directory, KSResultCode::Done, denied, KSRepStatus::Unreadable,
         KSFileType::Directory, 0, -2},
        {"a failed load", 3, KSFileType::Directory, KSResultCode::Failed, QVariant(), KSRepStatus::Stale,
         KSFileType::Directory, 0, -2},
        {"a killed load", 3, KSFileType::Directory, KSResultCode::Killed, QVariant(), KSRepStatus::FailedFatally,
         KSFileType::Directory, 0, -2},
        {"a link leading to a folder", 35, KSFileType::UnknownLink, KSResultCode::Done, listing, KSRepStatus::Known,
         KSFileType::Directory, 1, -2},
        {"a link without an answer", 35, KSFileType::UnknownLink, KSResultCode::Done, QVariant(),
         KSRepStatus::Known, KSFileType::FileLink, 0, -2},
        {"a link whose load failed", 35, KSFileType::UnknownLink, KSResultCode::Failed, listing, KSRepStatus::Known,
         KSFileType::FileLink, 0, -2},
        {"a size count of 12 blocks", 11, KSFileType::Directory, KSResultCode::Done, QStringLiteral("12\n"),
         KSRepStatus::Known, KSFileType::Directory, 0, 12 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KSShellTestFileSystem fs;
        // The size count answers in blocks of this size: "12\n" is 12 * 512 = 6144 bytes in the
        // last row.
        fs.setDirBlockSize(512);
        KSFileRepPtr rep = fs.folder(QStringLiteral("x"));
        rep->setFileType(c.startType);
        // A size count runs on a folder that is Known and must leave it so. A load starts from
        // Loading, and its completion has to lead out of that state whatever the return code is.
        rep->setRepStatus(c.op == 11 ? KSRepStatus::Known : KSRepStatus::Loading, false);
        // operationFinished() gets a key, the data and the return code but no operation code, so
        // what has ended is known through this entry.
        auto entry = std::make_shared<KSProcessEntry>();
        entry->op = c.op;
        entry->targetRep = rep;
        const QString key = panel.addOp(entry, false, false);
        rep->operationFinished(key, c.data, c.retCode);
        EXPECT_EQ(rep->repStatus(), c.status);
        EXPECT_EQ(rep->fileType(), c.type);
        EXPECT_EQ(rep->childCount(), c.children);
        if (c.size != -2)
            EXPECT_EQ(rep->fSize(), c.size);
        EXPECT_FALSE(panel.processCellWithKey(key)) << "the process entry ends";
    }
}

TEST(KSRexecFileRep, QuotedNameIsTheShellsWord)
{
    KSShellTestFileSystem fs;
    for (const char* name : kHostileNames) {
        SCOPED_TRACE(name);
        // The object stands alone, outside the folder tree; its name and its file system are
        // enough for the quoted name.
        KSRexecFileRep rep(KSFileType::PlainFile, q(name), &fs);
        // The quoted name goes into the command with no quotes around it, so its own have to hold.
        // If "with space" were split, printf would use '%s' twice and print "withspace"; a bare
        // "*" would become the names of the files in the current folder.
        const KSChildProcess::Outcome out = KSChildProcess::runExactly(
            {"/bin/sh", "-c", "printf '%s' " + rep.opfilename().toUtf8()}, {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(out.output, QByteArray(name));
    }
}

} // namespace

// Shell file operations on every shell of the matrix: each operation runs through its
// launcher on a worker, over a real local shell reached through pipes, and each test looks at
// the folder on disk afterwards (the whole tree, so that a command touching anything else is
// seen). The chmod mode text and the volume answer are tested on their own.
#include "../support/KSEventLoop.h"
#include "../support/KSRecordingProcessPanel.h"
#include "../support/KSScriptedAlertPanel.h"
#include "KSChildProcess.h"
#include "KSFixtureGTest.h"
#include "KSLocalShellFileSystem.h"
#include "KSLocalShellPeer.h"

#include "engine/KSFileHandle.h"
#include "model/KSCodes.h"
#include "model/KSProcessPanelInterface.h"
#include "model/KSProgressLock.h"
#include "shell/KSCommandTemplate.h"
#include "shell/KSRexecFSInfo.h"
#include "shell/KSRexecFileRep.h"
#include "shell/KSRexecMultipleRep.h"
#include "shell/KSRexecOperation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>

using Code = KSOperationCode;
using Result = KSResultCode;

// Readable failures.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Turns a UTF-8 literal into a QString. The names with raw bytes, such as caf\xc3\xa9, depend on
// this decoding; on the way to disk the fixture's helpers turn them back into bytes with
// QFile::encodeName.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// --- The chmod mode text ----------------------------------------------------------------------

TEST(KSRexecPermString, AbsoluteWithoutMaskSymbolicOnlyForTheChangeableBits)
{
    // The mask marks the bits that must stay as they are, not those to change: mask 0 means that
    // the whole mode is set, 07777 that nothing is.
    struct Case {
        int mode;
        int mask;
        const char* text;
    };
    // With nothing to keep the text is octal. Otherwise a class whose bits may all change, its
    // special bit included, is written with "=", and a class with a kept bit with "+" and "-",
    // because "=" would clear that bit too. For 0755 with mask 07000 that gives
    // "u+rwx,go+rx,go-w"; for 0644 with mask 0007 the others' rwx bits are kept, so only "o-t" is
    // said of them. A mask of 07777 gives an empty text.
    const Case cases[] = {
        {0755, 0, "755"},
        {04755, 0, "4755"},
        {0, 0, "000"},
        {07777, 0, "7777"},
        {0644, 0007, "u=rw,g=r,o-t"},
        {0777, 0007, "ug=rwx,o-t"},
        {0755, 07000, "u+rwx,go+rx,go-w"},
        {0664, 07000, "ug+rw,ug-x,o+r,o-wx"},
        {0777, 07000, "a+rwx"},
        {0100, 0777, "ug-s,o-t"},
        {04100, 0777, "u+s,g-s,o-t"},
        {0666, 07000, "a+rw,a-x"},
        {0640, 07777, ""},
        // Whole classes that agree are written together, with "=".
        {0770, 0, "770"},
        {0550, 01007, "ug=rx"},
        {0555, 00000 | 02070, "uo=rx"},
        // Bits outside the mode's twelve are no mode bits.
        {0100644, 0, "644"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::asprintf("mode %o mask %o", c.mode, c.mask).toStdString());
        EXPECT_EQ(KSRexecOperation::getPermString(c.mode, c.mask), q(c.text));
    }
}

// Every text chmod is given sets the changeable bits to the mode and leaves the others.
TEST(KSRexecPermString, ChmodMakesEveryChangeableBitAsTheModeSaysAndKeepsTheRest)
{
    // Checks the text by its effect: a real file is put into a start mode, /bin/chmod is run with
    // the text, and the mode read back is compared with one worked out from start, mode and mask.
    // The nine masks, eight modes and three starts make 216 runs.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray native = QFile::encodeName(path);
    const int masks[] = {0, 07000, 0777, 0007, 0070, 0700, 04044, 01111, 06000};
    const int modes[] = {0644, 0755, 04711, 02640, 01777, 0, 07777, 0123};
    // The starts 07777 and 0 show the two possible mistakes: with all bits set a bit wrongly kept
    // is seen, with none set a bit wrongly added.
    const int starts[] = {0600, 07777, 0};
    for (int mask : masks)
        for (int mode : modes)
            for (int start : starts) {
                SCOPED_TRACE(QString::asprintf("mode %o mask %o start %o", mode, mask, start).toStdString());
                // The start mode is set again in every round, since the chmod of the round before
                // has changed the file.
                ASSERT_EQ(::chmod(native.constData(), mode_t(start)), 0);
                const QString text = KSRexecOperation::getPermString(mode, mask);
                if (text.isEmpty()) {
                    // An empty text means that there is nothing to change, which is right for a
                    // mask of all twelve bits alone. None of the masks above is that wide, so an
                    // empty text in this loop makes the expectation fail instead of being skipped
                    // silently.
                    EXPECT_EQ(mask & 07777, 07777);
                    continue;
                }
                QString output;
                ASSERT_EQ(KSChildProcess::run(QStringLiteral("/bin/chmod"), {text, path}, &output), 0)
                    << text.toStdString() << output.toStdString();
                struct stat st;
                ASSERT_EQ(::stat(native.constData(), &st), 0);
                // Kept bits come from the start, the others from the mode. Start 07777, mask 07000
                // and mode 0644 give 07000 | 0644 = 07644; start 0600, mask 0777 and mode 04711
                // give 0600 | 04000 = 04600.
                EXPECT_EQ(int(st.st_mode & 07777), (start & mask) | (mode & ~mask & 07777))
                    << text.toStdString();
            }
}

// The parser is tried without a shell on the kinds of answer it can meet: bytes with a closing
// NUL, plain bytes, a string with a leading space, an error message, an empty answer and no value
// at all. Whatever does not begin with a number that fits counts as 0 blocks.
TEST(KSRexecFSInfo, TheFreeBlocksAreTheNumberTheAnswerBeginsWith)
{
    struct Case {
        QVariant data;
        uint32_t blocks;
    };
    // The byte arrays that end in a NUL are given their length, as the constructor would otherwise
    // stop at that NUL. 4294967295 is the largest value 32 bits hold and comes through whole;
    // 99999999999 does not fit and gives 0, not a wrapped number.
    const Case cases[] = {
        {QByteArray("123456\n\0", 8), 123456u},
        {QByteArray("42"), 42u},
        {QString(QStringLiteral(" 7\n")), 7u},
        {QByteArray("\0", 1), 0u},
        {QByteArray("df: /x: No such file or directory\n\0", 36), 0u},
        {QByteArray("99999999999\n"), 0u},
        {QByteArray("4294967295\n"), 4294967295u},
        {QVariant(), 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.toString().toStdString());
        EXPECT_EQ(KSRexecFSInfo::availableBlocksIn(c.data), c.blocks);
    }
}

// --- On real shells ----------------------------------------------------------------------------

struct Outcome {
    // Whether the launcher accepted the operation. When it is false nothing was waited for and the
    // other fields keep their defaults, so a test looks at this before it trusts the result.
    bool started = false;
    int result = 0;
    QString text;
    QVariant data;
};

// The rep an operation reports to: it records the answer as it came.
class KSAnswerTarget : public KSGenericRep {
public:
    // Called with the final answer of an operation. It keeps a copy for the waiting launch() and
    // then passes the call on, so that the base class still does its own part of finishing.
    void operationFinished(const QString& key, const QVariant& answer, int retCode) override
    {
        finished = true;
        result = retCode;
        data = answer;
        // Answers come as bytes or as a string, depending on the command. The text form serves the
        // message checks; the untouched value stays in data, because parseData needs the bytes as
        // they came.
        text = answer.typeId() == QMetaType::QByteArray ? QString::fromUtf8(answer.toByteArray()) : answer.toString();
        KSGenericRep::operationFinished(key, answer, retCode);
    }
    bool finished = false;
    int result = 0;
    QString text;
    QVariant data;
};

// Names a listing or a user may hand over, each of which breaks an unquoted command line.
const char* const kHostileNames[] = {
    "plain.txt", "with space", "it's", "say \"hi\"", "$HOME", "$(touch pwned)", "`touch pwned`", "a;touch pwned",
    "*", "line\nfeed", "-rf", "--", "-e", "back\\slash", "tab\there", "~user", "#comment", "caf\xc3\xa9",
    "a|b&c>d<e", "{a,b}", "!bang", "trailing ", "\xe6\x97\xa5\xe6\x9c\xac",
};

// Runs its tests once for each shell in kShells. A test prepares files directly on disk, describes
// them to the file system with reps made by entry(), dir() and newRep(), starts an operation
// through launch() or fileOp(), and then compares tree() with what it expects. The disk helpers do
// not go through the shell, so a fault in a command cannot hide itself in the check.
class KSRexecOperationShellTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        KS_REQUIRE_PEER(KSLocalShellPeer::isInstalled(q(GetParam())),
                        std::string(GetParam()) + " is not installed (scripts/install-deps.sh installs it)");
        ASSERT_TRUE(m_tmp.isValid());
        // The host folder lies one level below the temporary folder. Tests can so put helper
        // folders and logs beside it without tree() listing them, and can look there for files a
        // command made in the wrong place.
        m_host = m_tmp.path() + QStringLiteral("/host");
        ASSERT_TRUE(QDir().mkpath(m_host));
        startFileSystem();
        m_programs.compressPath = QStringLiteral("gzip");
        m_programs.uncompressPath = QStringLiteral("gunzip");
        // With -k df counts in units of 1024 bytes, and with -P it prints the portable format, one
        // line for each file system, however long the device name is.
        m_programs.dfCommand = QStringLiteral("df -kP");
        m_programs.lsFlags = QStringLiteral("-la");
    }

    // The file system is missing when SetUp ended before startFileSystem(), for instance because
    // the shell is not installed, hence the test for null.
    void TearDown() override
    {
        if (m_fs)
            m_fs->closeConnection();
    }

    // Replaces the file system, with settings and root as new; overridden templates are gone
    // afterwards. Reps made earlier were given a pointer to the old file system, so they must not
    // be used after this call. That is why the test tables make their reps inside lambdas that run
    // later.
    void startFileSystem(bool asNobody = false)
    {
        if (m_fs)
            m_fs->closeConnection();
        m_fs = std::make_unique<KSLocalShellFileSystem>(q(GetParam()));
        // 65534 is the usual number of the user and group nobody. It is set straight after
        // construction, before an operation has had a shell started. Switching to another user
        // needs root, which the callers check first.
        if (asNobody)
            m_fs->runAs(65534, 65534);
        m_fs->setHandleWaitInterval(std::chrono::milliseconds(20));
        // A new root starts without children, so entry() finds no reps left over from the file
        // system before.
        auto root = KSFileRep::make<KSRexecFileRep>(KSFileType::Directory, QStringLiteral("/"), m_fs.get());
        m_fs->setRootRep(root);
    }

    // A template of the connection's settings replaced, as a saved setting would.
    void overrideTemplate(const QString& name, const QString& format, const QString& resultObject)
    {
        // The settings are nested maps, and value() and toMap() hand out copies. The changed inner
        // map therefore has to be put back into the outer one, and the outer one back into the
        // file system, or the change would be lost. The other templates stay as they were.
        QVariantMap config = m_fs->configDict();
        QVariantMap commands = config.value(QStringLiteral("Commands")).toMap();
        // result_object says in which form the answer is delivered: "string" for text, "data" for
        // bytes.
        commands.insert(name, QVariantMap{{QStringLiteral("command_format"), format},
                                          {QStringLiteral("result_object"), resultObject}});
        config.insert(QStringLiteral("Commands"), commands);
        m_fs->setConfigDict(config);
    }

    // An empty path names the host folder itself, without a trailing slash. The rest is joined as
    // it stands: a name such as ".." is not resolved here.
    QString hostPath(const QString& relative) const
    {
        return relative.isEmpty() ? m_host : m_host + QLatin1Char('/') + relative;
    }

    // The directory rep of a folder under the host folder.
    KSFileRepPtr dir(const QString& relative = QString())
    {
        // Nothing is looked up on disk, so this also gives a rep for a folder that does not exist,
        // which the failure tests use. The rep is marked as known, as if it had been listed, and
        // the tests add the children by hand.
        KSFileRepPtr rep = m_fs->directoryForPath(hostPath(relative));
        rep->setRepStatus(KSRepStatus::Known, false);
        return rep;
    }

    // Gives the rep of an entry and makes it when its folder does not know it yet. The disk is not
    // asked, so a missing file has a rep as well. The type counts only for a rep made here; one
    // already known is returned with the type it has.
    KSFileRepPtr entry(const QString& relative, int type = KSFileType::PlainFile)
    {
        const QFileInfo info(hostPath(relative));
        // QFileInfo gives "." as the path of a bare name. "a.txt" therefore belongs to the host
        // folder itself, while "dir/inner.txt" belongs to "dir".
        KSFileRepPtr parent = dir(QFileInfo(relative).path() == QLatin1String(".") ? QString() : QFileInfo(relative).path());
        // Looking first keeps one rep per name in the folder; adding a second would leave two
        // children for the same file.
        if (KSFileRepPtr known = parent->fileWithName(info.fileName()))
            return known;
        auto rep = KSFileRep::make<KSRexecFileRep>(type, info.fileName(), m_fs.get());
        rep->setRepStatus(KSRepStatus::Known, false);
        parent->addFileRep(rep);
        return rep;
    }

    // What probing would have found on this machine.
    void applyPrograms()
    {
        // launch() copies m_programs over the file system's settings before each operation, so a
        // test changes m_programs and not the file system. A value set on the file system directly
        // would be overwritten here.
        m_fs->setLsPath(m_programs.lsPath);
        m_fs->setLsFlags(m_programs.lsFlags);
        m_fs->setLinkFlag(m_programs.linkFlag);
        m_fs->setUuencodePath(m_programs.uuencodePath);
        m_fs->setCpPath(m_programs.cpPath);
        m_fs->setCpFlags(m_programs.cpFlags);
        m_fs->setChmodPath(m_programs.chmodPath);
        m_fs->setChgrpPath(m_programs.chgrpPath);
        m_fs->setDfCommand(m_programs.dfCommand);
        m_fs->setUsesLongDF(m_programs.usesLongDF ? 1 : 0);
        m_fs->setCompressPath(m_programs.compressPath);
        m_fs->setUncompressPath(m_programs.uncompressPath);
    }

    // Runs one operation from start to answer. It registers an entry with the panel, hands the
    // entry's key to the launcher, and spins the event loop until the answer reaches the target.
    // Because it waits, a test can look at the disk as soon as it returns.
    Outcome launch(int op, const std::function<int(const QString&)>& launcher)
    {
        applyPrograms();
        auto target = std::make_shared<KSAnswerTarget>();
        auto cell = std::make_shared<KSProcessEntry>();
        cell->op = op;
        // The entry carries the target that receives the answer. Without it operationFinished()
        // would not reach the object the loop below waits for.
        cell->targetRep = target;
        const QString key = m_panel.addOp(cell, true, false);
        Outcome outcome;
        // A launcher returns 0 when it refuses to start. No answer would then come, so waiting for
        // one would last the full minute and fail.
        outcome.started = launcher(key) != 0;
        if (!outcome.started)
            return outcome;
        // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
        // that returns one. After a timeout the outcome holds whatever the target has, normally
        // its defaults.
        EXPECT_TRUE(ksSpinUntil([&] { return target->finished; }, 60000)) << "no result for operation " << op;
        outcome.result = target->result;
        outcome.text = target->text;
        outcome.data = target->data;
        return outcome;
    }

    // Either rep may be null: deleting and compressing have no target, making a new entry has no
    // source. The launcher gets raw pointers; the caller's shared pointers keep the reps alive, as
    // launch() returns only after the answer or the timeout.
    Outcome fileOp(int op, const KSFileRepPtr& target, const KSFileRepPtr& source)
    {
        return launch(op, [&](const QString& key) {
            return m_fs->fileOp(op, target.get(), source.get(), key);
        });
    }

    // A rep for a name that does not exist yet, in the folder.
    KSFileRepPtr newRep(const QString& folder, const QString& name, int type)
    {
        // Unlike entry(), this does not look for a known rep of that name. The rep is a
        // placeholder in the folder's list; the disk is unchanged until the operation has run.
        auto rep = KSFileRep::make<KSRexecFileRep>(type, name, m_fs.get());
        rep->setRepStatus(KSRepStatus::Known, false);
        dir(folder)->addFileRep(rep);
        return rep;
    }

    // Returns nothing, as the ASSERT macros inside need a void function. A failure here therefore
    // ends this helper but not the calling test.
    void writeFile(const QString& relative, const QByteArray& bytes, mode_t mode = 0644)
    {
        QFile file(hostPath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        // The mode is set explicitly because the one a new file gets depends on the umask of the
        // test process, and tree() compares modes exactly.
        ASSERT_EQ(::chmod(QFile::encodeName(hostPath(relative)).constData(), mode), 0);
    }

    // A file that cannot be opened gives "<missing>", so that a comparison tells it from an empty
    // file.
    QByteArray readFile(const QString& relative)
    {
        QFile file(hostPath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Every entry under the host folder: "path kind mode", kind d, f or "l target".
    QStringList tree() const
    {
        QStringList entries;
        // Hidden brings in names that begin with a dot, System brings in links whose target is
        // gone; without them such leftovers would not be seen. Links to folders are not followed,
        // so what lies behind one is not listed twice.
        QDirIterator it(m_host, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st;
            // lstat describes the link itself where stat would describe its target. An entry that
            // vanished since it was listed is left out.
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            QString kind = S_ISDIR(st.st_mode) ? QStringLiteral("d") : QStringLiteral("f");
            // Qt gives the target as an absolute path, even for a link stored with a relative one,
            // so the expected lines hold absolute targets. The mode printed after it is that of
            // the link, 777 on Linux.
            if (S_ISLNK(st.st_mode))
                kind = QStringLiteral("l ") + QFileInfo(path).symLinkTarget();
            // All three texts go into one arg() call, which fills the places in a single pass. In
            // a chain of calls a "%2" inside a file name would be taken for a place to fill.
            entries << QStringLiteral("%1 %2 %3").arg(path.mid(m_host.size() + 1), kind,
                                                    QString::number(st.st_mode & 07777, 8));
        }
        // The iterator promises no order. Sorting makes two trees comparable; the expected lists
        // are sorted for the same reason.
        entries.sort();
        return entries;
    }

    // An unknown group gives an empty string, which the tests rule out before they use the name in
    // a command.
    static QString groupName(gid_t gid)
    {
        const struct group* g = ::getgrgid(gid);
        return g ? QString::fromLocal8Bit(g->gr_name) : QString();
    }

    // gid_t(-1) stands for an entry that cannot be read and does not equal the groups 1 and 2 that
    // the tests set.
    static gid_t groupOf(const QString& path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_gid : gid_t(-1);
    }

    // Members are destroyed from the last to the first, so the file system goes before the
    // temporary folder is removed with all its contents.
    QTemporaryDir m_tmp;
    QString m_host;
    std::unique_ptr<KSLocalShellFileSystem> m_fs;
    KSRexecHostPrograms m_programs;
    // Hands out the keys under which operations report. It also lets a test without an answer
    // target wait until no entry is left.
    KSRecordingProcessPanel m_panel{1};
    // Collects the alerts the code would show, so that a test can read their titles and messages
    // without a dialog.
    KSScriptedAlertPanel m_alerts;
};

// A folder with a file, a folder holding a file, and an empty folder.
#define KS_STANDARD_TREE()                                                                                             \
    do {                                                                                                               \
        writeFile(QStringLiteral("a.txt"), "alpha");                                                                   \
        ASSERT_TRUE(QDir(m_host).mkpath(QStringLiteral("dir")));                                                      \
        writeFile(QStringLiteral("dir/inner.txt"), "inner");                                                           \
        ASSERT_TRUE(QDir(m_host).mkpath(QStringLiteral("sub")));                                                      \
        ::chmod(QFile::encodeName(hostPath(QStringLiteral("dir"))).constData(), 0755);                                \
        ::chmod(QFile::encodeName(hostPath(QStringLiteral("sub"))).constData(), 0755);                                \
    } while (false)

TEST_P(KSRexecOperationShellTest, EachOperationChangesExactlyWhatItSays)
{
    // Each row says which lines an operation adds to the tree and which it removes. A change of
    // mode is one line gone and one added: "a.txt f 644" becomes "a.txt f 600". Compressing
    // removes nothing, since the original stays beside its archive.
    struct Case {
        const char* what;
        // A lambda and not a finished outcome: the table is built once, but each row has to run
        // after its own fresh folder and file system have been set up.
        std::function<Outcome()> run;
        QStringList added;
        QStringList removed;
    };
    // The link is expected to hold the full path of its source, so it leads to the right file from
    // inside "sub" as well.
    const QString aLink = QStringLiteral("sub/a.txt l ") + hostPath(QStringLiteral("a.txt")) + QStringLiteral(" 777");
    const std::vector<Case> cases{
        {"new folder", [&] { return fileOp(Code::NewFolder, newRep({}, q("new dir"), KSFileType::Directory), nullptr); },
         {q("new dir d 755")}, {}},
        {"new file", [&] { return fileOp(Code::NewFile, newRep({}, q("new file"), KSFileType::PlainFile), nullptr); },
         {q("new file f 644")}, {}},
        {"rename",
         [&] {
             return launch(Code::Rename, [&](const QString& key) {
                 return m_fs->changeName(entry(q("a.txt")).get(), q("b.txt"), key);
             });
         },
         {q("b.txt f 644")}, {q("a.txt f 644")}},
        {"copy a file into a folder", [&] { return fileOp(Code::Copy, dir(q("sub")), entry(q("a.txt"))); },
         {q("sub/a.txt f 644")}, {}},
        {"copy a folder into a folder",
         [&] { return fileOp(Code::Copy, dir(q("sub")), entry(q("dir"), KSFileType::Directory)); },
         {q("sub/dir d 755"), q("sub/dir/inner.txt f 644")}, {}},
        {"move", [&] { return fileOp(Code::Move, dir(q("sub")), entry(q("a.txt"))); }, {q("sub/a.txt f 644")},
         {q("a.txt f 644")}},
        {"duplicate",
         [&] {
             const KSFileRepPtr source = entry(q("a.txt"));
             // The target of a duplicate is a placeholder that already bears the new name, here
             // "CopyOfa.txt", and the source is the file to be copied.
             return fileOp(Code::Duplicate, newRep({}, source->duplicateName(), KSFileType::PlainFile), source);
         },
         {q("CopyOfa.txt f 644")}, {}},
        {"link", [&] { return fileOp(Code::Link, dir(q("sub")), entry(q("a.txt"))); }, {aLink}, {}},
        {"delete a folder with its contents",
         [&] { return fileOp(Code::Destroy, nullptr, entry(q("dir"), KSFileType::Directory)); }, {},
         {q("dir d 755"), q("dir/inner.txt f 644")}},
        {"compress", [&] { return fileOp(Code::Compress, nullptr, entry(q("a.txt"))); }, {q("a.txt.tar.gz f 644")}, {}},
        {"permissions",
         [&] {
             return launch(Code::SetPermissions, [&](const QString& key) {
                 return m_fs->setPerms(0600, entry(q("a.txt")).get(), false, 0, false, false, key);
             });
         },
         {q("a.txt f 600")}, {q("a.txt f 644")}},
        {"permissions, recursive",
         [&] {
             return launch(Code::SetPermissions, [&](const QString& key) {
                 // The recursive change gives every entry below the folder the same mode, so
                 // inner.txt becomes 700 like the folder and gains an x bit it did not have.
                 return m_fs->setPerms(0700,
                                                   entry(q("dir"), KSFileType::Directory).get(), true, 0, false, false, key);
             });
         },
         {q("dir d 700"), q("dir/inner.txt f 700")}, {q("dir d 755"), q("dir/inner.txt f 644")}},
        {"permissions of a selection with mixed modes",
         [&] {
             const auto selection = KSRexecMultipleRep::newWithReps({entry(q("a.txt")), entry(q("dir"), 1)}, m_fs.get());
             // a.txt 644 and dir 755 differ in every x bit: those stay as they are on each,
             // the rest becomes rw-r-----.
             return launch(Code::SetPermissions, [&](const QString& key) {
                 // The mask 0111 keeps the x bits of each entry. a.txt has none and becomes 0640;
                 // dir has all three, and 0640 | 0111 gives 0751.
                 return m_fs->setPerms(0640, selection.get(), false, 0111, false, false, key);
             });
         },
         {q("a.txt f 640"), q("dir d 751")}, {q("a.txt f 644"), q("dir d 755")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case.
        QDir(m_host).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_host));
        ::chmod(QFile::encodeName(m_host).constData(), 0755);
        // A new file system as well as a new folder: the old one's reps would still list entries
        // that earlier rows made or removed. The mode of the host folder was set explicitly
        // before, as mkpath follows the umask.
        startFileSystem();
        KS_STANDARD_TREE();
        // The expectation is the real tree before the operation, less the removed and plus the
        // added lines. Comparing the whole tree shows any other entry that appeared, vanished or
        // changed its mode.
        QStringList expected = tree();
        for (const QString& gone : c.removed) {
            // A line to be removed must be there at the start. Otherwise a misspelt row would take
            // nothing away and the comparison would fail for a misleading reason.
            ASSERT_TRUE(expected.contains(gone)) << gone.toStdString();
            expected.removeAll(gone);
        }
        expected += c.added;
        expected.sort();
        const Outcome outcome = c.run();
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.result, Result::Done) << outcome.text.toStdString();
        EXPECT_EQ(tree(), expected);
    }
}

TEST_P(KSRexecOperationShellTest, GroupCompressAndDecompressRoundTrip)
{
    KS_STANDARD_TREE();
    // A group that differs from the group of the test process, or the change would not be visible:
    // 1 as a rule, 2 when the process itself runs with group 1.
    const gid_t other = ::getgid() == 1 ? 2 : 1;
    const QString group = groupName(other);
    ASSERT_FALSE(group.isEmpty());
    const Outcome grouped = launch(Code::SetGroup, [&](const QString& key) {
        return m_fs->setGroup(group, hostPath(q("a.txt")), key);
    });
    EXPECT_EQ(grouped.result, Result::Done) << grouped.text.toStdString();
    EXPECT_EQ(groupOf(hostPath(q("a.txt"))), other);
    // The neighbour still has the group it was created with, so the command touched the named file
    // alone.
    EXPECT_EQ(groupOf(hostPath(q("dir"))), ::getgid());

    // A folder compressed, the folder removed, the archive decompressed: the same tree again.
    const QStringList before = tree();
    Outcome outcome = fileOp(Code::Compress, nullptr, entry(q("dir"), KSFileType::Directory));
    ASSERT_EQ(outcome.result, Result::Done) << outcome.text.toStdString();
    // The folder has to be gone before the archive is unpacked; otherwise files that were never
    // removed could pass for restored ones.
    ASSERT_TRUE(QDir(hostPath(q("dir"))).removeRecursively());
    outcome = fileOp(Code::Decompress, nullptr, entry(q("dir.tar.gz")));
    ASSERT_EQ(outcome.result, Result::Done) << outcome.text.toStdString();
    // Unpacking leaves the archive in place, so the tree is the earlier one plus that file.
    QStringList expected = before;
    expected << q("dir.tar.gz f 644");
    expected.sort();
    EXPECT_EQ(tree(), expected);
    EXPECT_EQ(readFile(q("dir/inner.txt")), "inner");

    // An archive of that name is never replaced.
    writeFile(q("a.txt.tar"), "keep");
    // The name in use is the plain tar, not the final a.txt.tar.gz. The operation must refuse for
    // that name too, keep the contents of the existing file and leave no .gz behind.
    outcome = fileOp(Code::Compress, nullptr, entry(q("a.txt")));
    EXPECT_EQ(outcome.result, Result::Failed);
    EXPECT_TRUE(outcome.text.contains(q("An archive of that name exists already"))) << outcome.text.toStdString();
    EXPECT_EQ(readFile(q("a.txt.tar")), "keep");
    EXPECT_FALSE(QFileInfo::exists(hostPath(q("a.txt.tar.gz"))));
}

// A host whose programs live in a folder whose name holds a space, first on its search path:
// probing finds them there, and every operation runs them from there (each program is a
// script that notes its use before it runs the real one).
TEST_P(KSRexecOperationShellTest, ProgramsInAFolderWithASpaceAreFoundAndRun)
{
    KS_STANDARD_TREE();
    // Beside the spaces the name holds a quote and a semicolon. An unquoted path would be split or
    // would start a second command, and a plain pair of single quotes would end too early.
    const QString programs = m_tmp.path() + q("/host's programs; here");
    const QString used = m_tmp.path() + q("/used");
    ASSERT_TRUE(QDir().mkpath(programs));
    // gunzip runs gzip itself: it is given as what it runs, so that each use is noted once.
    const struct {
        const char* name;
        const char* real;
    } scripts[] = {{"ls", "/usr/bin/ls"},       {"uuencode", "/usr/bin/uuencode"}, {"uudecode", "/usr/bin/uudecode"},
                   {"cp", "/usr/bin/cp"},       {"chmod", "/usr/bin/chmod"},       {"chgrp", "/usr/bin/chgrp"},
                   {"gzip", "/usr/bin/gzip"},   {"gunzip", "/usr/bin/gzip -d"}};
    for (const auto& [name, real] : scripts) {
        // Takes the program out of an entry with arguments: "/usr/bin/gzip -d" gives
        // "/usr/bin/gzip", whose presence can then be checked.
        const QString program = q(real).section(QLatin1Char(' '), 0, 0);
        KS_REQUIRE_PEER(QFileInfo(program).isExecutable(), program.toStdString() + " is not installed");
        QFile script(programs + QLatin1Char('/') + q(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script appends its own name to the log and then becomes the real program through
        // exec, with all arguments unchanged by "$@". The real command is not quoted, so that
        // "/usr/bin/gzip -d" splits into program and option.
        script.write(QStringLiteral("#!/bin/sh\necho %1 >> %2\nexec %3 \"$@\"\n").arg(q(name), used, q(real)).toUtf8());
        script.close();
        // The x bit is needed for the script to count as a program on the search path.
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The system's folders follow, because probing and the commands also need programs that have
    // no script here.
    const QString searchPath = programs + q(":/usr/local/bin:/usr/bin:/bin");
    // Returns an error text; an empty one means that the settings were accepted.
    ASSERT_EQ(m_fs->setUserDict({{q("RemoteHostName"), q("127.0.0.1")},
                                 {q("Username"), q("kestrel")},
                                 {q("RemoteShell"), q("/bin/sh")},
                                 {q("ShellSearchPath"), searchPath}}),
              QString());
    QString error;
    ASSERT_EQ(m_fs->remoteTest(error), Result::Done) << error.toStdString();
    // The test connection is given back and taken off the file system before the operations begin.
    m_fs->handleReleased(m_fs->handle());
    m_fs->setHandle(nullptr);
    const struct {
        const char* name;
        QString found;
    } found[] = {
        {"ls", m_fs->lsPath()},       {"uuencode", m_fs->uuencodePath()}, {"uudecode", m_fs->uudecodePath()},
        {"cp", m_fs->cpPath()},       {"chmod", m_fs->chmodPath()},       {"chgrp", m_fs->chgrpPath()},
        {"gzip", m_fs->compressPath()}, {"gunzip", m_fs->uncompressPath()},
    };
    for (const auto& program : found)
        EXPECT_EQ(program.found, programs + QLatin1Char('/') + q(program.name));
    // launch() writes m_programs over the file system's settings. Without this line the names from
    // SetUp, a bare "gzip" for one, would replace the paths that probing found.
    m_programs = m_fs->hostPrograms();
    // Probing may have run some of the scripts. The log starts empty so that it shows the programs
    // of the first operation and no others.
    QFile::remove(used);

    const gid_t other = ::getgid() == 1 ? 2 : 1;
    const QString group = groupName(other);
    ASSERT_FALSE(group.isEmpty());
    struct Case {
        const char* what;
        std::function<Outcome()> run;
        QStringList programsRun;
        std::function<void()> check;
    };
    const KSFileRepPtr folder = dir();
    // These rows share one folder and depend on their order: "decompress" unpacks the archive that
    // "compress" made. They cannot be rearranged or run singly like those of the first table.
    const std::vector<Case> cases{
        {"listing",
         [&] {
             return launch(Code::LoadDirectory, [&](const QString& key) {
                 return m_fs->loadDirectory(folder.get(), key, Code::LoadDirectory);
             });
         },
         {q("ls"), q("uuencode")},
         [&] {
             QStringList listed;
             for (const KSFileRepPtr& child : folder->fileArray())
                 listed << child->filename();
             listed.sort();
             EXPECT_EQ(listed, (QStringList{q("a.txt"), q("dir"), q("sub")}));
         }},
        {"copy", [&] { return fileOp(Code::Copy, dir(q("sub")), entry(q("a.txt"))); }, {q("cp")},
         [&] { EXPECT_EQ(readFile(q("sub/a.txt")), "alpha"); }},
        {"permissions",
         [&] {
             return launch(Code::SetPermissions, [&](const QString& key) {
                 return m_fs->setPerms(0600, entry(q("a.txt")).get(), false, 0, false, false, key);
             });
         },
         {q("chmod")},
         [&] {
             struct stat st;
             ASSERT_EQ(::stat(QFile::encodeName(hostPath(q("a.txt"))).constData(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
         }},
        {"group",
         [&] { return launch(Code::SetGroup, [&](const QString& key) { return m_fs->setGroup(group, hostPath(q("a.txt")), key); }); },
         {q("chgrp")}, [&] { EXPECT_EQ(groupOf(hostPath(q("a.txt"))), other); }},
        {"compress", [&] { return fileOp(Code::Compress, nullptr, entry(q("dir"), KSFileType::Directory)); }, {q("gzip")},
         [&] { EXPECT_TRUE(QFileInfo(hostPath(q("dir.tar.gz"))).isFile()); }},
        {"decompress",
         [&] {
             EXPECT_TRUE(QDir(hostPath(q("dir"))).removeRecursively());
             return fileOp(Code::Decompress, nullptr, entry(q("dir.tar.gz")));
         },
         {q("gunzip")}, [&] { EXPECT_EQ(readFile(q("dir/inner.txt")), "inner"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = c.run();
        ASSERT_TRUE(outcome.started);
        ASSERT_EQ(outcome.result, Result::Done) << outcome.text.toStdString();
        // Loading a folder delivers bytes and does not fill the rep. The check reads the children
        // of folder, so the bytes have to be parsed into it first.
        if (std::string(c.what) == "listing") {
            ASSERT_EQ(KSRexecFileRep::parseData(*folder, outcome.data.toByteArray(), Code::LoadDirectory, m_fs.get(),
                                                folder->fullPath(), false),
                      KSRexecFileRep::Replaced);
        }
        c.check();
        QFile log(used);
        // A log that cannot be opened means that no script ran, which is compared as an empty list
        // and fails against the expected names.
        QStringList ran = log.open(QIODevice::ReadOnly)
            ? QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            : QStringList();
        ran.sort(); // the programs of a pipe start in either order
        // Compared as a whole list, so a program that ran twice or one that was not expected fails
        // as well.
        EXPECT_EQ(ran, c.programsRun);
        QFile::remove(used);
    }
}

// The host loses a program after probing found it (its search path is one folder of links to
// the system's programs, and the link goes): listing a folder then fails and says which
// program could not run; the folder is not taken for deleted. A folder that really is gone
// still is.
TEST_P(KSRexecOperationShellTest, AProgramTheHostLostAfterProbingIsAFailureThatNamesIt)
{
    KS_STANDARD_TREE();
    const QString bin = m_tmp.path() + q("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // The two folders hold many of the same names. QFile::link does not replace an existing entry,
    // so the first link stays and the second attempt has no effect.
    for (const QString& system : {q("/usr/bin"), q("/bin")})
        for (const QFileInfo& program : QDir(system).entryInfoList(QDir::Files | QDir::System))
            QFile::link(program.absoluteFilePath(), bin + QLatin1Char('/') + program.fileName());
    KS_REQUIRE_PEER(QFileInfo(bin + q("/uuencode")).exists(), "uuencode (sharutils) is not installed");
    // The folder of links is the whole search path. Once a link is removed, the host cannot find
    // that program anywhere else.
    ASSERT_EQ(m_fs->setUserDict({{q("RemoteHostName"), q("127.0.0.1")},
                                 {q("Username"), q("kestrel")},
                                 {q("RemoteShell"), q("/bin/sh")},
                                 {q("ShellSearchPath"), bin}}),
              QString());
    QString error;
    ASSERT_EQ(m_fs->remoteTest(error), Result::Done) << error.toStdString();
    m_fs->handleReleased(m_fs->handle());
    m_fs->setHandle(nullptr);
    ASSERT_EQ(m_fs->uuencodePath(), bin + q("/uuencode"));
    ASSERT_EQ(m_fs->lsPath(), bin + q("/ls"));
    m_programs = m_fs->hostPrograms();

    const struct {
        const char* what;
        const char* lost;   // the program whose link goes; "" none
        const char* folder; // the folder listed
        // What the folder's rep must say after the listing. Failed keeps the folder as one that
        // could not be read; Deleted tells the user interface that it no longer exists.
        int status;
    } cases[] = {
        {"uuencode lost", "uuencode", "dir", KSRepStatus::Failed},
        {"ls lost", "ls", "dir", KSRepStatus::Failed},
        {"the folder is gone", "", "gone", KSRepStatus::Deleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString lost = *c.lost ? bin + QLatin1Char('/') + q(c.lost) : QString();
        // The link's target is noted before the link is removed, so that it can be made again at
        // the end of the round.
        const QString target = lost.isEmpty() ? QString() : QFileInfo(lost).symLinkTarget();
        if (!lost.isEmpty())
            ASSERT_TRUE(QFile::remove(lost));
        // A failure is reported in one of two ways: into the string the caller passes, or as an
        // alert when the caller passes null. Both must give the same text.
        for (const bool takesTheMessage : {true, false}) {
            SCOPED_TRACE(takesTheMessage ? "the caller takes the message" : "an alert");
            const KSFileRepPtr folder = entry(q(c.folder), KSFileType::Directory);
            const Outcome listed = launch(Code::LoadDirectory, [&](const QString& key) {
                return m_fs->loadDirectory(folder.get(), key, Code::LoadDirectory);
            });
            // The operation itself ends with Done, although a program in its pipe could not run.
            // The trouble is inside the answer and comes out when parseData reads it.
            ASSERT_EQ(listed.result, Result::Done) << listed.text.toStdString();
            m_alerts.alerts.clear();
            QString message;
            // HostError is returned for a lost program and for a missing folder alike. The status
            // and the message tell the two apart.
            EXPECT_EQ(KSRexecFileRep::parseData(*folder, listed.data.toByteArray(), Code::LoadDirectory, m_fs.get(),
                                                folder->fullPath(), false, takesTheMessage ? &message : nullptr),
                      KSRexecFileRep::HostError);
            EXPECT_EQ(folder->repStatus(), c.status);
            if (!takesTheMessage)
                message = m_alerts.messages().join(QLatin1Char('\n'));
            // A folder that is gone is no error to report: the status says it all, and neither the
            // string nor an alert holds text.
            if (lost.isEmpty()) {
                EXPECT_TRUE(message.isEmpty()) << message.toStdString();
            } else {
                EXPECT_TRUE(message.startsWith(QStringLiteral("The host could not run \"%1\"").arg(lost)))
                    << message.toStdString();
            }
        }
        // Puts the program back, so that the next round lacks its own program and not this one
        // too.
        if (!lost.isEmpty())
            ASSERT_TRUE(QFile::link(target, lost));
    }
}

TEST_P(KSRexecOperationShellTest, QueriesAnswerWhatTheHostSays)
{
    KS_STANDARD_TREE();
    writeFile(q("dir/big"), QByteArray(200 * 1024, 'b'));

    // The size: what du counts, in the host's blocks.
    const Outcome sized = launch(Code::Sizing, [&](const QString& key) {
        return m_fs->getSizeInfoFor(entry(q("dir"), 1).get(), key);
    });
    ASSERT_EQ(sized.result, Result::Done) << sized.text.toStdString();
    QString du;
    ASSERT_EQ(KSChildProcess::run(q("/usr/bin/du"), {q("-s"), hostPath(q("dir"))}, &du), 0);
    // du writes the count, a tab and the path. The part before the tab is compared, so
    // "208\t/path" counts as 208.
    EXPECT_EQ(sized.text.section(QLatin1Char('\t'), 0, 0).toInt(), du.section(QLatin1Char('\t'), 0, 0).toInt());
    EXPECT_GE(sized.text.toInt() == 0 ? du.section(QLatin1Char('\t'), 0, 0).toInt() : 1, 1);

    // The free space: the volume's free 1024-byte blocks, as statvfs counts them (the two
    // readings may be a little apart on a busy disk).
    const Outcome df = launch(Code::LoadFileSystemInfo, [&](const QString& key) {
        return m_fs->getFileSystemInfoFor(entry(q("dir"), 1).get(), key);
    });
    ASSERT_EQ(df.result, Result::Done) << df.text.toStdString();
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(QFile::encodeName(m_host).constData(), &vfs), 0);
    // statvfs counts in units of f_frsize bytes, and the answer in units of 1024: 1,000,000 free
    // units of 4096 bytes are 4,000,000 blocks. f_bavail leaves out the space reserved for root,
    // as df does in its available column.
    const double expected = double(vfs.f_bavail) * double(vfs.f_frsize) / 1024.0;
    const double got = KSRexecFSInfo::availableBlocksIn(df.data);
    EXPECT_GT(got, 0);
    // Five per cent plus 1024 blocks, which is 1 MB, may lie between the readings. For 100,000
    // blocks that is a margin of 6,024; the fixed part helps on a nearly full volume, where five
    // per cent would be very little.
    EXPECT_NEAR(got, expected, expected * 0.05 + 1024);

    // The listing of a folder, read into its rep.
    const KSFileRepPtr folder = dir();
    const Outcome listed = launch(Code::LoadDirectory, [&](const QString& key) {
        return m_fs->loadDirectory(folder.get(), key, Code::LoadDirectory);
    });
    ASSERT_EQ(listed.result, Result::Done) << listed.text.toStdString();
    ASSERT_EQ(KSRexecFileRep::parseData(*folder, listed.data.toByteArray(), Code::LoadDirectory, m_fs.get(),
                                        folder->fullPath(), false),
              KSRexecFileRep::Replaced);
    QStringList names;
    for (const KSFileRepPtr& child : folder->fileArray())
        names << child->filename();
    names.sort();
    EXPECT_EQ(names, (QStringList{q("a.txt"), q("dir"), q("sub")}));

    // A link to a folder, when links are not chased, is listed through the link (35).
    ASSERT_EQ(::symlink(QFile::encodeName(hostPath(q("dir"))).constData(),
                        QFile::encodeName(hostPath(q("to-dir"))).constData()),
              0);
    const KSFileRepPtr link = entry(q("to-dir"), KSFileType::DirectoryLink);
    link->setLinkTo(hostPath(q("dir")));
    ASSERT_TRUE(link->isLink());
    const Outcome through = launch(Code::LoadDirectory, [&](const QString& key) {
        return m_fs->loadDirectory(link.get(), key, Code::LoadDirectory);
    });
    ASSERT_EQ(through.result, Result::Done) << through.text.toStdString();
    // The same answer format is parsed with the code for a link's target, and the children go into
    // the rep of the link, not into that of the folder it leads to.
    ASSERT_EQ(KSRexecFileRep::parseData(*link, through.data.toByteArray(), Code::LoadLinkTarget, m_fs.get(),
                                        link->fullPath(), false),
              KSRexecFileRep::Replaced);
    names.clear();
    for (const KSFileRepPtr& child : link->fileArray())
        names << child->filename();
    names.sort();
    EXPECT_EQ(names, (QStringList{q("big"), q("inner.txt")}));
}

// Calls the operation's methods one by one on the test's own thread, where a transfer would use
// them as steps. There is no launcher, so the test does the preparation itself: programs,
// operation code and handle.
TEST_P(KSRexecOperationShellTest, TheEnginesPrimitivesWorkOnTheHost)
{
    KS_STANDARD_TREE();
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(hostPath(q("a-link"))).constData()), 0);
    const QString key = m_panel.addOp(std::make_shared<KSProcessEntry>(), true, false);
    auto operation = KSConnection::newConnectionForKey<KSRexecOperation>(key, m_fs.get());
    applyPrograms();
    operation->setPrograms(m_fs->hostPrograms());
    operation->setOp(Code::LocalToRemoteTransfer);
    // The steps below talk to a shell, so a handle must be there before the first of them; it is
    // given back at the end of the test.
    ASSERT_EQ(operation->allocateHandle(), Result::Done) << operation->errorString().toStdString();

    EXPECT_EQ(operation->cdToDir(hostPath(q("dir")), nullptr), Result::Done);
    // A failed change of folder must not end the connection: the checks that follow use the same
    // one.
    EXPECT_EQ(operation->cdToDir(hostPath(q("missing")), nullptr), Result::Failed);
    // The answer is 1 for a link and 0 for a plain file or a folder.
    EXPECT_EQ(operation->checkLinkFor(entry(q("a-link"), KSFileType::FileLink).get()), 1);
    EXPECT_EQ(operation->checkLinkFor(entry(q("a.txt")).get()), 0);
    EXPECT_EQ(operation->checkLinkFor(entry(q("dir"), 1).get()), 0);

    EXPECT_EQ(operation->makeRemoteDirectory(hostPath(q("made"))), Result::Done);
    EXPECT_TRUE(QFileInfo(hostPath(q("made"))).isDir());
    // A folder that exists already counts as a failure, not as work already done, so the caller
    // can tell the two cases apart.
    EXPECT_EQ(operation->makeRemoteDirectory(hostPath(q("made"))), Result::Failed);

    // A transfer's link made anew in the target folder.
    operation->setTargetDir(hostPath(q("made")));
    const KSFileRepPtr linkItem = entry(q("a-link"), KSFileType::FileLink);
    // The relative target counts from the folder the link is in: from "made", "../a.txt" is the
    // a.txt of the host folder, which the check below confirms.
    linkItem->setLinkTo(q("../a.txt"));
    EXPECT_EQ(operation->createSymbolicLinkFor(linkItem.get()), Result::Done) << operation->errorString().toStdString();
    EXPECT_EQ(QFileInfo(hostPath(q("made/a-link"))).symLinkTarget(), hostPath(q("a.txt")));

    // A walk's listing goes straight into the folder's rep.
    const KSFileRepPtr folder = dir(q("dir"));
    // The listing and its parsing happen in one call here, and the children are in the rep when it
    // returns. The launched listings elsewhere need a separate parseData.
    EXPECT_EQ(operation->synchronousValidate(folder.get(), false, false), Result::Done)
        << operation->errorString().toStdString();
    ASSERT_TRUE(folder->fileWithName(q("inner.txt")));
    EXPECT_EQ(folder->repStatus(), KSRepStatus::Known);
    const KSFileRepPtr other = dir(q("sub"));
    writeFile(q("sub/x"), "x");
    EXPECT_EQ(operation->synchronousValidate(other.get(), false, true), Result::Done);
    EXPECT_TRUE(other->fileWithName(q("x")));

    // What the shell does in one command is not offered one file at a time.
    EXPECT_EQ(operation->setPremissions(0644, folder.get()), Result::Failed);
    EXPECT_EQ(operation->copyRep(folder.get(), q("x")), Result::Failed);
    EXPECT_EQ(operation->removeRep(folder.get(), nullptr), Result::Failed);
    operation->releaseHandle();
}

TEST_P(KSRexecOperationShellTest, DuplicatingASelectionCopiesEachEntryOnItsOwn)
{
    KS_STANDARD_TREE();
    writeFile(q("b.txt"), "beta");
    const KSFileRepPtr folder = dir();
    // This test does not go through launch(), so it has to hand the programs to the file system
    // itself.
    applyPrograms();
    const auto selection =
        KSRexecMultipleRep::newWithReps({entry(q("a.txt")), entry(q("b.txt")), entry(q("dir"), 1)}, m_fs.get());
    const qsizetype before = folder->childCount();
    // The selection is both source and target. It starts an operation for each entry on its own
    // and returns before they are done, with the new names already in the folder's list.
    ASSERT_TRUE(selection->fileOp(Code::Duplicate, selection));
    // Three placeholders at once, three operations.
    EXPECT_EQ(folder->childCount(), before + 3);
    for (const char* name : {"CopyOfa.txt", "CopyOfb.txt", "CopyOfdir"})
        EXPECT_TRUE(folder->fileWithName(q(name))) << name;
    // There is no answer target to wait for, so the test waits until the three operations have
    // left the panel.
    ASSERT_TRUE(ksSpinUntil([&] { return m_panel.entryCount() == 0; }, 60000));
    EXPECT_EQ(readFile(q("CopyOfa.txt")), "alpha");
    EXPECT_EQ(readFile(q("CopyOfb.txt")), "beta");
    EXPECT_EQ(readFile(q("CopyOfdir/inner.txt")), "inner");
}

// Every template that takes a name, with names that break an unquoted command line: after
// each step the whole tree is exactly what that step should have made of it.
TEST_P(KSRexecOperationShellTest, HostileNamesTouchExactlyTheNamedFiles)
{
    ASSERT_TRUE(QDir(m_host).mkpath(q("sub")));
    // A file that no step names. An unquoted "*" would reach it, which would show in the tree or
    // in its contents.
    writeFile(q("bystander"), "bystander");
    const gid_t other = ::getgid() == 1 ? 2 : 1;
    const QString group = groupName(other);
    QStringList names;
    for (const char* raw : kHostileNames)
        names << q(raw);
    // Names like the prompt that ends every answer: the one the settings give, and even
    // the connection's own.
    names << KSCommandTemplates::valueForConfigKey(m_fs->configDict(), q("PromptSequence")).toString()
          << m_fs->promptSequence() << q("\nKS_0123456789abcdef> ");

    // Each round takes one name through every operation and ends with the tree it began with, so
    // that the next name meets no remains.
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QStringList expected = tree();
        // The operation runs while the arguments of this call are evaluated, so it is over when
        // the body starts. The expected tree is carried from step to step, which means that a
        // change left by one step also fails those after it.
        const auto step = [&](const char* what, const Outcome& outcome, const QStringList& added,
                              const QStringList& removed) {
            SCOPED_TRACE(what);
            EXPECT_TRUE(outcome.started);
            EXPECT_EQ(outcome.result, Result::Done) << outcome.text.toStdString();
            for (const QString& gone : removed)
                expected.removeAll(gone);
            expected += added;
            expected.sort();
            EXPECT_EQ(tree(), expected);
            // Names such as "$(touch pwned)" would leave this file if the shell ran them. The
            // folder above is checked too, since tree() covers the host folder alone and the
            // command may have run elsewhere.
            EXPECT_FALSE(QFileInfo::exists(hostPath(q("pwned"))));
            EXPECT_FALSE(QFileInfo::exists(m_tmp.filePath(q("pwned"))));
        };
        // The suffixes keep the hostile part and make distinct entries: "*" leads to "*.2", "*.d"
        // and "CopyOf*.2".
        const QString renamed = name + q(".2");
        const QString folderName = name + q(".d");
        const QString copy = q("CopyOf") + renamed;

        step("new file", fileOp(Code::NewFile, newRep({}, name, KSFileType::PlainFile), nullptr), {name + q(" f 644")},
             {});
        step("rename",
             launch(Code::Rename,
                    [&](const QString& key) {
                        return m_fs->changeName(entry(name).get(), renamed, key);
                    }),
             {renamed + q(" f 644")}, {name + q(" f 644")});
        // Makes sure that the folder's list holds no rep under the old name, which no longer
        // exists on disk.
        dir()->removeRep(entry(name).get());
        step("permissions",
             launch(Code::SetPermissions,
                    [&](const QString& key) {
                        // 0604 differs from the 644 of a new file. The copies below are expected
                        // with 604, so they show that the mode was copied along.
                        return m_fs->setPerms(0604, entry(renamed).get(), false, 0, false, false, key);
                    }),
             {renamed + q(" f 604")}, {renamed + q(" f 644")});
        // The tree lines do not include groups, so no change is expected there and the group is
        // read separately afterwards.
        step("group",
             launch(Code::SetGroup,
                    [&](const QString& key) {
                        return m_fs->setGroup(group, hostPath(renamed), key);
                    }),
             {}, {});
        EXPECT_EQ(groupOf(hostPath(renamed)), other);
        step("new folder", fileOp(Code::NewFolder, newRep({}, folderName, KSFileType::Directory), nullptr),
             {folderName + q(" d 755")}, {});
        step("copy", fileOp(Code::Copy, dir(folderName), entry(renamed)), {folderName + q("/") + renamed + q(" f 604")},
             {});
        step("duplicate", fileOp(Code::Duplicate, newRep({}, copy, KSFileType::PlainFile), entry(renamed)),
             {copy + q(" f 604")}, {});
        step("move", fileOp(Code::Move, dir(q("sub")), entry(copy)), {q("sub/") + copy + q(" f 604")},
             {copy + q(" f 604")});
        step("link", fileOp(Code::Link, dir(q("sub")), entry(renamed)),
             {q("sub/") + renamed + q(" l ") + hostPath(renamed) + q(" 777")}, {});
        step("compress", fileOp(Code::Compress, nullptr, entry(renamed)), {renamed + q(".tar.gz f 644")}, {});
        // The original is deleted before its archive is unpacked. The line that returns with mode
        // 604 therefore comes from the archive.
        step("delete", fileOp(Code::Destroy, nullptr, entry(renamed)), {}, {renamed + q(" f 604")});
        step("decompress", fileOp(Code::Decompress, nullptr, entry(renamed + q(".tar.gz"))), {renamed + q(" f 604")},
             {});
        const Outcome sized = launch(Code::Sizing, [&](const QString& key) {
            return m_fs->getSizeInfoFor(entry(folderName, 1).get(), key);
        });
        EXPECT_EQ(sized.result, Result::Done) << sized.text.toStdString();
        const KSFileRepPtr folder = dir(folderName);
        const Outcome listed = launch(Code::LoadDirectory, [&](const QString& key) {
            return m_fs->loadDirectory(folder.get(), key, Code::LoadDirectory);
        });
        ASSERT_EQ(listed.result, Result::Done) << listed.text.toStdString();
        KSRexecFileRep::parseData(*folder, listed.data.toByteArray(), Code::LoadDirectory, m_fs.get(),
                                  folder->fullPath(), false);
        // A name with a line feed is not looked up in the rep, as a listing gives one entry per
        // line. The operations on such names are checked all the same.
        if (!name.contains(QLatin1Char('\n'))) {
            EXPECT_TRUE(folder->fileWithName(renamed));
        }

        // Everything made goes in one delete of a selection: only the bystander and the
        // empty folder are left.
        const auto selection = KSRexecMultipleRep::newWithReps(
            {entry(renamed), entry(renamed + q(".tar.gz")), entry(folderName, 1)}, m_fs.get());
        step("delete a selection", fileOp(Code::Destroy, nullptr, selection), {},
             {renamed + q(" f 604"), renamed + q(".tar.gz f 644"), folderName + q(" d 755"),
              folderName + q("/") + renamed + q(" f 604")});
        // The link's target was deleted in the step before, so this also removes a link that leads
        // nowhere.
        const auto inSub = KSRexecMultipleRep::newWithReps({entry(q("sub/") + copy), entry(q("sub/") + renamed)}, m_fs.get());
        step("delete in a folder", fileOp(Code::Destroy, nullptr, inSub), {},
             {q("sub/") + copy + q(" f 604"), q("sub/") + renamed + q(" l ") + hostPath(renamed) + q(" 777")});
        EXPECT_EQ(tree(), (QStringList{q("bystander f 644"), q("sub d 755")}));
        EXPECT_EQ(readFile(q("bystander")), "bystander");
    }
}

TEST_P(KSRexecOperationShellTest, FailuresSayWhatWentWrongAndChangeNothing)
{
    KS_STANDARD_TREE();
    writeFile(q("b.txt"), "beta");
    struct Case {
        const char* what;
        std::function<Outcome()> run;
        // Several wordings are allowed because shells and tools phrase the same failure
        // differently; one match is enough.
        QStringList texts; // one of them is in the error text
    };
    // The names are captured by value, everything else by reference. The rep may stand for a file
    // that does not exist, because entry() does not look at the disk.
    const auto rename = [&](const QString& from, const QString& to) {
        return launch(Code::Rename, [&, from, to](const QString& key) {
            return m_fs->changeName(entry(from).get(), to, key);
        });
    };
    const std::vector<Case> cases{
        {"rename a missing file", [&] { return rename(q("missing"), q("other")); }, {q("No such file")}},
        {"rename onto a name in use", [&] { return rename(q("a.txt"), q("b.txt")); },
         {q("An entry of the new name exists already")}},
        {"rename onto a folder's name", [&] { return rename(q("a.txt"), q("sub")); },
         {q("An entry of the new name exists already")}},
        {"permissions of a missing file",
         [&] {
             return launch(Code::SetPermissions, [&](const QString& key) {
                 return m_fs->setPerms(0600, entry(q("missing")).get(), false, 0, false, false, key);
             });
         },
         {q("No such file"), q("can't")}},
        {"copy of a missing file", [&] { return fileOp(Code::Copy, dir(q("sub")), entry(q("missing"))); },
         {q("No such file"), q("can't stat")}},
        {"group that does not exist",
         [&] {
             return launch(Code::SetGroup, [&](const QString& key) {
                 return m_fs->setGroup(q("no-such-group"), hostPath(q("a.txt")),
                                                   key);
             });
         },
         {q("no-such-group")}},
        {"size of a missing folder",
         [&] {
             return launch(Code::Sizing, [&](const QString& key) {
                 return m_fs->getSizeInfoFor(entry(q("missing"), 1).get(), key);
             });
         },
         {q("could not be counted")}},
        {"new folder where one is", [&] { return fileOp(Code::NewFolder, entry(q("sub"), 1), nullptr); },
         {q("File exists")}},
        {"new file where one is", [&] { return fileOp(Code::NewFile, entry(q("a.txt")), nullptr); },
         {q("exist")}},
        {"new file in a missing folder",
         [&] { return fileOp(Code::NewFile, newRep(q("missing"), q("x"), KSFileType::PlainFile), nullptr); },
         {q("No such file"), q("nonexistent"), q("can't create"), q("create")}},
        {"move into a missing folder",
         [&] { return fileOp(Code::Move, dir(q("missing")), entry(q("a.txt"))); },
         {q("No such file"), q("Not a directory"), q("can't")}},
        {"delete of the parent's name",
         [&] { return fileOp(Code::Destroy, nullptr, entry(q(".."), KSFileType::Directory)); },
         {q("is not a single file name")}},
        {"rename to a path",
         [&] { return rename(q("a.txt"), q("sub/a.txt")); }, {q("is not a single file name")}},
        {"new folder named with a path",
         [&] { return fileOp(Code::NewFolder, newRep({}, q("x/y"), KSFileType::Directory), nullptr); },
         {q("is not a single file name")}},
    };
    // Taken once for all rows: as no failure may change anything, the same tree must be found
    // after each of them.
    const QStringList before = tree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = c.run();
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.result, Result::Failed);
        bool said = false;
        for (const QString& text : c.texts)
            said = said || outcome.text.contains(text, Qt::CaseInsensitive);
        EXPECT_TRUE(said) << outcome.text.toStdString();
        EXPECT_EQ(tree(), before);
        // The tree shows names, kinds and modes but not contents. Reading the files catches a
        // command that emptied or overwrote one, for example a new file made over a.txt.
        EXPECT_EQ(readFile(q("a.txt")), "alpha");
        EXPECT_EQ(readFile(q("b.txt")), "beta");
    }
}

TEST_P(KSRexecOperationShellTest, WhatCannotStartSaysWhyInAnAlert)
{
    KS_STANDARD_TREE();
    struct Case {
        int op;
        // Which of the two programs the connection has. Compressing needs both, since an archive
        // that could not be unpacked again is refused at the start; decompressing needs the
        // second.
        bool compressor;
        bool uncompressor;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {Code::Compress, false, true, "Alert",
         "No compress program is specified for this connection, please reset Preferences!"},
        {Code::Compress, true, false, "Alert",
         "No uncompress program is specified for this connection, please reset Preferences!"},
        {Code::Decompress, true, false, "Alert",
         "No uncompress program is specified for this connection, please reset Preferences!"},
        {Code::SetPermissions, true, true, "Internal Error", "Illegal rexec op"},
        {Code::LoadDirectory, true, true, "Internal Error", "Illegal rexec op"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_alerts.alerts.clear();
        // An empty path means that no program is set. launch() copies these values to the file
        // system before the launcher checks them.
        m_programs.compressPath = c.compressor ? q("gzip") : QString();
        m_programs.uncompressPath = c.uncompressor ? q("gunzip") : QString();
        const Outcome outcome = fileOp(c.op, nullptr, entry(q("a.txt")));
        // The refusal comes from the launcher itself, with a single alert. The last two operations
        // have launchers of their own, so the general fileOp() does not accept their codes.
        EXPECT_FALSE(outcome.started);
        ASSERT_EQ(m_alerts.alerts.size(), 1);
        EXPECT_EQ(m_alerts.alerts.first().title, q(c.title));
        EXPECT_EQ(m_alerts.alerts.first().message, q(c.message));
    }
    EXPECT_FALSE(QFileInfo::exists(hostPath(q("a.txt.tar.gz"))));
}

// The shell runs as a user who may not write the folder (root may write anything).
TEST_P(KSRexecOperationShellTest, AReadOnlyFolderRefusesEveryChange)
{
    KS_STANDARD_TREE();
    // QTemporaryDir makes its folder accessible to its owner alone. Without this the other user
    // could not even reach the host folder, and the test would see the wrong refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(m_host).constData(), 0755), 0);
    KS_REQUIRE_PEER(::getuid() == 0, "the read-only test runs its shells as nobody, which needs root");
    // The files were made by root before this, so the new shell's user may read them but neither
    // write the folder nor change a file's mode.
    startFileSystem(/*asNobody=*/true);
    const QStringList before = tree();
    struct Case {
        const char* what;
        std::function<Outcome()> run;
        QString text;
    };
    const std::vector<Case> cases{
        {"new folder", [&] { return fileOp(Code::NewFolder, newRep({}, q("n"), KSFileType::Directory), nullptr); },
         q("Permission denied")},
        {"new file", [&] { return fileOp(Code::NewFile, newRep({}, q("n"), KSFileType::PlainFile), nullptr); },
         q("Permission denied")},
        {"rename",
         [&] {
             return launch(Code::Rename, [&](const QString& key) {
                 return m_fs->changeName(entry(q("a.txt")).get(), q("c"), key);
             });
         },
         q("Permission denied")},
        {"delete", [&] { return fileOp(Code::Destroy, nullptr, entry(q("a.txt"))); },
         q("\nFailed to delete ") + hostPath(q("a.txt"))},
        {"permissions",
         [&] {
             return launch(Code::SetPermissions, [&](const QString& key) {
                 return m_fs->setPerms(0600, entry(q("a.txt")).get(), false, 0, false, false, key);
             });
         },
         q("Operation not permitted")},
        {"copy in", [&] { return fileOp(Code::Copy, dir(q("sub")), entry(q("a.txt"))); }, q("Permission denied")},
        {"compress", [&] { return fileOp(Code::Compress, nullptr, entry(q("a.txt"))); }, q("Permission denied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = c.run();
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.result, Result::Failed);
        EXPECT_TRUE(outcome.text.contains(c.text, Qt::CaseInsensitive)) << outcome.text.toStdString();
        EXPECT_EQ(tree(), before);
    }
}

TEST_P(KSRexecOperationShellTest, DeletingGoesOnPastAFailedEntryAndNamesIt)
{
    KS_REQUIRE_PEER(::getuid() == 0, "the test runs its shell as nobody, which needs root");
    ASSERT_EQ(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0755), 0);
    // Removing an entry takes write permission on its folder, not on the entry. Nobody now owns
    // the host folder and may remove "one" and "three", although root owns both files.
    ASSERT_EQ(::chown(QFile::encodeName(m_host).constData(), 65534, 65534), 0);
    writeFile(q("one"), "1");
    // A folder whose contents the shell's user may not remove.
    ASSERT_TRUE(QDir(m_host).mkpath(q("two")));
    // "two" was made after the change of owner and belongs to root, so the shell's user cannot
    // remove what is in it. The folder is then not empty and stays too.
    writeFile(q("two/kept"), "kept");
    writeFile(q("three"), "3");
    startFileSystem(/*asNobody=*/true);
    // The entry that fails stands in the middle, so the loss of "three" proves that deleting went
    // on after it.
    const auto selection =
        KSRexecMultipleRep::newWithReps({entry(q("one")), entry(q("two"), 1), entry(q("three"))}, m_fs.get());
    const Outcome outcome = fileOp(Code::Destroy, nullptr, selection);
    EXPECT_EQ(outcome.result, Result::Failed);
    // The text begins with the failed entry and does not mention the first one, which was deleted
    // without trouble.
    EXPECT_TRUE(outcome.text.startsWith(q("\nFailed to delete ") + hostPath(q("two")) + q(": ")))
        << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains(q("Permission denied"))) << outcome.text.toStdString();
    EXPECT_FALSE(outcome.text.contains(hostPath(q("one"))));
    EXPECT_EQ(tree(), (QStringList{q("two d 755"), q("two/kept f 644")}));
}

TEST_P(KSRexecOperationShellTest, AShellThatDiesMidAnswerOrIsStoppedEndsTheOperation)
{
    KS_STANDARD_TREE();
    struct Case {
        const char* what;
        const char* command;
        // "$$" is the process number of the shell itself. The closing ": %@" takes the arguments
        // the template is filled with, one for each place, and does nothing with them; the listing
        // has five.
        const char* format;
        const char* shape;
        int op;
        int result;
        const char* text;
    };
    // The shell kills itself halfway through its answer: a connection that drops.
    const Case cases[] = {
        {"text answer", "findsize", "echo 12; kill -9 $$; : %@\n", "string", Code::Sizing, Result::Failed,
         "Network Error"},
        {"byte answer", "newfolder", "printf partial; kill -9 $$; : %@\n", "data", Code::NewFolder, Result::Failed,
         "Network Error"},
        {"listing", "filelist", "printf 'begin 644 l\\n'; kill -9 $$; : %@ %@ %@ %@ %@\n", "data",
         Code::LoadDirectory, Result::Failed, "Network Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file system drops the template that the row before replaced.
        startFileSystem();
        overrideTemplate(q(c.command), q(c.format), q(c.shape));
        Outcome outcome;
        if (c.op == Code::Sizing)
            outcome = launch(c.op, [&](const QString& key) {
                return m_fs->getSizeInfoFor(entry(q("dir"), 1).get(), key);
            });
        else if (c.op == Code::LoadDirectory)
            outcome = launch(c.op, [&](const QString& key) {
                return m_fs->loadDirectory(dir().get(), key, c.op);
            });
        else
            outcome = fileOp(c.op, newRep({}, q("n"), KSFileType::Directory), nullptr);
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(outcome.text.contains(q(c.text))) << outcome.text.toStdString();
        // The next operation gets a new shell.
        const Outcome next = fileOp(Code::NewFile, newRep({}, q(c.what), KSFileType::PlainFile), nullptr);
        EXPECT_EQ(next.result, Result::Done) << next.text.toStdString();
        EXPECT_TRUE(QFileInfo(hostPath(q(c.what))).isFile());
    }

    // A shell that stalls until the user stops the operation.
    startFileSystem();
    overrideTemplate(q("findsize"), q("sleep 600; : %@\n"), q("string"));
    // The parts of launch() are written out here, because launch() would wait for the answer while
    // this test has to step in before there is one.
    auto target = std::make_shared<KSAnswerTarget>();
    auto cell = std::make_shared<KSProcessEntry>();
    cell->op = Code::Sizing;
    cell->targetRep = target;
    const QString key = m_panel.addOp(cell, true, false);
    ASSERT_EQ(m_fs->getSizeInfoFor(entry(q("dir"), 1).get(), key), 1);
    ASSERT_TRUE(cell->opObject());
    {
        // The operation works on another thread, so its object is reached under the lock that
        // guards the shared progress data. The lock is released before the wait below, as the
        // ending operation may need it.
        QMutexLocker lock(&KSProgressLock::mutex());
        cell->opObject()->deallocateHandle();
    }
    // The wait is a minute at most while the shell would sleep for ten, so an answer in time can
    // only come from the stop. It must be Killed, which sets a stop by the user apart from a
    // failure.
    ASSERT_TRUE(ksSpinUntil([&] { return target->finished; }, 60000));
    EXPECT_EQ(target->result, Result::Killed);
}

TEST_P(KSRexecOperationShellTest, TenMegabyteAnswersArriveWhole)
{
    KS_STANDARD_TREE();
    // The same number as the 10485760 in the commands below, which turn that many zero bytes into
    // letters.
    const qsizetype size = 10 * 1024 * 1024;
    overrideTemplate(q("filelist"), q("head -c 10485760 /dev/zero | tr '\\0' x; : %@ %@ %@ %@ %@\n"), q("data"));
    overrideTemplate(q("newfolder"), q("head -c 10485760 /dev/zero | tr '\\0' e; : %@\n"), q("data"));
    const Outcome listed = launch(Code::LoadDirectory, [&](const QString& key) {
        return m_fs->loadDirectory(dir().get(), key, Code::LoadDirectory);
    });
    ASSERT_EQ(listed.result, Result::Done);
    const QByteArray bytes = listed.data.toByteArray();
    // The answer ends at its NUL, where the prompt began.
    ASSERT_EQ(bytes.indexOf('\0'), size);
    // The position of the NUL gives the length; the count shows that nothing else got in between.
    EXPECT_EQ(bytes.count('x'), size);
    // As error text.
    const Outcome failed = fileOp(Code::NewFolder, newRep({}, q("n"), KSFileType::Directory), nullptr);
    EXPECT_EQ(failed.result, Result::Failed);
    // An answer to the new folder command counts as an error and becomes the message. "At least"
    // leaves room for an "e" in text added around it.
    EXPECT_GE(failed.text.count(QLatin1Char('e')), size);
}

// A host that answers without end: past the answer limit (small here, set as a saved setting
// would) the read gives up with a message, and the connection is closed rather than given
// back with the rest of the answer still coming; the next operation gets a new shell.
TEST_P(KSRexecOperationShellTest, AnEndlessAnswerIsCutOffAtTheLimitAndItsConnectionClosed)
{
    KS_STANDARD_TREE();
    QVariantMap config = m_fs->configDict();
    // 1024 * 1024 is the 1048576 that the message further down names. The finite answers are four
    // times as long, so they pass the limit as well.
    config.insert(q("MaxAnswerBytes"), 1024 * 1024);
    m_fs->setConfigDict(config);
    const struct {
        const char* what;
        const char* command;
        const char* format;
        const char* shape;
        int op;
    } cases[] = {
        {"byte answer of 4 MB", "newfolder", "head -c 4194304 /dev/zero | tr '\\0' e; : %@\n", "data",
         Code::NewFolder},
        {"text answer of 4 MB", "findsize", "head -c 4194304 /dev/zero | tr '\\0' 1; : %@\n", "string",
         Code::Sizing},
        {"endless listing", "filelist", "yes 0123456789abcdef; : %@ %@ %@ %@ %@\n", "data", Code::LoadDirectory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        overrideTemplate(q(c.command), q(c.format), q(c.shape));
        // The file system is kept for all rows, as the limit is part of its settings. The number
        // of shells therefore grows from row to row and is compared with its value before the row.
        const size_t shellsBefore = m_fs->shellPids().size();
        Outcome outcome;
        if (c.op == Code::Sizing)
            outcome = launch(c.op, [&](const QString& key) {
                return m_fs->getSizeInfoFor(entry(q("dir"), 1).get(), key);
            });
        else if (c.op == Code::LoadDirectory)
            outcome = launch(c.op, [&](const QString& key) { return m_fs->loadDirectory(dir().get(), key, c.op); });
        else
            outcome = fileOp(c.op, newRep({}, q("n"), KSFileType::Directory), nullptr);
        ASSERT_TRUE(outcome.started);
        EXPECT_EQ(outcome.result, Result::Failed);
        EXPECT_TRUE(outcome.text.contains(q("The host's answer passed 1048576 bytes without its end and was cut off")))
            << outcome.text.left(300).toStdString();
        // The message must stay short: a megabyte of the answer had been read by then and must not
        // end up in the error text.
        EXPECT_LT(outcome.text.size(), 4096) << "the cut-off answer is not handed on";
        // The next operation runs on a shell started for it.
        const Outcome next = fileOp(Code::NewFile, newRep({}, q(c.what), KSFileType::PlainFile), nullptr);
        EXPECT_EQ(next.result, Result::Done) << next.text.toStdString();
        EXPECT_TRUE(QFileInfo(hostPath(q(c.what))).isFile());
        // In the first row no shell exists yet, so two must be started, one to be cut off and one
        // for the next operation: the count has to pass 1. Later the operation may take the idle
        // shell of the row before, so one more than before is enough.
        EXPECT_GT(m_fs->shellPids().size(), shellsBefore + (shellsBefore == 0 ? 1 : 0));
    }
}

// Each entry is a command line, not just a program name: busybox needs the argument "sh" to act as
// a shell.
const char* const kShells[] = {"dash", "bash", "busybox sh", "mksh", "zsh"};

INSTANTIATE_TEST_SUITE_P(Shells, KSRexecOperationShellTest, ::testing::ValuesIn(kShells),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names in GoogleTest may hold letters, digits and underscores,
                             // so "busybox sh" becomes "busybox_sh".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace

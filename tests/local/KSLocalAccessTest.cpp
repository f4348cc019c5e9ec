// Whether a local entry may be read, from its mode bits and the user's ids: the answer must be
// faccessat's for every entry, for owners, group members (by the primary group and by a
// supplementary one), others, root with and without its reading capabilities, ids without an
// account and entries with access lists. Files and folders of many modes and owners are made
// as root, then a helper run through setpriv as each user prints both answers.
#include "local/KSLocalAccess.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

// Ids without accounts; only root can give files to them.
constexpr uid_t kUserA = 54321;
constexpr uid_t kUserB = 54322;
constexpr uid_t kUserC = 54323;
constexpr gid_t kGroupX = 54331;
constexpr gid_t kGroupY = 54332;
constexpr gid_t kGroupW = 54334;
constexpr uid_t kNobody = 65534;

struct Owner {
    char key;
    uid_t uid;
    gid_t gid;
};
const Owner kOwners[] = {{'A', kUserA, kGroupX}, {'B', kUserB, kGroupY}, {'R', 0, 0}, {'N', kNobody, kNobody}};
const mode_t kModes[] = {0000, 0400, 0040, 0004, 0440, 0404, 0044, 0444, 0600, 0060, 0006,
                         0640, 0604, 0755, 0700, 0070, 0007, 0311, 0222};

// What one entry is made as; entries are named after it.
struct Entry {
    bool isFolder;
    mode_t mode;
    Owner owner;
    bool hasAccessList = false;
};

// A POSIX access list as the kernel stores it in "system.posix_acl_access".
struct AccessListEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;

bool setAccessList(const QByteArray& path, const std::vector<AccessListEntry>& entries)
{
    QByteArray blob;
    const std::uint32_t version = 2;
    blob.append(reinterpret_cast<const char*>(&version), sizeof version);
    for (const AccessListEntry& e : entries)
        blob.append(reinterpret_cast<const char*>(&e), sizeof e);
    return ::setxattr(path.constData(), "system.posix_acl_access", blob.constData(), size_t(blob.size()), 0) == 0;
}

class KSLocalAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "the access cases need root to give files to other ids";
            GTEST_SKIP() << "the access cases need root to give files to other ids";
        }
        ASSERT_TRUE(folder.isValid());
        root = QFile::encodeName(folder.path());
        ASSERT_EQ(::chmod(root.constData(), 0755), 0); // every test user reaches the entries
        for (const bool isFolder : {false, true})
            for (const mode_t mode : kModes)
                for (const Owner& owner : kOwners)
                    make(Entry{isFolder, mode, owner});
        makeAccessLists();
    }

    static QByteArray nameOf(const Entry& e)
    {
        return QByteArray(e.isFolder ? "d" : "f") + QByteArray::number(int(e.mode), 8).rightJustified(4, '0') + '_'
            + e.owner.key;
    }

    QByteArray make(const Entry& e, const QByteArray& name = QByteArray())
    {
        const QByteArray path = root + '/' + (name.isEmpty() ? nameOf(e) : name);
        if (e.isFolder) {
            EXPECT_EQ(::mkdir(path.constData(), 0700), 0) << path.constData();
        } else {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            EXPECT_GE(fd, 0) << path.constData();
            ::close(fd);
        }
        EXPECT_EQ(::chown(path.constData(), e.owner.uid, e.owner.gid), 0);
        EXPECT_EQ(::chmod(path.constData(), e.mode), 0);
        entries[(name.isEmpty() ? nameOf(e) : name)] = e;
        return path;
    }

    // Entries owned by B whose access lists name A and the group X: the bits say the others
    // may read, but A may not; the bits say nobody but B may read, but A and members of X may.
    void makeAccessLists()
    {
        struct ListCase {
            const char* name;
            bool isFolder;
            std::vector<AccessListEntry> list;
        };
        const ListCase lists[] = {
            {"acl_deny_A", false, {{kUserObj, 6, kNoId}, {kUser, 0, kUserA}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 4, kNoId}}},
            {"acl_allow_A", false, {{kUserObj, 6, kNoId}, {kUser, 4, kUserA}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}}},
            {"acl_allow_X", true, {{kUserObj, 7, kNoId}, {kGroupObj, 0, kNoId}, {kGroup, 5, kGroupX}, {kMask, 5, kNoId}, {kOther, 0, kNoId}}},
            {"acl_deny_X", false, {{kUserObj, 6, kNoId}, {kGroupObj, 4, kNoId}, {kGroup, 0, kGroupX}, {kMask, 4, kNoId}, {kOther, 4, kNoId}}},
        };
        for (const ListCase& c : lists) {
            const QByteArray path = make(Entry{c.isFolder, 0600, kOwners[1], true}, c.name);
            if (!setAccessList(path, c.list)) {
                accessListsMissing = QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
        }
    }

    struct Answer {
        QString bits;
        QString kernel;
        QString combined;
    };

    // The helper's answers for every entry, run with the given setpriv arguments (none: as
    // this process, root with its capabilities).
    std::map<QByteArray, Answer> answersAs(const QStringList& setprivArguments)
    {
        QProcess helper;
        if (setprivArguments.isEmpty())
            helper.start(QStringLiteral(KS_LOCAL_ACCESS_HELPER), {folder.path()});
        else
            helper.start(QStringLiteral("setpriv"),
                         setprivArguments + QStringList{QStringLiteral(KS_LOCAL_ACCESS_HELPER), folder.path()});
        const bool ran = helper.waitForFinished(60000) && helper.exitStatus() == QProcess::NormalExit
                         && helper.exitCode() == 0;
        EXPECT_TRUE(ran) << helper.errorString().toStdString() << " "
                         << helper.readAllStandardError().toStdString();
        std::map<QByteArray, Answer> answers;
        for (const QByteArray& line : helper.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 4)
                answers[words[0]] = {QString::fromLatin1(words[1]), QString::fromLatin1(words[2]),
                                     QString::fromLatin1(words[3])};
        }
        return answers;
    }

    QTemporaryDir folder;
    QByteArray root;
    std::map<QByteArray, Entry> entries;
    QString accessListsMissing;
};

TEST_F(KSLocalAccessTest, TheBitsAnswerAsFaccessatDoesOrLeaveItToIt)
{
    const QString a = QString::number(kUserA), c = QString::number(kUserC);
    const QString x = QString::number(kGroupX), y = QString::number(kGroupY), w = QString::number(kGroupW);
    struct Reader {
        const char* label;
        QStringList setpriv;
        // The entries whose answer the bits must give (the cases they decide).
        std::function<bool(const Entry&)> decided;
    };
    auto ownedBy = [](char key) { return [key](const Entry& e) { return !e.hasAccessList && e.owner.key == key; }; };
    auto unreadableToAllButTheOwner = [](const Entry& e) {
        return !e.hasAccessList && e.owner.key != 'N' && !(e.mode & (S_IRGRP | S_IROTH));
    };
    // Entries of the group Y (B's) whose group may not read: a member of Y is told no at once.
    auto shutToGroupY = [unreadableToAllButTheOwner](const Entry& e) {
        return unreadableToAllButTheOwner(e) || (!e.hasAccessList && e.owner.key == 'B' && !(e.mode & S_IRGRP));
    };
    const Reader readers[] = {
        {"root", {}, [](const Entry& e) { return e.owner.key != 'N'; }},
        {"root without its reading capabilities",
         {QStringLiteral("--bounding-set=-dac_override,-dac_read_search")},
         ownedBy('R')},
        {"A in the group X",
         {QStringLiteral("--reuid=") + a, QStringLiteral("--regid=") + x, QStringLiteral("--clear-groups")},
         ownedBy('A')},
        {"A with X and Y as supplementary groups",
         {QStringLiteral("--reuid=") + a, QStringLiteral("--regid=") + w, QStringLiteral("--groups=") + x + ',' + y},
         [ownedBy, shutToGroupY](const Entry& e) { return ownedBy('A')(e) || shutToGroupY(e); }},
        {"C in no group of the entries",
         {QStringLiteral("--reuid=") + c, QStringLiteral("--regid=") + w, QStringLiteral("--clear-groups")},
         unreadableToAllButTheOwner},
        {"C with Y as a supplementary group",
         {QStringLiteral("--reuid=") + c, QStringLiteral("--regid=") + w, QStringLiteral("--groups=") + y},
         shutToGroupY},
        {"nobody, whose id is the one of unmapped owners",
         {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")},
         unreadableToAllButTheOwner},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.label);
        const std::map<QByteArray, Answer> answers = answersAs(reader.setpriv);
        ASSERT_EQ(answers.size(), entries.size());
        int decided = 0;
        for (const auto& [name, answer] : answers) {
            SCOPED_TRACE(name.toStdString());
            const Entry& entry = entries.at(name);
            EXPECT_EQ(answer.combined, answer.kernel);
            if (answer.bits != QLatin1String("ask")) {
                EXPECT_EQ(answer.bits, answer.kernel);
                ++decided;
            }
            if (reader.decided(entry))
                EXPECT_NE(answer.bits, QLatin1String("ask"));
            // An owner id that unmapped owners show is left to the kernel, even for root.
            if (entry.owner.key == 'N')
                EXPECT_EQ(answer.bits, QLatin1String("ask"));
        }
        EXPECT_GT(decided, 0);
    }
    if (!accessListsMissing.isEmpty())
        ADD_FAILURE() << "access lists could not be set: " << accessListsMissing.toStdString();
}

} // namespace

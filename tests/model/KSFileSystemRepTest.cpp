// The file-system object: its fields, paths to reps, the connection document, start-up,
// viewers, running operations, timers, temporary files, closing, drops and encodings.
#include "KSModelTestSupport.h"
#include "support/KSEventLoop.h"

#include "model/KSCodes.h"
#include "model/KSFSInfo.h"
#include "model/KSFileRep.h"
#include "model/KSFileSystemRep.h"
#include "model/KSProgressLock.h"
#include "util/KSPropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class KSFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test saves documents
        // when there is no usable folder.
        ASSERT_TRUE(folder.isValid());
        app.documentFolder = folder.path();
    }

    // Starts an operation on a fresh directory of the file system; answers its key.
    QString startOperation(int code)
    {
        // The counter gives every operation a directory of its own, op1, op2 and so on, so several
        // can run at once without sharing a rep or a name.
        KSFileRepPtr rep = ksAddChild(fs.rootRep(), KSFileType::Directory, QStringLiteral("op%1").arg(++opCount));
        reps.append(rep);
        return rep->startOperation(code, nullptr, {}, true, false);
    }
    void finishOperation(const QString& key)
    {
        // An unknown key fails here, but the assertion leaves only this helper; the calling test
        // carries on with its next line.
        KSProcessEntryPtr entry = processes.panel.processCellWithKey(key);
        ASSERT_TRUE(entry);
        // The file system's bookkeeping is under test: the entry ends with the generic
        // completion, without the reloads a file rep's own completion starts.
        entry->targetRep->KSGenericRep::operationFinished(key, QVariant(), KSResultCode::Done);
    }
    // Reads a saved document back for checking. A fatal assertion cannot be used in a function
    // that returns a value, so a failed read is reported and the test goes on with whatever map
    // the value yields. Content that is not a dictionary turns into an empty map.
    QVariantMap readDocument(const QString& path)
    {
        const KSPropertyListResult result = KSPropertyList::readFile(path);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        return result.value.toMap();
    }

    KSTestProcessPanel processes;
    KSScriptedAlertPanel alerts;
    KSScriptedAppController app;
    KSScriptedViewerFactory viewers;
    KSScriptedCredentialStore passwords;
    KSScriptedDocumentMonitor monitor;
    QTemporaryDir folder;
    // Keeps a reference to the rep of each started operation. Being declared before the file
    // system, the list outlives it, so these reps must survive losing their file system.
    KSFileRepList reps;
    int opCount = 0;
    KSTestFileSystem fs; // last: it goes first
};

// Uses the plain class instead of the test subclass, and no fixture, so the values are those of
// the base class without any scripted override.
TEST(KSFileSystemRepFieldsTest, NewFileSystemStartsWithTheDocumentedValues)
{
    KSFileSystemRep fs;
    // The default separator is a single backslash, written escaped. The path tests depend on a
    // file system that uses a slash instead.
    EXPECT_EQ(fs.separatorString(), "\\");
    EXPECT_EQ(fs.separatorChar(), QLatin1Char('\\'));
    EXPECT_EQ(fs.localArchiveFlags(), "cpf");
    EXPECT_EQ(fs.localArchiveCopyLinkFlags(), "chpf");
    EXPECT_EQ(fs.localUnarchiveFlags(), "xpf");
    // A null string is asked for, which is stricter than an empty one: an empty string that had
    // been assigned would fail.
    EXPECT_TRUE(fs.localCatPath().isNull());
    EXPECT_EQ(fs.blockSize(), 1024u);
    EXPECT_EQ(fs.dirBlockSize(), 1024u);
    // This default matters later: a stored document without the key leaves the flag as it is, so
    // monitoring stays on.
    EXPECT_TRUE(fs.monitoresDocs());
    EXPECT_FALSE(fs.canInvalidate());
    EXPECT_FALSE(fs.homeOnly());
    EXPECT_FALSE(fs.isAnonymous());
    EXPECT_EQ(fs.loadStatus(), 1);
    // Encoding 5 is Latin-1 and 4 is UTF-8, as the conversions in the encoding test show.
    EXPECT_EQ(fs.characterEncoding(), 5u);
    EXPECT_EQ(fs.opMSGInd(), -1);
    EXPECT_EQ(fs.numOps(), 0);
    EXPECT_EQ(fs.rootRep(), nullptr);
    EXPECT_EQ(fs.homeDirectoryRep(), nullptr);
    // No timer exists until an invalidation time is set, so callers have to check for null before
    // asking whether it is active.
    EXPECT_EQ(fs.invalidationTimer(), nullptr);
    EXPECT_TRUE(fs.protocolName().isEmpty());
    EXPECT_TRUE(fs.hasPermissions());
    EXPECT_FALSE(fs.isLocal());
    EXPECT_EQ(fs.transferStyle(), 1);
    EXPECT_EQ(fs.prefManager(), nullptr);
    // The base class answers these calls with fixed codes and has to cope with null reps. The test
    // subclass records its launches instead, which the drop tests rely on.
    EXPECT_EQ(fs.validateDirectory(nullptr, "k", 3), 0);
    EXPECT_EQ(fs.remoteToLocal(nullptr, nullptr, 39, "k"), 2);
    EXPECT_EQ(fs.concludeLocalToRemote(nullptr, 42), 2);
}

TEST(KSFileSystemRepFieldsTest, LocalToolsAreFoundOnThePath)
{
    // Debian has all three in /usr/bin; a missing one answers an empty path.
    EXPECT_TRUE(QFileInfo(KSFileSystemRep::defaultLocalCompressPath()).isExecutable());
    // Only the end of the path is compared, because the directory part depends on how the
    // machine's search path is laid out.
    EXPECT_TRUE(KSFileSystemRep::defaultLocalCompressPath().endsWith("/gzip"));
    EXPECT_TRUE(KSFileSystemRep::defaultLocalUncompressPath().endsWith("/gunzip"));
    EXPECT_TRUE(KSFileSystemRep::defaultLocalArchiverPath().endsWith("/tar"));
    KSFileSystemRep fs;
    // A new instance starts out with the path that the static lookup finds.
    EXPECT_EQ(fs.localCompressPath(), KSFileSystemRep::defaultLocalCompressPath());
}

// --- Paths to reps ----------------------------------------------------------------------

TEST_F(KSFileSystemTest, DirectoryForPathMakesEveryMissingDirectory)
{
    // Nothing but the root exists yet, so this one call has to make a, then b inside it, then c,
    // and answer the last.
    KSFileRepPtr c = fs.directoryForPath("/a/b/c");
    ASSERT_TRUE(c);
    KSFileRepPtr a = fs.rootRep()->fileWithName("a");
    ASSERT_TRUE(a);
    KSFileRepPtr b = a->fileWithName("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->fileWithName("c"), c);
    for (const KSFileRepPtr& rep : {a, b, c}) {
        EXPECT_EQ(rep->fileType(), KSFileType::Directory);
        // The directories were made from the path alone and their contents were not listed, so
        // they must count as stale, not as known and empty.
        EXPECT_EQ(rep->repStatus(), KSRepStatus::Stale);
    }
    EXPECT_EQ(c->fullPath(), "/a/b/c");
    // Found again, not made again.
    EXPECT_EQ(fs.directoryForPath("/a/b/c"), c);
    // A trailing separator must not add a child with an empty name below c.
    EXPECT_EQ(fs.directoryForPath("/a/b/c/"), c);
    EXPECT_EQ(fs.directoryForPath("/a/b"), b);
    // A path that is only the separator holds no names to walk, so the answer is the root itself.
    EXPECT_EQ(fs.directoryForPath("/"), fs.rootRep());
}

TEST_F(KSFileSystemTest, DirectoryForPathNeverAnswersAFile)
{
    // A plain file already occupies the name that is about to be asked for as a directory.
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "d");
    KSFileRepPtr file = ksAddChild(dir, KSFileType::PlainFile, "x");
    KSFileRepPtr x = fs.directoryForPath("/d/x");
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->isDirectory());
    // The directory takes the file's place under the same name, so a lookup finds the new rep and
    // not two entries called x.
    EXPECT_EQ(dir->fileWithName("x"), x);
    // The test still holds the replaced file, so its link to the parent has to be cleared;
    // otherwise it would claim a directory that no longer lists it.
    EXPECT_EQ(file->parent(), nullptr);
}

TEST_F(KSFileSystemTest, HomePathAnswersTheHomeDirectoryEvenWhenNotReachable)
{
    // This directory is never added below the root, and its name does not match the home path, so
    // a walk through the tree could not find it.
    KSFileRepPtr home = KSFileRep::newWithType(KSFileType::Directory, "elsewhere", &fs);
    fs.setHomePath("/export/users/me");
    fs.setHomeDirectoryRep(home);
    // Becoming the home directory changes the type of the rep from Directory to HomeDirectory.
    EXPECT_EQ(home->fileType(), KSFileType::HomeDirectory);
    EXPECT_EQ(fs.directoryForPath("/export/users/me"), home);
    // Shows that the home path was recognised as a whole: a walk from the root would have left a
    // directory called export behind.
    EXPECT_EQ(fs.rootRep()->fileWithName("export"), nullptr);
}

TEST_F(KSFileSystemTest, EmptyPathOrMissingRootAnswerNothing)
{
    KSLogCapture log;
    // An empty path is refused with a log line, unlike a lone separator, which means the root.
    EXPECT_EQ(fs.directoryForPath(""), nullptr);
    EXPECT_EQ(log.count("Empty Path, cannot return Directory Rep"), 1);
    KSFileSystemRep bare;
    // The plain class starts with a backslash, so the slash is set by hand. That leaves the
    // missing root as the reason for the null answers.
    bare.setSeparatorString("/");
    bare.setSeparatorChar('/');
    EXPECT_EQ(bare.directoryForPath("/a"), nullptr);
    EXPECT_EQ(bare._directoryForPath("/a"), nullptr);
}

TEST_F(KSFileSystemTest, NamesWithTheOtherSeparatorStayWhole)
{
    // The literal holds one backslash. Splitting must use this file system's own separator, so the
    // path has two names, dir and a\b, and not three.
    KSFileRepPtr rep = fs.directoryForPath("/dir/a\\b");
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->filename(), "a\\b");
    EXPECT_EQ(rep->parent()->filename(), "dir");
}

TEST_F(KSFileSystemTest, RepFromDictFindsOrMakesTheRep)
{
    KSLogCapture log;
    // An empty dictionary is the one case here that answers null. The log line tells it apart from
    // the fallback to a directory further down.
    EXPECT_EQ(fs.repFromDict({}), nullptr);
    EXPECT_EQ(log.count("INVALID DICT CANNOT CREATE REP"), 1);

    // RepType says whether the path means a directory, with YES, or a file, with NO.
    EXPECT_EQ(fs.repFromDict({{"RepFullPath", "/"}, {"RepType", "YES"}}), fs.rootRep());
    KSFileRepPtr dir = fs.repFromDict({{"RepFullPath", "/x/y"}, {"RepType", "YES"}});
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->isDirectory());
    EXPECT_EQ(dir->fullPath(), "/x/y");

    // The parent directories are found or made as for a directory path; only the last name becomes
    // a plain file.
    KSFileRepPtr file = fs.repFromDict({{"RepFullPath", "/x/y/notes.txt"}, {"RepType", "NO"}});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileType(), KSFileType::PlainFile);
    EXPECT_EQ(dir->fileWithName("notes.txt"), file);
    // The same dictionary a second time must find the existing file. A new rep each time would
    // break comparisons with reps that viewers already hold.
    EXPECT_EQ(fs.repFromDict({{"RepFullPath", "/x/y/notes.txt"}, {"RepType", "NO"}}), file);

    // Nothing usable: the home directory, or the root without one.
    EXPECT_EQ(fs.repFromDict({{"RepType", "NO"}}), fs.rootRep());
    // A dictionary with a type but no path is not treated as empty. Before this line it fell back
    // to the root; with a home directory in place the same dictionary answers home.
    fs.makeHomeDirectory();
    EXPECT_EQ(fs.repFromDict({{"RepType", "NO"}}), fs.homeDirectoryRep());
}

TEST_F(KSFileSystemTest, HomeOnlyShowsTheHomeDirectoryAndMarksItsAncestors)
{
    fs.makeHomeDirectory();
    // Without the home-only mode, viewers are rooted at the top of the tree even though a home
    // directory exists.
    EXPECT_EQ(fs.viewerRootRep(), fs.rootRep());
    fs.setHomeOnly(true);
    EXPECT_EQ(fs.viewerRootRep(), fs.homeDirectoryRep());
    KSNotificationRecorder notes;
    KSFileRepPtr home = fs.homeDirectoryRep();
    // Observes the parent's change notification before the marking, so that the count at the end
    // can prove the marking is silent.
    notes.observe(home->parent()->changeNotificationName());
    fs.validateParentsOfHome();
    // Home is /home/user, so its ancestors are /home and the root, and both get the special
    // status.
    EXPECT_EQ(home->parent()->repStatus(), KSRepStatus::HomeAncestor);
    EXPECT_EQ(fs.rootRep()->repStatus(), KSRepStatus::HomeAncestor);
    // Home itself is left out of the marking. It stays stale and can still be loaded like any
    // other directory.
    EXPECT_EQ(home->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(notes.delivered.size(), 0);
}

// --- The connection document ------------------------------------------------------------

TEST_F(KSFileSystemTest, LoginDictionaryNeedsHostAndUser)
{
    // The answer is an error text, and an empty text means success. The host is checked before the
    // user.
    EXPECT_EQ(fs.setUserDict({{"Username", "u"}}), "No Host Name!");
    EXPECT_EQ(fs.setUserDict({{"RemoteHostName", ""}, {"Username", "u"}}), "No Host Name!");
    // A value of the wrong kind counts as missing: a list that contains a host name is not a host
    // name.
    EXPECT_EQ(fs.setUserDict({{"RemoteHostName", QVariantList{"h"}}, {"Username", "u"}}), "No Host Name!");
    EXPECT_EQ(fs.setUserDict({{"RemoteHostName", "h"}}), "No User Name!");
    // A refused dictionary leaves no trace, so a failed login attempt does not change what is
    // stored.
    EXPECT_TRUE(fs.userDict().isEmpty());

    // The flags are spelled in mixed case on purpose: no and Yes must be understood just like NO
    // and YES.
    const QVariantMap login{{"RemoteHostName", "srv1"}, {"Username", "u1"}, {"remotePassword", "pw"},
                            {"MonitoresDocs", "no"},   {"SavesPassword", "Yes"}};
    EXPECT_TRUE(fs.setUserDict(login).isEmpty());
    EXPECT_EQ(fs.remoteHostName(), "srv1");
    EXPECT_EQ(fs.remoteUserName(), "u1");
    EXPECT_EQ(fs.remotePassword(), "pw");
    EXPECT_FALSE(fs.monitoresDocs());
    EXPECT_TRUE(fs.savesPassword());
    EXPECT_EQ(fs.userDict(), login);

    // The local file system has no host to check.
    fs.local = true;
    EXPECT_TRUE(fs.setUserDict({{"MonitoresDocs", "YES"}}).isEmpty());
    // The flag was switched off by the login above, so this also shows that a later dictionary can
    // switch it on again.
    EXPECT_TRUE(fs.monitoresDocs());
    // The accepted dictionary had no host key, and the earlier host name stays: missing keys do
    // not clear fields.
    EXPECT_EQ(fs.remoteHostName(), "srv1");
}

TEST_F(KSFileSystemTest, StoredFlagsApplyOnlyWhenPresent)
{
    // An empty dictionary must leave the flag at its default of true, since a missing key is not
    // the same as NO.
    fs.loadDictValues({});
    EXPECT_TRUE(fs.monitoresDocs());
    fs.loadDictValues({{"MonitoresDocs", "no"}});
    EXPECT_FALSE(fs.monitoresDocs());
    // Several spellings count as true: Aye, 1, true, YES and y.
    fs.loadDictValues({{"MonitoresDocs", "Aye"}, {"ChaseLinks", "1"}, {"AutoOpen", "true"},
                       {"InvalidatesAllFiles", "YES"}, {"MemorySave", "y"}});
    EXPECT_TRUE(fs.monitoresDocs());
    EXPECT_TRUE(fs.chaseLinks());
    EXPECT_TRUE(fs.autoOpen());
    EXPECT_TRUE(fs.invalidatesAllFiles());
    EXPECT_TRUE(fs.memorySave());
    // An empty text is a present value and switches the flag off, while a missing key would have
    // left it on.
    fs.loadDictValues({{"ChaseLinks", "NO"}, {"AutoOpen", ""}});
    EXPECT_FALSE(fs.chaseLinks());
    EXPECT_FALSE(fs.autoOpen());
}

TEST_F(KSFileSystemTest, DocumentNeverTurnsHomeOnlyModeOff)
{
    // Most flags here follow the document in both directions. This one is only ever switched on by
    // it, so a NO after a YES changes nothing.
    fs.loadDictValues({{"LoadHomeOnly", "YES"}});
    EXPECT_TRUE(fs.homeOnly());
    fs.loadDictValues({{"LoadHomeOnly", "NO"}});
    EXPECT_TRUE(fs.homeOnly());
}

TEST_F(KSFileSystemTest, StoredEncodingZeroOrUnknownLeavesLatin1)
{
    // The document holds the number as text, so the loader has to convert it.
    fs.loadDictValues({{"KSCharacterEncoding", "4"}});
    EXPECT_EQ(fs.characterEncoding(), 4u);
    fs.loadDictValues({{"KSCharacterEncoding", "0"}});
    EXPECT_EQ(fs.characterEncoding(), 5u);
    // Moves the encoding away from 5 first. Otherwise the next check could pass merely because the
    // earlier value was still there.
    fs.setCharacterEncoding(30);
    fs.loadDictValues({{"KSCharacterEncoding", "99999"}});
    EXPECT_EQ(fs.characterEncoding(), 5u);
    fs.setCharacterEncoding(30);
    fs.loadDictValues({});
    // With no key at all, 30 stays. Only a stored value that cannot be used resets the encoding to
    // 5.
    EXPECT_EQ(fs.characterEncoding(), 30u);
}

TEST_F(KSFileSystemTest, StateDictHoldsTheDocumentKeys)
{
    // A missing home directory gives an empty dictionary, and saveState refuses to write in the
    // same situation.
    EXPECT_TRUE(fs.stateDict().isEmpty()); // no home directory yet
    // A password is set here so that the exact list of keys below can show it is left out of the
    // state.
    fs.setUserDict({{"RemoteHostName", "srv1"}, {"Username", "u1"}, {"remotePassword", "secret"}});
    fs.makeHomeDirectory();
    fs.setInvalidationTime(7);
    fs.setCharacterEncoding(4);
    fs.setChaseLinks(true);
    const QVariantMap state = fs.stateDict();
    // The map hands out its keys sorted by character code, so this list must be in that order:
    // ROOTPath stands before RemoteHostName because a capital O sorts before a small e. A new key
    // has to be added at its sorted place.
    const QStringList keys{"AutoOpen",     "ChaseLinks",     "FSRepProtocolName", "HomeDirectoryPath",
                           "InvalidatesAllFiles", "InvalidationTime", "KSCharacterEncoding", "KSVersion",
                           "LoadHomeOnly", "MemorySave",     "MonitoresDocs",     "ROOTPath",
                           "RemoteHostName", "SavesPassword", "Username"};
    EXPECT_EQ(state.keys(), keys);
    EXPECT_EQ(state.value("KSVersion"), "9.9-test");
    // Flags are written as YES or NO texts, the form that loadDictValues reads back.
    EXPECT_EQ(state.value("ChaseLinks"), "YES");
    EXPECT_EQ(state.value("MonitoresDocs"), "YES");
    EXPECT_EQ(state.value("AutoOpen"), "NO");
    EXPECT_EQ(state.value("HomeDirectoryPath"), "/home/user");
    EXPECT_EQ(state.value("ROOTPath"), "/");
    EXPECT_EQ(state.value("FSRepProtocolName"), "FTP");
    // Read through toInt, so the check holds whether the number is stored as a number or as text.
    EXPECT_EQ(state.value("InvalidationTime").toInt(), 7);
    EXPECT_EQ(state.value("KSCharacterEncoding").toInt(), 4);
}

class KSSaveStateTest : public KSFileSystemTest {
protected:
    // Prepares everything a save needs: host and user name from the dictionary, then the home
    // directory. Leaving out either would make saveState answer false.
    void login(const QString& user, bool anonymous, bool savesPassword)
    {
        fs.setUserDict({{"RemoteHostName", "srv1"},
                        {"Username", user},
                        {"remotePassword", password},
                        {"SavesPassword", savesPassword ? "YES" : "NO"}});
        fs.setIsAnonymous(anonymous);
        fs.makeHomeDirectory();
    }
    // Returns the file as stored, so a test can look for the password under any key and not just
    // the expected one.
    QByteArray documentBytes(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    const QString password = QStringLiteral("pa55-W0rd");
};

TEST_F(KSSaveStateTest, AnonymousPasswordIsWrittenUnchangedEvenWithoutSaving)
{
    // Anonymous login with password saving switched off: the document receives the password all
    // the same.
    login("anonymous", true, false);
    ASSERT_TRUE(fs.saveState());
    const QString path = folder.filePath("srv1@anonymous@FTP.ksd");
    const QVariantMap document = readDocument(path);
    EXPECT_EQ(document.value("remotePassword"), password);
    EXPECT_EQ(document.value("SavesPassword"), "NO");
    // The credential store is left alone, so for an anonymous login the document is the only place
    // where the password is kept.
    EXPECT_TRUE(passwords.passwords.isEmpty());
    // The file holds a password, so group and others must not be able to read it and others must
    // not be able to write it. The mask picks out just these three bits.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
}

TEST_F(KSSaveStateTest, OtherPasswordsNeverReachTheDocument)
{
    // The order matters: the first pass puts the password into the credential store, so the second
    // has something that it must take out again.
    for (bool saves : {true, false}) {
        SCOPED_TRACE(saves);
        login("u1", false, saves);
        ASSERT_TRUE(fs.saveState());
        const QString path = folder.filePath("srv1@u1@FTP.ksd");
        // Both checks are needed: the key could be absent while the password sits under another
        // one, and the byte search would catch that.
        EXPECT_FALSE(readDocument(path).contains("remotePassword"));
        EXPECT_FALSE(documentBytes(path).contains(password.toUtf8()));
        if (saves)
            EXPECT_EQ(passwords.passwords.value("srv1@u1@FTP.ksd"), password);
        else
            EXPECT_FALSE(passwords.passwords.contains("srv1@u1@FTP.ksd")); // removed again
    }
}

TEST_F(KSSaveStateTest, DocumentListsTheViewersInWindowOrder)
{
    login("u1", false, false);
    // The viewers differ in their saved path, /home/user and /tmp, so a swapped order would show
    // up in the document.
    auto first = std::make_shared<KSScriptedViewer>();
    first->state = {{"ViewerPath", QVariantMap{{"RepFullPath", "/home/user"}, {"RepType", "YES"}}}};
    auto second = std::make_shared<KSScriptedViewer>();
    second->state = {{"ViewerPath", QVariantMap{{"RepFullPath", "/tmp"}, {"RepType", "YES"}}}};
    fs.addViewer(first);
    fs.addViewer(second);
    ASSERT_TRUE(fs.saveState());
    const QVariantList list = readDocument(folder.filePath("srv1@u1@FTP.ksd")).value("ViewerDisplayList").toList();
    // Has to be fatal, because reading an element beyond the end of the list would abort the whole
    // run.
    ASSERT_EQ(list.size(), 2);
    // Uses the property list's own comparison, because the value has been written to a file and
    // read back before it meets the original.
    EXPECT_TRUE(KSPropertyList::isSameValue(list.at(0), first->state));
    EXPECT_TRUE(KSPropertyList::isSameValue(list.at(1), second->state));
}

TEST_F(KSSaveStateTest, KeysTheFileSystemDoesNotKnowStayInTheDocumentAndItsOwnAreReplaced)
{
    login("u1", false, true);
    // Chosen to contradict the YES that is put on disk below, so the check can tell which of the
    // two wins.
    fs.setAutoOpen(false);
    const QString path = folder.filePath("srv1@u1@FTP.ksd");
    // What the document on disk already holds: keys of a newer release and of another page,
    // of every kind a document holds, and keys this file system owns.
    struct Unknown {
        const char* key;
        QVariant value;
    };
    // One entry for each kind of value: text, list, nested table and raw bytes. The bytes are
    // given with their length of 3, because they begin with a zero byte and would otherwise be
    // taken for an empty string.
    const QList<Unknown> unknown{
        {"KSNewerReleaseSetting", QStringLiteral("kept as text")},
        {"RexecRemoteShell", QStringLiteral("/bin/sh")},
        {"KSNewerList", QVariantList{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), QStringLiteral("c")}}}},
        {"KSNewerTable", QVariantMap{{QStringLiteral("x"), QVariantList{QStringLiteral("1")}}}},
        {"KSNewerData", QByteArray("\x00\x01\xfe", 3)},
    };
    // Keys that belong to the file system, each with an outdated value. The save must overwrite
    // the first three and drop the last two, since it writes no value of its own for them here.
    QVariantMap onDisk{{"AutoOpen", "YES"},
                       {"HomeDirectoryPath", "/elsewhere"},
                       {"ViewerDisplayList", QVariantList{QVariantMap{{"ViewerPath", QVariantMap{{"RepFullPath", "/old"}}}}}},
                       {"remotePassword", "0041004200430044"},
                       {"KSInitialDirectory", "/old"}};
    for (const Unknown& u : unknown)
        onDisk.insert(QString::fromLatin1(u.key), u.value);
    ASSERT_TRUE(KSPropertyList::writeFile(path, onDisk));

    // The save has to read the old document first and merge into it; writing only its own
    // dictionary would lose the settings of others.
    ASSERT_TRUE(fs.saveState());
    const QVariantMap saved = readDocument(path);
    for (const Unknown& u : unknown) {
        SCOPED_TRACE(u.key);
        EXPECT_TRUE(KSPropertyList::isSameValue(saved.value(QString::fromLatin1(u.key)), u.value));
    }
    EXPECT_EQ(saved.value("AutoOpen"), "NO");
    EXPECT_EQ(saved.value("HomeDirectoryPath"), "/home/user");
    // No viewer is open, so the list becomes empty. The old entry must not be taken for an unknown
    // key and kept.
    EXPECT_TRUE(saved.value("ViewerDisplayList").toList().isEmpty());
    EXPECT_FALSE(saved.contains("remotePassword")) << "an old stored password does not survive a save";
    EXPECT_FALSE(saved.contains("KSInitialDirectory"));
    EXPECT_FALSE(documentBytes(path).contains(password.toUtf8()));
    // The expected keys are the file system's own plus the unknown ones. Comparing the full list
    // also catches any stale key that the single checks above do not name.
    QVariantMap expected = fs.documentDict();
    for (const Unknown& u : unknown)
        expected.insert(QString::fromLatin1(u.key), u.value);
    EXPECT_EQ(saved.keys(), expected.keys());

    // A document that is no dictionary holds nothing to keep.
    QFile list(path);
    // Replaces the document with a property list that is valid but has an array at its top level.
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write("( a, b )\n");
    list.close();
    ASSERT_TRUE(fs.saveState());
    // The save still succeeds, and only the file system's own keys are in the new document.
    EXPECT_EQ(readDocument(path).keys(), fs.documentDict().keys());
}

TEST_F(KSSaveStateTest, NothingIsSavedWithoutHomeOrHost)
{
    // Host and user are known here but the home directory is missing. The second file system below
    // has the opposite gap.
    fs.setUserDict({{"RemoteHostName", "srv1"}, {"Username", "u1"}});
    EXPECT_FALSE(fs.saveState()); // no home directory
    KSTestFileSystem nameless;
    nameless.makeHomeDirectory();
    EXPECT_FALSE(nameless.saveState()); // no host name
    // A refused save must not leave an empty or partial document behind.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    // These refusals are silent, whereas a failed write raises an alert.
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(KSSaveStateTest, UnwritableDocumentRaisesAnAlert)
{
    login("u1", false, false);
    // Neither missing nor the folder below it exists, and a save does not create folders, so the
    // write has to fail.
    app.documentFolder = folder.filePath("missing/folder");
    EXPECT_FALSE(fs.saveState());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().title, "Alert");
    EXPECT_EQ(alerts.alerts.first().message,
              QStringLiteral("Saving to %1 Failed").arg(app.documentFolder + "/srv1@u1@FTP.ksd"));
}

// --- Restoring viewers ------------------------------------------------------------------

TEST_F(KSFileSystemTest, LoadFromDictNeedsAHomeDirectory)
{
    // The refusal comes before any viewer is made, so a caller that gets false has nothing to
    // clean up.
    EXPECT_FALSE(fs.loadFromDict({}));
    EXPECT_TRUE(viewers.made.isEmpty());
}

TEST_F(KSFileSystemTest, WithoutSavedViewersANewOneOpensOnTheHomeDirectory)
{
    fs.makeHomeDirectory();
    // The same call applies the stored flags and opens the viewers; with no saved list it asks the
    // factory for a fresh viewer.
    EXPECT_TRUE(fs.loadFromDict({{"ChaseLinks", "YES"}}));
    EXPECT_TRUE(fs.chaseLinks());
    ASSERT_EQ(viewers.made.size(), 1);
    // Root and starting point are separate: the viewer can reach the whole tree but opens on the
    // home directory.
    EXPECT_EQ(viewers.rootedAt, fs.rootRep());
    EXPECT_EQ(viewers.rootedType, 2);
    EXPECT_EQ(viewers.rootedLoadRep, fs.homeDirectoryRep());
    EXPECT_EQ(fs.mainViewer(), viewers.made.first());
    EXPECT_EQ(viewers.made.first()->fsRep, &fs);
}

TEST_F(KSFileSystemTest, InitialDirectoryIsRelativeToHome)
{
    fs.makeHomeDirectory();
    // Without a leading separator the path is appended to home, so projects/web becomes
    // /home/user/projects/web.
    EXPECT_TRUE(fs.loadFromDict({{"KSInitialDirectory", "projects/web"}}));
    ASSERT_TRUE(viewers.rootedLoadRep);
    EXPECT_EQ(viewers.rootedLoadRep->fullPath(), "/home/user/projects/web");

    // A second file system gives the absolute path a clean start. The factory is shared and keeps
    // the values of the latest request, so the check below sees this one.
    KSTestFileSystem other;
    other.makeHomeDirectory();
    // With a leading separator the path is taken as it stands and home plays no part.
    EXPECT_TRUE(other.loadFromDict({{"KSInitialDirectory", "/srv/data"}}));
    EXPECT_EQ(viewers.rootedLoadRep->fullPath(), "/srv/data");
}

TEST_F(KSFileSystemTest, SavedViewersAreRestoredAndTheFirstGetsTheInitialDirectory)
{
    fs.makeHomeDirectory();
    const QVariantMap v1{{"ViewerPath", QVariantMap{{"RepFullPath", "/home/user"}, {"RepType", "YES"}}}};
    const QVariantMap v2{{"ViewerPath", QVariantMap{{"RepFullPath", "/tmp"}, {"RepType", "YES"}}}};
    // The initial directory goes to the first restored viewer only. The second keeps the place it
    // was saved with.
    EXPECT_TRUE(fs.loadFromDict({{"ViewerDisplayList", QVariantList{v1, v2}}, {"KSInitialDirectory", "/var/log"}}));
    ASSERT_EQ(viewers.made.size(), 2);
    // Compares the whole list of loads, so a viewer that was loaded twice would fail as well.
    EXPECT_EQ(viewers.made.at(0)->loadedDicts, QList<QVariantMap>({v1}));
    EXPECT_EQ(viewers.made.at(1)->loadedDicts, QList<QVariantMap>({v2}));
    ASSERT_TRUE(viewers.made.at(0)->initialRep);
    EXPECT_EQ(viewers.made.at(0)->initialRep->fullPath(), "/var/log");
    EXPECT_EQ(viewers.made.at(1)->initialRep, nullptr);
    EXPECT_EQ(fs.displayList().size(), 2);

    // The same initial directory as the first saved viewer changes nothing.
    KSTestFileSystem other;
    other.makeHomeDirectory();
    // The factory still remembers the two viewers of the first file system, and they would spoil
    // the count below.
    viewers.made.clear();
    // The saved viewer already shows /tmp, so asking it to go there again would be a needless
    // second load.
    EXPECT_TRUE(other.loadFromDict({{"ViewerDisplayList", QVariantList{v2}}, {"KSInitialDirectory", "/tmp"}}));
    ASSERT_EQ(viewers.made.size(), 1);
    EXPECT_EQ(viewers.made.first()->initialRep, nullptr);
}

TEST_F(KSFileSystemTest, HomeOnlyKeepsTheInitialDirectoryUnderHome)
{
    fs.makeHomeDirectory();
    // Must be set before loading, because the mode decides how the initial directory is read.
    fs.setHomeOnly(true);
    const QVariantMap v1{{"ViewerPath", QVariantMap{{"RepFullPath", "/home/user"}, {"RepType", "YES"}}}};
    EXPECT_TRUE(fs.loadFromDict({{"ViewerDisplayList", QVariantList{v1}}, {"KSInitialDirectory", "/etc"}}));
    ASSERT_EQ(viewers.made.size(), 1);
    ASSERT_TRUE(viewers.made.first()->initialRep);
    // In this mode even an absolute path is read below home, so /etc turns into /home/user/etc and
    // does not lead out of the permitted area.
    EXPECT_EQ(viewers.made.first()->initialRep->fullPath(), "/home/user/etc");
    // Restoring viewers in this mode also marks the directories above home.
    EXPECT_EQ(fs.rootRep()->repStatus(), KSRepStatus::HomeAncestor);
}

// --- Start-up ---------------------------------------------------------------------------

TEST_F(KSFileSystemTest, StartUpRunsOnAWorkerAndReportsProgress)
{
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::InitFileSystem;
    entry->targetFileSystem = &fs;
    // The key that the panel answers ties everything together: the worker command, the operation
    // object and the completion all refer to the entry by it.
    const QString key = processes.panel.addOp(entry, true, true);
    ASSERT_FALSE(key.isEmpty());
    // The launcher makes the file system the entry's operation object on the main thread
    // before the worker starts, so the kill button reaches the start-up from its first moment.
    fs.attachAsOperationObject(key);
    const KSProcessEntryPtr cell = processes.panel.processCellWithKey(key);
    ASSERT_TRUE(cell);
    // The cast is needed because the file system is handed out as one of its base types, whose
    // address may differ from that of the whole object. The file system is a fixture member, so
    // the pointer in the entry must not own it.
    EXPECT_EQ(cell->opObject().get(), static_cast<OpObjectProtocol*>(&fs));

    fs.startUpMessage = "230 welcome";
    QVariant handedBack;
    int result = 0;
    // The function captures the local variables by reference, so they must stay in scope until the
    // thread has ended.
    QThread* worker = QThread::create([&] {
        result = fs.executeThreadCommand(key, KSOperationCode::InitFileSystem, QVariant(), &handedBack);
    });
    worker->start();
    // Waiting comes before any result is read, which rules out a race with the worker. It also
    // blocks the main thread, so the start-up must be able to finish without any events being
    // handled there.
    worker->wait();
    delete worker;
    EXPECT_EQ(result, 1);
    // The server's greeting travels back through the output argument, not through the return
    // value.
    EXPECT_EQ(handedBack.toString(), "230 welcome");
    EXPECT_EQ(fs.opMSGInd(), 11);
    EXPECT_EQ(fs.progressString(), "connecting");
    ASSERT_TRUE(fs.homeDirectoryRep());
    // Running the command must leave the entry connected to this object, or a kill would no longer
    // reach it.
    EXPECT_EQ(cell->opObject().get(), static_cast<OpObjectProtocol*>(&fs));

    // The panel reads the progress through the addresses.
    int* index = nullptr;
    // Total and percent start with a bogus non-null value, so finding null afterwards proves that
    // the call wrote null. The other two start as null for the opposite reason.
    double* total = reinterpret_cast<double*>(1);
    int* percent = reinterpret_cast<int*>(1);
    QString* text = nullptr;
    fs.addresses(&index, &total, &percent, &text);
    {
        // The pointers lead straight into fields that a worker may be writing, so they may be read
        // only while this mutex is held. Its scope ends before the next checks.
        QMutexLocker lock(&KSProgressLock::mutex());
        ASSERT_TRUE(index && text);
        EXPECT_EQ(*index, 11);
        EXPECT_EQ(*text, "connecting");
    }
    // Start-up offers an index and a text but no amounts, so the panel has to expect null for
    // these two.
    EXPECT_EQ(total, nullptr);
    EXPECT_EQ(percent, nullptr);

    // Any other command is done at once.
    EXPECT_EQ(fs.executeThreadCommand(key, KSOperationCode::Copy, QVariant(), nullptr), 1);

    // A kill from the panel reaches the start-up through its status word.
    EXPECT_EQ(fs.statusAddress()->load(), 1);
    // The panel looks up the entries of this file system and sets their status word from 1 to 0,
    // which tells the running work to stop.
    processes.panel.fsRepWillClose(&fs);
    EXPECT_EQ(fs.statusAddress()->load(), 0);
}

TEST_F(KSFileSystemTest, SuccessfulStartUpRestoresViewersAndSavesTheDocument)
{
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = KSOperationCode::InitFileSystem;
    entry->targetFileSystem = &fs;
    const QString key = processes.panel.addOp(entry, true, true);
    fs.setUserDict({{"RemoteHostName", "srv1"}, {"Username", "u1"}, {"ChaseLinks", "YES"}});
    QString message;
    // Run directly here, in place of the worker, because only the completion is under test and it
    // needs a home directory.
    fs.loadHomeDirectory(message);
    fs.operationFinished(key, QVariant(QString()), KSResultCode::Done);
    // The completion also takes the entry off the panel, so no finished start-up is left counting
    // as running.
    EXPECT_EQ(processes.panel.count(), 0);
    EXPECT_TRUE(alerts.alerts.isEmpty());
    EXPECT_EQ(viewers.made.size(), 1);
    EXPECT_TRUE(fs.chaseLinks());
    // The login dictionary is dropped once it has been used. Host and user name live on in their
    // own fields, since the document below is still named after them.
    EXPECT_TRUE(fs.userDict().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("srv1@u1@FTP.ksd")));
    EXPECT_TRUE(app.loginPanelFor.isEmpty());
}

TEST_F(KSFileSystemTest, StartUpFailuresAlertAndShowTheLoginPanelAgain)
{
    // One row per outcome: the result code, load status and text that the start-up delivers, the
    // button pressed in the alert, and then the expected message and whether the connection is
    // given up.
    struct Case {
        int result;
        int loadStatus;
        QString data;
        QString answer;
        QString alert;
        bool fails;
    };
    // Rows two and three differ only in the button, so for result 2 the user decides. In row four
    // a load status of 0 means the user stopped it, and the message says aborted in place of the
    // delivered text. The last row has no text and gets a standard sentence.
    const QList<Case> cases = {
        {5, 1, "530 Login incorrect", "", "srv1:\n530 Login incorrect", true},
        {2, 1, "no listing command", "Close Connection", "srv1:\nno listing command", true},
        {2, 1, "no listing command", "Continue Anyway", "srv1:\nno listing command", false},
        {4, 0, "stopped", "", "Connection to srv1 aborted", true},
        {6, 1, "", "", "srv1:\nThe connection could not be opened", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert.toStdString());
        // A failed case closes its file system, so each case needs a new one.
        KSTestFileSystem one;
        one.setUserDict({{"RemoteHostName", "srv1"}, {"Username", "u1"}});
        // The case that continues opens a viewer, which requires a home directory.
        one.makeHomeDirectory();
        one.setLoadStatus(c.loadStatus);
        alerts.alerts.clear();
        alerts.answer = c.answer;
        viewers.made.clear();
        app.loginPanelFor.clear();
        // The key is empty because no entry was put on the panel; the completion must cope with
        // that.
        one.operationFinished(QString(), c.data, c.result);
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts.first().title, "Connection Error");
        EXPECT_EQ(alerts.alerts.first().message, c.alert);
        // Failing means three things together: the login panel returns, the connection closes and
        // no viewer opens. Continuing means the reverse of all three.
        EXPECT_EQ(app.loginPanelFor.size(), c.fails ? 1 : 0);
        EXPECT_EQ(one.isClosing(), c.fails);
        EXPECT_EQ(viewers.made.size(), c.fails ? 0 : 1);
    }
}

// --- Running operations -----------------------------------------------------------------

TEST_F(KSFileSystemTest, StatusLineNamesWhatRuns)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    fs.addViewer(viewer);
    // With a single operation the line names it; from two on it gives a count.
    const QString load = startOperation(KSOperationCode::LoadDirectory);
    EXPECT_EQ(viewer->messages.last(), "Loading Directory...");
    const QString copy = startOperation(KSOperationCode::Copy);
    const QString move = startOperation(KSOperationCode::Move);
    EXPECT_EQ(fs.numOps(), 3);
    EXPECT_EQ(viewer->messages.last(), "3 background processes");
    finishOperation(load);
    EXPECT_EQ(viewer->messages.last(), "2 background processes");
    finishOperation(copy);
    // Two of three have ended, so the line goes back from counting to naming, and it must name the
    // one that is left.
    EXPECT_EQ(viewer->messages.last(), "Moving...");
    finishOperation(move);
    // An empty text clears the line; without it the last operation would seem to run forever.
    EXPECT_EQ(viewer->messages.last(), "");
}

TEST_F(KSFileSystemTest, InvalidationTimerRunsOnlyWithAPositiveTimeAndNoOperation)
{
    fs.setInvalidationTime(0);
    // Both states are accepted, since a time of 0 need not create a timer at all.
    EXPECT_TRUE(fs.invalidationTimer() == nullptr || !fs.invalidationTimer()->isActive());
    fs.setInvalidationTime(5);
    ASSERT_TRUE(fs.invalidationTimer());
    EXPECT_TRUE(fs.invalidationTimer()->isActive());
    // The time is given in minutes and the timer counts milliseconds, so 5 becomes 300000.
    EXPECT_EQ(fs.invalidationTimer()->interval(), 5 * 60 * 1000);
    EXPECT_FALSE(fs.invalidationTimer()->isSingleShot());
    EXPECT_TRUE(fs.canInvalidate());

    const QString key = startOperation(KSOperationCode::Copy);
    // Starting an operation stops the timer, so that reps are not invalidated while work is going
    // on in them.
    EXPECT_FALSE(fs.invalidationTimer()->isActive());
    EXPECT_FALSE(fs.canInvalidate());
    fs.setInvalidationTime(2); // stored, not started while the copy runs
    EXPECT_FALSE(fs.invalidationTimer()->isActive());
    finishOperation(key);
    EXPECT_TRUE(fs.invalidationTimer()->isActive());
    // The time stored during the copy takes effect when the last operation ends: 2 minutes, not
    // the earlier 5.
    EXPECT_EQ(fs.invalidationTimer()->interval(), 2 * 60 * 1000);

    fs.setInvalidationTime(0);
    EXPECT_FALSE(fs.invalidationTimer()->isActive());
    // The end of an operation normally restarts the timer, so this pair checks that a time of 0 is
    // respected there too.
    finishOperation(startOperation(KSOperationCode::Copy));
    EXPECT_FALSE(fs.invalidationTimer()->isActive()); // 0 stops it for good

    // A time longer than a timer can count waits as long as it can.
    fs.setInvalidationTime(100000);
    // 100000 minutes are 6000000000 milliseconds, more than an int can hold. Without the limit the
    // interval would overflow.
    EXPECT_EQ(fs.invalidationTimer()->interval(), INT_MAX);
}

TEST_F(KSFileSystemTest, InvalidateCachesWaitsForOperationsAndNameEditing)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    fs.addViewer(viewer);
    KSFileRepPtr dir = ksAddChild(fs.rootRep(), KSFileType::Directory, "dir");
    // Both reps are set to known first, so that a later change to stale can only come from the
    // invalidation.
    dir->setRepStatus(KSRepStatus::Known, false);
    fs.rootRep()->setRepStatus(KSRepStatus::Known, false);
    fs.setInvalidatesAllFiles(true);

    fs.invalidateCaches(); // never allowed yet
    EXPECT_EQ(viewer->updateViewerCount, 0);
    // A positive time is what permits invalidation. From here on, only running operations and name
    // editing hold it back.
    fs.setInvalidationTime(10);
    const QString key = startOperation(KSOperationCode::Copy);
    fs.invalidateCaches();
    EXPECT_EQ(viewer->updateViewerCount, 0);
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Known);
    finishOperation(key);
    // Invalidating while a name is being edited would update the viewers under the user's hands,
    // so the call has to do nothing.
    fs.setIsEditing(true);
    fs.invalidateCaches();
    EXPECT_EQ(viewer->updateViewerCount, 0);
    fs.setIsEditing(false);

    fs.invalidateCaches();
    EXPECT_EQ(viewer->updateViewerCount, 1);
    // The directory lies below the root, so the invalidation has to go down the tree and not stop
    // at the top.
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(fs.rootRep()->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(fs.reinitCount, 1);

    // Without invalidatesAllFiles only the viewers are told.
    dir->setRepStatus(KSRepStatus::Known, false);
    fs.setInvalidatesAllFiles(false);
    fs.invalidateCaches();
    EXPECT_EQ(viewer->updateViewerCount, 2);
    EXPECT_EQ(dir->repStatus(), KSRepStatus::Known);
    // The count stays at 1, because the reinitialisation belongs to the full invalidation and not
    // to the update of the viewers.
    EXPECT_EQ(fs.reinitCount, 1);
}

TEST_F(KSFileSystemTest, UpdateViewersInvalidatesRootAndVolumes)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    fs.addViewer(viewer);
    fs.rootRep()->setRepStatus(KSRepStatus::Known, false);
    KSFSInfoPtr info = KSFSInfo::newWithSourceRep(fs.rootRep().get());
    // Starts as known, like the root above, so that the change to stale is visible.
    info->setRepStatus(KSRepStatus::Known);
    fs.addFSInfo(info);
    // Added twice on purpose: the second call must not create a duplicate, or the single removal
    // at the end would leave one behind.
    fs.addFSInfo(info);
    EXPECT_EQ(fs.fsInfoObjects().size(), 1);
    fs.updateViewers();
    EXPECT_EQ(info->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(fs.rootRep()->repStatus(), KSRepStatus::Stale);
    EXPECT_EQ(viewer->updateViewerCount, 1);
    fs.removeFSInfo(info);
    EXPECT_TRUE(fs.fsInfoObjects().isEmpty());
}

TEST_F(KSFileSystemTest, VolumeNotificationRefreshesTheStatusLines)
{
    auto viewer = std::make_shared<KSScriptedViewer>();
    fs.addViewer(viewer);
    // The name is built from the file system, which is how each one hears only about its own
    // volumes.
    KSNotificationCenter::privateCenter().post(KSFSInfo::volumeNotificationName(&fs), &fs);
    EXPECT_EQ(viewer->availSpaceCount, 1);
    // No operation runs, so the refreshed status line is empty. The comparison also shows that it
    // was sent just once.
    EXPECT_EQ(viewer->messages, QStringList({""}));
    // Another file system's notification is not ours.
    KSTestFileSystem other;
    KSNotificationCenter::privateCenter().post(KSFSInfo::volumeNotificationName(&other), &other);
    EXPECT_EQ(viewer->availSpaceCount, 1);
}

// --- Temporary files ---------------------------------------------------------------------

TEST_F(KSFileSystemTest, TemporaryFilesAreSweptAndLeftoversKept)
{
    const QString removable = folder.filePath("copy.txt");
    // Opening a temporary file object creates the file, and its destructor closes it again at the
    // end of the statement.
    QFile(removable).open(QIODevice::WriteOnly);
    // A folder with something in it cannot be removed as a file, by anyone.
    const QString stuck = folder.filePath("busy");
    QDir(folder.path()).mkdir("busy");
    QFile(folder.filePath("busy/inside")).open(QIODevice::WriteOnly);
    // A link goes, and what it points to stays.
    const QString target = folder.filePath("target.txt");
    QFile(target).open(QIODevice::WriteOnly);
    const QString link = folder.filePath("link.txt");
    QFile::link(target, link);

    fs.removeTempFile(removable);
    fs.removeTempFile(stuck);
    fs.removeTempFile(link);
    // The same path again must not be queued twice; the list below still has three entries.
    fs.removeTempFile(link);
    EXPECT_EQ(fs.tempFiles(), QStringList({removable, stuck, link}));
    EXPECT_TRUE(QFileInfo::exists(removable)); // only queued
    ASSERT_TRUE(fs.removeFileTimer());
    EXPECT_TRUE(fs.removeFileTimer()->isActive());
    // The sweep waits 30 seconds, so files that were just handed over are not removed at once.
    EXPECT_EQ(fs.removeFileTimer()->interval(), 30 * 1000);

    KSLogCapture log(3);
    // Called directly, so the test does not have to wait for the timer.
    fs._removeTempFiles();
    EXPECT_FALSE(QFileInfo::exists(removable));
    // Asks about the link itself, because a plain existence check would follow it to the target.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(fs.tempFiles(), QStringList({stuck}));
    // One line for each of the three queued paths, including the one that cannot be removed.
    EXPECT_EQ(log.count("trying to remove"), 3);
    EXPECT_EQ(log.count("LEFTOVERS: |" + stuck + "|"), 1);

    // Once it is gone by other means the queue forgets it.
    QDir(stuck).removeRecursively();
    // The path no longer exists, so there is nothing left to remove. Keeping it would make every
    // later sweep retry it in vain.
    fs._removeTempFiles();
    EXPECT_TRUE(fs.tempFiles().isEmpty());

    // The local file system keeps no queue.
    KSTestFileSystem local;
    local.local = true;
    // The file exists and could be removed, so the empty queue is due to the file system being
    // local.
    local.removeTempFile(target);
    EXPECT_TRUE(local.tempFiles().isEmpty());
}

// --- Closing ----------------------------------------------------------------------------

class KSScriptedOperation final : public OpObjectProtocol {
public:
    // This operation does no work; it is there only to offer a status word that the panel can
    // clear.
    int executeThreadCommand(const QString&, int, const QVariant&, QVariant*) override { return 1; }
    std::atomic<int>* statusAddress() override { return &status; }
    void deallocateHandle() override { status = 0; }
    void addresses(int**, double**, int**, QString**) override {}
    int op() const override { return 14; }
    // Starts at 1 for running and goes to 0 for a kill. It is atomic because in real operations
    // the panel and the worker touch it from different threads.
    std::atomic<int> status{1};
};

TEST_F(KSFileSystemTest, ClosingTellsEveryoneSavesAndWaitsForOperations)
{
    KSScriptedPreferences preferences;
    fs.preferences = &preferences;
    fs.setUserDict({{"RemoteHostName", "srv1"}, {"Username", "u1"}});
    fs.makeHomeDirectory();
    // Starts the invalidation timer, so that there is something for the close to stop.
    fs.setInvalidationTime(3);
    auto viewer = std::make_shared<KSScriptedViewer>();
    fs.addViewer(viewer);
    const QString first = startOperation(KSOperationCode::Copy);
    const QString second = startOperation(KSOperationCode::Move);
    auto operation = std::make_shared<KSScriptedOperation>();
    // Gives the first entry an operation whose status the test can read, to see whether the kill
    // arrives.
    processes.panel.processCellWithKey(first)->setOpObject(operation);

    KSLogCapture log(3);
    // Removing the only viewer sets off the whole close: the others are told, operations are
    // killed, the document is saved, and then it waits for the two entries to end.
    fs.removeViewer(viewer.get()); // the last viewer closes the connection
    EXPECT_TRUE(fs.isClosing());
    EXPECT_EQ(preferences.closing, QList<KSFileSystemRep*>({&fs}));
    EXPECT_EQ(monitor.closedFor, QList<KSFileSystemRep*>({&fs}));
    EXPECT_EQ(operation->status.load(), 0); // killed through the panel
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("srv1@u1@FTP.ksd")));
    EXPECT_TRUE(fs.displayList().isEmpty());
    EXPECT_FALSE(fs.invalidationTimer()->isActive());
    // The first look at the running operations happens within the close itself, before any event
    // is handled.
    EXPECT_EQ(log.count("Waiting to Close...."), 1);

    fs.closeConnection(); // a second close changes nothing
    // Without this guard the preferences would be told twice, and a second round of waiting could
    // free the file system twice.
    EXPECT_EQ(preferences.closing.size(), 1);

    finishOperation(first);
    EXPECT_FALSE(fs.invalidationTimer()->isActive()); // not restarted while closing
    // The waiting is repeated from the event loop, so events have to be handled until the next
    // look. One operation is still running, so it logs again.
    ASSERT_TRUE(ksSpinUntil([&] { return log.count("Waiting to Close....") == 2; }, 5000));
    // A killed operation has not ended yet. Freeing the file system before its entry is finished
    // would leave that operation without its owner.
    EXPECT_TRUE(app.freed.isEmpty());
    finishOperation(second);
    ASSERT_TRUE(ksSpinUntil([&] { return !app.freed.isEmpty(); }, 8000));
    EXPECT_EQ(app.freed, QList<KSFileSystemRep*>({&fs}));
    // The last look found nothing running and went straight on to freeing, so no third line was
    // logged.
    EXPECT_EQ(log.count("Waiting to Close...."), 2);
}

// --- Drops ------------------------------------------------------------------------------

TEST_F(KSFileSystemTest, DropChoosesTheLauncherByWhereSourceAndTargetLive)
{
    // Three file systems cover the combinations: this local one, the fixture's remote one and a
    // second remote one.
    KSTestFileSystem local;
    local.local = true;
    KSTestFileSystem otherRemote;
    KSFileRepPtr localDir = ksAddChild(local.rootRep(), KSFileType::Directory, "l");
    KSFileRepPtr localFile = ksAddChild(localDir, KSFileType::PlainFile, "lf");
    KSFileRepPtr remoteDir = ksAddChild(fs.rootRep(), KSFileType::Directory, "r");
    KSFileRepPtr otherFile = ksAddChild(otherRemote.rootRep(), KSFileType::PlainFile, "of");
    // Switches off the permission model on both targets, so that the question about unwritable
    // directories stays out of this test.
    fs.permissionModel = false;
    local.permissionModel = false;

    KSFileRepPtr localOther = ksAddChild(localDir, KSFileType::PlainFile, "lf2");
    // The call goes to the file system of the target. With both sides local, an ordinary file
    // operation is enough; 1 means that it was launched.
    EXPECT_EQ(local.remoteCopyRep(localOther.get(), localDir.get(), 0, 14, "k"), 1);
    EXPECT_EQ(local.launched, QStringList({"fileOp 14"}));

    EXPECT_EQ(fs.remoteCopyRep(localFile.get(), remoteDir.get(), 0, 41, "k"), 1);
    EXPECT_EQ(fs.launched, QStringList({"localToRemote 41"}));

    KSFileRepPtr remoteFile = ksAddChild(remoteDir, KSFileType::PlainFile, "rf");
    EXPECT_EQ(local.remoteCopyRep(remoteFile.get(), localDir.get(), 0, 39, "k"), 1);
    // Although the drop was given to the local file system, the download is launched by the remote
    // one, which owns the connection to the source.
    EXPECT_EQ(fs.launched.last(), "remoteToLocal 39"); // on the source's file system

    EXPECT_EQ(fs.remoteCopyRep(otherFile.get(), remoteDir.get(), 0, 48, "k"), 1);
    // Between two remote file systems the target's side starts the transfer.
    EXPECT_EQ(fs.launched.last(), "remoteToRemoteStart");

    // The two remote sides now have different transfer styles, so no direct transfer is possible.
    // The drop is refused with an alert and answers 0.
    otherRemote.style = 2;
    EXPECT_EQ(fs.remoteCopyRep(otherFile.get(), remoteDir.get(), 0, 48, "k"), 0);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.last().message,
              "The source and target connection must have the same protocol, either FTP or UNIX(SSH)");
    // Still the three earlier launches, so the refusal came before anything was started.
    EXPECT_EQ(fs.launched.size(), 3);

    // A foreign path without a file system counts as local.
    KSFileRepPtr loose = KSFileRep::newWithType(KSFileType::PlainFile, "dropped", nullptr);
    EXPECT_EQ(fs.remoteCopyRep(loose.get(), remoteDir.get(), 0, 41, "k"), 1);
    EXPECT_EQ(fs.launched.last(), "localToRemote 41");
}

TEST_F(KSFileSystemTest, DropOnAnUnwritableDirectoryAsksFirst)
{
    KSTestFileSystem local;
    local.local = true;
    KSFileRepPtr localFile = ksAddChild(local.rootRep(), KSFileType::PlainFile, "lf");
    KSFileRepPtr target = ksAddChild(fs.rootRep(), KSFileType::Directory, "ro");
    // Mode 0555 lets everybody read and enter the directory but gives nobody permission to write.
    target->setPermissions(0555);
    alerts.answer = "Abort";
    // Abort answers 0, and the empty list of launches below shows that the question comes before
    // the transfer.
    EXPECT_EQ(fs.remoteCopyRep(localFile.get(), target.get(), 0, 41, "k"), 0);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().message, "/ro may not be writable, file transfer is likely to fail");
    EXPECT_EQ(alerts.alerts.first().buttons, QStringList({"Abort", "Try Anyway"}));
    EXPECT_TRUE(fs.launched.isEmpty());
    alerts.answer = "Try Anyway";
    // The same drop with the other button goes through. The permissions are only a hint, so the
    // user may overrule them.
    EXPECT_EQ(fs.remoteCopyRep(localFile.get(), target.get(), 0, 41, "k"), 1);
    EXPECT_EQ(fs.launched, QStringList({"localToRemote 41"}));
}

TEST_F(KSFileSystemTest, RemoteDocumentIsFetchedIntoTheLocalFolder)
{
    KSTestFileSystem local;
    local.local = true;
    // The remote file system gets the local one from the application controller; the caller passes
    // only a path.
    app.localViewer = &local;
    KSFileRepPtr remoteFile = ksAddChild(fs.rootRep(), KSFileType::PlainFile, "notes.txt");
    EXPECT_EQ(fs.openRemoteDocument(remoteFile.get(), "/tmp/docs", "k"), 1);
    // The fetch is an ordinary remote-to-local transfer launched by the file's own file system,
    // but with a code of its own, 44.
    EXPECT_EQ(fs.launched, QStringList({"remoteToLocal 44"}));
    EXPECT_TRUE(local._directoryForPath("/tmp/docs"));
    app.localViewer = nullptr;
    // With no local file system there is nowhere to put the document, so the answer is 0.
    EXPECT_EQ(fs.openRemoteDocument(remoteFile.get(), "/tmp/docs", "k"), 0);
}

// --- Encodings --------------------------------------------------------------------------

TEST_F(KSFileSystemTest, NamesThatCannotBeConvertedAreReported)
{
    // The two names sit on either side of the limit: the accented e exists in Latin-1, the euro
    // sign does not.
    const QString latin = QStringLiteral("caf\u00e9");
    const QString euro = QStringLiteral("\u20ac.txt");
    QByteArray bytes;
    QString error;
    EXPECT_TRUE(fs.convertStringToExternalEncoding(latin, &bytes, &error));
    // One byte for the accented letter, where UTF-8 would need two.
    EXPECT_EQ(bytes, QByteArray("caf\xe9"));
    EXPECT_FALSE(fs.convertStringToExternalEncoding(euro, &bytes, &error));
    EXPECT_FALSE(error.isEmpty());
    // This overload has no way to report an error, so it replaces what it cannot convert with a
    // question mark. Use the one with the error argument where the exact name matters.
    EXPECT_EQ(fs.convertStringToExternalEncoding(euro), QByteArray("?.txt"));

    QString text;
    // The length is passed explicitly: four bytes for four characters in Latin-1.
    EXPECT_TRUE(fs.convertStringFromExternalEncodingCString("caf\xe9", 4, &text, &error));
    EXPECT_EQ(text, latin);
    EXPECT_EQ(fs.convertStringFromExternalEncodingCString("caf\xe9!!", 4), latin); // the length counts

    fs.setCharacterEncoding(4);
    EXPECT_EQ(fs.convertStringToExternalEncoding(euro), euro.toUtf8());
    // In UTF-8 the byte E9 announces two more bytes. The text ends there, so the conversion has to
    // fail and not guess.
    EXPECT_FALSE(fs.convertStringFromExternalEncodingCString("caf\xe9", 4, &text, &error));
    QString external;
    EXPECT_TRUE(fs.externalStringFor(euro, &external, &error));
    fs.setCharacterEncoding(5);
    // The same name that passed in UTF-8 fails after the switch, so the check follows the current
    // encoding at every call.
    EXPECT_FALSE(fs.externalStringFor(euro, &external, &error));
}

TEST_F(KSFileSystemTest, DestroyedFileSystemLeavesHeldRepsDetached)
{
    // Held by pointer, so the test can destroy the file system while it still holds some of its
    // reps.
    auto held = std::make_unique<KSTestFileSystem>();
    KSFileRepPtr dir = held->directoryForPath("/a/b");
    KSFileRepPtr root = held->rootRep();
    held.reset();
    // The reps outlive their file system, so their pointer back to it must be cleared; otherwise
    // later calls would use a destroyed object.
    EXPECT_EQ(dir->fsRep(), nullptr);
    EXPECT_EQ(root->fsRep(), nullptr);
    EXPECT_EQ(dir->parent()->parent(), root.get()); // the tree itself stays whole
    EXPECT_EQ(dir->validate(), -1);                 // nothing to start a load on
    // Validating a detached rep must not put an entry on the panel, since nobody would be left to
    // finish it.
    EXPECT_EQ(processes.panel.count(), 0);
}

} // namespace

/*
 * Checks how connection documents are named, read, converted and found, using real files in a
 * temporary folder made afresh for each test. Tests put files down with write() for raw text or
 * writeDocument() for well-formed property lists, then call KSConnectionDocuments and compare the
 * returned values and what is left on disk. scan() ties the parts together: it converts old files,
 * reads the documents and returns a tree of folders, the AutoOpen documents, an index of paths and
 * a list of problems. The password coding is tested without files.
 */
#include "app/KSConnectionDocuments.h"
#include "util/KSPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class KSConnectionDocumentsTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    // Takes raw text, so that a test can put down a broken document; missing parent folders are
    // made first. The file closes on return, which flushes it before the code under test reads it.
    // A failed ASSERT ends only this helper, not the calling test.
    void write(const QString& relative, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    void writeDocument(const QString& relative, const char* host, const char* user, const char* protocol,
                       const QVariantMap& more = {})
    {
        // The three named values go in after the extra ones and so win over the same keys in more.
        QVariantMap dict = more;
        dict.insert(QStringLiteral("RemoteHostName"), QString::fromUtf8(host));
        dict.insert(QStringLiteral("Username"), QString::fromUtf8(user));
        dict.insert(QStringLiteral("FSRepProtocolName"), QString::fromUtf8(protocol));
        QDir().mkpath(QFileInfo(path(relative)).path());
        QString error;
        ASSERT_TRUE(KSPropertyList::writeFile(path(relative), dict, &error)) << error.toStdString();
    }

    QTemporaryDir m_dir;
};

TEST_F(KSConnectionDocumentsTest, NamesKeepTheDocumentInsideItsFolder)
{
    struct Case {
        QString host, user, protocol, name; // empty name: no document
    };
    // The name is host@user@protocol, cut down to the host when the user is empty, as for srv2. A
    // leading dot is allowed, as in .hidden, but a part that is nothing but dots, a slash or a
    // control character in a part, an empty host or one of 256 characters gives no name at all
    // rather than a corrected one.
    const Case cases[] = {
        {"srv1", "anonymous", "FTP", "srv1@anonymous@FTP.ksd"},
        {"srv2", "", "FTP", "srv2.ksd"},
        {".hidden", "u", "UNIX", ".hidden@u@UNIX.ksd"},
        {"..", "u", "FTP", ""},
        {".", "u", "FTP", ""},
        {"h", "..", "FTP", ""},
        {"h", "u", "..", ""},
        {"a/b", "u", "FTP", ""},
        {"h", "u", "F/TP", ""},
        {"h", QStringLiteral("u\nx"), "FTP", ""},
        {"h", QString(QChar(0)), "FTP", ""},
        {"h", QString(QChar(0x85)), "FTP", ""},
        {QString(256, QLatin1Char('h')), "u", "FTP", ""},
        {"", "u", "FTP", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString() + "|" + c.user.toStdString() + "|" + c.protocol.toStdString());
        EXPECT_EQ(KSConnectionDocuments::docNameForHost(c.host, c.user, c.protocol), c.name);
    }
}

TEST_F(KSConnectionDocumentsTest, ABadDocumentIsReportedWithItsPlaceAndLeftAsItIs)
{
    struct Case {
        const char* what;
        QByteArray text;
        int line;
        int column;
        const char* says;
    };
    // Lines and columns count from 1 and a tab is one column: in the number case the tab is column
    // 1, RemoteHostName fills 2 to 15 and InvalidationTime starts at 22. The syntax error points
    // at the opening quote of the unterminated string, column 14. A wrong value is reported at its
    // key, or at the key's opening quote if it has one. The viewer path case gives column 23, the
    // outer ViewerDisplayList key, though the message names ViewerPath.
    const Case cases[] = {
        {"syntax", "{\n  RemoteHostName = srv;\n  Username = \"al\n", 3, 14, "unterminated"},
        {"not a dictionary", "(a, b)\n", 1, 1, "must be a dictionary"},
        {"flag as a list", "{\n    RemoteHostName = srv;\n    AutoOpen = (YES);\n}\n", 3, 5, "AutoOpen"},
        {"host with a slash", "{\n  RemoteHostName = \"../../etc\";\n}\n", 2, 3, "RemoteHostName"},
        {"long user", "{ RemoteHostName = h;\n Username = " + QByteArray(300, 'u') + "; }\n", 2, 2, "Username"},
        {"number", "{\n\tRemoteHostName = h; InvalidationTime = soon;\n}\n", 2, 22, "whole number"},
        {"viewers", "{ RemoteHostName = h;\n  \"ViewerDisplayList\" = { a = b; };\n}\n", 2, 3, "ViewerDisplayList"},
        {"viewer path", "{ RemoteHostName = h; ViewerDisplayList = ({ ViewerPath = x; }); }\n", 1, 23, "ViewerPath"},
        {"long other text", "{ RemoteHostName = h;\nShelf = (" + QByteArray(5000, 'x') + "); }\n", 2, 1, "Shelf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(QStringLiteral("bad.ksd"), c.text);
        // Taken after the write and compared at the end, so that a reader which rewrote the file
        // with the same bytes could be noticed too.
        const QDateTime before = QFileInfo(path(QStringLiteral("bad.ksd"))).lastModified();
        const KSConnectionDocuments::ReadResult read = KSConnectionDocuments::readDocument(path(QStringLiteral("bad.ksd")));
        EXPECT_FALSE(read.ok);
        EXPECT_TRUE(read.dict.isEmpty()) << "a damaged document is never half taken";
        EXPECT_EQ(read.line, c.line) << read.error.toStdString();
        EXPECT_EQ(read.column, c.column) << read.error.toStdString();
        EXPECT_TRUE(read.error.contains(QString::fromLatin1(c.says), Qt::CaseInsensitive)) << read.error.toStdString();
        EXPECT_TRUE(read.error.contains(QStringLiteral("bad.ksd"))) << read.error.toStdString();
        QFile file(path(QStringLiteral("bad.ksd")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.text);
        EXPECT_EQ(QFileInfo(path(QStringLiteral("bad.ksd"))).lastModified(), before);
    }
    // The same keys with values of the right kind are accepted, and Other shows that a further key
    // holding a short list does not spoil a document.
    write(QStringLiteral("good.ksd"),
          "{ RemoteHostName = h; Username = u; AutoOpen = YES; InvalidationTime = 10;\n"
          "  ViewerDisplayList = ({ ViewerPath = { RepFullPath = \"/home/u\"; }; }); Other = (1, 2); }\n");
    const KSConnectionDocuments::ReadResult good = KSConnectionDocuments::readDocument(path(QStringLiteral("good.ksd")));
    EXPECT_TRUE(good.ok) << good.error.toStdString();
    EXPECT_EQ(good.dict.value(QStringLiteral("Username")).toString(), QStringLiteral("u"));
}

TEST_F(KSConnectionDocumentsTest, StoredPasswordsOfAnEarlierReleaseDecodeBack)
{
    // The character codes stay within 1 to 255 and are never 0: for length 3 they are 4, 41 and
    // 78. As 37 and 255 share no factor, no code repeats within the first 255 characters, and each
    // new length shifts the codes, so a position meets different characters from one round to the
    // next.
    for (int length = 1; length <= KSConnectionDocuments::MaxPasswordLength; ++length) {
        QString password;
        for (int i = 0; i < length; ++i)
            password.append(QChar(char16_t(1 + (i * 37 + length) % 255)));
        const std::optional<QString> stored = KSConnectionDocuments::encPass(password);
        ASSERT_TRUE(stored) << length;
        // Four hexadecimal digits stand for one character, and the next check wants them in upper
        // case.
        ASSERT_EQ(stored->size(), 4 * length);
        EXPECT_EQ(*stored, stored->toUpper());
        EXPECT_EQ(KSConnectionDocuments::decPass(*stored), password) << length;
    }
    // The last character comes first.
    EXPECT_EQ(KSConnectionDocuments::encPass(QStringLiteral("ab"))->left(4), KSConnectionDocuments::encPass(QStringLiteral("b")));
    EXPECT_EQ(KSConnectionDocuments::encPass(QString()), QString());
    EXPECT_EQ(KSConnectionDocuments::decPass(QString()), QString());
    // A refusal is an optional without a value, unlike the empty text above, which is a success.
    // Here 200 characters are too many, and the euro sign, U+20AC, lies beyond the codes up to 255
    // used in the loop.
    EXPECT_FALSE(KSConnectionDocuments::encPass(QString(200, QLatin1Char('p'))));
    EXPECT_FALSE(KSConnectionDocuments::encPass(QStringLiteral("\u20ac")));
    EXPECT_FALSE(KSConnectionDocuments::decPass(QStringLiteral("ABC")));     // not a multiple of four
    EXPECT_FALSE(KSConnectionDocuments::decPass(QStringLiteral("ZZZZ")));    // not hexadecimal
    EXPECT_FALSE(KSConnectionDocuments::decPass(QStringLiteral("0000")));    // no code maps to it
}

TEST_F(KSConnectionDocumentsTest, OldConfigurationFilesAndRexecDocumentsAreConverted)
{
    // Pairs of underscores become @ from the left: in a_b___c the first two of the three are taken
    // and the third stays with the next part, while the single one is left alone. A name that does
    // not end in .ksdict gives an empty string, meaning there is nothing to convert.
    EXPECT_EQ(KSConnectionDocuments::convertedName(QStringLiteral("host__user__FTP.ksdict")), QStringLiteral("host@user@FTP.ksd"));
    EXPECT_EQ(KSConnectionDocuments::convertedName(QStringLiteral("a_b___c.ksdict")), QStringLiteral("a_b@_c.ksd"));
    EXPECT_EQ(KSConnectionDocuments::convertedName(QStringLiteral("plain.ksd")), QString());

    writeDocument(QStringLiteral("a__b__FTP.ksdict"), "a", "b", "FTP");
    writeDocument(QStringLiteral("h@u@Rexec.ksd"), "h", "u", "Rexec");
    // The old file is made readable by others, so that a conversion which carried its permissions
    // over would be caught by the mask below.
    QFile::setPermissions(path(QStringLiteral("a__b__FTP.ksdict")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                      QFileDevice::ReadOther);
    // The conversion happens on disk during the scan, so the checks look at the files as well as
    // at the returned connections.
    const KSConnectionDocuments::Scan scan = KSConnectionDocuments::scan(m_dir.path(), true);
    EXPECT_TRUE(scan.fatal.isEmpty()) << scan.fatal.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a__b__FTP.ksdict"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("a@b@FTP.ksd"))));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("a@b@FTP.ksd"))).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("h@u@Rexec.ksd"))));
    // The file name and the protocol stored inside must both change from Rexec to UNIX, as the
    // title checked below shows the protocol too.
    const KSConnectionDocuments::ReadResult unix = KSConnectionDocuments::readDocument(path(QStringLiteral("h@u@UNIX.ksd")));
    ASSERT_TRUE(unix.ok) << unix.error.toStdString();
    EXPECT_EQ(unix.dict.value(QStringLiteral("FSRepProtocolName")).toString(), QStringLiteral("UNIX"));
    const QList<KSKnownConnection> all = scan.folder.allConnections();
    // Fatal on purpose, since the next lines index the list.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].title(), QStringLiteral("a b FTP"));
    EXPECT_EQ(all[1].title(), QStringLiteral("h u UNIX"));
}

TEST_F(KSConnectionDocumentsTest, AnOldFileThatCannotBeConvertedStopsTheWalk)
{
    writeDocument(QStringLiteral("ro/a__b__FTP.ksdict"), "a", "b", "FTP");
    // Without write permission the folder can still be listed and entered, but no file in it can
    // be created, renamed or removed.
    QFile::setPermissions(path(QStringLiteral("ro")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFileInfo(path(QStringLiteral("ro"))).isWritable()) {
        QFile::setPermissions(path(QStringLiteral("ro")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        GTEST_SKIP() << "running as root: a read-only folder is still writable";
    }
    const KSConnectionDocuments::Scan scan = KSConnectionDocuments::scan(m_dir.path(), true);
    // Put back before the result is checked, as it is before the skip: QTemporaryDir has to delete
    // the file in ro when the fixture goes away.
    QFile::setPermissions(path(QStringLiteral("ro")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(scan.fatal, path(QStringLiteral("ro")) + QStringLiteral(" is not writable, cannot convert configuration "
                                                                     "files. Please make this directory writable and "
                                                                     "restart Kestrel"));
}

TEST_F(KSConnectionDocumentsTest, TheWalkListsFoldersFirstInMenuOrderAndFindsDocumentsByTheirContents)
{
    // The names x1 to x3 do not match the hosts, and sorting by them would put .hidden before
    // Beta, so the order expected below can't come from the file names.
    writeDocument(QStringLiteral("x1.ksd"), "alpha", "u", "FTP", {{QStringLiteral("AutoOpen"), QStringLiteral("YES")}});
    writeDocument(QStringLiteral("x2.ksd"), ".hidden", "u", "FTP", {{QStringLiteral("AutoOpen"), QStringLiteral("yes")}});
    writeDocument(QStringLiteral("x3.ksd"), "Beta", "u", "FTP", {{QStringLiteral("AutoOpen"), QStringLiteral("NO")}});
    writeDocument(QStringLiteral("Work/anything.ksd"), "work1", "me", "FTP", {{QStringLiteral("AutoOpen"), QStringLiteral("Y")}});
    writeDocument(QStringLiteral("Work/Deep/d.ksd"), "deep", "me", "UNIX");
    writeDocument(QStringLiteral("Local File Viewer.ksd"), "Local File Viewer", "", "Local File Viewer",
                  {{QStringLiteral("AutoOpen"), QStringLiteral("YES")}});
    writeDocument(QStringLiteral("nouser.ksd"), "nouser", "", "FTP");
    writeDocument(QStringLiteral("notadoc.txt"), "text", "u", "FTP");
    write(QStringLiteral("broken.ksd"), "{ RemoteHostName = ");
    write(QStringLiteral("empty.ksd"), "{ }");
    // The link leads from Work back to the top folder, so a walk that followed it would go round
    // in a circle.
    ASSERT_TRUE(QFile::link(m_dir.path(), path(QStringLiteral("Work/loop"))));

    const KSConnectionDocuments::Scan scan = KSConnectionDocuments::scan(m_dir.path(), true);
    ASSERT_TRUE(scan.fatal.isEmpty());
    QStringList titles;
    for (const KSKnownConnection& c : scan.folder.connections)
        titles.append(c.title());
    // Case is ignored, so alpha precedes Beta although B has the lower character code, and the
    // host with a leading dot goes last. The documents for nouser and the local viewer do not
    // appear in the list.
    EXPECT_EQ(titles, (QStringList{"alpha u FTP", "Beta u FTP", ".hidden u FTP"}));
    ASSERT_EQ(scan.folder.folders.size(), 1);
    const KSConnectionFolder& work = scan.folder.folders.first();
    EXPECT_EQ(work.name, QStringLiteral("Work"));
    ASSERT_EQ(work.folders.size(), 1) << "the link back up is not followed";
    EXPECT_EQ(work.folders.first().name, QStringLiteral("Deep"));
    ASSERT_EQ(work.connections.size(), 1);
    EXPECT_EQ(work.connections.first().path, path(QStringLiteral("Work/anything.ksd")));

    QStringList flat;
    for (const KSKnownConnection& c : scan.folder.allConnections())
        flat.append(c.host);
    // At each level the subfolders come before the folder's own connections: Deep first, then
    // Work, then the top.
    EXPECT_EQ(flat, (QStringList{"deep", "work1", "alpha", "Beta", ".hidden"}));

    // The AutoOpen documents in the same order, without the local viewer's.
    QStringList autoOpen;
    for (const QVariantMap& dict : scan.autoOpen)
        autoOpen.append(dict.value(QStringLiteral("RemoteHostName")).toString());
    // Take deep, which has no AutoOpen, and Beta, which says NO, out of the list above and these
    // three remain; YES, yes and Y count alike.
    EXPECT_EQ(autoOpen, (QStringList{"work1", "alpha", ".hidden"}));
    // The second argument asks for the AutoOpen documents; with false the list stays empty even
    // though the same files are there.
    EXPECT_TRUE(KSConnectionDocuments::scan(m_dir.path(), false).autoOpen.isEmpty());

    EXPECT_EQ(scan.paths.value(QStringLiteral("work1@me@FTP.ksd")), path(QStringLiteral("Work/anything.ksd")));
    EXPECT_EQ(scan.paths.value(QStringLiteral("nouser.ksd")), path(QStringLiteral("nouser.ksd")));
    // Two fits broken.ksd, which ends before its value, and empty.ksd, which names no host;
    // notadoc.txt must not add a third.
    EXPECT_EQ(scan.problems.size(), 2) << scan.problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace

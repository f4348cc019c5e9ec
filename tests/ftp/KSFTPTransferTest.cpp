// Transfers on an FTP host, run as the transfer phase runs them (planning on this thread,
// then the phase on a worker): backups of the files an upload replaces, against real servers
// and against the scripted server's faults.
#include "KSFTPCoreTestSupport.h"

#include "KSFakeFTPServer.h"
#include "KSFixtureGTest.h"
#include "KSPyFTPServer.h"
#include "KSVsftpdServer.h"
#include "engine/KSFileTransfer.h"
#include "ftp/KSFTPFactsReply.h"
#include "ftp/KSFTPFileRep.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "support/KSEventLoop.h"
#include "support/KSRecordingProcessPanel.h"
#include "support/KSScriptedAlertPanel.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QStringList entriesOf(const QString& path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// One upload as the program runs it: a local file of that name in a folder of its own, a
// remote folder rep listing the given names, the planning (every "already exists" question
// answered "Replace"), then the transfer phase on a worker.
struct Upload {
    Upload(KSFTPFileSystemRep& fs, const QString& remoteFolder, const QStringList& listed, const QString& name,
           const QByteArray& content)
    {
        EXPECT_TRUE(local.isValid());
        localFolder = KSFileRep::newWithType(KSFileType::Directory, local.path(), nullptr);
        file = KSFileRep::newWithType(KSFileType::PlainFile, name, nullptr);
        file->setFSize(double(content.size()));
        localFolder->addFileRep(file);
        writeFile(local.path() + QLatin1Char('/') + name, content);

        target = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, remoteFolder, &fs);
        for (const QString& entry : listed)
            target->addFileRep(KSFileRep::make<KSFTPFileRep>(KSFileType::PlainFile, entry, &fs));
        op = ksMakeFTPOperation(fs);
        op->setSrcRep(file);
        op->setTargetRep(target);
        op->setTargetDir(remoteFolder);
        op->setTransferObjects({KSFileTransfer::newWithRep(file)});
    }
    // The planning on this thread, as the completion of the checking phase runs it.
    int plan()
    {
        op->setOp(KSOperationCode::LocalToRemoteCheck);
        op->preTransferFinished();
        return op->assembleFinalTransferObjects(KSOperationCode::LocalToRemoteTransfer);
    }

    KSRecordingProcessPanel panel{1}; // "Replace"
    QTemporaryDir local;
    KSFileRepPtr localFolder;
    KSFileRepPtr file;
    KSFileRepPtr target;
    std::shared_ptr<KSFTPOperation> op;
};

// --- Real servers ----------------------------------------------------------------------------

struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<KSTestFTPServer>()> make;
};

class RealServerBackups : public testing::TestWithParam<ServerCase> {
protected:
    std::shared_ptr<KSFTPFileSystemRep> fileSystemFor(const KSTestFTPServer& server)
    {
        KSFTPTestLogin login;
        login.port = server.port();
        login.user = server.user();
        login.password = server.password();
        auto fs = ksMakeFTPFileSystem(login);
        QString error;
        EXPECT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString();
        return fs;
    }
    // The absolute server path of a folder under the root.
    static QString remotePath(const KSFTPFileSystemRep& fs, const QString& folder)
    {
        return fs.homePath() == QLatin1String("/") ? QLatin1Char('/') + folder : fs.homePath() + QLatin1Char('/') + folder;
    }
};

// Overwriting a file: the old one steps aside under a backup name that nothing else has (an
// existing "report.txt_" is never touched, whether the listing shows it or only the server
// knows it), the new file arrives, and the backup is gone afterwards.
TEST_P(RealServerBackups, AReplacedFileIsBackedUpUnderAFreeNameAndTheBackupRemovedAfterSuccess)
{
    for (const bool listedBackup : {true, false}) {
        SCOPED_TRACE(listedBackup ? "backup name in the listing" : "backup name only on the server");
        std::unique_ptr<KSTestFTPServer> server = GetParam().make();
        KS_REQUIRE_SERVER(*server);
        const QString pub = server->rootPath() + QStringLiteral("/pub");
        ASSERT_TRUE(QDir().mkpath(pub));
        writeFile(pub + QStringLiteral("/report.txt"), "the original");
        writeFile(pub + QStringLiteral("/report.txt_"), "somebody else's file");
        server->handOver(pub);
        auto fs = fileSystemFor(*server);

        QStringList listed{QStringLiteral("report.txt")};
        if (listedBackup)
            listed.append(QStringLiteral("report.txt_"));
        Upload upload(*fs, remotePath(*fs, QStringLiteral("pub")), listed, QStringLiteral("report.txt"), "new words");
        ASSERT_EQ(upload.plan(), KSResultCode::Done);
        KSFTPWorkerRun run(upload.op, KSOperationCode::LocalToRemoteTransfer);
        run.join();
        EXPECT_EQ(run.result(), KSResultCode::Done) << upload.op->errorString().toStdString()
                                                    << server->log().toStdString();
        EXPECT_EQ(readFile(pub + QStringLiteral("/report.txt")), QByteArray("new words"));
        EXPECT_EQ(readFile(pub + QStringLiteral("/report.txt_")), QByteArray("somebody else's file"));
        EXPECT_EQ(entriesOf(pub), QStringList({"report.txt", "report.txt_"})) << server->log().toStdString();
    }
}

// The backup step itself, on the real server's file system: the original steps aside under
// "report.txt__" because "report.txt_" is somebody else's (known from the listing, or only
// from the server when the listing is older than the file), and comes back under its own
// name; a backup removed after success is gone and the other file is untouched.
TEST_P(RealServerBackups, TheBackupTakesTheFirstFreeNameAndComesBackOrGoes)
{
    for (const bool listedBackup : {true, false}) {
        for (const bool restore : {true, false}) {
            SCOPED_TRACE(std::string(listedBackup ? "listed" : "not listed") + (restore ? ", restored" : ", removed"));
            std::unique_ptr<KSTestFTPServer> server = GetParam().make();
            KS_REQUIRE_SERVER(*server);
            const QString pub = server->rootPath() + QStringLiteral("/pub");
            ASSERT_TRUE(QDir().mkpath(pub));
            writeFile(pub + QStringLiteral("/report.txt"), "the original");
            writeFile(pub + QStringLiteral("/report.txt_"), "somebody else's file");
            server->handOver(pub);
            auto fs = fileSystemFor(*server);

            QStringList listed{QStringLiteral("report.txt")};
            if (listedBackup)
                listed.append(QStringLiteral("report.txt_"));
            Upload upload(*fs, remotePath(*fs, QStringLiteral("pub")), listed, QStringLiteral("report.txt"), "new");
            ASSERT_EQ(upload.plan(), KSResultCode::Done);
            upload.op->setOp(KSOperationCode::LocalToRemoteTransfer);
            // The planning takes no connection: the transfer phase's worker does, as here.
            ASSERT_EQ(upload.op->allocateHandle(), KSResultCode::Done) << upload.op->errorString().toStdString();
            ASSERT_EQ(upload.op->cdToDir(upload.op->targetDir(), upload.op->targetHandle().get()), KSResultCode::Done);
            const QString backup = upload.op->backupFileTransfer(upload.op->transferObjects().first().get());
            EXPECT_EQ(backup, QStringLiteral("report.txt__")) << upload.op->errorString().toStdString();
            EXPECT_EQ(readFile(pub + QStringLiteral("/report.txt__")), QByteArray("the original"));
            EXPECT_EQ(entriesOf(pub), QStringList({"report.txt_", "report.txt__"}));
            if (restore)
                EXPECT_EQ(upload.op->restoreBackup(backup, upload.file.get()), KSResultCode::Done);
            else
                EXPECT_EQ(upload.op->removeBackupFile(backup), KSResultCode::Done);
            EXPECT_EQ(entriesOf(pub), restore ? QStringList({"report.txt", "report.txt_"}) : QStringList({"report.txt_"}))
                << upload.op->errorString().toStdString();
            if (restore)
                EXPECT_EQ(readFile(pub + QStringLiteral("/report.txt")), QByteArray("the original"));
            EXPECT_EQ(readFile(pub + QStringLiteral("/report.txt_")), QByteArray("somebody else's file"));
            upload.op->releaseHandle();
        }
    }
}

// An item that fails on the way (here a local "file" that turns out to be a folder, which is
// refused before a byte is sent) puts the backup back: the server's file is where it was,
// with its own content, and no backup or temporary file is left.
TEST_P(RealServerBackups, AFailedUploadPutsTheOriginalBack)
{
    std::unique_ptr<KSTestFTPServer> server = GetParam().make();
    KS_REQUIRE_SERVER(*server);
    const QString pub = server->rootPath() + QStringLiteral("/pub");
    ASSERT_TRUE(QDir().mkpath(pub));
    writeFile(pub + QStringLiteral("/report.txt"), "the original");
    server->handOver(pub);
    auto fs = fileSystemFor(*server);

    Upload upload(*fs, remotePath(*fs, QStringLiteral("pub")), {QStringLiteral("report.txt")},
                  QStringLiteral("report.txt"), "new words");
    const QString localPath = upload.local.path() + QStringLiteral("/report.txt");
    ASSERT_TRUE(QFile::remove(localPath));
    ASSERT_TRUE(QDir().mkdir(localPath));
    ASSERT_EQ(upload.plan(), KSResultCode::Done);
    KSFTPWorkerRun run(upload.op, KSOperationCode::LocalToRemoteTransfer);
    run.join();
    EXPECT_EQ(run.result(), KSResultCode::Failed);
    const QString error = upload.op->errorString();
    EXPECT_TRUE(error.contains(QStringLiteral("is not a plain file"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("report.txt on the server is as it was before the transfer")))
        << error.toStdString();
    EXPECT_EQ(readFile(pub + QStringLiteral("/report.txt")), QByteArray("the original"));
    EXPECT_EQ(entriesOf(pub), QStringList({"report.txt"})) << server->log().toStdString();
}

const std::function<std::unique_ptr<KSTestFTPServer>()> kPyftpdlib = [] { return std::make_unique<KSPyFTPServer>(); };
const std::function<std::unique_ptr<KSTestFTPServer>()> kVsftpd = [] { return std::make_unique<KSVsftpdServer>(); };

INSTANTIATE_TEST_SUITE_P(Servers, RealServerBackups,
                         testing::Values(ServerCase{"pyftpdlib", kPyftpdlib}, ServerCase{"vsftpd", kVsftpd}),
                         [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// --- The scripted server's faults ------------------------------------------------------------

// The files of one folder of the scripted server as its client's commands would leave them on
// a server that renames over existing names: every name with what it holds, and the names a
// rename replaced.
struct RemoteFolder {
    QMap<QByteArray, QByteArray> files;
    QList<QByteArray> replaced;

    void replay(const QList<QByteArray>& lines)
    {
        QByteArray from;
        for (const QByteArray& line : lines) {
            if (line.startsWith("STOR "))
                files.insert(line.mid(5), "uploaded");
            else if (line.startsWith("DELE "))
                files.remove(line.mid(5));
            else if (line.startsWith("RNFR "))
                from = line.mid(5);
            else if (line.startsWith("RNTO ") && files.contains(from)) {
                const QByteArray to = line.mid(5);
                if (files.contains(to))
                    replaced.append(to);
                files.insert(to, files.take(from));
            }
        }
    }
};

QByteArray scriptedUploadServer(const QByteArray& store, const QByteArray& extra = QByteArray())
{
    return "DEFAULT NOOP 200 NOOP ok.\n"
           "DEFAULT TYPE 200 Type set.\n"
           "DEFAULT PWD 257 \"/\" is current directory.\n"
           "DEFAULT SYST 215 UNIX Type: L8\n"
           "DEFAULT CWD 250 CWD ok.\n"
           "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
           "DEFAULT DELE 250 Deleted.\n"
           "DEFAULT RNFR 350 Ready for RNTO.\n"
           "DEFAULT RNTO 250 Renamed.\n"
           "DEFAULT MDTM 550 No such file.\n"
           "ON SIZE report.txt\nS: 213 12\nEND-ON\n" +
           extra + "DEFAULT SIZE 550 No such file.\n" + "ON STOR *\n" + store +
           "END-ON\n"
           "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n";
}

// Uploads over an existing report.txt that the server refuses or breaks in each way it can.
// Each fails with the server's words (or the broken connection's), and the server's folder
// ends as it began: report.txt holds the original, no backup or temporary file is left, and
// no rename ever replaced a name. The last two cases complete: the new file takes the name
// and the backup is deleted, also when "report.txt_" was taken already.
// The question before an upload over a file that is there names the file's path on the
// server, in the root folder too.
TEST(UploadPlanning, TheExistingNameQuestionNamesThePathWithOneSeparator)
{
    struct Case {
        const char* folder;
        const char* question;
    };
    const Case cases[] = {
        {"/pub", "/pub/report.txt already exist"},
        {"/pub/", "/pub/report.txt already exist"},
        {"/", "/report.txt already exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto fs = ksMakeFTPFileSystem(KSFTPTestLogin{});
        Upload upload(*fs, QString::fromLatin1(c.folder), {QStringLiteral("report.txt")}, QStringLiteral("report.txt"),
                      "new");
        ASSERT_EQ(upload.plan(), KSResultCode::Done);
        EXPECT_EQ(upload.panel.warnings, QStringList{QString::fromLatin1(c.question)});
    }
}

TEST(ScriptedUploadBackups, EveryFaultEndsWithTheOriginalInPlace)
{
    struct Case {
        const char* name;
        qsizetype size;
        const char* store;  // the steps after "STOR <temporary name>"
        const char* extra;  // more of the dialogue
        int result;
        const char* message;
        const char* backup; // the name the original stepped aside to
    };
    const Case cases[] = {
        {"STOR refused", 10, "S: 553 Could not create file.\n", "", KSResultCode::Failed, "553 Could not create file",
         "report.txt_"},
        {"data connection closed mid-STOR", 8 * 1024 * 1024,
         "S: 150 Ok to send data.\nDATA\nEND\nS: 426 Failure writing network stream.\n", "", KSResultCode::Failed,
         "The data connection broke", "report.txt_"},
        {"451 after the data", 10, "S: 150 Ok to send data.\nDATA\nEND\nS: 451 Local error in processing.\n", "",
         KSResultCode::Failed, "451 Local error", "report.txt_"},
        {"complete", 10, "S: 150 Ok to send data.\nDATA\nEND\nS: 226 Transfer complete.\n", "", KSResultCode::Done,
         "", "report.txt_"},
        {"complete, report.txt_ taken", 10, "S: 150 Ok to send data.\nDATA\nEND\nS: 226 Transfer complete.\n",
         "ON SIZE report.txt_\nS: 213 99\nEND-ON\n", KSResultCode::Done, "", "report.txt__"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(scriptedUploadServer(c.store, c.extra));
        ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);
        KSFTPTestLogin login;
        login.port = server.port();
        auto fs = ksMakeFTPFileSystem(login);
        fs->setMacBinaryMode(KSFTPFileSystemRep::NotMacintosh); // what the probe of a UNIX server sets

        Upload upload(*fs, QStringLiteral("/pub"), {QStringLiteral("report.txt")}, QStringLiteral("report.txt"),
                      QByteArray(c.size, 'u'));
        ASSERT_EQ(upload.plan(), KSResultCode::Done);
        KSFTPWorkerRun run(upload.op, KSOperationCode::LocalToRemoteTransfer);
        run.join();
        const std::string shown = upload.op->errorString().toStdString();
        EXPECT_EQ(run.result(), c.result) << shown;
        EXPECT_TRUE(upload.op->errorString().contains(QString::fromLatin1(c.message))) << shown;

        const QList<QByteArray> lines = server.clientLines();
        EXPECT_TRUE(lines.contains(QByteArray("RNTO ") + c.backup)) << QByteArray(lines.join('\n')).constData();
        RemoteFolder folder;
        folder.files.insert("report.txt", "original");
        if (QByteArray(c.extra).contains("report.txt_"))
            folder.files.insert("report.txt_", "somebody else's");
        const QMap<QByteArray, QByteArray> before = folder.files;
        folder.replay(lines);
        EXPECT_TRUE(folder.replaced.isEmpty()) << QByteArray(folder.replaced.join(' ')).constData();
        QMap<QByteArray, QByteArray> expected = before;
        if (c.result == KSResultCode::Done) {
            expected.insert("report.txt", "uploaded");
            EXPECT_FALSE(upload.op->errorString().contains(QStringLiteral("as it was before"))) << shown;
        } else {
            EXPECT_TRUE(upload.op->errorString().contains(
                QStringLiteral("report.txt on the server is as it was before the transfer")))
                << shown;
        }
        EXPECT_EQ(folder.files, expected) << QByteArray(lines.join('\n')).constData();
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
    }
}

// A kill while the server holds the upload (it stalls after accepting STOR): the transfer
// ends as killed, and the original is put back over a fresh connection, since the kill closed
// the operation's own: the backup takes its name again in the target folder and the
// temporary file is deleted.
TEST(ScriptedUploadBackups, AKilledUploadPutsTheOriginalBackOverAFreshConnection)
{
    const KSFTPDialogue dialogue = KSFTPDialogue::parse(scriptedUploadServer("S: 150 Ok to send data.\nSTALL\n"));
    ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
    KSFakeFTPServer server(dialogue);
    KSFTPTestLogin login;
    login.port = server.port();
    auto fs = ksMakeFTPFileSystem(login);
    fs->setIdleTimeoutMilliseconds(0);
    fs->setMacBinaryMode(KSFTPFileSystemRep::NotMacintosh);

    Upload upload(*fs, QStringLiteral("/pub"), {QStringLiteral("report.txt")}, QStringLiteral("report.txt"),
                  QByteArray(1000, 'u'));
    ASSERT_EQ(upload.plan(), KSResultCode::Done);
    KSFTPWorkerRun run(upload.op, KSOperationCode::LocalToRemoteTransfer);
    ASSERT_TRUE(ksSpinUntil([&] {
        for (const QByteArray& line : server.clientLines())
            if (line.startsWith("STOR "))
                return true;
        return false;
    }));
    ksSpinFor(20);
    run.kill();
    ASSERT_TRUE(ksSpinUntil([&] { return run.done(); }));
    EXPECT_EQ(run.result(), KSResultCode::Killed) << upload.op->errorString().toStdString();

    QByteArray stored;
    for (const QByteArray& line : server.clientLines(0))
        if (line.startsWith("STOR "))
            stored = line.mid(5);
    const QList<QByteArray> repairs = server.clientLines(1);
    EXPECT_EQ(repairs.mid(repairs.indexOf("CWD /pub")),
              QList<QByteArray>({"CWD /pub", "DELE " + stored, "RNFR report.txt_", "RNTO report.txt"}))
        << QByteArray(repairs.join('\n')).constData();
    RemoteFolder folder;
    folder.files.insert("report.txt", "original");
    folder.replay(server.clientLines());
    EXPECT_EQ(folder.files, (QMap<QByteArray, QByteArray>{{"report.txt", "original"}}));
    EXPECT_TRUE(upload.op->errorString().contains(QStringLiteral("as it was before the transfer")))
        << upload.op->errorString().toStdString();
}

// --- MacBinary uploads to a Macintosh server ------------------------------------------------

// CRC-16/XMODEM bit by bit, as the format's description gives it.
quint16 crcBitByBit(const QByteArray& bytes)
{
    quint16 crc = 0;
    for (const char byte : bytes) {
        crc ^= quint16(uchar(byte)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

void putBigEndian(QByteArray& header, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        header[offset + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// A MacBinary II header written out field by field.
QByteArray handMadeHeader(const QByteArray& name, const QByteArray& type, const QByteArray& creator, quint32 length,
                          quint32 macDate)
{
    QByteArray header(128, '\0');
    header[1] = char(name.size());
    header.replace(2, name.size(), name);
    header.replace(65, 4, type);
    header.replace(69, 4, creator);
    putBigEndian(header, 83, length);
    putBigEndian(header, 91, macDate);
    putBigEndian(header, 95, macDate);
    header[122] = char(129);
    header[123] = char(129);
    const quint16 crc = crcBitByBit(header.left(124));
    header[124] = char(crc >> 8);
    header[125] = char(crc & 0xff);
    return header;
}

// The clock in UTC while it lives, so that the header's dates (local wall-clock seconds
// since 1904) are plain numbers.
class UTCClock {
public:
    UTCClock()
    {
        const char* zone = std::getenv("TZ");
        m_had = zone != nullptr;
        if (zone)
            m_zone = zone;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UTCClock()
    {
        if (m_had)
            ::setenv("TZ", m_zone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_zone;
};

// Uploads to the scripted server playing a Macintosh server (SYST answers "MACOS", so the
// probe chooses style 7 and leaves the connection's MacBinary mode at "Ask"). The question
// is asked once before the transfer; the bytes the server receives are compared with streams
// written out by hand: the header byte for byte with its CRC, the data with line feeds as
// carriage returns for text, zero bytes up to a whole block. A file already in MacBinary form
// and an answer of "No" go as they are; "Always" sets the mode, so nothing is asked again.
TEST(ScriptedMacintoshServer, UploadsGoInMacBinaryAsAnsweredByteForByte)
{
    UTCClock utc;
    const qint64 modified = 915148800; // 1 January 1999 00:00:00 UTC
    const quint32 macModified = quint32(modified + 2082844800);
    const QByteArray text = "first line\nsecond line\n";
    const QByteArray binary = QByteArray("\x01\x02\0\x03", 4) + QByteArray(252, 'b'); // 256 bytes
    const QByteArray alreadyMacBinary = handMadeHeader("old", "APPL", "ttxt", 200, macModified) +
                                        QByteArray(200, 'd') + QByteArray(56, '\0');
    QByteArray converted = text;
    converted.replace('\n', '\r');

    struct Case {
        const char* name;
        const char* file;
        QByteArray content;
        const char* answer; // the button pressed; empty: no question expected
        int mode;           // the connection's mode before
        QByteArray expected;
        int modeAfter;
    };
    const Case cases[] = {
        {"text without an extension", "notes", text, "Yes", KSFTPFileSystemRep::AskMacBinary,
         handMadeHeader("notes", "TEXT", "R*ch", quint32(text.size()), macModified) + converted +
             QByteArray(128 - text.size(), '\0'),
         KSFTPFileSystemRep::AskMacBinary},
        {"a leading dot and a colon in the name", ".plan:2", text, "Yes", KSFTPFileSystemRep::AskMacBinary,
         handMadeHeader("\xa5plan/2", "TEXT", "R*ch", quint32(text.size()), macModified) + converted +
             QByteArray(128 - text.size(), '\0'),
         KSFTPFileSystemRep::AskMacBinary},
        {"binary, 256 bytes: no padding", "blob", binary, "Always", KSFTPFileSystemRep::AskMacBinary,
         handMadeHeader("blob", "????", "????", 256, macModified) + binary, KSFTPFileSystemRep::AlwaysMacBinary},
        {"mode Always asks nothing", "notes", text, "", KSFTPFileSystemRep::AlwaysMacBinary,
         handMadeHeader("notes", "TEXT", "R*ch", quint32(text.size()), macModified) + converted +
             QByteArray(128 - text.size(), '\0'),
         KSFTPFileSystemRep::AlwaysMacBinary},
        {"already MacBinary", "old.bin", alreadyMacBinary, "Yes", KSFTPFileSystemRep::AskMacBinary, alreadyMacBinary,
         KSFTPFileSystemRep::AskMacBinary},
        {"answered No", "notes", text, "No", KSFTPFileSystemRep::AskMacBinary, text, KSFTPFileSystemRep::AskMacBinary},
        {"mode Never", "notes", text, "", KSFTPFileSystemRep::NeverMacBinary, text, KSFTPFileSystemRep::NeverMacBinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(
            "DEFAULT NOOP 200 NOOP ok.\n"
            "DEFAULT TYPE 200 Type set.\n"
            "DEFAULT PWD 257 \"/\" is current directory.\n"
            "DEFAULT SYST 215 MACOS Server\n"
            "DEFAULT CWD 250 CWD ok.\n"
            "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n"
            "DEFAULT DELE 250 Deleted.\n"
            "DEFAULT RNFR 350 Ready for RNTO.\n"
            "DEFAULT RNTO 250 Renamed.\n"
            "DEFAULT SIZE 550 No such file.\n"
            "DEFAULT MDTM 550 No such file.\n"
            "ON STOR *\nS: 150 Ok to send data.\nDATA-RECEIVE\nS: 226 Transfer complete.\nEND-ON\n"
            "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n");
        ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);
        KSFTPTestLogin login;
        login.port = server.port();
        login.extra.insert(QStringLiteral("FTPMacBinaryMode"), QString::number(c.mode));
        auto fs = ksMakeFTPFileSystem(login);
        QString error;
        ASSERT_EQ(fs->loadHomeDirectory(error), KSResultCode::Done) << error.toStdString();
        ASSERT_EQ(fs->ftpStyle(), KSFTPListingStyle::MacNamesOnly);
        ASSERT_EQ(fs->macBinaryMode(), c.mode);

        KSScriptedAlertPanel alerts;
        alerts.answer = QString::fromLatin1(c.answer);
        Upload upload(*fs, QStringLiteral("/"), {}, QString::fromUtf8(c.file), c.content);
        const QByteArray localPath = QFile::encodeName(upload.local.path() + QLatin1Char('/') + QString::fromUtf8(c.file));
        const struct utimbuf times{time_t(modified), time_t(modified)};
        ASSERT_EQ(::utime(localPath.constData(), &times), 0);
        ASSERT_EQ(upload.plan(), KSResultCode::Done);
        EXPECT_EQ(alerts.alerts.size(), *c.answer ? 1 : 0);
        if (!alerts.alerts.isEmpty()) {
            EXPECT_TRUE(alerts.alerts.first().message.startsWith(
                QStringLiteral("Would you like to convert the file(s) to MacBinary format during transfer?")));
            EXPECT_EQ(alerts.alerts.first().buttons, QStringList({"Yes", "No", "Always"}));
        }
        EXPECT_EQ(fs->macBinaryMode(), c.modeAfter);
        KSFTPWorkerRun run(upload.op, KSOperationCode::LocalToRemoteTransfer);
        run.join();
        EXPECT_EQ(run.result(), KSResultCode::Done) << upload.op->errorString().toStdString();
        const QByteArray received = server.receivedData();
        EXPECT_EQ(received.left(128).toHex(' '), c.expected.left(128).toHex(' '));
        EXPECT_EQ(received.size(), c.expected.size());
        EXPECT_EQ(received, c.expected);
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
    }
}

// --- Downloads: SIZE, MDTM, links, progress ---------------------------------------------------

TEST(FactsReply, SizeAndModificationTimeAreReadExactly)
{
    struct SizeCase {
        const char* line;
        std::optional<qint64> size;
    };
    const SizeCase sizes[] = {
        {"213 1048576\r\n", 1048576}, {"213 0", 0}, {"213 -5", std::nullopt}, {"213 +5", std::nullopt},
        {"213 12 bytes", std::nullopt}, {"213 ", std::nullopt}, {"213 99999999999999999999", std::nullopt},
    };
    for (const SizeCase& c : sizes)
        EXPECT_EQ(KSFTPFactsReply::size(c.line), c.size) << c.line;

    struct DateCase {
        const char* line;
        qint64 seconds; // since 1970 UTC; -1 none
    };
    const DateCase dates[] = {
        {"213 19981012103000\r\n", 908188200},
        {"213 19981012103000.250", 908188200},
        {"213 20240229235959", 1709251199},
        {"213 19981332103000", -1}, // month 13
        {"213 19981012253000", -1}, // hour 25
        {"213 1998101210300", -1},  // thirteen digits
        {"213 19981012103000Z", -1},
        {"213 1998-10-12 10:30", -1},
    };
    for (const DateCase& c : dates) {
        const std::optional<QDateTime> date = KSFTPFactsReply::modificationTime(c.line);
        EXPECT_EQ(date ? date->toSecsSinceEpoch() : -1, c.seconds) << c.line;
    }
}

// One download as the transfer phase runs it: the named entries of a remote folder go into a
// local folder of their own.
struct Download {
    Download(KSFTPFileSystemRep& fs, const QString& remoteFolder, const QList<KSFileRepPtr>& entries)
    {
        EXPECT_TRUE(local.isValid());
        folder = KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, remoteFolder, &fs);
        KSFileTransferList items;
        for (const KSFileRepPtr& entry : entries) {
            folder->addFileRep(entry);
            items.append(KSFileTransfer::newWithRep(entry));
        }
        op = ksMakeFTPOperation(fs);
        op->setSrcRep(entries.first());
        op->setTargetRep(KSFileRep::newWithType(KSFileType::Directory, local.path(), nullptr));
        op->setTransferObjects(items);
    }
    QString localPath(const QString& name) const { return local.path() + QLatin1Char('/') + name; }

    QTemporaryDir local;
    KSFileRepPtr folder;
    std::shared_ptr<KSFTPOperation> op;
};

KSFileRepPtr remoteFile(KSFTPFileSystemRep& fs, const QString& name, double size, const QDateTime& listed)
{
    KSFileRepPtr rep = KSFileRep::make<KSFTPFileRep>(KSFileType::PlainFile, name, &fs);
    rep->setFSize(size);
    rep->setModifyDate(listed);
    return rep;
}

qint64 modificationSeconds(const QString& path) { return QFileInfo(path).lastModified().toSecsSinceEpoch(); }

// A server that answers SIZE with 500 and MDTM with 502 is asked each once, not once per file:
// both files arrive, with the listed dates, and the progress shows each file's listed size.
// A server that answers MDTM gets its date on the file, read as UTC whatever the local clock
// (here US Pacific time), and the progress record ends at code 8 with the file's size and
// name at 100 percent.
TEST(ScriptedDownloads, SizeAndMdtmAreAskedOnceWhenRefusedAndTheirAnswersUsedWhenGiven)
{
    struct Case {
        const char* name;
        const char* facts; // the SIZE and MDTM defaults
        int sizeQuestions;
        int mdtmQuestions;
        qint64 firstDate; // what the first file's date becomes
    };
    const QDateTime listed(QDate(2001, 2, 3), QTime(4, 5, 6), QTimeZone::utc());
    const Case cases[] = {
        {"no SIZE, no MDTM", "DEFAULT SIZE 500 Unknown command.\nDEFAULT MDTM 502 Not implemented.\n", 1, 1,
         listed.toSecsSinceEpoch()},
        {"SIZE and MDTM answer",
         "ON SIZE one.txt\nS: 213 15\nEND-ON\nON SIZE two.txt\nS: 213 15\nEND-ON\n"
         "DEFAULT MDTM 213 19981012103000\n",
         2, 2, 908188200},
    };
    const char* zone = std::getenv("TZ");
    const std::string previousZone = zone ? zone : "";
    ::setenv("TZ", "PST8PDT", 1);
    ::tzset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KSFTPDialogue dialogue = KSFTPDialogue::parse(
            QByteArray("DEFAULT NOOP 200 NOOP ok.\nDEFAULT TYPE 200 Type set.\nDEFAULT CWD 250 CWD ok.\n"
                       "DEFAULT PWD 257 \"/\" is current directory.\n"
                       "DEFAULT PASV 227 Entering Passive Mode ({PASV})\n") +
            c.facts +
            "ON RETR *\nS: 150 Opening BINARY mode data connection.\nDATA\nfresh content\nEND\n"
            "S: 226 Transfer complete.\nEND-ON\n"
            "S: 220 Ready.\nC: USER guest\nS: 331 Password.\nC: PASS *\nS: 230 In.\n");
        ASSERT_TRUE(dialogue.isValid()) << dialogue.error().toStdString();
        KSFakeFTPServer server(dialogue);
        KSFTPTestLogin login;
        login.port = server.port();
        auto fs = ksMakeFTPFileSystem(login);
        fs->setMacBinaryMode(KSFTPFileSystemRep::NotMacintosh);

        Download download(*fs, QStringLiteral("/pub"),
                          {remoteFile(*fs, QStringLiteral("one.txt"), 15, listed),
                           remoteFile(*fs, QStringLiteral("two.txt"), 15, listed)});
        KSFTPWorkerRun run(download.op, KSOperationCode::RemoteToLocalTransfer);
        run.join();
        EXPECT_EQ(run.result(), KSResultCode::Done) << download.op->errorString().toStdString();
        int sizes = 0, mdtms = 0;
        for (const QByteArray& line : server.clientLines()) {
            sizes += line.startsWith("SIZE ");
            mdtms += line.startsWith("MDTM ");
        }
        EXPECT_EQ(sizes, c.sizeQuestions);
        EXPECT_EQ(mdtms, c.mdtmQuestions);
        for (const QString& name : {QStringLiteral("one.txt"), QStringLiteral("two.txt")}) {
            EXPECT_EQ(readFile(download.localPath(name)), QByteArray("fresh content\r\n")) << name.toStdString();
            EXPECT_EQ(modificationSeconds(download.localPath(name)), c.firstDate) << name.toStdString();
        }
        QMutexLocker lock(&KSProgressLock::mutex());
        EXPECT_EQ(download.op->opMSGInd(), 8);
        EXPECT_EQ(download.op->totalArg(), 15.0);
        EXPECT_EQ(download.op->percentArg(), 100);
        EXPECT_EQ(download.op->stringArg(), QStringLiteral("two.txt"));
    }
    if (zone)
        ::setenv("TZ", previousZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Real servers: the file's date on the server (MDTM) becomes the downloaded file's, and a
// link is fetched as what it points to when the connection copies links; when it does not,
// the link is left out with a note and a local file of its name stays exactly as it was.
TEST_P(RealServerBackups, DownloadsTakeTheServersDateAndFollowLinksOnlyWhenAsked)
{
    for (const bool copiesLinks : {true, false}) {
        SCOPED_TRACE(copiesLinks ? "copies links" : "does not copy links");
        std::unique_ptr<KSTestFTPServer> server = GetParam().make();
        KS_REQUIRE_SERVER(*server);
        const QString pub = server->rootPath() + QStringLiteral("/pub");
        ASSERT_TRUE(QDir().mkpath(pub));
        writeFile(pub + QStringLiteral("/report.txt"), "the server's words");
        const QDateTime serverDate(QDate(2003, 4, 5), QTime(6, 7, 8), QTimeZone::utc());
        const struct utimbuf times{time_t(serverDate.toSecsSinceEpoch()), time_t(serverDate.toSecsSinceEpoch())};
        ASSERT_EQ(::utime(QFile::encodeName(pub + QStringLiteral("/report.txt")).constData(), &times), 0);
        ASSERT_TRUE(QFile::link(QStringLiteral("report.txt"), pub + QStringLiteral("/link.txt")));
        server->handOver(pub);
        auto fs = fileSystemFor(*server);
        fs->setShouldCopyLinks(copiesLinks ? 1 : 0);

        const QDateTime listed(QDate(2010, 1, 1), QTime(0, 0), QTimeZone::utc()); // what a listing might say
        KSFileRepPtr link = KSFileRep::make<KSFTPFileRep>(KSFileType::FileLink, QStringLiteral("link.txt"), fs.get());
        link->setLinkTo(QStringLiteral("report.txt"));
        link->setFSize(10);
        link->setModifyDate(listed);
        Download download(*fs, remotePath(*fs, QStringLiteral("pub")),
                          {remoteFile(*fs, QStringLiteral("report.txt"), 18, listed), link});
        writeFile(download.localPath(QStringLiteral("link.txt")), "the user's own link.txt");
        KSFTPWorkerRun run(download.op, KSOperationCode::RemoteToLocalTransfer);
        run.join();
        EXPECT_EQ(run.result(), KSResultCode::Done) << download.op->errorString().toStdString()
                                                    << server->log().toStdString();
        EXPECT_EQ(readFile(download.localPath(QStringLiteral("report.txt"))), QByteArray("the server's words"));
        EXPECT_EQ(modificationSeconds(download.localPath(QStringLiteral("report.txt"))), serverDate.toSecsSinceEpoch());
        EXPECT_EQ(fs->hasSizeCommand(), 1);
        EXPECT_EQ(fs->hasMDTMCommand(), 1);
        if (copiesLinks) {
            EXPECT_EQ(readFile(download.localPath(QStringLiteral("link.txt"))), QByteArray("the server's words"));
        } else {
            EXPECT_EQ(readFile(download.localPath(QStringLiteral("link.txt"))), QByteArray("the user's own link.txt"));
            EXPECT_TRUE(download.op->errorString().contains(QStringLiteral("link.txt is a symbolic link: it was not copied")))
                << download.op->errorString().toStdString();
        }
        EXPECT_EQ(entriesOf(download.local.path()), QStringList({"link.txt", "report.txt"}));
    }
}

} // namespace

// A connection that copies links fetches what a link points to from the target's own folder:
// the target's folder is listed, its entry gives the listed size and the permissions (not the
// link's rwx for all), the file arrives under the link's name, and the connection is back in
// the link's folder afterwards. A link to nothing, to a folder or to another link is refused
// with the reason, and nothing arrives for it.
TEST_P(RealServerBackups, ALinkIsFetchedFromItsTargetsFolderOrRefusedWithTheReason)
{
    struct Case {
        const char* name;
        const char* linkTo;
        int result;
        const char* message; // for a refusal
    };
    const Case cases[] = {
        {"elsewhere.bin", "../data/target.bin", KSResultCode::Done, ""},
        {"absolute.bin", "/data/target.bin", KSResultCode::Done, ""},
        {"dangling.bin", "../data/missing.bin", KSResultCode::Failed,
         "Cannot find /data/missing.bin pointed to by symbolic link /pub/dangling.bin"},
        {"folder", "../data/inner", KSResultCode::Failed, "points to the folder /data/inner"},
        {"chain.bin", "../data/again.bin", KSResultCode::Failed, "another symbolic link"},
    };
    std::unique_ptr<KSTestFTPServer> server = GetParam().make();
    KS_REQUIRE_SERVER(*server);
    const QString pub = server->rootPath() + QStringLiteral("/pub");
    const QString data = server->rootPath() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(pub));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/inner")));
    const QByteArray contents = "what the link points to, twice as long as the link";
    writeFile(data + QStringLiteral("/target.bin"), contents);
    ASSERT_TRUE(QFile::setPermissions(data + QStringLiteral("/target.bin"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::link(QStringLiteral("target.bin"), data + QStringLiteral("/again.bin")));
    for (const Case& c : cases)
        ASSERT_TRUE(QFile::link(QString::fromLatin1(c.linkTo).replace(QStringLiteral("/data/"), QStringLiteral("../data/")),
                                pub + QLatin1Char('/') + QLatin1String(c.name)));
    writeFile(pub + QStringLiteral("/plain.txt"), "plain");
    server->handOver(server->rootPath());
    auto fs = fileSystemFor(*server);
    fs->setShouldCopyLinks(1);
    ASSERT_EQ(remotePath(*fs, QStringLiteral("pub")), QStringLiteral("/pub")) << "the tests need the root as home";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSFileRepPtr link = KSFileRep::make<KSFTPFileRep>(KSFileType::FileLink, QLatin1String(c.name), fs.get());
        link->setLinkTo(QLatin1String(c.linkTo));
        link->setFSize(double(qstrlen(c.linkTo))); // a listing gives the link's own size and modes
        link->setPermissions(0777);
        // A plain file of the link's folder: after a link that arrives (the connection must be
        // back in this folder for it), before one that is refused (which ends the transfer).
        const KSFileRepPtr plain = remoteFile(*fs, QStringLiteral("plain.txt"), 5, {});
        Download download(*fs, QStringLiteral("/pub"),
                          c.result == KSResultCode::Done ? QList<KSFileRepPtr>{link, plain} : QList<KSFileRepPtr>{plain, link});
        KSFTPWorkerRun run(download.op, KSOperationCode::RemoteToLocalTransfer);
        run.join();
        const std::string shown = download.op->errorString().toStdString();
        EXPECT_EQ(readFile(download.localPath(QStringLiteral("plain.txt"))), QByteArray("plain")) << shown;
        if (c.result == KSResultCode::Done) {
            EXPECT_EQ(run.result(), KSResultCode::Done) << shown << server->log().right(2000).toStdString();
            EXPECT_EQ(readFile(download.localPath(QLatin1String(c.name))), contents);
            QFileInfo info(download.localPath(QLatin1String(c.name)));
            EXPECT_FALSE(info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::WriteOther));
        } else {
            EXPECT_EQ(run.result(), KSResultCode::Failed) << shown;
            EXPECT_TRUE(download.op->errorString().contains(QLatin1String(c.message))) << shown;
            EXPECT_FALSE(QFileInfo::exists(download.localPath(QLatin1String(c.name))));
        }
    }
}

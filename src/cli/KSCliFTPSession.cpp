/*
 * Lists, downloads, uploads and copies by starting operations on one FTP file system and turning
 * the main loop until they have delivered. open comes first: it creates m_fs, which the other
 * calls use without a null test. Listings pass through fetchListing as raw bytes, which
 * loadDirectory parses into a folder's rep and list turns straight into printed entries. Transfers
 * resolve both sides to reps and hand them to runTransfer, which takes them through checking,
 * planning and transfer on one process entry. There a KSCliTransferTarget receives both
 * deliveries, and its finished flag ends the waits. Failures come back as a result code, with the
 * text in *error.
 */
#include "KSCliFTPSession.h"

#include "cli/KSCliListingFormatter.h"
#include "cli/KSCliProgressLine.h"
#include "engine/KSConnection.h"
#include "engine/KSProcessPanelManager.h"
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPListingParser.h"
#include "ftp/KSFTPOperation.h"
#include "local/KSLocalFileSystemRep.h"
#include "model/KSCodes.h"
#include "model/KSFileRep.h"
#include "model/KSGenericRep.h"
#include "model/KSProcessEntry.h"
#include "util/KSUserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QVariantMap>

#include <atomic>
#include <thread>

namespace {

// The delivery target of a download: it keeps the process entry after the checking phase,
// since the transfer phase runs on the same operation and entry.
class KSCliTransferTarget : public KSGenericRep {
public:
    // Called once for the checking phase and once for the transfer phase. It stores what was
    // delivered so that runTransfer can read it after its wait. The base class sees the last
    // delivery alone, so a transfer that ends before its last phase has to remove its process
    // entry itself.
    void operationFinished(const QString& key, const QVariant& data, int retCode) override
    {
        finished = true;
        result = retCode;
        this->data = data;
        if (lastPhase)
            KSGenericRep::operationFinished(key, data, retCode);
    }
    // The condition of both waits in runTransfer, which clears it between the phases.
    bool finished = false;
    // Set by runTransfer before the transfer phase starts, so that the delivery of that phase
    // reaches the base class.
    bool lastPhase = false;
    int result = 0;
    // What the operation delivered with its result; runTransfer draws the failure text from it.
    QVariant data;
};

// The session's local disks, made on first need (only transfers have them): the local
// back-end's own file system, whose folders read themselves as the program's viewers do.
KSLocalFileSystemRep& localDisk(std::shared_ptr<KSFileSystemRep>& slot)
{
    // The slot has the base type, but it is filled here with a KSLocalFileSystemRep and nothing
    // else, which is what the static_cast below relies on.
    if (!slot)
        slot = std::make_shared<KSLocalFileSystemRep>();
    return static_cast<KSLocalFileSystemRep&>(*slot);
}

} // namespace

KSCliFTPSession::KSCliFTPSession(const Settings& settings) : m_settings(settings) {}

// Shares the companion's registry but not its connection: this session has its own settings and
// its own file system, and needs its own open before copy can use it as a target.
KSCliFTPSession::KSCliFTPSession(const Settings& settings, KSCliFTPSession& companion)
    : KSCliRemoteSession(companion)
    , m_settings(settings)
{
}

KSCliFTPSession::~KSCliFTPSession()
{
    // Members would go in reverse order of declaration, the local disk first. The explicit resets
    // drop the FTP file system first, and both while the base class part of the session still
    // exists.
    m_fs.reset();
    m_localDisk.reset();
}

KSFileSystemRep* KSCliFTPSession::fileSystem() const
{
    // Null until open has created the file system. The session keeps the ownership.
    return m_fs.get();
}

int KSCliFTPSession::startNewFolder(KSFileRep* folder, KSFileRep* parent, const QString& key)
{
    return m_fs->fileOp(KSOperationCode::NewFolder, folder, parent, key);
}

int KSCliFTPSession::unstartedChangeModeResult() const
{
    // A change of mode that starts nothing counts as stopped by the user, not as a failed
    // operation.
    return KSResultCode::StoppedByUser;
}

// Registers the defaults, creates the file system, gives it the login and runs its start-up. It
// returns Fatal when the login values are refused, otherwise the start-up's result, and writes
// *error on failure alone. m_fs stays set after a failure, so a non-null fileSystem() does not
// prove that the session is connected.
int KSCliFTPSession::open(QString* error)
{
    // The proxy comes from the command line alone: these registered values are all there is,
    // since kestrel-cli keeps the program's saved settings out of reach.
    KSUserDefaults& defaults = KSUserDefaults::standardUserDefaults();
    const bool socks = !m_settings.socksHost.isEmpty();
    // Registered before the file system is created, so the values are in place at whatever point
    // it reads them.
    defaults.registerDefaults({
        {QStringLiteral("KSUseFirewallToolkit"), QStringLiteral("NO")},
        {QStringLiteral("KSUseSocksProxy"), socks ? QStringLiteral("YES") : QStringLiteral("NO")},
        {QStringLiteral("KSSocksProxyServer"), m_settings.socksHost},
        {QStringLiteral("KSDefaultSocksPort"), QString::number(m_settings.socksPort)},
        {QStringLiteral("KSSocksUserId"), QString::fromLocal8Bit(qgetenv("USER"))},
        {QStringLiteral("KSNameResolution"), QStringLiteral("1")},
        {QStringLiteral("KSNoSocksDomains"), QString()},
        {QStringLiteral("KSNoSocksOnLocalNetwork"), QStringLiteral("NO")},
        {KSFTPFileSystemRep::IdleTimeoutKey, QString::number(m_settings.timeoutSeconds)},
    });

    m_fs = std::make_shared<KSFTPFileSystemRep>();
    QVariantMap dict{
        {QStringLiteral("RemoteHostName"), m_settings.url.host},
        {QStringLiteral("Username"), m_settings.login.user},
        {QStringLiteral("remotePassword"), m_settings.login.password},
        {QStringLiteral("FTPPort"), QString::number(m_settings.url.port)},
        {QStringLiteral("FTPPassiveConnection"), m_settings.passive ? QStringLiteral("YES") : QStringLiteral("NO")},
        {QStringLiteral("KSMaxConnections"), 2},
    };
    // Without an account the key is left out altogether, instead of being passed with an empty
    // value.
    if (!m_settings.login.account.isEmpty())
        dict.insert(QStringLiteral("FTPAccount"), m_settings.login.account);
    // setUserDict answers with the text of a problem; an empty text means that the values were
    // accepted.
    const QString problem = m_fs->setUserDict(dict);
    if (!problem.isEmpty()) {
        *error = problem;
        return KSResultCode::Fatal;
    }

    // The start-up blocks on the network: it runs on a worker while the main loop turns.
    std::atomic<bool> done{false};
    int result = 0;
    QVariant message;
    // The worker writes result and message, which are locals of this function captured by
    // reference, and sets done last. The function must not return before the join, and it reads
    // both after it.
    std::thread worker([&] {
        result = m_fs->executeThreadCommand(QString(), KSOperationCode::InitFileSystem, QVariant(), &message);
        done.store(true);
    });
    runMainLoopUntil([&] { return done.load(); });
    worker.join();
    if (result != KSResultCode::Done)
        *error = failureText(message, QStringLiteral("Failed to connect to %1").arg(m_settings.url.host));
    return result;
}

// Runs a LoadDirectory operation and hands back its bytes unparsed. On failure *listing is left as
// it was, and the code of the operation is returned.
int KSCliFTPSession::fetchListing(const KSFileRepPtr& directory, QByteArray* listing, QString* error)
{
    const QString path = directory->fullPath();
    // Local to this call, so its share of the bytes ends on return and leaves them to the caller's
    // listing.
    QVariant data;
    bool started = false;
    const int result = runOperation(
        KSOperationCode::LoadDirectory,
        [&](const QString& key) {
            // The connection is made for the key that runOperation passes in, which ties the
            // operation to the process entry of this call.
            auto operation = KSConnection::newConnectionForKey<KSFTPOperation>(key, m_fs.get());
            operation->setSrcDir(path);
            operation->setSrcRep(directory);
            return KSFTPOperation::runCommand(KSOperationCode::LoadDirectory, operation, true);
        },
        &data, &started, error);
    if (result != KSResultCode::Done)
        return result;
    // The only reference to the listing, so that the parser cuts it up in place instead of
    // in a copy.
    *listing = data.toByteArray();
    return KSResultCode::Done;
}

// Used by loadDirectory and list alike, so that both read a line of the listing by the same rules.
KSFTPListingOptions KSCliFTPSession::listingOptions() const
{
    KSFTPListingOptions options;
    options.style = m_fs->ftpStyle();
    options.ownerNameLength = m_fs->ownerNameLength();
    return options;
}

// Fills the rep itself, where list makes entries without one. upload and copy need this form,
// since their planning compares names against the target folder's rep.
int KSCliFTPSession::loadDirectory(const KSFileRepPtr& directory, QString* error)
{
    QByteArray listing;
    const int result = fetchListing(directory, &listing, error);
    if (result != KSResultCode::Done)
        return result;
    KSFTPFileRep::parseData(*directory, listing, KSOperationCode::LoadDirectory, m_fs.get(), directory->fullPath(),
                            false, listingOptions());
    return KSResultCode::Done;
}

// Tries the path as a folder first. If that fails, listFileOrFail gets the path together with the
// code and text of the failed attempt, which is why the text is kept in listError until then and
// not written to *error.
int KSCliFTPSession::list(const QString& path, KSCliEntryList* entries, QString* error)
{
    const KSFileRepPtr directory = m_fs->directoryForPath(path);
    QString listError;
    QByteArray listing;
    int result = directory ? fetchListing(directory, &listing, &listError) : int(KSResultCode::Failed);
    if (result == KSResultCode::Done) {
        // The listing's lines become printed entries at once, without the folder's reps: the
        // same values the reps would take (a name listed twice keeps its last line, as the
        // folder would), held once each, sorted by name, for output line by line.
        const qsizetype first = entries->size();
        entries->reserve(first + listing.count('\n') + 1);
        KSFTPFileRep::readValues(listing, m_fs.get(), listingOptions(), [&](KSFTPFileRep::Values& values) {
            // The reference holds until the next emplace_back, so the entry is filled completely
            // within this callback.
            KSCliEntry& entry = entries->emplace_back();
            entry.name = std::move(values.name);
            entry.type = values.type;
            entry.size = values.size;
            entry.mtime = values.date;
            entry.mode = values.permissions;
            entry.owner = std::move(values.owner);
            entry.group = std::move(values.group);
            entry.link = std::move(values.linkTo);
        });
        // Frees the raw bytes before the sort, so that they are not held beside the finished
        // entries.
        listing = QByteArray();
        KSCliListingFormatter::sortByName(*entries, first);
        return result;
    }
    return listFileOrFail(path, result, listError, entries, error);
}

// The local folder and the root are checked before the remote entry is looked up, so a wrong
// argument is reported first. An empty localFolder means the current one.
int KSCliFTPSession::download(const QString& path, const QString& localFolder, bool recursive, QString* error)
{
    const QFileInfo folderInfo(localFolder.isEmpty() ? QStringLiteral(".") : localFolder);
    if (!folderInfo.isDir()) {
        *error = QStringLiteral("%1 is not a local folder").arg(folderInfo.filePath());
        return KSResultCode::Failed;
    }
    if (path == QLatin1String("/")) {
        *error = QStringLiteral("get needs a file or folder below the root");
        return KSResultCode::Failed;
    }
    int result = 0;
    const KSFileRepPtr rep = existingEntry(path, &result, error);
    if (!rep)
        return result;
    if (rep->isDirectory() && !recursive) {
        *error = QStringLiteral("%1 is a folder: get -r downloads it with everything in it").arg(path);
        return KSResultCode::Failed;
    }

    // The path is made absolute and then cleaned: "." in /home/me becomes /home/me/. and then
    // /home/me.
    const KSFileRepPtr target = localDisk(m_localDisk).readFolder(QDir::cleanPath(folderInfo.absoluteFilePath()));
    if (!target) {
        *error = QStringLiteral("No folder rep for %1").arg(folderInfo.absoluteFilePath());
        return KSResultCode::Failed;
    }

    // The launcher passes bare pointers to rep and target. Both are held by this function, which
    // stays in runTransfer until the transfer has ended.
    return runTransfer(KSOperationCode::RemoteToLocalCheck, KSOperationCode::RemoteToLocalTransfer, rep, path,
                       [&](const QString& key) {
                           return m_fs->remoteToLocal(rep.get(), target.get(), KSOperationCode::RemoteToLocalCheck, key);
                       },
                       [&](OpObjectProtocol* operation) {
                           return m_fs->concludeRemoteToLocal(operation, KSOperationCode::RemoteToLocalTransfer);
                       },
                       error);
}

int KSCliFTPSession::upload(const QString& localPath, const QString& folder, bool recursive, QString* error)
{
    const QFileInfo info(localPath);
    // exists() follows a symbolic link and is false for one whose target is gone. The second test
    // lets such a link through as an entry of its own.
    if (!info.exists() && !info.isSymLink()) {
        *error = QStringLiteral("%1: no such local file or folder").arg(localPath);
        return KSResultCode::Failed;
    }
    // isDir() follows links too, so a link to a folder also needs recursive.
    if (info.isDir() && !recursive) {
        *error = QStringLiteral("%1 is a folder: put -r uploads it with everything in it").arg(localPath);
        return KSResultCode::Failed;
    }
    const KSFileRepPtr source = localDisk(m_localDisk).readEntryWithTree(QDir::cleanPath(info.absoluteFilePath()));
    if (!source) {
        *error = QStringLiteral("%1: no such local file or folder").arg(localPath);
        return KSResultCode::Failed;
    }
    // The folder's listing, fresh, for the question about names that exist there.
    const KSFileRepPtr target = m_fs->directoryForPath(folder);
    if (!target) {
        *error = QStringLiteral("No folder for %1").arg(folder);
        return KSResultCode::Failed;
    }
    // loadDirectory has already written *error when it fails, so its code is passed on unchanged.
    const int listed = loadDirectory(target, error);
    if (listed != KSResultCode::Done)
        return listed;
    return runTransfer(KSOperationCode::LocalToRemoteCheck, KSOperationCode::LocalToRemoteTransfer, source, localPath,
                       [&](const QString& key) {
                           return m_fs->localToRemote(source.get(), target.get(), KSOperationCode::LocalToRemoteCheck, key);
                       },
                       [&](OpObjectProtocol* operation) {
                           return m_fs->concludeLocalToRemote(operation, KSOperationCode::LocalToRemoteTransfer);
                       },
                       error);
}

// The source is looked up through this session and the folder through target, whose file system
// then runs both phases. The process entry is made in this session's registry, so a target on
// another host must have been constructed with this session as companion, or the other way round.
int KSCliFTPSession::copy(const QString& path, KSCliFTPSession& target, const QString& folder, bool recursive,
                          QString* error)
{
    int result = 0;
    const KSFileRepPtr rep = operandEntry(path, recursive, QStringLiteral("cp needs a file or folder below the root"),
                                          QStringLiteral("cp -r copies it with everything in it"), &result, error);
    if (!rep)
        return result;
    // On one server, copying an entry into the folder that holds it is refused: for /pub/a.txt a
    // folder given as /pub/ is cleaned to /pub and matches the parent. On another host the same
    // path is a different folder, so the test is skipped.
    if (&target == this && QDir::cleanPath(folder) == parentOf(path)) {
        *error = QStringLiteral("%1 is already in %2").arg(path, folder);
        return KSResultCode::Failed;
    }
    // The folder's listing, fresh, for the question about names that exist there.
    const KSFileRepPtr into = target.m_fs->directoryForPath(folder);
    if (!into) {
        *error = QStringLiteral("No folder for %1").arg(folder);
        return KSResultCode::Failed;
    }
    const int listed = target.loadDirectory(into, error);
    if (listed != KSResultCode::Done)
        return listed;
    KSFTPFileSystemRep* targetFS = target.m_fs.get();
    return runTransfer(KSOperationCode::RemoteToRemoteCheck, KSOperationCode::RemoteToRemoteTransfer, rep, path,
                       [&](const QString& key) { return targetFS->remoteToRemoteStart(rep.get(), into.get(), key); },
                       [&](OpObjectProtocol* operation) {
                           return targetFS->concludeRemoteToRemote(operation, KSOperationCode::RemoteToRemoteTransfer);
                       },
                       error);
}

// Returns the result of the phase that ended the transfer, with *error written unless that is
// Done. The launcher and the concluder both answer 0 when they started nothing; no delivery can be
// waited for then, so these cases return before the wait.
int KSCliFTPSession::runTransfer(int checkCode, int transferCode, const KSFileRepPtr& source, const QString& shown,
                                 const std::function<int(const QString&)>& launcher,
                                 const std::function<int(OpObjectProtocol*)>& concluder, QString* error)
{
    // The checking phase, started by the program's launcher.
    auto delivery = std::make_shared<KSCliTransferTarget>();
    auto entry = std::make_shared<KSProcessEntry>();
    entry->op = checkCode;
    entry->targetRep = delivery;
    entry->srcRep = source;
    // The entry is complete before it is registered. The launcher then finds it by this key, and
    // deliveries reach the target set in it.
    const QString key = processPanel().addOp(entry, true, false);
    if (launcher(key) == 0) {
        processPanel().removeProcessCell(key);
        *error = QStringLiteral("%1 was not started").arg(shown);
        return KSResultCode::Failed;
    }
    // Taken before the main loop turns. The shared pointer keeps the operation alive between the
    // two phases, as the planning and the concluder still need it.
    const KSProcessEntryPtr cell = processPanel().processCellWithKey(key);
    const std::shared_ptr<OpObjectProtocol> operation = cell ? cell->opObject() : nullptr;
    runMainLoopUntil([&] { return delivery->finished; });
    // Ends a transfer that has had no last delivery: it removes the entry here, because the base
    // class was not given the chance to handle it. The fallback serves when the delivered data
    // holds no text of its own.
    auto endWith = [&](int code, const QString& fallback) {
        processPanel().removeProcessCell(key);
        *error = failureText(delivery->data, fallback);
        return code;
    };
    // A missing entry also leaves operation null, so past this point cell can be used without a
    // test.
    if (!operation)
        return endWith(KSResultCode::Failed, QStringLiteral("%1: the operation went away").arg(shown));
    if (delivery->result != KSResultCode::Done)
        return endWith(delivery->result, QStringLiteral("checking %1 failed (result %2)")
                                             .arg(shown, QString::number(delivery->result)));

    // The planning on the main thread, as the program's completion does it.
    operation->preTransferFinished();
    // The entry changes to the transfer code before the planning, which receives the same code.
    cell->op = transferCode;
    if (operation->assembleFinalTransferObjects(transferCode) == KSResultCode::StoppedByUser)
        return endWith(KSResultCode::StoppedByUser, QStringLiteral("%1 was not transferred").arg(shown));

    // The transfer phase on the same operation and entry.
    delivery->finished = false;
    delivery->lastPhase = true;
    delivery->data = QVariant();
    if (concluder(operation.get()) == 0)
        return endWith(KSResultCode::Failed, QStringLiteral("%1: the transfer was not started").arg(shown));
    // The progress line follows the bytes the worker has moved, against the planned total
    // (unknown when no item had a size). A copy between two servers moves none through here.
    const auto* connection = transferCode == KSOperationCode::RemoteToRemoteTransfer
                                 ? nullptr
                                 : dynamic_cast<const KSConnection*>(operation.get());
    // Without a connection to count bytes on, the line gets no output and draws nothing.
    KSCliProgressLine progress(connection ? m_settings.progressOutput : nullptr);
    QElapsedTimer clock;
    clock.start();
    const double planned = connection ? connection->totalTransferSize() : 0.0;
    // The planned size is a double and is converted only within a range that qint64 holds:
    // 1048576.0 becomes 1048576, while 0 or 1e16 leaves the total unknown.
    const std::optional<qint64> total =
        planned > 0 && planned < 9.0e15 ? std::optional<qint64>(qint64(planned)) : std::nullopt;
    const auto showProgress = [&] {
        if (connection)
            progress.update(connection->transferredBytes(), total, clock.elapsed());
    };
    // Drawn once before the wait, then as the loop turns, and once more after it, so that bytes
    // counted since the last turn still show before the line is finished.
    showProgress();
    runMainLoopUntil([&] { return delivery->finished; }, showProgress);
    showProgress();
    progress.finish(clock.elapsed());
    // endWith is not used here, because the last delivery has already gone through the base class.
    // A killed transfer gets wording of its own, without a result number.
    if (delivery->result != KSResultCode::Done)
        *error = failureText(delivery->data, delivery->result == KSResultCode::Killed
                                                 ? QStringLiteral("the transfer of %1 was stopped").arg(shown)
                                                 : QStringLiteral("the transfer of %1 failed (result %2)")
                                                       .arg(shown, QString::number(delivery->result)));
    return delivery->result;
}

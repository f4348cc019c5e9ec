// Probing a shell host when the file system opens: which shell, which programs where, which
// flags ls and df take, how du counts, which date form touch reads, which compressor pair
// exists, and the mount points; then the root, home and mount-point objects.
#include "shell/KSRexecFileSystemRep.h"

#include "shell/KSRexecFSInfo.h"
#include "shell/KSRexecFileRep.h"
#include "shell/KSShellListingParser.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSLog.h"
#include "util/KSStringAdditions.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cstring>
#include <exception>

#include <unistd.h>

namespace {

// Kinds of progress report: the first goes with the single steps, the second with the start of a
// shell's tests and with the end of the opening.
constexpr int kProgress = 11;
constexpr int kProgressMajor = 12;

// An invalid value converts to an empty string, so callers cannot tell a setting that is absent
// from one that is blank.
QString settingString(const QVariantMap& config, const char* key)
{
    return KSCommandTemplates::valueForConfigKey(config, QLatin1String(key)).toString();
}

// The fallback stands in only for a setting that is absent. A list that is present but empty stays
// empty, which leaves the caller with no candidates to try.
QStringList settingList(const QVariantMap& config, const char* key, const QStringList& fallback)
{
    const QVariant value = KSCommandTemplates::valueForConfigKey(config, QLatin1String(key));
    if (!value.isValid())
        return fallback;
    QStringList list;
    for (const QVariant& item : value.toList())
        list << item.toString();
    return list;
}

// Case and surrounding blanks do not matter: " yes " and "True" both count. Anything else, such as
// "on", "2" or an absent setting, is false.
bool settingFlag(const QVariantMap& config, const char* key)
{
    const QString text = settingString(config, key).trimmed().toUpper();
    return text == QLatin1String("YES") || text == QLatin1String("TRUE") || text == QLatin1String("1");
}

// Bytes are read as UTF-8 here whatever the connection's encoding is; getGroups and getLsFlags
// therefore work on the raw bytes themselves.
QString answerText(const QVariant& answer)
{
    if (answer.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(answer.toByteArray());
    return answer.toString();
}

// A list answer keeps its empty elements, while a text answer loses its empty lines in the split,
// so callers must cope with both.
QStringList answerLines(const QVariant& answer)
{
    if (answer.typeId() == QMetaType::QStringList || answer.typeId() == QMetaType::QVariantList) {
        QStringList lines;
        for (const QVariant& line : answer.toList())
            lines << line.toString();
        return lines;
    }
    return answerText(answer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A number unique to each probe in this process, for the names of its test files.
int nextProbeNumber()
{
    // The atomic counter gives concurrent probes different numbers. For process 4321 the first
    // call yields 432101, the 99th 432199 and the 100th 432100; from then on the numbers repeat,
    // so a test file should not outlive its probe.
    static std::atomic<int> counter{0};
    return int(::getpid()) * 100 + (++counter % 100);
}

} // namespace

// --- Running one probe command --------------------------------------------------------------

CommandParser::Result KSRexecFileSystemRep::probeCommand(const QString& command, const QList<KSShellArgument>& args,
                                                         QVariant* answer)
{
    // The local pointer keeps the connection object alive until the command ends, even if the
    // field is cleared meanwhile. Without a connection the result is Failure, which the tests
    // built on this method read as "no".
    const std::shared_ptr<KSRexecFileHandle> probe = handle();
    if (!probe)
        return CommandParser::Failure;
    return CommandParser::runWithConnection(*this, *probe, answer, command, args);
}

std::shared_ptr<KSRexecFileHandle> KSRexecFileSystemRep::probeHandle(QString& errorString)
{
    // A handle of another class becomes null in the cast and is treated by the callers like a
    // failed connection.
    return std::dynamic_pointer_cast<KSRexecFileHandle>(getFileHandle(errorString));
}

QStringList KSRexecFileSystemRep::remoteGroups() const
{
    // The list is returned by value, so the caller can go through it after the lock is gone.
    std::lock_guard lock(m_fieldLock);
    return m_remoteGroups;
}

void KSRexecFileSystemRep::setRemoteGroups(const QStringList& groups)
{
    std::lock_guard lock(m_fieldLock);
    m_remoteGroups = groups;
}

// --- A. Opening the file system -------------------------------------------------------------

int KSRexecFileSystemRep::loadHomeDirectory(QString& errorString)
{
    // Replaces whatever text has gathered in errorString, since messages from a connection that
    // was cut off on purpose would only mislead.
    const auto abortExit = [&] {
        releaseProbeHandle();
        errorString = QStringLiteral("Connection Aborted!");
        return int(KSResultCode::Killed);
    };
    // A load status of 0 is the request to stop. It is polled between the steps because each step
    // may wait on the host, so a new step that talks to the host needs the same check before it.
    if (loadStatus() == 0)
        return abortExit();

    KSFileRepPtr root = KSFileRep::make<KSRexecFileRep>(KSFileType::Directory, remoteHostName(), this);
    setRootRep(root);

    const int tested = remoteTest(errorString);
    if (tested != KSResultCode::Done) {
        // The stop request is looked at before the result code: a probe interrupted half-way may
        // return any error, and it has to be reported as an abort all the same.
        if (loadStatus() == 0)
            return abortExit();
        releaseProbeHandle();
        return tested;
    }
    if (!rootRep()) {
        releaseProbeHandle();
        errorString = QStringLiteral("Cannot allocate rootRep, aborting...");
        return KSResultCode::Fatal;
    }
    if (loadStatus() == 0)
        return abortExit();
    rootRep()->setFilePackage(0);
    rootRep()->setParent(nullptr);
    rootRep()->setFileDict(KSFileTable());

    if (loadStatus() == 0)
        return abortExit();
    reportProgress(kProgress, QStringLiteral("Finding home directory"));
    // Left empty by findHomeDir when the host gave no absolute path. The opening cannot go on
    // then, as the home directory object is made from this path.
    if (homePath().isEmpty()) {
        releaseProbeHandle();
        errorString = QStringLiteral("Cannot find Home directory, aborting...");
        return KSResultCode::Fatal;
    }
    setHomeDirectoryRep(directoryForPath(homePath()));

    if (loadStatus() == 0)
        return abortExit();
    reportProgress(kProgress, QStringLiteral("Finding groups"));
    setRemoteGroups(getGroups());

    if (loadStatus() == 0)
        return abortExit();
    allocateFileSystems();

    if (loadStatus() == 0)
        return abortExit();
    // Released only here because getGroups and allocateFileSystems still send their commands over
    // this connection. The load status becomes 1 last, once everything the opening needs is in
    // place.
    releaseProbeHandle();
    setLoadStatus(1);
    reportProgress(kProgressMajor, QStringLiteral("Remote test"));
    return KSResultCode::Done;
}

// The connection is handed over still open, unlike the change of shell in remoteTestSteps, which
// closes it first. Calling this without a connection does no harm. Afterwards probeCommand fails
// until a new handle is set.
void KSRexecFileSystemRep::releaseProbeHandle()
{
    if (const std::shared_ptr<KSRexecFileHandle> probe = handle())
        handleReleased(probe);
    setHandle(nullptr);
}

// A mount point that yields no directory object or no information object is passed over, so one
// odd line from df does not cost the others. The type changes to RemoteMount last, when the
// information is already attached.
void KSRexecFileSystemRep::allocateFileSystems()
{
    for (const QString& mountPoint : getFileSystems()) {
        const KSFileRepPtr rep = directoryForPath(mountPoint);
        if (!rep)
            continue;
        const KSFSInfoPtr info = KSRexecFSInfo::newWithSourceRep(rep.get());
        if (!info)
            continue;
        info->setFsRep(this);
        rep->setFsInfo(info);
        addFSInfo(info);
        rep->setFileType(KSFileType::RemoteMount);
    }
}

// --- B. The probe ---------------------------------------------------------------------------

int KSRexecFileSystemRep::fatalErrorForPath(const QString& program, QString& errorString)
{
    errorString += QStringLiteral(
                       "Cannot find \"%1\".\n\nWithout this utility Kestrel cannot run correctly. Most likely, this "
                       "program resides in a non standard place that not in the search path set in the Connection "
                       "Preferences.Please use Unopened Preferences Panel (you can invoke it from the Login Panel) to "
                       "set the Path field to include the correct search path and try again.")
                       .arg(program);
    return KSResultCode::Fatal;
}

// Turns an exception from any step into the Fatal result that was set beforehand, with the
// exception's text as the message. After a stop request the text is dropped, because
// loadHomeDirectory writes its own.
int KSRexecFileSystemRep::remoteTest(QString& errorString)
{
    int result = KSResultCode::Fatal;
    try {
        result = remoteTestSteps(errorString);
    } catch (const std::exception& e) {
        if (loadStatus() != 0)
            errorString += QString::fromLocal8Bit(e.what());
    }
    return result;
}

// The order of the steps is binding. A connection with a suitable shell comes first, since all
// later tests run in it; the result of the type test precedes the program lookups that rely on it;
// the temporary folder precedes the block size and touch tests; and the path of ls precedes its
// flags. A stop request between steps ends the probe with Killed.
int KSRexecFileSystemRep::remoteTestSteps(QString& errorString)
{
    constexpr int aborted = KSResultCode::Killed;
    if (loadStatus() == 0)
        return aborted;
    resetConfigDict();
    const QVariantMap& config = configDict();

    // A document this program did not write gets its shell searched for.
    bool search = settingString(config, "KSVersion").isEmpty();

    if (loadStatus() == 0)
        return aborted;
    reportProgress(kProgress, QStringLiteral("connecting..."));
    // The shell has to be settled before connecting, because the login itself starts it. With no
    // shell configured, the default one only serves to get in, and a search follows.
    setRemoteShell(settingString(config, "RemoteShell"));
    if (remoteShell().isEmpty()) {
        search = true;
        setRemoteShell(settingString(config, "DefaultShell"));
    }

    setHandle(probeHandle(errorString));
    if (!handle()) {
        // The decision rests on the wording of the message: "Connection refused" matches, whatever
        // its case. Changing the text of connection errors therefore also changes which failures
        // get the second attempt below.
        if (errorString.contains(QLatin1String("pass"), Qt::CaseInsensitive)
            || errorString.contains(QLatin1String("refused"), Qt::CaseInsensitive))
            return KSResultCode::ConnectionFailed; // a refused login is not tried again
        // The configured shell may not exist on this host, so one more login is tried with the
        // default shell. The first message is cleared, or it would appear in front of the second
        // one.
        search = true;
        setRemoteShell(settingString(config, "DefaultShell"));
        errorString.clear();
        setHandle(probeHandle(errorString));
        if (!handle())
            return KSResultCode::Fatal;
    }

    // Skipped when a search is due anyway, as findMeAGoodShell tests each candidate itself.
    if (!search && !isSHCompatible(remoteShell())) {
        reportProgress(kProgress,
                       QStringLiteral("Shell %1 is not sh compatible, searching for other shells...").arg(remoteShell()));
        search = true;
    }
    if (search) {
        // Kept to see whether the search chose another shell; only then is a new connection made.
        // The comparison is by text, so going from "sh" to "/bin/sh" counts as a change. If no
        // candidate passed, the shell is unchanged and probing goes on with it.
        const QString before = remoteShell();
        reportProgress(kProgress, QStringLiteral("Searching for shells"));
        findMeAGoodShell();
        if (remoteShell() != before) {
            // The new shell is started by the next connection; this one is closed, not pooled.
            if (const std::shared_ptr<KSRexecFileHandle> old = handle()) {
                old->closeFile();
                handleReleased(old);
            }
            setHandle(probeHandle(errorString));
        }
    }
    // Catches a failed reconnection after the change of shell; errorString still holds the reason.
    if (!handle())
        return KSResultCode::Fatal;
    // From here on errorString also collects warnings: a missing block size, ls flags or df
    // command adds its text, yet the probe still returns Done. Callers must go by the result code
    // and not by whether the text is empty.
    errorString.clear();

    if (loadStatus() == 0)
        return aborted;
    reportProgress(kProgressMajor, QStringLiteral("Initializing %1").arg(remoteShell()));
    reportProgress(kProgress, QStringLiteral("Checking type"));
    // Both tests are made after the shell is final, since their answers depend on the shell and
    // would not hold for another one.
    setTypeWorks(checkTypeWorks());
    reportProgress(kProgress, QStringLiteral("Checking if shell is 8 bit clean"));
    setEightBitClean(isEightBitShell());

    reportProgress(kProgress, QStringLiteral("Setting Search Path"));
    if (loadStatus() == 0)
        return aborted;
    // The connection's own path wins over the default one. It is stored before setSearchPath runs,
    // because with both settings empty that method asks the shell for its PATH and replaces the
    // empty value stored here.
    QString searchPath = settingString(config, "ShellSearchPath");
    if (searchPath.isEmpty())
        searchPath = settingString(config, "DefaultSearchPath");
    setShellSearchPath(searchPath);
    setSearchPath(searchPath.isEmpty() ? std::optional<QString>() : std::optional<QString>(searchPath));

    if (loadStatus() == 0)
        return aborted;
    setHomePath(findHomeDir(QString()));
    reportProgress(kProgress, QStringLiteral("Checking temp directory"));
    // Must come before findDirBlockSize and modifyDateTest, which put their test files in this
    // folder and give up when it is empty.
    setTmpDir(findTempDir(settingString(config, "TempDirectory")));
    reportProgress(kProgress, QStringLiteral("Checking directory block size"));
    setDirBlockSize(findDirBlockSize(errorString));

    if (loadStatus() == 0)
        return aborted;
    setChaseLinks(settingFlag(config, "ChaseLinks"));
    if (loadStatus() == 0)
        return aborted;
    findremoteCompressProgram();

    // One row for each program: progress text, setting with a preferred path, command name,
    // setter, and whether the opening fails without it. A missing optional program is stored as an
    // empty path. The row for ls has to be done before getLsFlags is called.
    const struct {
        const char* message;
        const char* setting;
        const char* command;
        void (KSRexecFileSystemRep::*set)(const QString&);
        bool required;
    } programs[] = {
        {"Verifying uuencode", "UUEncodePath", "uuencode", &KSRexecFileSystemRep::setUuencodePath, true},
        {"Verifying uudecode", "UUDecodePath", "uudecode", &KSRexecFileSystemRep::setUudecodePath, true},
        {"Verifying cp", "CPPath", "cp", &KSRexecFileSystemRep::setCpPath, true},
        {"Verifying ls", "LSPath", "ls", &KSRexecFileSystemRep::setLsPath, true},
        {"Verifying chgrp", "CHGRPPath", "chgrp", &KSRexecFileSystemRep::setChgrpPath, false},
        {"Verifying chmod", "CHMODPath", "chmod", &KSRexecFileSystemRep::setChmodPath, false},
    };
    for (const auto& program : programs) {
        if (loadStatus() == 0)
            return aborted;
        reportProgress(kProgress, QLatin1String(program.message));
        // A configured path is used only if the host has it; otherwise the command is searched for
        // by name. That way a stale setting does not stop the opening while the program can be
        // found elsewhere.
        const QString path =
            programPath(settingString(config, program.setting), QLatin1String(program.command)).value_or(QString());
        (this->*program.set)(path);
        if (program.required && path.isEmpty())
            return fatalErrorForPath(QLatin1String(program.command), errorString);
    }

    if (loadStatus() == 0)
        return aborted;
    setLinkFlag(settingString(config, "LinkFlag"));
    if (loadStatus() == 0)
        return aborted;
    setArchiveFlags(QStringLiteral("cf"));
    setUnarchiveFlags(QStringLiteral("xf"));
    // There is no built-in list of flags: without an LSFlags setting nothing is tried, and the
    // warning below is added.
    setLsFlags(getLsFlags(settingList(config, "LSFlags", {})).value_or(QString()));
    if (lsFlags().isEmpty())
        errorString += QStringLiteral("Cannot find the flags for ls");

    reportProgress(kProgress, QStringLiteral("Verifying df"));
    if (loadStatus() == 0)
        return aborted;
    setDfCommand(dfTest(settingList(config, "DFCommands", {})).value_or(QString()));
    if (dfCommand().isEmpty())
        errorString += QStringLiteral("Cannot find the command for df, available space will not be shown");

    reportProgress(kProgress, QStringLiteral("Verifying touch"));
    setModifyDateIndex(modifyDateTest());

    setCpFlags(settingString(config, "CPFlags"));
    // exitData() is "exit\n" in the connection's encoding, made when asked.
    return KSResultCode::Done;
}

// --- C. The shell ---------------------------------------------------------------------------

void KSRexecFileSystemRep::findMeAGoodShell()
{
    // The candidates are looked up and tested through the shell that is running now, in the order
    // of the list, and the first that passes is taken. If none passes, the remote shell is left as
    // it was, which the caller notices by comparing.
    const QStringList shells = settingList(configDict(), "Shells",
                                           {QStringLiteral("sh"), QStringLiteral("jsh"), QStringLiteral("ksh"),
                                            QStringLiteral("zsh")});
    for (const QString& name : shells) {
        reportProgress(kProgress, QStringLiteral("Looking for %1").arg(name));
        const std::optional<QString> path = programPath(QString(), name);
        if (!path)
            continue;
        reportProgress(kProgress, QStringLiteral("Found for %1, checking for sh compatibility...").arg(name));
        if (isSHCompatible(*path)) {
            setRemoteShell(*path);
            return;
        }
    }
    reportProgress(kProgress, QStringLiteral("Could not find sh compatible shell on %1").arg(remoteHostName()));
}

// The shell under test is an argument to a command run on the present connection, so no login with
// it is needed. Only the parser's verdict counts; the answer's text is ignored, as in the two
// tests below.
bool KSRexecFileSystemRep::isSHCompatible(const QString& shellPath)
{
    if (shellPath.isEmpty())
        return false;
    QVariant answer;
    return probeCommand(QStringLiteral("shcompatibility"), {KSShellArgument::name(shellPath)}, &answer)
        == CommandParser::Success;
}

bool KSRexecFileSystemRep::isEightBitShell()
{
    QVariant answer;
    return probeCommand(QStringLiteral("eightbitcheck"), {}, &answer) == CommandParser::Success;
}

bool KSRexecFileSystemRep::checkTypeWorks()
{
    QVariant answer;
    return probeCommand(QStringLiteral("checktype"), {}, &answer) == CommandParser::Success;
}

// With a value, sets the path in the running shell and reports whether that worked. Without one,
// reads the shell's own path and stores it; this way returns true even when nothing could be read,
// leaving the stored path alone. For the answer "PATH=/bin:/usr/bin" and a newline, the text from
// offset 5 up to the newline is stored.
bool KSRexecFileSystemRep::setSearchPath(const std::optional<QString>& searchPath)
{
    QVariant answer;
    if (searchPath)
        return probeCommand(QStringLiteral("setsearchpath"), {KSShellArgument::name(*searchPath)}, &answer)
            == CommandParser::Success;
    if (probeCommand(QStringLiteral("findsearchpath"), {}, &answer) != CommandParser::Success)
        return true;
    const QString text = answerText(answer);
    const qsizetype at = text.indexOf(QLatin1String("PATH="));
    if (at >= 0) {
        const qsizetype start = at + 5;
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), start);
        // Without the newline the answer may have been cut short, and half a path is not stored.
        if (lineEnd >= 0)
            setShellSearchPath(text.mid(start, lineEnd - start));
    }
    return true;
}

// --- D. Programs and paths ------------------------------------------------------------------

std::optional<QString> KSRexecFileSystemRep::programPath(const QString& preferredPath, const QString& command)
{
    // Three sources in order of trust: the preferred path if the host has it, the shell's type
    // command if it was found to work, and last a walk through the default search path. The walk
    // also follows when type works but gives no usable path for this command.
    if (!preferredPath.isEmpty() && fileExistsAtPath(preferredPath))
        return preferredPath;
    if (command.isEmpty())
        return std::nullopt;
    if (typeWorks()) {
        if (std::optional<QString> path = pathForCommandByType(command))
            return path;
    }
    return pathForCommandByWalkPath(command);
}

namespace {

// zsh's quoting of a word in its answers: runs of '...' and backslash-escaped characters.
// Nothing for any other form ($'...' for control characters).
std::optional<QString> unquotedZshWord(const QString& word)
{
    // Quoted runs and escaped characters are joined to one word. For '/opt/it'\''s/ls' the first
    // run gives /opt/it, the escape gives a quote and the last run gives s/ls, together
    // /opt/it's/ls.
    QString out;
    qsizetype i = 0;
    while (i < word.size()) {
        const QChar c = word.at(i);
        if (c == QLatin1Char('\\')) {
            // A backslash at the very end, like a quote that is never closed, means an incomplete
            // word, so no path is returned.
            if (i + 1 >= word.size())
                return std::nullopt;
            out += word.at(i + 1);
            i += 2;
        } else if (c == QLatin1Char('\'')) {
            const qsizetype close = word.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0)
                return std::nullopt;
            out += word.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == QLatin1Char('$')) {
            // Reached only outside quotes. Within '...' a dollar sign or a backslash is an
            // ordinary character and was copied by the branch above.
            return std::nullopt;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Limited to ASCII on purpose of the comparison: a space, a quote or an accented letter makes the
// answer false. That does not reject the path; it only makes pathForCommandByType ask the host
// about it.
bool isPlainPath(const QString& path)
{
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '/'
            || u == '.' || u == '_' || u == '+' || u == '-';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

// Only the first line that is not blank is read. With the command ls, "ls is /bin/ls" gives
// /bin/ls, whereas "ls is a shell builtin" gets past the check of the head but is refused at the
// end, because the rest does not start with a slash.
std::optional<QString> KSRexecFileSystemRep::pathInTypeAnswer(const QString& command, const QString& answer)
{
    QString line = answer;
    while (line.startsWith(QLatin1Char('\n')) || line.startsWith(QLatin1Char('\r')))
        line.remove(0, 1);
    const qsizetype lineEnd = line.indexOf(QLatin1Char('\n'));
    if (lineEnd >= 0)
        line.truncate(lineEnd);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    const QString head = command + QStringLiteral(" is ");
    // Sorts out answers such as "ls: not found", whose form has no path to offer.
    if (!line.startsWith(head))
        return std::nullopt;
    QString rest = line.mid(head.size());
    // Drops the 8 characters of the prefix and the closing bracket. The text "hashed (/bin/ls)"
    // has 16 characters, so 7 are taken from position 8: /bin/ls. The prefix in the next branch is
    // 20 characters long.
    if (rest.startsWith(QLatin1String("hashed (")) && rest.endsWith(QLatin1Char(')')))
        rest = rest.mid(8, rest.size() - 9); // bash, once it ran the program
    else if (rest.startsWith(QLatin1String("a tracked alias for ")))
        rest = rest.mid(20); // dash and mksh, once they ran it
    if (rest.startsWith(QLatin1Char('\''))) {
        const std::optional<QString> unquoted = unquotedZshWord(rest);
        if (!unquoted)
            return std::nullopt;
        rest = *unquoted;
    }
    if (!rest.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return rest;
}

std::optional<QString> KSRexecFileSystemRep::pathForCommandByType(const QString& command)
{
    QVariant answer;
    if (probeCommand(QStringLiteral("type"), {KSShellArgument::name(command)}, &answer) != CommandParser::Success)
        return std::nullopt;
    const std::optional<QString> path = pathInTypeAnswer(command, answerText(answer));
    if (!path)
        return std::nullopt;
    // A space or a quote may as well be an alias's text after a path: the host says.
    if (!isPlainPath(*path) && !fileExistsAtPath(*path, KSFileType::PlainFile))
        return std::nullopt;
    return path;
}

std::optional<QString> KSRexecFileSystemRep::pathForCommandByWalkPath(const QString& command)
{
    // Walks the configured DefaultSearchPath, not the path stored for the shell. Each folder costs
    // one question to the host, and the first hit wins, so the order of the folders decides
    // between programs of the same name.
    const QVariantMap& config = configDict();
    const QString separators = settingString(config, "PathSeparator");
    QString searchPath = settingString(config, "DefaultSearchPath");
    QStringList directories{searchPath};
    // Each character of the setting is a separator of its own and splits the pieces left by the
    // one before. With ":" the path "/bin:/usr/bin" becomes two folders; with no separator set,
    // the whole text is taken as one folder.
    for (const QChar separator : separators) {
        QStringList split;
        for (const QString& part : std::as_const(directories))
            split << part.split(separator, Qt::SkipEmptyParts);
        directories = split;
    }
    for (const QString& directory : std::as_const(directories)) {
        const QString path = KSStringAdditions::stringByAppendingPathComponent(directory, command, separatorChar());
        if (fileExistsAtPath(path))
            return path;
    }
    return std::nullopt;
}

// Any type other than Directory and PlainFile, including the 0 of the short overload, asks merely
// whether something exists there. This overload works on the handle it is given, so it does not
// need the probe's connection.
bool KSRexecFileSystemRep::fileExistsAtPath(const QString& path, int type, KSFileHandle& handle)
{
    const QString command = type == KSFileType::Directory ? QStringLiteral("testdirectory")
        : type == KSFileType::PlainFile                   ? QStringLiteral("testfile")
                                                          : QStringLiteral("test");
    QVariant answer;
    if (CommandParser::runWithConnection(*this, handle, &answer, command,
                                         {KSShellArgument::name(path), KSShellArgument::name(path)})
        != CommandParser::Success)
        return false;
    // Success above says only that the exchange worked; the host's verdict is the leading 0, in
    // the manner of a shell exit status. Blanks and line ends before it are ignored.
    return answerText(answer).trimmed().startsWith(QLatin1Char('0'));
}

// Without a probe connection the answer is false, which looks the same as a missing file. Once
// releaseProbeHandle has run, callers need the overload that takes a handle.
bool KSRexecFileSystemRep::fileExistsAtPath(const QString& path, int type)
{
    const std::shared_ptr<KSRexecFileHandle> probe = handle();
    return probe && fileExistsAtPath(path, type, *probe);
}

bool KSRexecFileSystemRep::fileExistsAtPath(const QString& path)
{
    return fileExistsAtPath(path, 0);
}

QString KSRexecFileSystemRep::findHomeDir(const QString& preferredPath)
{
    // The probe passes an empty preference, so in practice the host is asked. An answer that is
    // not an absolute path, an error message for instance, becomes an empty string, and
    // loadHomeDirectory then ends the opening.
    if (!preferredPath.isEmpty() && fileExistsAtPath(preferredPath, KSFileType::Directory))
        return preferredPath;
    QVariant answer;
    if (probeCommand(QStringLiteral("findhomedir"), {}, &answer) != CommandParser::Success)
        return QString();
    const QString path = answerText(answer).trimmed();
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

// The configured folder comes first, then the usual ones in this order. Only existence is tested:
// whether files can be written there shows in the tests that use the folder.
QString KSRexecFileSystemRep::findTempDir(const QString& preferredPath)
{
    if (!preferredPath.isEmpty() && fileExistsAtPath(preferredPath, KSFileType::Directory))
        return preferredPath;
    for (const char* candidate : {"/var/tmp", "/usr/tmp", "/tmp"}) {
        if (fileExistsAtPath(QLatin1String(candidate), KSFileType::Directory))
            return QLatin1String(candidate);
    }
    return QString();
}

// The bytes are cut at the first NUL so that nothing behind it ends up in a group name, and are
// then split at any run of blanks. A failed command gives an empty list and does not stop the
// opening.
QStringList KSRexecFileSystemRep::getGroups()
{
    QVariant answer;
    if (probeCommand(QStringLiteral("getgroups"), {}, &answer) != CommandParser::Success)
        return {};
    QByteArray bytes = answer.toByteArray();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLocal8Bit(bytes).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// --- E. Tests among candidates --------------------------------------------------------------

unsigned KSRexecFileSystemRep::findDirBlockSize(QString& errorString)
{
    // Stays 0 as long as the size is unknown: no temporary folder, a failed command or no usable
    // line. The caller stores that 0, and the warning below goes with it.
    unsigned blockSize = 0;
    if (!tmpDir().isEmpty()) {
        const QString testPath = KSStringAdditions::stringByAppendingPathComponent(
            tmpDir(), QStringLiteral("dutest%1").arg(QString::number(nextProbeNumber())), separatorChar());
        const KSShellArgument path = KSShellArgument::name(testPath);
        QVariant answer;
        if (probeCommand(QStringLiteral("finddusize"),
                         {path, path, KSShellArgument::word(QStringLiteral("4095")), path, path, path}, &answer)
            == CommandParser::Success) {
            for (const QString& line : answerLines(answer)) {
                // The wanted line names the test file and starts with du's count. An error message
                // may name the file too but has no leading digit. The test for an empty line must
                // stand before at(0), which may not be called on an empty string.
                if (!line.contains(testPath) || line.isEmpty() || !line.at(0).isDigit())
                    continue;
                qsizetype end = 0;
                while (end < line.size() && line.at(end).isDigit())
                    ++end;
                const unsigned blocks = line.left(end).toUInt();
                // A count of 8 gives 512 and a count of 4 gives 1024. A count of 0, also the
                // result of toUInt for a number too large, must not reach the division; one above
                // 4096 divides to 0. All of these mean unknown.
                blockSize = blocks > 0 ? 4096 / blocks : 0;
                break;
            }
        }
    }
    if (blockSize == 0)
        errorString += QStringLiteral("Cannot determine filesystem blocksize, file sizes may not be displayed "
                                      "correctly. Possible cause: /tmp may not be writable. This may also prevent "
                                      "successful file transfers from the local filesystem to %1")
                           .arg(remoteHostName());
    KSLog::line(2, "KSRexecFileSystemRep", "findDirBlockSize",
                QStringLiteral("DUSIZE=%1").arg(QString::number(blockSize)));
    return blockSize;
}

// All commands are tried in the short form before any is tried in the long one. If the first
// passes only the long test and the second passes the short test, the second is chosen. The form
// flag is set with the choice because it tells how that command's output is to be read; with no
// match it is not touched.
std::optional<QString> KSRexecFileSystemRep::dfTest(const QStringList& commands)
{
    QVariant answer;
    for (const QString& command : commands)
        if (probeCommand(QStringLiteral("dftest"), {KSShellArgument::word(command)}, &answer) == CommandParser::Success) {
            setUsesLongDF(0);
            return command;
        }
    for (const QString& command : commands)
        if (probeCommand(QStringLiteral("longdftest"), {KSShellArgument::word(command)}, &answer)
            == CommandParser::Success) {
            setUsesLongDF(1);
            return command;
        }
    return std::nullopt;
}

// Takes the first flag set whose listing line our own parser can read in full, so the choice
// follows what the parser needs and not what ls accepts. As a side effect it stores the width of
// the owner column measured on that line, which belongs to the flags returned.
std::optional<QString> KSRexecFileSystemRep::getLsFlags(const QStringList& flagSets)
{
    for (const QString& flags : flagSets) {
        QVariant answer;
        if (probeCommand(QStringLiteral("lsflagtest"), {KSShellArgument::program(lsPath()), KSShellArgument::word(flags)},
                         &answer)
            != CommandParser::Success)
            continue;
        QByteArray line = answer.toByteArray();
        const qsizetype nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul);
        const qsizetype lineEnd = line.indexOf('\n');
        if (lineEnd >= 0)
            line.truncate(lineEnd + 1);
        if (line.isEmpty())
            continue;
        KSShellListingOptions options;
        // The real width is what this test is about to measure, so the parser gets a provisional
        // one.
        options.ownerNameLength = 100;
        options.encoding = characterEncoding();
        const KSShellListingParser parser(options);
        char* next = nullptr;
        KSShellListingEntry entry;
        QString skipped;
        // The parser reads the name "/" as no single entry: it is the one line this test wants,
        // so it is read with the name cut off, and the name checked on the text itself.
        const qsizetype slash = line.lastIndexOf(" /");
        // The line has to end in the name "/" alone. One that ends in " /" and a newline passes;
        // one that ends in " /bin" leaves "bin" behind the slash and is refused.
        if (slash < 0 || !line.mid(slash + 2).trimmed().isEmpty())
            continue;
        // With "." as its name the line is reported as Self, the entry for the directory itself,
        // which is the outcome asked for below. The parser writes NULs into this buffer at the
        // ends of the fields, and the measuring further down relies on them, so the buffer must
        // not be changed or rebuilt in between.
        QByteArray probeLine = line.left(slash) + " .\n";
        char* const probeStart = probeLine.data();
        if (parser.tokenizeLine(probeStart, probeStart + probeLine.size(), &next, &entry, &skipped)
            != KSShellListingParser::LineOutcome::Self)
            continue;
        // Being read as a line is not enough: flags that leave out the owner or the group, or
        // print a date the parser cannot read, are passed over here.
        if (entry.permissions <= 0 || entry.owner.isEmpty() || entry.group.isEmpty() || !entry.date.isValid())
            continue;
        // The owner column: after the permissions, the link count and their NULs; the group
        // starts after the owner's NUL and the spaces.
        const char* p = probeStart;
        const char* const probeEnd = probeStart + probeLine.size();
        // Each loop stops at probeEnd, so a line with fewer fields than expected ends the walk
        // there and does not run past the buffer.
        while (p < probeEnd && *p == ' ')
            ++p;
        while (p < probeEnd && *p != '\0')
            ++p;
        while (p < probeEnd && (*p == '\0' || *p == ' '))
            ++p;
        while (p < probeEnd && *p != '\0')
            ++p;
        if (p < probeEnd)
            ++p;
        while (p < probeEnd && *p == ' ')
            ++p;
        const char* const ownerColumn = p;
        while (p < probeEnd && *p != '\0')
            ++p;
        if (p < probeEnd)
            ++p;
        while (p < probeEnd && *p == ' ')
            ++p;
        // The width counts the name, its NUL and the padding up to the group. An owner "root"
        // followed by its NUL and four spaces gives 4 + 1 + 4 = 9.
        setOwnerNameLength(int(p - ownerColumn));
        return flags;
    }
    return std::nullopt;
}

// Without a df command, or when the command fails, there are no mount points at all. Lines that do
// not begin with a slash, such as a heading, are dropped.
QStringList KSRexecFileSystemRep::getFileSystems()
{
    if (dfCommand().isEmpty())
        return {};
    QVariant answer;
    if (probeCommand(QStringLiteral("filesystemlist"), {KSShellArgument::word(dfCommand())}, &answer)
        != CommandParser::Success)
        return {};
    QStringList mountPoints;
    for (const QString& line : answerLines(answer)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('/')))
            mountPoints << trimmed;
    }
    // The command worked but named no absolute path; the root is then taken as the only file
    // system.
    if (mountPoints.isEmpty())
        mountPoints << QStringLiteral("/");
    return mountPoints;
}

// Returns the position, counted from 1, of the first date form that touch accepts on the host.
// Counting from 1 leaves 0 free for "none", which is also the answer when there is no temporary
// folder.
int KSRexecFileSystemRep::modifyDateTest()
{
    if (tmpDir().isEmpty())
        return 0;
    // The order is part of the result, since the index is handed on through hostPrograms: moving
    // an entry would change the meaning of a number used elsewhere. Only the first form carries
    // seconds, so it is tried before the coarser ones.
    static const char* const samples[] = {"-t 199703011201.01", "-t 199703011201", "199703011201"};
    // Named for this probe, so that two probes of one host do not meet in its temporary folder.
    const QString testName = QStringLiteral("____11___%1").arg(QString::number(nextProbeNumber()));
    for (int index = 1; index <= 3; ++index) {
        QVariant answer;
        const KSShellArgument name = KSShellArgument::name(testName);
        if (probeCommand(QStringLiteral("modifydate_test"),
                         {KSShellArgument::name(tmpDir()), name, KSShellArgument::word(QLatin1String(samples[index - 1])),
                          name, name},
                         &answer)
            != CommandParser::Success)
            continue;
        if (answerText(answer).trimmed().startsWith(QLatin1Char('0')))
            return index;
    }
    return 0;
}

// --- F. Compressor pairs --------------------------------------------------------------------

void KSRexecFileSystemRep::findremoteCompressProgram()
{
    // Both lists hold pairs, the compressor at an even position and its counterpart right after
    // it, and the same position must mean the same pair in both. With the built-in lists, index 2
    // stands for compress and uncompress on the host and for the two /usr/ucb programs here.
    const QVariantMap& config = configDict();
    const QStringList remote = settingList(config, "RemoteCompressUtils",
                                           {QStringLiteral("gzip"), QStringLiteral("gunzip"),
                                            QStringLiteral("compress"), QStringLiteral("uncompress")});
    const QStringList local = settingList(config, "LocalCompressUtils",
                                          {QStringLiteral("/usr/bin/gzip"), QStringLiteral("/usr/bin/gunzip"),
                                           QStringLiteral("/usr/ucb/compress"), QStringLiteral("/usr/ucb/uncompress")});
    // A last entry without a partner is ignored, because the pair needs i + 1 inside the list.
    for (qsizetype i = 0; i + 1 < remote.size(); i += 2) {
        if (const std::optional<QString> compressor = programPath(QString(), remote.at(i))) {
            setCompressPath(*compressor);
            if (const std::optional<QString> uncompressor = programPath(QString(), remote.at(i + 1)))
                setUncompressPath(*uncompressor);
        }
        if (compressPath().isEmpty() || uncompressPath().isEmpty() || i + 1 >= local.size())
            continue;
        // These two are looked up on this machine, not on the host. Both must be executable, since
        // what one side compresses the other has to unpack, in either direction.
        if (QFileInfo(local.at(i)).isExecutable() && QFileInfo(local.at(i + 1)).isExecutable()) {
            setLocalCompressPath(local.at(i));
            setLocalUncompressPath(local.at(i + 1));
            setUsesCompress(1);
            return;
        }
    }
    // No pair was complete on both sides. Paths on the host may have been stored along the way, so
    // this flag, and not a filled path, tells whether a matching local pair exists.
    setUsesCompress(0);
}

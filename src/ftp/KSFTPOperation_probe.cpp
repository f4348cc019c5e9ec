// Server probing (operation 37): the home directory, the system type, the listing command and
// style, and the owner column width; and listing a directory inside a running operation.
#include "ftp/KSFTPOperation.h"

#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPFileSystemRep.h"
#include "ftp/KSFTPListingParser.h"
#include "ftp/KSFTPPathReply.h"
#include "ftp/KSFTPResult.h"
#include "model/KSFileRep.h"
#include "util/KSCharacterEncoding.h"
#include "util/KSListingTotalLine.h"

#include <QStringList>

#include <cstring>

namespace {

constexpr int kProbeProgress = 11;
constexpr unsigned kMacOSRomanEncoding = 30;
// The word the NetPresenz server names itself by in its SYST reply.
const QByteArray kNetPresenzBanner = "Peter";

const QStringList& candidateCommands()
{
    static const QStringList commands = {QStringLiteral("LIST -FClaLg"), QStringLiteral("LIST -FClaL"),
                                         QStringLiteral("LIST")};
    return commands;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The listing's text without its terminating NUL.
QByteArray listingText(const QByteArray& data)
{
    QByteArray text = data;
    if (text.endsWith('\0'))
        text.chop(1);
    return text;
}

// The number of fields separated by spaces or tabs in the line from its eighteenth character.
int fieldsFromEighteenth(const QByteArray& line)
{
    if (line.size() < 18)
        return -1;
    int fields = 0;
    bool inField = false;
    for (qsizetype i = 17; i < line.size(); ++i) {
        const char c = line[i];
        const bool blank = c == ' ' || c == '\t' || c == '\r';
        if (!blank && !inField)
            ++fields;
        inField = !blank;
    }
    return fields;
}

// A date mm/dd/yy: the last "/" of the text has another "/" three characters before it.
bool endsWithSlashDate(const QByteArray& text)
{
    const qsizetype last = text.lastIndexOf('/');
    return last >= 3 && text[last - 3] == '/';
}

} // namespace

QVariantMap KSFTPOperation::remoteTest()
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    QVariantMap result;
    if (!fs)
        return result;
    KSFileHandle* control = targetHandle().get();
    int style = KSFTPListingStyle::UnixWithTotal;
    QString rememberedCommand;
    int bestLinkCount = 65535;

    fs->reportProgress(kProbeProgress, QStringLiteral("Finding home directory"));
    const QString home = findHomeDir();
    if (home.isEmpty()) {
        result.insert(ProbeErrorKey, QStringLiteral("Failed to find home directory"));
        return result;
    }
    result.insert(ProbeHomedirKey, home);

    fs->reportProgress(kProbeProgress, QStringLiteral("Finding system type"));
    const KSFTPReply system = command(QStringLiteral("SYST"), control);
    if (!system.isPositive() || system.code > 299) {
        result.insert(ProbeErrorKey, QStringLiteral("Failed to determine system type"));
        return result;
    }
    fs->reportProgress(kProbeProgress, QStringLiteral("System type: %1").arg(replyText()));

    if (system.line.contains("MACOS")) {
        fs->setCharacterEncoding(kMacOSRomanEncoding);
        if (fs->serverVendorName() == QLatin1String("WebTen"))
            style = KSFTPListingStyle::MacWebTen;
        else if (system.line.contains(kNetPresenzBanner))
            style = KSFTPListingStyle::MacFolderColumn;
        else
            style = KSFTPListingStyle::MacNamesOnly;
        fs->setHomeOnly(true);
        result.insert(ProbeDirCommandKey, QStringLiteral("LIST"));
        result.insert(ProbeStyleKey, style);
        return result;
    }

    fs->reportProgress(kProbeProgress, QStringLiteral("Finding directory command"));
    bool beganWithTotal = false;
    bool emptyHomeListed = false;
    bool emptyHomeHadTotal = false;
    for (const QString& candidate : candidateCommands()) {
        if (connStatus() != 1 || m_idleTimedOut)
            return {}; // a silent server: the caller says so
        QByteArray data;
        // A sample tells the style: the first lines of the home directory, however long it is.
        const KSResultCode::Value listed = loadDir(QString(), candidate, &data, control, kProbeSampleBytes);
        const QByteArray text = listingText(data);
        if (text.isEmpty()) {
            if (fs->usesSocks() && !errorString().isEmpty())
                return {};
            // A plain LIST that completed tells an empty home directory from a server that
            // cannot list.
            if (listed == KSResultCode::Done && candidate == QLatin1String("LIST"))
                emptyHomeListed = true;
            continue;
        }
        beganWithTotal = KSListingTotalLine::beginsWithTotal(text);
        if (beganWithTotal && listed == KSResultCode::Done && KSListingTotalLine::holdsOnlyTheTotalLine(text)) {
            // An ls-based server's empty home directory: "total 0" and nothing to sample.
            emptyHomeListed = true;
            emptyHomeHadTotal = true;
            continue;
        }
        if (!beganWithTotal) {
            int found = 0;
            if (text.size() >= 3 && isDigit(text[0]) && isDigit(text[1]) && text[2] == '-') {
                found = KSFTPListingStyle::DOS;
            } else if (text.contains(".DIR;") && text.contains("(RW")) {
                found = KSFTPListingStyle::VMS;
                fs->setNeedPWDConfirm(1);
                QString cut = result.value(ProbeHomedirKey).toString();
                const qsizetype colon = cut.indexOf(QLatin1Char(':'));
                const qsizetype bracket = cut.indexOf(QLatin1Char('['));
                qsizetype end = -1;
                if (colon >= 0)
                    end = colon;
                if (bracket >= 1 && (end < 0 || bracket - 1 < end))
                    end = bracket - 1;
                if (end >= 0)
                    cut.truncate(end);
                result.insert(ProbeHomedirKey, cut);
            } else if (text.contains(":[")) {
                found = KSFTPListingStyle::VMSUnixLike;
                fs->setNeedPWDConfirm(0);
            } else {
                const qsizetype lineEnd = text.indexOf('\n');
                const QByteArray firstLine = lineEnd < 0 ? text : text.left(lineEnd);
                if (fieldsFromEighteenth(firstLine) == 7 && endsWithSlashDate(text))
                    found = KSFTPListingStyle::FixedColumns;
            }
            if (found) {
                result.insert(ProbeDirCommandKey, candidate);
                result.insert(ProbeStyleKey, found);
                return result;
            }
        }

        // The sample line, read as a UNIX line and cut up in place: the line after "total";
        // a listing without that header may begin with an entry (a one-entry listing has no
        // second line), so its first line is tried before its second.
        QByteArray buffer = data; // cut up by the parser; data stays as it came
        char* start = buffer.data();
        char* end = start + buffer.size();
        KSFTPListingOptions options;
        options.style = KSFTPListingStyle::UnixWithTotal;
        options.ownerNameLength = 100;
        const KSFTPListingParser parser(options);
        const auto usable = [](const KSFTPListingLine& line) {
            return line.outcome != KSFTPListingLine::Outcome::Skip && !line.owner.isEmpty() && !line.group.isEmpty()
                && line.date.isValid();
        };
        KSFTPListingLine parsed;
        char* sampleEnd = nullptr;
        if (!beganWithTotal) {
            sampleEnd = parser.tokenizeLine(start, end, parsed);
            if (!usable(parsed)) {
                // Not an entry: a header line. The buffer is cut afresh for the second line.
                sampleEnd = nullptr;
                buffer = data;
                start = buffer.data();
                end = start + buffer.size();
                parsed = KSFTPListingLine();
            }
        }
        if (sampleEnd == nullptr) {
            char* firstEnd = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
            if (!firstEnd)
                continue;
            sampleEnd = parser.tokenizeLine(firstEnd + 1, end, parsed);
            if (!usable(parsed))
                continue;
        }
        const char* rest = sampleEnd && sampleEnd < end ? sampleEnd : end - 1;
        // The text after the sample line, as it was received.
        const QByteArray after = rest < end ? text.mid(rest - start) : QByteArray();
        int links = _hasLinksForPath(QString(), candidate, after.constData());
        if (!parsed.permText.isEmpty() && parsed.permText.data[0] == 'l')
            ++links; // the sample itself is a link line

        if (links > 0) {
            if (links < bestLinkCount) {
                bestLinkCount = links;
                rememberedCommand = candidate;
            }
            continue;
        }
        int width = 0;
        if (!parsed.linkCount.isEmpty())
            width = int(parsed.group.data - (parsed.linkCount.data + parsed.linkCount.length + 1));
        result.insert(ProbeDirCommandKey, candidate);
        result.insert(ProbeStyleKey, beganWithTotal ? KSFTPListingStyle::UnixWithTotal : KSFTPListingStyle::UnixWithoutTotal);
        result.insert(ProbeNamelenKey, width > 0 ? width : 0);
        return result;
    }

    if (!rememberedCommand.isEmpty()) {
        result.insert(ProbeDirCommandKey, rememberedCommand);
        result.insert(ProbeStyleKey, beganWithTotal ? KSFTPListingStyle::UnixWithTotal : KSFTPListingStyle::UnixWithoutTotal);
        result.insert(ProbeNamelenKey, 0);
        return result;
    }
    if (emptyHomeListed) {
        // Nothing to learn the style from: the plain command, and lines read expecting a
        // "total" line first only when the empty listing had one.
        result.insert(ProbeDirCommandKey, QStringLiteral("LIST"));
        result.insert(ProbeStyleKey,
                      emptyHomeHadTotal ? KSFTPListingStyle::UnixWithTotal : KSFTPListingStyle::UnixWithoutTotal);
        result.insert(ProbeNamelenKey, 0);
        return result;
    }
    if (connStatus() != 1)
        return {};
    result.insert(ProbeErrorKey, QStringLiteral("Could not read directory listing from %1, connection failed")
                                 .arg(fs->remoteHostName()));
    return result;
}

int KSFTPOperation::_hasLinksForPath(const QString& path, const QString& listCommand, const char* data)
{
    QByteArray text;
    if (data) {
        text = QByteArray(data);
    } else {
        QByteArray listing;
        loadDir(path, listCommand, &listing, targetHandle().get(), kProbeSampleBytes);
        text = listingText(listing);
        const qsizetype lf = text.indexOf('\n');
        const qsizetype cr = text.indexOf('\r');
        qsizetype cut = lf;
        if (cr >= 0 && (cut < 0 || cr < cut))
            cut = cr;
        text = cut < 0 ? QByteArray() : text.mid(cut + 1);
    }
    int count = text.startsWith('l') ? 1 : 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\n' && text[i + 1] == 'l')
            ++count;
    }
    return count;
}

QString KSFTPOperation::findHomeDir()
{
    KSFTPFileSystemRep* fs = ftpFileSystem();
    KSFileHandle* control = targetHandle().get();
    if (!fs)
        return QString();
    // The folder a PWD reply names; only a completion names one.
    const auto parsedPath = [&](bool* absolute) -> QString {
        if (!m_reply.is(KSFTPReplyClass::Completion))
            return QString();
        const std::optional<QByteArray> path = KSFTPPathReply::parse(m_reply.line, absolute);
        if (!path)
            return QString();
        return fs->convertStringFromExternalEncodingCString(path->constData(), path->size());
    };
    command(QStringLiteral("PWD"), control);
    bool absolute = false;
    const QString first = parsedPath(&absolute);
    if (first.isEmpty() || absolute)
        return first;

    // No UNIX-like absolute paths on this server.
    fs->setNeedPWDConfirm(1);
    fs->setNeedsDirStepping(1);
    fs->setHomeOnly(true);
    if (!command(QStringLiteral("CWD %1").arg(first), control).isPositive()
        && !command(QStringLiteral("CWD /%1").arg(first), control).isPositive())
        return first;
    command(QStringLiteral("PWD"), control);
    const QString again = parsedPath(nullptr);
    return again.isEmpty() ? first : again;
}

// --- Listing inside an operation -------------------------------------------------------------

int KSFTPOperation::synchronousValidate(KSFileRep* directory, bool, bool)
{
    if (!directory)
        return KSResultCode::Failed;
    const bool fromSource = srcConnectionObject() && directory->fsRep() == srcConnectionObject();
    KSFileHandle* control = fromSource ? srcHandle().get() : targetHandle().get();
    auto* fs = dynamic_cast<KSFTPFileSystemRep*>(fromSource ? srcConnectionObject() : connectionObject());
    if (!fs)
        return KSResultCode::Failed;
    QByteArray data;
    const KSResultCode::Value result = loadDir(directory->fullPath(), fs->dirCommand(), &data, control);
    if (result == KSResultCode::Done && !data.isEmpty()) {
        KSFTPListingOptions options;
        options.style = fs->ftpStyle();
        options.ownerNameLength = fs->ownerNameLength();
        KSFTPFileRep::parseData(*directory, data, KSOperationCode::LoadDirectory, fs, directory->fullPath(), true,
                                options);
        directory->setRepStatus(KSRepStatus::Known, false);
    }
    return result;
}

/*
 * Carries one command line from its arguments to an exit status. run goes through address, netrc,
 * login, secrets, alert panel and session in that order, and the stages before the panel return
 * their own status on failure. The session connects first and then performs the command:
 * operations common to both kinds of session go through runFileCommand, the others through a
 * switch in each branch. At the end finish combines the result with the panel's unanswered
 * questions. Because the panel is a local object installed through a static call, a return after
 * its installation has to uninstall it.
 */
#include "KSCliCommand.h"

#include "cli/KSCliAlertPanel.h"
#include "cli/KSCliArguments.h"
#include "cli/KSCliFTPSession.h"
#include "cli/KSCliListingFormatter.h"
#include "cli/KSCliLogin.h"
#include "cli/KSCliRemoteSession.h"
#include "cli/KSCliShellSession.h"
#include "cli/KSFTPURL.h"
#include "cli/KSNetrc.h"
#include "model/KSCodes.h"
#include "util/KSLog.h"
#include "util/KSPrintableText.h"

#include <unistd.h>

namespace {
// Flushing at once keeps the text in order with what else is written to the same terminal.
void write(std::FILE* file, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fflush(file);
}

// A message on standard error: it may hold a server's reply, so it goes out without the
// secrets the user gave and with the server's control characters shown escaped.
void fail(std::FILE* err, const QString& text)
{
    const QString shown = KSPrintableText::from(KSLog::redact(text), KSPrintableText::LineBreaks::Kept);
    write(err, (QStringLiteral("kestrel-cli: ") + shown + QLatin1Char('\n')).toLocal8Bit());
}
} // namespace

// The exit status from the operation's result and the questions nobody answered.
static int finish(KSCliAlertPanel& panel, int result, const QString& error, std::FILE* err)
{
    // The panel is a local variable of run and must not stay installed once run returns.
    KSAlertPanel::install(nullptr);
    const QStringList unanswered = panel.unansweredQuestions();
    // Looked at before the result: an unanswered question decides the status even when the
    // operation ended with Done, since the button taken for it was not the user's choice. Naming
    // the first is enough here, as the panel already wrote each one when it came up.
    if (!unanswered.isEmpty()) {
        fail(err, QStringLiteral("a question needs an answer (--yes or --no): %1").arg(unanswered.first()));
        return KSCliCommand::UnansweredQuestion;
    }
    if (result != KSResultCode::Done) {
        fail(err, error.isEmpty() ? QStringLiteral("the operation failed") : error);
        return KSCliCommand::OperationFailed;
    }
    return KSCliCommand::Success;
}

// The commands that every remote host runs alike: ls, mkdir, rm, mv and chmod; false for
// another, which the caller runs.
static bool runFileCommand(KSCliRemoteSession& session, const KSCliArguments& parsed, const QString& path,
                           std::FILE* out, int* result, QString* error)
{
    // The return value says whether the command was handled, not whether it worked; that is in
    // *result. On false *result is untouched and still holds the outcome of the caller's open.
    switch (parsed.command) {
    case KSCliArguments::Command::List: {
        KSCliEntryList entries;
        *result = session.list(path, &entries, error);
        // The entries are handed over, not copied: a folder of 100,000 entries is ordinary.
        if (*result == KSResultCode::Done && parsed.json)
            KSCliListingFormatter::writeJsonLines(entries, out);
        else if (*result == KSResultCode::Done)
            KSCliListingFormatter::writeLongListing(entries, out);
        return true;
    }
    case KSCliArguments::Command::MakeDirectory:
        *result = session.makeDirectory(path, error);
        return true;
    case KSCliArguments::Command::Remove:
        *result = session.remove(path, parsed.recursive, error);
        return true;
    case KSCliArguments::Command::Rename:
        *result = session.rename(path, parsed.newName, error);
        return true;
    case KSCliArguments::Command::ChangeMode:
        *result = session.changeMode(path, parsed.mode, error);
        return true;
    default:
        return false;
    }
}

KSCliCommand::Environment KSCliCommand::processEnvironment()
{
    Environment environment;
    // When the variable is not set, environment.password keeps its initial value.
    if (qEnvironmentVariableIsSet("KESTREL_PASSWORD"))
        environment.password = qEnvironmentVariable("KESTREL_PASSWORD");
    environment.netrcPath = KSNetrc::defaultPath();
    return environment;
}

int KSCliCommand::run(const QStringList& arguments, const Environment& environment, std::FILE* out, std::FILE* err)
{
    QString error;
    const std::optional<KSCliArguments> parsed = KSCliArguments::parse(arguments, &error);
    if (!parsed) {
        fail(err, error);
        write(err, KSCliArguments::usage().toLocal8Bit());
        return BadCommandLine;
    }
    if (parsed->command == KSCliArguments::Command::Help) {
        // Help that was asked for is a success and goes to standard output, where it can be piped;
        // the same text after a bad command line goes to standard error.
        write(out, KSCliArguments::usage().toLocal8Bit());
        return Success;
    }
    const std::optional<KSFTPURL> url = KSFTPURL::parse(parsed->url, &error);
    if (!url) {
        fail(err, error);
        return BadCommandLine;
    }
    // Read even when a password came from the environment, so a failure here ends the command in
    // either case, before a connection is made.
    const std::optional<KSNetrc> netrc = KSNetrc::read(environment.netrcPath, &error);
    if (!netrc) {
        fail(err, error);
        return OperationFailed;
    }
    const std::optional<KSCliLogin> login = KSCliLogin::resolve(*url, environment.password, *netrc, &error);
    if (!login) {
        fail(err, error);
        return OperationFailed;
    }

    // A copy's folder: the same login on the same host unless its address names another user.
    std::optional<KSFTPURL> targetURL;
    // This and targetURL stay empty except for cp. The Copy case further down dereferences both
    // without a test and relies on the block below.
    std::optional<KSCliLogin> targetLogin;
    if (parsed->command == KSCliArguments::Command::Copy) {
        targetURL = KSFTPURL::parse(parsed->targetUrl, &error);
        if (!targetURL) {
            fail(err, error);
            return BadCommandLine;
        }
        // Takes the user of the resolved login, since the first address may name none. Ports are
        // not compared, so the name also carries over to another port of the host. For a different
        // host the user stays empty and resolve has to settle it.
        if (targetURL->user.isEmpty() && targetURL->host == url->host)
            targetURL->user = login->user;
        targetLogin = KSCliLogin::resolve(*targetURL, environment.password, *netrc, &error);
        if (!targetLogin) {
            fail(err, error);
            return OperationFailed;
        }
    }

    KSLog::setLevel(parsed->logLevel);
    // The password is known to the log's redaction before anything can be logged.
    KSLog::registerSecret(login->password);
    if (targetLogin)
        KSLog::registerSecret(targetLogin->password);
    // The parser and the panel each have their own Answer type, so the value is mapped by hand.
    const KSCliAlertPanel::Answer answer = parsed->answer == KSCliArguments::Answer::Yes  ? KSCliAlertPanel::Answer::Yes
                                           : parsed->answer == KSCliArguments::Answer::No ? KSCliAlertPanel::Answer::No
                                                                                          : KSCliAlertPanel::Answer::None;
    KSCliAlertPanel panel(answer, err);
    // Installed before open, so that a question raised while connecting is answered too.
    KSAlertPanel::install(&panel);

    int result = 0;
    if (url->scheme != KSFTPURL::Scheme::FTP) {
        // A UNIX host over ssh or rexec: listings and the file operations.
        const bool served = parsed->command == KSCliArguments::Command::List ||
                            parsed->command == KSCliArguments::Command::MakeDirectory ||
                            parsed->command == KSCliArguments::Command::Remove ||
                            parsed->command == KSCliArguments::Command::Rename ||
                            parsed->command == KSCliArguments::Command::ChangeMode ||
                            parsed->command == KSCliArguments::Command::ChangeGroup ||
                            parsed->command == KSCliArguments::Command::Link;
        // finish is not reached on this path, so the panel is uninstalled here; the refusal comes
        // before a session exists.
        if (!served) {
            KSAlertPanel::install(nullptr);
            fail(err, QStringLiteral("get, put and cp work on ftp:// addresses only so far"));
            return BadCommandLine;
        }
        // A shell session gets the address, the login and the ssh configuration; data mode, proxy
        // and time-out are handed on in the FTP branch below.
        KSCliShellSession::Settings shellSettings;
        shellSettings.url = *url;
        shellSettings.login = *login;
        shellSettings.sshConfig = parsed->sshConfig;
        KSCliShellSession session(shellSettings);
        result = session.open(&error);
        // A failed open skips the command and leaves its result and error for finish. After a good
        // one, runFileCommand returns false for chgrp and ln alone, as served lets no other
        // unhandled command through.
        if (result == KSResultCode::Done && !runFileCommand(session, *parsed, url->path, out, &result, &error)) {
            switch (parsed->command) {
            case KSCliArguments::Command::ChangeGroup:
                result = session.changeGroup(url->path, parsed->group, &error);
                break;
            case KSCliArguments::Command::Link:
                result = session.makeLink(parsed->linkTarget, url->path, &error);
                break;
            default:
                break;
            }
        }
        return finish(panel, result, error, err);
    }

    if (parsed->command == KSCliArguments::Command::ChangeGroup || parsed->command == KSCliArguments::Command::Link) {
        // FTP has no command that changes a group or makes a link.
        KSAlertPanel::install(nullptr);
        fail(err, QStringLiteral("chgrp and ln -s work on ssh:// and rexec:// addresses only"));
        return BadCommandLine;
    }
    KSCliFTPSession::Settings settings;
    settings.url = *url;
    settings.login = *login;
    // Default counts as passive, so --active is the one way to turn it off.
    settings.passive = parsed->dataMode != KSCliArguments::DataMode::Active;
    settings.socksHost = parsed->socksHost;
    settings.socksPort = parsed->socksPort;
    settings.timeoutSeconds = parsed->timeoutSeconds;
    // A transfer's progress line is for a person watching a terminal; a pipe or a file gets
    // nothing of it.
    settings.progressOutput = ::isatty(::fileno(err)) == 1 ? err : nullptr;
    {
        // The inner block ends the session before finish runs, so the panel is still installed
        // while the session is destroyed.
        KSCliFTPSession session(settings);
        result = session.open(&error);
        // get, put and cp are left for the switch; chgrp and ln were refused above.
        if (result == KSResultCode::Done && !runFileCommand(session, *parsed, url->path, out, &result, &error)) {
            switch (parsed->command) {
            case KSCliArguments::Command::Get:
                result = session.download(url->path, parsed->localPath, parsed->recursive, &error);
                break;
            case KSCliArguments::Command::Put:
                result = session.upload(parsed->localPath, url->path, parsed->recursive, &error);
                break;
            case KSCliArguments::Command::Copy: {
                // Host, port and user must all agree. One host on ports 21 and 2121, or with two
                // different users, counts as two servers and gets a second session.
                const bool sameServer = targetURL->host == url->host && targetURL->port == url->port &&
                                        targetLogin->user == login->user;
                if (sameServer) {
                    // A second connection to the same server is the sending side.
                    result = session.copy(url->path, session, targetURL->path, parsed->recursive, &error);
                    break;
                }
                // The copy gives the second server the same data mode, proxy, time-out and
                // progress output; address and login are then replaced.
                KSCliFTPSession::Settings targetSettings = settings;
                targetSettings.url = *targetURL;
                targetSettings.login = *targetLogin;
                // Declared inside the case, target is destroyed before session, so the session it
                // was built with outlives it.
                KSCliFTPSession target(targetSettings, session);
                result = target.open(&error);
                // When the second server cannot be opened, its result and error go on to finish
                // and no copy starts.
                if (result == KSResultCode::Done)
                    result = session.copy(url->path, target, targetURL->path, parsed->recursive, &error);
                break;
            }
            default:
                break;
            }
        }
    }
    return finish(panel, result, error, err);
}

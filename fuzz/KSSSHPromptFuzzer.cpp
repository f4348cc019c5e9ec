// ssh's prompts (a server's keyboard-interactive prompt among them) and the host and user
// names handed to ssh. A prompt with "(yes/no" is a question, any other is never one; a host
// or user that is accepted cannot be read by ssh as an option and ends up, exactly, after
// "--" at the end of the argument list, with host-key checking left on.
#include "shell/KSSSHClientProcess.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what, const QByteArray& input)
{
    if (!condition) {
        std::fprintf(stderr, "%s: %s\n", what, input.toHex().constData());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    using Kind = KSSSHClientProcess::PromptKind;
    const Kind kind = KSSSHClientProcess::promptKind(input);
    check((kind == Kind::YesNoQuestion) == input.toLower().contains("(yes/no"), "question and text disagree", input);

    // Host, user and shell from the same bytes, split at NUL.
    const QList<QByteArray> parts = input.split('\0');
    const QString host = QString::fromUtf8(parts.value(0));
    const QString user = QString::fromUtf8(parts.value(1));
    const QString shell = QString::fromUtf8(parts.value(2));
    if (!KSSSHClientProcess::destinationProblem(host, user).isEmpty())
        return 0;
    check(!host.isEmpty() && !host.startsWith(QLatin1Char('-')) && !user.startsWith(QLatin1Char('-')),
          "an option-like name was accepted", input);
    KSSSHClientOptions options;
    options.clientPath = QStringLiteral("/usr/bin/ssh");
    options.host = host;
    options.user = user;
    options.remoteCommand = KSSSHClientProcess::remoteShellCommand(shell);
    const QList<QByteArray> args = KSSSHClientProcess::arguments(options);
    check(args.size() >= 3 && args.at(args.size() - 3) == "--" && args.at(args.size() - 2) == host.toUtf8(),
          "the host is not the destination after --", input);
    check(args.contains("StrictHostKeyChecking=ask"), "host-key checking is not asked for", input);
    check(args.last().startsWith("exec "), "the remote command does not start the shell", input);
    return 0;
}

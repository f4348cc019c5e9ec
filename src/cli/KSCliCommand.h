#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// kestrel-cli from its arguments to its exit status: reads the command line, the address and
// the login, opens the host and runs the command, printing the result on standard output
// and any failure on standard error.
class KSCliCommand {
public:
    enum ExitStatus : int {
        Success = 0,
        OperationFailed = 1,
        BadCommandLine = 2,
        UnansweredQuestion = 3,
    };

    struct Environment {
        std::optional<QString> password; // KESTREL_PASSWORD
        QString netrcPath;               // ~/.netrc
    };

    static int run(const QStringList& arguments, const Environment& environment, std::FILE* out = stdout,
                   std::FILE* err = stderr);
    // The process's own environment.
    static Environment processEnvironment();
};

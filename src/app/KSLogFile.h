#pragma once

#include <QString>

// The diagnostic log file of one run: "KSLOG<seconds>.ksl" in the folder named by TMP (or the
// home directory), opened while the logging level is above 0 and closed when it drops to 0.
// The protocol layers write to it through KSLog; this class decides when it is open and tells
// the user where it is.
class KSLogFile {
public:
    // The log file of this run.
    static KSLogFile& shared();

    // Opens or closes the file to match the logging level, with an alert about what happened.
    // The path is chosen at the first call and kept for the rest of the run, so raising the
    // level again appends to the same file. Main thread only.
    void checkLogFile();

    // Closes the file without an alert (the program is quitting).
    void closeLogFile();

    // The path of this run's file; empty until the first checkLogFile().
    const QString& path() const { return m_path; }

    // The path for a file started now: "<TMP>/KSLOG<seconds since 1970>.ksl", with the home
    // directory in place of TMP when TMP is unset or empty.
    static QString pathForNow();

private:
    void openLogFile();

    QString m_path;
};

#pragma once

#include <QString>

#include <functional>

// The diagnostic log file of one run: "KSLOG<seconds>.ksl" in the folder named by TMP (or the
// home directory), opened while the logging level is above 0 and closed when it drops to 0.
// The protocol layers write to it through KSLog; this class decides when it is open and tells
// the user where it is.
class KSLogFile {
public:
    // Seconds since 1970, the time the file is named after.
    using Clock = std::function<qint64()>;

    // How many names one second offers: "KSLOG<seconds>.ksl", then "KSLOG<seconds>-2.ksl"
    // up to "KSLOG<seconds>-<NamesPerSecond>.ksl".
    static constexpr int NamesPerSecond = 100;

    // The log file of this run.
    static KSLogFile& shared();

    // clock names the file; without one, the system's clock.
    explicit KSLogFile(Clock clock = {});

    // Opens or closes the file to match the logging level, with an alert about what happened.
    // The path is chosen at the first call. The first opening creates a new file (mode 0600,
    // never through a symbolic link); when something already holds the name (another run
    // that started in the same second, or anything planted there) it takes the next free name
    // of the second. From then on the path is kept for the rest of the run, so raising the
    // level again appends to the same file. Main thread only.
    void checkLogFile();

    // Closes the file without an alert (the program is quitting).
    void closeLogFile();

    // The path of this run's file; empty until the first checkLogFile().
    const QString& path() const { return m_path; }

    // The folder the file goes to: TMP, or the home directory when TMP is unset or empty.
    static QString folder();
    // The name-th path (1 = the first) for a file started at seconds in folder.
    static QString pathFor(const QString& folder, qint64 seconds, int name = 1);

private:
    void openLogFile();

    Clock m_clock;
    QString m_folder;
    qint64 m_seconds = 0;
    QString m_path;
    // Whether this run has made its file (then the name no longer moves).
    bool m_created = false;
};

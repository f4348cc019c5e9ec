// kestrel-cli ls and ls --json against curl's raw LIST, in the same run, over folders of 10,000
// and 100,000 empty files served by pyftpdlib and by vsftpd on 127.0.0.1 (passive mode): the
// best of three times of each, the largest resident set of the three (GNU time's %M), and
// kestrel-cli's ratios to curl. The servers are the tests' fixtures (vsftpd needs root for its
// system account); the password reaches every client in its environment or a private netrc
// file, never on a command line. A run whose output has not one line per entry fails.
//
// usage: KSFTPListServersBench path/to/kestrel-cli [entries...]   (default: 10000 100000)
#include "KSPyFTPServer.h"
#include "KSVsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Run {
    double seconds = 1e30;
    qint64 peakKilobytes = 0;
    qint64 lines = 0;
};

// One run of the program under GNU time: its seconds, its peak resident set, its output's lines.
Run runOnce(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
            const QString& work)
{
    const QString rss = work + QStringLiteral("/rss");
    const QString out = work + QStringLiteral("/out");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(out);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), rss, program} + arguments);
    if (!process.waitForFinished(10 * 60 * 1000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 failed (exit %2)").arg(program, QString::number(process.exitCode())).toStdString());
    Run run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    QFile peak(rss);
    if (peak.open(QIODevice::ReadOnly))
        run.peakKilobytes = peak.readAll().trimmed().split('\n').last().toLongLong();
    QFile output(out);
    if (output.open(QIODevice::ReadOnly))
        run.lines = output.readAll().count('\n');
    return run;
}

struct Contender {
    const char* name;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    Run best;
};

void measure(KSTestFTPServer& server, const QString& cli, int entries)
{
    QTemporaryDir work;
    const QString root = server.rootPath() + QStringLiteral("/list%1").arg(entries);
    QDir().mkpath(root);
    for (int i = 1; i <= entries; ++i) {
        const QByteArray path = QFile::encodeName(root + QStringLiteral("/file%1.dat").arg(i, 6, 10, QLatin1Char('0')));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot make the folder's files");
        ::close(fd);
    }
    server.handOver(server.rootPath());
    const QString netrcPath = work.filePath(QStringLiteral("netrc"));
    {
        QFile netrc(netrcPath);
        netrc.open(QIODevice::WriteOnly);
        netrc.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        netrc.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n").arg(server.user(), server.password()).toUtf8());
    }
    QProcessEnvironment cliEnvironment = QProcessEnvironment::systemEnvironment();
    cliEnvironment.insert(QStringLiteral("KESTREL_PASSWORD"), server.password());
    const QString folder = QStringLiteral("/list%1/").arg(entries);
    const QString address = QStringLiteral("ftp://%1@127.0.0.1:%2%3").arg(server.user(), QString::number(server.port()), folder);
    Contender contenders[] = {
        {"curl, raw LIST", QStringLiteral("curl"),
         {QStringLiteral("-s"), QStringLiteral("--netrc-file"), netrcPath,
          QStringLiteral("ftp://127.0.0.1:%1%2").arg(QString::number(server.port()), folder)},
         QProcessEnvironment::systemEnvironment(), {}},
        {"kestrel-cli ls", cli, {QStringLiteral("--passive"), QStringLiteral("ls"), address}, cliEnvironment, {}},
        {"kestrel-cli ls --json", cli, {QStringLiteral("--passive"), QStringLiteral("ls"), QStringLiteral("--json"), address},
         cliEnvironment, {}},
    };
    // Taken in turn, three rounds, so that all meet the same state of the machine.
    for (int round = 0; round < 3; ++round) {
        for (Contender& c : contenders) {
            const Run run = runOnce(c.program, c.arguments, c.environment, work.path());
            if (run.lines != entries)
                throw std::runtime_error(std::string(c.name) + ": " + std::to_string(run.lines) + " lines for "
                                         + std::to_string(entries) + " entries");
            c.best.seconds = std::min(c.best.seconds, run.seconds);
            c.best.peakKilobytes = std::max(c.best.peakKilobytes, run.peakKilobytes);
        }
    }
    const Run& curl = contenders[0].best;
    std::printf("%d entries on %s (best of 3 runs each, taken in turn; peak resident set of the 3)\n", entries,
                qPrintable(server.name()));
    for (const Contender& c : contenders) {
        std::printf("  %-22s %8.3f s %7.1f MB", c.name, c.best.seconds, double(c.best.peakKilobytes) / 1024.0);
        if (&c != &contenders[0])
            std::printf("   ratio to curl: time %.2f, memory %.1f", c.best.seconds / curl.seconds,
                        double(c.best.peakKilobytes) / double(curl.peakKilobytes));
        std::printf("\n");
    }
    std::fflush(stdout);
    QDir(root).removeRecursively();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/kestrel-cli [entries...]\n", argv[0]);
        return 2;
    }
    QList<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toInt());
    if (sizes.isEmpty())
        sizes = {10000, 100000};
    const QString cli = QString::fromLocal8Bit(argv[1]);
    try {
        KSPyFTPServer pyftpdlib;
        KSVsftpdServer vsftpd;
        for (KSTestFTPServer* server : {static_cast<KSTestFTPServer*>(&pyftpdlib), static_cast<KSTestFTPServer*>(&vsftpd)}) {
            if (!server->isRunning()) {
                std::fprintf(stderr, "%s did not start: %s\n", qPrintable(server->name()), qPrintable(server->whyNotRunning()));
                continue;
            }
            for (const int entries : sizes)
                measure(*server, cli, entries);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}

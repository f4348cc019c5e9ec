#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command line of kestrel-cli, read into one value:
//   kestrel-cli [options] ls [--json] URL | mkdir URL | rm [-r] URL | mv URL NEWNAME | chmod MODE URL
//                         | chgrp GROUP URL | ln -s TARGET URL (shell hosts)
//                         | get [-r] URL [LOCALFOLDER] | put [-r] LOCAL URL | cp [-r] URL FOLDERURL
// Options may stand before or after the command: --passive / --active, --socks HOST:PORT,
// --timeout SECONDS, --ssh-config FILE, --log-level N, --yes / --no, --help. A password is never taken from the
// command line.
struct KSCliArguments {
    enum class Command { None, List, MakeDirectory, Remove, Rename, ChangeMode, ChangeGroup, Link, Get, Put, Copy, Help };
    enum class DataMode { Default, Passive, Active };
    enum class Answer { None, Yes, No };

    Command command = Command::None;
    QString url;
    QString targetUrl;      // cp: the folder the copy goes into
    QString newName;        // mv
    int mode = -1;          // chmod, 0 to 07777
    QString group;          // chgrp
    QString linkTarget;     // ln -s: what the new link points at
    bool symbolic = false;  // ln -s
    QString localPath;      // get: the local folder (empty: the current folder); put: the source
    bool recursive = false; // rm -r, get -r, put -r, cp -r
    bool json = false;      // ls --json
    // Passive unless --active is given, as command-line FTP clients do.
    DataMode dataMode = DataMode::Default;
    QString socksHost;
    quint16 socksPort = 0;
    QString sshConfig;      // --ssh-config FILE: the ssh client's configuration for ssh:// (empty: ~/.ssh/config)
    int logLevel = 0;
    // How long the server may stay silent before the command ends (0: for ever); the program's
    // own default of the user default "FTPIdleTimeout".
    static constexpr int kDefaultTimeoutSeconds = 60;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    Answer answer = Answer::None;

    // Reads the arguments after the program name; nullopt with *error set when they are
    // not a valid command line.
    static std::optional<KSCliArguments> parse(const QStringList& arguments, QString* error);
    static QString usage();
};

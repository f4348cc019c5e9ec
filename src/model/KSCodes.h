#pragma once

// The numbers the file model shares with the rest of the system. They are stored in
// documents, written to logs and passed between layers as plain ints, so every value here
// keeps the exact number it has always had. Each group is an unscoped enum inside a struct:
// the values convert to int where a plain number is expected, and their names stay scoped.

// The kind of one operation; it travels with the operation through the process panel,
// the background layer and the back-ends. Display names: KSGenericRep::opName().
struct KSOperationCode {
    enum Value : int {
        LoadDirectory = 3,
        FileSystemInfoName = 7, // has a name, no operation uses it
        SetPermissions = 8,
        LoadFileSystemInfo = 9,
        Rename = 10,
        Sizing = 11,
        Move = 13,
        Copy = 14,
        Link = 15,
        Destroy = 16,
        Compress = 17,
        Duplicate = 18,
        NewFolder = 19,
        SetGroup = 20,
        Decompress = 29,
        InitFileSystem = 30,
        ShellEncoderStep = 31,
        ShellRemoteCopyStep = 32,
        LoadLinkTarget = 35,
        NewFile = 36,
        LoadFTPHome = 37,
        RemoteToLocalCheck = 39,
        RemoteToLocalTransfer = 40,
        LocalToRemoteCheck = 41,
        LocalToRemoteTransfer = 42,
        OpenDocumentCheck = 44,
        OpenDocumentTransfer = 45,
        SaveBackCheck = 46,
        SaveBackTransfer = 47,
        RemoteToRemoteCheck = 48,
        RemoteToRemoteTransfer = 49,
    };
};

// The result of a finished operation or of one connection step. A code that does not
// matter to a caller is treated like Done.
struct KSResultCode {
    enum Value : int {
        Done = 1,
        Failed = 2,           // the message travels as the result data
        Killed = 4,           // killed, aborted or connection closed
        Fatal = 5,            // not retried
        ConnectionFailed = 6, // the next address is tried; a rep treats it as fatal
        StoppedByUser = 7,    // stopped in a dialog, or nothing left to do
    };
};

// What a file object is. 1..99 are directory kinds, above 99 file kinds, below 0 special files.
struct KSFileType {
    enum Value : int {
        Directory = 1,
        HomeDirectory = 2,
        Machine = 3,
        DirectoryLink = 4,
        UnreadableDirectory = 6,
        CDROM = 11,
        SCSIDisk = 12,
        HardDisk = 13,
        RemoteMount = 14,
        Floppy = 15,
        NTFSDisk = 16,
        FATDisk = 17,
        PlainFile = 100,
        Executable = 107,
        Script = 108,
        FileLink = 111,
        MultipleSelection = 200,
        UnknownLink = -1,
        OtherSpecial = -4,
        Socket = -5,
        UnknownKind = -6,
        Device = -8, // block or character device
    };

    static constexpr bool isDirectory(int type) { return type >= 1 && type <= 99; }
    static constexpr bool isFile(int type) { return type > 99; }
    static constexpr bool isSpecial(int type) { return type < 0; }
    static constexpr bool isRemovable(int type) { return type == CDROM || type == SCSIDisk || type == Floppy; }
};

// The state of a rep. Volume-information objects use the same field with Stale, Known and
// their own VolumeQueryRunning.
struct KSRepStatus {
    enum Value : int {
        New = 0,
        Known = 1,           // a loaded directory, or any file
        FailedFatally = 2,   // the last operation on it failed fatally
        HomeAncestor = 4,    // shown but never loaded (home-only mode)
        VolumeQueryRunning = 9,
        Loading = 17,        // a listing is being loaded; the icon animates
        Stale = -1,          // must be (re)loaded before use
        Unreadable = -2,     // permission denied
        LocalDirectoryGone = -3,
        Failed = -4,         // loading failed for another reason
        Deleted = -5,        // deleted or not existing
    };
};

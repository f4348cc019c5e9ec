// Reads arbitrary bytes as the fresh listing of a folder the recursive delete walks, in every
// listing style. Whatever the bytes, each entry handed to the walk must be a name it may send
// and enter: one plain name (no "/", NUL, CR or LF), not "." or ".." even once the blanks
// around it are trimmed; only folders are entered, and never a link.
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "ftp/KSFTPOperation.h"
#include "model/KSCodes.h"
#include "util/KSEntryName.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what, int style)
{
    if (!condition) {
        std::fprintf(stderr, "style %d: %s\n", style, what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int style = 1; style <= 10; ++style) {
        KSFTPListingOptions options;
        options.style = style;
        options.ownerNameLength = size > 1 ? data[1] % 24 : 0;
        QList<KSFTPFileRep::ListedEntry> entries;
        QString error;
        const bool read = KSFTPFileRep::listedEntries(input, options, &entries, &error);
        check(read || entries.isEmpty(), "entries from a listing that was refused", style);
        for (const KSFTPFileRep::ListedEntry& entry : entries) {
            check(KSFTPOperation::isSingleEntryName(entry.name), "a name that is not a single entry", style);
            check(!KSEntryName::isDotNameWhenTrimmed(entry.name), "a name that trims to a dot name", style);
            check(!entry.isPlainFolder || KSFileType::isDirectory(entry.type), "a file to be entered", style);
            check(!entry.isPlainFolder || entry.type != KSFileType::DirectoryLink, "a link to be entered", style);
        }
        // The listing given is left as it was: the reader works on its own copy.
        check(input == QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), "the input was changed",
              style);
    }
    return 0;
}

// Reads arbitrary bytes as an FTP directory listing in every listing style. Whatever the
// bytes, each entry that reaches the directory must be one plain name (no "/", no control
// character, not blank, not "." or "..") stored under that name, with an unknown size or one a
// double holds exactly, and the listed directory must be its parent.
#include "ftp/KSFTPFileRep.h"
#include "ftp/KSFTPListingParser.h"
#include "model/KSFileSystemRep.h"
#include "util/KSEntryName.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class KSFuzzFileSystem : public KSFileSystemRep {
public:
    KSFuzzFileSystem()
    {
        setSeparatorString(QStringLiteral("/"));
        setSeparatorChar(QLatin1Char('/'));
        setRootRep(KSFileRep::make<KSFTPFileRep>(KSFileType::Directory, QStringLiteral("/"), this));
    }
};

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
    static KSFuzzFileSystem fs;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const int opcode = size > 0 && (data[0] & 0x80) ? KSOperationCode::LoadLinkTarget : KSOperationCode::LoadDirectory;
    for (int style = 1; style <= 10; ++style) {
        KSFileRep& root = *fs.rootRep();
        root.setFileDict(KSFileTable());
        root.setFileType(KSFileType::Directory);
        KSFTPListingOptions options;
        options.style = style;
        options.ownerNameLength = size > 1 ? data[1] % 24 : 0;
        QByteArray listing = input; // cut up in place: each style gets its own copy
        const int result = KSFTPFileRep::parseData(root, listing, opcode, &fs, QStringLiteral("/"), true, options);
        check(result >= 0 && result <= 2, "result out of range", style);
        for (auto it = root.fileDict().cbegin(); it != root.fileDict().cend(); ++it) {
            const KSFileRepPtr& rep = it.value();
            check(rep != nullptr, "null entry", style);
            check(KSEntryName::isSingle(rep->filename()), "unsafe entry name", style);
            check(it.key() == rep->filename(), "entry stored under another name", style);
            check(rep->parent() == &root, "entry outside the listed directory", style);
            check(rep->fSize() >= -1, "negative size", style);
            // A size is unknown, or a whole number a double holds exactly.
            check(rep->fSize() <= 9007199254740992.0 && rep->fSize() == double(qint64(rep->fSize())),
                  "size a double does not hold exactly", style);
            bool blank = true;
            for (const QChar c : rep->filename()) {
                check(c.unicode() >= 0x20 && c.unicode() != 0x7f, "name with a control character", style);
                blank = blank && c == QLatin1Char(' ');
            }
            check(!blank, "blank name", style);
        }
    }
    return 0;
}

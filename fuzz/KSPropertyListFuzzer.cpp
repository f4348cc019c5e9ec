// Reads arbitrary bytes as a property list. Whatever reads successfully must be written,
// read back as the same value, and written again as the same bytes: any difference means the
// writer and the reader disagree about the format.
#include "util/KSPropertyList.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const KSPropertyListResult first = KSPropertyList::read(input);
    if (!first.ok) {
        if (first.value.isValid() || first.line < 1 || first.column < 1 || first.error.isEmpty()) {
            std::fprintf(stderr, "a failed read carries a value or no place: %s\n", qPrintable(first.error));
            std::abort();
        }
        return 0;
    }
    QString error;
    const std::optional<QByteArray> written = KSPropertyList::write(first.value, &error);
    if (!written) {
        std::fprintf(stderr, "a value that was read cannot be written: %s\n", qPrintable(error));
        std::abort();
    }
    const KSPropertyListResult second = KSPropertyList::read(*written);
    if (!second.ok) {
        std::fprintf(stderr, "the written text does not read back: %s\n%s\n", qPrintable(second.error),
                     written->constData());
        std::abort();
    }
    if (!KSPropertyList::isSameValue(first.value, second.value)) {
        std::fprintf(stderr, "the written text reads back as another value:\n%s\n", written->constData());
        std::abort();
    }
    const std::optional<QByteArray> rewritten = KSPropertyList::write(second.value);
    if (!rewritten || *rewritten != *written) {
        std::fprintf(stderr, "writing the same value twice gave different bytes:\n%s\n", written->constData());
        std::abort();
    }
    return 0;
}

// libFuzzer target for the typed-stream reader: whole archives, the sequential reads, and
// a property check: whatever the reader accepts, the writer writes, and reading that
// back and writing it again gives the same bytes.
#include "VLTypedStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    QVariantList all;
    VLTypedStream::decodeAll(bytes, &all);

    VLError error;
    const QVariant root = VLTypedStream::unarchiveObject(bytes, &error);
    if (error.isNull()) {
        VLError writeError;
        const QByteArray again = VLTypedStream::archivedData(root, &writeError);
        if (again.isEmpty())
            std::abort();
        VLError readError;
        const QVariant back = VLTypedStream::unarchiveObject(again, &readError);
        if (!readError.isNull() || VLTypedStream::archivedData(back) != again)
            std::abort();
    }

    // The typed reads a record decoder makes, in a mix decided by the first byte.
    VLTypedStreamReader r(bytes);
    const unsigned pattern = size ? data[0] : 0;
    for (int i = 0; i < 16 && !r.atEnd(); ++i) {
        switch ((pattern >> (i % 8)) & 3) {
        case 0: {
            quint32 v;
            r.readUInt32(&v);
            break;
        }
        case 1: {
            QVariant v;
            r.readObject(&v);
            break;
        }
        case 2: {
            QByteArray s;
            r.readCString(&s);
            break;
        }
        default: {
            QByteArray types;
            QVariantList values;
            r.readNextGroup(&types, &values);
            break;
        }
        }
    }
    return 0;
}

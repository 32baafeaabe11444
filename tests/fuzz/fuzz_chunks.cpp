// Feeds both chunk walkers (over every container), the typed readers and the resource
// fork reader with arbitrary bytes.
#include "VLChunkList.h"
#include "VLFile.h"
#include "VLResourceFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

// One in-memory file for the whole run, rewritten for each input.
int inputDescriptor()
{
    // Made on the first call and kept open for the whole process. A failed creation is kept too:
    // the -1 stays, and each later input then returns early.
    static const int fd = memfd_create("fuzz_chunks", 0);
    return fd;
}

void exerciseReaders(const VLChunk &c)
{
    const uint32_t n = uint32_t(c.data().size());
    // Start, an odd offset, the middle, ten bytes before the end (the last place a whole 80-bit
    // float fits), the end itself, and an offset near the 32-bit limit, where adding a length can
    // wrap: 0xFFFFFFF0 + 16 is 0. With n = 4 the offsets are 0, 1, 2, 0, 4 and 0xFFFFFFF0.
    for (uint32_t o : {0u, 1u, n / 2, n > 10 ? n - 10 : 0u, n, 0xFFFFFFF0u}) {
        (void)c.charValueAtByte(o);
        (void)c.shortValueAtByte(o);
        (void)c.intValueAtByte(o);
        (void)c.longLongValueAtByte(o);
        (void)c.floatValueAtByte(o);
        (void)c.doubleValueAtByte(o);
        (void)c.typeValueAtByte(o);
        (void)c.float80ValueAtByte(o);
        (void)c.pascalStringAtByte(o);
        (void)c.cStringAtByte(o);
        (void)c.stringAtByte(o, 64);
        (void)c.dataAtByte(o, 0xFFFFFFFFu);
    }
    for (uint32_t id = 0; id < 4; ++id)
        (void)c.stringForID(id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = inputDescriptor();
    // Emptying the file first drops the tail a longer earlier input would leave behind the new
    // bytes.
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != ssize_t(size)))
        return 0;
    // The in-memory file has no name on disk, so its descriptor's /proc entry serves as the path.
    const auto file = VLFile::createWithPath(QStringLiteral("/proc/self/fd/%1").arg(fd));
    if (!file)
        return 0;
    const uint32_t formats[] = {VLFourCC("WAVE"), VLFourCC("AIFF"), VLFourCC("WV64"), VLFourCC("CAFF")};
    for (uint32_t format : formats) {
        for (int32_t order : {1, 2}) {
            VLChunkSourceRecord source(format, order);
            source.setFileSize(size);
            const auto a = VLAudioFileChunks::chunksForFile(source, *file);
            const auto b = VLChunkList::chunksForFile(source, *file);
            if (a) {
                for (const auto &c : *a)
                    c->description();
            }
            (void)b;
        }
    }
    // The typed readers over the raw bytes, as a CAF string table among others.
    VLChunk raw;
    raw.setFormat(VLFourCC("CAFF"));
    raw.setType(VLFourCC("strg"));
    raw.data() = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    exerciseReaders(raw);
    // Same bytes and type; only the container format changes for the second pass.
    raw.setFormat(VLFourCC("WAVE"));
    exerciseReaders(raw);

    if (const auto fork = VLResourceFile::createWithData(raw.data())) {
        for (const auto &c : VLAudioFileChunks::chunksForResourceFile(*fork))
            exerciseReaders(*c);
    }
    return 0;
}

/*
 * Turns the chunks of an audio file into arrays of VLChunk objects and answers lookups over them.
 * The source's format code picks a container layout; Walk then goes from header to header, reading
 * sizes in the source's byte order, and builds a chunk from each header it accepts. Sound Designer
 * formats skip the walk and map each resource of a fork to a chunk. The free functions and
 * VLChunkList share this one walker and differ in the WalkRules they hand it. Format and byte
 * order must be set on the source before a walk, and a walk may write a lower file size back to
 * it.
 */
#include "VLChunkList.h"

#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLFile.h"
#include "VLResourceFile.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kJUNK = VLFourCC("JUNK");
constexpr uint32_t kFree = VLFourCC("free");

enum class Container { None, IFF, RIFF, Wave64, CAF };

// REX2 and the Sound Designer codes have no container here, so a walk of them ends with
// UnsupportedFormat. REX1 and RCY do have one, although chunkOfTypeAtPath and VLChunkList turn
// them away before any walk.
Container containerForFormat(uint32_t format)
{
    switch (format) {
    case VLFourCC("AIFF"):
    case VLFourCC("APLL"):
    case VLFourCC("REX1"):
    case VLFourCC("RCY "):
        return Container::IFF;
    case VLFourCC("WAVE"):
    case VLFourCC("ACID"):
        return Container::RIFF;
    case VLFourCC("WV64"):
        return Container::Wave64;
    case VLFourCC("CAFF"):
        return Container::CAF;
    default:
        return Container::None;
    }
}

bool isRIFFFormat(uint32_t f) { return f == VLFourCC("WAVE") || f == VLFourCC("ACID"); }
// Narrower than Container::IFF: an SSND or APPL chunk in a REX1 or RCY walk gets no special
// handling and is loaded like any other body.
bool isAIFFFormat(uint32_t f) { return f == VLFourCC("AIFF") || f == VLFourCC("APLL"); }

// Sample data: only its place and size are kept.
bool bodyIsNeverLoaded(uint32_t format, uint32_t type)
{
    if (type == VLFourCC("data"))
        return isRIFFFormat(format) || format == VLFourCC("WV64") || format == VLFourCC("CAFF");
    return type == VLFourCC("SSND") && isAIFFFormat(format);
}

// With all four false this is the plain walk of VLAudioFileChunks::chunksForFile. The flags change
// which headers are accepted and what is stored, not how sizes are decoded.
struct WalkRules {
    bool skipFreeSpace = false; // JUNK and free make no chunk
    bool stepOverPad = false;   // the pad byte after an odd body that requires one
    bool retryAnywhere = false; // else only right after an odd-sized chunk
    bool headersOnly = false;   // no body is read; every chunk records its length
};

struct Header {
    uint32_t type = 0;
    uint64_t size = 0; // of the body, prefix included
};

// Invalid covers a short read as well as bytes that make no header, and may be retried one byte
// on. ReadFailed means that the file layer reported an error, and it ends the walk.
enum class HeaderResult { Valid, Invalid, ReadFailed };

// How much of a file's start the walk reads in one go.
constexpr qint64 kHeadBytes = 4 * 1024;

// One pass over one file. It borrows the source, file and error pointer, so all must outlive the
// call to run; the position lives in run, while the limits and the head buffer are members shared
// by the helpers.
class Walk {
public:
    Walk(VLChunkSource &source, VLFile &file, WalkRules rules, VLError *error)
        : m_source(source), m_file(file), m_rules(rules), m_error(error), m_format(source.format()),
          m_bigSizes(source.blockSizeByteOrder() == 2)
    {
    }

    // On success *end, when given, is where the walk stopped: the end of the last chunk
    // (past its pad byte where the rules step over it). Up to one header's worth of bytes
    // may follow it before the container's end, never read.
    std::optional<VLChunkArray> run(uint64_t *end = nullptr);

private:
    std::nullopt_t fail(int code)
    {
        VLSetError(m_error, VLAudioFileError::errorWithCode(code, VLAudioFileChunks::verifyingAction()));
        return std::nullopt;
    }
    std::nullopt_t failWith(const VLError &e)
    {
        VLSetError(m_error, e);
        return std::nullopt;
    }
    // Sets an error although the walk goes on, so callers must judge success by the returned
    // optional and not by the error. A later failure replaces this warning, but the source keeps
    // the lowered size.
    void warnSizeAdjusted(uint64_t fileSize)
    {
        m_source.setFileSize(fileSize);
        VLSetError(m_error, VLAudioFileError::errorWithCode(VLAudioFileError::FileSizeAdjusted,
                                                            VLAudioFileChunks::verifyingAction()));
    }
    uint32_t size32(const uint8_t *p) const { return m_bigSizes ? VLByteOrder::loadBE32(p) : VLByteOrder::loadLE32(p); }
    uint64_t size64(const uint8_t *p) const { return m_bigSizes ? VLByteOrder::loadBE64(p) : VLByteOrder::loadLE64(p); }
    // Reads exactly n bytes; a short read is false without an error, a failed one sets
    // m_readError.
    bool readExactly(uint64_t position, void *buffer, qint64 n)
    {
        if (const char *held = inHead(position, uint64_t(n))) {
            std::memcpy(buffer, held, size_t(n));
            return true;
        }
        VLError e;
        const qint64 got = m_file.readBufferFromPosition(buffer, n, qint64(position), &e);
        if (got < 0)
            m_readError = e;
        return got == n;
    }
    // The bytes [position, position + n) when the head holds them whole, else null.
    const char *inHead(uint64_t position, uint64_t n) const
    {
        const uint64_t held = uint64_t(m_head.size());
        return position <= held && n <= held - position ? m_head.constData() + position : nullptr;
    }
    // Up to `length` bytes at `position`, as VLFile::readDataFromPosition answers them.
    QByteArray readData(uint64_t position, uint64_t length, VLError *error)
    {
        if (const char *held = inHead(position, length))
            return QByteArray(held, qsizetype(length));
        return m_file.readDataFromPosition(qint64(position), qint64(length), error);
    }
    HeaderResult readHeader(uint64_t p, Header *header);
    bool makeChunk(uint64_t p, const Header &header, VLChunkArray *chunks);

    VLChunkSource &m_source;
    VLFile &m_file;
    WalkRules m_rules;
    VLError *m_error;
    uint32_t m_format;
    bool m_bigSizes;
    Container m_container = Container::None;
    // Starts as the physical file length. IFF and RIFF lower it to the declared end; Wave64 and
    // CAF leave it alone.
    uint64_t m_length = 0; // L: where the walk must end
    // Set by run before the first readHeader: 8 for IFF and RIFF, 24 for Wave64, 12 for CAF. It
    // must not exceed the 24-byte buffer in readHeader.
    uint64_t m_headerSize = 0;
    // Set by readExactly or makeChunk and not cleared afterwards, so a caller that finds it set
    // must end the walk; otherwise a later short read would be taken for a failed one.
    VLError m_readError;
    // The file's first bytes, read at once: the headers and small chunks of most files lie
    // there, and are then walked from memory rather than with a read each.
    QByteArray m_head;
};

HeaderResult Walk::readHeader(uint64_t p, Header *header)
{
    uint8_t b[24];
    // The length tests come first so that m_length - p cannot wrap and no header is read across
    // the end of the container.
    if (p >= m_length || m_length - p < m_headerSize || !readExactly(p, b, qint64(m_headerSize)))
        return m_readError ? HeaderResult::ReadFailed : HeaderResult::Invalid;
    // The type is read big-endian whatever the order of the sizes, which matches the codes that
    // VLFourCC is compared with. For Wave64 it is the first four bytes of the 16-byte identifier.
    header->type = VLByteOrder::loadBE32(b);
    const uint8_t first = uint8_t(header->type >> 24);
    // This is what exposes a pad byte. If a zero pad precedes "data", the four bytes read are 00
    // 'd' 'a' 't', the header is refused, and run can look again one byte further.
    if (first == 0x00 || first == 0xFF)
        return HeaderResult::Invalid;
    switch (m_container) {
    case Container::IFF:
    case Container::RIFF:
        header->size = size32(b + 4);
        break;
    case Container::Wave64: {
        // The size counts the header itself: less than a header is no chunk.
        const uint64_t raw = size64(b + 16);
        // A raw size of 24 is a valid chunk with an empty body; a raw size of 30 gives a body of
        // 6. Without the test the subtraction would wrap to a huge size.
        if (raw < 24)
            return HeaderResult::Invalid;
        header->size = raw - 24;
        break;
    }
    case Container::CAF: {
        const uint64_t raw = size64(b + 4);
        // An all-ones size means that the body runs to the end of the file. With a length of 1000
        // and a header at 200, the body is 1000 - 212 = 788 bytes, so the next position is exactly
        // 1000.
        header->size = raw == UINT64_MAX ? m_length - (p + m_headerSize) : raw;
        break;
    }
    case Container::None:
        return HeaderResult::Invalid;
    }
    // p + size < L, written so that it cannot wrap (p < L holds here).
    return header->size < m_length - p ? HeaderResult::Valid : HeaderResult::Invalid;
}

bool Walk::makeChunk(uint64_t p, const Header &header, VLChunkArray *chunks)
{
    auto chunk = std::make_shared<VLChunk>();
    chunk->setFormat(m_format);
    chunk->setType(header.type);
    // The position is that of the header, not of the body.
    chunk->setPosition(p);
    if (bodyIsNeverLoaded(m_format, header.type)) {
        chunk->setLength(header.size);
        chunks->push_back(std::move(chunk));
        return true;
    }
    const uint64_t bodyStart = p + m_headerSize;
    uint64_t skip = 0;
    const bool hasCode = (header.type == VLFourCC("LIST") && isRIFFFormat(m_format)) ||
                         (header.type == VLFourCC("APPL") && isAIFFFormat(m_format));
    // The leading code or UUID is moved out of the body into its own field. A WAVE LIST chunk of
    // size 26 therefore yields a subtype and a body of 22 bytes, and a uuid chunk loses 16 bytes
    // in the same way.
    if (hasCode || header.type == VLFourCC("uuid")) {
        const uint64_t prefix = hasCode ? 4 : 16;
        uint8_t b[16];
        // A body too short for its prefix is kept as a chunk with an empty body.
        skip = header.size;
        if (header.size >= prefix && readExactly(bodyStart, b, qint64(prefix))) {
            skip = prefix;
            if (hasCode)
                chunk->setSubtype(VLByteOrder::loadBE32(b));
            else
                chunk->setUUID(VLUUID::fromBytes(b));
        }
        // A short read leaves the chunk with an empty body and goes on; a failed read stops the
        // walk.
        if (m_readError)
            return false;
    }
    // Tested after the prefix is read, so a layout still carries subtypes and UUIDs, and its
    // lengths leave the prefix out just as loaded bodies do.
    if (m_rules.headersOnly) {
        chunk->setLength(header.size - skip);
        chunks->push_back(std::move(chunk));
        return true;
    }
    // The file layer allocates no more than the file holds, whatever the size says.
    VLError e;
    QByteArray body = readData(bodyStart + skip, header.size - skip, &e);
    // Null stands for a failed read. An empty array is not null, so a chunk with no body is kept.
    if (body.isNull()) {
        m_readError = e;
        return false;
    }
    chunk->data() = std::move(body);
    chunks->push_back(std::move(chunk));
    return true;
}

std::optional<VLChunkArray> Walk::run(uint64_t *end)
{
    m_container = containerForFormat(m_format);
    if (m_container == Container::None)
        return fail(VLAudioFileError::UnsupportedFormat);
    VLError lengthError;
    const qint64 fileLength = m_file.length(&lengthError);
    if (fileLength < 0)
        return failWith(lengthError);
    m_length = uint64_t(fileLength);
    // A failed read leaves the head empty: the reads below then meet the error themselves.
    m_head = m_file.readDataFromPosition(0, std::min<qint64>(fileLength, kHeadBytes), nullptr);

    uint64_t p = 0;
    switch (m_container) {
    case Container::IFF:
    case Container::RIFF: {
        uint8_t b[4];
        // The length test also protects the m_length - 8 below from wrapping.
        if (m_length < 8 || !readExactly(4, b, 4))
            return m_readError ? failWith(m_readError) : fail(VLAudioFileError::ChunkVerificationFailed);
        const uint64_t size = size32(b);
        // The declared size leaves out the first 8 bytes. For a file of 1000 bytes, 992 fits
        // exactly, 993 is refused, and 900 moves the end of the walk to 908 with a warning.
        if (size > m_length - 8)
            return fail(VLAudioFileError::FileSizeIncorrect);
        if (size < m_length - 8) {
            m_length = size + 8;
            warnSizeAdjusted(m_length);
        }
        // Skips the container code, the size and the four-byte form type. None of the codes is
        // compared with m_format, so the layout rests on what the source says.
        p = 12;
        m_headerSize = 8;
        break;
    }
    case Container::Wave64: {
        uint8_t b[8];
        if (m_length < 24 || !readExactly(16, b, 8))
            return m_readError ? failWith(m_readError) : fail(VLAudioFileError::ChunkVerificationFailed);
        const uint64_t size = size64(b);
        // Unlike the IFF and RIFF size, this one counts the whole file, so it is compared without
        // subtracting anything.
        if (size > m_length)
            return fail(VLAudioFileError::FileSizeIncorrect);
        // The walk still runs to the physical end of the file.
        if (size < m_length)
            warnSizeAdjusted(size);
        p = 40;
        m_headerSize = 24;
        break;
    }
    case Container::CAF:
        // No overall size is read for CAF, so this layout gives neither FileSizeIncorrect nor the
        // size warning.
        p = 8;
        m_headerSize = 12;
        break;
    case Container::None:
        break;
    }

    VLChunkArray chunks;
    bool retrying = false;
    bool afterOddChunk = false;
    // The first header is tried even when little or nothing is left. Under the plain rules a
    // container without a single chunk therefore fails instead of giving an empty array.
    for (bool first = true;; first = false) {
        // Up to one header's worth of bytes left at the end is never read.
        if (!first && !(p + m_headerSize < m_length))
            break;
        // The step comes after the end test, so a walk that stops while a retry is pending still
        // reports the end of the last chunk, not one byte more.
        if (retrying)
            ++p;
        Header header;
        const HeaderResult result = readHeader(p, &header);
        if (result == HeaderResult::ReadFailed)
            return failWith(m_readError);
        if (result == HeaderResult::Invalid) {
            // One extra byte is the limit: a second miss in a row fails. Under the plain rules
            // even the first miss fails unless the previous chunk had an odd size.
            if (retrying || !(m_rules.retryAnywhere || afterOddChunk))
                return fail(VLAudioFileError::ChunkVerificationFailed);
            retrying = true;
            continue;
        }
        const bool freeSpace = m_rules.skipFreeSpace && (header.type == kJUNK || header.type == kFree);
        if (!freeSpace && !makeChunk(p, header, &chunks))
            return failWith(m_readError);
        // header.size < L - p, so none of this can wrap.
        p += header.size + m_headerSize;
        // A body of 5 bytes with its header at 12 ends at 25; if the type requires an even size,
        // the next header is expected at 26. Skipped free space gets no such step and relies on
        // the retry instead.
        if (m_rules.stepOverPad && !freeSpace && (header.size & 1) &&
            VLChunk::requiresEvenSize(m_format, header.type))
            p += 1;
        if (m_container == Container::Wave64 && (p & 7)) {
            // Wave64 chunks start on 8-byte boundaries; files that ignore it are read
            // where the size alone puts the next header.
            const uint64_t aligned = (p + 7) & ~uint64_t(7);
            Header next;
            // A chunk at 40 with a body of 6 ends at 70, so 72 is probed first. If no valid header
            // is there, p stays at 70 and the next pass reads from that point. The probed header
            // is read again by the loop.
            const HeaderResult r = readHeader(aligned, &next);
            if (r == HeaderResult::ReadFailed)
                return failWith(m_readError);
            if (r == HeaderResult::Valid)
                p = aligned;
        }
        retrying = false;
        afterOddChunk = header.size & 1;
    }
    // readHeader checks the body size against the end without adding the header, so a last chunk
    // can still overshoot. With an end of 100, a chunk at 80 of size 15 passes there, but reaches
    // 103 and fails here.
    if (p > m_length)
        return fail(VLAudioFileError::ChunkVerificationFailed);
    if (end)
        *end = p;
    return chunks;
}

VLChunkArray resourceChunks(const VLResourceFile &file)
{
    VLChunkArray chunks;
    chunks.reserve(file.resources().size());
    for (const VLResource &r : file.resources()) {
        auto chunk = std::make_shared<VLChunk>();
        // SFIL sources get this format code too, so chunks from either kind of fork look alike to
        // later code.
        chunk->setFormat(VLFourCC("SDII"));
        chunk->setType(r.type());
        chunk->setChunkID(r.resourceID());
        chunk->setName(r.name());
        chunk->data() = r.data();
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

bool isSoundDesigner(uint32_t format)
{
    return format == VLFourCC("SDII") || format == VLFourCC("SFIL");
}

bool isWithoutChunks(uint32_t format)
{
    return format == VLFourCC("REX1") || format == VLFourCC("REX2") || format == VLFourCC("RCY ");
}

// Null entries are passed over. The result shares ownership with the list, so it stays valid after
// a temporary list is gone.
template <class Match>
std::shared_ptr<VLChunk> firstMatch(const VLChunkArray &list, Match match)
{
    for (const auto &chunk : list) {
        if (chunk && match(*chunk))
            return chunk;
    }
    return nullptr;
}

} // namespace

// --- The model's chunk operations ---------------------------------------------------------

namespace VLAudioFileChunks {

bool isIFFFormat(uint32_t format)
{
    return containerForFormat(format) == Container::IFF;
}

QString verifyingAction()
{
    return QStringLiteral("Verifying the chunks");
}

std::optional<VLChunkArray> chunksForFile(VLChunkSource &source, VLFile &file, VLError *error, uint64_t *end)
{
    return Walk(source, file, WalkRules{}, error).run(end);
}

VLChunkArray chunksForResourceFile(const VLResourceFile &file)
{
    return resourceChunks(file);
}

std::optional<VLChunkArray> chunkLayoutForFile(VLChunkSource &source, VLFile &file, bool asChunkList, VLError *error)
{
    WalkRules rules;
    // These three must stay in step with the rules in VLChunkList::chunksForFile; otherwise a
    // layout would hold other chunks or positions than the list it is compared with.
    rules.skipFreeSpace = rules.stepOverPad = rules.retryAnywhere = asChunkList;
    rules.headersOnly = true;
    return Walk(source, file, rules, error).run();
}

std::shared_ptr<VLChunk> chunkOfTypeAtPath(VLChunkSource &source, uint32_t type, const QString &path)
{
    const uint32_t format = source.format();
    if (isWithoutChunks(format))
        return nullptr;
    if (isSoundDesigner(format)) {
        const auto fork = VLResourceFile::createWithPath(path);
        return fork ? chunkOfTypeInList(type, resourceChunks(*fork)) : nullptr;
    }
    const auto file = VLFile::createWithPath(path);
    if (!file)
        return nullptr;
    // This is the plain walk, so JUNK and free chunks can be found here although VLChunkList drops
    // them. Its error is discarded, but a lowered file size still reaches the source.
    const auto chunks = chunksForFile(source, *file);
    file->close();
    return chunks ? chunkOfTypeInList(type, *chunks) : nullptr;
}

std::shared_ptr<VLChunk> chunkOfTypeInList(uint32_t type, const VLChunkArray &list)
{
    return firstMatch(list, [&](const VLChunk &c) { return c.type() == type; });
}

std::shared_ptr<VLChunk> chunkOfTypeInList(uint32_t type, uint32_t subtype, const VLChunkArray &list)
{
    // The walk sets a subtype just on LIST chunks of RIFF formats and APPL chunks of AIFF formats
    // whose body holds the four-byte code; other chunks are compared by whatever VLChunk starts
    // with.
    return firstMatch(list, [&](const VLChunk &c) { return c.type() == type && c.subtype() == subtype; });
}

std::shared_ptr<VLChunk> chunkOfTypeChunkIDInList(uint32_t type, int16_t chunkID, const VLChunkArray &list)
{
    // IDs and names are set from resources and not by the walk, so this lookup and the one by name
    // are of use for Sound Designer forks.
    return firstMatch(list, [&](const VLChunk &c) { return c.type() == type && c.chunkID() == chunkID; });
}

std::shared_ptr<VLChunk> chunkOfTypeInList(uint32_t type, const QString &name, const VLChunkArray &list)
{
    return firstMatch(list, [&](const VLChunk &c) {
        // Qt treats a null and an empty QString as equal, so the isNull comparison is needed to
        // keep an unnamed chunk apart from one whose name is empty.
        return c.type() == type && c.name().isNull() == name.isNull() && c.name() == name;
    });
}

std::shared_ptr<VLChunk> chunkWithUUIDInList(const VLUUID &uuid, const VLChunkArray &list)
{
    return firstMatch(list, [&](const VLChunk &c) {
        // A uuid chunk with fewer than 16 bytes was never given a UUID, so its presence is tested
        // before it is dereferenced.
        return c.type() == VLFourCC("uuid") && c.uuid() && *c.uuid() == uuid;
    });
}

} // namespace VLAudioFileChunks

// --- VLChunkList ----------------------------------------------------------------------------

std::shared_ptr<VLChunkList> VLChunkList::chunkListForAudioFile(VLChunkSource &audioFile, VLError *error,
                                                                VLFile *firstFile)
{
    auto list = std::make_shared<VLChunkList>();
    if (isWithoutChunks(audioFile.format()))
        return list;
    // On failure the arrays already read are dropped with the list, so callers never receive part
    // of a set.
    if (!list->readFiles(audioFile, error, firstFile))
        return nullptr;
    return list;
}

bool VLChunkList::readFiles(VLChunkSource &source, VLError *error, VLFile *firstFile)
{
    const VLAudioFilename *filename = source.filename();
    if (!filename)
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::InitializationFailed,
                                                                 VLAudioFileChunks::verifyingAction()));
    m_audioFile = &source;
    // Clears m_audioFile on every way out, including the early returns, so the list keeps no
    // pointer to a source that may be destroyed before it.
    struct Release {
        VLChunkSource *&source;
        ~Release() { source = nullptr; }
    } release{m_audioFile};
    const uint32_t format = source.format();
    const uint32_t files = filename->numberOfFiles();
    // Held back until all files are read. If several walks warn, the last warning is the one
    // reported.
    VLError warning;
    for (uint32_t i = 0; i < files; ++i) {
        const QString path = filename->pathForChannel(i);
        if (isSoundDesigner(format)) {
            const auto fork = VLResourceFile::createWithPath(path, error);
            if (!fork)
                return false;
            m_list.push_back(resourceChunks(*fork));
            continue;
        }
        // The caller's open first file saves opening it again; the caller closes it.
        const auto file = i == 0 && firstFile ? nullptr : VLFile::createWithPath(path, error);
        if (!file && !(i == 0 && firstFile))
            return false;
        VLError walkError;
        // Inside the class this name means VLChunkList's own walk, with free space skipped and
        // retries allowed, not the plain one in VLAudioFileChunks.
        auto chunks = chunksForFile(source, file ? *file : *firstFile, &walkError);
        if (file)
            file->close();
        if (!chunks)
            return VLSetError(error, walkError);
        if (walkError)
            warning = walkError;
        m_list.push_back(std::move(*chunks));
    }
    if (warning)
        VLSetError(error, warning);
    return true;
}

std::optional<VLChunkArray> VLChunkList::chunksForFile(VLChunkSource &audioFile, VLFile &file, VLError *error,
                                                       uint64_t *end)
{
    WalkRules rules;
    // The rules depend on each other: an odd-sized JUNK chunk gets no pad step, so the header
    // behind its pad byte is found through retryAnywhere.
    rules.skipFreeSpace = true;
    rules.stepOverPad = true;
    rules.retryAnywhere = true;
    return Walk(audioFile, file, rules, error).run(end);
}

VLChunkArray VLChunkList::chunksForResourceFile(const VLResourceFile &file)
{
    return resourceChunks(file);
}

QString VLChunkList::description() const
{
    QStringList files;
    for (const VLChunkArray &chunks : m_list) {
        QStringList items;
        // Each pattern is filled by a single arg call, so a percent sign inside a chunk's
        // description is not taken for a placeholder.
        for (const auto &c : chunks)
            items << (c ? c->description() : QStringLiteral("(null)"));
        files << QStringLiteral("(\n    %1\n)").arg(items.join(QStringLiteral(",\n    ")));
    }
    return QStringLiteral("(\n%1\n)").arg(files.join(QStringLiteral(",\n")));
}

// The mark is set on the shared chunk object, so it also shows through pointers that earlier
// lookups or unusedChunks handed out.
void VLChunkList::usedChunkOfType(uint32_t type)
{
    for (VLChunkArray &chunks : m_list)
        for (auto &c : chunks)
            if (c && c->type() == type)
                c->setIsUsed(true);
}

void VLChunkList::usedChunkOfType(uint32_t type, uint32_t subtype)
{
    for (VLChunkArray &chunks : m_list)
        for (auto &c : chunks)
            if (c && c->type() == type && c->subtype() == subtype)
                c->setIsUsed(true);
}

// JUNK and free chunks of walked files never entered the list, so they do not turn up here as
// unused.
VLChunkArray VLChunkList::unusedChunks() const
{
    VLChunkArray out;
    for (const VLChunkArray &chunks : m_list)
        for (const auto &c : chunks)
            if (c && !c->used())
                out.push_back(c);
    return out;
}

std::shared_ptr<VLChunk> VLChunkList::chunkOfTypeInFileIndex(uint32_t type, size_t fileIndex) const
{
    const VLChunkArray *f = fileAt(fileIndex);
    return f ? VLAudioFileChunks::chunkOfTypeInList(type, *f) : nullptr;
}

std::shared_ptr<VLChunk> VLChunkList::chunkOfTypeInFileIndex(uint32_t type, uint32_t subtype, size_t fileIndex) const
{
    const VLChunkArray *f = fileAt(fileIndex);
    return f ? VLAudioFileChunks::chunkOfTypeInList(type, subtype, *f) : nullptr;
}

std::shared_ptr<VLChunk> VLChunkList::chunkOfTypeChunkIDInFileIndex(uint32_t type, int16_t chunkID,
                                                                     size_t fileIndex) const
{
    const VLChunkArray *f = fileAt(fileIndex);
    return f ? VLAudioFileChunks::chunkOfTypeChunkIDInList(type, chunkID, *f) : nullptr;
}

std::shared_ptr<VLChunk> VLChunkList::chunkOfTypeInFileIndex(uint32_t type, const QString &name,
                                                              size_t fileIndex) const
{
    const VLChunkArray *f = fileAt(fileIndex);
    return f ? VLAudioFileChunks::chunkOfTypeInList(type, name, *f) : nullptr;
}

std::shared_ptr<VLChunk> VLChunkList::chunkWithUUIDInFileIndex(const VLUUID &uuid, size_t fileIndex) const
{
    const VLChunkArray *f = fileAt(fileIndex);
    return f ? VLAudioFileChunks::chunkWithUUIDInList(uuid, *f) : nullptr;
}

/*
 * Reads and writes the resources that belong to a file, kept in a sidecar next to it that is
 * either an AppleDouble container or a bare resource fork, or held only in memory. Loading unwraps
 * the container, keeps its other entries aside and parses the fork into a list of resources. Edits
 * change that list and then go through commit, which rebuilds the fork and, for a file on disk,
 * replaces the sidecar; if that fails, the old list comes back. A sidecar is written back in the
 * form it was read in.
 */
#include "VLResourceFile.h"

#include "VLFile.h"
#include "VLTextEncoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

namespace {

const QString kReadAction = QStringLiteral("Reading the resource fork");
const QString kWriteAction = QStringLiteral("Writing the resource fork");

constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleDoubleVersion1 = 0x00010000;
constexpr uint32_t kAppleDoubleVersion2 = 0x00020000;
constexpr uint32_t kResourceForkEntry = 2;
constexpr uint32_t kFinderInfoEntry = 9;
constexpr qsizetype kFinderInfoSize = 32;
constexpr qsizetype kAppleDoubleHeaderSize = 26; // magic, version, filler, entry count
constexpr qsizetype kAppleDoubleEntrySize = 12;

constexpr qsizetype kForkHeaderSize = 16;
constexpr qsizetype kForkDataStart = 256; // header plus the reserved system and application bytes
// A copy of the 16-byte fork header, a 4-byte handle, then four 16-bit fields: file reference,
// attributes, type list offset and name list offset.
constexpr qsizetype kMapHeaderSize = 28;
constexpr qsizetype kTypeEntrySize = 8;
// ID (2 bytes), name offset (2), attributes (1), data offset (3) and a handle (4).
constexpr qsizetype kReferenceSize = 12;
constexpr uint16_t kNoName = 0xFFFF;
constexpr uint16_t kMapChangedAttribute = 0x0020;

// No real sidecar comes near this: a fork holds at most 16 MiB of data and a 64 KiB
// map. Larger files are refused before anything is read.
constexpr qint64 kMaximumSidecarSize = 64 * 1024 * 1024;

// Code -5 marks bad contents. Failing to open or read the sidecar gives -2, and a refusal to
// change or build the fork gives -3.
VLError damaged(const QString &why)
{
    return VLError::errorWithReason(-5, kReadAction,
                                    QStringLiteral("The resource fork is damaged: %1.").arg(why));
}

// Bounds-checked big-endian reads over a byte array.
class Reader {
public:
    // Borrows the array's memory, so the array must outlive the reader and stay unmodified. The
    // read methods check nothing themselves; the range must have been confirmed with has() or an
    // equivalent test first.
    explicit Reader(const QByteArray &bytes) : m_p(reinterpret_cast<const uint8_t *>(bytes.constData())), m_n(bytes.size()) {}

    bool has(qint64 offset, qint64 length) const
    {
        // Compares with the bytes left after offset instead of adding offset and length, so the
        // sum cannot overflow.
        return offset >= 0 && length >= 0 && offset <= m_n && length <= m_n - offset;
    }
    uint8_t u8(qint64 o) const { return m_p[o]; }
    uint16_t u16(qint64 o) const { return uint16_t((m_p[o] << 8) | m_p[o + 1]); }
    uint32_t u24(qint64 o) const { return (uint32_t(m_p[o]) << 16) | (uint32_t(m_p[o + 1]) << 8) | m_p[o + 2]; }
    uint32_t u32(qint64 o) const { return (uint32_t(u16(o)) << 16) | u16(o + 2); }

private:
    const uint8_t *m_p;
    qint64 m_n;
};

void putU16(QByteArray &b, uint16_t v)
{
    b.append(char(v >> 8));
    b.append(char(v));
}

void putU24(QByteArray &b, uint32_t v)
{
    b.append(char(v >> 16));
    b.append(char(v >> 8));
    b.append(char(v));
}

void putU32(QByteArray &b, uint32_t v)
{
    putU16(b, uint16_t(v >> 16));
    putU16(b, uint16_t(v));
}

// Collects the result of a parse, so that the file object's own resources change only once the
// whole fork has proved readable.
struct ParsedFork {
    std::vector<VLResource> resources;
    uint16_t attributes = 0;
    QByteArray headerReserved;
};

// Reads a classic resource fork. Every offset and count is checked against the
// bytes; reference lists that overlap, so that more references are claimed than the
// map can hold, and resource data claimed more than once beyond the data area's size,
// are damage.
bool parseFork(const QByteArray &fork, ParsedFork *out, QString *why)
{
    out->resources.clear();
    if (fork.isEmpty())
        return true; // an empty fork has no resources
    const Reader r(fork);
    if (!r.has(0, kForkHeaderSize))
        return *why = QStringLiteral("the header is cut short"), false;

    // The file's 32-bit values are widened to 64 bits, so the sums of offsets and lengths below
    // cannot wrap around and slip past a bounds check.
    const qint64 dataOffset = r.u32(0);
    const qint64 mapOffset = r.u32(4);
    const qint64 dataLength = r.u32(8);
    const qint64 mapLength = r.u32(12);
    if (!r.has(dataOffset, dataLength))
        return *why = QStringLiteral("the resource data lies beyond the end"), false;
    if (!r.has(mapOffset, mapLength))
        return *why = QStringLiteral("the resource map lies beyond the end"), false;
    if (mapLength < kMapHeaderSize)
        return *why = QStringLiteral("the resource map is too short"), false;
    // When the data starts at 256 or later, the bytes from 16 to 255 belong to neither header nor
    // data and are kept for rewriting. The range check above guarantees that all 240 exist, the
    // exact size buildFork asks for before it reuses them.
    if (dataOffset >= kForkDataStart)
        out->headerReserved = fork.mid(kForkHeaderSize, kForkDataStart - kForkHeaderSize);

    const qint64 map = mapOffset;
    // Attributes sit at 22 (16 for the header copy, 4 for the handle, 2 for the file reference),
    // followed by the two list offsets, which count from the start of the map.
    out->attributes = r.u16(map + 22);
    const qint64 typeList = map + r.u16(map + 24);
    const qint64 nameList = map + r.u16(map + 26);
    const qint64 mapEnd = map + mapLength;
    if (typeList + 2 > mapEnd)
        return *why = QStringLiteral("the type list lies outside the map"), false;

    // Counts are stored minus one: 0xFFFF is an empty list.
    const qint64 typeCount = (r.u16(typeList) + 1) & 0xFFFF;
    if (typeList + 2 + typeCount * kTypeEntrySize > mapEnd)
        return *why = QStringLiteral("the type list lies outside the map"), false;

    // Each reference takes 12 bytes, so a map of 64 bytes has room for at most 5. Without this cap
    // many types could point at one long list and make a small file expand into a huge number of
    // resources.
    const qint64 maximumReferences = mapLength / kReferenceSize;
    qint64 totalReferences = 0;
    qint64 claimedData = 0;
    QHash<qint64, QByteArray> dataAt; // resources sharing an offset share the bytes

    for (qint64 t = 0; t < typeCount; ++t) {
        const qint64 entry = typeList + 2 + t * kTypeEntrySize;
        const uint32_t type = r.u32(entry);
        // The mask makes the stored 0xFFFF wrap to 0 while a stored 0 means one reference.
        const qint64 count = (r.u16(entry + 4) + 1) & 0xFFFF;
        // Reference lists are located from the start of the type list, not from the start of the
        // map.
        const qint64 references = typeList + r.u16(entry + 6);
        if (references + count * kReferenceSize > mapEnd)
            return *why = QStringLiteral("a reference list lies outside the map"), false;
        totalReferences += count;
        if (totalReferences > maximumReferences)
            return *why = QStringLiteral("the reference lists overlap"), false;

        for (qint64 i = 0; i < count; ++i) {
            const qint64 ref = references + i * kReferenceSize;
            const auto id = int16_t(r.u16(ref));
            const uint16_t nameOffset = r.u16(ref + 2);
            const uint8_t attributes = r.u8(ref + 4);
            // The 24-bit offset counts from the start of the data area and leads to a 4-byte
            // length, with the resource's bytes after it.
            const qint64 at = dataOffset + r.u24(ref + 5);

            QString name;
            if (nameOffset != kNoName) {
                const qint64 n = nameList + nameOffset;
                if (n < map || n >= mapEnd)
                    return *why = QStringLiteral("a resource name lies outside the map"), false;
                // libsndfile counts its names two bytes long, so the last one runs past
                // the map: it is cut at the map's end rather than failing the fork.
                const QByteArray raw = fork.mid(n + 1, std::min<qint64>(r.u8(n), mapEnd - n - 1));
                name = VLTextEncoding::decode(raw, VLEightBitEncoding::MacRoman);
                // A null string means "no name" here, so a name that is present but decodes to
                // null becomes an empty, non-null string.
                if (name.isNull())
                    name = QStringLiteral("");
            }

            // The length field itself must fit before it is read; the check after it then covers
            // the bytes that it promises.
            if (at + 4 > dataOffset + dataLength)
                return *why = QStringLiteral("resource data lies outside the data area"), false;
            const qint64 length = r.u32(at);
            if (length > dataOffset + dataLength - at - 4)
                return *why = QStringLiteral("resource data lies outside the data area"), false;
            auto cached = dataAt.constFind(at);
            QByteArray data;
            if (cached != dataAt.constEnd()) {
                data = cached.value();
            } else {
                // Only the first use of an offset is charged, with its length field included. In a
                // data area of 20 bytes, blocks of 8 bytes at offsets 0 and 4 each fit alone, but
                // together they claim 12 + 12 = 24 and are refused. This keeps the copied data no
                // larger than the data area.
                claimedData += 4 + length;
                if (claimedData > dataLength)
                    return *why = QStringLiteral("resource data overlaps"), false;
                data = fork.mid(at + 4, length);
                dataAt.insert(at, data);
            }
            out->resources.emplace_back(type, id, data, name, attributes);
        }
    }
    return true;
}

// The names as written: composed first (so that a decomposed "é" still finds its
// byte), then Mac OS Roman, at most 255 bytes.
QByteArray pascalName(const QString &name)
{
    QByteArray bytes = VLTextEncoding::encode(name.normalized(QString::NormalizationForm_C),
                                              VLEightBitEncoding::MacRoman);
    // The length goes into a single byte in front of the text, hence the limit.
    bytes.truncate(255);
    bytes.prepend(char(bytes.size()));
    return bytes;
}

// Lays out a complete fork: header, reserved bytes, data, then the map with its type list,
// reference lists and names. The output is assigned only at the very end, so a failure leaves it
// as it was.
bool buildFork(const std::vector<VLResource> &resources, uint16_t attributes,
               const QByteArray &headerReserved, QByteArray *out, VLError *error)
{
    // Resources of one type stand together, types in order of first appearance.
    std::vector<uint32_t> types;
    // Runs parallel to types: the same index gives a type and its resources. The pointers refer
    // into the caller's vector, which must not change during the build.
    std::vector<std::vector<const VLResource *>> byType;
    for (const VLResource &res : resources) {
        auto it = std::find(types.begin(), types.end(), res.type());
        if (it == types.end()) {
            types.push_back(res.type());
            byType.emplace_back();
            // push_back may have moved the array, so the iterator is taken afresh before it is
            // used to compute an index.
            it = types.end() - 1;
        }
        byType[size_t(it - types.begin())].push_back(&res);
    }
    auto tooLarge = [error](const QString &what) {
        return VLSetError(error, VLError::errorWithReason(
                                     -3, kWriteAction,
                                     QStringLiteral("The resources do not fit in a resource fork (%1).").arg(what)));
    };
    if (types.size() > 0x10000)
        return tooLarge(QStringLiteral("too many types"));

    const qint64 typeListSize = 2 + qint64(types.size()) * kTypeEntrySize;
    // The sizes of the type and reference lists are known from the counts alone, so the name
    // list's position is fixed before anything is written. It must fit in 16 bits: with a single
    // type it is 28 + 2 + 8 + 12 per resource, which allows 5458 resources. The reference list
    // offsets are smaller still, so this check covers them too.
    const qint64 nameListOffset = kMapHeaderSize + typeListSize + qint64(resources.size()) * kReferenceSize;
    if (nameListOffset > 0xFFFF)
        return tooLarge(QStringLiteral("too many resources"));

    QByteArray data;
    QByteArray typeList;
    QByteArray referenceLists;
    QByteArray names;
    putU16(typeList, uint16_t(types.size() - 1)); // 0xFFFF for none
    qint64 referencesSoFar = 0;
    for (size_t t = 0; t < types.size(); ++t) {
        const auto &list = byType[t];
        if (list.size() > 0x10000)
            return tooLarge(QStringLiteral("too many resources of one type"));
        putU32(typeList, types[t]);
        putU16(typeList, uint16_t(list.size() - 1));
        // Offset of this type's list from the start of the type list. With two types the type list
        // takes 18 bytes, so the first list is at 18 and, if it has 3 references, the second is at
        // 18 + 36 = 54.
        putU16(typeList, uint16_t(typeListSize + referencesSoFar * kReferenceSize));
        referencesSoFar += qint64(list.size());
        for (const VLResource *res : list) {
            const qint64 dataAt = data.size();
            // The reference stores the start of the data in 24 bits, so a resource may not begin
            // past 0xFFFFFF.
            if (dataAt > 0xFFFFFF || qint64(res->data().size()) > 0xFFFFFF)
                return tooLarge(QStringLiteral("more than 16 MiB of data"));
            putU32(data, uint32_t(res->data().size()));
            data += res->data();

            // A negative ID is stored as its 16-bit pattern, -1 as 0xFFFF, and parseFork casts it
            // back to int16_t.
            putU16(referenceLists, uint16_t(res->resourceID()));
            if (res->hasName()) {
                // Offset 0xFFFF already means "no name", so a name can start at 0xFFFE at the
                // latest.
                if (names.size() >= kNoName)
                    return tooLarge(QStringLiteral("too many names"));
                // The offset must be taken before the name is appended, while the size of names is
                // still the place where this one will begin.
                putU16(referenceLists, uint16_t(names.size()));
                names += pascalName(res->name());
            } else {
                putU16(referenceLists, kNoName);
            }
            referenceLists.append(char(res->attributes()));
            putU24(referenceLists, uint32_t(dataAt));
            putU32(referenceLists, 0); // handle, meaningful only in memory
        }
    }
    if (qint64(data.size()) > 0x7FFFFFFF - kForkDataStart)
        return tooLarge(QStringLiteral("more than 16 MiB of data"));

    const qint64 mapLength = nameListOffset + names.size();
    // The map follows the data directly. A fork without resources has its map at 256, with 28 + 2
    // = 30 bytes, and so is 286 bytes long.
    const qint64 mapOffset = kForkDataStart + data.size();

    QByteArray header;
    putU32(header, uint32_t(kForkDataStart));
    putU32(header, uint32_t(mapOffset));
    putU32(header, uint32_t(data.size()));
    putU32(header, uint32_t(mapLength));

    QByteArray fork = header;
    if (headerReserved.size() == kForkDataStart - kForkHeaderSize)
        fork += headerReserved;
    else
        fork += QByteArray(kForkDataStart - kForkHeaderSize, '\0');
    fork += data;
    fork += header; // the map begins with a copy of the header
    putU32(fork, 0); // next map handle
    putU16(fork, 0); // file reference number
    // Attributes are carried over as they were read, except for the map-changed bit, which is
    // always cleared in the written fork.
    putU16(fork, uint16_t(attributes & ~kMapChangedAttribute));
    putU16(fork, uint16_t(kMapHeaderSize));
    putU16(fork, uint16_t(nameListOffset));
    fork += typeList;
    fork += referenceLists;
    fork += names;
    *out = fork;
    return true;
}

} // namespace

// Keeps the folder and prefixes the file's name, so "/a/b.txt" gives "/a/._b.txt".
QString VLResourceFile::sidecarPathForPath(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(QStringLiteral("._") + info.fileName());
}

// A missing sidecar is no failure: the result is an object without resources. Null comes back only
// when a sidecar exists but cannot be read or parsed.
std::shared_ptr<VLResourceFile> VLResourceFile::createWithPath(const QString &path, VLError *error)
{
    std::shared_ptr<VLResourceFile> file(new VLResourceFile);
    file->m_path = path;
    file->m_sidecarPath = sidecarPathForPath(path);
    if (!file->readSidecar(error))
        return nullptr;
    return file;
}

// The object has no path, so later changes stay in memory. Empty bytes are accepted and count as a
// raw fork without resources.
std::shared_ptr<VLResourceFile> VLResourceFile::createWithData(const QByteArray &bytes, VLError *error)
{
    std::shared_ptr<VLResourceFile> file(new VLResourceFile);
    file->m_inMemory = true;
    file->m_hasFork = true;
    if (bytes.size() > kMaximumSidecarSize) {
        VLSetError(error, damaged(QStringLiteral("the file is far too large")));
        return nullptr;
    }
    if (!file->parseSidecar(bytes, error))
        return nullptr;
    return file;
}

// Anything already at the sidecar's path counts as success and is neither opened nor checked.
// Otherwise a sidecar without resources is written.
bool VLResourceFile::createResourceFileAtPath(const QString &path, VLError *error)
{
    const QString sidecar = sidecarPathForPath(path);
    if (QFileInfo::exists(sidecar))
        return true;
    std::shared_ptr<VLResourceFile> file(new VLResourceFile);
    file->m_path = path;
    file->m_sidecarPath = sidecar;
    return file->write(error);
}

bool VLResourceFile::readSidecar(VLError *error)
{
    QFile f(m_sidecarPath);
    if (!f.exists())
        return true; // no fork yet: empty, written as AppleDouble when it changes
    if (!f.open(QIODevice::ReadOnly)) {
        return VLSetError(error, VLError::errorWithReason(-2, kReadAction,
                                                          QStringLiteral("%1 (%2)").arg(f.errorString(), m_sidecarPath)));
    }
    if (f.size() > kMaximumSidecarSize)
        return VLSetError(error, damaged(QStringLiteral("the file is far too large")));
    // QIODevice::read allocates all it is allowed before reading: ask for what is there
    // (one byte more shows a file that grew past the limit meanwhile).
    const QByteArray bytes = f.read(std::min<qint64>(f.size(), kMaximumSidecarSize) + 1);
    // This form of read returns only the bytes and has no way to report failure, so the device's
    // error state must be asked, or a partial read would pass for a damaged fork.
    if (f.error() != QFileDevice::NoError) {
        return VLSetError(error, VLError::errorWithReason(-2, kReadAction,
                                                          QStringLiteral("%1 (%2)").arg(f.errorString(), m_sidecarPath)));
    }
    if (bytes.size() > kMaximumSidecarSize)
        return VLSetError(error, damaged(QStringLiteral("the file is far too large")));
    m_hasFork = true;
    return parseSidecar(bytes, error);
}

// Expects a fresh object: entries are appended to m_entries and the fork's index is its position
// in the table, which would not match if entries were already there. On failure the container
// fields may already be filled, so the callers that create the object drop it.
bool VLResourceFile::parseSidecar(const QByteArray &bytes, VLError *error)
{
    const Reader r(bytes);
    QByteArray fork;
    // Anything without a known magic and version is taken as a raw fork, and it is then parseFork
    // that decides whether the bytes make sense.
    const bool isAppleDouble = r.has(0, 8) && r.u32(0) == kAppleDoubleMagic &&
                               (r.u32(4) == kAppleDoubleVersion2 || r.u32(4) == kAppleDoubleVersion1);
    if (isAppleDouble) {
        if (!r.has(0, kAppleDoubleHeaderSize))
            return VLSetError(error, damaged(QStringLiteral("the AppleDouble header is cut short")));
        const qint64 count = r.u16(24);
        if (!r.has(kAppleDoubleHeaderSize, count * kAppleDoubleEntrySize))
            return VLSetError(error, damaged(QStringLiteral("the AppleDouble entry table is cut short")));
        m_appleDouble = true;
        // Magic, version and filler are kept as read and written back unchanged; the entry count
        // that follows them is computed anew on writing.
        m_appleDoubleHeader = bytes.left(24);
        for (qint64 i = 0; i < count; ++i) {
            const qint64 at = kAppleDoubleHeaderSize + i * kAppleDoubleEntrySize;
            SidecarEntry e;
            e.id = r.u32(at);
            e.offset = r.u32(at + 4);
            const qint64 length = r.u32(at + 8);
            if (!r.has(e.offset, length))
                return VLSetError(error, damaged(QStringLiteral("an AppleDouble entry lies beyond the end")));
            // Only the first resource fork entry is parsed. Its place in the list is kept but its
            // bytes stay empty, since they are rebuilt from the resources on writing. Further
            // entries with the same ID are preserved as opaque bytes. A container with no such
            // entry leaves the fork empty, which parses as no resources.
            if (e.id == kResourceForkEntry && m_forkEntryIndex < 0) {
                m_forkEntryIndex = int(i);
                fork = bytes.mid(e.offset, length);
            } else {
                e.bytes = bytes.mid(e.offset, length);
            }
            m_entries.push_back(std::move(e));
        }
    } else {
        // A raw fork stored under the sidecar's name.
        m_appleDouble = false;
        fork = bytes;
    }

    ParsedFork parsed;
    QString why;
    if (!parseFork(fork, &parsed, &why))
        return VLSetError(error, damaged(why));
    m_resources = std::move(parsed.resources);
    m_forkAttributes = parsed.attributes;
    m_headerReserved = parsed.headerReserved;
    return true;
}

// The folder must be writable even when the sidecar is, because write() creates a staged file
// there and renames it. An object in memory answers false although it still accepts changes.
bool VLResourceFile::isWritable() const
{
    if (m_inMemory || (m_forkAttributes & kReadOnlyMapAttribute))
        return false;
    const QFileInfo sidecar(m_sidecarPath);
    const QFileInfo folder(sidecar.absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        return false;
    return !sidecar.exists() || sidecar.isWritable();
}

QList<uint32_t> VLResourceFile::types() const
{
    QList<uint32_t> out;
    for (const VLResource &r : m_resources) {
        if (!out.contains(r.type()))
            out.append(r.type());
    }
    return out;
}

// The pointer leads into m_resources, so it must not be kept across an add, a remove or a change,
// even one that fails and is rolled back.
const VLResource *VLResourceFile::resourceWithType(uint32_t type, int16_t resourceID) const
{
    for (const VLResource &r : m_resources) {
        if (r.type() == type && r.resourceID() == resourceID)
            return &r;
    }
    return nullptr;
}

// The first match in list order wins when several resources share a name. Resources without a name
// never match, not even an empty one.
const VLResource *VLResourceFile::resourceWithName(uint32_t type, const QString &name) const
{
    for (const VLResource &r : m_resources) {
        if (r.type() == type && r.hasName() && r.name() == name)
            return &r;
    }
    return nullptr;
}

std::vector<VLResource> VLResourceFile::resourcesOfType(uint32_t type) const
{
    std::vector<VLResource> out;
    for (const VLResource &r : m_resources) {
        if (r.type() == type)
            out.push_back(r);
    }
    return out;
}

// Type and ID together identify a resource. An existing one is replaced where it stands; the
// caller must commit afterwards.
void VLResourceFile::insertResource(const VLResource &resource)
{
    auto same = std::find_if(m_resources.begin(), m_resources.end(), [&](const VLResource &r) {
        return r.type() == resource.type() && r.resourceID() == resource.resourceID();
    });
    if (same != m_resources.end()) {
        *same = resource;
        return;
    }
    // After the last of its type, so that memory keeps the order the file will have.
    auto lastOfType = std::find_if(m_resources.rbegin(), m_resources.rend(),
                                   [&](const VLResource &r) { return r.type() == resource.type(); });
    // The base of a reverse iterator is one position past the element it refers to, so adding A3
    // to A1, A2, B1 gives A1, A2, A3, B1.
    if (lastOfType == m_resources.rend())
        m_resources.push_back(resource);
    else
        m_resources.insert(lastOfType.base(), resource);
}

bool VLResourceFile::addResource(const VLResource &resource, VLError *error)
{
    return addResources({resource}, error);
}

// The whole batch is built and written once, and it succeeds or is undone as a unit. If a type and
// ID occur twice in it, the later resource wins. The read-only attribute of the map blocks files
// on disk but not objects in memory.
bool VLResourceFile::addResources(const std::vector<VLResource> &resources, VLError *error)
{
    if (!m_inMemory && (m_forkAttributes & kReadOnlyMapAttribute)) {
        return VLSetError(error, VLError::errorWithReason(-3, kWriteAction,
                                                          QStringLiteral("The resource map is read-only.")));
    }
    std::vector<VLResource> previous = m_resources;
    for (const VLResource &r : resources)
        insertResource(r);
    return commit(std::move(previous), error);
}

bool VLResourceFile::removeResource(uint32_t type, int16_t resourceID, VLError *error)
{
    auto it = std::find_if(m_resources.begin(), m_resources.end(), [&](const VLResource &r) {
        return r.type() == type && r.resourceID() == resourceID;
    });
    // Tested before the read-only attribute: removing something absent succeeds even on a
    // read-only map, and nothing is written.
    if (it == m_resources.end())
        return true;
    if (!m_inMemory && (m_forkAttributes & kReadOnlyMapAttribute)) {
        return VLSetError(error, VLError::errorWithReason(-3, kWriteAction,
                                                          QStringLiteral("The resource map is read-only.")));
    }
    std::vector<VLResource> previous = m_resources;
    m_resources.erase(it);
    return commit(std::move(previous), error);
}

bool VLResourceFile::changeResources(const std::vector<ResourceKey> &removed,
                                     const std::vector<VLResource> &added, VLError *error)
{
    if (!m_inMemory && (m_forkAttributes & kReadOnlyMapAttribute)) {
        return VLSetError(error, VLError::errorWithReason(-3, kWriteAction,
                                                          QStringLiteral("The resource map is read-only.")));
    }
    std::vector<VLResource> previous = m_resources;
    // Removal comes first, so a key in both lists ends up with the added resource, placed after
    // the others of its type instead of in its old position. Keys that match nothing are skipped.
    for (const ResourceKey &k : removed)
        std::erase_if(m_resources, [&](const VLResource &r) { return r.type() == k.type && r.resourceID() == k.resourceID; });
    for (const VLResource &r : added)
        insertResource(r);
    return commit(std::move(previous), error);
}

// Takes the list as it was before the edit, so callers must copy m_resources before touching it.
// When building or writing fails, that copy is put back and memory again agrees with the sidecar
// still on disk.
bool VLResourceFile::commit(std::vector<VLResource> &&previous, VLError *error)
{
    bool ok;
    if (m_inMemory) {
        QByteArray ignored;
        ok = forkData(&ignored, error); // still refuse what could never be written
    } else {
        ok = write(error);
    }
    if (!ok)
        m_resources = std::move(previous);
    return ok;
}

bool VLResourceFile::forkData(QByteArray *out, VLError *error) const
{
    QByteArray fork;
    if (!buildFork(m_resources, m_forkAttributes, m_headerReserved, &fork, error))
        return false;
    // A null output is allowed and turns the call into a check that the resources fit in a fork.
    if (out)
        *out = fork;
    return true;
}

// Other entries keep their offsets when the (possibly longer) entry table leaves room,
// because some writers store absolute offsets inside them; the fork goes last, where
// it may grow. Otherwise they are packed after the table in their original order.
QByteArray VLResourceFile::sidecarBytes(const QByteArray &fork)
{
    if (!m_appleDouble)
        return fork;
    if (m_appleDoubleHeader.size() != 24) {
        m_appleDoubleHeader.clear();
        putU32(m_appleDoubleHeader, kAppleDoubleMagic);
        putU32(m_appleDoubleHeader, kAppleDoubleVersion2);
        m_appleDoubleHeader += QByteArray(16, '\0');
    }
    // A new sidecar gets the usual layout: Finder information, then the fork at 0x52,
    // where readers that do not walk the entry table look for it.
    if (m_forkEntryIndex < 0 && m_entries.empty()) {
        SidecarEntry info;
        info.id = kFinderInfoEntry;
        // With two entries the table ends at 26 + 24 = 50, and 32 bytes of Finder information
        // bring the fork to 82, which is 0x52.
        info.offset = uint32_t(kAppleDoubleHeaderSize + 2 * kAppleDoubleEntrySize);
        info.bytes = QByteArray(kFinderInfoSize, '\0');
        m_entries.push_back(info);
    }
    // A container read without a fork gets an entry for it at the end of the table, which makes
    // the table 12 bytes longer.
    if (m_forkEntryIndex < 0) {
        SidecarEntry e;
        e.id = kResourceForkEntry;
        m_entries.push_back(e);
        m_forkEntryIndex = int(m_entries.size() - 1);
    }
    // With one entry at offset 38 and a fork entry newly added, the table grows from 38 to 50
    // bytes and would cover that entry, so the entries are packed instead and this one moves to
    // 50. A single collision is enough to repack them all.
    const qint64 tableEnd = kAppleDoubleHeaderSize + qint64(m_entries.size()) * kAppleDoubleEntrySize;
    bool keepOffsets = true;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (int(i) != m_forkEntryIndex && m_entries[i].offset < tableEnd)
            keepOffsets = false;
    }
    qint64 end = tableEnd;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (int(i) == m_forkEntryIndex)
            continue;
        SidecarEntry &e = m_entries[i];
        if (!keepOffsets)
            e.offset = uint32_t(end);
        // The maximum is needed because kept offsets need not follow the table's order; the fork
        // must start after the entry that reaches furthest.
        end = std::max(end, qint64(e.offset) + e.bytes.size());
    }
    m_entries[size_t(m_forkEntryIndex)].offset = uint32_t(end);

    QByteArray out = m_appleDoubleHeader;
    putU16(out, uint16_t(m_entries.size()));
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const SidecarEntry &e = m_entries[i];
        putU32(out, e.id);
        putU32(out, e.offset);
        putU32(out, uint32_t(int(i) == m_forkEntryIndex ? fork.size() : e.bytes.size()));
    }
    // Fills the gaps between kept entries with zeros and makes the array long enough for the
    // replacements below, which swap equal numbers of bytes and so shift nothing.
    out.resize(end, '\0');
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (int(i) != m_forkEntryIndex)
            out.replace(m_entries[i].offset, m_entries[i].bytes.size(), m_entries[i].bytes);
    }
    out += fork;
    return out;
}

bool VLResourceFile::write(VLError *error)
{
    QByteArray bytes;
    if (!sidecarData(&bytes, error))
        return false;
    // Staged beside the sidecar, synced and renamed over it: whoever opens the fork finds
    // the old one or the new one, whenever the process dies or the disk refuses a write.
    // The file layer's writes keep the errno (a full disk says so).
    const QString folder = QFileInfo(m_sidecarPath).absolutePath();
    VLError stageError;
    const QString staged = VLFile::uniqueFileInDirectory(folder, QStringLiteral(".zarvo-fork-"), QString(), &stageError);
    if (staged.isEmpty()) {
        // The staging error is reported with the sidecar's path added, since that is the file the
        // caller knows about.
        return VLSetError(error, VLError::errorWithReason(-3, kWriteAction,
                                                          QStringLiteral("%1 (%2)").arg(stageError.failureReason(), m_sidecarPath)));
    }
    auto file = VLFile::createWithPath(staged, error);
    // The order matters: the contents must be on disk before the rename, or a crash could leave
    // the sidecar's name pointing at incomplete data. The chain stops at the first failure.
    bool ok = file && file->writeData(bytes, error) && file->synchronize(error);
    // The rename puts the staged file in place of the old one, so the old permissions have to be
    // copied over beforehand.
    if (ok && QFile::exists(m_sidecarPath))
        QFile::setPermissions(staged, QFile::permissions(m_sidecarPath));
    ok = ok && file->replacePath(m_sidecarPath, error);
    if (!ok) {
        // Lets go of the file object before its staged file is deleted, so that no leftover stays
        // in the folder.
        file.reset();
        QFile::remove(staged);
        return false;
    }
    m_hasFork = true;
    return true;
}

// Not const, because laying out the container may add entries and move offsets. The fork is built
// first, so resources that do not fit leave the entries untouched.
bool VLResourceFile::sidecarData(QByteArray *out, VLError *error)
{
    QByteArray fork;
    if (!forkData(&fork, error))
        return false;
    if (out)
        *out = sidecarBytes(fork);
    return true;
}

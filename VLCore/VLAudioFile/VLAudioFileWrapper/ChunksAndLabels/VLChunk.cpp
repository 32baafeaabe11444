/*
 * Reads and appends typed values in a chunk's body, and writes the chunk with a header shaped by
 * its container format. Format and type settle the byte order that numbers and size fields follow,
 * so both belong in place before the first value is appended. Header sizes are computed from the
 * body bytes held in memory. Replacing a chunk on disk first reads the old header at its recorded
 * position, then either overwrites it or appends the new chunk and turns the old one into free
 * space.
 */
#include "VLChunk.h"

#include "VLByteOrder.h"
#include "VLFile.h"
#include "VLResourceFile.h"
#include "VLStrings.h"
#include "VLTextEncoding.h"

#include <bit>
#include <cmath>

namespace {

constexpr uint32_t kAnal = VLFourCC("anal");
constexpr uint32_t kCAFF = VLFourCC("CAFF");
constexpr uint32_t kWV64 = VLFourCC("WV64");
constexpr uint32_t kUUID = VLFourCC("uuid");

// The twelve bytes that follow the four-character code in a Wave64 identifier.
constexpr uint8_t kWave64Suffix[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                       0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kWave64RiffSuffix[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                           0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kWave64ListSuffix[12] = {0x2F, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                           0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

bool isLittleEndianFormat(uint32_t format)
{
    return format == VLFourCC("WAVE") || format == VLFourCC("ACID") || format == kWV64;
}

// The standard Wave64 identifier of a chunk type.
QByteArray wave64Identifier(uint32_t type)
{
    // The code fills bytes 0 to 3 and the suffix bytes 4 to 15. Only the lower-case 'riff' and
    // 'list' take suffixes of their own.
    QByteArray id(16, '\0');
    VLByteOrder::storeBE32(id.data(), type);
    const uint8_t *suffix = type == VLFourCC("riff")   ? kWave64RiffSuffix
                            : type == VLFourCC("list") ? kWave64ListSuffix
                                                       : kWave64Suffix;
    std::memcpy(id.data() + 4, suffix, 12);
    return id;
}

} // namespace

void VLChunk::setFormat(uint32_t format)
{
    m_format = format;
    // Looks at the type as well, so an 'anal' chunk ends up big-endian whichever of setFormat and
    // setType is called first.
    m_byteOrder = (isLittleEndianFormat(format) && m_type != kAnal) ? LittleEndian : BigEndian;
}

void VLChunk::setType(uint32_t type)
{
    // Other types leave the byte order alone: a WAVE chunk changed from 'anal' to another type
    // stays big-endian until setFormat runs again.
    m_type = type;
    // The older analysis chunk is big-endian in every container.
    if (type == kAnal)
        m_byteOrder = BigEndian;
}

uint64_t VLChunk::length() const
{
    // A recorded length wins even when a body is loaded or has grown since, which is why the
    // writing methods count m_data instead of calling this.
    return hasRecordedLength() ? m_length : uint64_t(m_data.size());
}

// The header is 4 + 8 bytes in CAF, 16 + 8 in Wave64 and 4 + 4 elsewhere, so a Wave64 chunk at 40
// has its body at 64. The 16 identifier bytes of a CAF 'uuid' chunk are not skipped.
uint64_t VLChunk::dataPosition() const
{
    if (m_format == kCAFF)
        return m_position + 12;
    if (m_format == kWV64)
        return m_position + 24;
    return m_position + 8;
}

bool VLChunk::requiresEvenSize() const
{
    return requiresEvenSize(m_format, m_type);
}

bool VLChunk::requiresEvenSize(uint32_t format, uint32_t type)
{
    // 'iXML' answers true in every container. All other types go by the lists below, and a format
    // without a list, such as CAF or Wave64, answers false.
    if (type == VLFourCC("iXML"))
        return true;
    if (format == VLFourCC("WAVE") || format == VLFourCC("ACID"))
        return type == VLFourCC("data") || type == VLFourCC("labl") || type == VLFourCC("ltxt") ||
               type == VLFourCC("smpl");
    if (format == VLFourCC("AIFF") || format == VLFourCC("APLL"))
        return type == VLFourCC("MIDI") || type == VLFourCC("APPL") || type == VLFourCC("NAME") ||
               type == VLFourCC("COMT");
    return false;
}

uint32_t VLChunk::uInt32FromDouble(double value)
{
    if (!(value > 0.0)) // NaN too
        return 0;
    // Converting a double outside the target's range is undefined, so both ends are caught before
    // the cast. 44100.9 gives 44100.
    if (value >= 4294967295.0)
        return UINT32_MAX;
    return uint32_t(value);
}

void VLChunk::reset()
{
    // Format, byte order, UUID, position, used flag and recorded length survive, so length() may
    // still answer an old recorded value.
    m_data.clear();
    m_type = 0;
    m_subtype = 0;
    m_chunkID = 0;
    m_name = QString();
}

QString VLChunk::description() const
{
    return QStringLiteral("VLChunk '%1' %2 bytes %3")
        .arg(stringWithFourCC(m_type))
        .arg(length())
        .arg(m_data.isEmpty() ? QStringLiteral("(not loaded)") : QString());
}

// --- Readers ----------------------------------------------------------------------------

uint8_t VLChunk::charValueAtByte(uint32_t offset) const
{
    return fits(offset, 1) ? uint8_t(m_data[offset]) : 0;
}

uint16_t VLChunk::shortValueAtByte(uint32_t offset) const
{
    // A value that lies only partly inside counts as missing: in a 5-byte body offset 3 can be
    // read, offset 4 gives 0. The caller cannot tell this from a stored 0 without checking the
    // size.
    if (!fits(offset, 2))
        return 0;
    const char *p = m_data.constData() + offset;
    return isBigEndian() ? VLByteOrder::loadBE16(p) : VLByteOrder::loadLE16(p);
}

uint32_t VLChunk::intValueAtByte(uint32_t offset) const
{
    if (!fits(offset, 4))
        return 0;
    const char *p = m_data.constData() + offset;
    return isBigEndian() ? VLByteOrder::loadBE32(p) : VLByteOrder::loadLE32(p);
}

uint64_t VLChunk::longLongValueAtByte(uint32_t offset) const
{
    if (!fits(offset, 8))
        return 0;
    const char *p = m_data.constData() + offset;
    return isBigEndian() ? VLByteOrder::loadBE64(p) : VLByteOrder::loadLE64(p);
}

float VLChunk::floatValueAtByte(uint32_t offset) const
{
    // Reinterprets the bits once the byte order has been applied. Bits 0x3F800000 mean 1.0;
    // converting the integer by value would give 1065353216.0.
    return fits(offset, 4) ? std::bit_cast<float>(intValueAtByte(offset)) : 0.0f;
}

double VLChunk::doubleValueAtByte(uint32_t offset) const
{
    return fits(offset, 8) ? std::bit_cast<double>(longLongValueAtByte(offset)) : 0.0;
}

uint32_t VLChunk::typeValueAtByte(uint32_t offset) const
{
    return fits(offset, 4) ? VLByteOrder::loadBE32(m_data.constData() + offset) : 0;
}

uint32_t VLChunk::float80ValueAtByte(uint32_t offset) const
{
    if (!fits(offset, 10))
        return 0;
    return uInt32FromFloat80(reinterpret_cast<const uint8_t *>(m_data.constData()) + offset);
}

QString VLChunk::decodeText(const QByteArray &bytes) const
{
    const VLEightBitEncoding fallback = (m_format == VLFourCC("WAVE") || m_format == VLFourCC("ACID") ||
                                         m_format == kWV64)
                                            ? VLEightBitEncoding::Windows1252
                                            : VLEightBitEncoding::MacRoman;
    return VLTextEncoding::decodeContainerText(bytes, fallback);
}

QString VLChunk::pascalStringAtByte(uint32_t offset) const
{
    const uint8_t count = charValueAtByte(offset);
    // The extra 1 is the count byte: a count of 5 at offset 10 needs bytes 10 to 15, so a body of
    // at least 16 bytes.
    if (count == 0 || !fits(offset, 1 + uint64_t(count)))
        return QString();
    QString s = decodeText(m_data.mid(qsizetype(offset) + 1, count));
    // Null is kept for "no string here", so a text that decodes to null is turned into an empty
    // one.
    return s.isNull() ? QStringLiteral("") : s;
}

QString VLChunk::cStringAtByte(uint32_t offset) const
{
    if (uint64_t(offset) >= uint64_t(m_data.size()))
        return QStringLiteral("");
    // decodeText ends the text at the first NUL.
    QString s = decodeText(m_data.mid(offset));
    return s.isNull() ? QStringLiteral("") : s;
}

QString VLChunk::stringAtByte(uint32_t offset, uint32_t length) const
{
    if (uint64_t(offset) >= uint64_t(m_data.size()))
        return QStringLiteral("");
    // The offset is below the size here, so at least one byte remains. Asking for 20 bytes at
    // offset 90 of a 100-byte body gives 10.
    QString s = decodeText(m_data.mid(offset, std::min<qsizetype>(length, m_data.size() - offset)));
    return s.isNull() ? QStringLiteral("") : s;
}

QByteArray VLChunk::dataAtByte(uint32_t offset, uint32_t length) const
{
    if (uint64_t(offset) >= uint64_t(m_data.size()))
        return QByteArray();
    return m_data.mid(offset, std::min<qsizetype>(length, m_data.size() - offset));
}

QString VLChunk::stringForID(uint32_t stringID) const
{
    // The test for four bytes also keeps `size - 4` below from wrapping.
    if (m_type != VLFourCC("strg") || m_format != kCAFF || stringID == 0 || !fits(0, 4))
        return QString();
    const uint64_t size = uint64_t(m_data.size());
    const uint64_t count = intValueAtByte(0);
    // The entry table may claim more than the body holds: the string data start is
    // computed from the claimed count, but only entries inside the body are read.
    const uint64_t stringsStart = 4 + 12 * count;
    const uint64_t entriesInBody = (size - 4) / 12;
    for (uint64_t i = 0; i < std::min(count, entriesInBody); ++i) {
        // An entry is a 4-byte ID followed by an 8-byte offset, counted from the start of the
        // string data. With 2 entries the strings start at 28, so offset 6 means body byte 34.
        const uint32_t entry = uint32_t(4 + 12 * i);
        if (intValueAtByte(entry) != stringID)
            continue;
        const uint64_t offset = longLongValueAtByte(entry + 4);
        // The first test guards the subtraction in the second. If a 40-byte body claims 5 entries,
        // the strings would start at 64, and a listed ID gives null.
        if (stringsStart >= size || offset >= size - stringsStart)
            return QString();
        return cStringAtByte(uint32_t(stringsStart + offset));
    }
    return QString();
}

// --- 80-bit extended reals ---------------------------------------------------------------

void VLChunk::float80FromUInt32(uint32_t value, uint8_t out[10])
{
    std::memset(out, 0, 10);
    // Zero has no leading one bit to normalise, and ten zero bytes are its encoding.
    if (value == 0)
        return;
    const int log2 = 31 - std::countl_zero(value);
    // For 44100 the highest set bit is 15, so the exponent is 16398 (0x400E) and the mantissa
    // starts with 0xAC44.
    VLByteOrder::storeBE16(out, uint16_t(16383 + log2));
    // The integer bit lands in bit 63; the shift is 32 ... 63 on a 64-bit value.
    VLByteOrder::storeBE64(out + 2, uint64_t(value) << (63 - log2));
}

uint32_t VLChunk::uInt32FromFloat80(const uint8_t bytes[10])
{
    const uint8_t exponentLow = bytes[1];
    const uint32_t mantissa = VLByteOrder::loadBE32(bytes + 2);
    // Only the low exponent byte counts; bytes[0] with the sign is not read. For 44100 it is 0x0E,
    // so the shift is 16 and 0xAC440000 becomes 44100. For 1 it is 0xFF, and the wrap to 8 bits
    // makes 30 - 255 the needed shift of 31.
    const unsigned shift = uint8_t(30 - exponentLow);
    if (shift == 0)
        return mantissa;
    if (shift > 32)
        return 0; // every bit, the rounding bit included, shifted out
    // The last bit shifted out rounds the result half up: 1.5 gives 1 + 1 = 2. The sum cannot
    // overflow, since at least one bit has been shifted away.
    const uint32_t lastOut = (mantissa >> (shift - 1)) & 1;
    // Shifting a 32-bit value by 32 is undefined, so that case is set apart. Only the rounding bit
    // is left then, and 0.5 gives 1.
    const uint32_t kept = shift == 32 ? 0 : mantissa >> shift;
    return kept + lastOut;
}

// --- Writers -----------------------------------------------------------------------------

void VLChunk::appendByte(uint8_t value)
{
    m_data.append(char(value));
}

void VLChunk::appendShort(uint16_t value)
{
    char b[2];
    isBigEndian() ? VLByteOrder::storeBE16(b, value) : VLByteOrder::storeLE16(b, value);
    m_data.append(b, 2);
}

void VLChunk::appendInt(uint32_t value)
{
    char b[4];
    isBigEndian() ? VLByteOrder::storeBE32(b, value) : VLByteOrder::storeLE32(b, value);
    m_data.append(b, 4);
}

void VLChunk::appendLongLong(uint64_t value)
{
    char b[8];
    isBigEndian() ? VLByteOrder::storeBE64(b, value) : VLByteOrder::storeLE64(b, value);
    m_data.append(b, 8);
}

void VLChunk::appendFloat(float value)
{
    // The bits go out unchanged, so floatValueAtByte returns the same float as long as the byte
    // order stays the same.
    appendInt(std::bit_cast<uint32_t>(value));
}

void VLChunk::appendDouble(double value)
{
    appendLongLong(std::bit_cast<uint64_t>(value));
}

void VLChunk::appendType(uint32_t type)
{
    char b[4];
    // Big-endian whatever the chunk's byte order, to match typeValueAtByte.
    VLByteOrder::storeBE32(b, type);
    m_data.append(b, 4);
}

void VLChunk::appendAsFloat80(uint32_t value)
{
    uint8_t b[10];
    float80FromUInt32(value, b);
    m_data.append(reinterpret_cast<const char *>(b), 10);
}

void VLChunk::appendBytes(const void *bytes, qsizetype length)
{
    if (bytes && length > 0)
        m_data.append(static_cast<const char *>(bytes), length);
}

void VLChunk::appendPadByte()
{
    // Goes by the length of the whole body, while the pad argument of the string writers goes by
    // the length of the string just appended.
    if (m_data.size() % 2)
        m_data.append('\0');
}

void VLChunk::appendPadOfLength(qsizetype length)
{
    if (length > 0)
        m_data.append(length, '\0');
}

void VLChunk::appendAsPascalString(const QString &value, bool pad)
{
    const QByteArray p = value.isNull() ? QByteArray(1, '\0') : lossyASCIIPascalString(value);
    m_data.append(p);
    // The count byte is included: "abc" takes 4 bytes and no pad, "ab" takes 3 and gets one. A
    // null value with pad gives two zero bytes.
    if (pad && p.size() % 2)
        m_data.append('\0');
}

void VLChunk::appendAsCString(const QString &value, bool pad)
{
    // Returns before the pad is considered: null adds one byte even with pad set, where an empty
    // string adds two.
    if (value.isNull()) {
        m_data.append('\0');
        return;
    }
    const QByteArray c = lossyASCIICString(value);
    m_data.append(c);
    if (pad && c.size() % 2)
        m_data.append('\0');
}

void VLChunk::appendAsCStringSize(const QString &value, uint32_t size)
{
    // Also keeps `size - 1` below from wrapping.
    if (size == 0)
        return;
    QByteArray field(qsizetype(size), '\0');
    if (!value.isNull()) {
        const QByteArray ascii = VLStrings::lossyASCII(value);
        // Copying at most size - 1 bytes into a zeroed field leaves room for the NUL: "Hello" in a
        // field of 4 becomes "Hel" and a NUL.
        std::memcpy(field.data(), ascii.constData(), std::min<size_t>(ascii.size(), size - 1));
    }
    m_data.append(field);
}

qsizetype VLChunk::appendString(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    m_data.append(utf8);
    return utf8.size();
}

qsizetype VLChunk::appendString(const QString &value, uint32_t size)
{
    const QByteArray utf8 = VLTextEncoding::utf8Truncated(value, qsizetype(size));
    m_data.append(utf8);
    // The cut text is never longer than `size`, so the fill is never negative. Two 2-byte
    // characters in a field of 3 give one character, one zero byte and the answer 2.
    appendPadOfLength(qsizetype(size) - utf8.size());
    return utf8.size();
}

void VLChunk::replaceIntAtByte(uint32_t offset, uint32_t value)
{
    if (!fits(offset, 4))
        return;
    // data() detaches a shared array first, so other holders of the same bytes keep the old value.
    char *p = m_data.data() + offset;
    isBigEndian() ? VLByteOrder::storeBE32(p, value) : VLByteOrder::storeLE32(p, value);
}

// --- Files -------------------------------------------------------------------------------

QByteArray VLChunk::headerData() const
{
    return headerData(uint64_t(m_data.size()));
}

QByteArray VLChunk::headerData(uint64_t bodyLength) const
{
    QByteArray h;
    if (m_type == 0)
        return h;
    char b[8];
    if (m_format == kCAFF) {
        const bool isUUID = m_type == kUUID;
        h.resize(4);
        VLByteOrder::storeBE32(h.data(), m_type);
        // The identifier counts as body: 100 bytes of data give a size field of 116 behind a
        // 28-byte header.
        const uint64_t size = bodyLength + (isUUID ? 16 : 0);
        isBigEndian() ? VLByteOrder::storeBE64(b, size) : VLByteOrder::storeLE64(b, size);
        h.append(b, 8);
        // A chunk without an identifier writes a default one, so that the 16 bytes already counted
        // in the size are there.
        if (isUUID)
            h.append(m_uuid.value_or(VLUUID()).dataValue());
    } else if (m_format == kWV64) {
        // A Wave64 size counts its 24-byte header too.
        h = wave64Identifier(m_type);
        const uint64_t size = bodyLength + 24;
        isBigEndian() ? VLByteOrder::storeBE64(b, size) : VLByteOrder::storeLE64(b, size);
        h.append(b, 8);
    } else {
        h.resize(4);
        VLByteOrder::storeBE32(h.data(), m_type);
        // The field holds only 32 bits. writeToFlatFile turns down longer bodies before it asks
        // for this header.
        const uint32_t size = uint32_t(bodyLength);
        isBigEndian() ? VLByteOrder::storeBE32(b, size) : VLByteOrder::storeLE32(b, size);
        h.append(b, 4);
    }
    return h;
}

bool VLChunk::writeToFlatFile(VLFile &file, VLError *error) const
{
    return writeToFlatFile(file, {}, error);
}

bool VLChunk::writeToFlatFile(VLFile &file, const QList<QByteArray> &more, VLError *error) const
{
    if (m_type == 0 && more.isEmpty())
        return file.writeData(m_data, error);
    // Summed up front because the header precedes the pieces. A pad byte added with appendPadByte
    // is part of m_data and so is counted too.
    uint64_t bodyLength = uint64_t(m_data.size());
    for (const QByteArray &piece : more)
        bodyLength += uint64_t(piece.size());
    const bool wide = m_format == kCAFF || m_format == kWV64;
    if (m_type != 0 && !wide && bodyLength > UINT32_MAX)
        return VLSetError(error, VLError::errorWithReason(-3, QStringLiteral("Writing the chunk"),
                                                          QStringLiteral("The chunk is too large for its container.")));
    // Header and body in one write: a chunk is never left with its new header over its
    // old body.
    const QByteArray header = headerData(bodyLength);
    // These are views that own nothing, so the header needs a named variable that lives until the
    // write returns.
    std::vector<QByteArrayView> pieces{header, m_data};
    pieces.insert(pieces.end(), more.begin(), more.end());
    return file.writeDataPieces(pieces, error);
}

bool VLChunk::writeToResourceFile(VLResourceFile &file, VLError *error) const
{
    return file.addResource(VLResource(m_type, m_chunkID, m_data, m_name), error);
}

// Does not itself take back a failed append; writeToFile does that for its own.
bool VLChunk::appendToFile(VLFile &file, VLError *error) const
{
    if (!file.moveToEnd(error))
        return false;
    return writeToFlatFile(file, error);
}

bool VLChunk::appendToFile(VLFile &file, const QList<QByteArray> &more, VLError *error) const
{
    if (!file.moveToEnd(error))
        return false;
    return writeToFlatFile(file, more, error);
}

bool VLChunk::appendToFile(VLResourceFile &file, VLError *error) const
{
    return writeToResourceFile(file, error);
}

// Only the identifier changes. The size field stays, so a reader still steps over exactly the old
// body. In Wave64 the identifier is 16 bytes long, so all of them are replaced.
bool VLChunk::removeFromFile(VLFile &file, VLError *error) const
{
    if (m_format == kWV64)
        return file.writeDataToPosition(wave64Identifier(VLFourCC("junk")), qint64(m_position), error);
    // CAF's own free-space type; readers of CAF know no 'JUNK'.
    return file.writeBufferToPosition(m_format == kCAFF ? "free" : "JUNK", 4, qint64(m_position), error);
}

uint64_t VLChunk::bodySizeToWrite() const
{
    return uint64_t(m_data.size()) + (m_format == kCAFF && m_type == kUUID ? 16 : 0);
}

bool VLChunk::storedBodySize(VLFile &file, uint64_t *size, VLError *error) const
{
    const bool caf = m_format == kCAFF;
    uint8_t b[12];
    const qint64 headerSize = caf ? 12 : 8;
    const qint64 n = file.readBufferFromPosition(b, headerSize, qint64(m_position), error);
    if (n < 0)
        return false;
    // A short read, a Wave64 chunk or another type at this position all fail before anything is
    // written, which keeps writeToFile from overwriting foreign bytes when the recorded position
    // is out of date.
    if (n < headerSize || m_format == kWV64 || VLByteOrder::loadBE32(b) != m_type)
        return VLSetError(error, VLError::errorWithReason(
                                     -8, QStringLiteral("Writing the chunk"),
                                     QStringLiteral("The file no longer holds the chunk where it was read.")));
    // The size is read in this object's byte order, which must therefore be the one the chunk was
    // stored in.
    if (caf)
        *size = isBigEndian() ? VLByteOrder::loadBE64(b + 4) : VLByteOrder::loadLE64(b + 4);
    else
        *size = isBigEndian() ? VLByteOrder::loadBE32(b + 4) : VLByteOrder::loadLE32(b + 4);
    return true;
}

bool VLChunk::removeFromFile(VLResourceFile &file, VLError *error) const
{
    return file.removeResource(m_type, m_chunkID, error);
}

bool VLChunk::writeToFile(VLFile &file, const VLChunk *replacing, VLError *error) const
{
    if (!replacing)
        return appendToFile(file, error);
    // Sizes as they stand on disk: a walked LIST, APPL or uuid chunk holds its body
    // without the subtype or identifier, a built one with it.
    uint64_t stored = 0;
    if (!replacing->storedBodySize(file, &stored, error))
        return false;
    // Only an equal size goes over the old chunk. A shorter body would leave bytes that no header
    // covers, and a longer one would run into the next chunk.
    if (stored == bodySizeToWrite()) {
        if (!file.seek(qint64(replacing->position()), error))
            return false;
        return writeToFlatFile(file, error);
    }
    // The new chunk goes in first, so that a failure leaves the old one in use; a failed
    // append takes the file back to its old length.
    const qint64 oldLength = file.length(error);
    if (oldLength < 0)
        return false;
    if (!appendToFile(file, error)) {
        // Called without the error pointer, so the caller gets the reason the append failed.
        file.setLength(oldLength);
        return false;
    }
    // If this last step fails, the answer is false although the new chunk is already in the file
    // beside the old one.
    return replacing->removeFromFile(file, error);
}

bool VLChunk::writeToFile(VLResourceFile &file, const VLChunk *replacing, VLError *error) const
{
    // The old resource goes first: removal works by type and ID, and afterwards it could take out
    // the new resource when both share them.
    if (replacing && !replacing->removeFromFile(file, error))
        return false;
    return writeToResourceFile(file, error);
}

// One typed block of a container: an IFF, RIFF, Wave64 or CAF chunk, or a resource of a
// resource fork. A chunk reads typed values out of its body and appends typed values to
// it, in the byte order its container format gives, and writes itself back into a flat
// file or a resource fork.
//
// Readers take an offset into the body and answer 0 (a null string or array for
// objects) unless every byte they read lies inside the body.
#pragma once

#include "VLBase.h"
#include "VLError.h"
#include "VLUUID.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class VLFile;
class VLResourceFile;
class VLChunk;

using VLChunkArray = std::vector<std::shared_ptr<VLChunk>>;

class VLChunk {
public:
    // Byte-order values shared with the model and the writer.
    enum ByteOrder : uint32_t { LittleEndian = 1, BigEndian = 2 };
    // The recorded length of a chunk that has none: length() is then the body's.
    static constexpr uint64_t kNoRecordedLength = UINT64_MAX;

    VLChunk() = default;
    virtual ~VLChunk() = default;
    static std::shared_ptr<VLChunk> chunk() { return std::make_shared<VLChunk>(); }

    // --- Accessors

    // The container format; setting it derives the byte order ('WAVE', 'ACID' and 'WV64'
    // little-endian, everything else big-endian; an 'anal' chunk stays big-endian).
    uint32_t format() const { return m_format; }
    void setFormat(uint32_t format);
    uint32_t byteOrder() const { return m_byteOrder; }
    void setByteOrder(uint32_t byteOrder) { m_byteOrder = byteOrder; }
    // 0 makes a flat-file write put out the body alone. 'anal' forces big-endian.
    uint32_t type() const { return m_type; }
    void setType(uint32_t type);
    // A 'LIST' chunk's list type or an 'APPL' chunk's signature, else 0.
    uint32_t subtype() const { return m_subtype; }
    void setSubtype(uint32_t subtype) { m_subtype = subtype; }
    // The identifier of a CAF 'uuid' chunk.
    const std::optional<VLUUID> &uuid() const { return m_uuid; }
    void setUUID(const std::optional<VLUUID> &uuid) { m_uuid = uuid; }
    // Resource ID and name (resource forks); a null name is no name.
    int16_t chunkID() const { return m_chunkID; }
    void setChunkID(int16_t chunkID) { m_chunkID = chunkID; }
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // The body itself.
    QByteArray &data() { return m_data; }
    const QByteArray &data() const { return m_data; }
    // The recorded length (the size field of a chunk whose body was not loaded) when one
    // is recorded, else the body's length.
    uint64_t length() const;
    void setLength(uint64_t length) { m_length = length; }
    bool hasRecordedLength() const { return m_length != kNoRecordedLength; }
    // Offset of the chunk's header in its file; 0 for a chunk built in memory.
    uint64_t position() const { return m_position; }
    void setPosition(uint64_t position) { m_position = position; }
    // Where the body starts: the position plus the header size of the format.
    uint64_t dataPosition() const;
    bool used() const { return m_used; }
    void setIsUsed(bool used) { m_used = used; }
    // Whether a body of odd length is taken to be followed by a pad byte.
    bool requiresEvenSize() const;
    static bool requiresEvenSize(uint32_t format, uint32_t type);

    static double doubleFromUInt32(uint32_t value) { return double(value); }
    // Cuts toward zero and clamps to 0 ... 2^32 - 1 (NaN gives 0).
    static uint32_t uInt32FromDouble(double value);

    // Empties the body and clears type, subtype, resource ID and name.
    void reset();
    // "VLChunk 'type' <length> bytes " plus "(not loaded)" when the body is empty.
    QString description() const;

    // --- Typed readers

    uint8_t charValueAtByte(uint32_t offset) const;
    uint16_t shortValueAtByte(uint32_t offset) const;
    uint32_t intValueAtByte(uint32_t offset) const;
    uint64_t longLongValueAtByte(uint32_t offset) const;
    float floatValueAtByte(uint32_t offset) const;
    double doubleValueAtByte(uint32_t offset) const;
    // Always big-endian: codes stand in file order.
    uint32_t typeValueAtByte(uint32_t offset) const;
    // An unsigned integer (a sample rate) from a 10-byte big-endian 80-bit extended real.
    uint32_t float80ValueAtByte(uint32_t offset) const;
    // Count byte and text; null when the count is 0 or the text runs past the body.
    QString pascalStringAtByte(uint32_t offset) const;
    // Text up to the first NUL or the end of the body; empty at or past the end.
    QString cStringAtByte(uint32_t offset) const;
    // Text of at most `length` bytes (it ends at a NUL); empty at or past the end.
    QString stringAtByte(uint32_t offset, uint32_t length) const;
    // A copy of at most `length` bytes; null at or past the end.
    QByteArray dataAtByte(uint32_t offset, uint32_t length) const;
    // The text of a string ID in a CAF 'strg' chunk; null when the chunk is not one, the
    // ID is 0 or not listed.
    QString stringForID(uint32_t stringID) const;

    // Text bytes read from this chunk: UTF-8 when valid, else the container's 8-bit
    // encoding (Windows-1252 for RIFF and Wave64, Mac OS Roman otherwise).
    QString decodeText(const QByteArray &bytes) const;

    // --- Writers (each appends to the body)

    void appendByte(uint8_t value);
    void appendShort(uint16_t value);
    void appendInt(uint32_t value);
    void appendLongLong(uint64_t value);
    void appendFloat(float value);
    void appendDouble(double value);
    void appendType(uint32_t type);
    void appendAsFloat80(uint32_t value);
    void appendData(const QByteArray &data) { m_data.append(data); }
    void appendBytes(const void *bytes, qsizetype length);
    // One zero byte when the body's length is odd.
    void appendPadByte();
    void appendPadOfLength(qsizetype length);
    // Lossy ASCII with a count byte (at most 255 characters); a null value appends a zero
    // count. With pad, one zero byte more when the appended length is odd.
    void appendAsPascalString(const QString &value, bool pad);
    // Lossy ASCII and one NUL; with pad, one zero byte more when that length is odd. A
    // null value appends a single NUL and no pad.
    void appendAsCString(const QString &value, bool pad);
    // A field of exactly `size` bytes: the ASCII text and NUL, zero-filled, or the text cut
    // to size - 1 characters and one NUL. A null value gives size zero bytes.
    void appendAsCStringSize(const QString &value, uint32_t size);
    // The UTF-8 form of the value, without terminator; answers the number of bytes
    // appended, which is what a length field beside the text must hold.
    qsizetype appendString(const QString &value);
    // At most `size` bytes of UTF-8, cut only between characters, then zero bytes up to
    // `size`; answers the number of text bytes (without the zero fill).
    qsizetype appendString(const QString &value, uint32_t size);
    // Overwrites four bytes with a 32-bit integer when they lie inside the body.
    void replaceIntAtByte(uint32_t offset, uint32_t value);

    // The 80-bit extended encoding of an unsigned integer, and the reading rule back.
    static void float80FromUInt32(uint32_t value, uint8_t out[10]);
    static uint32_t uInt32FromFloat80(const uint8_t bytes[10]);

    // --- Files. Failures pass on the error of the file layer.

    // A flat file is first positioned at its end.
    bool appendToFile(VLFile &file, VLError *error = nullptr) const;
    bool appendToFile(VLResourceFile &file, VLError *error = nullptr) const;
    // The chunk with `more` after its data as the rest of its body (the header counts it
    // all), written without joining them: a large body goes out from where its bytes are.
    bool appendToFile(VLFile &file, const QList<QByteArray> &more, VLError *error = nullptr) const;
    // Flat file: the type bytes at the chunk's position become "JUNK" ("free" in CAF; the space stays as
    // a chunk to skip). Resource fork: the resource of this type and ID is removed.
    bool removeFromFile(VLFile &file, VLError *error = nullptr) const;
    bool removeFromFile(VLResourceFile &file, VLError *error = nullptr) const;
    // Writes this chunk in place of an older one read from the same file: over it when
    // the sizes on disk are equal, else this one is appended and then the older one
    // removed (the caller then updates the container's size). A null older chunk just
    // appends. Callers that must survive a crash between the steps stage them
    // themselves (the in-place header updates).
    bool writeToFile(VLFile &file, const VLChunk *replacing, VLError *error = nullptr) const;
    bool writeToFile(VLResourceFile &file, const VLChunk *replacing, VLError *error = nullptr) const;

    // The header of the chunk as a flat write puts it out (empty for type 0).
    QByteArray headerData() const;
    // The size field a flat write gives this chunk (a CAF 'uuid' counts its identifier).
    uint64_t bodySizeToWrite() const;
    // The size field of this chunk as it stands in the file, read from its header at
    // position(); false with the error when the header there is not of this type.
    bool storedBodySize(VLFile &file, uint64_t *size, VLError *error = nullptr) const;

protected:
    bool writeToFlatFile(VLFile &file, VLError *error) const;
    bool writeToFlatFile(VLFile &file, const QList<QByteArray> &more, VLError *error) const;
    bool writeToResourceFile(VLResourceFile &file, VLError *error) const;

private:
    bool isBigEndian() const { return m_byteOrder == BigEndian; }
    QByteArray headerData(uint64_t bodyLength) const;
    // Whether `count` bytes at `offset` lie inside the body.
    bool fits(uint32_t offset, uint64_t count) const
    {
        return uint64_t(offset) + count <= uint64_t(m_data.size());
    }

    uint32_t m_format = VLFourCC("AIFF");
    uint32_t m_byteOrder = LittleEndian;
    uint32_t m_type = 0;
    uint32_t m_subtype = 0;
    std::optional<VLUUID> m_uuid;
    int16_t m_chunkID = 0;
    QString m_name;
    QByteArray m_data;
    uint64_t m_length = kNoRecordedLength;
    uint64_t m_position = 0;
    bool m_used = false;
};

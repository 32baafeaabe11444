#include "VLHeaderUpdate.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChunkSource.h"
#include "VLFile.h"

#include <cerrno>

namespace {

const QString kAction = QStringLiteral("Updating the file's headers");

bool isCAF(uint32_t format)
{
    return format == VLAudioFile::kFormatCAF;
}

} // namespace

bool VLHeaderUpdate::open(const QString &path, uint32_t format, int32_t blockSizeByteOrder, VLError *error)
{
    m_path = path;
    m_format = format;
    m_byteOrder = blockSizeByteOrder;
    m_file = VLFile::createWithPath(path, error);
    if (!m_file)
        return false;
    if (!m_file->isWritable())
        return VLSetError(error, VLError::errorWithReason(
                                     -3, kAction, QStringLiteral("The file cannot be written (%1).").arg(path)));
    // A record of the model's fields: the walk must not lower the model's file size.
    VLChunkSourceRecord source(format, blockSizeByteOrder);
    VLError walkError;
    auto chunks = VLAudioFileChunks::chunksForFile(source, *m_file, &walkError);
    if (!chunks)
        return VLSetError(error, walkError);
    m_chunks = std::move(*chunks);
    return true;
}

std::vector<std::shared_ptr<VLChunk>> VLHeaderUpdate::matching(uint32_t type, uint32_t subtype) const
{
    std::vector<std::shared_ptr<VLChunk>> out;
    for (const auto &c : m_chunks)
        if (c && c->type() == type && (subtype == 0 || c->subtype() == subtype))
            out.push_back(c);
    return out;
}

std::shared_ptr<VLChunk> VLHeaderUpdate::chunkOfType(uint32_t type) const
{
    return chunkOfType(type, 0);
}

std::shared_ptr<VLChunk> VLHeaderUpdate::chunkOfType(uint32_t type, uint32_t subtype) const
{
    const auto all = matching(type, subtype);
    return all.empty() ? nullptr : all.front();
}

void VLHeaderUpdate::replace(const VLChunk &chunk, uint32_t type, uint32_t subtype)
{
    Change change;
    change.chunk = chunk;
    auto all = matching(type, subtype);
    if (!all.empty()) {
        change.old = all.front();
        change.freed.assign(all.begin() + 1, all.end());
    }
    m_changes.push_back(std::move(change));
}

void VLHeaderUpdate::remove(uint32_t type, uint32_t subtype)
{
    Change change;
    change.freed = matching(type, subtype);
    if (!change.freed.empty())
        m_changes.push_back(std::move(change));
}

void VLHeaderUpdate::appendReplacing(const VLChunk &chunk, const std::function<bool(const VLChunk &)> &old)
{
    Change change;
    change.chunk = chunk;
    for (const auto &c : m_chunks)
        if (c && old(*c))
            change.freed.push_back(c);
    m_changes.push_back(std::move(change));
}

uint64_t VLHeaderUpdate::length() const
{
    const qint64 n = m_file ? m_file->length() : -1;
    return n < 0 ? 0 : uint64_t(n);
}

bool VLHeaderUpdate::appendChunks(const std::vector<const VLChunk *> &chunks, VLError *error)
{
    VLFile &file = *m_file;
    const qint64 oldLength = file.length(error);
    if (oldLength < 0)
        return false;
    const uint64_t length = uint64_t(oldLength);
    const bool caf = isCAF(m_format);
    uint64_t start = length;
    if (!caf) {
        // The container's own end, not the file's: bytes past it (beyond one pad byte)
        // belong to something else and would be swallowed by a larger size.
        uint32_t raw = 0;
        if (!file.readIntValue(4, &raw, error))
            return false;
        const uint64_t declaredEnd = uint64_t(m_byteOrder == 2 ? VLByteOrder::bigToHost32(raw)
                                                               : VLByteOrder::littleToHost32(raw)) + 8;
        if (length > declaredEnd + 1 || length < declaredEnd)
            return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::FileSizeIncorrect, kAction));
        start = declaredEnd;
    }
    // Every chunk starts at an even offset; an odd body gets its pad byte.
    std::vector<QByteArray> writes;
    uint64_t end = start;
    for (const VLChunk *c : chunks) {
        QByteArray bytes;
        if (!caf && end % 2)
            bytes.append('\0');
        bytes += c->headerData() + c->data();
        if (!caf && c->data().size() % 2)
            bytes.append('\0');
        end += uint64_t(bytes.size());
        writes.push_back(std::move(bytes));
    }
    if (!caf && end - 8 > UINT32_MAX)
        return VLSetError(error, VLError::posixError(EFBIG, kAction, m_path));

    if (caf) {
        // A 'data' size of all ones runs to the end of the file: appended chunks would
        // play as audio. It gets its real size first.
        if (const auto data = chunkOfType(VLFourCC("data"))) {
            uint64_t stored = 0;
            if (!data->storedBodySize(file, &stored, error))
                return false;
            if (stored == UINT64_MAX) {
                const uint64_t real = length - data->dataPosition();
                if (!file.writeInt64Value(VLByteOrder::hostToBig64(real), qint64(data->position() + 4), error))
                    return false;
                m_wrote = true;
            }
        }
    }

    uint64_t p = start;
    for (const QByteArray &bytes : writes) {
        m_wrote = true;
        if (!file.writeDataToPosition(bytes, qint64(p), error)) {
            file.setLength(oldLength);
            return false;
        }
        p += uint64_t(bytes.size());
    }
    if (!caf && !VLAudioFile::updateIFFSize(file, end, m_byteOrder, error)) {
        file.setLength(oldLength);
        return false;
    }
    return true;
}

bool VLHeaderUpdate::commit(VLError *error)
{
    if (!m_file)
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::InitializationFailed, kAction));
    VLFile &file = *m_file;
    std::vector<const VLChunk *> appends;
    VLChunkArray freed;
    for (const Change &c : m_changes) {
        freed.insert(freed.end(), c.freed.begin(), c.freed.end());
        if (!c.chunk)
            continue;
        if (!c.old) {
            appends.push_back(&*c.chunk);
            continue;
        }
        uint64_t stored = 0;
        if (!c.old->storedBodySize(file, &stored, error))
            return false;
        if (stored != c.chunk->bodySizeToWrite()) {
            appends.push_back(&*c.chunk);
            freed.push_back(c.old);
            continue;
        }
        const QByteArray bytes = c.chunk->headerData() + c.chunk->data();
        const QByteArray now = file.readDataFromPosition(qint64(c.old->position()), bytes.size(), error);
        if (now.isNull())
            return false;
        if (now == bytes)
            continue;
        m_wrote = true;
        if (!file.writeDataToPosition(bytes, qint64(c.old->position()), error))
            return false;
    }
    if (!appends.empty()) {
        if (!appendChunks(appends, error))
            return false;
        // Nothing old is given up before the new chunks are on the disk.
        if (!file.synchronize(error))
            return false;
    }
    for (const auto &old : freed) {
        m_wrote = true;
        if (!old->removeFromFile(file, error))
            return false;
    }
    return true;
}

#include "VLHeaderUpdate.h"

#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChunkList.h"
#include "VLChunkSource.h"
#include "VLFile.h"

#include <algorithm>
#include <cerrno>
#include <map>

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
    // The walk the file's parser makes (the IFF parsers step over pad bytes and skip free
    // space): chunks are changed where the parser will look for them. A record of the
    // model's fields: the walk must not lower the model's file size.
    VLChunkSourceRecord source(format, blockSizeByteOrder);
    VLError walkError;
    auto chunks = VLAudioFileChunks::isIFFFormat(format)
                      ? VLChunkList::chunksForFile(source, *m_file, &walkError, &m_walkEnd)
                      : VLAudioFileChunks::chunksForFile(source, *m_file, &walkError, &m_walkEnd);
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

bool VLHeaderUpdate::save(uint64_t position, uint64_t length, VLError *error)
{
    const uint64_t old = uint64_t(m_oldLength);
    if (position >= old)
        return true;
    const QByteArray bytes = m_file->readDataFromPosition(qint64(position), qint64(std::min(length, old - position)), error);
    if (bytes.isNull())
        return false;
    m_saved.push_back({position, bytes});
    return true;
}

bool VLHeaderUpdate::writeAt(const QByteArray &bytes, uint64_t position, VLError *error)
{
    if (!save(position, uint64_t(bytes.size()), error))
        return false;
    m_wrote = true;
    return m_file->writeDataToPosition(bytes, qint64(position), error);
}

void VLHeaderUpdate::rollBack()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        m_file->writeDataToPosition(it->bytes, qint64(it->position));
    m_file->setLength(m_oldLength);
    m_file->synchronize();
    m_saved.clear();
}

bool VLHeaderUpdate::appendChunks(const std::vector<const VLChunk *> &chunks, VLError *error)
{
    VLFile &file = *m_file;
    const uint64_t length = uint64_t(m_oldLength);
    const bool caf = isCAF(m_format);
    if (!caf) {
        // The container's own end, not the file's: bytes past it (beyond one pad byte)
        // belong to something else and would be swallowed by a larger size.
        uint32_t raw = 0;
        if (!file.readIntValue(4, &raw, error))
            return false;
        const uint64_t declaredEnd = uint64_t(m_byteOrder == 2 ? VLByteOrder::bigToHost32(raw)
                                                               : VLByteOrder::littleToHost32(raw)) + 8;
        if (length > declaredEnd + 1 || length < declaredEnd || m_walkEnd > declaredEnd)
            return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::FileSizeIncorrect, kAction));
    }
    // The new chunks follow the last one the walk found. The few bytes a walk leaves
    // unread at the end (less than a header) would otherwise stand between them and
    // be taken for a header; they are written over.
    const uint64_t start = m_walkEnd;
    // Every chunk starts at an even offset; an odd body gets its pad byte.
    std::vector<QByteArray> writes;
    uint64_t end = start;
    for (const VLChunk *c : chunks) {
        QByteArray bytes;
        if (!caf && end % 2)
            bytes.append('\0');
        m_placed.emplace_back(end + uint64_t(bytes.size()), c);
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
                QByteArray size(8, '\0');
                VLByteOrder::storeBE64(reinterpret_cast<uint8_t *>(size.data()), real);
                if (!writeAt(size, data->position() + 4, error))
                    return false;
            }
        }
    }

    uint64_t p = start;
    for (const QByteArray &bytes : writes) {
        if (!writeAt(bytes, p, error))
            return false;
        p += uint64_t(bytes.size());
    }
    if (!caf && !(save(4, 4, error) && VLAudioFile::updateIFFSize(file, end, m_byteOrder, error)))
        return false;
    return true;
}

// Every walked chunk the update left alone stands where it stood, of the same type and
// size; every chunk it wrote stands where it was put; nothing else is there but free space.
bool VLHeaderUpdate::verify(VLError *error)
{
    auto refuse = [&] {
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::ChunkVerificationFailed, kAction));
    };
    VLChunkSourceRecord source(m_format, m_byteOrder);
    const auto now =
        VLAudioFileChunks::chunkLayoutForFile(source, *m_file, VLAudioFileChunks::isIFFFormat(m_format));
    if (!now)
        return refuse();
    auto touched = [&](const std::shared_ptr<VLChunk> &c) {
        return std::find(m_touched.begin(), m_touched.end(), c) != m_touched.end();
    };
    std::map<uint64_t, const VLChunk *> kept;
    for (const auto &c : m_chunks)
        if (!touched(c))
            kept.emplace(c->position(), c.get());
    std::map<uint64_t, uint32_t> written;
    for (const auto &[position, c] : m_placed)
        written.emplace(position, c->type());
    size_t found = 0;
    for (const auto &c : *now) {
        if (const auto k = kept.find(c->position()); k != kept.end()) {
            const VLChunk &old = *k->second;
            if (c->type() != old.type() || c->subtype() != old.subtype() || c->length() != old.length())
                return refuse();
            ++found;
        } else if (const auto w = written.find(c->position()); w != written.end()) {
            if (c->type() != w->second)
                return refuse();
            ++found;
        } else if (c->type() != VLFourCC("JUNK") && c->type() != VLFourCC("free")) {
            return refuse();
        }
    }
    return found == kept.size() + written.size() ? true : refuse();
}

bool VLHeaderUpdate::carryOut(VLError *error)
{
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
        m_touched.push_back(c.old);
        m_placed.emplace_back(c.old->position(), &*c.chunk);
        const QByteArray bytes = c.chunk->headerData() + c.chunk->data();
        const QByteArray now = file.readDataFromPosition(qint64(c.old->position()), bytes.size(), error);
        if (now.isNull())
            return false;
        if (now == bytes)
            continue;
        if (!writeAt(bytes, c.old->position(), error))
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
        m_touched.push_back(old);
        // The type bytes (a Wave64 identifier is 16) are what free space changes.
        if (!save(old->position(), 16, error))
            return false;
        m_wrote = true;
        if (!old->removeFromFile(file, error))
            return false;
    }
    return !m_wrote || verify(error);
}

bool VLHeaderUpdate::commit(VLError *error)
{
    if (!m_file)
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::InitializationFailed, kAction));
    m_oldLength = m_file->length(error);
    if (m_oldLength < 0)
        return false;
    m_saved.clear();
    m_placed.clear();
    m_touched.clear();
    if (carryOut(error))
        return true;
    if (m_wrote)
        rollBack();
    return false;
}

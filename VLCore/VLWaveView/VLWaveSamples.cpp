/*
 * Answers a request for a frame range from blocks already read, and otherwise queues a read.
 * block() puts the request in m_waiting, startNext() copies the model and gives the read to the
 * worker, and landed() moves the result into m_held on main, starts the next request and runs the
 * callback. m_reading is set from the submit until landed(), and in that span m_copy and m_result
 * belong to the worker.
 */
#include "VLWaveSamples.h"

#include "VLAudioFile.h"
#include "VLThreads.h"

#include <algorithm>

namespace {

// Reads the block's frames of every channel of `file`; frames past the file read as silence.
void readInto(VLAudioFile &file, VLWaveSamples::Block &block)
{
    block.channels = file.numberOfChannels();
    block.samples.assign(size_t(block.count) * block.channels, 0.0f);
    for (uint32_t c = 0; c < block.channels; ++c) {
        float *dst = block.samples.data() + size_t(c) * size_t(block.count);
        for (int64_t done = 0; done < block.count;) {
            // n goes in as the frames wanted and comes back as the frames read, so a long block is
            // gathered in pieces; a read of 0 frames ends the channel and leaves the zeros set
            // above.
            uint32_t n = uint32_t(std::min<int64_t>(block.count - done, VLAudioFile::kMaxReadFrames));
            file.readSamplesToBuffer(dst + done, block.first + done, &n, c);
            if (n == 0)
                break;
            done += n;
        }
    }
}

} // namespace

VLWaveSamples::VLWaveSamples(std::function<void()> loaded)
    : m_loaded(std::move(loaded)), m_alive(std::make_shared<VLWaveSamples *>(this))
{
}

VLWaveSamples::~VLWaveSamples() = default;

const VLWaveSamples::Block *VLWaveSamples::block(const std::shared_ptr<VLAudioFile> &file, int64_t from, int64_t to,
                                                 int64_t margin)
{
    if (!file)
        return nullptr;
    const int64_t frames = file->frames();
    from = std::clamp<int64_t>(from, 0, frames);
    to = std::clamp<int64_t>(to, from, frames);
    std::erase_if(m_held, [](const Held &h) { return h.file.expired(); });
    // The pointer returned points into m_held, so it holds only until the next block(), clear() or
    // landed().
    for (const Held &h : m_held)
        if (h.file.lock() == file && h.frames == frames && h.block.holds(from, to))
            return &h.block;
    // The margin is cut at both ends of the file: frames 1000 to 2000 with margin 500 in a file of
    // 2200 give first 500 and count 1700.
    Request request{file, frames, std::max<int64_t>(from - margin, 0), 0};
    request.count = std::min(to + margin, frames) - request.first;
    // A model with temporary files would copy them to be read elsewhere: it is read here.
    if (!file->tempFileList().isEmpty()) {
        Held held{file, frames, {request.first, request.count, 0, {}}};
        readInto(*file, held.block);
        std::erase_if(m_held, [&file](const Held &h) { return h.file.lock() == file; });
        m_held.insert(m_held.begin(), std::move(held));
        return &m_held.front().block;
    }
    // A newer request replaces the file's waiting one, even when the read under way already covers
    // it, so no outdated range is read later.
    std::erase_if(m_waiting, [&file](const Request &r) { return r.file.lock() == file; });
    // The read under way may bring these frames already.
    const bool coming = m_reading && m_current.file.lock() == file && m_current.frames == frames &&
                        from >= m_current.first && to <= m_current.first + m_current.count;
    if (!coming)
        m_waiting.push_back(request);
    startNext();
    return nullptr;
}

void VLWaveSamples::clear()
{
    m_held.clear();
    m_waiting.clear();
}

void VLWaveSamples::startNext()
{
    if (m_reading)
        return;
    while (!m_waiting.empty()) {
        Request next = m_waiting.front();
        m_waiting.erase(m_waiting.begin());
        const auto file = next.file.lock();
        if (!file)
            continue;
        m_copy = file->copy();
        if (!m_copy)
            continue;
        m_current = next;
        m_result = Block{next.first, next.count, 0, {}};
        m_reading = true;
        // The post hands the result to main: it orders the read's writes before landed().
        m_worker.submit([this, alive = std::weak_ptr<VLWaveSamples *>(m_alive)](const VLJobToken &) {
            readInto(*m_copy, m_result);
            VLMainThread::post([alive] {
                if (const auto self = alive.lock())
                    (*self)->landed();
            });
        });
        return;
    }
}

void VLWaveSamples::landed()
{
    m_reading = false;
    m_copy.reset();
    if (const auto file = m_current.file.lock()) {
        std::erase_if(m_held, [&file](const Held &h) { return h.file.lock() == file; });
        m_held.insert(m_held.begin(), Held{file, m_current.frames, std::move(m_result)});
    }
    // Cleared before startNext(), which fills both again for the next read; the other order would
    // wipe that request.
    m_result = {};
    m_current = {};
    startNext();
    if (m_loaded)
        m_loaded();
}

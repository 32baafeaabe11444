/*
 * Moves audio from a render thread to disk in two stages: push() interleaves samples into a ring,
 * and the thread that create() starts runs run(), which calls drain() to append them to the file
 * and writeHeader() to refresh the sizes. m_written and m_read only grow, so their difference is
 * the ring's fill. push() ignores its input until attach() has published a channel count. Once the
 * thread runs, it alone touches m_file until the destructor has joined it.
 */
#include "NullCaptureFile.h"

#include <QFile>
#include <chrono>
#include <cstring>

namespace platform::audiohw {

namespace {

// About five seconds of stereo at 48 kHz: the writer drains every few milliseconds.
constexpr size_t kRingFloats = size_t(1) << 19;
constexpr auto kDrainInterval = std::chrono::milliseconds(5);

// Lowest byte first: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00.
void putLE(std::vector<uint8_t> &out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

std::shared_ptr<NullCaptureFile> NullCaptureFile::create(const QString &path, QString *error)
{
    std::shared_ptr<NullCaptureFile> file(new NullCaptureFile);
    file->m_file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file->m_file) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // The ring gets its full size here so that push() never allocates; the power-of-two length
    // lets m_mask wrap the growing counters.
    file->m_ring.assign(kRingFloats, 0.0f);
    file->m_mask = kRingFloats - 1;
    file->writeHeader();
    // The thread gets a raw pointer: a shared_ptr would keep the object alive, and the destructor
    // that ends the thread would never run.
    file->m_thread = std::thread([f = file.get()] { f->run(); });
    return file;
}

NullCaptureFile::~NullCaptureFile()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // Join before closing: run() drains once more after it sees m_quit.
    if (m_thread.joinable())
        m_thread.join();
    if (m_file)
        std::fclose(m_file);
}

bool NullCaptureFile::attach(uint32_t channels, double rate)
{
    std::lock_guard lock(m_shapeMutex);
    if (m_channels == 0 && channels > 0) {
        m_channels = channels;
        m_rate = rate;
        m_attachedChannels.store(channels, std::memory_order_release);
    }
    return channels == m_channels && rate == m_rate;
}

void NullCaptureFile::push(const float *const *channels, uint32_t channelCount, uint32_t frames)
{
    const uint32_t width = m_attachedChannels.load(std::memory_order_acquire);
    if (width == 0 || channelCount != width)
        return;
    const uint64_t w = m_written.load(std::memory_order_relaxed);
    const uint64_t r = m_read.load(std::memory_order_acquire);
    const uint64_t need = uint64_t(frames) * width;
    // A block goes in whole or not at all, so the interleaving stays aligned: 512 stereo frames
    // need 1024 free floats.
    if (m_ring.size() - (w - r) < need) {
        m_dropped.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    uint64_t at = w;
    for (uint32_t k = 0; k < frames; ++k)
        for (uint32_t c = 0; c < width; ++c)
            m_ring[size_t(at++) & m_mask] = channels[c][k];
    // Release after the copy, so that drain() never sees the count before the samples.
    m_written.store(at, std::memory_order_release);
}

size_t NullCaptureFile::drain()
{
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    const uint64_t w = m_written.load(std::memory_order_acquire);
    if (w == r)
        return 0;
    m_chunk.resize(size_t(w - r));
    for (uint64_t i = r; i < w; ++i)
        m_chunk[size_t(i - r)] = m_ring[size_t(i) & m_mask];
    // The slots are given back only after the copy; from here push() may overwrite them while the
    // file is written.
    m_read.store(w, std::memory_order_release);
    std::fseek(m_file, 0, SEEK_END);
    const size_t bytes = m_chunk.size() * sizeof(float);
    // Little-endian hosts only (as WAVE is); the samples go out as they are.
    std::fwrite(m_chunk.data(), 1, bytes, m_file);
    m_dataBytes += bytes;
    writeHeader();
    return bytes;
}

void NullCaptureFile::writeHeader()
{
    uint32_t channels = 0;
    double rate = 0.0;
    {
        std::lock_guard lock(m_shapeMutex);
        channels = m_channels;
        rate = m_rate;
    }
    const uint32_t ch = channels ? channels : 1;
    const uint32_t sr = rate > 0.0 ? uint32_t(rate) : 48000;
    // The cap leaves room for the header bytes added below, which would otherwise wrap the 32-bit
    // RIFF size.
    const uint32_t data = uint32_t(std::min<uint64_t>(m_dataBytes, 0xFFFFFFFFu - 64));
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // What follows this field: "WAVE" 4, fmt chunk 8 + 18, fact chunk 12, data chunk header 8,
    // then the samples. The header is 58 bytes each time, so rewriting it never reaches them.
    putLE(h, 4 + 26 + 12 + 8 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLE(h, 18, 4);
    putLE(h, 3, 2); // IEEE float
    putLE(h, ch, 2);
    putLE(h, sr, 4);
    putLE(h, sr * ch * 4, 4);
    putLE(h, ch * 4, 2);
    putLE(h, 32, 2);
    putLE(h, 0, 2);
    h.insert(h.end(), {'f', 'a', 'c', 't'});
    putLE(h, 4, 4);
    putLE(h, data / (ch * 4), 4);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    putLE(h, data, 4);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), m_file);
    std::fflush(m_file);
}

void NullCaptureFile::flush()
{
    std::unique_lock lock(m_mutex);
    const uint64_t ticket = ++m_flushRequests;
    m_wake.notify_all();
    m_wake.wait(lock, [&] { return m_flushesDone >= ticket || m_quit; });
}

void NullCaptureFile::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, kDrainInterval, [this] { return m_quit || m_flushRequests > m_flushesDone; });
        const bool quit = m_quit;
        // Taken before draining: a flush() arriving during the drain gets a higher ticket and is
        // answered by the next round, which starts without waiting.
        const uint64_t requests = m_flushRequests;
        lock.unlock();
        while (drain() > 0) {
        }
        lock.lock();
        m_flushesDone = requests;
        m_wake.notify_all();
        if (quit)
            return;
    }
}

} // namespace platform::audiohw

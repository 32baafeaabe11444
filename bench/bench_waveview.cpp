// The waveform view, offscreen, on a 10-minute 48 kHz stereo 24-bit WAVE that carries its
// analysis record, against a naive painter in the same run (libsndfile reads the visible
// samples, min/max per column, one QPainter line per column):
//  (a) a 1600 x 300 paint of the whole file;
//  (b) 200 zoom steps from the whole file to single samples and back, each re-rendered:
//      frames per second, the worst frame, and the total against the naive painter's;
//  (c) the bytes the view keeps (new'd and still held after a paint, plus its image), for
//      the 10-minute file and a 60-minute one (an in-memory model with its tables: the view
//      reads no samples zoomed out).
// Results go in bench/README.md.
#include "BenchSupport.h"
#include "ReplacedAllocator.h"
#include "VLChannelsList.h"
#include "VLWaveCanvas.h"
#include "VLWaveView.h"
#include "VLWaveViewLibrary.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// --- Allocation accounting: live bytes of operator new, a size header before each block.
namespace {
std::atomic<int64_t> gLiveBytes{0};
constexpr size_t kHeader = 16;
} // namespace

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept
{
    const size_t header = std::max(kHeader, alignment);
    auto *base = static_cast<char *>(systemAllocate(size + header, alignment));
    if (!base)
        return nullptr;
    char *p = base + header;
    std::memcpy(p - 8, &size, sizeof size);
    std::memcpy(p - 16, &header, sizeof header);
    gLiveBytes.fetch_add(int64_t(size), std::memory_order_relaxed);
    return p;
}

void replacedFree(void *pointer) noexcept
{
    if (!pointer)
        return;
    char *p = static_cast<char *>(pointer);
    size_t size = 0, header = 0;
    std::memcpy(&size, p - 8, sizeof size);
    std::memcpy(&header, p - 16, sizeof header);
    gLiveBytes.fetch_sub(int64_t(size), std::memory_order_relaxed);
    std::free(p - header);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1600;
constexpr int kHeight = 300;
constexpr uint32_t kRate = 48000;

double millisecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One layer over one file.
class Layer : public VLWaveViewLayer {
public:
    explicit Layer(std::shared_ptr<VLAudioFile> file) : m_file(std::move(file)) {}
    std::shared_ptr<VLAudioFile> audioFile() const override { return m_file; }
    VLColor color() const override { return kVLDefaultWaveformColor; }
    double start() const override { return 0.0; }
    float strength() const override { return 1.0f; }
    bool active() const override { return true; }

private:
    std::shared_ptr<VLAudioFile> m_file;
};

class Owner : public VLLayersOwner {
public:
    explicit Owner(std::shared_ptr<VLAudioFile> file) : m_layer(std::move(file)) {}
    int32_t layerCount() const override { return 1; }
    VLWaveViewLayer *layerAtIndex(int32_t) const override { return const_cast<Layer *>(&m_layer); }
    uint32_t totalFrames() const override { return m_layer.audioFile()->frames(); }
    double totalTime() const override { return m_layer.audioFile()->length(); }
    bool isEmpty() const override { return totalFrames() == 0; }
    bool canDrawAudioFile() const override { return true; }

private:
    Layer m_layer;
};

// Our paint: a new rendering, composited onto the target.
void paintOurs(VLWaveView &view, QImage &target)
{
    view.updateWaveform();
    QPainter painter(&target);
    VLPainterCanvas canvas(painter, kHeight);
    view.drawLayers(canvas, view.bounds(), 0);
}

// The naive painter: reads frames [from, to) with libsndfile, takes min and max of the
// channels per column and draws one antialiased line per column.
class NaivePainter {
public:
    explicit NaivePainter(const std::string &path)
    {
        m_file = sf_open(path.c_str(), SFM_READ, &m_info);
        m_block.resize(30720 * size_t(std::max(m_info.channels, 1)));
    }
    ~NaivePainter()
    {
        if (m_file)
            sf_close(m_file);
    }
    bool ok() const { return m_file != nullptr; }

    void paint(QImage &target, int64_t from, int64_t to)
    {
        std::vector<float> lo(kWidth, 0.0f), hi(kWidth, 0.0f);
        std::vector<bool> seen(kWidth, false);
        const int64_t visible = std::max<int64_t>(to - from, 1);
        sf_seek(m_file, from, SEEK_SET);
        for (int64_t at = from; at < to;) {
            const sf_count_t n = sf_readf_float(m_file, m_block.data(), std::min<int64_t>(30720, to - at));
            if (n <= 0)
                break;
            for (sf_count_t i = 0; i < n; ++i) {
                const int column = int((at + i - from) * kWidth / visible);
                for (int c = 0; c < m_info.channels; ++c) {
                    const float v = m_block[size_t(i) * size_t(m_info.channels) + size_t(c)];
                    if (!seen[size_t(column)]) {
                        lo[size_t(column)] = hi[size_t(column)] = v;
                        seen[size_t(column)] = true;
                    }
                    lo[size_t(column)] = std::min(lo[size_t(column)], v);
                    hi[size_t(column)] = std::max(hi[size_t(column)], v);
                }
            }
            at += n;
        }
        target.fill(Qt::white);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(38, 38, 128), 1.0));
        const double mid = kHeight / 2.0;
        for (int x = 0; x < kWidth; ++x)
            painter.drawLine(QLineF(x + 0.5, mid - hi[size_t(x)] * mid, x + 0.5, mid - lo[size_t(x)] * mid));
    }

private:
    SF_INFO m_info{};
    SNDFILE *m_file = nullptr;
    std::vector<float> m_block;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// (c): what a fresh view holds after one paint of the owner's material.
void measureCache(const char *what, Owner &owner)
{
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const int64_t before = gLiveBytes.load();
    int64_t held = 0;
    qsizetype image = 0;
    {
        VLWaveView view;
        view.setLayersOwner(&owner);
        view.resize(kWidth, kHeight);
        paintOurs(view, target);
        held = gLiveBytes.load() - before;
        image = view.image().sizeInBytes();
    }
    std::printf("(c) %-28s view holds %8lld B new'd + image %8lld B = %8lld B (%.3fx the image; goal: at most 2x)\n", what,
                static_cast<long long>(held), static_cast<long long>(image), static_cast<long long>(held + image),
                double(held + image) / double(image));
}

// An in-memory model of `minutes` of stereo at 48 kHz with peak, RMS and mean tables.
std::shared_ptr<VLAudioFile> modelWithTables(int minutes)
{
    const uint32_t frames = uint32_t(minutes) * 60 * kRate;
    auto file = VLAudioFile::audioFile();
    file->setNumberOfChannels(2);
    file->setRate(kRate);
    file->setFrames(frames);
    auto list = VLChannelsList::createWithChannelCount(2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> level(0.0f, 0.9f);
    std::vector<float> entries((frames + 255) / 256);
    for (uint32_t c = 0; c < 2; ++c)
        for (int type = 0; type < 3; ++type) {
            for (float &e : entries)
                e = level(rng);
            list->channel(c)->waveformForType(type)->setTable(
                QByteArray(reinterpret_cast<const char *>(entries.data()), qsizetype(entries.size() * 4)));
        }
    file->setChannelsList(list);
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchSupport::ModelEnvironment<QApplication> environment(argc, argv);
    VLWaveViewInit();

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-waveview-XXXXXX"));
    const std::string path = dir.filePath(QStringLiteral("ten-minutes.wav")).toStdString();
    const uint32_t frames = 10 * 60 * kRate;
    if (!BenchSupport::writeNoiseFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, int(kRate), frames)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    {
        // The record of the analysis goes with the file, as after any analysis with saving on.
        auto analysed = VLAudioFile::audioFileWithPath(QString::fromStdString(path));
        if (!analysed || !analysed->analyze(true)) {
            std::fprintf(stderr, "could not analyse %s\n", path.c_str());
            return 1;
        }
    }
    auto file = VLAudioFile::audioFileWithPath(QString::fromStdString(path));
    if (!file || file->existingWaveformOfType(0, 0).isEmpty()) {
        std::fprintf(stderr, "the file did not open with its tables\n");
        return 1;
    }
    Owner owner(file);
    NaivePainter naive(path);
    if (!naive.ok()) {
        std::fprintf(stderr, "libsndfile did not open the file\n");
        return 1;
    }
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);

    // (a) The whole file.
    {
        VLWaveView view;
        view.setLayersOwner(&owner);
        view.resize(kWidth, kHeight);
        std::vector<double> ours, peer;
        for (int i = 0; i < 11; ++i) {
            auto t = Clock::now();
            paintOurs(view, target);
            ours.push_back(millisecondsSince(t));
            t = Clock::now();
            naive.paint(target, 0, frames);
            peer.push_back(millisecondsSince(t));
        }
        std::printf("(a) zoomed out, 1600 x 300: naive %.2f ms / ours %.3f ms = %.1fx (goal >= 20x; median of 11)\n", median(peer),
                    median(ours), median(peer) / median(ours));
    }

    // (b) 200 steps from the whole file to single samples and back.
    {
        VLWaveView view;
        view.setLayersOwner(&owner);
        view.resize(kWidth, kHeight);
        const double focus = 0.37 * file->length();
        const double maxZoom = std::floor(view.maximumHorizontalZoom());
        std::vector<double> zooms;
        for (int i = 0; i < 100; ++i)
            zooms.push_back(std::pow(maxZoom, i / 99.0));
        for (int i = 99; i >= 0; --i)
            zooms.push_back(zooms[size_t(i)]);
        // The naive painter in the first run only: its time does not vary with the run.
        for (int run = 0; run < 3; ++run) {
            double total = 0, worst = 0, peerTotal = 0;
            int worstStep = 0;
            for (size_t i = 0; i < zooms.size(); ++i) {
                auto t = Clock::now();
                view.setHorizontalZoom(zooms[i], focus);
                paintOurs(view, target);
                const double ms = millisecondsSince(t);
                total += ms;
                if (ms > worst) {
                    worst = ms;
                    worstStep = int(i);
                }
                const int64_t from = int64_t(std::floor(view.start() * kRate));
                const int64_t to = std::min<int64_t>(int64_t(std::ceil(view.end() * kRate)), frames);
                if (run == 0) {
                    t = Clock::now();
                    naive.paint(target, from, to);
                    peerTotal += millisecondsSince(t);
                }
            }
            std::printf("(b) run %d, 200 steps: ours %.1f ms (%.0f frames/s, worst %.2f ms at step %d, zoom %.0f; goal < 8 ms)",
                        run + 1, total, 200.0 / (total / 1000.0), worst, worstStep, zooms[size_t(worstStep)]);
            if (run == 0)
                std::printf("; naive %.1f ms = %.1fx", peerTotal, peerTotal / total);
            std::printf("\n");
        }
    }

    // (c) The view's memory, 10 and 60 minutes (a first paint warms Qt's own caches).
    {
        VLWaveView warm;
        warm.setLayersOwner(&owner);
        warm.resize(kWidth, kHeight);
        paintOurs(warm, target);
    }
    measureCache("10 min (the file)", owner);
    Owner hour(modelWithTables(60));
    measureCache("60 min (in-memory tables)", hour);
    return 0;
}

// MIDI notes on the transport, the null device on its real-time clock (128-frame periods at
// 48 kHz), a 10-second 440 Hz sine selected, a loopback keyboard as the chosen input:
//  (b) a note-on at the keyboard until the first sounding frame leaves the device's callback,
//      against the Play button's playRange on the same file; the two alternate, kTrials each,
//      and the means and medians are compared (ours ÷ peer; goal <= 1.1x).
//  (c) 1,000 notes a second for 10 s from the keyboard (a packet list a millisecond: the last
//      note's off and the next note's on): the longest gap of a 10 ms timer on main (bound:
//      no gap over 100 ms), and how long main takes to catch up once the keys stop.
#include "BenchCore.h"
#include "StreamBench.h"

#include "VLMIDIManager.h"
#include "VLRange.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspacePlayback.h"
#include "midi/LoopbackBackend.h"
#include "midi/PacketList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using platform::audiohw::NullBackend;
using platform::midi::hostTime;

constexpr uint32_t kPeriod = 128;
constexpr int kTrials = 40;

// The null device, its output stream's callback wrapped: once armed, the first callback that
// renders a frame other than 0 stamps the host time as it ends.
class ProbeBackend : public NullBackend {
public:
    ProbeBackend() : NullBackend(Clock::Realtime) {}
    platform::audiohw::OSStatus openOutputStream(platform::audiohw::DeviceID id, const platform::audiohw::StreamRequest &request,
                              platform::audiohw::RenderProc proc, void *refCon,
                              std::unique_ptr<platform::audiohw::OutputStream> &out) override
    {
        m_proc = proc;
        m_refCon = refCon;
        return NullBackend::openOutputStream(id, request, &ProbeBackend::render, this, out);
    }
    void arm()
    {
        m_firstSound.store(0);
        m_armed.store(true, std::memory_order_release);
    }
    uint64_t firstSound() const { return m_firstSound.load(std::memory_order_acquire); }

private:
    static void render(void *refCon, float *const *channels, uint32_t count, uint32_t frames, double sampleTime)
    {
        auto *self = static_cast<ProbeBackend *>(refCon);
        self->m_proc(self->m_refCon, channels, count, frames, sampleTime);
        if (!self->m_armed.load(std::memory_order_acquire))
            return;
        for (uint32_t c = 0; c < count; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                if (channels[c][f] != 0.0f) {
                    self->m_armed.store(false);
                    self->m_firstSound.store(hostTime(), std::memory_order_release);
                    return;
                }
    }

    platform::audiohw::RenderProc m_proc = nullptr;
    void *m_refCon = nullptr;
    std::atomic<bool> m_armed{false};
    std::atomic<uint64_t> m_firstSound{0};
};

std::vector<uint8_t> packetList(std::initializer_list<std::vector<uint8_t>> messages)
{
    platform::midi::PacketListBuilder b;
    for (const auto &m : messages)
        b.add(hostTime(), m.data(), m.size());
    return b.take();
}

// Main's event loop until `done`, woken each millisecond to look (the probe stamps its own
// time, so the look's delay is not measured); false after a second.
bool runUntil(const std::function<bool()> &done)
{
    QElapsedTimer guard;
    guard.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || guard.elapsed() > 1000)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

double mean(const std::vector<double> &v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-midi-notes-XXXXXX"));
    BenchCore::useHome(home.path());
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    if (!StreamBench::registerMixer("bench_midi_notes"))
        return 1;
    auto backend = std::make_shared<ProbeBackend>();
    const auto device = backend->addDevice({QStringLiteral("Null Output"), 0, 2, 48000.0, kPeriod, 14, 4096});
    backend->setDefaultOutputDevice(device);
    platform::audiohw::AudioBackend::setSharedForTesting(backend);

    platform::midi::LoopbackBackend *loopback = nullptr;
    platform::midi::ObjectRef keys = 0;
    VLMIDIManager::setServicesFactory([&] {
        auto l = std::make_unique<platform::midi::LoopbackBackend>();
        keys = l->addEndpoint(platform::midi::Direction::Source, QStringLiteral("Keys"), QStringLiteral("Bench"), 7);
        loopback = l.get();
        return l;
    });
    VLDefaults &d = VLDefaults::standardUserDefaults();
    d.setBool(true, QLatin1String(ZVDefaultsKey::kMIDIEnabled));
    d.setInteger(7, QLatin1String(ZVDefaultsKey::kMIDIPort));
    d.setInteger(0, QLatin1String(ZVDefaultsKey::kMIDIChannel));
    d.setBool(true, QLatin1String(ZVDefaultsKey::kMIDIOverrideBaseNote));

    const QString sine = home.path() + QStringLiteral("/sine.wav");
    StreamBench::peerSeconds(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", sine, "synth", "10",
                                                     "sine", "440", "gain", "-6"});

    ZVWorkspace *ws = ZVWorkspace::workspace();
    if (!ws->transport().playback().startStream()) {
        std::fprintf(stderr, "bench_midi_notes: the stream did not start\n");
        return 1;
    }
    ws->transport().updateMIDI();
    if (!ws->transport().isListeningToMIDI()) {
        std::fprintf(stderr, "bench_midi_notes: the keyboard is not heard\n");
        return 1;
    }
    auto entry = ZVFileEntry::createUnloaded(sine);
    entry->applyRead(ZVFileEntry::readFile(sine, std::nullopt));
    ws->tree().rootGroup()->insertEntry(entry, -1);
    ZVWorkspaceFiles::selectionDidChange(ws, {entry});
    while (ws->transport().isLoadingSelectedAudioFile())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!ws->transport().selectedAudioFile()) {
        std::fprintf(stderr, "bench_midi_notes: nothing selected\n");
        return 1;
    }
    settle(200);

    // (b)
    std::vector<double> ours, peer;
    int missed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        for (const bool byNote : {true, false}) {
            backend->arm();
            const uint64_t t0 = hostTime();
            if (byNote)
                loopback->inject(keys, packetList({{0x90, 60, 100}}));
            else
                ws->transport().playRange(VLRange(0.0, ws->transport().totalTime()));
            if (runUntil([&] { return backend->firstSound() != 0; }))
                (byNote ? ours : peer).push_back(double(backend->firstSound() - t0) / 1e6);
            else
                ++missed;
            if (byNote)
                loopback->inject(keys, packetList({{0x80, 60, 0}}));
            else
                ws->transport().stop();
            settle(30);
        }
    }
    if (ours.empty() || peer.empty()) {
        std::fprintf(stderr, "bench_midi_notes: no sound (%d trials missed)\n", missed);
        return 1;
    }
    const double oursMedian = StreamBench::median(ours), peerMedian = StreamBench::median(peer);
    std::printf("(b) note-on to the first sounding frame, %zu + %zu trials (%d missed), %u-frame periods at 48 kHz:\n"
                "    ours mean %.3f ms, median %.3f ms; playRange mean %.3f ms, median %.3f ms\n"
                "    ours / peer: mean %.2fx, median %.2fx (goal <= 1.1x)\n",
                ours.size(), peer.size(), missed, kPeriod, mean(ours), oursMedian, mean(peer), peerMedian,
                mean(ours) / mean(peer), oursMedian / peerMedian);

    // (c)
    QElapsedTimer probe;
    probe.start();
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, probe.elapsed() - lastTick);
        lastTick = probe.elapsed();
    });
    std::atomic<bool> keysDone{false};
    constexpr int kNotes = 10000;
    lastTick = probe.elapsed();
    ticks.start();
    std::thread player([&] {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        uint8_t last = 0;
        for (int n = 0; n < kNotes; ++n) {
            const uint8_t note = uint8_t(48 + n % 37);
            loopback->inject(keys, last ? packetList({{0x80, last, 0}, {0x90, note, 100}})
                                        : packetList({{0x90, note, 100}}));
            last = note;
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        loopback->inject(keys, packetList({{0x80, last, 0}}));
        loopback->waitUntilDelivered();
        keysDone.store(true);
    });
    QElapsedTimer played;
    played.start();
    {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (keysDone.load())
                loop.quit();
        });
        poll.start();
        loop.exec();
    }
    const double keysSeconds = double(played.nsecsElapsed()) / 1e9;
    player.join();
    // Whatever the input thread posted is on main's queue now: how long until it has run.
    QElapsedTimer catchUp;
    catchUp.start();
    VLMainThread::processPosted();
    const double catchUpMs = double(catchUp.nsecsElapsed()) / 1e6;
    ticks.stop();
    std::printf("(c) %d notes in %.2f s from the keyboard: longest gap of a 10 ms main timer %lld ms (bound 100 ms);"
                " main caught up %.1f ms after the last key\n",
                kNotes, keysSeconds, (long long)longestGap, catchUpMs);

    ws->transport().stop();
    settle(30);
    VLMIDIManager::dispose();
    ws->transport().playback().stopStream();
    platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    return 0;
}

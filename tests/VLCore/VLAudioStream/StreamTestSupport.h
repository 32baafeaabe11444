// What the stream engine's tests share: the null device installed as the process's backend,
// a prompt presenter that records alerts, the allocation counter, stand-in units, and an
// output stream that renders a known ramp.
#pragma once

#include "VLAudioBuffer.h"
#include "VLAudioUnitEntry.h"
#include "VLFixedEntries.h"
#include "VLOutputStream.h"
#include "ZarvoTest.h"
#include "audiohw/NullBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace StreamTest {

using platform::audiohw::DeviceID;
using platform::audiohw::NullBackend;

// Channel c, frame f of the ramp every test stream renders: exact in float up to 2^24.
inline float ramp(uint32_t channel, double frame)
{
    return float((channel + 1) * 100000.0 + frame);
}

// A stream of `channels` channels (its matrix input) that renders the ramp from its render
// callback on the output matrix. Counts its assemblies.
class RampStream : public VLOutputStream {
public:
    ~RampStream() override { tearDown(); }
    uint32_t channels = 2;
    int assemblies = 0;

protected:
    bool setEntryProperties(VLError *error) override { return setRenderCallbackForEntry(*outputMatrix(), error); }
    bool setStreamFormats(VLAudioStreamDescription &description, VLError *) override;
    bool renderAudioToBuffer(VLNativeAudioBuffer &buffer, double sampleTime) override
    {
        for (uint32_t c = 0; c < buffer.count(); ++c)
            for (uint32_t k = 0; k < buffer.frames(); ++k)
                buffer.channel(c)[k] = ramp(c, sampleTime + k);
        return true;
    }
};

// Installs a manual-clock null backend with two devices for each test, and a presenter that
// records alerts; the user's chosen output is cleared.
class NullDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The alerts shown since the test began: their message and reason.
    std::vector<VLPrompt> alerts() const { return presenter->shown(); }
    // The stream must be running: pumps `cycles` device buffers and answers what `device`
    // played in them.
    std::vector<std::vector<float>> play(DeviceID device, uint32_t cycles, uint32_t bufferFrames = 256);

    std::shared_ptr<NullBackend> backend;
    DeviceID stereo = 0;   // the system's default: 2 channels, 48 kHz, 256 frames
    DeviceID usb = 0;      // 6 channels, 44.1 kHz, 256 frames
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
};

// A file made by sox in `dir`: `format` are sox's output options, `effects` what follows the
// output name ("synth 0.2 sine 440").
QString soxMade(const QString &dir, const QString &name, const QStringList &format, const QStringList &effects);
// sox's decoding of a file, [channel][frame].
std::vector<std::vector<float>> soxDecoded(const QString &path, uint32_t channels);

// Whether a mono tone converted to 48 kHz plays the same on both of `out`'s two channels,
// ends within 64 frames of `frames` and keeps its `frequency` (numpy's estimate).
::testing::AssertionResult isConvertedMonoTone(const std::vector<std::vector<float>> &out, size_t frames,
                                               double frequency);

// Counts what the armed thread allocates (the global allocator is replaced in this program).
namespace Allocations {
void arm();
void disarm();
uint64_t count();
uint64_t bytes();
void reset();
} // namespace Allocations

// Stand-in units registered by the test program: an effect that takes only stereo, and the
// maker's fader and network plug-in, which are not installed otherwise.
void registerStandIns();
extern const platform::audiounit::ComponentDescription kStereoOnlyEffect;

} // namespace StreamTest

// VLAudioFileLayer: the layer that plays one audio file into one input bus of the stream's
// layer mixer: a format converter pulls the file at its own rate through
// layerRenderCallback, then the layer's chain, then the bus, to which the layer sends its
// strength and combine type. It keeps the position in seconds (pre-render, for automation)
// and the exact frame position at the file's rate (playLoc, advanced while rendering); the
// frame loop decides when the sound ends. It is also what the waveform view draws.
//
// Here the latency compensation and its count are frames at the file's rate.
//
// Threads: renderAudioToBuffer, layerRenderCallback and preRender on the render thread
// (under the stream's render lock, taken for the whole cycle); the rest on main.
#pragma once

#include "VLAudioFileTypes.h"
#include "VLColor.h"
#include "VLLayer.h"
#include "audiounit/AudioUnitTypes.h"

class VLFormatterEntry;
class VLLayerMixerEntry;
class VLNativeAudioBuffer;

class VLAudioFileLayer : public VLLayer, public VLWaveViewLayer {
public:
    VLAudioFileLayer();
    ~VLAudioFileLayer() override;

    // A layer of the same owner, file and state (its units rebuilt from their states).
    std::shared_ptr<VLAudioFileLayer> copy(VLError *error = nullptr);

    // --- Stream ---
    bool addToStream(VLStream &stream, VLError *error = nullptr) override;
    bool removeFromStream(VLError *error = nullptr) override;
    bool setup(VLError *error = nullptr) override;
    // Output at the description; input at the file's rate (the description's without a file).
    void setStreamFormat(const VLAudioStreamDescription &description) override;
    bool connectToInputOf(VLLayerMixerEntry &mixer, uint32_t bus, VLError *error = nullptr);
    uint32_t outputBuss() const { return m_outputBuss; }
    VLFormatterEntry *formatter() const { return m_formatter.get(); }
    bool setFormatterType(uint32_t type, VLError *error = nullptr);
    void setFormatterQuality(float quality);

    // --- Playback ---
    bool preparePlaybackRange(const VLRange &range, VLError *error = nullptr) override;
    // Seconds in, frames at the file's rate kept.
    void setLatencyCompensation(double seconds) override;
    void setPlaybackRepeatRange(const VLRange &range, int32_t direction) override;
    void preRender(uint32_t frames) override;
    void automateRange(const VLRange &range, double offset) override;
    // Render thread: the frame loop over the buffer (frames at the file's rate). YES when the
    // buffer holds the layer's audio.
    bool renderAudioToBuffer(VLNativeAudioBuffer &buffer);
    static platform::audiounit::OSStatus layerRenderCallback(void *userData, uint32_t *ioActionFlags,
                                                             const platform::audiounit::TimeStamp *timeStamp,
                                                             uint32_t bus, uint32_t frames,
                                                             platform::audiounit::AudioBufferList *ioData);
    // The stream's verdict for this cycle: a cycle without the render lock renders silence
    // and moves nothing (render thread).
    void setRenderCycleAllowed(bool allowed) { m_cycleAllowed = allowed; }
    int64_t playLoc() const { return m_playLoc; }
    int64_t playEnd() const { return m_playEnd; }
    // Converter latency plus the chain's, seconds, with the converter at the file's rate.
    double latency() override;

    // --- File and look ---
    std::shared_ptr<VLAudioFile> audioFile() const override { return m_audioFile; }
    // Swapped under the render lock while the device runs; a playback stream re-assembles
    // (stopping the device) only when its channel count changes with the file. NO with the
    // error when that re-assembly fails: the caller shows it.
    bool setAudioFile(std::shared_ptr<VLAudioFile> file, VLError *error = nullptr);
    VLColor color() const override { return m_color; }
    void setColor(const VLColor &color) { m_color = color; }
    bool hasColor() const { return m_hasColor; }
    int32_t combineType() const { return m_combineType; }
    void setCombineType(int32_t type);
    float strength() const override { return m_strength; }
    void setStrength(float strength);
    double start() const override { return m_start; }
    // Moves the file's labels and the chain's automation with it.
    void setStart(double start);
    bool active() const override { return VLLayer::active(); }

    std::shared_ptr<VLMarkerList> markerList() const override;
    std::shared_ptr<VLSliceList> sliceList() const override;
    std::shared_ptr<VLRegionList> regionList() const override;
    std::shared_ptr<VLLoopList> loopList() const override;
    std::shared_ptr<VLTrackList> trackList() const override { return nullptr; }
    std::shared_ptr<VLIndexList> indexList() const override { return nullptr; }

    QVariantMap stateIgnoring(int flags) override;
    bool setState(const QVariantMap &state, VLError *error = nullptr) override;

protected:
    int64_t m_playLoc = 0;
    int64_t m_playEnd = 0;

private:
    double fileRate() const;
    bool setConverterInputRate(double rate, VLError *error);
    bool installFormatter(uint32_t type, VLError *error);
    // Main thread: the converter's latency as the render thread's automation reads it.
    void measureFormatterLatency();

    std::shared_ptr<VLAudioFile> m_audioFile;
    VLColor m_color = kVLDefaultWaveformColor;
    bool m_hasColor = true;
    float m_strength = 1.0f;
    int32_t m_combineType = 0;
    double m_start = 0.0;
    uint32_t m_outputBuss = 0;
    std::shared_ptr<VLFormatterEntry> m_formatter;
    double m_formatterLatency = 0.0;   // seconds; written under the render lock
    bool m_cycleAllowed = true;
    // Wraps the converter's input buffers without allocating on the render thread.
    std::shared_ptr<VLNativeAudioBuffer> m_view;
};

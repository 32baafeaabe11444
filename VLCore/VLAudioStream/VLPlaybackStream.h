// VLPlaybackStream: the output stream that plays its delegate's layers: every file layer into
// one input bus of the layer mixer, then the master layer's chain, a user varispeed, a MIDI
// varispeed, the output matrix and the device. The graph runs all the time; playback starts
// and stops inside it.
//
// Start and stop cross to the render thread as one atomic command word (the command and a
// sequence) that the next pre-render takes: a stop replaces a start that has not been taken,
// so a Stop right after Play leaves nothing playing and reports nothing. The render thread
// tells the main thread what happened through a fixed-size lock-free queue (started, a
// position, stopped), drained on main by a timer while the graph runs (deliverEvents);
// positions between two other events coalesce into the last, starts and stops keep order.
//
// The render thread reads the layers from a snapshot taken when the graph is built (the
// owner's answers on main), and touches them only while it holds the render lock: the output
// matrix's pre-render tries the lock; a cycle without it moves nothing and sounds silent,
// and the post-render releases only a lock it took.
#pragma once

#include "VLAudioFileLayer.h"
#include "VLFixedEntries.h"
#include "VLLayer.h"
#include "VLOutputStream.h"

#include <QObject>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

class QTimer;
class VLAudioBuffer;
class VLConverter;
class VLDither;

// What the playback stream asks of its owner: the layers (VLLayersOwner) and, on the main
// thread, the news of playback. metering runs on the render thread.
class VLPlaybackStreamDelegate : public VLLayersOwner {
public:
    virtual void playbackDidStart() {}
    // The master layer's position, seconds.
    virtual void playback(double position) { (void)position; }
    virtual void playbackDidStop() {}
    virtual void metering(const VLNativeAudioBuffer &buffer) { (void)buffer; }
};

// Single producer (render thread), single consumer (main thread); never allocates after
// construction.
class VLPlaybackEventQueue {
public:
    enum class Kind : uint8_t { Started, Position, Stopped };
    struct Event {
        Kind kind = Kind::Position;
        double position = 0.0;
    };
    static constexpr size_t kCapacity = 256;
    // Positions leave room for starts and stops: where the queue is full a position waits
    // in one slot of its own (the newest wins), and a start or stop takes it in first.
    bool push(Kind kind, double position = 0.0);
    // Everything pushed so far, oldest first.
    bool pop(Event &event);
    // After popping: a position newer than every event popped, when one waited outside.
    bool takeWaitingPosition(double &position);

private:
    static constexpr uint64_t kNoPosition = ~uint64_t(0);
    std::atomic<uint64_t> m_waiting{kNoPosition};   // the bits of a double
    std::array<Event, kCapacity> m_events{};
    std::atomic<size_t> m_head{0};   // next to pop
    std::atomic<size_t> m_tail{0};   // next to push
};

class VLPlaybackStream : public VLOutputStream {
public:
    // init, the varispeeds and the layer mixer; null with the error when any fails.
    static std::shared_ptr<VLPlaybackStream> createWithDelegate(VLPlaybackStreamDelegate *delegate,
                                                               VLError *error = nullptr);
    VLPlaybackStream();
    ~VLPlaybackStream() override;

    VLPlaybackStreamDelegate *delegate() const { return m_delegate; }
    // Does nothing and answers YES while the delegate has no file layer.
    bool assemble(VLError *error = nullptr) override;
    // A file layer's file changed: assembled again (a running graph stopped and started)
    // only when the stream's channel count changes with it.
    bool layerFileChanged(VLError *error = nullptr);
    // The drain timer runs with the graph.
    bool start(VLError *error = nullptr) override;
    bool stop(VLError *error = nullptr) override;

    // --- Playback (main thread) ---
    void startPlayback();
    void stopPlayback();
    // From the cycle that started the layers until the cycle that saw the master layer stop.
    bool isPlaying() const { return m_isPlaying.load(std::memory_order_acquire); }
    // Under the render lock: every file layer, then the master layer.
    void setPlaybackRepeatRange(const VLRange &range, int32_t direction);
    void setLayerCombineType(uint32_t type, uint32_t bus);
    void setLayerStrength(float strength, uint32_t bus);
    float varispeed();
    void setVarispeed(float cents);
    float varispeedQuality();
    void setVarispeedQuality(float quality);
    uint8_t midiBaseNote() const { return m_midiBaseNote; }
    void setMidiBaseNote(uint8_t note) { m_midiBaseNote = note; }
    // 128 and above: no transposition; else (note - base) x 100 cents.
    void setMidiPlaybackNote(uint8_t note);
    int32_t midiPlaybackNote();
    // "Playback Convertor Type" to every file layer, then assemble.
    bool setOutputConvertorTypeToDefault(VLError *error = nullptr);
    void setOutputConvertorQualityToDefault();
    // Hands the render thread's news to the delegate (main thread; the timer calls it).
    void deliverEvents();

    // --- Bounce (VLPlaybackStreamBounce.cpp): the chosen layers rendered offline on the
    // caller's thread, the graph stopped and rewired to end in a converter node. Keys:
    // "layerIndexes" (list of layer indexes), "masterLayer", "latencyCompensation", "rate",
    // "channels" (only its count), "range", "retainTail", "retainTailMax", and for integer
    // output "converterFormat", "converterRange", "converterDither". Layers without a file
    // are left out. endProcess restores the live graph, also after a failed beginProcess.
    bool beginProcess(const QVariantMap &instructions, VLError *error = nullptr);
    // Up to `frames` frames into processBuffer; fewer only at the end (0 after it).
    bool renderProcess(uint32_t frames, VLError *error = nullptr);
    // The render position over the end of the tail window; 1 for an empty bounce.
    float processProgress() const;
    bool endProcess(VLError *error = nullptr);
    const VLNativeAudioBuffer *processBuffer() const { return m_processBuffer.get(); }
    const VLAudioBuffer *convertedProcessBuffer() const { return m_convertedProcessBuffer.get(); }
    const VLConverter *processPostConverter() const { return m_processPostConverter.get(); }

    VLVarispeedEntry *userVarispeed() const { return m_userVarispeed.get(); }
    VLVarispeedEntry *midiVarispeed() const { return m_midiVarispeed.get(); }
    VLLayerMixerEntry *layerMixer() const { return m_layerMixer.get(); }
    const std::vector<std::shared_ptr<VLAudioFileLayer>> &layers() const { return m_layers; }
    const std::shared_ptr<VLMasterLayer> &masterLayer() const { return m_masterLayer; }

    // Render-notification callback of the output matrix: the render lock and metering.
    static platform::audiounit::OSStatus meteringCallback(void *userData, uint32_t *ioActionFlags,
                                                          const platform::audiounit::TimeStamp *timeStamp,
                                                          uint32_t bus, uint32_t frames,
                                                          platform::audiounit::AudioBufferList *ioData);

protected:
    bool addEntries(VLError *error) override;
    bool setEntryProperties(VLError *error) override;
    bool setStreamFormats(VLAudioStreamDescription &description, VLError *error) override;
    bool connect(VLError *error) override;
    bool setEntryParameters(VLError *error) override;
    void preRender(uint32_t frames) override;
    void postRender(VLNativeAudioBuffer &buffer) override;
    // A bounce renders the graph itself: live news stays quiet.
    std::atomic<bool> m_bouncing{false};

private:
    enum Command : uint64_t { None = 0, Start = 1, Stop = 2 };
    bool initWithDelegate(VLPlaybackStreamDelegate *delegate, VLError *error);
    // At least 2, at most kMaxChannels: the most channels of the layers' files.
    uint32_t layerChannels() const;
    void postCommand(Command command);

    VLPlaybackStreamDelegate *m_delegate = nullptr;
    std::shared_ptr<VLVarispeedEntry> m_userVarispeed;
    std::shared_ptr<VLVarispeedEntry> m_midiVarispeed;
    std::shared_ptr<VLLayerMixerEntry> m_layerMixer;
    uint8_t m_midiBaseNote = 60;
    uint32_t m_assembledChannels = 0;   // of the last assembly; 0 before the first
    // The layers of the graph as built (main thread keeps them alive)...
    std::vector<std::shared_ptr<VLAudioFileLayer>> m_layers;
    std::shared_ptr<VLMasterLayer> m_masterLayer;
    // ...and the render thread's view of them, replaced only while the graph is stopped.
    std::vector<VLAudioFileLayer *> m_renderLayers;
    VLMasterLayer *m_renderMaster = nullptr;

    std::atomic<uint64_t> m_command{0};
    std::atomic<uint64_t> m_commandSequence{0};
    std::atomic<bool> m_isPlaying{false};
    bool m_cycleLocked = false;   // render thread
    VLPlaybackEventQueue m_events;
    std::unique_ptr<QTimer> m_drainTimer;

    // The bounce, and what beginProcess did, so that endProcess undoes just that.
    struct FrameWindow {
        uint64_t location = 0, length = 0;
        uint64_t end() const { return location + length; }
    };
    std::shared_ptr<VLFormatterEntry> m_formatter;
    FrameWindow m_processAudioRange, m_processTailRange;
    uint64_t m_processSampleTime = 0;
    bool m_processEnded = false;
    uint32_t m_processChannels = 0;
    std::vector<std::vector<float>> m_renderBuffer;
    std::shared_ptr<VLNativeAudioBuffer> m_bounceView;
    std::shared_ptr<VLNativeAudioBuffer> m_processBuffer;
    std::shared_ptr<VLConverter> m_processPostConverter;
    std::shared_ptr<VLAudioBuffer> m_convertedProcessBuffer;
    std::shared_ptr<VLDither> m_processDither;
    bool m_mixerNotificationRemoved = false;
    std::vector<std::shared_ptr<VLAudioFile>> m_unthreadedFiles;
    std::shared_ptr<VLNativeAudioBuffer> m_meterView;
};

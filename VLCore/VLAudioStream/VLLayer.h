// VLLayer: what a playback stream plays, a chain of audio-unit entries with a playback
// position, end, direction, repeat range and mode, latency compensation and a state.
// VLMasterLayer is the layer after the layer mixer: it keeps the six label lists of the
// whole material and is the timekeeper of playback (its position is the one shown, its end
// stops playback). The file layer is VLAudioFileLayer.
//
// Positions are in seconds on the owner's time axis; "at x" means within 1e-7 s of x.
//
// Threads: chain editing, state, preparePlaybackRange and setLatencyCompensation on the main
// thread; preRender and automateRange on the render thread, which touches a layer only while
// it holds the stream's render lock. So main-thread writes of what the render reads (the
// chain, positions, compensation) take that lock when the layer is in a stream, and the
// stream takes it around setPlaybackRepeatRange. startPlayback and stopPlayback only set an
// atomic flag.
#pragma once

#include "VLAudioStreamDescription.h"
#include "VLError.h"
#include "VLLabelList.h"
#include "VLLayersOwner.h"
#include "VLRange.h"

#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QMimeData;
class VLAudioUnitEntry;
class VLStream;

class VLLayer {
public:
    // Flags of stateIgnoring.
    enum StateFlags : int {
        IgnoreLabels = 1,      // the master layer's label lists
        IgnoreAudioUnits = 4,  // "AudioUnits"
    };
    // A position within this many seconds of a bound is at it.
    static constexpr double kTolerance = 1e-7;

    VLLayer();
    virtual ~VLLayer();
    VLLayer(const VLLayer &) = delete;
    VLLayer &operator=(const VLLayer &) = delete;

    // --- Membership ---
    const void *owner() const { return m_owner; }
    // nullptr first leaves the stream, keeping the old owner when that fails.
    bool setOwner(const void *owner, VLError *error = nullptr);
    VLStream *stream() const { return m_stream; }
    // Adds every unit to the stream, last first; a unit that cannot be added leaves the chain.
    virtual bool addToStream(VLStream &stream, VLError *error = nullptr);
    virtual bool removeFromStream(VLError *error = nullptr);
    virtual bool setup(VLError *error = nullptr);
    // Every unit's input and output; also the rate the position loop counts cycles at.
    virtual void setStreamFormat(const VLAudioStreamDescription &description);
    // source -> units -> destination's input bus (source straight there for an empty chain).
    bool connectFromOutputOf(VLAudioUnitEntry &source, VLAudioUnitEntry &destination, uint32_t bus,
                             VLError *error = nullptr);
    virtual bool setEntryParameters(VLError *error = nullptr);
    // The rate the position loop counts cycles at (the stream's); 0 until the stream sets it.
    double streamRate() const { return m_streamRate; }
    void setStreamRate(double rate) { m_streamRate = rate; }

    // --- Playback ---
    // Render thread: one cycle of `frames` frames at the stream's rate.
    virtual void preRender(uint32_t frames);
    virtual void automateRange(const VLRange &range, double offset);
    // Resets the units, then position = start, end = end, forward, compensation 0.
    virtual bool preparePlaybackRange(const VLRange &range, VLError *error = nullptr);
    double latencyCompensation() const { return m_latencyComp; }
    virtual void setLatencyCompensation(double compensation);
    double latencyCompensationCount() const { return m_latencyCompCount; }
    void startPlayback() { m_isPlaying.store(true, std::memory_order_release); }
    void stopPlayback() { m_isPlaying.store(false, std::memory_order_release); }
    bool isPlaying() const { return m_isPlaying.load(std::memory_order_acquire); }
    double playbackPosition() const { return m_position; }
    double playbackEnd() const { return m_end; }
    // 0 forward, 1 backward.
    int32_t playbackDirection() const { return m_direction; }
    // Called with the stream's render lock held (the stream's own setPlaybackRepeatRange).
    virtual void setPlaybackRepeatRange(const VLRange &range, int32_t direction);
    const VLRange &repeatRange() const { return m_repeatRange; }
    int32_t repeatDirection() const { return m_repeatDirection; }
    // The sum of the units' latencies, seconds.
    virtual double latency();
    bool audioUnitsHaveTail();

    // --- Chain ---
    const std::vector<std::shared_ptr<VLAudioUnitEntry>> &audioUnits() const { return m_audioUnits; }
    int32_t audioUnitCount() const { return int32_t(m_audioUnits.size()); }
    std::shared_ptr<VLAudioUnitEntry> audioUnitEntryAtIndex(int32_t index) const;
    int32_t indexOfAudioUnitEntry(const VLAudioUnitEntry *entry) const;
    void enableAudioUnits();
    void disableAudioUnits();
    // Owner, stream, set-up, then into the chain (a negative index appends). The caller
    // re-assembles the stream.
    bool addAudioUnitEntry(const std::shared_ptr<VLAudioUnitEntry> &entry, int32_t index, VLError *error = nullptr);
    // Null when the component is not installed; else the entry, even when adding it failed.
    std::shared_ptr<VLAudioUnitEntry> addAudioUnit(const QByteArray &component, const QString &name, int32_t index,
                                                   VLError *error = nullptr);
    // A fader ("Fade %d") of the shape over the range.
    bool addFade(const QVariantMap &shape, const VLRange &range, int32_t index, VLError *error = nullptr);
    // The entry on the pasteboard, made only from a class the entry registry knows.
    bool pasteAudioUnitFromPasteboard(const QMimeData &mime, int32_t index, double start, double end,
                                      VLError *error = nullptr);
    // Indexes out of range and entries not in the chain do nothing. A running stream is
    // stopped while the nodes go (NO when it will not stop); the caller re-assembles.
    bool deleteAudioUnitAtIndex(int32_t index, VLError *error = nullptr);
    bool deleteAudioUnit(const VLAudioUnitEntry *entry, VLError *error = nullptr);
    bool deleteAudioUnits(VLError *error = nullptr);
    void moveAudioUnit(int32_t from, int32_t to);
    void shiftAutomationBy(double delta, double from);
    void removeAutomationInRange(const VLRange &range);
    void chokeAutomationToRange(const VLRange &range);
    double positionOfFadeStartNearestTo(double time) const;
    double positionOfFadeEndNearestTo(double time) const;

    // --- Labels (none in this class) ---
    virtual std::shared_ptr<VLMarkerList> markerList() const { return nullptr; }
    virtual std::shared_ptr<VLSliceList> sliceList() const { return nullptr; }
    virtual std::shared_ptr<VLRegionList> regionList() const { return nullptr; }
    virtual std::shared_ptr<VLLoopList> loopList() const { return nullptr; }
    virtual std::shared_ptr<VLTrackList> trackList() const { return nullptr; }
    virtual std::shared_ptr<VLIndexList> indexList() const { return nullptr; }
    // 0 markers, 1 slices, 2 regions, 3 loops, 4 tracks, 5 indexes.
    std::shared_ptr<VLLabelList> labelListForType(int32_t type) const;
    // The list of a label class or of its list class ("VLMarker", "VLMarkerList", ...);
    // null for other classes (the two abstract ones too) and kinds this layer has no list of.
    std::shared_ptr<VLLabelList> labelListForClass(const VLLabelClass &labelClass) const
    {
        return labelListForType(labelClass.type);
    }
    std::shared_ptr<VLLabelList> labelListForClass(const QString &className) const;
    // The labels within the range, appended list by list (markers, slices, regions, loops,
    // tracks, indexes), each list's in its order.
    void addLabelsInRange(const VLRange &range, VLLabelArray &labels) const;
    bool hasLabels() const;
    void removeAllLabels();
    void shiftLabels(const VLRange &range);
    void removeLabelsFromRange(const VLRange &range);

    // --- State ---
    virtual QString name() const { return m_name; }
    virtual void setName(const QString &name) { m_name = name; }
    bool active() const { return m_active.load(std::memory_order_acquire); }
    virtual void setActive(bool active) { m_active.store(active, std::memory_order_release); }
    QVariantMap state() { return stateIgnoring(0); }
    virtual QVariantMap stateIgnoring(int flags);
    QVariantList audioUnitsState();
    virtual bool setState(const QVariantMap &state, VLError *error = nullptr);
    // Entries whose state is unchanged stay; the rest are made from their states. A missing
    // component asks whether to go on; "No", or any failure, keeps the previous chain. A
    // running stream is stopped while nodes come and go; the caller re-assembles.
    bool setAudioUnitsState(const QVariantList &states, VLError *error = nullptr);

protected:
    // The repeat mode at the range's bounds, shared by the loop in seconds and the frame
    // loop: turns or jumps (answers YES), or asks for the end test (*endTest).
    template <class Position, class At>
    static bool repeatAtBounds(int32_t mode, Position &position, int32_t &direction, Position start, Position end,
                               At at, bool *endTest)
    {
        *endTest = false;
        switch (mode) {
        case 0:
            if (at(position, start))
                direction = 0;
            else if (at(position, end))
                position = start;
            else
                *endTest = true;
            return !*endTest;
        case 1:
            if (at(position, start))
                direction = 0;
            else if (at(position, end))
                direction = 1;
            else
                *endTest = true;
            return !*endTest;
        case 2:
            if (at(position, end))
                direction = 1;
            else if (direction == 1 && at(position, start))
                position = end;
            else
                *endTest = true;
            return !*endTest;
        case -1:
            *endTest = true;
            return false;
        default:
            return false;
        }
    }
    // The position loop of one cycle of `seconds`: moves the position over the repeat range
    // and the end. Answers whether the end was reached.
    bool advancePosition(double seconds);
    // Runs `change` holding the stream's render lock when the layer is in a stream.
    void underRenderLock(const std::function<void()> &change);
    // Runs `change` while the layer's stream cannot render (VLStream::whileStopped).
    bool whileStopped(const std::function<bool(VLError *)> &change, VLError *error);

    double m_position = 0.0;
    double m_end = 0.0;
    int32_t m_direction = 0;
    VLRange m_repeatRange;
    int32_t m_repeatDirection = -1;
    double m_latencyComp = 0.0;
    double m_latencyCompCount = 0.0;
    double m_streamRate = 0.0;

private:
    std::vector<std::shared_ptr<VLAudioUnitEntry>> m_audioUnits;
    const void *m_owner = nullptr;
    VLStream *m_stream = nullptr;
    QString m_name;
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_isPlaying{false};
};

class VLMasterLayer : public VLLayer {
public:
    VLMasterLayer();
    ~VLMasterLayer() override;

    QString name() const override { return QStringLiteral("Master Layer"); }
    void setName(const QString &) override {}
    // Bypasses the units when inactive.
    void setActive(bool active) override;
    // Compensation, the position loop, and a stop at the end.
    void preRender(uint32_t frames) override;

    std::shared_ptr<VLMarkerList> markerList() const override { return m_markers; }
    std::shared_ptr<VLSliceList> sliceList() const override { return m_slices; }
    std::shared_ptr<VLRegionList> regionList() const override { return m_regions; }
    std::shared_ptr<VLLoopList> loopList() const override { return m_loops; }
    std::shared_ptr<VLTrackList> trackList() const override { return m_tracks; }
    std::shared_ptr<VLIndexList> indexList() const override { return m_indexes; }

    QVariantMap stateIgnoring(int flags) override;
    bool setState(const QVariantMap &state, VLError *error = nullptr) override;

private:
    std::shared_ptr<VLMarkerList> m_markers;
    std::shared_ptr<VLSliceList> m_slices;
    std::shared_ptr<VLRegionList> m_regions;
    std::shared_ptr<VLLoopList> m_loops;
    std::shared_ptr<VLTrackList> m_tracks;
    std::shared_ptr<VLIndexList> m_indexes;
};

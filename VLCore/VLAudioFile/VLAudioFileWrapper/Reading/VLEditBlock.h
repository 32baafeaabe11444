// VLEditBlock: one window of one channel of one source file, placed on the edited
// timeline of an audio file, with fades, gain, phase inversion, reversal and an on/off
// switch. An edit list (VLEditList) holds the blocks of each channel and renders a
// stretch of the timeline by letting every block add its share into the channel.
//
// Units: frames at the audio file's rate. Timeline positions and lengths are unsigned
// 32-bit (VLSampleRange); source positions are unsigned 64-bit. The start fade lies
// just before the body, the end fade just after it; the span is start fade + body +
// end fade. A block keeps no file open: every render opens, reads and closes its source.
//
// Mapping (what fillBuffer plays): a forward block, and any block while effects are
// disabled, plays timeline frame t from source frame sourceLocation + (t - location); a
// reversed block with effects enabled plays it from sourceLocation + (location + length
// - 1 - t). Source frames outside [0, sourceEnd) play silence.
//
// Threads and locks:
// - The block's lock serialises fillBuffer against the locking setters (body range,
//   choke range, source path, fade lengths), so a render never sees half a change.
//   Lock order: an edit list's sort lock first, then the block's lock. Never call a
//   locking setter from inside a render of the same block.
// - The other scalar fields are relaxed atomics: set them from any thread; a render
//   running at that moment may or may not see the change.
// - name, colour, images and bar rectangles are plain values: owning thread only.
//
// Later additions (seams): writing a block's part file (writeToWriter) comes with the
// audio-file writer; blocks built from an audio file or a writer are made by VLEditList.
#pragma once

#include "VLRange.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class VLAudioFileWriter;
class VLConverter;
class VLError;
class VLProgressDelegate;
class VLTypedStreamReader;
class VLTypedStreamWriter;

// A colour as plain RGBA components, 0.0 to 1.0.
struct VLEditBlockColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 1.0f;
    bool operator==(const VLEditBlockColor &) const = default;
};

// An editing-view rectangle (origin and size).
struct VLEditBlockRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool isEmpty() const { return !(width > 0.0f) || !(height > 0.0f); }
    // The smallest rectangle holding both; an empty rectangle adds nothing.
    VLEditBlockRect unionRect(const VLEditBlockRect &other) const;
    bool operator==(const VLEditBlockRect &) const = default;
};

// A fade's curve, stored and archived as these numbers ("Start Fade Type", the archive's
// unsigned 32-bit field). Power curves rise (p / n)^value over a start fade and fall
// (1 - p / n)^value over an end fade; constants hold the value throughout. Numbers past
// ConstantCustom play at full level and are kept as they were stored.
enum class VLFadeType : uint32_t {
    Linear = 0,            // power curve; setting it sets the value 1.0
    SquareRoot = 1,        // power curve, 0.5
    ConstantHalfPower = 2, // constant, 0.70710677 (-3 dB)
    ConstantHalf = 3,      // constant, 0.5 (-6 dB)
    ConstantUnity = 4,     // constant, 1.0
    PowerCustom = 5,       // power curve, value kept
    ConstantCustom = 6,    // constant, value kept
};

// While one is alive on a thread, edit blocks rendering on that thread share their reads:
// blocks of the same source that need the same bytes (the channels of an interleaved
// file) read them once. Open one around one render of several blocks; nothing is kept
// once it closes, so a file changed between renders is always read afresh. Scopes nest.
class VLEditBlockSharedReads {
public:
    VLEditBlockSharedReads();
    ~VLEditBlockSharedReads();
    VLEditBlockSharedReads(const VLEditBlockSharedReads &) = delete;
    VLEditBlockSharedReads &operator=(const VLEditBlockSharedReads &) = delete;
};

// While one is alive on a thread, the sources that renders on that thread open stay open
// until it closes: a pass over a file (a copy, a processing run) opens its source once,
// not once per block. Every render still reads its bytes afresh. Scopes nest.
class VLEditBlockOpenSources {
public:
    VLEditBlockOpenSources();
    ~VLEditBlockOpenSources();
    VLEditBlockOpenSources(const VLEditBlockOpenSources &) = delete;
    VLEditBlockOpenSources &operator=(const VLEditBlockOpenSources &) = delete;
};

class VLEditBlock {
public:
    // The user-defaults integer that picks the fade type of new blocks (0 when absent).
    static constexpr const char *kFadeTypeDefaultsKey = "Edit Fade Type";
    // Source types.
    enum SourceType : uint32_t { SourceOwn = 0, SourceTemporary = 1, SourceLink = 2 };

    // --- Creation and copying ---------------------------------------------------------
    // A new block with the defaults: empty body at 0, choke range the whole timeline, no
    // source, fade types from "Edit Fade Type", gain 1, active, name "Edit", colour 0,
    // effects enabled.
    static std::shared_ptr<VLEditBlock> editBlock();
    VLEditBlock();
    virtual ~VLEditBlock();
    VLEditBlock(const VLEditBlock &) = delete;
    VLEditBlock &operator=(const VLEditBlock &) = delete;

    // A new block with this one's ranges, source, fades, gain, invert, reverse, active,
    // name, colour and bar rectangles, and locked flag. The copy is unselected, not
    // modifying or dragging, has effects enabled, no images and zero positions.
    virtual std::shared_ptr<VLEditBlock> copy() const;

    // Property-list state (title-case keys, ranges as "{location, length}" text).
    virtual QVariantMap state() const;
    virtual void setState(const QVariantMap &state);
    // The block from a state dictionary (editBlock + setState).
    static std::shared_ptr<VLEditBlock> createWithState(const QVariantMap &state);

    // The archive form: every field in a fixed order, as typed-stream groups.
    virtual void encodeWithCoder(VLTypedStreamWriter &coder) const;
    // Null with an error when the archive is damaged or ends early.
    static std::shared_ptr<VLEditBlock> createWithCoder(VLTypedStreamReader &coder,
                                                        VLError *error = nullptr);

    // "VLEditBlock: path:<file name> name:<name> range:{l, n} originalRange:{l, n}
    // sourceChannels:c/t sourceLocation:s", for logs.
    QString description() const;

    // Range text: "{0, 44100}"; reading takes the first two decimal numbers (saturating
    // at 4294967295); a missing number reads 0.
    static QString stringFromRange(VLSampleRange range);
    static VLSampleRange rangeFromString(const QString &text);

    // --- Tables -----------------------------------------------------------------------
    // The colour of a colour index: 1 red, 2 magenta, 3 orange, 4 yellow, 5 green,
    // 6 cyan, 7 blue, 8 purple, 9 brown; 0 and above 9 a grey of 0.75.
    static VLEditBlockColor colorForIndex(uint32_t index);
    // The fade value that setting `type` gives (PowerCustom and above keep `current`).
    static float defaultFadeValueForType(VLFadeType type, float current);
    // The gain of a fade of `type`/`value` at frame p of n: a start fade rises
    // (p / n)^value, an end fade (start == false) falls (1 - p / n)^value; the constant
    // types give `value`; unknown types 1.0. Single precision throughout.
    static float fadeGain(VLFadeType type, float value, uint32_t p, uint32_t n, bool start);

    // --- Body range (locking setters) -------------------------------------------------
    VLSampleRange sampleRange() const;
    void setSampleRange(VLSampleRange range);   // locks
    uint32_t location() const { return sampleRange().location; }
    void setLocation(uint32_t location);        // locks
    uint32_t length() const { return sampleRange().length; }
    void setLength(uint32_t length);            // locks
    uint32_t startSample() const { return location(); }
    // Moves the start, keeps the end: length grows by (old location - s).
    void setStartSample(uint32_t s);            // locks
    uint32_t endSample() const;                 // location + length (modulo 2^32)
    // length = e - location.
    void setEndSample(uint32_t e);              // locks

    VLSampleRange originalRange() const;
    void setOriginalRange(VLSampleRange range);
    uint32_t originalLocation() const { return originalRange().location; }
    void setOriginalLocation(uint32_t location);
    uint32_t originalLength() const { return originalRange().length; }
    void setOriginalLength(uint32_t length);
    uint32_t originalStartSample() const { return originalLocation(); }
    void setOriginalStartSample(uint32_t s);
    uint32_t originalEndSample() const;
    void setOriginalEndSample(uint32_t e);

    // Where the block may sound; default (0, 4294967295).
    VLSampleRange chokeRange() const;
    void setChokeRange(VLSampleRange range);    // locks

    // (location - startFadeLength, startFadeLength) and (location + length,
    // endFadeLength), in 32-bit arithmetic.
    VLSampleRange startFadeRange() const;
    VLSampleRange endFadeRange() const;

    // --- Source ---------------------------------------------------------------------
    QString sourcePath() const;                 // locks (a QString is not atomic)
    void setSourcePath(const QString &path);    // locks; empty means none
    uint32_t sourceType() const { return m_sourceType.load(std::memory_order_relaxed); }
    void setSourceType(uint32_t type) { m_sourceType.store(type, std::memory_order_relaxed); }
    uint32_t sourceChannel() const { return m_sourceChannel.load(std::memory_order_relaxed); }
    void setSourceChannel(uint32_t c) { m_sourceChannel.store(c, std::memory_order_relaxed); }
    uint32_t sourceTotalChannels() const { return m_sourceTotalChannels.load(std::memory_order_relaxed); }
    void setSourceTotalChannels(uint32_t n) { m_sourceTotalChannels.store(n, std::memory_order_relaxed); }
    // The source frame that plays at the first body frame.
    uint64_t sourceLocation() const { return m_sourceLocation.load(std::memory_order_relaxed); }
    void setSourceLocation(uint64_t f) { m_sourceLocation.store(f, std::memory_order_relaxed); }
    // Byte position of the audio data in the source file.
    uint64_t sourceOffset() const { return m_sourceOffset.load(std::memory_order_relaxed); }
    void setSourceOffset(uint64_t b) { m_sourceOffset.store(b, std::memory_order_relaxed); }
    // Frames available in the source.
    uint64_t sourceEnd() const { return m_sourceEnd.load(std::memory_order_relaxed); }
    void setSourceEnd(uint64_t f) { m_sourceEnd.store(f, std::memory_order_relaxed); }

    // --- Fades ----------------------------------------------------------------------
    uint32_t startFadeLength() const { return m_startFadeLength.load(std::memory_order_relaxed); }
    void setStartFadeLength(uint32_t n);        // locks
    VLFadeType startFadeType() const { return m_startFadeType.load(std::memory_order_relaxed); }
    // Also sets the value for the types that have a default (see defaultFadeValueForType).
    void setStartFadeType(VLFadeType type);
    float startFadeValue() const { return m_startFadeValue.load(std::memory_order_relaxed); }
    void setStartFadeValue(float v) { m_startFadeValue.store(v, std::memory_order_relaxed); }
    uint32_t endFadeLength() const { return m_endFadeLength.load(std::memory_order_relaxed); }
    void setEndFadeLength(uint32_t n);          // locks
    VLFadeType endFadeType() const { return m_endFadeType.load(std::memory_order_relaxed); }
    void setEndFadeType(VLFadeType type);
    float endFadeValue() const { return m_endFadeValue.load(std::memory_order_relaxed); }
    void setEndFadeValue(float v) { m_endFadeValue.store(v, std::memory_order_relaxed); }

    // --- Effects ----------------------------------------------------------------------
    bool active() const { return m_active.load(std::memory_order_relaxed); }
    void setActive(bool on) { m_active.store(on, std::memory_order_relaxed); }
    float gain() const { return m_gain.load(std::memory_order_relaxed); }
    void setGain(float g) { m_gain.store(g, std::memory_order_relaxed); }
    bool invertPhase() const { return m_invertPhase.load(std::memory_order_relaxed); }
    void setInvertPhase(bool on) { m_invertPhase.store(on, std::memory_order_relaxed); }
    bool reverse() const { return m_reverse.load(std::memory_order_relaxed); }
    void setReverse(bool on) { m_reverse.store(on, std::memory_order_relaxed); }
    // When off, active, reverse, gain and invertPhase are bypassed; fades still apply.
    bool effectsEnabled() const { return m_effectsEnabled.load(std::memory_order_relaxed); }
    void setEffectsEnabled(bool on) { m_effectsEnabled.store(on, std::memory_order_relaxed); }

    // --- Presentation (owning thread; stored, copied and archived only) ---------------
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }   // empty means none
    const VLEditBlockColor &color() const { return m_color; }
    void setColor(const VLEditBlockColor &color) { m_color = color; }   // index unchanged
    uint32_t colorIndex() const { return m_colorIndex.load(std::memory_order_relaxed); }
    // Stores the index and sets color() from colorForIndex.
    void setColorIndex(uint32_t index);
    const VLEditBlockRect &topBarBounds() const { return m_topBarBounds; }
    void setTopBarBounds(const VLEditBlockRect &r) { m_topBarBounds = r; }
    const VLEditBlockRect &bottomBarBounds() const { return m_bottomBarBounds; }
    void setBottomBarBounds(const VLEditBlockRect &r) { m_bottomBarBounds = r; }
    // Images are opaque encoded bytes (empty: none).
    const QByteArray &topBarImage() const { return m_topBarImage; }
    void setTopBarImage(const QByteArray &image) { m_topBarImage = image; }
    const QByteArray &bottomBarImage() const { return m_bottomBarImage; }
    void setBottomBarImage(const QByteArray &image) { m_bottomBarImage = image; }
    float startPos() const { return m_startPos.load(std::memory_order_relaxed); }
    void setStartPos(float v) { m_startPos.store(v, std::memory_order_relaxed); }
    float endPos() const { return m_endPos.load(std::memory_order_relaxed); }
    void setEndPos(float v) { m_endPos.store(v, std::memory_order_relaxed); }
    bool selected() const { return m_selected.load(std::memory_order_relaxed); }
    void setSelected(bool on) { m_selected.store(on, std::memory_order_relaxed); }
    bool locked() const { return m_locked.load(std::memory_order_relaxed); }
    void setLocked(bool on) { m_locked.store(on, std::memory_order_relaxed); }
    // Being changed interactively: the edit list's nearest-edit search skips the block.
    bool modifying() const { return m_modifying.load(std::memory_order_relaxed); }
    void setModifying(bool on) { m_modifying.store(on, std::memory_order_relaxed); }
    // Union of the two bar rectangles.
    VLEditBlockRect bounds() const;

    // --- Queries ----------------------------------------------------------------------
    bool isEmpty() const { return length() == 0; }
    // location <= t < location + length; with the flag, t anywhere in the span.
    bool sampleInBlock(uint32_t t, bool includingFades = false) const;
    // location < t < location + length (the first frame does not count).
    bool sampleWithinBlock(uint32_t t) const;
    // The nearest of location, start of the start fade, end, end of the end fade (in that
    // order; ties keep the earlier), by absolute signed 32-bit distance; starts from the
    // candidate 2147483647.
    uint32_t positionOfEdgeNearestTo(uint32_t t) const;
    // -1, 0, 1 by body location (the edit list's sort order).
    int positionCompare(const VLEditBlock &other) const;
    // Same body range, fade lengths and types, gain and name. A null block is never equal.
    bool isEqualToBlock(const VLEditBlock *other) const;
    bool isEqualToBlock(const std::shared_ptr<VLEditBlock> &other) const { return isEqualToBlock(other.get()); }
    // Same body range and fade lengths. A null block is never equal.
    bool frameIsEqualToBlockFrame(const VLEditBlock *other) const;
    // The source frame at which the segment [start, end) of the body (timeline frames, in
    // 64 bits) begins to play: forward, sourceLocation + (start - location); reversed, the
    // segment reads the far end of the window, sourceLocation + (body end - end). Editing
    // gives a cut segment this source location so that it keeps playing the same frames.
    uint64_t sourceLocationOfSegment(uint64_t start, uint64_t end) const;

    // --- Rendering ------------------------------------------------------------------
    // Adds (or, inverted, subtracts) this block's share of timeline frames `range` into
    // `buffer`, which holds exactly range.length floats of one channel. `converter`
    // decodes one channel of the source encoding into 32-bit float. Never clears the
    // buffer; any failure (no source, unreadable file, no converter) leaves it as it
    // was. Takes the block's lock for the whole call; opens and reads the source file,
    // so it is not real-time safe. The converter must not be used by another thread
    // during the call.
    virtual void fillBuffer(float *buffer, VLSampleRange range, VLConverter *converter);
    // Renders on the calling thread so far whose source did not read (a file that does not
    // open or fails, or ends before the block's frames): a reader that must not take the
    // silence left for them compares this before and after.
    static uint64_t readFailuresOnThisThread();
    // The same for the only block of a channel, into a buffer of unknown content: writes
    // its share in place (no pass of zeros before it, no mix after it) and answers the
    // frames of `buffer` written, offset and length (length 0: nothing written). The
    // caller silences the rest.
    VLSampleRange fillBufferAlone(float *buffer, VLSampleRange range, VLConverter *converter);
    // Writes the raw source window (no gain, fades, reversal or switch) into a writer not
    // yet begun, as one 'RAW ' channel from beginWrite to endWrite: the span with `extra`
    // frames more on each side where the source has them. Frames the source lacks read as
    // silence. Nothing happens without a source path, a converter or a readable file; a
    // read failure leaves the writer unfinished. The first body frame lies at frame
    // sourceLocation - (the window's start) of the part. A reversed block reads its span
    // mirrored, its end fade from the frames before the body's, so its window is too.
    // (VLEditListWrite.cpp)
    virtual void writeToWriter(VLAudioFileWriter &writer, int32_t extra, VLConverter *converter,
                               VLProgressDelegate *delegate) const;
    // The source frame at which writeToWriter's window starts.
    uint64_t partWindowStart(int32_t extra) const;
    // The source frames the span reads before, respectively after, the body's.
    uint32_t sourceFramesBeforeBody() const;
    uint32_t sourceFramesAfterBody() const;

private:
    void applyStateFields(const QVariantMap &state);
    // fillBuffer (mixed into the buffer) and fillBufferAlone (written in place).
    VLSampleRange render(float *buffer, VLSampleRange range, VLConverter *converter, bool alone);

    mutable std::mutex m_lock;

    // Packed (location | length << 32) so unlocked readers never see half a range.
    std::atomic<uint64_t> m_sampleRange{0};
    std::atomic<uint64_t> m_originalRange{0};
    std::atomic<uint64_t> m_chokeRange{uint64_t(0xFFFFFFFFu) << 32};
    QString m_sourcePath;                       // guarded by m_lock
    std::atomic<bool> m_hasSourcePath{false};   // lets a render without a source skip the lock
    std::atomic<uint32_t> m_sourceType{0};
    std::atomic<uint32_t> m_sourceChannel{0};
    std::atomic<uint32_t> m_sourceTotalChannels{0};
    std::atomic<uint64_t> m_sourceLocation{0};
    std::atomic<uint64_t> m_sourceOffset{0};
    std::atomic<uint64_t> m_sourceEnd{0};
    std::atomic<uint32_t> m_startFadeLength{0};
    std::atomic<VLFadeType> m_startFadeType{VLFadeType::Linear};
    std::atomic<float> m_startFadeValue{1.0f};
    std::atomic<uint32_t> m_endFadeLength{0};
    std::atomic<VLFadeType> m_endFadeType{VLFadeType::Linear};
    std::atomic<float> m_endFadeValue{1.0f};
    std::atomic<bool> m_active{true};
    std::atomic<float> m_gain{1.0f};
    std::atomic<bool> m_invertPhase{false};
    std::atomic<bool> m_reverse{false};
    QString m_name;
    VLEditBlockColor m_color;
    std::atomic<uint32_t> m_colorIndex{0};
    VLEditBlockRect m_topBarBounds;
    VLEditBlockRect m_bottomBarBounds;
    QByteArray m_topBarImage;
    QByteArray m_bottomBarImage;
    std::atomic<float> m_startPos{0.0f};
    std::atomic<float> m_endPos{0.0f};
    std::atomic<bool> m_selected{false};
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_modifying{false};
    std::atomic<bool> m_dragging{false};        // archived only
    std::atomic<bool> m_effectsEnabled{true};
};

/*
 * Holds one edit block, a stretch of a source file placed on a timeline with fades, gain, reversal
 * and phase inversion, and mixes it into a float buffer. The block's fields travel by three
 * routes, a direct copy, a property map and a typed stream, and each route carries a slightly
 * different set. Ranges are packed into single atomics so that readers need no lock, while the
 * setters of the path, fade lengths, sample range and choke range take the mutex that a render
 * holds from start to end. A render clips the block to the request, reads and converts the source,
 * shapes the samples and adds them to the caller's buffer as its last step. While a shared-read
 * scope is open on a thread, blocks of one interleaved file can take their bytes from the same
 * read.
 */
#include "VLEditBlock.h"

#include "VLAudioStreamDescription.h"
#include "VLConverter.h"
#include "VLDefaults.h"
#include "VLError.h"
#include "VLFile.h"
#include "VLTypedStream.h"
#include "VLValue.h"

#include <algorithm>
#include <span>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Source positions are built from 64-bit fields and a frame size that come from documents, so
// offset + frame * frameBytes can pass 64 bits. Working in 128 bits lets the range checks come
// after the arithmetic.
__extension__ typedef __int128 Int128;

constexpr uint64_t packRange(VLSampleRange r)
{
    // Location goes in the low half and length in the high half: {1, 2} becomes
    // 0x0000000200000001. One atomic load or store then moves both, so a reader cannot pair an old
    // location with a new length.
    return uint64_t(r.location) | (uint64_t(r.length) << 32);
}

constexpr VLSampleRange unpackRange(uint64_t v)
{
    return {uint32_t(v), uint32_t(v >> 32)};
}

// A half-open frame interval in 64 bits: timeline arithmetic that never wraps.
struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
    // An end before the start counts as empty, which also keeps length() from underflowing.
    bool isEmpty() const { return end <= start; }
    uint64_t length() const { return isEmpty() ? 0 : end - start; }
};

Span spanOf(VLSampleRange r)
{
    return {r.location, r.end()};
}

Span intersect(Span a, Span b)
{
    Span s{std::max(a.start, b.start), std::min(a.end, b.end)};
    // Disjoint spans collapse to an empty one at the later start: [0, 10) and [20, 30) give [20,
    // 20). Start never exceeds end, so results can be chained into further intersections.
    if (s.end < s.start)
        s.end = s.start;
    return s;
}

// Whole frames per positional read when the source is read frame by frame in runs. A
// frame wider than kMaxFrameBytes (a damaged channel count) is read one sample at a time
// so that a size field never turns into a huge allocation.
constexpr size_t kReadChunkBytes = 256 * 1024;
// A quarter of kReadChunkBytes, so a run of whole frames holds at least four of them.
constexpr size_t kMaxFrameBytes = 64 * 1024;

// Keeps one channel of `count` interleaved frames: sample i moves from i * frameBytes to
// i * sampleBytes. Source and destination never overlap (a frame of several channels is
// at least twice a sample), and the usual widths copy with a constant size, which
// compiles to plain moves rather than a call per sample. A mono run is already in place.
// Gathers `count` samples of `sampleBytes` bytes, `frameBytes` apart from `src`, into
// `dst` side by side. `dst` may be `src` (in place).
template <size_t B> void compactSamples(const uint8_t *src, uint8_t *dst, size_t count, size_t frameBytes)
{
    // In place, sample 0 is already where it belongs, so the loop starts at 1. The ascending order
    // matters: destinations lag behind sources, so no unread sample is overwritten. With 4-byte
    // samples in 8-byte frames, sample 3 moves from byte 24 to byte 12.
    for (size_t i = (src == dst ? 1 : 0); i < count; ++i)
        std::memcpy(dst + i * B, src + i * frameBytes, B);
}

void compactSamples(const uint8_t *src, uint8_t *dst, size_t count, size_t frameBytes, size_t sampleBytes)
{
    // A mono run that is already in the target buffer has nothing to move.
    if (frameBytes == sampleBytes && src == dst)
        return;
    switch (sampleBytes) {
    case 1: return compactSamples<1>(src, dst, count, frameBytes);
    case 2: return compactSamples<2>(src, dst, count, frameBytes);
    case 3: return compactSamples<3>(src, dst, count, frameBytes);
    case 4: return compactSamples<4>(src, dst, count, frameBytes);
    case 8: return compactSamples<8>(src, dst, count, frameBytes);
    default:
        for (size_t i = (src == dst ? 1 : 0); i < count; ++i)
            std::memmove(dst + i * sampleBytes, src + i * frameBytes, sampleBytes);
    }
}

// The reads of the open shared-read scope on this thread: whole runs of frames, by source
// path and byte position. Their buffers are kept for the thread's next scope, up to a bound.
struct SharedRead {
    QString path;
    qint64 position = 0;
    // Kept apart from bytes.size(), so that the same request is found again even when the read
    // came up short at the end of the file.
    qint64 length = 0;            // bytes asked for
    std::vector<uint8_t> bytes;   // what the read gave (may be fewer)
};
struct SharedReads {
    // What one scope may hold, and what a thread keeps between scopes.
    static constexpr size_t kMaxBytes = 16 * 1024 * 1024;
    static constexpr size_t kKeptBytes = 2 * 1024 * 1024;
    // Counts nested scopes; the reads are dropped when the outermost one ends.
    int depth = 0;
    std::vector<SharedRead> reads;   // the first `used` belong to the open scope
    size_t used = 0;
    // The sum of the lengths asked for in this scope, checked against kMaxBytes.
    size_t bytes = 0;

    const SharedRead *find(const QString &path, qint64 position, qint64 length) const
    {
        // Only an exact match of start, length and path is a hit; a run that lies inside a longer
        // one is not found. The numbers are compared first because they are cheaper than the path.
        for (size_t i = 0; i < used; ++i) {
            const SharedRead &r = reads[i];
            if (r.position == position && r.length == length && r.path == path)
                return &r;
        }
        return nullptr;
    }
    // Reads and keeps the bytes. Null with `failed` false when the scope holds too much
    // already (the caller reads for itself); null with `failed` true when the read fails.
    const SharedRead *read(VLFile &file, const QString &path, qint64 position, qint64 length, bool &failed)
    {
        failed = false;
        // The budget is tested before anything is allocated. With reads of 256 KiB, 64 fit and the
        // 65th returns null, which sends the caller to its own buffer.
        if (bytes + size_t(length) > kMaxBytes)
            return nullptr;
        // Slots left from an earlier scope are reused with their buffers. Growing the vector can
        // move its elements, so a pointer returned by find() or read() holds only until the next
        // read().
        if (used == reads.size())
            reads.emplace_back();
        SharedRead &r = reads[used];
        r.path = path;
        r.position = position;
        r.length = length;
        r.bytes.resize(size_t(length));
        const qint64 got = file.readBufferFromPosition(r.bytes.data(), length, position);
        if (got < 0) {
            // `used` has not moved yet, so find() does not see the failed slot and the next read
            // takes it over.
            failed = true;
            return nullptr;
        }
        // Shrinking drops the tail that was not filled but keeps the capacity for later reads.
        r.bytes.resize(size_t(got));
        bytes += size_t(length);
        ++used;
        return &r;
    }
    void close()
    {
        // Forgetting the reads makes the next scope go back to the file, so that changes made
        // between scopes are seen.
        used = 0;
        bytes = 0;
        size_t kept = 0;
        // Adds up capacity, not size, because a shrunk vector still holds its memory. Slots that
        // this scope did not use count too; beyond the bound all of them are freed together.
        for (SharedRead &r : reads)
            kept += r.bytes.capacity();
        if (kept > kKeptBytes)
            reads.clear();
    }
};
// One per thread, so no lock is needed; blocks rendered on different threads do not share reads.
thread_local SharedReads t_sharedReads;

// The spelling of these keys is the stored format, used by both state() and applyStateFields.
// Changing one makes that field of existing documents unreadable.
const QString kRange = QStringLiteral("Range");
const QString kOriginalRange = QStringLiteral("Original Range");
const QString kChokeRange = QStringLiteral("Choke Range");
const QString kPath = QStringLiteral("Path");
const QString kSourceType = QStringLiteral("Source Type");
const QString kSourceChannel = QStringLiteral("Source Channel");
const QString kSourceTotalChannels = QStringLiteral("Source Total Channels");
const QString kSourceLocation = QStringLiteral("Source Location");
const QString kSourceOffset = QStringLiteral("Source Offset");
const QString kSourceEnd = QStringLiteral("Source End");
const QString kStartFadeLength = QStringLiteral("Start Fade Length");
const QString kStartFadeType = QStringLiteral("Start Fade Type");
const QString kStartFadeValue = QStringLiteral("Start Fade Value");
const QString kEndFadeLength = QStringLiteral("End Fade Length");
const QString kEndFadeType = QStringLiteral("End Fade Type");
const QString kEndFadeValue = QStringLiteral("End Fade Value");
const QString kGain = QStringLiteral("Gain");
const QString kInvert = QStringLiteral("Invert");
const QString kReverse = QStringLiteral("Reverse");
const QString kName = QStringLiteral("Name");
const QString kColor = QStringLiteral("Color");
const QString kActive = QStringLiteral("Active");
const QString kLocked = QStringLiteral("Locked");
const QString kSelected = QStringLiteral("Selected");

bool readRect(VLTypedStreamReader &coder, VLEditBlockRect *r)
{
    // The chain stops at the first field that fails, and its order must stay that of writeRect.
    return coder.readFloat(&r->x) && coder.readFloat(&r->y) && coder.readFloat(&r->width) &&
           coder.readFloat(&r->height);
}

void writeRect(VLTypedStreamWriter &coder, const VLEditBlockRect &r)
{
    coder.writeFloat(r.x);
    coder.writeFloat(r.y);
    coder.writeFloat(r.width);
    coder.writeFloat(r.height);
}

bool readRange(VLTypedStreamReader &coder, VLSampleRange *r)
{
    return coder.readUInt32(&r->location) && coder.readUInt32(&r->length);
}

void writeRange(VLTypedStreamWriter &coder, VLSampleRange r)
{
    coder.writeUInt32(r.location);
    coder.writeUInt32(r.length);
}

bool readFlag(VLTypedStreamReader &coder, bool *flag)
{
    qint8 v = 0;
    // Any non-zero byte reads as true. On failure the caller's flag is left as it was.
    if (!coder.readInt8(&v))
        return false;
    *flag = v != 0;
    return true;
}

// An optional text object: nil or a string.
bool readText(VLTypedStreamReader &coder, QString *text)
{
    QVariant v;
    if (!coder.readObject(&v))
        return false;
    // Nil is a valid value and reads as empty text, the counterpart of textObject.
    if (!v.isValid()) {
        text->clear();
        return true;
    }
    // An object of another type fails the read without the stream itself reporting an error;
    // createWithCoder supplies a message for that case.
    if (v.typeId() != QMetaType::QString)
        return false;
    *text = v.toString();
    return true;
}

QVariant textObject(const QString &text)
{
    // Empty text is written as nil, so null and empty strings are the same after a round trip.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

// --- Rectangles --------------------------------------------------------------------------

VLEditBlockRect VLEditBlockRect::unionRect(const VLEditBlockRect &other) const
{
    // Empty rectangles are left out instead of stretching the result towards their origin. Two
    // empty ones give a default rectangle, whatever position they had.
    if (isEmpty())
        return other.isEmpty() ? VLEditBlockRect{} : other;
    if (other.isEmpty())
        return *this;
    // The union is built from edges and turned back into a size: {0, 0, 10, 5} and {8, 3, 4, 4}
    // have right edge 12 and bottom edge 7, giving {0, 0, 12, 7}.
    const float left = std::min(x, other.x);
    const float top = std::min(y, other.y);
    const float right = std::max(x + width, other.x + other.width);
    const float bottom = std::max(y + height, other.y + other.height);
    return {left, top, right - left, bottom - top};
}

// --- Creation and copying -----------------------------------------------------------------

std::shared_ptr<VLEditBlock> VLEditBlock::editBlock()
{
    return std::make_shared<VLEditBlock>();
}

VLEditBlock::VLEditBlock()
{
    // The user's preferred fade type applies to both ends. It goes through the setters so that the
    // matching fade values are filled in too.
    const auto type = uint32_t(VLDefaults::standardUserDefaults().integerForKey(QString::fromLatin1(FadeTypeDefaultsKey)));
    setStartFadeType(type);
    setEndFadeType(type);
    m_name = QStringLiteral("Edit");
    setColorIndex(0);
}

VLEditBlock::~VLEditBlock() = default;

std::shared_ptr<VLEditBlock> VLEditBlock::copy() const
{
    // A new block first gets the constructor's defaults and then the fields below. Selection,
    // dragging and the effects switch are not among them, so the copy keeps the defaults there.
    auto b = editBlock();
    b->setSampleRange(sampleRange());
    b->setOriginalRange(originalRange());
    b->setChokeRange(chokeRange());
    b->setSourcePath(sourcePath());
    b->setSourceType(sourceType());
    b->setSourceChannel(sourceChannel());
    b->setSourceTotalChannels(sourceTotalChannels());
    b->setSourceOffset(sourceOffset());
    b->setSourceEnd(sourceEnd());
    b->setSourceLocation(sourceLocation());
    b->setStartFadeLength(startFadeLength());
    // The type must come before the value, because setStartFadeType replaces the value with that
    // type's default. In the other order, type 0 with a value of 2.0 would be copied as 1.0. The
    // end fade follows the same rule.
    b->setStartFadeType(startFadeType());
    b->setStartFadeValue(startFadeValue());
    b->setEndFadeLength(endFadeLength());
    b->setEndFadeType(endFadeType());
    b->setEndFadeValue(endFadeValue());
    b->setGain(gain());
    b->setInvertPhase(invertPhase());
    b->setReverse(reverse());
    b->setActive(active());
    b->setName(name());
    b->setColorIndex(colorIndex());
    b->setTopBarBounds(topBarBounds());
    b->setBottomBarBounds(bottomBarBounds());
    b->setLocked(locked());
    return b;
}

// --- State ---------------------------------------------------------------------------------

QString VLEditBlock::stringFromRange(VLSampleRange range)
{
    return QStringLiteral("{%1, %2}").arg(range.location).arg(range.length);
}

VLSampleRange VLEditBlock::rangeFromString(const QString &text)
{
    // Takes the first two runs of digits and ignores all else, so "{100, 250}" gives {100, 250}. A
    // number that is not there stays 0, and empty text gives {0, 0}. A minus sign is skipped like
    // any other character.
    uint32_t numbers[2] = {0, 0};
    int found = 0;
    for (qsizetype i = 0; i < text.size() && found < 2;) {
        // isDigit() also accepts digits of other scripts, which the inner loop does not parse.
        // Without the ASCII test such a digit would be recorded as 0 and the position would not
        // advance.
        if (!text.at(i).isDigit() || text.at(i).unicode() > 0x7F) {
            ++i;
            continue;
        }
        uint64_t v = 0;
        // Clamping at each digit makes long numbers saturate and keeps v * 10 far from 64-bit
        // overflow: "5000000000" reads as 4294967295.
        for (; i < text.size() && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9'; ++i)
            v = std::min<uint64_t>(v * 10 + (text.at(i).unicode() - '0'), 0xFFFFFFFFull);
        numbers[found++] = uint32_t(v);
    }
    return {numbers[0], numbers[1]};
}

QVariantMap VLEditBlock::state() const
{
    // The map leaves out the bar rectangles, dragging and the effects switch, which
    // encodeWithCoder does write. An empty path or name is not stored at all.
    QVariantMap s;
    s.insert(kRange, stringFromRange(sampleRange()));
    s.insert(kOriginalRange, stringFromRange(originalRange()));
    s.insert(kChokeRange, stringFromRange(chokeRange()));
    const QString path = sourcePath();
    if (!path.isEmpty())
        s.insert(kPath, path);
    s.insert(kSourceType, qint64(sourceType()));
    s.insert(kSourceChannel, qint64(sourceChannel()));
    s.insert(kSourceTotalChannels, qint64(sourceTotalChannels()));
    s.insert(kSourceLocation, quint64(sourceLocation()));
    s.insert(kSourceOffset, quint64(sourceOffset()));
    s.insert(kSourceEnd, quint64(sourceEnd()));
    s.insert(kStartFadeLength, qint64(startFadeLength()));
    s.insert(kStartFadeType, qint64(startFadeType()));
    s.insert(kStartFadeValue, double(startFadeValue()));
    s.insert(kEndFadeLength, qint64(endFadeLength()));
    s.insert(kEndFadeType, qint64(endFadeType()));
    s.insert(kEndFadeValue, double(endFadeValue()));
    s.insert(kGain, double(gain()));
    s.insert(kInvert, invertPhase());
    s.insert(kReverse, reverse());
    if (!m_name.isEmpty())
        s.insert(kName, m_name);
    s.insert(kColor, qint64(colorIndex()));
    s.insert(kActive, active());
    s.insert(kLocked, locked());
    s.insert(kSelected, selected());
    return s;
}

void VLEditBlock::setState(const QVariantMap &state)
{
    applyStateFields(state);
}

std::shared_ptr<VLEditBlock> VLEditBlock::createWithState(const QVariantMap &state)
{
    // Starting from a fresh block means that fields the map may omit, such as the choke range,
    // hold the constructor's values.
    auto b = editBlock();
    b->setState(state);
    return b;
}

void VLEditBlock::applyStateFields(const QVariantMap &s)
{
    using namespace VLValue;
    // Most keys are applied whether or not they are present, so calling setState on a used block
    // also resets what the map lacks. The fields guarded by contains() are the exception.
    setSampleRange(rangeFromString(stringForKey(s, kRange)));
    setOriginalRange(rangeFromString(stringForKey(s, kOriginalRange)));
    // A missing choke range leaves the current one alone. Reading it as {0, 0} would mute the
    // block, since fillBuffer cuts its output to this range.
    if (s.contains(kChokeRange))
        setChokeRange(rangeFromString(stringForKey(s, kChokeRange)));
    setSourcePath(stringForKey(s, kPath));
    setSourceType(uintForKey(s, kSourceType));
    setSourceChannel(uintForKey(s, kSourceChannel));
    setSourceTotalChannels(uintForKey(s, kSourceTotalChannels));
    setSourceLocation(toUInt64(s.value(kSourceLocation)));
    setSourceOffset(toUInt64(s.value(kSourceOffset)));
    setSourceEnd(toUInt64(s.value(kSourceEnd)));
    setStartFadeLength(uintForKey(s, kStartFadeLength));
    // Type before value: the setter fills in the type's default, and a stored value then replaces
    // it. A map without the value keeps the default.
    setStartFadeType(uintForKey(s, kStartFadeType));
    if (s.contains(kStartFadeValue))
        setStartFadeValue(floatForKey(s, kStartFadeValue));
    setEndFadeLength(uintForKey(s, kEndFadeLength));
    setEndFadeType(uintForKey(s, kEndFadeType));
    if (s.contains(kEndFadeValue))
        setEndFadeValue(floatForKey(s, kEndFadeValue));
    // A map without a gain gives 0, which renders as silence while effects are on.
    setGain(floatForKey(s, kGain, 0.0f));
    setInvertPhase(boolForKey(s, kInvert));
    setReverse(boolForKey(s, kReverse));
    setName(stringForKey(s, kName));
    // Stored unsigned but read signed, as documents of the original program were.
    setColorIndex(uint32_t(intForKey(s, kColor)));
    setActive(boolForKey(s, kActive, false));
    setLocked(boolForKey(s, kLocked));
    setSelected(boolForKey(s, kSelected));
}

// --- Archive ------------------------------------------------------------------------------

void VLEditBlock::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    // The fields carry no names in the stream, so their order and widths are the format. A change
    // here needs the same change in the read chain of createWithCoder.
    writeRange(coder, sampleRange());
    writeRange(coder, originalRange());
    writeRange(coder, chokeRange());
    coder.writeObject(textObject(sourcePath()));
    coder.writeUInt32(sourceType());
    coder.writeUInt32(sourceChannel());
    coder.writeUInt32(sourceTotalChannels());
    coder.writeUInt64(sourceLocation());
    coder.writeUInt64(sourceOffset());
    coder.writeUInt64(sourceEnd());
    coder.writeUInt32(startFadeLength());
    coder.writeUInt32(startFadeType());
    coder.writeFloat(startFadeValue());
    coder.writeUInt32(endFadeLength());
    coder.writeUInt32(endFadeType());
    coder.writeFloat(endFadeValue());
    coder.writeFloat(gain());
    coder.writeInt8(invertPhase() ? 1 : 0);
    coder.writeInt8(reverse() ? 1 : 0);
    coder.writeObject(textObject(m_name));
    coder.writeUInt32(colorIndex());
    writeRect(coder, m_topBarBounds);
    writeRect(coder, m_bottomBarBounds);
    coder.writeInt8(selected() ? 1 : 0);
    coder.writeInt8(locked() ? 1 : 0);
    coder.writeInt8(active() ? 1 : 0);
    coder.writeInt8(m_dragging.load(std::memory_order_relaxed) ? 1 : 0);
    coder.writeInt8(effectsEnabled() ? 1 : 0);
}

std::shared_ptr<VLEditBlock> VLEditBlock::createWithCoder(VLTypedStreamReader &coder, VLError *error)
{
    // All fields are read into locals first and applied only when the whole record was read, so a
    // damaged archive yields null and not a half-filled block.
    auto b = editBlock();
    VLSampleRange range, original, choke;
    QString path, name;
    quint32 type = 0, channel = 0, total = 0, sft = 0, sfl = 0, efl = 0, eft = 0, colorIndex = 0;
    quint64 location = 0, offset = 0, end = 0;
    float sfv = 0, efv = 0, gain = 0;
    bool invert = false, reverse = false, selected = false, locked = false, active = false,
         dragging = false, effects = false;
    VLEditBlockRect top, bottom;

    // && evaluates from left to right and stops at the first failure, so the reads happen in the
    // order encodeWithCoder wrote them.
    const bool ok = readRange(coder, &range) && readRange(coder, &original) && readRange(coder, &choke) &&
                    readText(coder, &path) && coder.readUInt32(&type) && coder.readUInt32(&channel) &&
                    coder.readUInt32(&total) && coder.readUInt64(&location) && coder.readUInt64(&offset) &&
                    coder.readUInt64(&end) && coder.readUInt32(&sfl) && coder.readUInt32(&sft) &&
                    coder.readFloat(&sfv) && coder.readUInt32(&efl) && coder.readUInt32(&eft) &&
                    coder.readFloat(&efv) && coder.readFloat(&gain) && readFlag(coder, &invert) &&
                    readFlag(coder, &reverse) && readText(coder, &name) && coder.readUInt32(&colorIndex) &&
                    readRect(coder, &top) && readRect(coder, &bottom) && readFlag(coder, &selected) &&
                    readFlag(coder, &locked) && readFlag(coder, &active) && readFlag(coder, &dragging) &&
                    readFlag(coder, &effects);
    if (!ok) {
        // The stream's own error is passed on when there is one. Otherwise, for instance when a
        // text field held another type of object, a general message is used.
        const VLError &cause = coder.error();
        VLSetError(error, cause.isNull() ? VLError::errorWithReason(VLAudioErrorInvalidArgument, QStringLiteral("Reading the edit block"),
                                                                    QStringLiteral("The archive does not hold an edit block."))
                                         : cause);
        return nullptr;
    }
    b->setSampleRange(range);
    b->setOriginalRange(original);
    b->setChokeRange(choke);
    b->setSourcePath(path);
    b->setSourceType(type);
    b->setSourceChannel(channel);
    b->setSourceTotalChannels(total);
    b->setSourceLocation(location);
    b->setSourceOffset(offset);
    b->setSourceEnd(end);
    b->setStartFadeLength(sfl);
    // Stored directly, past setStartFadeType, since the archive brings its own fade value and no
    // default is wanted. The end fade does the same.
    b->m_startFadeType.store(sft, std::memory_order_relaxed);
    b->setStartFadeValue(sfv);
    b->setEndFadeLength(efl);
    b->m_endFadeType.store(eft, std::memory_order_relaxed);
    b->setEndFadeValue(efv);
    b->setGain(gain);
    b->setInvertPhase(invert);
    b->setReverse(reverse);
    b->setName(name);
    b->setTopBarBounds(top);
    b->setBottomBarBounds(bottom);
    b->setSelected(selected);
    b->setLocked(locked);
    b->setActive(active);
    b->m_dragging.store(dragging, std::memory_order_relaxed);
    b->setEffectsEnabled(effects);
    // Goes through the setter because the archive holds just the index; the setter derives the
    // colour from it.
    b->setColorIndex(colorIndex);
    return b;
}

QString VLEditBlock::description() const
{
    const QString path = sourcePath();
    // The last path component is enough here: "/a/b.wav" shows as "b.wav".
    const QString file = path.isEmpty() ? QStringLiteral("(null)") : path.section(QLatin1Char('/'), -1);
    return QStringLiteral("VLEditBlock: path:%1 name:%2 range:%3 originalRange:%4 sourceChannels:%5/%6 sourceLocation:%7")
        .arg(file, m_name.isEmpty() ? QStringLiteral("(null)") : m_name, stringFromRange(sampleRange()),
             stringFromRange(originalRange()))
        .arg(sourceChannel())
        .arg(sourceTotalChannels())
        .arg(sourceLocation());
}

// --- Tables --------------------------------------------------------------------------------

VLEditBlockColor VLEditBlock::colorForIndex(uint32_t index)
{
    switch (index) {
    case 1: return {1.0f, 0.0f, 0.0f, 1.0f};   // red
    case 2: return {1.0f, 0.0f, 1.0f, 1.0f};   // magenta
    case 3: return {1.0f, 0.5f, 0.0f, 1.0f};   // orange
    case 4: return {1.0f, 1.0f, 0.0f, 1.0f};   // yellow
    case 5: return {0.0f, 1.0f, 0.0f, 1.0f};   // green
    case 6: return {0.0f, 1.0f, 1.0f, 1.0f};   // cyan
    case 7: return {0.0f, 0.0f, 1.0f, 1.0f};   // blue
    case 8: return {0.5f, 0.0f, 0.5f, 1.0f};   // purple
    case 9: return {0.6f, 0.4f, 0.2f, 1.0f};   // brown
    // Light grey for index 0, which new blocks have, and for any index outside the table,
    // including negative numbers stored in a map, which arrive here as large unsigned ones.
    default: return {0.75f, 0.75f, 0.75f, 1.0f};
    }
}

float VLEditBlock::defaultFadeValueForType(uint32_t type, float current)
{
    // The value has two meanings, as fadeGain shows: an exponent for types 0, 1 and 5, a fixed
    // gain for 2, 3, 4 and 6. Type 0 thus starts as a straight line and type 1 as a square root,
    // while type 2 holds about 0.707. Types 5, 6 and unknown ones have no default and keep the
    // current value.
    switch (type) {
    case 0:
    case 4: return 1.0f;
    case 1:
    case 3: return 0.5f;
    case 2: return 0.70710677f;
    default: return current;
    }
}

float VLEditBlock::fadeGain(uint32_t type, float value, uint32_t p, uint32_t n, bool start)
{
    // p is the frame's position inside a fade of n frames. For type 1 with value 0.5, p = 25 and n
    // = 100, a start fade gives 0.25^0.5 = 0.5 and an end fade gives 0.75^0.5, about 0.87.
    switch (type) {
    case 0:
    case 1:
    case 5: {
        // Guards the division; a fade without length changes nothing.
        if (n == 0)
            return 1.0f;
        // x runs from 0 to (n - 1) / n. A start fade therefore begins at silence and reaches full
        // level with the first body frame, and an end fade begins at full level.
        const float x = float(p) / float(n);
        return std::pow(start ? x : 1.0f - x, value);
    }
    // These types hold one level over the whole fade and ignore the position.
    case 2:
    case 3:
    case 4:
    case 6: return value;
    default: return 1.0f;
    }
}

// --- Ranges ------------------------------------------------------------------------------

VLSampleRange VLEditBlock::sampleRange() const
{
    return unpackRange(m_sampleRange.load(std::memory_order_relaxed));
}

void VLEditBlock::setSampleRange(VLSampleRange range)
{
    // fillBuffer holds this lock while it renders, so a new range waits until a running render is
    // done.
    std::lock_guard lock(m_lock);
    m_sampleRange.store(packRange(range), std::memory_order_relaxed);
}

void VLEditBlock::setLocation(uint32_t location)
{
    // Load, change and store have to be one step under the lock; otherwise two setters running
    // together could each write back the other's old half. The length is kept, so the block moves
    // as a whole.
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    r.location = location;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

void VLEditBlock::setLength(uint32_t length)
{
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    // The start stays, so the end moves.
    r.length = length;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

void VLEditBlock::setStartSample(uint32_t s)
{
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    // Keeps the end in place. Unsigned arithmetic covers both directions: {100, 50} with s = 80
    // becomes {80, 70}, and with s = 120 it becomes {120, 30}. The length has to be changed first,
    // while r.location is still the old start.
    r.length += r.location - s;
    r.location = s;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

uint32_t VLEditBlock::endSample() const
{
    // A single load, so that both parts of the sum belong to the same range.
    const VLSampleRange r = sampleRange();
    return r.location + r.length;
}

void VLEditBlock::setEndSample(uint32_t e)
{
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    // Keeps the start: {100, 50} with e = 130 becomes {100, 30}. The caller must pass an end at or
    // after the location, since the difference is unsigned.
    r.length = e - r.location;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

VLSampleRange VLEditBlock::originalRange() const
{
    return unpackRange(m_originalRange.load(std::memory_order_relaxed));
}

void VLEditBlock::setOriginalRange(VLSampleRange range)
{
    // No lock here: a render does not read the original range, and the atomic store keeps its two
    // halves together.
    m_originalRange.store(packRange(range), std::memory_order_relaxed);
}

void VLEditBlock::setOriginalLocation(uint32_t location)
{
    setOriginalRange({location, originalLength()});
}

void VLEditBlock::setOriginalLength(uint32_t length)
{
    setOriginalRange({originalLocation(), length});
}

uint32_t VLEditBlock::originalEndSample() const
{
    const VLSampleRange r = originalRange();
    return r.location + r.length;
}

void VLEditBlock::setOriginalStartSample(uint32_t s)
{
    const VLSampleRange r = originalRange();
    // The same arithmetic as in setStartSample: the end stays put and the length takes up the
    // difference.
    setOriginalRange({s, r.length + (r.location - s)});
}

void VLEditBlock::setOriginalEndSample(uint32_t e)
{
    const VLSampleRange r = originalRange();
    setOriginalRange({r.location, e - r.location});
}

VLSampleRange VLEditBlock::chokeRange() const
{
    return unpackRange(m_chokeRange.load(std::memory_order_relaxed));
}

void VLEditBlock::setChokeRange(VLSampleRange range)
{
    // Locked like the sample range, because a render cuts its output to this range.
    std::lock_guard lock(m_lock);
    m_chokeRange.store(packRange(range), std::memory_order_relaxed);
}

VLSampleRange VLEditBlock::startFadeRange() const
{
    const uint32_t n = startFadeLength();
    // The fade-in lies in front of the body: location 1000 with 200 fade frames gives {800, 200}.
    // This holds while the fade is no longer than the location; fillBuffer works out its own
    // start, clamped to 0.
    return {location() - n, n};
}

VLSampleRange VLEditBlock::endFadeRange() const
{
    // The fade-out follows the body, so fades widen what a block covers on the timeline without
    // changing its sample range.
    return {endSample(), endFadeLength()};
}

// --- Shared reads ---------------------------------------------------------------------------

VLEditBlockSharedReads::VLEditBlockSharedReads()
{
    // The counter belongs to the thread, so a scope must end on the thread where it began. Scopes
    // may nest, and inner ones add to the same set of reads.
    ++t_sharedReads.depth;
}

VLEditBlockSharedReads::~VLEditBlockSharedReads()
{
    if (--t_sharedReads.depth == 0)
        t_sharedReads.close();
}

// --- Source and fades -------------------------------------------------------------------

QString VLEditBlock::sourcePath() const
{
    // The string is copied under the lock because setSourcePath may replace it at the same time.
    // fillBuffer already holds the lock and therefore reads m_sourcePath directly.
    std::lock_guard lock(m_lock);
    return m_sourcePath;
}

void VLEditBlock::setSourcePath(const QString &path)
{
    std::lock_guard lock(m_lock);
    m_sourcePath = path;
    // Mirrors the path in an atomic, so that fillBuffer can skip a block without a source before
    // it takes the lock.
    m_hasSourcePath.store(!path.isEmpty(), std::memory_order_relaxed);
}

void VLEditBlock::setStartFadeLength(uint32_t n)
{
    std::lock_guard lock(m_lock);
    m_startFadeLength.store(n, std::memory_order_relaxed);
}

void VLEditBlock::setStartFadeType(uint32_t type)
{
    // Choosing a type from 0 to 4 overwrites the fade value, so a custom value has to be set after
    // the type.
    m_startFadeType.store(type, std::memory_order_relaxed);
    setStartFadeValue(defaultFadeValueForType(type, startFadeValue()));
}

void VLEditBlock::setEndFadeLength(uint32_t n)
{
    std::lock_guard lock(m_lock);
    m_endFadeLength.store(n, std::memory_order_relaxed);
}

void VLEditBlock::setEndFadeType(uint32_t type)
{
    m_endFadeType.store(type, std::memory_order_relaxed);
    setEndFadeValue(defaultFadeValueForType(type, endFadeValue()));
}

void VLEditBlock::setColorIndex(uint32_t index)
{
    m_colorIndex.store(index, std::memory_order_relaxed);
    // m_color is derived from the index and must change with it.
    m_color = colorForIndex(index);
}

VLEditBlockRect VLEditBlock::bounds() const
{
    return m_topBarBounds.unionRect(m_bottomBarBounds);
}

// --- Queries --------------------------------------------------------------------------------

bool VLEditBlock::sampleInBlock(uint32_t t, bool includingFades) const
{
    const VLSampleRange r = sampleRange();
    if (!includingFades)
        return t >= r.location && t < r.end();
    // Signed, because a fade can be longer than the location: location 10 with a fade of 20 starts
    // at -10, and frame 0 then counts as inside.
    const int64_t start = int64_t(r.location) - startFadeLength();
    const uint64_t end = r.end() + endFadeLength();
    return int64_t(t) >= start && t < end;
}

bool VLEditBlock::sampleWithinBlock(uint32_t t) const
{
    const VLSampleRange r = sampleRange();
    // Both edges are excluded, unlike in sampleInBlock: for {100, 50} the frames 101 to 149
    // qualify.
    return t > r.location && t < r.end();
}

uint32_t VLEditBlock::positionOfEdgeNearestTo(uint32_t t) const
{
    const VLSampleRange r = sampleRange();
    // The edges in order: body start, outer end of the start fade, body end, outer end of the end
    // fade. With {1000, 500}, no fades and t = 1200, the distances are 200, 200, 300 and 300, so
    // the result is 1000.
    const uint32_t candidates[4] = {r.location, r.location - startFadeLength(), r.location + r.length,
                                    r.location + r.length + endFadeLength()};
    // Distances as the signed 32-bit differences the edit list compares with.
    auto distance = [t](uint32_t c) { return std::abs(int64_t(int32_t(c - t))); };
    // The start value takes part with its own distance and is returned when no edge is nearer than
    // it.
    uint32_t best = 2147483647u;
    int64_t bestDistance = distance(best);
    for (uint32_t c : candidates) {
        const int64_t d = distance(c);
        // Strictly less, so on a tie the edge listed first wins.
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

int VLEditBlock::positionCompare(const VLEditBlock &other) const
{
    const uint32_t a = location(), b = other.location();
    // Orders by start alone; two blocks with the same start compare as 0 even if their lengths
    // differ.
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool VLEditBlock::isEqualToBlock(const VLEditBlock *other) const
{
    if (!other)
        return false;
    // Compares the extent, fades, gain and name. The source, fade values, reversal and inversion
    // are not looked at, so equal here does not mean that both blocks sound the same.
    return sampleRange() == other->sampleRange() && startFadeLength() == other->startFadeLength() &&
           startFadeType() == other->startFadeType() && endFadeLength() == other->endFadeLength() &&
           endFadeType() == other->endFadeType() && gain() == other->gain() && m_name == other->m_name;
}

bool VLEditBlock::frameIsEqualToBlockFrame(const VLEditBlock *other) const
{
    if (!other)
        return false;
    // Compares just the extent on the timeline; fade types, gain and name may differ.
    return sampleRange() == other->sampleRange() && startFadeLength() == other->startFadeLength() &&
           endFadeLength() == other->endFadeLength();
}

// --- Rendering -----------------------------------------------------------------------------

void VLEditBlock::fillBuffer(float *buffer, VLSampleRange range, VLConverter *converter)
{
    // With effects off the block plays forward at its plain level, even when inactive, and without
    // inversion. The fades still apply. The value is read once so that the whole render uses the
    // same choice.
    const bool effects = effectsEnabled();
    if (!m_hasSourcePath.load(std::memory_order_relaxed) || (effects && !active()) || !buffer || !converter)
        return;

    // Held until the method returns, file reads included, so the locked setters wait for as long
    // as the render takes.
    std::lock_guard lock(m_lock);
    // The flag was tested without the lock, so the path may have been cleared in between.
    if (m_sourcePath.isEmpty())
        return;

    // One snapshot of the unlocked fields, so that a render is consistent in itself.
    const VLSampleRange body = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    const VLSampleRange choke = unpackRange(m_chokeRange.load(std::memory_order_relaxed));
    const uint32_t sfl = m_startFadeLength.load(std::memory_order_relaxed);
    const uint32_t efl = m_endFadeLength.load(std::memory_order_relaxed);
    const uint32_t channels = sourceTotalChannels();
    const uint32_t channel = sourceChannel();
    const uint64_t sourceStart = sourceLocation();
    const uint64_t sourceFrames = sourceEnd();
    const uint64_t dataOffset = sourceOffset();
    const bool reversed = effects && reverse();
    const float level = gain();
    const bool subtract = effects && invertPhase();

    const Span requested = spanOf(range);
    const Span chokeSpan = spanOf(choke);
    // Clamped at the start of the timeline: location 50 with a fade of 100 leaves [0, 50). The
    // part of the fade that was cut off is accounted for by fadeStart below.
    const Span startFade{body.location >= sfl ? body.location - sfl : 0, body.location};
    const Span endFade{body.end(), body.end() + efl};
    // What is left of body and fades inside both the request and the choke range. Body {1000, 500}
    // with fades of 100 covers [900, 1600); a request of {800, 512} cuts that to [900, 1312), so
    // 412 frames are rendered.
    const Span region = intersect(intersect({startFade.start, endFade.end}, requested), chokeSpan);
    if (region.isEmpty())
        return;

    // The converter writes straight into a float vector, so its output has to be 32-bit floats in
    // the machine's byte order. With any other output the caller's buffer is left untouched.
    const VLAudioStreamDescription &output = converter->outputDescription();
    if (!output.isFloat() || output.range() != 32 ||
        output.isBigEndian() != (std::endian::native == std::endian::big))
        return;
    // A zero width or channel count would make the frame size 0 and break the divisions below, and
    // a channel outside the frame would read its neighbour's bytes.
    const uint32_t b = converter->inputDescription().bytesPerSample();
    if (b == 0 || channels == 0 || channel >= channels)
        return;

    auto file = VLFile::createWithPath(m_sourcePath);
    if (!file)
        return;

    const size_t n = size_t(region.length());
    // Per-thread scratch: renders run a block at a time, so the buffers are reused from
    // one block to the next instead of being allocated and zeroed for each.
    thread_local std::vector<float> samplesStore;
    // Both stores only grow and keep what the last block left in them, so each of the n samples
    // must be either read or silenced before the mix.
    thread_local std::vector<uint8_t> rawStore;
    try {
        if (samplesStore.size() < n)
            samplesStore.resize(n);
    } catch (const std::bad_alloc &) {
        return;
    }
    // The store may be longer than this render needs; the span limits the reversal and the gain to
    // the first n samples.
    const std::span<float> samples(samplesStore.data(), n);
    // Frames that are not read stay silent.
    auto silence = [&](size_t from, size_t to) {
        if (from < to)
            std::fill(samples.begin() + from, samples.begin() + to, 0.0f);
    };

    // The source frame of samples[0]. Reversed blocks read the mirrored window and turn
    // it round below; with effects off a block reads forward, so the audio never depends
    // on how a render is split.
    const Int128 first = reversed ? Int128(sourceStart) + (Int128(body.end()) - Int128(region.start + n))
                                  : Int128(sourceStart) + (Int128(region.start) - Int128(body.location));
    // Only frames inside [0, sourceEnd) are read: anything else would be header or
    // trailing bytes of the file. The rest stays silent.
    const Int128 readFirst = std::max<Int128>(first, 0);
    // Reversed: body {1000, 500}, source location 0 and region [1000, 1100) give first = 1500 -
    // 1100 = 400. Frames 400 to 499 are read and turned round, so frame 499 sounds at 1000.
    // Forward: a region that starts 100 frames before the body, with source location 500, also
    // begins at 400, so a start fade plays the audio in front of the cut.
    const Int128 readEnd = std::min<Int128>(first + Int128(n), Int128(sourceFrames));

    const Int128 frameBytes = Int128(b) * channels;
    // The position of a single sample of our channel, used when a frame is too wide to be read
    // whole.
    auto bytePosition = [&](Int128 frame) { return Int128(dataOffset) + frame * frameBytes + Int128(channel) * b; };

    if (readFirst >= readEnd)
        silence(0, n);
    if (readFirst < readEnd) {
        // Where the first frame read lands in samples. If first is -100, the source starts 100
        // frames into the window and i0 is 100.
        const size_t i0 = size_t(readFirst - first);
        const size_t count = size_t(readEnd - readFirst);
        // The stretches before and after the source's frames are silenced here; a short read is
        // dealt with after the loop.
        silence(0, i0);
        silence(i0 + count, n);
        const bool wholeFrames = frameBytes <= Int128(kMaxFrameBytes);
        // Rounds down to whole frames: stereo with 3-byte samples has 6-byte frames, so a run is
        // 262144 / 6 = 43690 frames.
        const size_t runFrames = wholeFrames ? std::max<size_t>(1, kReadChunkBytes / size_t(frameBytes)) : 1;
        std::vector<uint8_t> &raw = rawStore;
        try {
            const size_t rawBytes = wholeFrames ? runFrames * size_t(frameBytes) : b;
            if (raw.size() < rawBytes)
                raw.resize(rawBytes);
        } catch (const std::bad_alloc &) {
            return;
        }
        size_t filled = 0;   // frames converted so far
        for (size_t done = 0; done < count;) {
            const size_t k = std::min(runFrames, count - done);
            const Int128 frame = readFirst + Int128(done);
            size_t got = 0;   // whole samples of our channel obtained
            if (wholeFrames) {
                // Read the run's whole frames, then keep only our channel. Whole frames, so
                // that the other channels' blocks of an interleaved file ask for the same
                // bytes and, in a shared-read scope, take them from this read.
                const Int128 pos = Int128(dataOffset) + frame * frameBytes;
                const size_t span = k * size_t(frameBytes);
                // File positions are signed 64-bit. A run that would end past that limit stops the
                // loop, and the rest stays silent.
                if (pos > Int128(std::numeric_limits<qint64>::max() - qint64(span)))
                    break;
                const uint8_t *bytes = raw.data();
                qint64 r;
                const SharedRead *shared = nullptr;
                // Sharing pays off when other channels lie in the same frames. A mono block has no
                // such neighbours and reads into its own buffer.
                if (t_sharedReads.depth > 0 && channels > 1) {
                    shared = t_sharedReads.find(m_sourcePath, qint64(pos), qint64(span));
                    // A null result without `failed` means that the scope's budget is used up, and
                    // the code goes on to the plain read below.
                    bool failed = false;
                    if (!shared)
                        shared = t_sharedReads.read(*file, m_sourcePath, qint64(pos), qint64(span), failed);
                    if (failed)
                        return;
                }
                if (shared) {
                    bytes = shared->bytes.data();
                    r = qint64(shared->bytes.size());
                } else {
                    r = file->readBufferFromPosition(raw.data(), qint64(span), qint64(pos));
                    // Returning here leaves the caller's buffer as it was, because nothing is
                    // mixed until all the samples are ready.
                    if (r < 0)
                        return;
                }
                // Whole samples of our channel in what was read.
                const size_t skip = size_t(channel) * b;
                // Counts the samples of our channel that arrived complete. For 16-bit stereo,
                // channel 1 and 10 bytes read: skip = 2, and (10 - 2 - 2) / 4 + 1 = 2, the samples
                // at bytes 2 and 6. The first test keeps the subtraction from underflowing when
                // not even one sample arrived.
                got = size_t(r) < skip + b ? 0 : std::min(k, (size_t(r) - skip - b) / size_t(frameBytes) + 1);
                // The result goes to raw even when the bytes are shared, so the shared copy stays
                // whole for the other channels.
                compactSamples(bytes + skip, raw.data(), got, size_t(frameBytes), b);
            } else {
                const Int128 pos = bytePosition(frame);
                if (pos > Int128(std::numeric_limits<qint64>::max() - qint64(b)))
                    break;
                const qint64 r = file->readBufferFromPosition(raw.data(), b, qint64(pos));
                if (r < 0)
                    return;
                // A sample that was cut short counts as not read.
                got = size_t(r) == b ? 1 : 0;
            }
            // Each run is converted to its own place behind the i0 silent frames. Nothing is
            // converted when no complete sample arrived.
            if (got > 0 && !converter->convertInput(raw.data(), got * b, samples.data() + i0 + done,
                                                    got * sizeof(float)))
                return;
            filled = done + got;
            // A short read ends the source here: what was not read stays silent.
            if (got < k)
                break;
            done += k;
        }
        // Covers the frames that a short read or an out-of-range position left without data.
        silence(i0 + filled, i0 + count);
    }
    // The last exit before the mix. A failure up to here leaves the caller's buffer unchanged, so
    // a block is added either whole or not at all.
    if (!file->close())
        return;

    // The whole window is turned, silent ends included, so missing source frames come out at their
    // mirrored places.
    if (reversed)
        std::reverse(samples.begin(), samples.end());
    if (effects && level != 1.0f) {
        for (float &s : samples)
            s *= level;
    }

    // Fades apply at timeline positions, after the reversal, whether or not effects are on.
    if (sfl > 0) {
        const uint32_t type = startFadeType();
        const float value = startFadeValue();
        // Lies inside region by construction, so t - region.start stays within samples.
        const Span f = intersect(intersect(startFade, requested), chokeSpan);
        // Taken from the unclamped start, hence signed. With location 50 and a fade of 100 it is
        // -50, so timeline frame 0 has position 50 and the fade is already half way through.
        const int64_t fadeStart = int64_t(body.location) - int64_t(sfl);
        for (uint64_t t = f.start; t < f.end; ++t)
            samples[t - region.start] *= fadeGain(type, value, uint32_t(int64_t(t) - fadeStart), sfl, true);
    }
    if (efl > 0) {
        // An end fade needs no signed start, since it begins at the body's end and t is never
        // before it.
        const uint32_t type = endFadeType();
        const float value = endFadeValue();
        const Span f = intersect(intersect(endFade, requested), chokeSpan);
        for (uint64_t t = f.start; t < f.end; ++t)
            samples[t - region.start] *= fadeGain(type, value, uint32_t(t - endFade.start), efl, false);
    }

    // The buffer stands for the requested range. In the example of {800, 512} the region starts at
    // 900, so writing begins at index 100; frames outside the region are not touched.
    float *out = buffer + (region.start - requested.start);
    // Samples are added to what the buffer holds, so that overlapping blocks sum; the caller has
    // to fill it with silence or earlier audio first. Subtracting inverts the phase without
    // another pass over the samples.
    if (subtract) {
        for (size_t i = 0; i < n; ++i)
            out[i] -= samples[i];
    } else {
        for (size_t i = 0; i < n; ++i)
            out[i] += samples[i];
    }
}

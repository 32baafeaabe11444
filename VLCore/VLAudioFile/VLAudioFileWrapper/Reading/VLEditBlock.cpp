/*
 * Keeps one block of an edit list: a body range on the timeline, the fades that lie outside it on
 * either side, and the place in a source file its audio comes from. A range is packed into one
 * 64-bit atomic, so readers get a matching location and length without a lock, while setters that
 * work out a new body range from the old one do so under m_lock. A block leaves and returns in two
 * forms: a keyed map, and a positional archive that also carries the bar rectangles and the
 * dragging and effects flags. Setting a fade type may replace the fade value, so code that
 * restores both sets the type first.
 */
#include "VLEditBlock.h"

#include "VLAudioStreamDescription.h"
#include "VLDefaults.h"
#include "VLError.h"
#include "VLTypedStream.h"
#include "VLValue.h"

#include <algorithm>
#include <cmath>

namespace {

// Location goes in the low half and length in the high half: {5, 2} becomes 0x0000000200000005.
// unpackRange relies on this order, so the two change together.
constexpr uint64_t packRange(VLSampleRange r)
{
    return uint64_t(r.location) | (uint64_t(r.length) << 32);
}

constexpr VLSampleRange unpackRange(uint64_t v)
{
    return {uint32_t(v), uint32_t(v >> 32)};
}

// The keys are the saved form of a block: state() writes them and applyStateFields() looks them
// up, so a changed text makes that field of earlier states unreadable.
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

// Reads in the order writeRect writes. The && chain stops at the first failed read, leaving the
// later members as they were.
bool readRect(VLTypedStreamReader &coder, VLEditBlockRect *r)
{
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

// Empty text is archived as a null object instead of an empty string, so an unset path or name
// takes the same form in every archive.
QVariant textObject(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

// --- Rectangles --------------------------------------------------------------------------

VLEditBlockRect VLEditBlockRect::unionRect(const VLEditBlockRect &other) const
{
    // An empty rectangle takes no part in the union; otherwise its origin would stretch the
    // result. Two empty ones give the default rectangle.
    if (isEmpty())
        return other.isEmpty() ? VLEditBlockRect{} : other;
    if (other.isEmpty())
        return *this;
    // The right and bottom edges are compared, not the sizes: {0, 0, 10, 2} and {0, 8, 10, 2} give
    // {0, 0, 10, 10}.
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

// Both fades start with the type from the user defaults, and the setters also fill in the value
// that belongs to it. A type without a value of its own leaves the member's initial value.
VLEditBlock::VLEditBlock()
{
    const auto type = VLFadeType(uint32_t(VLDefaults::standardUserDefaults().integerForKey(
        QString::fromLatin1(kFadeTypeDefaultsKey))));
    setStartFadeType(type);
    setEndFadeType(type);
    m_name = QStringLiteral("Edit");
    setColorIndex(0);
}

VLEditBlock::~VLEditBlock() = default;

// Builds a new block through the setters, so derived members such as the colour follow. Selection,
// dragging and the effects flag are not carried over: the copy has them as a new block does.
std::shared_ptr<VLEditBlock> VLEditBlock::copy() const
{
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
    // Type before value, here and for the end fade: setStartFadeType puts the type's standard
    // value in place, and the next line then restores the source block's own.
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

// Takes the first two runs of ASCII digits as location and length and skips everything else, so
// "{100, 50}" and "100 50" both give {100, 50}. A number that is missing stays 0, and a minus sign
// is skipped like any other character.
VLSampleRange VLEditBlock::rangeFromString(const QString &text)
{
    uint32_t numbers[2] = {0, 0};
    int found = 0;
    for (qsizetype i = 0; i < text.size() && found < 2;) {
        // isDigit() also accepts digits of other scripts, which the loop below cannot read;
        // without the second test each would count as a number of value 0.
        if (!text.at(i).isDigit() || text.at(i).unicode() > 0x7F) {
            ++i;
            continue;
        }
        uint64_t v = 0;
        // Clamped after each digit, so v never exceeds 32 bits and v * 10 + 9 cannot overflow 64
        // bits. "5000000000" gives 4294967295.
        for (; i < text.size() && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9'; ++i)
            v = std::min<uint64_t>(v * 10 + (text.at(i).unicode() - '0'), 0xFFFFFFFFull);
        numbers[found++] = uint32_t(v);
    }
    return {numbers[0], numbers[1]};
}

// Writes the persistent fields under their keys; the bar rectangles, dragging and effects flags
// are left out. An empty path or name gets no key at all.
QVariantMap VLEditBlock::state() const
{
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

// Changes the block in place. Members the map does not cover, such as the bar rectangles, keep
// their values.
void VLEditBlock::setState(const QVariantMap &state)
{
    applyStateFields(state);
}

std::shared_ptr<VLEditBlock> VLEditBlock::createWithState(const QVariantMap &state)
{
    auto b = editBlock();
    b->setState(state);
    return b;
}

// Most fields are set whether or not the map has their key. The choke range and the two fade
// values are the exceptions, set only when present.
void VLEditBlock::applyStateFields(const QVariantMap &s)
{
    using namespace VLValue;
    setSampleRange(rangeFromString(stringForKey(s, kRange)));
    setOriginalRange(rangeFromString(stringForKey(s, kOriginalRange)));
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
    // Must come before the fade value: the type first installs its standard value, which stays
    // when the map has no value of its own and is replaced when it has one.
    setStartFadeType(VLFadeType(uintForKey(s, kStartFadeType)));
    if (s.contains(kStartFadeValue))
        setStartFadeValue(floatForKey(s, kStartFadeValue));
    setEndFadeLength(uintForKey(s, kEndFadeLength));
    setEndFadeType(VLFadeType(uintForKey(s, kEndFadeType)));
    if (s.contains(kEndFadeValue))
        setEndFadeValue(floatForKey(s, kEndFadeValue));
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
    // The fields carry no names or tags, so their order and widths are the format. createWithCoder
    // reads the same sequence, and a change here needs the same change there.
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
    coder.writeUInt32(uint32_t(startFadeType()));
    coder.writeFloat(startFadeValue());
    coder.writeUInt32(endFadeLength());
    coder.writeUInt32(uint32_t(endFadeType()));
    coder.writeFloat(endFadeValue());
    coder.writeFloat(gain());
    coder.writeFlag(invertPhase());
    coder.writeFlag(reverse());
    coder.writeObject(textObject(m_name));
    coder.writeUInt32(colorIndex());
    writeRect(coder, m_topBarBounds);
    writeRect(coder, m_bottomBarBounds);
    coder.writeFlag(selected());
    coder.writeFlag(locked());
    coder.writeFlag(active());
    coder.writeFlag(m_dragging.load(std::memory_order_relaxed));
    coder.writeFlag(effectsEnabled());
}

std::shared_ptr<VLEditBlock> VLEditBlock::createWithCoder(VLTypedStreamReader &coder, VLError *error)
{
    // Everything is read into locals first and reaches the block only when the whole sequence was
    // read, so a failed read never hands out a half-filled block.
    auto block = editBlock();
    VLSampleRange range, original, choke;
    QString path, name;
    quint32 type = 0, channel = 0, total = 0, colorIndex = 0;
    quint32 startFadeLength = 0, startFadeType = 0, endFadeLength = 0, endFadeType = 0;
    quint64 location = 0, offset = 0, end = 0;
    float startFadeValue = 0, endFadeValue = 0, gain = 0;
    bool invert = false, reverse = false, selected = false, locked = false, active = false,
         dragging = false, effects = false;
    VLEditBlockRect top, bottom;

    // Each read starts where the one before ended, so the order must match encodeWithCoder
    // exactly. After a failure && skips the rest.
    const bool ok =
        readRange(coder, &range) && readRange(coder, &original) && readRange(coder, &choke) &&
        coder.readString(&path) && coder.readUInt32(&type) && coder.readUInt32(&channel) &&
        coder.readUInt32(&total) && coder.readUInt64(&location) && coder.readUInt64(&offset) &&
        coder.readUInt64(&end) && coder.readUInt32(&startFadeLength) &&
        coder.readUInt32(&startFadeType) && coder.readFloat(&startFadeValue) &&
        coder.readUInt32(&endFadeLength) && coder.readUInt32(&endFadeType) &&
        coder.readFloat(&endFadeValue) && coder.readFloat(&gain) && coder.readFlag(&invert) &&
        coder.readFlag(&reverse) && coder.readString(&name) && coder.readUInt32(&colorIndex) &&
        readRect(coder, &top) && readRect(coder, &bottom) && coder.readFlag(&selected) &&
        coder.readFlag(&locked) && coder.readFlag(&active) && coder.readFlag(&dragging) &&
        coder.readFlag(&effects);
    if (!ok) {
        // The reader's own error is passed on when it has one; otherwise the caller gets a general
        // error saying that the archive holds no edit block.
        const VLError &cause = coder.error();
        VLSetError(error, cause.isNull() ? VLError::errorWithReason(VLAudioErrorInvalidArgument, QStringLiteral("Reading the edit block"),
                                                                    QStringLiteral("The archive does not hold an edit block."))
                                         : cause);
        return nullptr;
    }
    block->setSampleRange(range);
    block->setOriginalRange(original);
    block->setChokeRange(choke);
    block->setSourcePath(path);
    block->setSourceType(type);
    block->setSourceChannel(channel);
    block->setSourceTotalChannels(total);
    block->setSourceLocation(location);
    block->setSourceOffset(offset);
    block->setSourceEnd(end);
    block->setStartFadeLength(startFadeLength);
    // Stored directly, past setStartFadeType, which would also write the type's standard value;
    // the archived value follows on the next line. The end fade does the same.
    block->m_startFadeType.store(VLFadeType(startFadeType), std::memory_order_relaxed);
    block->setStartFadeValue(startFadeValue);
    block->setEndFadeLength(endFadeLength);
    block->m_endFadeType.store(VLFadeType(endFadeType), std::memory_order_relaxed);
    block->setEndFadeValue(endFadeValue);
    block->setGain(gain);
    block->setInvertPhase(invert);
    block->setReverse(reverse);
    block->setName(name);
    block->setTopBarBounds(top);
    block->setBottomBarBounds(bottom);
    block->setSelected(selected);
    block->setLocked(locked);
    block->setActive(active);
    block->m_dragging.store(dragging, std::memory_order_relaxed);
    block->setEffectsEnabled(effects);
    // The archive holds only the index; the setter looks up the colour again.
    block->setColorIndex(colorIndex);
    return block;
}

QString VLEditBlock::description() const
{
    const QString path = sourcePath();
    // Only the part after the last slash is shown: "/a/b.wav" appears as "b.wav".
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
    // Indexes 1 to 9 have colours of their own. 0, which a new block has, and everything from 10
    // up give light grey.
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
    default: return {0.75f, 0.75f, 0.75f, 1.0f};
    }
}

float VLEditBlock::defaultFadeValueForType(VLFadeType type, float current)
{
    // The number means different things by type, as fadeGain uses it: an exponent for Linear (1)
    // and SquareRoot (0.5), a fixed gain for the constant types. 0.70710677 is the square root of
    // 0.5, about -3 dB. Custom types keep the current value.
    switch (type) {
    case VLFadeType::Linear:
    case VLFadeType::ConstantUnity:
        return 1.0f;
    case VLFadeType::SquareRoot:
    case VLFadeType::ConstantHalf:
        return 0.5f;
    case VLFadeType::ConstantHalfPower:
        return 0.70710677f;
    default: return current;
    }
}

float VLEditBlock::fadeGain(VLFadeType type, float value, uint32_t p, uint32_t n, bool start)
{
    // Gain at frame p of a fade n frames long. The first group raises the position to the power
    // `value`; the constant types return `value` for the whole fade, whatever p and n are.
    switch (type) {
    case VLFadeType::Linear:
    case VLFadeType::SquareRoot:
    case VLFadeType::PowerCustom: {
        // Guards the division below; a fade of no length leaves the level unchanged.
        if (n == 0)
            return 1.0f;
        // With n = 4 and exponent 1, a start fade gives 0, 0.25, 0.5, 0.75 and an end fade 1,
        // 0.75, 0.5, 0.25. With exponent 0.5, the start fade at p = 1 gives 0.5 instead of 0.25.
        const float x = float(p) / float(n);
        return std::pow(start ? x : 1.0f - x, value);
    }
    case VLFadeType::ConstantHalfPower:
    case VLFadeType::ConstantHalf:
    case VLFadeType::ConstantUnity:
    case VLFadeType::ConstantCustom:
        return value;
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
    // A single store would be atomic without the lock. The lock keeps it from landing between the
    // load and the store of setLocation, setLength, setStartSample or setEndSample, which would
    // then overwrite it with a range built from the old one.
    std::lock_guard lock(m_lock);
    m_sampleRange.store(packRange(range), std::memory_order_relaxed);
}

void VLEditBlock::setLocation(uint32_t location)
{
    // Moves the block: the length stays, so the end moves along.
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    r.location = location;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

void VLEditBlock::setLength(uint32_t length)
{
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    r.length = length;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

void VLEditBlock::setStartSample(uint32_t s)
{
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    // Keeps the end in place, and must run before the location changes. From {100, 50}, s = 120
    // gives {120, 30} and s = 80 gives {80, 70}, both ending at 150. The unsigned difference
    // wraps, and the addition wraps it back. s must not lie past the end.
    r.length += r.location - s;
    r.location = s;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

uint32_t VLEditBlock::endSample() const
{
    // The end is exclusive: the first frame after the body. One load supplies both halves, so they
    // belong together.
    const VLSampleRange r = sampleRange();
    return r.location + r.length;
}

void VLEditBlock::setEndSample(uint32_t e)
{
    std::lock_guard lock(m_lock);
    VLSampleRange r = unpackRange(m_sampleRange.load(std::memory_order_relaxed));
    // Keeps the start in place: {100, 50} with e = 130 becomes {100, 30}. e must not lie before
    // the location.
    r.length = e - r.location;
    m_sampleRange.store(packRange(r), std::memory_order_relaxed);
}

VLSampleRange VLEditBlock::originalRange() const
{
    return unpackRange(m_originalRange.load(std::memory_order_relaxed));
}

void VLEditBlock::setOriginalRange(VLSampleRange range)
{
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
    // Trims like setStartSample, with the end kept: {10, 20} with s = 15 becomes {15, 15}, still
    // ending at 30.
    const VLSampleRange r = originalRange();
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
    std::lock_guard lock(m_lock);
    m_chokeRange.store(packRange(range), std::memory_order_relaxed);
}

VLSampleRange VLEditBlock::startFadeRange() const
{
    // The start fade lies before the body and ends where the body begins: location 1000 with a
    // fade of 200 gives {800, 200}. The subtraction is unsigned, so the fade must not be longer
    // than the location.
    const uint32_t n = startFadeLength();
    return {location() - n, n};
}

VLSampleRange VLEditBlock::endFadeRange() const
{
    // The end fade begins at the first frame after the body, so neither fade shares a frame with
    // it.
    return {endSample(), endFadeLength()};
}

// --- Source and fades -------------------------------------------------------------------

QString VLEditBlock::sourcePath() const
{
    // The string is copied while the lock is held, so a setSourcePath on another thread cannot
    // change it halfway.
    std::lock_guard lock(m_lock);
    return m_sourcePath;
}

void VLEditBlock::setSourcePath(const QString &path)
{
    std::lock_guard lock(m_lock);
    m_sourcePath = path;
    // Mirrors whether the path is empty in an atomic, which can be read without taking the lock;
    // the two must be updated together.
    m_hasSourcePath.store(!path.isEmpty(), std::memory_order_relaxed);
}

void VLEditBlock::setStartFadeLength(uint32_t n)
{
    std::lock_guard lock(m_lock);
    m_startFadeLength.store(n, std::memory_order_relaxed);
}

void VLEditBlock::setStartFadeType(VLFadeType type)
{
    // Also resets the fade value to the type's standard one, so a value of the caller's own has to
    // be set after the type. For custom types the present value is written back unchanged.
    m_startFadeType.store(type, std::memory_order_relaxed);
    setStartFadeValue(defaultFadeValueForType(type, startFadeValue()));
}

void VLEditBlock::setEndFadeLength(uint32_t n)
{
    std::lock_guard lock(m_lock);
    m_endFadeLength.store(n, std::memory_order_relaxed);
}

void VLEditBlock::setEndFadeType(VLFadeType type)
{
    m_endFadeType.store(type, std::memory_order_relaxed);
    setEndFadeValue(defaultFadeValueForType(type, endFadeValue()));
}

void VLEditBlock::setColorIndex(uint32_t index)
{
    // Index and colour are set together so that they agree. An index outside the table is kept as
    // given and shows the default colour.
    m_colorIndex.store(index, std::memory_order_relaxed);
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
    // Signed 64-bit, so that a fade reaching before frame 0 gives a negative start instead of
    // wrapping: location 100 with a fade of 150 starts at -50, and frame 0 counts as inside.
    const int64_t start = int64_t(r.location) - startFadeLength();
    const uint64_t end = r.end() + endFadeLength();
    return int64_t(t) >= start && t < end;
}

bool VLEditBlock::sampleWithinBlock(uint32_t t) const
{
    const VLSampleRange r = sampleRange();
    // Unlike sampleInBlock, the first frame does not count: {100, 50} accepts 101 to 149, so a cut
    // at t leaves at least one frame on both sides.
    return t > r.location && t < r.end();
}

uint32_t VLEditBlock::positionOfEdgeNearestTo(uint32_t t) const
{
    // The edges are the body's start, the start fade's start, the body's end and the end fade's
    // end. With {100, 50} and fades of 10 and 20 these are 100, 90, 150 and 170, and t = 165 gives
    // 170. Distances are widened to 64 bits before abs, since -2147483648 has no positive 32-bit
    // counterpart.
    const VLSampleRange r = sampleRange();
    const uint32_t candidates[4] = {r.location, r.location - startFadeLength(), r.location + r.length,
                                    r.location + r.length + endFadeLength()};
    // Distances as the signed 32-bit differences the edit list compares with.
    auto distance = [t](uint32_t c) { return std::abs(int64_t(int32_t(c - t))); };
    uint32_t best = 2147483647u;
    int64_t bestDistance = distance(best);
    for (uint32_t c : candidates) {
        const int64_t d = distance(c);
        // Strictly less, so on a tie the earlier candidate wins: in the example above t = 95 is 5
        // away from both 100 and 90 and gives 100, the body's edge.
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

int VLEditBlock::positionCompare(const VLEditBlock &other) const
{
    // Orders by start alone; blocks that start together compare as 0 whatever their lengths. The
    // values are compared, not subtracted, because an unsigned difference has no sign.
    const uint32_t a = location(), b = other.location();
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool VLEditBlock::isEqualToBlock(const VLEditBlock *other) const
{
    if (!other)
        return false;
    // Covers placement, fade lengths and types, gain and name. Source, fade values, colour and
    // flags are left out, so blocks reading from different files can compare as equal.
    return sampleRange() == other->sampleRange() && startFadeLength() == other->startFadeLength() &&
           startFadeType() == other->startFadeType() && endFadeLength() == other->endFadeLength() &&
           endFadeType() == other->endFadeType() && gain() == other->gain() && m_name == other->m_name;
}

bool VLEditBlock::frameIsEqualToBlockFrame(const VLEditBlock *other) const
{
    if (!other)
        return false;
    // Looks at placement and fade lengths only: blocks that differ in gain, name or fade type
    // still match.
    return sampleRange() == other->sampleRange() && startFadeLength() == other->startFadeLength() &&
           endFadeLength() == other->endFadeLength();
}

uint64_t VLEditBlock::sourceLocationOfSegment(uint64_t start, uint64_t end) const
{
    // Maps the timeline segment from start up to end (exclusive) to the lowest source frame it
    // covers. Reversed, the body's last frame lies at sourceLocation, so the distance is measured
    // from the body's end. With body {100, 50} and sourceLocation 1000, segment 110 to 120 gives
    // 1010 forward and 1000 + (150 - 120) = 1030 reversed.
    const VLSampleRange body = sampleRange();
    if (reverse())
        return sourceLocation() + (body.end() - end);
    // For a segment in the start fade, start is below the body and the unsigned difference wraps,
    // but the sum wraps back: start 90 in that example gives 990. The source must hold that many
    // frames before sourceLocation.
    return sourceLocation() + (start - body.location);
}

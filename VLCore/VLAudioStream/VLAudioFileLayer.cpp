/*
 * Plays an audio file as one layer of a mixing stream, through a converter node that takes the
 * file's rate on its input and gives the stream's format on its output. addToStream creates the
 * converter and has to come before setup, which gives it the render callback; setStreamFormat then
 * sets both of its sides and connectToInputOf joins it to a mixer bus. Positions are held in
 * seconds on the timeline and again as frames at the file's rate, so code that changes one must
 * refresh the other. The file swap and the measured converter latency go through the render lock.
 */
#include "VLAudioFileLayer.h"
#include "VLOutputStream.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLFixedEntries.h"
#include "VLFormatters.h"
#include "VLPlaybackStream.h"
#include "VLValue.h"

#include <cmath>

namespace {

const QString kCombineTypeKey = QStringLiteral("CombineType");
const QString kStrengthKey = QStringLiteral("Strength");
const QString kStartKey = QStringLiteral("Start");
const QString kRedKey = QStringLiteral("ColorRedComponent");
const QString kGreenKey = QStringLiteral("ColorGreenComponent");
const QString kBlueKey = QStringLiteral("ColorBlueComponent");

// Negative settings become 0 before the cast; -1 would otherwise turn into type 4294967295.
uint32_t defaultConvertorType()
{
    return uint32_t(std::max<int64_t>(0, VLDefaults::standardUserDefaults().integerForKey(
                                             QStringLiteral("Playback Convertor Type"))));
}

// The presence test comes first so that a missing setting means full quality, while a stored 0
// stays 0. Other values are limited to 0 to 1, so 2.5 counts as 1.
float defaultConvertorQuality()
{
    const VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QString key = QStringLiteral("Playback Convertor Quality");
    if (!defaults.objectForKey(key).isValid())
        return 1.0f;
    return std::clamp(defaults.floatForKey(key), 0.0f, 1.0f);
}

} // namespace

// Takes the user's waveform colour when its data can be read and otherwise keeps the member's
// initial colour. m_hasColor is not set here, so a colour that is only the default is not saved
// with the layer's state.
VLAudioFileLayer::VLAudioFileLayer() : m_view(VLNativeAudioBuffer::createViewWithCapacity(VLOutputStream::kMaxChannels))
{
    if (auto color = VLColor::colorWithData(
            VLDefaults::standardUserDefaults().objectForKey(QLatin1String(kVLWaveformColorKey)).toByteArray()))
        m_color = *color;
}

// The converter refers back to this layer as its owner; clearing that keeps it from pointing at a
// destroyed layer should anything else still hold the converter.
VLAudioFileLayer::~VLAudioFileLayer()
{
    if (m_formatter)
        m_formatter->setOwner(nullptr);
}

// The copy shares the audio file object and takes everything else from state(). The file is
// assigned directly, because setAudioFile would make the new layer the owner of the shared label
// lists. The converter is not copied; the new layer gets its own in addToStream.
std::shared_ptr<VLAudioFileLayer> VLAudioFileLayer::copy(VLError *error)
{
    auto layer = std::make_shared<VLAudioFileLayer>();
    layer->setOwner(owner());
    layer->m_audioFile = m_audioFile;
    if (!layer->setState(state(), error))
        return nullptr;
    return layer;
}

// Frames per second of the file, with 0 for no file. Callers test for that 0 before they use it as
// a converter rate.
double VLAudioFileLayer::fileRate() const
{
    return m_audioFile ? double(m_audioFile->rate()) : 0.0;
}

// ---------------------------------------------------------------------------------------
// Stream

bool VLAudioFileLayer::installFormatter(uint32_t type, VLError *error)
{
    // The new converter must be created, owned and accepted by the stream before it replaces the
    // old one, so a failure at any of these steps leaves m_formatter as it was.
    auto formatter = VLFormatterEntry::createWithType(type, error);
    if (!formatter || !stream() || !formatter->setOwner(this, error) || !stream()->addEntry(*formatter, error))
        return false;
    if (m_formatter)
        m_formatter->setOwner(nullptr);
    m_formatter = std::move(formatter);
    return true;
}

bool VLAudioFileLayer::addToStream(VLStream &stream, VLError *error)
{
    // The base class goes first because installFormatter needs stream() and fails without it.
    VLLayer::addToStream(stream, error);
    return installFormatter(defaultConvertorType(), error);
}

bool VLAudioFileLayer::removeFromStream(VLError *error)
{
    // The converter leaves before the layer does, and if it cannot, the layer stays in the stream
    // too. The stream() test skips a converter that is in no stream.
    if (m_formatter && m_formatter->stream() && !m_formatter->removeFromStream(error))
        return false;
    return VLLayer::removeFromStream(error);
}

bool VLAudioFileLayer::setup(VLError *error)
{
    if (!m_formatter || !m_formatter->setup(error) ||
        !m_formatter->setRenderCallback(layerRenderCallback, this, error))
        return false;
    m_formatter->setQuality(defaultConvertorQuality());
    return VLLayer::setup(error);
}

// Both sides of the converter get the stream's description and differ only in rate: a 44100 Hz
// file in a 48000 Hz stream gives 44100 on the input and 48000 on the output.
void VLAudioFileLayer::setStreamFormat(const VLAudioStreamDescription &description)
{
    VLLayer::setStreamFormat(description);
    if (!m_formatter)
        return;
    m_formatter->setOutputStreamFormat(description);
    // The file is read at its own rate, also when a re-assembly (or a new converter) comes
    // during playback; without a file, a playing converter keeps its rate.
    VLAudioStreamDescription input = description;
    if (fileRate() > 0.0) {
        input.setRate(fileRate());
    } else if (isPlaying()) {
        if (auto current = m_formatter->streamFormat(true, 0))
            input.setRate(current->rate());
    }
    m_formatter->setInputStreamFormat(input);
    // Measured after both sides are set, so the value the render uses belongs to the new rates.
    measureFormatterLatency();
}

bool VLAudioFileLayer::connectToInputOf(VLLayerMixerEntry &mixer, uint32_t bus, VLError *error)
{
    // Remembered because setCombineType and setStrength later address the mixer by this bus.
    m_outputBuss = bus;
    if (!m_formatter || !connectFromOutputOf(*m_formatter, mixer, bus, error))
        return false;
    // The layer keeps its own strength and combine type and hands them over on each connection, so
    // values set before it was connected, or on another bus, are not lost.
    mixer.setStrength(m_strength, bus);
    mixer.setCombineType(uint32_t(m_combineType), bus);
    return true;
}

bool VLAudioFileLayer::setFormatterType(uint32_t type, VLError *error)
{
    if (m_formatter && m_formatter->type() == type)
        return true;
    // The old converter's node goes while the render cannot be inside it.
    return whileStopped(
        [&](VLError *e) {
            // A new converter starts bare, so it gets here what setup gives the first one: its own
            // setup, the render callback and the quality.
            if (!installFormatter(type, e) || !m_formatter->setup(e) ||
                !m_formatter->setRenderCallback(layerRenderCallback, this, e))
                return false;
            m_formatter->setQuality(defaultConvertorQuality());
            measureFormatterLatency();
            return true;
        },
        error);
}

// Affects only the converter now in place; setup and setFormatterType apply the user default
// again.
void VLAudioFileLayer::setFormatterQuality(float quality)
{
    if (m_formatter)
        m_formatter->setQuality(quality);
}

bool VLAudioFileLayer::setConverterInputRate(double rate, VLError *error)
{
    if (!m_formatter)
        return false;
    auto input = m_formatter->streamFormat(true, 0, error);
    if (!input)
        return false;
    // An unchanged rate is not set again, which spares the unit a needless format change.
    // Otherwise only the rate is replaced and the rest of the input format stays.
    if (input->rate() == rate)
        return true;
    input->setRate(rate);
    return m_formatter->setObject(*input, platform::audiounit::kPropertyStreamFormat, VLAudioUnitEntry::kInput, 0,
                                  error);
}

// Sum of the converter's delay and the base layer's, in seconds. The input rate is set first
// because the delay is asked for at the file's rate; on the way the value that automateRange reads
// is refreshed.
double VLAudioFileLayer::latency()
{
    double converter = 0.0;
    if (m_formatter) {
        if (fileRate() > 0.0)
            setConverterInputRate(fileRate(), nullptr);
        converter = m_formatter->latency();
        underRenderLock([&] { m_formatterLatency = std::isfinite(converter) ? converter : 0.0; });
    }
    return converter + VLLayer::latency();
}

// ---------------------------------------------------------------------------------------
// Playback settings

bool VLAudioFileLayer::preparePlaybackRange(const VLRange &range, VLError *error)
{
    // The base class goes first, as the frame positions below are worked out from m_position and
    // m_end.
    if (!VLLayer::preparePlaybackRange(range, error))
        return false;
    const double rate = fileRate();
    if (m_formatter && rate > 0.0 && !setConverterInputRate(rate, error))
        return false;
    measureFormatterLatency();
    underRenderLock([&] {
        m_playLoc = std::llround(m_position * rate);
        // Playback that would run past the end of an active repeat stops at that end instead,
        // unless it starts behind it. With position 2 s, a repeat from 3 to 5 s and a range ending
        // at 10 s, m_end becomes 5; at 44100 Hz the frames are 88200 and 220500.
        if (m_repeatDirection != -1 && m_repeatRange.length() > 0.0 && m_repeatRange.end() > m_position &&
            range.end() > m_repeatRange.end())
            m_end = m_repeatRange.end();
        m_playEnd = std::llround(m_end * rate);
    });
    if (m_audioFile)
        m_audioFile->primePlayBuffersWithHintStart(m_playLoc - std::llround(m_start * rate));
    return true;
}

// Stored as whole frames at the file's rate: 0.01 s at 44100 Hz is 441. Negative and non-finite
// values become 0.
void VLAudioFileLayer::setLatencyCompensation(double seconds)
{
    const double frames = std::isfinite(seconds) ? std::round(std::max(0.0, seconds) * fileRate()) : 0.0;
    underRenderLock([&] { m_latencyComp = frames; });
}

void VLAudioFileLayer::setPlaybackRepeatRange(const VLRange &range, int32_t direction)
{
    VLRange copy = range;
    const double rate = fileRate();
    copy.setRate(rate);
    // Without a file there is no frame grid to repeat on, so the repeat is switched off; -1 is the
    // direction for none.
    if (rate == 0.0)
        direction = -1;
    VLLayer::setPlaybackRepeatRange(copy, direction);
    if (copy.sampleLength() >= 1 && m_repeatDirection != -1) {
        m_playEnd = std::llround(m_end * rate);
        m_playLoc = std::llround(m_position * rate);
    } else {
        direction = -1;
    }
    if (m_audioFile) {
        // Moves the range from timeline to file time: a repeat from 5 to 7 s in a layer that
        // starts at 4 s is 1 to 3 s in the file.
        copy.offsetLocation(-m_start);
        m_audioFile->setPlaybackRepeatRange(copy, direction);
    }
}

void VLAudioFileLayer::preRender(uint32_t frames)
{
    // The position stands still without a file, with an empty one or without a usable stream rate;
    // the negated comparison also catches NaN and guards the division below.
    if (!m_audioFile || m_audioFile->frames() == 0 || !(m_streamRate > 0.0))
        return;
    // Counted at the stream's rate, since these are output frames: 480 frames at 48000 Hz move the
    // position by 0.01 s, whatever the file's rate.
    advancePosition(double(frames) / m_streamRate);
}

// Reads automation earlier by the converter's delay: with 5 ms of latency, a range starting at 2 s
// is evaluated from 1.995 s.
void VLAudioFileLayer::automateRange(const VLRange &range, double offset)
{
    VLRange moved = range;
    // The latency main measured: asking the unit here could lock, allocate or alert.
    moved.offsetLocation(-m_formatterLatency);
    VLLayer::automateRange(moved, offset);
}

void VLAudioFileLayer::measureFormatterLatency()
{
    // The unit is asked before the lock is taken, so the render waits only for the assignment.
    const double latency = m_formatter ? m_formatter->latency() : 0.0;
    underRenderLock([&] { m_formatterLatency = std::isfinite(latency) ? latency : 0.0; });
}

// ---------------------------------------------------------------------------------------
// File and look

bool VLAudioFileLayer::setAudioFile(std::shared_ptr<VLAudioFile> file, VLError *error)
{
    if (file) {
        // The labels get this layer as owner before the render can see the file.
        for (VLLabelList *list : {static_cast<VLLabelList *>(file->markerList().get()),
                                  static_cast<VLLabelList *>(file->sliceList().get()),
                                  static_cast<VLLabelList *>(file->regionList().get()),
                                  static_cast<VLLabelList *>(file->loopList().get())})
            if (list)
                list->setOwner(this);
    }
    // The device keeps running: the render reads the file only under the render lock, so
    // the swap happens there, and the old file is let go here, outside it.
    underRenderLock([&] { m_audioFile.swap(file); });
    file.reset();
    // A playback stream is told after the swap, so it already finds the new file, and its answer
    // becomes the result. In other streams, or in none, the swap alone is success.
    if (auto *playback = dynamic_cast<VLPlaybackStream *>(stream()))
        return playback->layerFileChanged(error);
    return true;
}

// The value is kept even outside a playback stream; connectToInputOf applies it later.
void VLAudioFileLayer::setCombineType(int32_t type)
{
    m_combineType = type;
    if (auto *playback = dynamic_cast<VLPlaybackStream *>(stream()))
        playback->setLayerCombineType(uint32_t(type), m_outputBuss);
}

void VLAudioFileLayer::setStrength(float strength)
{
    m_strength = strength;
    if (auto *playback = dynamic_cast<VLPlaybackStream *>(stream()))
        playback->setLayerStrength(strength, m_outputBuss);
}

void VLAudioFileLayer::setStart(double start)
{
    // Labels and automation move by the same distance as the layer, so they stay on the same
    // audio: from 2 to 3.5 s all shift by 1.5 s. The distance must be taken before m_start is
    // overwritten.
    const double delta = start - m_start;
    if (m_audioFile && delta != 0.0)
        m_audioFile->shiftLabels(VLRange(0.0, delta, fileRate()));
    shiftAutomationBy(delta, 0.0);
    underRenderLock([&] { m_start = start; });
}

// The four label lists belong to the file, so they change with setAudioFile and are null without
// one.
std::shared_ptr<VLMarkerList> VLAudioFileLayer::markerList() const
{
    return m_audioFile ? m_audioFile->markerList() : nullptr;
}

std::shared_ptr<VLSliceList> VLAudioFileLayer::sliceList() const
{
    return m_audioFile ? m_audioFile->sliceList() : nullptr;
}

std::shared_ptr<VLRegionList> VLAudioFileLayer::regionList() const
{
    return m_audioFile ? m_audioFile->regionList() : nullptr;
}

std::shared_ptr<VLLoopList> VLAudioFileLayer::loopList() const
{
    return m_audioFile ? m_audioFile->loopList() : nullptr;
}

QVariantMap VLAudioFileLayer::stateIgnoring(int flags)
{
    QVariantMap state = VLLayer::stateIgnoring(flags);
    // Saved as the formatter's text, not as a number, so setState has to read it through the same
    // formatter.
    state.insert(kCombineTypeKey, VLCombineTypeFormatter().stringForObjectValue(m_combineType));
    state.insert(kStrengthKey, m_strength);
    state.insert(kStartKey, m_start);
    if (m_hasColor) {
        state.insert(kRedKey, m_color.red);
        state.insert(kGreenKey, m_color.green);
        state.insert(kBlueKey, m_color.blue);
    }
    return state;
}

bool VLAudioFileLayer::setState(const QVariantMap &state, VLError *error)
{
    // A failure in the base class does not stop the layer's own settings from being restored; it
    // is only reported at the end. Keys that are absent leave their fields alone.
    const bool units = VLLayer::setState(state, error);
    if (state.contains(kCombineTypeKey)) {
        QVariant type;
        if (VLCombineTypeFormatter().getObjectValue(&type, VLValue::stringForKey(state, kCombineTypeKey)))
            m_combineType = VLValue::toInt32(type);
    }
    if (state.contains(kStrengthKey))
        m_strength = VLValue::floatForKey(state, kStrengthKey);
    if (state.contains(kStartKey)) {
        // Assigned directly and not through setStart, which would shift the labels of the file,
        // and in a copy that file is shared. A non-finite start becomes 0 because it feeds the
        // frame calculations.
        const double start = VLValue::doubleForKey(state, kStartKey);
        m_start = std::isfinite(start) ? start : 0.0;
    }
    // The red component stands for all three, as stateIgnoring writes them together.
    if (state.contains(kRedKey)) {
        m_color = VLColor{VLValue::floatForKey(state, kRedKey), VLValue::floatForKey(state, kGreenKey),
                          VLValue::floatForKey(state, kBlueKey), 1.0f};
        m_hasColor = true;
    }
    return units;
}

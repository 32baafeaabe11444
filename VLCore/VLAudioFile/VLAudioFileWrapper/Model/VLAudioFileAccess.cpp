// The accessors of the audio-file model, its state and its file-entry dictionary.
#include "VLAudioFileInternal.h"

#include "VLChannelsList.h"
#include "VLEditList.h"
#include "VLValue.h"

namespace {

// The keys that stateIgnoring writes and setState reads, spelled once so both directions agree.
// Saved states are looked up by these strings, and setState skips a field whose key is absent, so
// changing one silently drops that field from older states.
const QString kFilename = QStringLiteral("filename");
const QString kFileSize = QStringLiteral("fileSize");
const QString kFormat = QStringLiteral("format");
const QString kCreator = QStringLiteral("creator");
const QString kBlockSizeByteOrder = QStringLiteral("blockSizeByteOrder");
const QString kAudioDataByteOrder = QStringLiteral("audioDataByteOrder");
// Holds the depth in bits per sample, not a time range such as range() returns.
const QString kRange = QStringLiteral("range");
const QString kRate = QStringLiteral("rate");
const QString kEncoding = QStringLiteral("encoding");
const QString kIsFloatingPoint = QStringLiteral("isFloatingPoint");
const QString kIsInterleaved = QStringLiteral("isInterleaved");
// Not among the original keys: the container width of WAVE and CAF samples that are
// narrower than their containers, kept only when the header fixed one.
const QString kBytesPerSample = QStringLiteral("bytesPerSample");
const QString kMarkerList = QStringLiteral("markerList");
const QString kSliceList = QStringLiteral("sliceList");
const QString kRegionList = QStringLiteral("regionList");
const QString kLoopList = QStringLiteral("loopList");
const QString kEditList = QStringLiteral("editList");
const QString kChannelsList = QStringLiteral("channelsList");
const QString kDifference = QStringLiteral("difference");

// Keys of the name record's property-list form: its archive fields.
const QString kScheme = QStringLiteral("scheme");
const QString kDirectory = QStringLiteral("directory");
// Spelled like kFilename, but the two never share a map: the outer state keeps the whole name
// record under "filename", and that nested map keeps the base name under its own "filename".
const QString kBaseName = QStringLiteral("filename");
const QString kNumber = QStringLiteral("number");
const QString kExtension = QStringLiteral("extension");
const QString kChannelFormat = QStringLiteral("channelFormat");
const QString kChannelAbbreviations = QStringLiteral("channelAbbreviations");

QVariant uintValue(uint32_t v)
{
    return QVariant(uint(v));
}

} // namespace

// ------------------------------------------------------------------------ derived values

VLIndexSet VLAudioFile::channelSet() const
{
    // Channel numbers arrive in ascending order, so end() is always the right insertion hint. Two
    // channels give {0, 1}; no channels give an empty set.
    VLIndexSet set;
    for (uint32_t c = 0; c < m_numberOfChannels; ++c)
        set.insert(set.end(), c);
    return set;
}

double VLAudioFile::length() const
{
    return lengthOfFrames(m_frames, m_rate);
}

double VLAudioFile::lengthOfFrames(uint64_t frames, uint32_t rate)
{
    // Both operands become doubles before the division, which keeps the fraction: 66150 frames at
    // 44100 give 1.5 s, where integers would give 1.
    return rate ? double(frames) / double(rate) : 0.0;
}

double VLAudioFile::sampleLength() const
{
    return m_rate ? 1.0 / double(m_rate) : 0.0;
}

VLRange VLAudioFile::range() const
{
    return VLRange::rangeWithLength(length(), double(m_rate));
}

// ------------------------------------------------------------------------ owned objects

void VLAudioFile::setEditList(std::shared_ptr<VLEditList> editList)
{
    // The outgoing list may live on with other holders, so it must not keep pointing at a delegate
    // this model does not own. It is detached only while it still reports to this model's
    // delegate; one that was since given another keeps it. Setting the same list again skips this
    // step.
    if (m_editList && m_editList != editList &&
        m_editList->progressDelegate() == m_progressDelegate)
        m_editList->setProgressDelegate(nullptr);
    m_editList = std::move(editList);
    if (m_editList)
        m_editList->setProgressDelegate(m_progressDelegate);
}

// Unlike the edit list, the label lists get no progress delegate here, so replacing one is a plain
// swap; the old list survives as long as someone else holds it.
void VLAudioFile::setMarkerList(std::shared_ptr<VLMarkerList> list)
{
    m_markerList = std::move(list);
}

void VLAudioFile::setSliceList(std::shared_ptr<VLSliceList> list)
{
    m_sliceList = std::move(list);
}

void VLAudioFile::setRegionList(std::shared_ptr<VLRegionList> list)
{
    m_regionList = std::move(list);
}

void VLAudioFile::setLoopList(std::shared_ptr<VLLoopList> list)
{
    m_loopList = std::move(list);
}

// ------------------------------------------------------------------------ analysis values

float VLAudioFile::max() const
{
    // -1 marks the absence of a channels list, so callers have to test for a negative value before
    // treating the result as a level.
    return m_channelsList ? m_channelsList->max() : -1.0f;
}

float VLAudioFile::maxOfChannels(const VLIndexSet &channels) const
{
    return m_channelsList ? m_channelsList->maxOfChannels(channels) : -1.0f;
}

float VLAudioFile::rms() const
{
    // The marker for a missing channels list is NaN here, not -1 as in max(). NaN compares unequal
    // to everything, itself included, so test it with std::isnan.
    return m_channelsList ? m_channelsList->rms() : std::numeric_limits<float>::quiet_NaN();
}

float VLAudioFile::rmsOfChannels(const VLIndexSet &channels) const
{
    return m_channelsList ? m_channelsList->rmsOfChannels(channels)
                          : std::numeric_limits<float>::quiet_NaN();
}

float VLAudioFile::difference() const
{
    return differenceOf(m_channelsList.get(), m_numberOfChannels);
}

float VLAudioFile::differenceOf(const VLChannelsList *list, uint32_t channels)
{
    // -2 stands for "no difference to report": a single channel has nothing to be compared with,
    // even when a list exists. fileEntryWithFields calls this too, so an entry and difference()
    // agree.
    if (channels == 1 || !list)
        return -2.0f;
    return list->difference();
}

float VLAudioFile::clipAsPercentage() const
{
    return clipPercentageOf(m_channelsList.get(), m_frames, m_numberOfChannels);
}

float VLAudioFile::clipPercentageOf(const VLChannelsList *list, uint64_t frames, uint32_t channels)
{
    // A negative count is a marker, not a number of samples, and goes back unscaled. This test
    // precedes the one for zero frames so that an empty file without a list still answers -1
    // rather than 0 percent.
    const int64_t clip = list ? list->clip() : -1;
    if (clip < 0)
        return float(clip);
    if (frames == 0 || channels == 0)
        return 0.0f;
    // In doubles: frames × channels reaches far beyond 32 bits.
    return float(double(clip) * 100.0 / (double(frames) * double(channels)));
}

QByteArray VLAudioFile::existingWaveformOfType(uint32_t type, uint32_t channel) const
{
    // Only looks up what is already there and never starts an analysis, which is what lets it be
    // const. A bad channel, a missing list and a missing waveform all give a null array.
    if (channel >= m_numberOfChannels || !m_channelsList)
        return {};
    const std::shared_ptr<VLChannel> c = m_channelsList->channel(channel);
    const std::shared_ptr<VLWaveform> w = c ? c->waveformForType(int(type)) : nullptr;
    return w ? w->table() : QByteArray();
}

QByteArray VLAudioFile::waveformOfType(uint32_t type, uint32_t channel)
{
    if (channel >= m_numberOfChannels || !m_channelsList)
        return {};
    QByteArray result = existingWaveformOfType(type, channel);
    // Tests isNull, not isEmpty: a table that exists but holds no bytes counts as found and does
    // not set off another analysis.
    if (!result.isNull())
        return result;
    // Analyses all channels over the whole time, not just the one asked for, so this slow path can
    // also supply tables for later calls on the other channels.
    analyzeRange(VLRange::rangeWithAllTime(double(m_rate)), channelSet());
    // Looked up again because the analysis leaves its result in the channels list. The array can
    // still be null if no such table came of it, so callers must handle that.
    result = existingWaveformOfType(type, channel);
    // Reached only after an analysis; the early return above leaves the delegate untouched.
    if (m_progressDelegate)
        m_progressDelegate->close();
    return result;
}

void VLAudioFile::setPlaybackRepeatRange(const VLRange &range, int32_t direction)
{
    // Works on a copy, as the caller's range is const and may carry another rate. The file's rate
    // has to be set before the sample bounds are read, because the render state takes positions in
    // samples of this file.
    VLRange r = range;
    r.setRate(double(m_rate));
    m_renderState->setRepeat(int64_t(r.sampleStart()), int64_t(r.sampleEnd()), direction);
}

// ------------------------------------------------------------------------ name record form

QVariantMap VLAudioFile::stateForFilename(const VLAudioFilename &filename)
{
    const VLAudioFilename::Fields &f = filename.fields();
    QVariantMap state;
    state.insert(kScheme, uintValue(f.scheme));
    state.insert(kDirectory, f.directory);
    state.insert(kBaseName, f.filename);
    state.insert(kNumber, uintValue(f.number));
    // The optional fields are written only when they have a value, so that filenameWithState can
    // tell an absent extension from an empty one.
    if (f.extension)
        state.insert(kExtension, *f.extension);
    if (f.channelFormat)
        state.insert(kChannelFormat, *f.channelFormat);
    if (f.channelAbbreviations)
        state.insert(kChannelAbbreviations, QVariant(*f.channelAbbreviations));
    return state;
}

std::optional<VLAudioFilename> VLAudioFile::filenameWithState(const QVariant &value)
{
    if (!VLValue::isDictionary(value))
        return std::nullopt;
    const QVariantMap state = VLValue::toMap(value);
    VLAudioFilename::Fields f;
    // A record without a scheme is read as a single file. The range check follows before anything
    // else is read, so an unknown scheme yields no record at all instead of a partly filled one.
    f.scheme = VLValue::uintForKey(state, kScheme, VLAudioFilename::SingleFile);
    if (f.scheme > VLAudioFilename::SchemeParenthesised)
        return std::nullopt;
    f.directory = VLValue::stringForKey(state, kDirectory);
    f.filename = VLValue::stringForKey(state, kBaseName);
    // A missing number becomes kNoNumber, not 0, since 0 is a real number that duplicateToPath can
    // assign.
    f.number = VLValue::uintForKey(state, kNumber, VLAudioFilename::kNoNumber);
    if (state.contains(kExtension))
        f.extension = VLValue::stringForKey(state, kExtension);
    if (state.contains(kChannelFormat))
        f.channelFormat = VLValue::stringForKey(state, kChannelFormat);
    // The presence of the key decides, so an empty list of abbreviations stays a present, empty
    // list.
    if (state.contains(kChannelAbbreviations)) {
        QStringList abbreviations;
        for (const QVariant &a : VLValue::listForKey(state, kChannelAbbreviations))
            abbreviations << VLValue::toString(a);
        f.channelAbbreviations = abbreviations;
    }
    return VLAudioFilename(std::move(f));
}

// ------------------------------------------------------------------------ state

QVariantMap VLAudioFile::stateIgnoring(uint32_t flags) const
{
    QVariantMap state;
    // Each flag leaves out one section, and 0 keeps all three. Channel and frame counts are not
    // stored, because setState derives them from the lists; metadata is not part of the state
    // either.
    if (!(flags & IgnoreFormat)) {
        if (m_filename)
            state.insert(kFilename, stateForFilename(*m_filename));
        state.insert(kFileSize, QVariant(quint64(m_fileSize)));
        state.insert(kFormat, uintValue(m_format));
        state.insert(kCreator, uintValue(m_creator));
        state.insert(kBlockSizeByteOrder, uintValue(uint32_t(m_blockSizeByteOrder)));
        state.insert(kAudioDataByteOrder, uintValue(uint32_t(m_audioDataByteOrder)));
        state.insert(kRange, uintValue(m_depth));
        state.insert(kRate, uintValue(m_rate));
        state.insert(kEncoding, uintValue(m_encoding));
        state.insert(kIsFloatingPoint, m_isFloatingPoint);
        state.insert(kIsInterleaved, m_isInterleaved);
        // Stored only when the container is wider than the depth needs. At 20 bits, (20 + 7) / 8 =
        // 3, so a width of 4 is kept while 3 is left out, being what bytesPerSample() works out
        // anyway.
        if (m_bytesPerSample > (m_depth + 7) / 8)
            state.insert(kBytesPerSample, uintValue(m_bytesPerSample));
    }
    if (!(flags & IgnoreLabelLists)) {
        if (m_markerList)
            state.insert(kMarkerList, m_markerList->state());
        if (m_sliceList)
            state.insert(kSliceList, m_sliceList->state());
        if (m_regionList)
            state.insert(kRegionList, m_regionList->state());
        if (m_loopList)
            state.insert(kLoopList, m_loopList->state());
    }
    if (!(flags & IgnoreEditAndChannels)) {
        if (m_editList)
            state.insert(kEditList, m_editList->state());
        if (m_channelsList)
            state.insert(kChannelsList, m_channelsList->state());
        // Written even without a channels list, then as -2. With a list it is the list's own
        // value, without the single-channel rule of differenceOf.
        state.insert(kDifference, m_channelsList ? m_channelsList->difference() : -2.0f);
    }
    return state;
}

void VLAudioFile::setState(const QVariantMap &state)
{
    using namespace VLValue;
    // A key that is present but holds no valid record clears the current name; only an absent key
    // leaves it alone.
    if (state.contains(kFilename))
        m_filename = filenameWithState(state.value(kFilename));
    if (state.contains(kFileSize))
        m_fileSize = toUInt64(state.value(kFileSize));
    if (state.contains(kFormat))
        m_format = uintForKey(state, kFormat);
    if (state.contains(kCreator))
        m_creator = uintForKey(state, kCreator);
    if (state.contains(kBlockSizeByteOrder))
        m_blockSizeByteOrder = intForKey(state, kBlockSizeByteOrder);
    if (state.contains(kAudioDataByteOrder))
        m_audioDataByteOrder = intForKey(state, kAudioDataByteOrder);
    if (state.contains(kRange))
        m_depth = uintForKey(state, kRange);
    // The range key alone is enough to overwrite the width: stateIgnoring omits kBytesPerSample
    // for tightly packed samples, and a width left from the previous format would otherwise be
    // applied to the new depth.
    if (state.contains(kRange) || state.contains(kBytesPerSample))
        m_bytesPerSample = uintForKey(state, kBytesPerSample);
    if (state.contains(kRate))
        m_rate = uintForKey(state, kRate);
    if (state.contains(kEncoding))
        m_encoding = uintForKey(state, kEncoding);
    if (state.contains(kIsFloatingPoint))
        m_isFloatingPoint = boolForKey(state, kIsFloatingPoint);
    if (state.contains(kIsInterleaved))
        m_isInterleaved = boolForKey(state, kIsInterleaved);

    if (state.contains(kEditList)) {
        // Created through setEditList rather than assigned, so that the new list receives the
        // progress delegate. An existing list is changed in place, and everyone who shares it sees
        // the restored state.
        if (!m_editList)
            setEditList(VLEditList::editList());
        m_editList->setState(state.value(kEditList));
    }
    if (state.contains(kChannelsList)) {
        if (!m_channelsList)
            m_channelsList = VLChannelsList::create();
        m_channelsList->setState(listForKey(state, kChannelsList));
    }
    // Set after the channels list has taken its own state, so this value is the one that stands.
    // Without a list there is nowhere to keep it and it is ignored.
    if (state.contains(kDifference) && m_channelsList)
        m_channelsList->setDifference(floatForKey(state, kDifference, -2.0f));

    // Runs on every call, even when the state carried neither list: the counts always follow the
    // lists the model holds now, and a missing list means 0.
    m_numberOfChannels = m_channelsList ? m_channelsList->count() : 0;
    if (m_editList) {
        const uint64_t end = m_editList->range().end();
        // Frames are 32-bit, so a longer edit list is clamped instead of wrapping: an end of
        // 5000000000 becomes 4294967295, not 705032704.
        m_frames = end > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(end);
    } else {
        m_frames = 0;
    }
    // The converter first: emptying the buffers hands playback's loader what it reads,
    // and it must read the new sample format.
    setUpAudioConverter();
    resetBuffers();

    // Restores only into lists the model already has and creates none, so the caller must set the
    // label lists before setState for their entries to be taken.
    const auto restore = [&](VLLabelList *list, const QString &key) {
        if (list && state.contains(key))
            list->setState(listForKey(state, key));
    };
    restore(m_markerList.get(), kMarkerList);
    restore(m_sliceList.get(), kSliceList);
    restore(m_regionList.get(), kRegionList);
    restore(m_loopList.get(), kLoopList);
}

QVariantMap VLAudioFile::fileEntry() const
{
    EntryFields f;
    f.name = displayName();
    f.fileSize = m_fileSize;
    f.format = m_format;
    f.depth = m_depth;
    f.rate = m_rate;
    f.channels = m_numberOfChannels;
    f.frames = m_frames;
    f.creator = m_creator;
    f.markers = m_markerList ? m_markerList->count() : 0;
    f.regions = m_regionList ? m_regionList->count() : 0;
    f.slices = m_sliceList ? m_sliceList->count() : 0;
    f.loops = m_loopList ? m_loopList->count() : 0;
    // Borrowed, not owned: the fields are used up within this call, while the model keeps the list
    // alive. Anyone else filling EntryFields has to guarantee the same.
    f.analysis = m_channelsList.get();
    f.metadata = m_metadata;
    return fileEntryWithFields(f);
}

QVariantMap VLAudioFile::fileEntryWithFields(const EntryFields &f)
{
    QVariantMap entry;
    entry.insert(QStringLiteral("name"), f.name);
    entry.insert(QStringLiteral("fileSize"), QVariant(quint64(f.fileSize)));
    entry.insert(QStringLiteral("format"), uintValue(f.format));
    entry.insert(QStringLiteral("range"), uintValue(f.depth));
    entry.insert(QStringLiteral("rate"), uintValue(f.rate));
    entry.insert(QStringLiteral("channels"), uintValue(f.channels));
    // Counts frames, that is samples per channel, not frames times channels.
    entry.insert(QStringLiteral("samples"), uintValue(f.frames));
    entry.insert(QStringLiteral("creator"), uintValue(f.creator));
    entry.insert(QStringLiteral("length"), float(lengthOfFrames(f.frames, f.rate)));
    entry.insert(QStringLiteral("markers"), QVariant(f.markers));
    entry.insert(QStringLiteral("regions"), QVariant(f.regions));
    entry.insert(QStringLiteral("slices"), QVariant(f.slices));
    entry.insert(QStringLiteral("loops"), QVariant(f.loops));
    // Without an analysis these four keys are absent rather than filled with markers, so readers
    // test for the key. With one, a single-channel file still gets a difference of -2, and
    // "clipped" is a percentage, not a count.
    if (f.analysis && f.analysis->analysisState() != 0) {
        entry.insert(QStringLiteral("max"), f.analysis->max());
        entry.insert(QStringLiteral("difference"), differenceOf(f.analysis, f.channels));
        entry.insert(QStringLiteral("clipped"), clipPercentageOf(f.analysis, f.frames, f.channels));
        entry.insert(QStringLiteral("rms"), f.analysis->rms());
    }
    // Comes last, and insert replaces an existing value, so a metadata entry whose key equals one
    // of those above takes its place in the result.
    for (auto it = f.metadata.cbegin(); it != f.metadata.cend(); ++it)
        entry.insert(it.key(), it.value());
    return entry;
}

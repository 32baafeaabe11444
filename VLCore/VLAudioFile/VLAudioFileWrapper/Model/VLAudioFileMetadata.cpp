// VLAudioFile: metadata and musical properties.
#include "VLAudioFile.h"

#include "VLAudioFileError.h"
#include "VLMetadataKeys.h"
#include "VLMusicalMetadata.h"
#include "VLTypedStream.h"
#include "VLValue.h"

#include <algorithm>
#include <cmath>


// ---------------------------------------------------------------- MIDI

namespace {

// Gives an audio file typed musical properties that live as entries in one dictionary, m_metadata,
// and turns that dictionary to and from a typed-stream archive. Getters pass the dictionary to
// VLMusicalMetadata, which interprets it; setters here normalise a value and insert it, or remove
// the entry for a value meaning "none". Meter comes first for the derived values: eighth beats
// need it to become bars and beats, and the tempo guess needs both. Nothing here touches a file on
// disk.
struct MIDIKey {
    const char *first;
    const char *second;
    int32_t low;
    int32_t high;
};

constexpr MIDIKey kBaseNote{"baseNote", "MIDI Base Note", 0, 127};
constexpr MIDIKey kHighNote{"highNote", "MIDI High Note", 0, 127};
constexpr MIDIKey kLowNote{"lowNote", "MIDI Low Note", 0, 127};
constexpr MIDIKey kHighVelocity{"highVelocity", "MIDI High Velocity", 0, 127};
constexpr MIDIKey kLowVelocity{"lowVelocity", "MIDI Low Velocity", 0, 127};
constexpr MIDIKey kDetune{"detune", "Detune", -50, 50};
// The full int32 range turns the clamp in writeMIDI into a no-op, so gain shares the code path of
// the limited keys without being limited.
constexpr MIDIKey kGain{"gain", "Gain", std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max()};

// Zero is tested before clamping, so only an exact 0 removes the entry: a note of -3 is clamped
// and stored as 0, a note of 200 as 127, a detune of -80 as -50.
void writeMIDI(QVariantMap &m, const MIDIKey &k, int32_t value)
{
    if (value == 0) {
        // Both spellings must go, because reading falls back to the second one and an older value
        // left there would reappear after the removal.
        m.remove(QLatin1String(k.first));
        m.remove(QLatin1String(k.second));
        return;
    }
    m.insert(QLatin1String(k.first), int(std::clamp(value, k.low, k.high)));
}

} // namespace

int32_t VLAudioFile::MIDIBaseNote() const { return VLMusicalMetadata::baseNote(m_metadata); }
void VLAudioFile::setMIDIBaseNote(int32_t note) { writeMIDI(m_metadata, kBaseNote, note); }
int32_t VLAudioFile::MIDIHighNote() const { return VLMusicalMetadata::highNote(m_metadata); }
void VLAudioFile::setMIDIHighNote(int32_t note) { writeMIDI(m_metadata, kHighNote, note); }
int32_t VLAudioFile::MIDILowNote() const { return VLMusicalMetadata::lowNote(m_metadata); }
void VLAudioFile::setMIDILowNote(int32_t note) { writeMIDI(m_metadata, kLowNote, note); }
int32_t VLAudioFile::MIDIHighVelocity() const { return VLMusicalMetadata::highVelocity(m_metadata); }
void VLAudioFile::setMIDIHighVelocity(int32_t v) { writeMIDI(m_metadata, kHighVelocity, v); }
int32_t VLAudioFile::MIDILowVelocity() const { return VLMusicalMetadata::lowVelocity(m_metadata); }
void VLAudioFile::setMIDILowVelocity(int32_t v) { writeMIDI(m_metadata, kLowVelocity, v); }
int32_t VLAudioFile::detune() const { return VLMusicalMetadata::detune(m_metadata); }
void VLAudioFile::setDetune(int32_t cents) { writeMIDI(m_metadata, kDetune, cents); }
int32_t VLAudioFile::gain() const { return VLMusicalMetadata::gain(m_metadata); }
void VLAudioFile::setGain(int32_t gain) { writeMIDI(m_metadata, kGain, gain); }

// ---------------------------------------------------------------- tempo and meter

float VLAudioFile::tempo() const
{
    return VLMusicalMetadata::tempo(m_metadata);
}

void VLAudioFile::setTempo(float tempo)
{
    // A tempo that is no number of beats would reach the files' chunks; treat it as none.
    if (tempo == 0.0f || !std::isfinite(tempo)) {
        m_metadata.remove(QStringLiteral("tempo"));
        m_metadata.remove(QStringLiteral("Tempo"));
        return;
    }
    m_metadata.insert(QStringLiteral("tempo"), QVariant(tempo));
}

int32_t VLAudioFile::timeSignature() const
{
    return VLMusicalMetadata::timeSignature(m_metadata);
}

// Stored as unsigned so that the entry holds the plain 32-bit pattern: 3/4 is 3 × 256 + 4 = 772,
// and a packed value with its top bit set becomes a large positive number instead of a negative
// one.
void VLAudioFile::setTimeSignature(int32_t timeSignature)
{
    if (timeSignature == 0)
        m_metadata.remove(QStringLiteral("timeSignature"));
    else
        m_metadata.insert(QStringLiteral("timeSignature"), QVariant(uint(uint32_t(timeSignature))));
}

int32_t VLAudioFile::meterNumerator() const
{
    return VLMusicalMetadata::meterNumerator(m_metadata);
}

int32_t VLAudioFile::meterDenominator() const
{
    return VLMusicalMetadata::meterDenominator(m_metadata);
}

namespace {

// Unsigned arithmetic: the packing wraps like the 32-bit field it fills.
int32_t packedMeter(int32_t numerator, int32_t denominator)
{
    // Multiplying as unsigned keeps a negative numerator well defined: -1 over 4 gives the bits
    // 0xFFFFFF04, which an arithmetic shift by 8 reads back as -1.
    return int32_t(uint32_t(numerator) * 256u + uint32_t(denominator));
}

} // namespace

// Setting one part keeps the other, even when none is stored yet (it then counts as 0),
// so that a meter can be built one part at a time.
void VLAudioFile::setMeterNumerator(int32_t numerator)
{
    // The stored denominator is read before the entry is overwritten. Starting with no meter,
    // numerator 3 stores 768 (3 over 0), and denominator 4 then makes it 772.
    setTimeSignature(numerator == 0 ? 0 : packedMeter(numerator, meterDenominator()));
}

void VLAudioFile::setMeterDenominator(int32_t denominator)
{
    setTimeSignature(denominator == 0 ? 0 : packedMeter(meterNumerator(), denominator));
}

void VLAudioFile::setMeterNumerator(int32_t numerator, int32_t denominator)
{
    setTimeSignature(numerator == 0 || denominator == 0 ? 0 : packedMeter(numerator, denominator));
}

int32_t VLAudioFile::barsBeats() const
{
    return VLMusicalMetadata::barsBeats(m_metadata);
}

// Uses the same packing as the meter, with beats in the low byte: 4 bars and 1 beat is 4 × 256 + 1
// = 1025.
void VLAudioFile::setBarsBeats(int32_t barsBeats)
{
    if (barsBeats == 0)
        m_metadata.remove(QStringLiteral("barsBeats"));
    else
        m_metadata.insert(QStringLiteral("barsBeats"), QVariant(uint(uint32_t(barsBeats))));
}

int32_t VLAudioFile::eighthBeats() const
{
    return VLMusicalMetadata::eighthBeats(m_metadata);
}

void VLAudioFile::setEighthBeats(int32_t eighthBeats)
{
    // Handled ahead of the meter checks so that a length can be removed even when no meter is
    // stored.
    if (eighthBeats == 0) {
        setBarsBeats(0);
        return;
    }
    const int64_t perBeat = VLMusicalMetadata::eighthsPerBeat(meterDenominator());
    const int64_t numerator = meterNumerator();
    // Past this test perBar is positive, so the divisions below cannot divide by zero and bars and
    // beats cannot be negative.
    if (eighthBeats < 0 || perBeat == 0 || numerator <= 0)
        return;
    const int64_t perBar = perBeat * numerator;
    const int64_t bars = eighthBeats / perBar;
    // In 4/4 a beat is 2 eighths and a bar 8, so 35 eighths give 4 bars, 3 eighths left over and 1
    // whole beat, stored as 1025. A count shorter than one beat gives 0 bars and 0 beats, and
    // setBarsBeats then removes the length.
    const int64_t beats = (eighthBeats - bars * perBar) / perBeat;
    // The low byte belongs to the beats, which leaves 24 bits for the bars; a larger count would
    // lose its top bits in the 32-bit value.
    if (bars > 0xFFFFFF)
        return;
    setBarsBeats(int32_t(uint32_t(bars * 256 + beats)));
}

// ---------------------------------------------------------------- key, scale, playback type

int32_t VLAudioFile::key() const
{
    return VLMusicalMetadata::key(m_metadata);
}

void VLAudioFile::setKey(int32_t key)
{
    // Removal needs a negative value here because 0 is a real key, C. A root note of 50 is stored
    // as 2, D.
    if (key < 0) {
        m_metadata.remove(QStringLiteral("key"));
        m_metadata.remove(QStringLiteral("Key"));
        return;
    }
    m_metadata.insert(QStringLiteral("key"), int(key >= 48 ? key - 48 : key));
}

int32_t VLAudioFile::scaleType() const
{
    return VLMusicalMetadata::scaleType(m_metadata);
}

// Unlike the MIDI values, the type is stored as given, with no range check.
void VLAudioFile::setScaleType(int32_t scaleType)
{
    if (scaleType == 0) {
        m_metadata.remove(QStringLiteral("scale"));
        m_metadata.remove(QStringLiteral("Scale"));
        return;
    }
    m_metadata.insert(QStringLiteral("scale"), int(scaleType));
}

int32_t VLAudioFile::playbackType() const
{
    return VLMusicalMetadata::playbackType(m_metadata);
}

void VLAudioFile::setPlaybackType(int32_t playbackType)
{
    if (playbackType == 0) {
        m_metadata.remove(QStringLiteral("playbackType"));
        m_metadata.remove(QStringLiteral("Playback Type"));
        return;
    }
    m_metadata.insert(QStringLiteral("playbackType"), int(playbackType));
}

// ---------------------------------------------------------------- tempo guess

float VLAudioFile::tempoGuess(uint32_t frames, uint32_t rate) const
{
    // Example: 4/4, 32 eighths, 352800 frames at 44100. That is 4 bars, 16 beats and 16 quarters
    // in 8 seconds, so a quarter lasts 0.5 s and the tempo is 120.
    const int32_t denominator = meterDenominator();
    const int64_t eighths = eighthBeats();
    if (denominator == 0 || eighths == 0 || rate == 0 || frames == 0)
        return 0.0f;
    const int64_t perBeat = VLMusicalMetadata::eighthsPerBeat(denominator);
    const int64_t numerator = meterNumerator();
    const int64_t perBar = perBeat * numerator;
    // Integer division gives 1 for quarter-note meters and 2 for eighth-note ones, so 12 beats of
    // 6/8 count as 6 quarters. Denominators below 4 give 0 and are turned away before the division
    // by this value.
    const int64_t beatsPerQuarter = denominator / 4;
    if (perBeat == 0 || perBar == 0 || beatsPerQuarter == 0)
        return 0.0f;
    const int64_t bars = eighths / perBar;
    const int64_t rest = eighths - bars * perBar;
    const int64_t beats = rest / perBeat + bars * numerator;
    const int64_t quarters = beats / beatsPerQuarter;
    if (quarters == 0)
        return 0.0f;
    double tempo = 60.0 / ((double(frames) / double(rate)) / double(quarters));
    // Only a finite positive tempo can be folded into range; doubling 0 or halving
    // infinity never ends.
    if (!std::isfinite(tempo) || !(tempo > 0.0))
        return 0.0f;
    // The range spans two octaves, so the loops cannot undo each other: 45 becomes 90, 300 becomes
    // 150, and halving anything above 240 stays above 120.
    while (tempo < 60.0)
        tempo *= 2.0;
    while (tempo > 240.0)
        tempo /= 2.0;
    return float(tempo);
}

// Tests presence only: a key whose value is empty still counts.
bool VLAudioFile::hasBroadcastWaveMetadata() const
{
    const QStringList &keys = VLMetadataKeys::broadcastWaveKeys();
    return std::any_of(keys.cbegin(), keys.cend(),
                       [this](const QString &k) { return m_metadata.contains(k); });
}

// ---------------------------------------------------------------- the 'VLmd' archive

QByteArray VLAudioFile::metadataArchive(const QVariantMap &metadata, VLError *error)
{
    return VLTypedStream::archivedData(QVariant(metadata), error);
}

bool VLAudioFile::addEntriesFromMetadataArchive(const QByteArray &bytes, QVariantMap *metadata,
                                                VLError *error)
{
    const QString action = QStringLiteral("Reading the metadata");
    // A local error is needed because an invalid root has two meanings: a null error marks an
    // archived nil, which succeeds, while a set one marks damage and is passed on as the
    // underlying cause. The caller's pointer may be null and could not tell them apart.
    VLError decodeError;
    const QVariant root = VLTypedStream::unarchiveObject(bytes, &decodeError);
    if (!root.isValid()) {
        if (decodeError.isNull())
            return true; // an archive of nil
        return VLSetError(error, VLError(VLAudioFileError::instance(), VLAudioFileError::Corrupt,
                                         action, &decodeError));
    }
    if (!VLValue::isDictionary(root))
        return VLSetError(error, VLAudioFileError::errorWithCode(VLAudioFileError::Corrupt, action));
    // Merging starts only after decoding and the type check have succeeded, which is what keeps
    // the target unchanged on failure. With a null target the call just validates the bytes.
    if (metadata) {
        const QVariantMap entries = VLValue::toMap(root);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            metadata->insert(it.key(), it.value());
    }
    return true;
}

// Merges into the current dictionary instead of replacing it, so entries the archive does not name
// survive.
bool VLAudioFile::addMetadataFromArchive(const QByteArray &bytes, VLError *error)
{
    return addEntriesFromMetadataArchive(bytes, &m_metadata, error);
}

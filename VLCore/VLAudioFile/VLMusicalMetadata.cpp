/*
 * Reads MIDI and musical values out of a metadata dictionary, settling which of several keys
 * counts. MIDI values and the tempo take the newer spelling before the older one. Key, scale and
 * playback type go the other way: an older text entry, parsed by its formatter, wins over the
 * number. Nothing is cached or changed, so each call reflects the dictionary as passed.
 */
#include "VLMusicalMetadata.h"

#include "VLMusicFormatters.h"
#include "VLValue.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Reads the first key, else the second.
QVariant valueForKeys(const QVariantMap &m, const QString &first, const QString &second)
{
    // Presence decides, not content: a first key holding 0 or an invalid variant still hides the
    // second.
    auto it = m.constFind(first);
    if (it != m.cend())
        return it.value();
    it = m.constFind(second);
    if (it != m.cend())
        return it.value();
    return {};
}

int32_t clampToInt32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// A number under `key` read through its text alternative first (key, scale, playback
// type): the formatter's value, or the text's own integer value when it refuses it.
// `noObject` is the answer for a conversion that gives no object.
std::optional<int32_t> valueOfTextAlternative(const QVariantMap &m, const QString &textKey,
                                              const VLFormatter &formatter, int32_t noObject)
{
    // Only a missing entry gives nullopt, which sends the caller on to the numeric key. A present
    // text settles the answer even when the formatter refuses it.
    const auto it = m.constFind(textKey);
    if (it == m.cend())
        return std::nullopt;
    QVariant object;
    // A "Playback Type" of "One Shot" gives 2. An empty "Key" converts without an object and gives
    // `noObject`.
    if (formatter.getObjectValue(&object, VLValue::toString(it.value())))
        return object.isValid() ? VLValue::toInt32(object) : noObject;
    return VLValue::toInt32(it.value());
}

int32_t readPair(const QVariantMap &m, const char *first, const char *second)
{
    return VLValue::toInt32(valueForKeys(m, QLatin1String(first), QLatin1String(second)));
}

} // namespace

namespace VLMusicalMetadata {

int32_t baseNote(const QVariantMap &m) { return readPair(m, "baseNote", "MIDI Base Note"); }
int32_t highNote(const QVariantMap &m) { return readPair(m, "highNote", "MIDI High Note"); }
int32_t lowNote(const QVariantMap &m) { return readPair(m, "lowNote", "MIDI Low Note"); }
int32_t highVelocity(const QVariantMap &m) { return readPair(m, "highVelocity", "MIDI High Velocity"); }
int32_t lowVelocity(const QVariantMap &m) { return readPair(m, "lowVelocity", "MIDI Low Velocity"); }
int32_t detune(const QVariantMap &m) { return readPair(m, "detune", "Detune"); }
int32_t gain(const QVariantMap &m) { return readPair(m, "gain", "Gain"); }

float tempo(const QVariantMap &m)
{
    return VLValue::toFloat(valueForKeys(m, QStringLiteral("tempo"), QStringLiteral("Tempo")));
}

int32_t timeSignature(const QVariantMap &m)
{
    return VLValue::intForKey(m, QStringLiteral("timeSignature"));
}

// A stored 1544 gives 1544 >> 8 = 6 here and 1544 & 0xFF = 8 below.
int32_t meterNumerator(const QVariantMap &m) { return timeSignature(m) >> 8; }
int32_t meterDenominator(const QVariantMap &m) { return timeSignature(m) & 0xFF; }

int32_t barsBeats(const QVariantMap &m)
{
    return VLValue::intForKey(m, QStringLiteral("barsBeats"));
}

int64_t eighthsPerBeat(int32_t denominator)
{
    // The test avoids a division by zero. Integer division gives 2 for quarters, 1 for eighths and
    // 0 for sixteenths.
    return denominator > 0 ? 8 / denominator : 0;
}

int32_t eighthBeats(const QVariantMap &m)
{
    const int64_t perBeat = eighthsPerBeat(meterDenominator(m));
    if (perBeat == 0)
        return 0;
    const int32_t packed = barsBeats(m);
    const int64_t bars = packed >> 8;
    const int64_t beats = packed & 0xFF;
    // In 4/4, 2 bars and 3 beats are 2 * 2 * 4 + 3 * 2 = 22 eighths. The product is formed in 64
    // bits, as bars times numerator can exceed 32, and then clamped.
    return clampToInt32(bars * perBeat * meterNumerator(m) + beats * perBeat);
}

int32_t key(const QVariantMap &m)
{
    // Both routes use -1 for no key, since 0 is C.
    if (const auto v = valueOfTextAlternative(m, QStringLiteral("Key"), VLKeyFormatter(), -1))
        return *v;
    return VLValue::intForKey(m, QStringLiteral("key"), -1);
}

int32_t scaleType(const QVariantMap &m)
{
    if (const auto v = valueOfTextAlternative(m, QStringLiteral("Scale"), VLScaleFormatter(), 0))
        return *v;
    return VLValue::intForKey(m, QStringLiteral("scale"));
}

int32_t playbackType(const QVariantMap &m)
{
    if (const auto v = valueOfTextAlternative(m, QStringLiteral("Playback Type"),
                                              VLPlaybackTypeFormatter(), 0))
        return *v;
    return VLValue::intForKey(m, QStringLiteral("playbackType"));
}

} // namespace VLMusicalMetadata

// Typed readings of a metadata dictionary's MIDI and musical keys, shared by the audio-file
// model and the writer so that both read a dictionary the same way.
//
// Values read through VLValue's conversions: a text where a number belongs reads its
// leading number, reals truncate. Each MIDI value reads its lower-camel key ("baseNote"),
// else the older title-case one ("MIDI Base Note"); 0 when neither.
#pragma once

#include <QVariantMap>
#include <cstdint>

namespace VLMusicalMetadata {

int32_t baseNote(const QVariantMap &m);
int32_t highNote(const QVariantMap &m);
int32_t lowNote(const QVariantMap &m);
int32_t highVelocity(const QVariantMap &m);
int32_t lowVelocity(const QVariantMap &m);
int32_t detune(const QVariantMap &m);
int32_t gain(const QVariantMap &m);

// "tempo", else "Tempo"; 0 when absent.
float tempo(const QVariantMap &m);
// numerator × 256 + denominator; the numerator is an arithmetic shift, the denominator
// the low 8 bits.
int32_t timeSignature(const QVariantMap &m);
int32_t meterNumerator(const QVariantMap &m);
int32_t meterDenominator(const QVariantMap &m);
// bars × 256 + beats.
int32_t barsBeats(const QVariantMap &m);
// The length in eighth notes; a beat of "barsBeats" is one beat of the meter, 8 ÷
// denominator eighths. 0 without a meter or for denominators above 8.
int32_t eighthBeats(const QVariantMap &m);
// Semitones above C, -1 for none ("Key" text first, then "key").
int32_t key(const QVariantMap &m);
// 0 for none ("Scale" / "Playback Type" texts first).
int32_t scaleType(const QVariantMap &m);
int32_t playbackType(const QVariantMap &m);

// Eighth notes in one beat of a meter with this denominator; 0 where a beat is not a
// whole number of eighths (denominators 0 and above 8).
int64_t eighthsPerBeat(int32_t denominator);

} // namespace VLMusicalMetadata

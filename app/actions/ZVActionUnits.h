// Levels and lengths as instructions give them, turned into what the processing
// operations take: decibels into linear magnitudes, times in a unit into frame counts.
// The level, fade, trim and label actions share them, so that one instruction value
// means the same frame in each.
//
// Every conversion is total: NaN, infinities and values far beyond any file give a
// defined answer instead of C++'s undefined float-to-integer conversion. Frame counts are
// 64-bit and limited to +-kFrameLimit, so that a count plus (or minus) a file's frame
// count never overflows either; callers compare and clip against the file afterwards.
// Pure functions, any thread.
#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>

namespace ZVActionUnits {

// The unit of a length. The numbers are the editors' tags; scripts pass the four-character
// codes (unitForValue maps both).
enum class Unit : int32_t {
    Milliseconds = 0, // 'MLSC'
    Seconds = 1,      // 'SECS'
    Frames = 2,       // 'FRMS'
    Percent = 3,      // 'PERC': of the file's frames
};

// The largest frame count the conversions answer (2^62), either sign.
inline constexpr int64_t kFrameLimit = int64_t(1) << 62;

// An instruction's "units": 0 or 'MLSC', 1 or 'SECS', 2 or 'FRMS', 3 or 'PERC'; any other
// value, and none, is seconds.
Unit unitForValue(const QVariant &units);

// 10^(dB / 20), worked out in double precision and kept in single precision: 0 dB is 1,
// -6.0206 dB one half. NaN stays NaN; levels beyond the float range give +inf or 0.
float linearFromDecibels(double dB);

// A frame position or count truncated toward zero and limited to +-kFrameLimit; NaN is 0.
int64_t truncatedFrames(double frames);
// seconds × rate, truncated as above.
int64_t framesFromSeconds(double seconds, double rate);
// `value` in `unit`, for a file of `frames` frames at `rate`: milliseconds value / 1000 ×
// rate, seconds value × rate, frames the value itself, percent value / 100 × frames; each
// truncated as above.
int64_t framesForUnits(double value, Unit unit, double rate, uint64_t frames);
// The same length in seconds (percent of `length` seconds); frames need a positive rate
// (0 without one).
double secondsForUnits(double value, Unit unit, double rate, double length);

// Whether one of `keys` holds a number that is NaN or infinite. Such a value passes every
// comparison a range check makes ("above 0" is false for NaN), so actions refuse it
// before any file is touched. Texts are not numbers here: they read as their leading
// decimal number, which is always finite.
bool hasNonFiniteNumber(const QVariantMap &instructions, const QStringList &keys);

} // namespace ZVActionUnits

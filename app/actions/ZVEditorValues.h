// The value rules the editors' sliders and fields share, kept apart from the widgets so
// that an action's headless editor state applies the same rules a widget shows: levels
// in half-decibel slider steps and typed levels at most 0 dB, offsets in whole
// milliseconds, and the lengths of the units pop-up (0 ms, 1 s, 2 frames, 3 percent).
// Pure functions, any thread.
#pragma once

#include <QString>

#include <cstdint>

namespace ZVEditorValues {

// A level slider's position in dB, rounded to the nearest half decibel.
double halfDecibelStep(double sliderDb);
// A typed level: above 0 dB becomes 0; NaN becomes 0, so no field ever holds one.
double typedLevel(double dB);
// A time in milliseconds as the offset controls show it: truncated toward zero, limited
// to the 32-bit range; NaN is 0.
int32_t wholeMilliseconds(double ms);
// A stored time in seconds as whole milliseconds: truncated as wholeMilliseconds, except
// that a product within a hair of a whole millisecond is that millisecond (1.001 s is
// 1001 ms, though 1.001 * 1000 falls just under it; a float's 1.999 s is 1999 ms).
int32_t storedMilliseconds(double seconds);

// The value at the right end of a length slider for a units tag: 1000 ms, 10 s, 48000
// frames or 100 percent; 0 for any other tag.
double unitsFullScale(int32_t tag);
// The unit label beside the field: "ms", "s", "" (frames) or "%".
QString unitsLabel(int32_t tag);
// The field's decimals: "0.00", "0.000", "0" and "0.0" for tags 0 to 3.
int unitsDecimals(int32_t tag);
// A length slider at `fraction` (0 to 1) of the tag's full scale.
double lengthForSlider(double fraction, int32_t tag);
// Where a length slider stands for a value: value / full scale, within 0 to 1.
double sliderForLength(double value, int32_t tag);

} // namespace ZVEditorValues

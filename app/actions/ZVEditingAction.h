// ZVEditingAction: the editor side shared by the trim, label, extraction and length
// actions: what every control change ends with, and the conversions their controls share.
// Main thread, like every editor method.
#pragma once

#include "ZVAction.h"

#include <QString>

#include <cstdint>

class ZVEditingAction : public ZVAction {
protected:
    // A control changed: the workflow's widgets show it again and, with `preview`, the
    // preview is made again and the waveform asked to redraw.
    void controlsDidChange(bool preview = true);
};

namespace ZVEditorValues {
// A slider's level in half-decibel steps.
double halfDecibels(double sliderValue);
// A typed level: at most 0 dB (NaN stays NaN, for the run's check to refuse).
double atMostZero(double dB);
// A count of whole milliseconds (or any whole control value) from a number, truncated
// toward zero and kept within int32; NaN is 0.
int32_t wholeValue(double value);
// Seconds as whole milliseconds, likewise.
int32_t wholeMilliseconds(double seconds);
// An info text: `pattern` with %d the count and %@ "s" unless the count is 1.
QString countText(const QString &pattern, qint64 count);
} // namespace ZVEditorValues

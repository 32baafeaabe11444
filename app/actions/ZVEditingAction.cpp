#include "ZVEditingAction.h"

#include "ZVWorkflow.h"

#include <algorithm>
#include <cmath>
#include <limits>

void ZVEditingAction::controlsDidChange(bool preview)
{
    if (preview)
        updatePreview();
    editorDidChange();
    if (preview)
        if (ZVWorkflow *w = workflow())
            w->refreshPreviews();
}

namespace ZVEditorValues {

double halfDecibels(double sliderValue)
{
    return std::round(2.0 * sliderValue) / 2.0;
}

double atMostZero(double dB)
{
    return dB > 0.0 ? 0.0 : dB;
}

int32_t wholeValue(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    return int32_t(std::trunc(std::clamp(value, lo, hi)));
}

int32_t wholeMilliseconds(double seconds)
{
    return wholeValue(seconds * 1000.0);
}

QString countText(const QString &pattern, qint64 count)
{
    QString text = pattern;
    text.replace(QLatin1String("%d"), QString::number(count));
    text.replace(QLatin1String("%@"), count == 1 ? QString() : QStringLiteral("s"));
    return text;
}

} // namespace ZVEditorValues

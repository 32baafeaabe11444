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
    // A setting of the table changed: controlsDidChange with the preview.
    void parametersDidChange() override { controlsDidChange(); }
};

namespace ZVEditorText {
// An info text: `pattern` with %d the count and %@ "s" unless the count is 1.
QString countText(const QString &pattern, qint64 count);
} // namespace ZVEditorText

/*
 * Ends a control change by making the preview again before the widgets and waveform are refreshed,
 * and fills count patterns, "%d file%@" becoming "2 files", for info texts.
 */
#include "ZVEditingAction.h"

#include "ZVWorkflow.h"


void ZVEditingAction::controlsDidChange(bool preview)
{
    if (preview)
        updatePreview();
    editorDidChange();
    if (preview)
        if (ZVWorkflow *w = workflow())
            w->refreshPreviews();
}

QString ZVEditorText::countText(const QString &pattern, qint64 count)
{
    QString text = pattern;
    text.replace(QLatin1String("%d"), QString::number(count));
    text.replace(QLatin1String("%@"), count == 1 ? QString() : QStringLiteral("s"));
    return text;
}

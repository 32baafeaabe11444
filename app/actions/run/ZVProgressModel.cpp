/*
 * Turns a run's progress into a bounded step count, a title and an icon, and signals through the
 * change handler when the view or the dock icon is to be drawn again. reset opens a step,
 * increment advances it, and endWithError clears the count and leaves the result text. New counts
 * and new maximums both end in setValue, which does the clamping.
 */
#include "ZVProgressModel.h"

#include "VLBase.h"

#include <algorithm>
#include <cmath>

const QString ZVProgressModel::kWorkflowCompleted = QStringLiteral("Workflow completed");
const QString ZVProgressModel::kAnalysisCompleted = QStringLiteral("Analysis completed");
const QString ZVProgressModel::kTitleKey = QStringLiteral("title");
const QString ZVProgressModel::kMaximumKey = QStringLiteral("maximum");

namespace {

// NaN and negative counts would make the pie and the dock bar draw garbage.
double nonNegative(double v)
{
    return std::isnan(v) || v < 0 ? 0.0 : v;
}

} // namespace

ZVProgressModel::ZVProgressModel(ZVProgressNotifier *notifier) : m_notifier(notifier) {}

void ZVProgressModel::changed(Change change) const
{
    if (m_changed)
        m_changed(change);
}

void ZVProgressModel::reset(const QVariantMap &run)
{
    setTitle(run.value(kTitleKey).toString());
    setIconType(kNoIcon);
    // Zeroed before the new maximum is set: after 5 of 5, a next step of 3 would otherwise start
    // at 3 of 3.
    m_value = 0;
    setMaximum(run.value(kMaximumKey).toDouble());
    changed(Change::Redraw);
    changed(Change::DockIcon);
}

void ZVProgressModel::increment()
{
    setValue(m_value + 1);
    changed(Change::DockIcon);
}

void ZVProgressModel::endWithError(const VLError &error, bool wasAnalysis)
{
    // With no maximum fraction() gives 0; the redraw comes from setTitle below.
    m_max = 0;
    m_value = 0;
    const QString word = wasAnalysis ? QStringLiteral("Analysis") : QStringLiteral("Process");
    QString text;
    if (!error)
        text = QStringLiteral("%1 successful").arg(word);
    else if (error.code() == VLProgressStopped)
        text = QStringLiteral("%1 stopped").arg(word);
    else if (error.code() == VLProgressCancelled)
        text = QStringLiteral("%1 cancelled").arg(word);
    else
        text = QStringLiteral("Error: ") + error.userMessage();
    setTitle(text);
    setIconType(error ? kFailureIcon : kSuccessIcon);
    changed(Change::DockIcon);
    if (m_notifier)
        m_notifier->post(wasAnalysis ? kAnalysisCompleted : kWorkflowCompleted, text);
}

void ZVProgressModel::setMaximum(double maximum)
{
    m_max = nonNegative(maximum);
    // Clamps the value again: at 7 of 10, a new maximum of 4 leaves 4 of 4.
    setValue(m_value);
}

void ZVProgressModel::setValue(double value)
{
    // With a maximum of 0 the value stays 0, however often increment runs.
    const double stored = std::min(nonNegative(value), m_max);
    if (stored == m_value)
        return;
    m_value = stored;
    changed(Change::Redraw);
}

void ZVProgressModel::setTitle(const QString &title)
{
    m_title = title;
    changed(Change::Redraw);
}

void ZVProgressModel::setIconType(int iconType)
{
    m_iconType = iconType;
    changed(Change::Redraw);
}

double ZVProgressModel::fraction() const
{
    return m_max > 0 ? m_value / m_max : 0.0;
}

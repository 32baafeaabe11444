// The state behind the progress view: the run's title, its steps and the result icon.
//
// Driven by the workspace's run callbacks on the main thread (reset per action,
// increment per finished file, endWithError once per run). Drawing, the dock bar and
// the desktop notification service live with the view; the model tells them what
// changed through a change handler and posts the end of a run through a notifier.
#pragma once

#include "VLError.h"

#include <QString>
#include <QVariantMap>
#include <functional>

// Where the end of a run is announced (the desktop notification service, or a test's fake).
class ZVProgressNotifier {
public:
    virtual ~ZVProgressNotifier() = default;
    // `name` is also the notification's title.
    virtual void post(const QString &name, const QString &description) = 0;
};

class ZVProgressModel {
public:
    static const QString kWorkflowCompleted; // "Workflow completed"
    static const QString kAnalysisCompleted; // "Analysis completed"
    // Keys of the run-start dictionary.
    static const QString kTitleKey;   // "title"
    static const QString kMaximumKey; // "maximum"

    enum IconType : int { kNoIcon = 0, kSuccessIcon = 1, kFailureIcon = -1 };
    enum class Change { Redraw, DockIcon };
    using ChangeHandler = std::function<void(Change)>;

    // The notifier is not owned and may be null (nothing is posted).
    explicit ZVProgressModel(ZVProgressNotifier *notifier = nullptr);

    void setChangeHandler(ChangeHandler handler) { m_changed = std::move(handler); }
    // Not owned; null posts nothing.
    void setNotifier(ZVProgressNotifier *notifier) { m_notifier = notifier; }

    // Starts a new step of a run from {"title", "maximum"}; no icon, nothing done yet.
    void reset(const QVariantMap &run);
    // One more step done; never beyond the maximum.
    void increment();
    // Shows the run's result: "successful", "stopped", "cancelled" or "Error: <reason>",
    // with the success or failure icon, and posts the end through the notifier.
    void endWithError(const VLError &error, bool wasAnalysis);

    // A maximum below zero (or not a number) counts as none. The value stays within
    // 0...maximum; a lower maximum cuts it down.
    void setMaximum(double maximum);
    void setValue(double value);
    void setTitle(const QString &title);
    void setIconType(int iconType);

    const QString &title() const { return m_title; }
    double maximum() const { return m_max; }
    double value() const { return m_value; }
    int iconType() const { return m_iconType; }
    // value / maximum in 0...1; 0 with no maximum (no pie, plain dock icon).
    double fraction() const;

private:
    void changed(Change change) const;

    ZVProgressNotifier *m_notifier;
    ChangeHandler m_changed;
    QString m_title;
    double m_max = 0;
    double m_value = 0;
    int m_iconType = kNoIcon;
};

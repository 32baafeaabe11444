// The end of a run as a desktop notification (platform::desktop::Desktop::notify). The
// progress model posts "Workflow completed" and "Analysis completed"; both names are
// registered here, and only "Workflow completed" is enabled unless the user enables the
// other.
#pragma once

#include "ZVProgressModel.h"

#include <QSet>
#include <QString>
#include <functional>

namespace platform::desktop {
class Desktop;
}

class ZVDesktopNotifier : public ZVProgressNotifier {
public:
    using Post = std::function<void(const QString &summary, const QString &body)>;
    // `desktop` is not owned and must outlive the notifier.
    explicit ZVDesktopNotifier(platform::desktop::Desktop &desktop);
    // Posting through a function of the caller's (tests).
    explicit ZVDesktopNotifier(Post post);

    void post(const QString &name, const QString &description) override;

    static QStringList registeredNames();
    bool isEnabled(const QString &name) const { return m_enabled.contains(name); }
    void setEnabled(const QString &name, bool enabled);

private:
    Post m_post;
    QSet<QString> m_enabled{ZVProgressModel::kWorkflowCompleted};
};

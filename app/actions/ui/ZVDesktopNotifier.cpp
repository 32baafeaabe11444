/*
 * Hands a posted name and description on as a notification's summary and body while the name is in
 * the enabled set, to which setEnabled admits registered names only.
 */
#include "ZVDesktopNotifier.h"

#include "desktop/Desktop.h"

ZVDesktopNotifier::ZVDesktopNotifier(platform::desktop::Desktop &desktop)
    : m_post([&desktop](const QString &summary, const QString &body) { desktop.notify(summary, body); })
{
}

ZVDesktopNotifier::ZVDesktopNotifier(Post post) : m_post(std::move(post)) {}

QStringList ZVDesktopNotifier::registeredNames()
{
    return {ZVProgressModel::kWorkflowCompleted, ZVProgressModel::kAnalysisCompleted};
}

void ZVDesktopNotifier::setEnabled(const QString &name, bool enabled)
{
    if (!registeredNames().contains(name))
        return;
    if (enabled)
        m_enabled.insert(name);
    else
        m_enabled.remove(name);
}

void ZVDesktopNotifier::post(const QString &name, const QString &description)
{
    // Calling an empty std::function would throw std::bad_function_call, so m_post is tested
    // first.
    if (m_post && isEnabled(name))
        m_post(name, description);
}

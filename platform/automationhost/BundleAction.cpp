/*
 * Holds an action's parameters as an ordered list searched by exact key, and formats compile-error
 * places.
 */
#include "BundleAction.h"

namespace platform::automationhost {

QString ActionError::place() const
{
    if (line <= 0)
        return {};
    return QStringLiteral("%1:%2").arg(line).arg(column);
}

AMBundleAction::~AMBundleAction() = default;

std::optional<Descriptor> AMBundleAction::parameter(const QString &key) const
{
    // The first match wins: setParameters stores any list as given, so a later duplicate key stays
    // hidden here and untouched by setParameter.
    for (const Parameter &p : m_parameters) {
        if (p.key == key)
            return p.value;
    }
    return std::nullopt;
}

void AMBundleAction::setParameter(const QString &key, const Descriptor &value)
{
    for (Parameter &p : m_parameters) {
        if (p.key == key) {
            p.value = value;
            return;
        }
    }
    m_parameters.append({key, value});
}

} // namespace platform::automationhost

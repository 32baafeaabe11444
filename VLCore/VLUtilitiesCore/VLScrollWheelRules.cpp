/*
 * Converts scroll-wheel rules to and from their stored maps and applies them to wheel events. An
 * event is reduced to one axis and one signed amount, and the first rule with that axis and the
 * same modifiers decides what happens.
 */
#include "VLScrollWheelRules.h"

#include "VLValue.h"

QVariantMap VLScrollWheelRules::Rule::state() const
{
    return {{QStringLiteral("vertical"), vertical},
            {QStringLiteral("modifiers"), qint64(modifiers)},
            {QStringLiteral("action"), action},
            {QStringLiteral("reverse"), reverse}};
}

VLScrollWheelRules::Rule VLScrollWheelRules::Rule::fromState(const QVariant &state)
{
    const QVariantMap m = VLValue::toMap(state);
    Rule r;
    r.vertical = VLValue::boolForKey(m, QStringLiteral("vertical"));
    // Masked like the event's bits, because the two are compared for equality and a stray stored
    // bit would keep the rule from matching.
    r.modifiers = uint32_t(VLValue::int64ForKey(m, QStringLiteral("modifiers"))) & kHeldMask;
    // An action is a name: a number is none.
    if (VLValue::isString(m.value(QStringLiteral("action"))))
        r.action = VLValue::stringForKey(m, QStringLiteral("action"));
    r.reverse = VLValue::boolForKey(m, QStringLiteral("reverse"));
    return r;
}

void VLScrollWheelRules::setRulesFromState(const QVariantList &states)
{
    m_rules.clear();
    for (const QVariant &s : states)
        if (VLValue::isDictionary(s))
            m_rules.push_back(Rule::fromState(s));
}

QVariantList VLScrollWheelRules::rulesState() const
{
    QVariantList list;
    for (const Rule &r : m_rules)
        list.append(r.state());
    return list;
}

bool VLScrollWheelRules::scrollWheelEvent(double dx, double dy, uint32_t held, QObject *target) const
{
    if (!target)
        return false;
    held &= kHeldMask;
    bool vertical;
    double amount;
    // Vertical movement wins: dx 3 with dy -1 counts as vertical -1, and the 3 is dropped.
    if (dy != 0.0)
        vertical = true, amount = dy;
    else if (dx != 0.0)
        vertical = false, amount = dx;
    else
        return false;
    for (const Rule &r : m_rules) {
        if (r.vertical != vertical || r.modifiers != held)
            continue;
        // The first match ends the search even if its action does not run, so the order of the
        // rules matters.
        const std::optional<bool> took = Actions::perform(r.action, *target, float(r.reverse ? -amount : amount));
        return took.value_or(false);
    }
    return false;
}

// Scroll-wheel rules: each names an axis and an exact set of held modifiers and sends one
// action, with the amount (optionally reversed), to the view that received the wheel
// event. Actions are names from the defaults, so only those a library registered in
// VLScrollWheelRules::Actions run; an action the target does not answer sends nothing.
//
// Amounts are wheel steps: angleDelta / 120, so a touchpad's small steps are fractions
// and eight events of 15 move as far as one of 120.
//
// Main thread only.
#pragma once

#include "VLRegistry.h"

#include <QObject>
#include <QVariantList>

class VLScrollWheelRules {
public:
    static constexpr uint32_t kCapsLock = 0x10000;
    // caps lock, shift, control, option, command
    static constexpr uint32_t kHeldMask = 0x1F0000;

    static constexpr const char *kOpenKey = "Scroll Wheel Manager Open";
    static constexpr const char *kFrameKey = "Scroll Wheel Manager Frame";
    static constexpr const char *kActionsKey = "Scroll Wheel Actions";

    // Named actions: answer whether the target took the amount (it answers the action).
    using Actions = VLSelectorRegistry<QObject, bool(float)>;

    // A rule as stored: "vertical", "modifiers", "action", "reverse". Values of other
    // types read as NO, 0 and "".
    struct Rule {
        bool vertical = true;
        uint32_t modifiers = 0;
        QString action;
        bool reverse = false;
        QVariantMap state() const;
        static Rule fromState(const QVariant &state);
    };

    const std::vector<Rule> &rules() const { return m_rules; }
    std::vector<Rule> &rules() { return m_rules; }
    void setRules(std::vector<Rule> rules) { m_rules = std::move(rules); }
    // From a stored array (entries that are not dictionaries are skipped).
    void setRulesFromState(const QVariantList &states);
    QVariantList rulesState() const;

    // `dx`, `dy`: wheel steps; `held`: modifier bits. Answers whether an action ran.
    bool scrollWheelEvent(double dx, double dy, uint32_t held, QObject *target) const;

private:
    std::vector<Rule> m_rules;
};

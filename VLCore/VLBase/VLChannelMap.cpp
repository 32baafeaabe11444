/*
 * Holds a channel routing as a flat list of input/output pairs and converts it to and from its
 * text state. Reading runs from setState through tieFromString to tie, which drops duplicates;
 * writing runs through stringFromTie. Lookups are linear scans, since the list stays in insertion
 * order and is not sorted. That order counts in equality too: the same ties added in another order
 * make an unequal map.
 */
#include "VLChannelMap.h"

#include "VLAutomationEntry.h"
#include "VLValue.h"

#include <QVariantList>
#include <algorithm>
#include <cmath>

namespace {

const QString kTies = QStringLiteral("ties");

// Below 0 (and NaN) reads 0; the fraction is dropped; beyond 32 bits saturates.
uint32_t coordinate(double v)
{
    // The negated test also catches NaN, which fails every ordered comparison and has no defined
    // conversion to an integer.
    if (!(v > 0.0))
        return 0;
    return v >= 4294967295.0 ? UINT32_MAX : uint32_t(v);
}

} // namespace

VLChannelMap VLChannelMap::mapWithState(const QVariantMap &state)
{
    VLChannelMap map;
    map.setState(state);
    return map;
}

VLChannelMap VLChannelMap::mapDefaultForCount(uint32_t count)
{
    VLChannelMap map;
    const uint32_t n = std::min(count, kMaxChannels);
    map.m_ties.reserve(n);
    // Each i comes up once, so the pairs skip tie's duplicate search; a count of 2147483647 yields
    // 64 ties.
    for (uint32_t i = 0; i < n; ++i)
        map.m_ties.push_back({i, i});
    return map;
}

QVariantMap VLChannelMap::state() const
{
    QVariantList ties;
    for (const Tie &t : m_ties)
        ties.append(stringFromTie(t));
    return {{kTies, ties}};
}

void VLChannelMap::setState(const QVariantMap &state)
{
    m_ties.clear();
    for (const QVariant &v : VLValue::listForKey(state, kTies)) {
        Tie t;
        // Duplicates are judged after clamping: "{-1, 0}" and "{0, 0}" both become (0, 0) and
        // leave one tie.
        if (VLValue::isString(v) && tieFromString(VLValue::toString(v), &t))
            tie(t.input, t.output);
    }
}

QStringList VLChannelMap::tieStrings() const
{
    QStringList out;
    for (const Tie &t : m_ties)
        out.append(stringFromTie(t));
    return out;
}

void VLChannelMap::tie(uint32_t input, uint32_t output)
{
    if (!isTied(input, output))
        m_ties.push_back({input, output});
}

void VLChannelMap::untie(uint32_t input, uint32_t output)
{
    std::erase(m_ties, Tie{input, output});
}

bool VLChannelMap::isTied(uint32_t input, uint32_t output) const
{
    return std::find(m_ties.begin(), m_ties.end(), Tie{input, output}) != m_ties.end();
}

std::optional<uint32_t> VLChannelMap::lowestInputForOutput(uint32_t output) const
{
    std::optional<uint32_t> lowest;
    for (const Tie &t : m_ties)
        if (t.output == output && (!lowest || t.input < *lowest))
            lowest = t.input;
    return lowest;
}

std::vector<uint32_t> VLChannelMap::tiedOutputs() const
{
    std::vector<uint32_t> outputs;
    for (const Tie &t : m_ties)
        outputs.push_back(t.output);
    // std::unique drops only adjacent repeats, so the sort must come first: 1, 0, 1 becomes 0, 1,
    // 1 and then 0, 1.
    std::sort(outputs.begin(), outputs.end());
    outputs.erase(std::unique(outputs.begin(), outputs.end()), outputs.end());
    return outputs;
}

VLChannelMap VLChannelMap::restrictedTo(uint32_t inputs, uint32_t outputs) const
{
    VLChannelMap map;
    for (const Tie &t : m_ties)
        if (t.input < inputs && t.output < outputs)
            map.m_ties.push_back(t);
    return map;
}

QString VLChannelMap::stringFromTie(Tie tie)
{
    return VLAutomationEntry::stringFromPoint(QPointF(tie.input, tie.output));
}

bool VLChannelMap::tieFromString(const QString &text, Tie *tie)
{
    QPointF p;
    if (!VLAutomationEntry::pointFromString(text, &p))
        return false;
    // A null tie just tests the text; when the parse fails, *tie is left untouched.
    if (tie)
        *tie = {coordinate(p.x()), coordinate(p.y())};
    return true;
}

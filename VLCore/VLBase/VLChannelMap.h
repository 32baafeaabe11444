// VLChannelMap: which input channel feeds which output channel, as a list of ties.
//
// A value type. The state is a property-list dictionary {"ties": ["{in, out}", ...]}, each
// tie in the point notation VLAutomationEntry uses, input first. Reading a state clamps each
// coordinate below at 0 and truncates it (as "{-1, 2.7}" reads (0, 2)); a text that is not a
// point is skipped, and a tie that is already there is not added twice. Ties keep the order
// they were added in.
//
// Channel counts that come from devices or outside data are capped at kMaxChannels before they
// become ties: a count read as "unknown" (2147483647) must never turn into 2^31 ties.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

class VLChannelMap {
public:
    // The most channels a map made from a count ties; what the stream engine's units take.
    static constexpr uint32_t kMaxChannels = 64;

    struct Tie {
        uint32_t input = 0;
        uint32_t output = 0;
        bool operator==(const Tie &) const = default;
    };

    VLChannelMap() = default;
    static VLChannelMap mapWithState(const QVariantMap &state);
    // Input i to output i for every i below `count` (capped at kMaxChannels).
    static VLChannelMap mapDefaultForCount(uint32_t count);

    QVariantMap state() const;
    // Replaces every tie with the state's; a missing or malformed "ties" leaves the map empty.
    void setState(const QVariantMap &state);

    const std::vector<Tie> &ties() const { return m_ties; }
    // The ties as "{in, out}" texts.
    QStringList tieStrings() const;
    bool isEmpty() const { return m_ties.empty(); }
    void clear() { m_ties.clear(); }
    void tie(uint32_t input, uint32_t output);
    void untie(uint32_t input, uint32_t output);
    bool isTied(uint32_t input, uint32_t output) const;
    // The lowest input tied to `output`, if any.
    std::optional<uint32_t> lowestInputForOutput(uint32_t output) const;
    // The outputs that have at least one tie, ascending.
    std::vector<uint32_t> tiedOutputs() const;
    // A copy without the ties whose input is not below `inputs` or output not below `outputs`.
    VLChannelMap restrictedTo(uint32_t inputs, uint32_t outputs) const;

    bool operator==(const VLChannelMap &) const = default;

    // "{in, out}" and back; false for a text that is not a point.
    static QString stringFromTie(Tie tie);
    static bool tieFromString(const QString &text, Tie *tie);

private:
    std::vector<Tie> m_ties;
};

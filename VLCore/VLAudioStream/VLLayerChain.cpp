// The layer's chain, automation, labels and states; the position loop is in
// VLLayerPosition.cpp.
#include "VLLayer.h"

#include "VLAudioStreamErrors.h"
#include "VLAudioUnitEntry.h"
#include "VLFixedEntries.h"
#include "VLPrompt.h"
#include "VLStream.h"
#include "VLValue.h"

#include <QMimeData>
#include <algorithm>
#include <cmath>

namespace {

// Written by stateIgnoring and looked up by setState, so both must use the same spelling. setState
// skips a key it does not find: states saved under another spelling would load without an error
// and leave the current value.
const QString kNameKey = QStringLiteral("Name");
const QString kActiveKey = QStringLiteral("Active");
const QString kAudioUnitsKey = QStringLiteral("AudioUnits");

// The missing component's alert; true for "Yes".
bool continueWithoutComponent(const QVariantMap &state)
{
    VLPrompt prompt;
    prompt.messageText =
        QStringLiteral("The Audio Unit '%1' could not be found").arg(VLValue::stringForKey(state, kNameKey, {}));
    prompt.informativeText = QStringLiteral("Do you want to continue opening this document?");
    prompt.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    prompt.identifier = QStringLiteral("VLLayer:missingAudioUnit");
    // The answer is the index into the buttons above, so "Yes" must stay first.
    return VLPrompts::run(prompt) == 0;
}

} // namespace

VLLayer::VLLayer() = default;

// Entries are shared and can outlive the layer when something else holds them. Clearing the owner
// keeps them from pointing at a destroyed layer.
VLLayer::~VLLayer()
{
    for (const auto &unit : m_audioUnits)
        unit->setOwner(nullptr);
}

void VLLayer::underRenderLock(const std::function<void()> &change)
{
    // Without a stream no render thread reaches this layer, so the change needs no lock.
    if (!m_stream) {
        change();
        return;
    }
    std::lock_guard lock(m_stream->renderLock());
    change();
}

// ---------------------------------------------------------------------------------------
// Membership

bool VLLayer::setOwner(const void *owner, VLError *error)
{
    // Leaving the stream comes before the owner is overwritten, so a failure returns with both
    // unchanged in this layer. A new owner that is not null skips this step and keeps the stream.
    if (!owner && !removeFromStream(error))
        return false;
    m_owner = owner;
    return true;
}

// Units already in this stream are kept without being added again. The result is true even when a
// unit is dropped, so a caller that needs to know must compare the chain before and after.
bool VLLayer::addToStream(VLStream &stream, VLError *)
{
    m_stream = &stream;
    std::vector<std::shared_ptr<VLAudioUnitEntry>> kept;
    // The walk runs from last to first while each kept unit goes in at the front, which restores
    // the chain's order. With A, B, C and B refused, kept grows as C, then A, C.
    for (auto it = m_audioUnits.rbegin(); it != m_audioUnits.rend(); ++it)
        if ((*it)->stream() == &stream || stream.addEntry(**it))
            kept.insert(kept.begin(), *it);
    m_audioUnits = std::move(kept);
    return true;
}

// Stops at the first unit that will not leave. m_stream is cleared only after the whole loop, so
// after a failure the layer still counts as in the stream and a second call tries again instead of
// returning early.
bool VLLayer::removeFromStream(VLError *error)
{
    if (!m_stream)
        return true;
    for (const auto &unit : m_audioUnits)
        if (unit->stream() && !unit->removeFromStream(error))
            return false;
    m_stream = nullptr;
    return true;
}

// Stops at the first failure; the units after it are not set up, and those before it stay set up.
bool VLLayer::setup(VLError *error)
{
    for (const auto &unit : m_audioUnits)
        if (!unit->setup(error))
            return false;
    return true;
}

void VLLayer::setStreamFormat(const VLAudioStreamDescription &description)
{
    m_streamRate = description.rate();
    for (auto it = m_audioUnits.rbegin(); it != m_audioUnits.rend(); ++it)
        (*it)->setStreamFormat(description);
}

// `from` is the last node wired so far. For units A and B this makes source to A, A to B, then B
// to the destination; only that last link uses `bus`. A failure returns at once and leaves the
// links already made in place.
bool VLLayer::connectFromOutputOf(VLAudioUnitEntry &source, VLAudioUnitEntry &destination, uint32_t bus,
                                  VLError *error)
{
    VLAudioUnitEntry *from = &source;
    for (const auto &unit : m_audioUnits) {
        if (!from->connectToInputOf(*unit, error))
            return false;
        from = unit.get();
    }
    return from->connectToInputOf(destination, bus, error);
}

bool VLLayer::setEntryParameters(VLError *error)
{
    for (const auto &unit : m_audioUnits)
        if (!unit->setParameters(error))
            return false;
    return true;
}

// The units run in series, so their delays add up: 0.01 s and 0.02 s give 0.03 s.
double VLLayer::latency()
{
    double sum = 0.0;
    for (const auto &unit : m_audioUnits)
        sum += unit->latency();
    return sum;
}

// Latency counts as tail too: a unit that delays its input still has sound to deliver after the
// input ends, even with a tail time of 0.
bool VLLayer::audioUnitsHaveTail()
{
    for (const auto &unit : m_audioUnits)
        if (unit->latency() > 0.0 || unit->tailTime() > 0.0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------
// Chain

std::shared_ptr<VLAudioUnitEntry> VLLayer::audioUnitEntryAtIndex(int32_t index) const
{
    return index >= 0 && index < audioUnitCount() ? m_audioUnits[size_t(index)] : nullptr;
}

// Compares by identity, not by state. Answers -1 for an entry outside the chain, which
// audioUnitEntryAtIndex turns into null and deleteAudioUnitAtIndex into a successful no-op.
int32_t VLLayer::indexOfAudioUnitEntry(const VLAudioUnitEntry *entry) const
{
    for (size_t i = 0; i < m_audioUnits.size(); ++i)
        if (m_audioUnits[i].get() == entry)
            return int32_t(i);
    return -1;
}

void VLLayer::enableAudioUnits()
{
    for (const auto &unit : m_audioUnits)
        unit->setEnabled(true);
}

void VLLayer::disableAudioUnits()
{
    for (const auto &unit : m_audioUnits)
        unit->setEnabled(false);
}

// Refuses a null entry, and a layer outside a stream, before touching the entry. The entry enters
// m_audioUnits only once it has an owner, a node in the stream and a finished set-up, so the
// render thread cannot meet a half-made unit in the chain.
bool VLLayer::addAudioUnitEntry(const std::shared_ptr<VLAudioUnitEntry> &entry, int32_t index, VLError *error)
{
    if (!entry)
        return false;
    if (!m_stream) {
        if (error)
            *error = VLStreamError::errorWithCode(-10867, QStringLiteral("Adding an Audio Unit to a layer"));
        return false;
    }
    // The order matters and each step runs only if the one before succeeded. An entry already in
    // this stream is not added a second time.
    if (!entry->setOwner(this, error) || (entry->stream() != m_stream && !m_stream->addEntry(*entry, error)) ||
        !entry->setup(error))
        return false;
    underRenderLock([&] {
        // An index past the end appends as well, so with 2 units both -1 and 5 place the entry
        // third.
        if (index < 0 || index > audioUnitCount())
            m_audioUnits.push_back(entry);
        else
            m_audioUnits.insert(m_audioUnits.begin() + index, entry);
    });
    return true;
}

std::shared_ptr<VLAudioUnitEntry> VLLayer::addAudioUnit(const QByteArray &component, const QString &name,
                                                        int32_t index, VLError *error)
{
    auto entry = VLAudioUnitEntry::createWithComponent(component, name, error);
    // The result of adding is dropped on purpose: the caller gets the entry either way and must
    // look at the error, or at the chain, to learn whether it was added.
    if (entry)
        addAudioUnitEntry(entry, index, error);
    return entry;
}

bool VLLayer::addFade(const QVariantMap &shape, const VLRange &range, int32_t index, VLError *error)
{
    // Counts the faders in the chain, leaving other units out, to number the new one: two faders
    // beside an equalizer give "Fade 3".
    int faders = 0;
    for (const auto &unit : m_audioUnits)
        if (dynamic_cast<VLFaderEntry *>(unit.get()))
            ++faders;
    auto fader = VLFaderEntry::createWithShape(shape, range, error);
    if (!fader)
        return false;
    fader->setDisplayName(QStringLiteral("Fade %1").arg(faders + 1));
    return addAudioUnitEntry(fader, index, error);
}

bool VLLayer::pasteAudioUnitFromPasteboard(const QMimeData &mime, int32_t index, double start, double end,
                                           VLError *error)
{
    const QVariantMap state = VLAudioUnitEntry::stateFromPasteboard(mime);
    // Only the registry's classes are made: another name is a missing component.
    auto entry = state.isEmpty() ? nullptr : VLAudioUnitEntry::entryWithState(state);
    if (!entry) {
        if (error)
            *error = VLAudioUnitError::errorWithCode(-2005, QStringLiteral("Pasting an Audio Unit"));
        return false;
    }
    // Adding comes first, so a refused entry returns before its automation is moved.
    if (!addAudioUnitEntry(entry, index, error))
        return false;
    entry->moveAutomationToStart(start, end);
    return true;
}

// Outside a stream there is nothing to stop and the change runs directly. The change gets its
// error pointer as an argument and should report through that one.
bool VLLayer::whileStopped(const std::function<bool(VLError *)> &change, VLError *error)
{
    return m_stream ? m_stream->whileStopped(change, error) : change(error);
}

bool VLLayer::deleteAudioUnitAtIndex(int32_t index, VLError *error)
{
    if (index < 0 || index >= audioUnitCount())
        return true;
    // Its node goes while the render cannot be inside it; the caller re-assembles.
    return whileStopped(
        [&](VLError *e) {
            // Held outside the locked block so that the entry outlives its removal from the chain.
            // Only the erase needs the render lock; detaching the node and destroying the entry
            // happen after it is released. If detaching fails, the unit is already out of the
            // chain and the result is false.
            std::shared_ptr<VLAudioUnitEntry> gone;
            underRenderLock([&] {
                gone = m_audioUnits[size_t(index)];
                m_audioUnits.erase(m_audioUnits.begin() + index);
            });
            return gone->setOwner(nullptr, e);
        },
        error);
}

bool VLLayer::deleteAudioUnit(const VLAudioUnitEntry *entry, VLError *error)
{
    // An entry that is not in the chain gives index -1, which counts as success.
    return deleteAudioUnitAtIndex(indexOfAudioUnitEntry(entry), error);
}

bool VLLayer::deleteAudioUnits(VLError *error)
{
    if (m_audioUnits.empty())
        return true;
    return whileStopped(
        [&](VLError *e) {
            std::vector<std::shared_ptr<VLAudioUnitEntry>> gone;
            // Swapping with an empty vector empties the chain in one short step under the lock;
            // the units are detached afterwards.
            underRenderLock([&] { gone.swap(m_audioUnits); });
            bool removed = true;
            for (const auto &unit : gone)
                removed = unit->setOwner(nullptr, removed ? e : nullptr) && removed;
            // setOwner stands before `&& removed` so that it runs for every unit even after one
            // has failed. The error pointer is passed only until the first failure, so a later one
            // cannot overwrite it.
            return removed;
        },
        error);
}

// `to` is a gap in the chain before the move, from 0 to count, where count means the end. Moving
// to `from` or to `from + 1` changes nothing.
void VLLayer::moveAudioUnit(int32_t from, int32_t to)
{
    const int32_t count = audioUnitCount();
    if (from < 0 || from >= count || to < 0 || to > count)
        return;
    underRenderLock([&] {
        auto entry = m_audioUnits[size_t(from)];
        m_audioUnits.insert(m_audioUnits.begin() + to, entry);
        // The copy is inserted first, which pushes the original one place on when it lies behind
        // the gap. With A, B, C: from 2 to 0 gives C, A, B, C and erases index 3; from 0 to 2
        // gives A, B, A, C and erases index 0, leaving B, A, C.
        m_audioUnits.erase(m_audioUnits.begin() + (to < from ? from + 1 : from));
    });
}

void VLLayer::shiftAutomationBy(double delta, double from)
{
    // One lock spans the whole loop, so a render cycle sees the automation of all units shifted or
    // of none. The two methods below do the same.
    underRenderLock([&] {
        for (const auto &unit : m_audioUnits)
            unit->shiftAutomationBy(delta, from);
    });
}

void VLLayer::removeAutomationInRange(const VLRange &range)
{
    underRenderLock([&] {
        for (const auto &unit : m_audioUnits)
            unit->removeAutomationInRange(range);
    });
}

void VLLayer::chokeAutomationToRange(const VLRange &range)
{
    underRenderLock([&] {
        for (const auto &unit : m_audioUnits)
            unit->chokeAutomationToRange(range);
    });
}

namespace {

// A bound of -1 means the unit has no automation to offer and is skipped; -1 is also the answer
// when no unit has any. For time 5 and bounds 2 and 7 the result is 7. On a tie the earlier unit
// in the chain wins, as the comparison is strict.
double nearest(const std::vector<std::shared_ptr<VLAudioUnitEntry>> &units, double time,
               double (VLAudioUnitEntry::*bound)() const)
{
    double best = -1.0;
    double distance = 0.0;
    for (const auto &unit : units) {
        const double t = ((*unit).*bound)();
        if (t == -1.0)
            continue;
        if (best == -1.0 || std::fabs(t - time) < distance) {
            best = t;
            distance = std::fabs(t - time);
        }
    }
    return best;
}

} // namespace

double VLLayer::positionOfFadeStartNearestTo(double time) const
{
    return nearest(m_audioUnits, time, &VLAudioUnitEntry::automationStart);
}

double VLLayer::positionOfFadeEndNearestTo(double time) const
{
    return nearest(m_audioUnits, time, &VLAudioUnitEntry::automationEnd);
}

// ---------------------------------------------------------------------------------------
// Labels

std::shared_ptr<VLLabelList> VLLayer::labelListForType(int32_t type) const
{
    // The numbers are shared with kLabelKeys and with the loops over 0 to 5 below; a new kind of
    // label has to be added in all of them. A plain VLLayer answers null for each, which is why
    // those loops test the list.
    switch (type) {
    case 0: return markerList();
    case 1: return sliceList();
    case 2: return regionList();
    case 3: return loopList();
    case 4: return trackList();
    case 5: return indexList();
    default: return nullptr;
    }
}

std::shared_ptr<VLLabelList> VLLayer::labelListForClass(const QString &className) const
{
    // Cuts the four letters of "List", so "VLMarkerList" and "VLMarker" both look up "VLMarker".
    const QString labelClassName = className.endsWith(QLatin1String("List")) ? className.chopped(4) : className;
    const VLLabelClass *labelClass = VLLabel::labelClassNamed(labelClassName);
    return labelClass ? labelListForClass(*labelClass) : nullptr;
}

void VLLayer::addLabelsInRange(const VLRange &range, VLLabelArray &labels) const
{
    for (int32_t type = 0; type < 6; ++type)
        if (auto list = labelListForType(type))
            list->addLabelsInRange(range, labels);
}

bool VLLayer::hasLabels() const
{
    qsizetype count = 0;
    for (int32_t type = 0; type < 6; ++type)
        if (auto list = labelListForType(type))
            count += list->count();
    return count > 0;
}

void VLLayer::removeAllLabels()
{
    for (int32_t type = 0; type < 6; ++type)
        if (auto list = labelListForType(type))
            list->removeAllLabels();
}

void VLLayer::shiftLabels(const VLRange &range)
{
    for (int32_t type = 0; type < 6; ++type)
        if (auto list = labelListForType(type))
            list->shiftRange(range);
}

void VLLayer::removeLabelsFromRange(const VLRange &range)
{
    for (int32_t type = 0; type < 6; ++type)
        if (auto list = labelListForType(type))
            list->removeRange(range);
}

// ---------------------------------------------------------------------------------------
// State

QVariantList VLLayer::audioUnitsState()
{
    QVariantList states;
    for (const auto &unit : m_audioUnits)
        states.append(unit->state());
    return states;
}

QVariantMap VLLayer::stateIgnoring(int flags)
{
    QVariantMap state;
    state.insert(kNameKey, name());
    state.insert(kActiveKey, active());
    // The flags are bits and combine: 4 leaves out the units here, and the master layer tests 1
    // for its labels, so 5 leaves only name and active state.
    if (!(flags & IgnoreAudioUnits))
        state.insert(kAudioUnitsKey, audioUnitsState());
    return state;
}

// Keys that are absent leave their part as it is. Name and active state are applied before the
// units, so they stay changed even when the units fail.
bool VLLayer::setState(const QVariantMap &state, VLError *error)
{
    if (state.contains(kNameKey))
        setName(VLValue::stringForKey(state, kNameKey, name()));
    if (state.contains(kActiveKey))
        setActive(VLValue::boolForKey(state, kActiveKey));
    if (!state.contains(kAudioUnitsKey))
        return true;
    return setAudioUnitsState(VLValue::listForKey(state, kAudioUnitsKey), error);
}

// Works in two phases. First the new chain is put together from reused and newly made entries
// while m_audioUnits stays untouched, so a refusal or failure there needs no undoing of the chain.
// Then, with the stream stopped, the nodes are added and the chains swapped.
bool VLLayer::setAudioUnitsState(const QVariantList &states, VLError *error)
{
    std::vector<std::shared_ptr<VLAudioUnitEntry>> current = m_audioUnits;
    std::vector<QVariantMap> currentStates;
    for (const auto &unit : current)
        currentStates.push_back(unit->state());
    // Each current unit may be reused once. With current states a, b, b and given states b, b, c,
    // the first b takes index 1, the second index 2, c is made new, and the unit with state a
    // leaves.
    std::vector<bool> taken(current.size(), false);

    std::vector<std::shared_ptr<VLAudioUnitEntry>> chain;
    for (const QVariant &value : states) {
        const QVariantMap given = VLValue::toMap(value);
        std::shared_ptr<VLAudioUnitEntry> same;
        for (size_t i = 0; i < current.size() && !same; ++i)
            if (!taken[i] && currentStates[i] == given) {
                taken[i] = true;
                same = current[i];
            }
        if (same) {
            chain.push_back(same);
            continue;
        }
        QVariantMap made = given;
        // Works on a copy, so the alert below still shows the state as it was given.
        if (VLValue::stringForKey(given, QStringLiteral("name"), {}) == u"VLFader")
            made.insert(QStringLiteral("class"), QStringLiteral("VLFaderEntry"));
        // Only the registry's classes are made; another name counts as a missing component.
        auto entry = VLAudioUnitEntry::entryWithState(made);
        if (!entry) {
            if (!continueWithoutComponent(given)) {
                if (error)
                    *error = VLAudioUnitError::errorWithCode(-2005, QStringLiteral("Opening the layer's Audio Units"));
                return false;
            }
            // After "Yes" the missing unit is left out and the rest of the chain closes up.
            continue;
        }
        if (!entry->setOwner(this, error))
            return false;
        chain.push_back(std::move(entry));
    }
    // Made (and any alert answered) while playing; the nodes change while the render cannot
    // be inside them.
    return whileStopped(
        [&](VLError *e) {
            std::vector<std::shared_ptr<VLAudioUnitEntry>> added;
            // Detaches only the units this call added to the stream; reused ones belong to the
            // chain still in place. No error is passed, so the failure that led here stays in `e`.
            const auto giveUp = [&] {
                for (const auto &a : added)
                    a->setOwner(nullptr);
                return false;
            };
            for (const auto &entry : chain) {
                // Reused units are already in the stream and set up. Without a stream the entries
                // just join the chain, and addToStream adds them later.
                if (!m_stream || entry->stream() == m_stream)
                    continue;
                if (!m_stream->addEntry(*entry, e))
                    return giveUp();
                // Recorded before the set-up, so that a unit whose set-up fails is detached too.
                added.push_back(entry);
                if (!entry->setup(e))
                    return giveUp();
            }
            underRenderLock([&] { m_audioUnits.swap(chain); });
            // `chain` now holds the previous units: those not kept leave the stream here.
            for (const auto &unit : chain)
                if (std::find(m_audioUnits.begin(), m_audioUnits.end(), unit) == m_audioUnits.end())
                    unit->setOwner(nullptr);
            return true;
        },
        error);
}

// ---------------------------------------------------------------------------------------
// Master layer

VLMasterLayer::VLMasterLayer()
    : m_markers(VLMarkerList::create()), m_slices(VLSliceList::create()), m_regions(VLRegionList::create()),
      m_loops(VLLoopList::create()), m_tracks(VLTrackList::create()), m_indexes(VLIndexList::create())
{
    // The base constructor is done and the lists exist, so the virtual getters reach this class's
    // overrides and find a list for each of the six types.
    for (int32_t type = 0; type < 6; ++type)
        labelListForType(type)->setOwner(this);
}

VLMasterLayer::~VLMasterLayer() = default;

void VLMasterLayer::setActive(bool active)
{
    // The flag alone does not bypass anything in the units; they are switched separately, and all
    // of them, whatever their own setting was before.
    VLLayer::setActive(active);
    if (active)
        enableAudioUnits();
    else
        disableAudioUnits();
}

namespace {
// Indexed by label type, so the order must match labelListForType. The strings are keys in the
// saved state.
const char *const kLabelKeys[] = {"markers", "slices", "regions", "loops", "tracks", "indexes"};
} // namespace

QVariantMap VLMasterLayer::stateIgnoring(int flags)
{
    QVariantMap state = VLLayer::stateIgnoring(flags);
    if (!(flags & IgnoreLabels))
        for (int32_t type = 0; type < 6; ++type)
            state.insert(QLatin1String(kLabelKeys[type]), labelListForType(type)->state());
    return state;
}

bool VLMasterLayer::setState(const QVariantMap &state, VLError *error)
{
    // The labels are touched only after the base state was taken completely, so a failed unit
    // chain leaves all six lists as they were. A list whose key is absent also keeps its labels.
    if (!VLLayer::setState(state, error))
        return false;
    for (int32_t type = 0; type < 6; ++type) {
        const QString key = QLatin1String(kLabelKeys[type]);
        if (state.contains(key))
            labelListForType(type)->setState(VLValue::listForKey(state, key));
    }
    return true;
}

/*
 * Keeps labels in an ordered list of shared pointers and offers lookups, selection, time edits,
 * sorting, and saving and restoring as variant states. The order is the caller's and need not
 * follow time, so lookups by time scan the whole list. New labels enter through appendNew, which
 * makes the list their owner, and a label that leaves has that owner cleared only if it is still
 * this list. m_changes rises with edits, in some methods even when no label was affected. The
 * lists for markers, slices, indexes, regions, loops and tracks build on this by creating labels
 * of their own class and, for markers and regions, converting foreign ones.
 */
#include "VLLabelList.h"

#include "VLRegistry.h"
#include "VLValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

// Gives null for a null pointer as well as for a label of another class, so the AtIndex methods
// below answer both a bad index and a wrong kind with nullptr. The result shares ownership with
// the argument.
template <class T>
std::shared_ptr<T> labelAs(const std::shared_ptr<VLLabel> &label)
{
    return std::dynamic_pointer_cast<T>(label);
}

const VLRangeLabel *asRange(const VLLabel &label)
{
    return dynamic_cast<const VLRangeLabel *>(&label);
}

// Where a new label may start: not before 0, and never at NaN.
bool isUsableLocation(double t)
{
    return t >= 0.0;
}

// The span between two markers, earlier first.
VLRange rangeBetween(const VLLabel &a, const VLLabel &b)
{
    // Only the two positions count; if one of the labels is itself a range, its end plays no part.
    const double p = a.position();
    const double q = b.position();
    return p <= q ? VLRange::rangeWithStart(p, q) : VLRange::rangeWithStart(q, p);
}

// The number that ends a name ("Take 3b" 3), saturating at INT32_MAX; none when the last
// space-separated word does not begin with a digit.
std::optional<int32_t> trailingNumber(const QString &name)
{
    // Without a space lastIndexOf gives -1, so the word starts at 0 and is the whole name. A name
    // that ends in a space leaves an empty word and has no number.
    const qsizetype space = name.lastIndexOf(QLatin1Char(' '));
    const QStringView word = QStringView(name).mid(space + 1);
    if (word.isEmpty() || word.front() < u'0' || word.front() > u'9')
        return std::nullopt;
    int64_t value = 0;
    for (QChar c : word) {
        if (c < u'0' || c > u'9')
            break;
        // Clamping after each digit keeps the 64-bit product small: the largest possible step is
        // 2147483647 * 10 + 9, so a name with hundreds of digits cannot overflow.
        value = std::min<int64_t>(value * 10 + (c.unicode() - u'0'), std::numeric_limits<int32_t>::max());
    }
    return int32_t(value);
}

// The sort key of one label: numbers, then texts, then nothing.
struct SortKey {
    // 0 stands for a number, 1 for a text, 2 for nothing to sort by. Starting at 2 means every
    // early return in sortKey puts the label last.
    int rank = 2;
    long double number = 0;
    QString text;
};

SortKey sortKey(const QVariant &value)
{
    SortKey key;
    if (!value.isValid())
        return key;
    if (VLValue::isNumber(value)) {
        // long double holds every 64-bit integer and every double exactly.
        long double n;
        // The getter follows the stored type: an unsigned value above the int64 maximum must not
        // pass through the signed getter, nor a fraction through an integer one.
        switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            n = VLValue::toDouble(value);
            break;
        case QMetaType::ULongLong:
        case QMetaType::UInt:
        case QMetaType::ULong:
            n = VLValue::toUInt64(value);
            break;
        case QMetaType::Bool:
            n = VLValue::toBool(value) ? 1 : 0;
            break;
        default:
            n = VLValue::toInt64(value);
            break;
        }
        // NaN compares false with everything, which would break the strict ordering
        // std::stable_sort requires, so it counts as having no value.
        if (std::isnan(n))
            return key;
        key.rank = 0;
        key.number = n;
    } else if (VLValue::isString(value)) {
        key.rank = 1;
        key.text = VLValue::toString(value);
    }
    return key;
}

// Ranks decide first, and number or text matters only within the same rank. Two keys of rank 2 are
// equal, so such labels keep their order under a stable sort.
bool keyLess(const SortKey &a, const SortKey &b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.rank == 0)
        return a.number < b.number;
    if (a.rank == 1)
        return a.text.compare(b.text) < 0;
    return false;
}

} // namespace

VLLabelList::~VLLabelList()
{
    // Labels are shared and may outlive the list, so their back pointer must not dangle. One that
    // another list has since adopted keeps that newer owner.
    for (const auto &label : m_list) {
        if (label->owner() == this)
            label->setOwner(nullptr);
    }
}

void VLLabelList::appendCopies(const VLLabelArray &labels)
{
    // appendNew grows m_list during this loop, so `labels` must not be this list's own array.
    // copy() meets that by passing its array to a new list. Null entries are skipped.
    for (const auto &label : labels) {
        if (label)
            appendNew(label->copy());
    }
}

std::shared_ptr<VLLabelList> VLLabelList::copy() const
{
    auto list = emptyList();
    list->appendCopies(m_list);
    return list;
}

std::shared_ptr<VLLabel> VLLabelList::labelAtIndex(qsizetype index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_list[size_t(index)];
}

qsizetype VLLabelList::indexOfLabel(const VLLabel *label) const
{
    for (size_t i = 0; i < m_list.size(); ++i) {
        // Compares addresses, not contents: an equal copy of a label is not found.
        if (m_list[i].get() == label)
            return qsizetype(i);
    }
    return -1;
}

QString VLLabelList::description() const
{
    QString text = QStringLiteral("%1 : %2 items\n").arg(className(), QString::number(count()));
    for (const auto &label : m_list)
        text += label->description();
    return text;
}

// --- lookups

double VLLabelList::firstPosition() const
{
    // The maximum double doubles as the mark for "nothing found", which an empty list turns into
    // 0. A NaN position loses every comparison in std::min and is ignored.
    double first = std::numeric_limits<double>::max();
    for (const auto &label : m_list)
        first = std::min(first, label->position());
    return first == std::numeric_limits<double>::max() ? 0.0 : first;
}

double VLLabelList::lastPosition() const
{
    // Starting at 0 makes that the result for an empty list and for labels that all lie before 0.
    // A range counts with its end only, and NaN fails the comparison below.
    double last = 0.0;
    for (const auto &label : m_list) {
        const VLRangeLabel *r = asRange(*label);
        const double t = r ? r->end() : label->position();
        if (t > last)
            last = t;
    }
    return last;
}

// Considers both edges of ranges and returns -1 when there is no candidate. On a tie the first one
// in list order stays: for t = 5 with labels at 4 and then 6, the result is 4.
double VLLabelList::positionNearestTo(double t) const
{
    std::optional<double> best;
    auto consider = [&](double candidate) {
        if (!best || std::fabs(candidate - t) < std::fabs(*best - t))
            best = candidate;
    };
    for (const auto &label : m_list) {
        // Labels flagged as modifying are left out here, though positionAfter and positionBefore
        // do consider them.
        if (label->modifying())
            continue;
        // A NaN taken as the first best would stay, because no later distance compares as smaller
        // than NaN.
        if (!std::isnan(label->position()))
            consider(label->position());
        if (const VLRangeLabel *r = asRange(*label); r && !std::isnan(r->end()))
            consider(r->end());
    }
    return best ? *best : -1.0;
}

// Strictly later than t, so feeding the result back in steps on to the next edge. Returns -1 when
// none follows.
double VLLabelList::positionAfter(double t) const
{
    std::optional<double> best;
    auto consider = [&](double candidate) {
        // NaN fails the first comparison, so it needs no separate test here.
        if (candidate > t && (!best || candidate < *best))
            best = candidate;
    };
    for (const auto &label : m_list) {
        consider(label->position());
        if (const VLRangeLabel *r = asRange(*label))
            consider(r->end());
    }
    return best ? *best : -1.0;
}

// The mirror of positionAfter: the largest edge strictly before t, or -1. Since edges may
// themselves be negative, -1 can also be a real position.
double VLLabelList::positionBefore(double t) const
{
    std::optional<double> best;
    auto consider = [&](double candidate) {
        if (candidate < t && (!best || candidate > *best))
            best = candidate;
    };
    for (const auto &label : m_list) {
        consider(label->position());
        if (const VLRangeLabel *r = asRange(*label))
            consider(r->end());
    }
    return best ? *best : -1.0;
}

// Adds to what `labels` already holds and does not clear it, so the results of several lists can
// be collected in one array.
void VLLabelList::addLabelsInRange(const VLRange &r, VLLabelArray &labels) const
{
    for (const auto &label : m_list) {
        if (label->isWithinRange(r))
            labels.push_back(label);
    }
}

// --- selection

VLLabelArray VLLabelList::selectedLabels() const
{
    VLLabelArray selected;
    for (const auto &label : m_list) {
        if (label->selected())
            selected.push_back(label);
    }
    return selected;
}

qsizetype VLLabelList::numberOfSelectedLabels() const
{
    return qsizetype(std::count_if(m_list.begin(), m_list.end(), [](const auto &l) { return l->selected(); }));
}

// 0 for none, 1 for all, -1 for a mixture. None is tested first, so an empty list gives 0 and not
// 1.
int VLLabelList::selectedState() const
{
    const qsizetype selected = numberOfSelectedLabels();
    if (selected == 0)
        return 0;
    return selected == count() ? 1 : -1;
}

void VLLabelList::selectAllLabels()
{
    for (const auto &label : m_list)
        label->select();
}

void VLLabelList::deselectAllLabels()
{
    for (const auto &label : m_list)
        label->deselect();
}

// Starts with the first selected label's range and widens it by each further one that is not
// already inside. Without a selection the result is empty, which differs from a range of length 0.
std::optional<VLRange> VLLabelList::selectedRange() const
{
    std::optional<VLRange> range;
    for (const auto &label : m_list) {
        if (!label->selected())
            continue;
        if (!range)
            range = label->range();
        else if (!label->isWithinRange(*range))
            range->includeRange(label->range());
    }
    return range;
}

// Adds t to the position and, for ranges, to the end. Unlike shiftRange, scale and reverseRange it
// does not look at locked(), and it counts a change even with nothing selected.
void VLLabelList::shiftSelected(double t)
{
    ++m_changes;
    for (const auto &label : m_list) {
        if (!label->selected())
            continue;
        label->setPosition(label->position() + t);
        if (auto *r = dynamic_cast<VLRangeLabel *>(label.get()))
            r->setEnd(r->end() + t);
    }
}

void VLLabelList::bringSelectedToFront()
{
    ++m_changes;
    // Both groups keep their inner order: with B and D selected, A B C D becomes B D A C.
    std::stable_partition(m_list.begin(), m_list.end(), [](const auto &l) { return l->selected(); });
}

void VLLabelList::removeSelectedLabels()
{
    removeIf([](const VLLabel &l) { return l.selected(); });
}

// --- editing

void VLLabelList::release(VLLabel &label)
{
    // Another list may have adopted the label through its own appendNew; its claim must survive
    // removal from this one.
    if (label.owner() == this)
        label.setOwner(nullptr);
}

template <class Predicate>
void VLLabelList::removeIf(Predicate predicate)
{
    // Keep the removed labels alive until the list is consistent again.
    VLLabelArray removed;
    // Entries are moved out of m_list, which holds null pointers until the loop is done. A
    // predicate may therefore look only at the label it is given, not at the list.
    VLLabelArray kept;
    kept.reserve(m_list.size());
    for (auto &label : m_list) {
        if (predicate(*label))
            removed.push_back(std::move(label));
        else
            kept.push_back(std::move(label));
    }
    m_list = std::move(kept);
    // One change for the whole removal, however many labels go, and none when nothing matched.
    if (!removed.empty())
        ++m_changes;
    for (const auto &label : removed)
        release(*label);
}

// The single place where a label joins the list. It checks nothing: the label must not be null and
// must not be in the list yet, which the callers ensure. If another list owned the label,
// ownership moves here, although that list still holds it.
void VLLabelList::appendNew(const std::shared_ptr<VLLabel> &label)
{
    label->setOwner(this);
    m_list.push_back(label);
    ++m_changes;
}

void VLLabelList::addLabel(const std::shared_ptr<VLLabel> &label)
{
    // A label held twice would move twice in every edit.
    if (!label || indexOfLabel(label.get()) >= 0)
        return;
    appendNew(label);
}

// Shares the labels rather than copying them. The set replaces an indexOfLabel scan per label, and
// because each insert is remembered, a label that occurs twice in `other` is also added once.
void VLLabelList::addLabels(const VLLabelList &other)
{
    std::unordered_set<const VLLabel *> present;
    for (const auto &label : m_list)
        present.insert(label.get());
    // A copy: `other` may be this list.
    const VLLabelArray labels = other.m_list;
    for (const auto &label : labels) {
        if (present.insert(label.get()).second)
            appendNew(label);
    }
}

void VLLabelList::removeLabel(const VLLabel *label)
{
    const qsizetype index = indexOfLabel(label);
    if (index >= 0)
        removeLabelAtIndex(index);
}

void VLLabelList::removeLabelAtIndex(qsizetype index)
{
    if (index < 0 || index >= count())
        return;
    // A second reference keeps the label alive past the erase, so release still has an object to
    // work on.
    const std::shared_ptr<VLLabel> label = m_list[size_t(index)];
    m_list.erase(m_list.begin() + index);
    ++m_changes;
    release(*label);
}

void VLLabelList::removeAllLabels()
{
    removeIf([](const VLLabel &) { return true; });
}

void VLLabelList::removeAtPosition(double t)
{
    removeIf([t](const VLLabel &l) { return l.isAtPosition(t); });
}

void VLLabelList::removeRange(const VLRange &r)
{
    removeIf([&r](const VLLabel &l) { return l.intersectsRange(r); });
}

// Not the exact complement of removeRange: this one keeps what isWithinRange accepts, while that
// one removes what intersectsRange accepts.
void VLLabelList::cropRange(const VLRange &r)
{
    removeIf([&r](const VLLabel &l) { return !l.isWithinRange(r); });
}

// Makes room at the start of r by moving later edges by its length. Each edge is judged alone, so
// a range across that point grows: with location 10 and length 5, 8 to 12 becomes 8 to 17, while
// 12 to 14 becomes 17 to 19. An edge exactly at 10 stays.
void VLLabelList::shiftRange(const VLRange &r)
{
    const double from = r.location();
    const double by = r.length();
    ++m_changes;
    for (const auto &label : m_list) {
        if (label->locked())
            continue;
        if (label->position() > from)
            label->setPosition(label->position() + by);
        if (auto *range = dynamic_cast<VLRangeLabel *>(label.get()); range && range->end() > from)
            range->setEnd(range->end() + by);
    }
}

// Follows the rules of shiftRange: locked labels stay, and only edges after the range's location
// move.
void VLLabelList::shift(double t)
{
    shiftRange(VLRange::rangeWithLength(t));
}

void VLLabelList::scale(float f, const VLRange &r)
{
    // A negative factor would turn spans inside out; NaN would poison every position.
    if (!std::isfinite(f) || f < 0.0f)
        return;
    const double factor = f;
    const double start = r.start();
    const double end = r.end();
    // The amount by which r grows or shrinks, applied to whatever lies behind it. For r from 10 to
    // 20 and a factor of 0.5 it is -5: an edge at 14 scales to 12, and one at 25 follows to 20.
    const double delta = r.length() * factor - r.length();
    ++m_changes;
    enum class Move { Scale, Offset, Stay };
    auto how = [&](double t) {
        // Inclusion is tested before the comparison with the end, so an edge that r includes is
        // scaled and not offset.
        if (r.includesLocation(t))
            return Move::Scale;
        return t > end ? Move::Offset : Move::Stay;
    };
    // Must not be called with Stay, which would be treated like Offset; both callers test for it
    // first.
    auto moved = [&](double t, Move move) {
        return move == Move::Scale ? start + (t - start) * factor : t + delta;
    };
    for (const auto &label : m_list) {
        if (label->locked())
            continue;
        auto *range = dynamic_cast<VLRangeLabel *>(label.get());
        // Both edges are judged by their old values: a start scaled past r's old end
        // does not move again, and a moved start does not decide the end.
        const double position = label->position();
        // The 0 is a placeholder for labels without an end and is not used for them.
        const double oldEnd = range ? range->end() : 0.0;
        if (const Move move = how(position); move != Move::Stay)
            label->setPosition(moved(position, move));
        if (range) {
            if (const Move move = how(oldEnd); move != Move::Stay)
                range->setEnd(moved(oldEnd, move));
        }
    }
}

void VLLabelList::scale(float f)
{
    scale(f, VLRange::rangeWithAllTime());
}

// Mirrors each edge that r includes and leaves the others. With r from 10 to 20, a marker at 12
// goes to 18. Locked labels stay.
void VLLabelList::reverseRange(const VLRange &r)
{
    const double start = r.start();
    const double end = r.end();
    ++m_changes;
    for (const auto &label : m_list) {
        if (label->locked())
            continue;
        if (r.includesLocation(label->position()))
            label->setPosition(end - (label->position() - start));
        auto *range = dynamic_cast<VLRangeLabel *>(label.get());
        if (!range)
            continue;
        if (r.includesLocation(range->end()))
            range->setEnd(end - (range->end() - start));
        // Mirroring turns a range inside out: 12 to 15 becomes 18 to 15. Swapping the edges gives
        // 15 to 18, and setting the end first avoids a moment with the start behind the end.
        if (range->start() > range->end()) {
            const double oldStart = range->start();
            const double oldEnd = range->end();
            range->setEnd(oldStart);
            range->setStart(oldEnd);
        }
    }
}

// Of several labels at the same place the first in list order stays. Every pair is compared, so
// the time grows with the square of the count. A NaN position equals nothing, so such labels
// remain.
void VLLabelList::removeDuplicates()
{
    for (size_t i = 0; i < m_list.size(); ++i) {
        const VLLabel &first = *m_list[i];
        const VLRangeLabel *firstRange = asRange(first);
        // Runs backwards because removing entry j moves only those behind it, which have already
        // been checked. Entry i lies before j, so `first` remains valid.
        for (size_t j = m_list.size() - 1; j > i; --j) {
            const VLLabel &later = *m_list[j];
            if (later.position() != first.position())
                continue;
            if (firstRange) {
                const VLRangeLabel *laterRange = asRange(later);
                // NaN never equals NaN, so two ends that are not numbers stay apart.
                if (!laterRange || laterRange->end() != firstRange->end())
                    continue;
            }
            removeLabelAtIndex(qsizetype(j));
        }
    }
}

// Reads each label's value once up front instead of in every comparison. Labels with equal keys
// keep their present order, so sorting by one identifier and then another leaves the first as tie
// breaker.
void VLLabelList::sortBy(const QString &identifier)
{
    std::vector<std::pair<SortKey, std::shared_ptr<VLLabel>>> keyed;
    keyed.reserve(m_list.size());
    for (const auto &label : m_list)
        keyed.emplace_back(sortKey(label->objectForIdentifier(identifier)), label);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return keyLess(a.first, b.first); });
    // The keyed array holds its own references, so overwriting an entry cannot destroy a label
    // that is still to be placed.
    for (size_t i = 0; i < keyed.size(); ++i)
        m_list[i] = std::move(keyed[i].second);
    ++m_changes;
}

// --- states

QVariantList VLLabelList::state() const
{
    QVariantList states;
    states.reserve(count());
    for (const auto &label : m_list)
        states.append(label->state());
    return states;
}

void VLLabelList::setState(const QVariantList &state)
{
    removeAllLabels();
    appendState(state);
}

void VLLabelList::setStateOfList(const VLLabelList &other)
{
    // Without this, clearing the list would also empty `other` before anything had been copied.
    if (&other == this)
        return;
    removeAllLabels();
    const VLLabelClass &ownClass = labelClass();
    for (const auto &label : other.m_list) {
        // A state names its class under "class", which appendState does not read: a label
        // of another class becomes one of this list's, through its state.
        if (&label->labelClass() == &ownClass)
            appendNew(label->copyThroughState());
        else
            appendState({label->state()});
    }
}

void VLLabelList::appendState(const QVariantList &state)
{
    // Comes before the loop because the lookup by class name below depends on the registered
    // classes.
    VLLabelRegisterClasses();
    const VLLabelClass &ownClass = labelClass();
    for (const QVariant &entry : state) {
        // An entry that is not a dictionary is dropped silently, so the list can gain fewer labels
        // than `state` has entries.
        if (!VLValue::isDictionary(entry))
            continue;
        const QVariantMap dictionary = VLValue::toMap(entry);
        std::shared_ptr<VLLabel> label;
        const auto className = dictionary.constFind(QStringLiteral("Class"));
        if (className != dictionary.constEnd()) {
            // Only registered label classes, and only those of this list's kind.
            label = VLClassRegistry<VLLabel>::create(VLValue::toString(*className));
            if (label && !ownClass.isInstance(*label))
                label.reset();
        }
        // A missing, unknown or unsuitable class name does not lose the entry: it becomes a label
        // of this list's own class, filled from the same dictionary.
        if (!label)
            label = ownClass.create();
        label->setState(dictionary);
        appendNew(label);
    }
}

// --- IDs and names

std::shared_ptr<VLLabel> VLLabelList::labelWithID(uint32_t labelID) const
{
    for (const auto &label : m_list) {
        if (label->labelID() == labelID)
            return label;
    }
    return nullptr;
}

// The smallest ID from 1 upwards that no label uses, so the gaps left by removed labels are filled
// again.
uint32_t VLLabelList::nextLabelID() const
{
    std::vector<uint32_t> ids;
    ids.reserve(m_list.size());
    for (const auto &label : m_list)
        ids.push_back(label->labelID());
    std::sort(ids.begin(), ids.end());
    uint32_t next = 1;
    // With sorted IDs 0, 1, 2, 2, 4 the 0 and the second 2 fall below `next` and are passed over;
    // `next` reaches 3, the 4 ends the search, and 3 is the result.
    for (uint32_t id : ids) {
        if (id == next)
            ++next;
        else if (id > next)
            break;
    }
    return next;
}

// One more than the largest number that ends a name, unlike nextLabelID without filling gaps:
// "Marker 1" and "Marker 7" give 8. Labels without a name or number do not count, and with none
// left the result is 1.
int VLLabelList::nextNameNumber() const
{
    int32_t largest = 0;
    for (const auto &label : m_list) {
        if (!label->name())
            continue;
        if (const auto number = trailingNumber(*label->name()))
            largest = std::max(largest, *number);
    }
    // Saturates rather than overflowing past INT32_MAX.
    return largest == std::numeric_limits<int32_t>::max() ? largest : largest + 1;
}

// --- kind lists

QString VLMarkerList::nextDefaultName() const
{
    return QStringLiteral("Marker %1").arg(nextNameNumber());
}

std::shared_ptr<VLMarker> VLMarkerList::markerAtIndex(qsizetype index) const
{
    return labelAs<VLMarker>(labelAtIndex(index));
}

// Returns nullptr and adds nothing for an unusable position. It does not check whether the ID is
// already taken; addMarkerWithPosition picks one itself.
std::shared_ptr<VLMarker> VLMarkerList::addMarkerWithID(uint32_t labelID, double position,
                                                        const std::optional<QString> &name)
{
    if (!isUsableLocation(position))
        return nullptr;
    auto marker = VLMarker::marker();
    marker->setLabelID(labelID);
    marker->setPosition(position);
    // The default name is worked out before the marker joins the list, so the marker does not
    // influence its own number.
    marker->setName(name ? *name : nextDefaultName());
    appendNew(marker);
    return marker;
}

std::shared_ptr<VLMarker> VLMarkerList::addMarkerWithPosition(double position, const std::optional<QString> &name)
{
    return addMarkerWithID(nextMarkerID(), position, name);
}

void VLMarkerList::removeMarkerWithID(uint32_t labelID)
{
    if (const auto marker = markerWithID(labelID))
        removeLabel(marker.get());
}

// Keeps searching when a label has the ID but is not a marker, whereas labelWithID returns the
// first match of any class.
std::shared_ptr<VLMarker> VLMarkerList::markerWithID(uint32_t labelID) const
{
    for (const auto &label : list()) {
        if (label->labelID() == labelID) {
            if (auto marker = labelAs<VLMarker>(label))
                return marker;
        }
    }
    return nullptr;
}

// Takes markers as shared objects and skips ranges. Any other label is turned into a new marker.
void VLMarkerList::addLabels(const VLLabelList &other)
{
    // A copy, because `other` may be this list and appending would then invalidate the loop.
    const VLLabelArray labels = other.list();
    for (const auto &label : labels) {
        if (label->isRangeLabel())
            continue;
        if (labelAs<VLMarker>(label)) {
            addLabel(label);
            continue;
        }
        // The source label stays untouched in its own list. As the marker is a new object, the
        // duplicate check cannot recognise it: adding the same source twice gives two markers.
        auto marker = VLMarker::marker();
        marker->setLabelID(label->labelID());
        marker->setPosition(label->position());
        marker->setName(label->name());
        marker->setLocked(label->locked());
        appendNew(marker);
    }
}

std::shared_ptr<VLSlice> VLSliceList::sliceAtIndex(qsizetype index) const
{
    return labelAs<VLSlice>(labelAtIndex(index));
}

// Sets only the position. Unlike markers and regions, a slice gets no ID or default name from this
// method.
std::shared_ptr<VLSlice> VLSliceList::addSliceWithPosition(double position)
{
    if (!isUsableLocation(position))
        return nullptr;
    auto slice = VLSlice::slice();
    slice->setPosition(position);
    appendNew(slice);
    return slice;
}

std::shared_ptr<VLIndex> VLIndexList::indexAtIndex(qsizetype index) const
{
    return labelAs<VLIndex>(labelAtIndex(index));
}

std::shared_ptr<VLIndex> VLIndexList::addIndexWithPosition(double position)
{
    if (!isUsableLocation(position))
        return nullptr;
    auto index = VLIndex::index();
    index->setPosition(position);
    appendNew(index);
    return index;
}

std::shared_ptr<VLRegion> VLRegionList::regionAtIndex(qsizetype index) const
{
    return labelAs<VLRegion>(labelAtIndex(index));
}

QString VLRegionList::nextDefaultName() const
{
    // Counts the labels instead of reading their names: three regions give "Region 4", whatever
    // they are called, so a name can come up again after a removal. The limit keeps n + 1 within
    // INT32_MAX.
    const qsizetype n = std::min<qsizetype>(count(), std::numeric_limits<int32_t>::max() - 1);
    return QStringLiteral("Region %1").arg(n + 1);
}

// Only the start of the range is checked, not its length. The signed ID and sync keep their 32
// bits when converted: an ID of -1 is stored as 4294967295, and regionWithID finds it under that
// value.
std::shared_ptr<VLRegion> VLRegionList::addRegionWithID(int32_t labelID, const VLRange &range, int32_t sync,
                                                        uint64_t timeStamp, const std::optional<QString> &name)
{
    if (!isUsableLocation(range.location()))
        return nullptr;
    auto region = VLRegion::region();
    region->setLabelID(uint32_t(labelID));
    region->setRange(range);
    region->setSync(uint32_t(sync));
    region->setTimeStamp(timeStamp);
    region->setName(name ? *name : nextDefaultName());
    appendNew(region);
    return region;
}

std::shared_ptr<VLRegion> VLRegionList::addRegionWithID(int32_t labelID, const VLRange &range)
{
    return addRegionWithID(labelID, range, 0, 0);
}

std::shared_ptr<VLRegion> VLRegionList::addRegionWithRange(const VLRange &range, const std::optional<QString> &name)
{
    // The ID passes through a signed parameter and is converted back there, so even one above
    // INT32_MAX arrives unchanged.
    return addRegionWithID(int32_t(nextRegionID()), range, 0, 0, name);
}

std::shared_ptr<VLRegion> VLRegionList::addRegionWithRange(const VLRange &range, int32_t sync, uint64_t timeStamp,
                                                           const std::optional<QString> &name)
{
    return addRegionWithID(int32_t(nextRegionID()), range, sync, timeStamp, name);
}

// The markers may come in either order, since rangeBetween puts the earlier one first.
std::shared_ptr<VLRegion> VLRegionList::addRegionWithStartMarker(const VLLabel *startMarker, const VLLabel *endMarker,
                                                                 const std::optional<QString> &name)
{
    if (!startMarker || !endMarker)
        return nullptr;
    return addRegionWithRange(rangeBetween(*startMarker, *endMarker), name);
}

std::shared_ptr<VLRegion> VLRegionList::regionWithID(uint32_t labelID) const
{
    for (const auto &label : list()) {
        if (label->labelID() == labelID) {
            if (auto region = labelAs<VLRegion>(label))
                return region;
        }
    }
    return nullptr;
}

// The counterpart of the marker list's method: regions are shared, labels without an extent are
// skipped, and other ranges are converted.
void VLRegionList::addLabels(const VLLabelList &other)
{
    const VLLabelArray labels = other.list();
    for (const auto &label : labels) {
        const VLRangeLabel *range = asRange(*label);
        if (!range)
            continue;
        if (labelAs<VLRegion>(label)) {
            addLabel(label);
            continue;
        }
        // Only ID, range, name and lock carry over. What belongs to the source's class alone, such
        // as a loop's type or crossfade, has no place in a region.
        auto region = VLRegion::region();
        region->setLabelID(range->labelID());
        region->setRange(range->range());
        region->setName(range->name());
        region->setLocked(range->locked());
        appendNew(region);
    }
}

std::shared_ptr<VLLoop> VLLoopList::loopAtIndex(qsizetype index) const
{
    return labelAs<VLLoop>(labelAtIndex(index));
}

std::shared_ptr<VLLoop> VLLoopList::addLoopWithID(int32_t labelID, int32_t type, const VLRange &range,
                                                  const std::optional<QString> &name)
{
    if (!isUsableLocation(range.location()))
        return nullptr;
    auto loop = VLLoop::loop();
    loop->setLabelID(uint32_t(labelID));
    loop->setRange(range);
    loop->setLoopType(VLLoop::LoopType(uint32_t(type)));
    // A loop without a name stays without one; no default is made up as for regions.
    loop->setName(name);
    appendNew(loop);
    return loop;
}

std::shared_ptr<VLLoop> VLLoopList::addLoopWithLength(double length)
{
    return addLoopWithID(int32_t(nextLoopID()), VLLoop::Forward, VLRange::rangeWithLength(length));
}

std::shared_ptr<VLLoop> VLLoopList::addLoopWithType(int32_t type, const VLRange &range,
                                                    const std::optional<QString> &name)
{
    return addLoopWithID(int32_t(nextLoopID()), type, range, name);
}

// The loop takes its name from the first argument, even when that marker is the later one: with
// markers at 8 and 3 the range is 3 to 8, and the name comes from the one at 8.
std::shared_ptr<VLLoop> VLLoopList::addLoopWithType(int32_t type, const VLLabel *startMarker,
                                                    const VLLabel *endMarker)
{
    if (!startMarker || !endMarker)
        return nullptr;
    return addLoopWithType(type, rangeBetween(*startMarker, *endMarker), startMarker->name());
}

std::shared_ptr<VLLoop> VLLoopList::loopWithID(uint32_t labelID) const
{
    for (const auto &label : list()) {
        if (label->labelID() == labelID) {
            if (auto loop = labelAs<VLLoop>(label))
                return loop;
        }
    }
    return nullptr;
}

qsizetype VLLoopList::countValid() const
{
    qsizetype valid = 0;
    for (const auto &label : list()) {
        // Loops of type NoLoop remain in the list but are not counted, so the result can be
        // smaller than count().
        if (const auto *loop = dynamic_cast<const VLLoop *>(label.get()); loop && loop->loopType() != VLLoop::NoLoop)
            ++valid;
    }
    return valid;
}

// If several loops have playback set, the first in list order wins; with none the result is
// nullptr.
std::shared_ptr<VLLoop> VLLoopList::playbackLoop() const
{
    for (const auto &label : list()) {
        if (auto loop = labelAs<VLLoop>(label); loop && loop->playback())
            return loop;
    }
    return nullptr;
}

std::shared_ptr<VLTrack> VLTrackList::trackAtIndex(qsizetype index) const
{
    return labelAs<VLTrack>(labelAtIndex(index));
}

QString VLTrackList::nextDefaultName() const
{
    // The precision pads to at least two digits: 3 gives "Track 03" and 12 gives "Track 12".
    return QString::asprintf("Track %.2d", nextNameNumber());
}

// Returns nullptr once the list holds kMaxTracks labels, and for a start that is negative or NaN;
// the negated comparison catches both. A negative start too tiny for a float rounds to zero and is
// accepted.
std::shared_ptr<VLTrack> VLTrackList::addTrackWithID(uint32_t labelID, const VLRange &range,
                                                     const std::optional<QString> &name)
{
    // Judged as a 32-bit float, as CD layouts keep it.
    if (!(float(range.location()) >= 0.0f) || count() >= kMaxTracks)
        return nullptr;
    auto track = VLTrack::track();
    track->setLabelID(labelID);
    track->setRange(range);
    track->setName(name ? *name : nextDefaultName());
    appendNew(track);
    return track;
}

std::shared_ptr<VLTrack> VLTrackList::addTrackWithRange(const VLRange &range)
{
    return addTrackWithID(nextTrackID(), range);
}

std::shared_ptr<VLTrack> VLTrackList::addTrackWithName(const std::optional<QString> &name, const VLRange &range)
{
    return addTrackWithID(nextTrackID(), range, name);
}

std::shared_ptr<VLTrack> VLTrackList::trackWithID(uint32_t labelID) const
{
    for (const auto &label : list()) {
        if (label->labelID() == labelID) {
            if (auto track = labelAs<VLTrack>(label))
                return track;
        }
    }
    return nullptr;
}

// One track with CD text is enough, and the search ends there. An empty list gives false.
bool VLTrackList::hasCDText() const
{
    for (const auto &label : list()) {
        if (const auto *track = dynamic_cast<const VLTrack *>(label.get()); track && track->hasCDText())
            return true;
    }
    return false;
}

/*
 * Keeps the tree that entries form: each container owns its children by shared pointer, and a
 * child points back at its parent with a raw pointer that is cleared when the two part. Changes to
 * the child list are bracketed by will/did calls to the observer found through the shared context.
 * A process-wide index from path to live entries answers path lookups without walking the tree.
 * The child list belongs to the main thread, while path, info and context sit behind a lock per
 * entry. File operations by default pass down to the children, and helpers do the work for a
 * single item.
 */
#include "ZVEntry.h"

#include "VLFormatters.h"
#include "VLThreads.h"
#include "VLValue.h"
#include "ZVEntryContext.h"
#include "ZVEntryFiles.h"
#include "ZVGroupEntry.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

// Drops the fraction, so 2.75 gives state 2. The limit of 1.0e9 lies below the largest int
// (2147483647), which keeps the cast defined; converting a float outside int's range is undefined
// behaviour.
int ZVEntryStatus::stateOfStatus(float status)
{
    // Checked truncation: NaN and values beyond int's range are no state.
    if (!std::isfinite(status) || std::fabs(status) >= 1.0e9f)
        return kNone;
    return static_cast<int>(status);
}

ZVEntry::ZVEntry(bool isLeaf, bool containerIsImmutable)
    : m_isLeaf(isLeaf), m_containerIsImmutable(containerIsImmutable)
{
}

namespace {

// The live entries by path: liveEntriesWithPath, and the lookups of a subtree by path,
// which would otherwise walk every entry for each path. Never destroyed, since entries may
// end after static objects do.
struct PathIndex {
    // May be taken while an entry's own lock is held, as storePath does. Code holding this one
    // must therefore not ask an entry for anything that takes its lock, or two threads could wait
    // for each other.
    std::mutex lock;
    // Raw pointers, valid while the lock is held: an entry takes itself out at the start of its
    // destructor, which has to wait for this lock.
    QHash<QString, std::vector<const ZVEntry *>> entries; // lock
};

PathIndex &pathIndex()
{
    // The initialisation of a local static is thread-safe, so the first caller may be on any
    // thread.
    static PathIndex *const instance = new PathIndex;
    return *instance;
}

void indexPath(const QString &path, const ZVEntry *entry, bool add)
{
    // An entry without a path is not indexed, so looking up an empty path finds nothing.
    if (path.isEmpty())
        return;
    PathIndex &p = pathIndex();
    std::lock_guard lock(p.lock);
    if (add) {
        p.entries[path].push_back(entry);
        return;
    }
    const auto it = p.entries.find(path);
    if (it == p.entries.end())
        return;
    // Drops this entry alone, since others may show the same path. An emptied list goes with its
    // key, so the index does not grow with every path that was once in use.
    std::erase(*it, entry);
    if (it->empty())
        p.entries.erase(it);
}

// Starts at the parent, so an entry does not count as below itself.
bool isBelow(const ZVEntry *top, const ZVEntry *entry)
{
    for (const ZVEntry *e = entry->parent(); e; e = e->parent())
        if (e == top)
            return true;
    return false;
}

// Where `entry` sits below `top`, as the index of each ancestor from `top` down; empty when
// it is not below `top`. Pre-order compares these as sequences.
std::vector<size_t> placeBelow(const ZVEntry *top, const ZVEntry *entry)
{
    std::vector<size_t> place;
    // Climbs from the entry, collecting indices bottom up, then reverses them: the third child of
    // top's first child gives {0, 2}. When the entry is top itself the loop does not run and the
    // place is empty.
    for (const ZVEntry *e = entry; e != top; e = e->parent()) {
        const ZVEntry *parent = e->parent();
        const size_t index = parent ? parent->indexOfEntry(e) : ZVEntry::kNotFound;
        // Reached with no parent when the climb passes the end of the tree without meeting top,
        // which means the entry lies elsewhere.
        if (index == ZVEntry::kNotFound)
            return {};
        place.push_back(index);
    }
    std::reverse(place.begin(), place.end());
    return place;
}

} // namespace

// Counts entries in any tree and in none, across the whole process.
int ZVEntry::liveEntriesWithPath(const QString &path)
{
    PathIndex &p = pathIndex();
    std::lock_guard lock(p.lock);
    const auto it = p.entries.constFind(path);
    return it == p.entries.constEnd() ? 0 : int(it->size());
}

ZVEntry::~ZVEntry()
{
    // Has to come before the members go, because a lookup on another thread may still find this
    // pointer until it leaves the index.
    indexPath(m_path, this, false);
    // Children held elsewhere (a selection, a run's results) must not point at us.
    for (const auto &child : m_entries)
        if (child && child->m_parent == this)
            child->m_parent = nullptr;
}

// ------------------------------------------------------------------------------ tree

std::shared_ptr<ZVEntry> ZVEntry::entryAtIndex(size_t index) const
{
    return index < m_entries.size() ? m_entries[index] : nullptr;
}

// A linear search by identity, so its cost grows with the number of children.
size_t ZVEntry::indexOfEntry(const ZVEntry *entry) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].get() == entry)
            return i;
    return kNotFound;
}

// The immutable flag is checked in the public calls such as this one. appendChild, insertChildren
// and removeChildren do not look at it, so they can still fill and empty an immutable container.
void ZVEntry::addEntry(const std::shared_ptr<ZVEntry> &entry)
{
    if (m_containerIsImmutable || !entry)
        return;
    appendChild(entry);
}

void ZVEntry::insertEntry(const std::shared_ptr<ZVEntry> &entry, size_t index)
{
    if (m_containerIsImmutable || !entry)
        return;
    insertEntries(ZVEntryArray{entry}, index);
}

void ZVEntry::insertEntries(const ZVEntryArray &entries, size_t index)
{
    if (!m_containerIsImmutable)
        insertChildren(entries, index);
}

void ZVEntry::insertChildren(const ZVEntryArray &entries, size_t index)
{
    // Null entries are dropped before anything is announced, so the count given to the observer is
    // exactly the number inserted and the child list holds no nulls.
    ZVEntryArray incoming;
    incoming.reserve(entries.size());
    for (const auto &e : entries)
        if (e)
            incoming.push_back(e);
    if (incoming.empty())
        return;
    // An index past the end appends: 10 in a container of 3 becomes 3.
    const size_t at = std::min(index, m_entries.size());
    ZVEntryTreeObserver *observer = treeObserver();
    if (observer)
        observer->entriesWillInsert(this, at, incoming.size());
    // Parent and context are set before the children join the list, so an observer told of the
    // insertion finds them complete.
    for (const auto &e : incoming)
        adopt(e);
    m_entries.insert(m_entries.begin() + std::ptrdiff_t(at), incoming.begin(), incoming.end());
    if (observer)
        observer->entriesDidInsert(this, at, incoming.size());
}

void ZVEntry::releaseChild(const std::shared_ptr<ZVEntry> &child)
{
    // A child adopted by another container in the meantime already points there, and that link
    // must survive its removal here. The child keeps its context.
    if (child && child->m_parent == this)
        child->m_parent = nullptr;
}

void ZVEntry::removeEntry(const ZVEntry *entry)
{
    if (m_containerIsImmutable)
        return;
    const size_t index = indexOfEntry(entry);
    if (index != kNotFound)
        removeChildAt(index);
}

void ZVEntry::removeEntries(const ZVEntryArray &entries)
{
    if (m_containerIsImmutable)
        return;
    // A set makes each membership test a constant-time lookup, where searching the given array for
    // every child would be quadratic.
    std::unordered_set<const ZVEntry *> gone;
    for (const auto &e : entries)
        gone.insert(e.get());
    // Contiguous runs from the last, so that each announced position holds as it is.
    for (size_t end = m_entries.size(); end > 0;) {
        if (!gone.count(m_entries[end - 1].get())) {
            --end;
            continue;
        }
        // With children A B C D E and B, C, E to go, the first run is E at 4 (count 1), then D is
        // skipped, then B and C go at 1 (count 2). Positions in front of a removed run do not
        // shift.
        size_t first = end - 1;
        while (first > 0 && gone.count(m_entries[first - 1].get()))
            --first;
        removeChildren(first, end - first);
        end = first;
    }
}

void ZVEntry::removeAllEntries()
{
    if (!m_containerIsImmutable)
        removeAllChildren();
}

// Deletes the files first and lets go of the entry only when that succeeded. It removes through
// removeChildAt, so it also works in an immutable container.
bool ZVEntry::deleteEntry(const std::shared_ptr<ZVEntry> &entry)
{
    if (!entry || indexOfEntry(entry.get()) == kNotFound)
        return false;
    if (!entry->deleteFiles())
        return false;
    // deleteFiles may have changed the children (a folder's refresh): look again.
    const size_t index = indexOfEntry(entry.get());
    if (index != kNotFound)
        removeChildAt(index);
    return true;
}

void ZVEntry::appendChild(const std::shared_ptr<ZVEntry> &entry)
{
    ZVEntryTreeObserver *observer = treeObserver();
    const size_t at = m_entries.size();
    if (observer)
        observer->entriesWillInsert(this, at, 1);
    adopt(entry);
    m_entries.push_back(entry);
    if (observer)
        observer->entriesDidInsert(this, at, 1);
}

void ZVEntry::removeChildAt(size_t index)
{
    if (index < m_entries.size())
        removeChildren(index, 1);
}

void ZVEntry::removeChildren(size_t first, size_t count)
{
    // Clamps the range to the list: with 4 children, first 3 and count 5 leave 1, and first 9
    // leaves 0. Without the inner minimum the unsigned subtraction would wrap round to a huge
    // count.
    count = std::min(count, m_entries.size() - std::min(first, m_entries.size()));
    if (count == 0)
        return;
    ZVEntryTreeObserver *observer = treeObserver();
    if (observer)
        observer->entriesWillRemove(this, first, count);
    // Released after the erase: a child's end may reach code that reads this container.
    const ZVEntryArray gone(m_entries.begin() + std::ptrdiff_t(first),
                            m_entries.begin() + std::ptrdiff_t(first + count));
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(first), m_entries.begin() + std::ptrdiff_t(first + count));
    for (const auto &child : gone)
        releaseChild(child);
    if (observer)
        observer->entriesDidRemove(this, first, count);
}

void ZVEntry::removeAllChildren()
{
    removeChildren(0, m_entries.size());
}

// Does not answer null as long as the detached context exists: an entry that stores no context
// falls back to that shared one.
std::shared_ptr<ZVEntryContext> ZVEntry::context() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_context)
            return m_context;
    }
    return ZVEntryContext::detached();
}

void ZVEntry::setContext(const std::shared_ptr<ZVEntryContext> &context)
{
    // The detached context is stored as null, so "no context" has a single form and the equality
    // test below works for it too.
    const std::shared_ptr<ZVEntryContext> wanted = context == ZVEntryContext::detached() ? nullptr : context;
    {
        std::lock_guard lock(m_lock);
        // A subtree shares its top's context, so an equal one ends the walk here.
        if (m_context == wanted)
            return;
        m_context = wanted;
    }
    // Runs after the lock is released, so that no entry's lock is held while a child takes its
    // own.
    for (const auto &child : m_entries)
        child->setContext(wanted);
}

void ZVEntry::adopt(const std::shared_ptr<ZVEntry> &child)
{
    // Does not take the child out of an earlier container's list; whoever moves an entry has to
    // remove it there as well.
    child->m_parent = this;
    std::shared_ptr<ZVEntryContext> mine;
    {
        std::lock_guard lock(m_lock);
        mine = m_context;
    }
    child->setContext(mine);
}

ZVEntryTreeObserver *ZVEntry::treeObserver() const
{
    return context()->treeObserver();
}

namespace {

// Missing values sort last whatever the direction; texts compare without case, so
// "name" orders "b" between "A" and "C".
int compareValues(const QVariant &a, const QVariant &b)
{
    // Sorting does not get here with a missing value, because sortKeyOf has already marked it and
    // the comparator in sortOwnEntries places it.
    const bool aNull = !a.isValid() || (VLValue::isString(a) && a.toString().isEmpty());
    const bool bNull = !b.isValid() || (VLValue::isString(b) && b.toString().isEmpty());
    if (aNull || bNull)
        return 0; // handled by the caller
    if (VLValue::isString(a) && VLValue::isString(b))
        return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    if (VLValue::isNumber(a) && VLValue::isNumber(b)) {
        const double x = VLValue::toDouble(a), y = VLValue::toDouble(b);
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
        const auto x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // Values of different kinds, or of a kind without an order of its own, compare by their text
    // form.
    return QString::compare(VLValue::toString(a), VLValue::toString(b), Qt::CaseInsensitive);
}

// An invalid value, an empty text and a NaN all count as missing. Taking NaN out here also keeps
// it away from the plain < and > in compareKeys, where it would break the ordering
// std::stable_sort relies on.
bool isMissing(const QVariant &v)
{
    if (!v.isValid())
        return true;
    if (VLValue::isString(v))
        return v.toString().isEmpty();
    if (VLValue::isNumber(v))
        return std::isnan(VLValue::toDouble(v));
    return false;
}

} // namespace

void ZVEntry::sortEntriesWithDescriptors(const QList<ZVSortDescriptor> &descriptors)
{
    // Only containers have children to sort: copying every level's whole array (a
    // reference count per entry) was a tenth of a sort.
    ZVEntryArray containers;
    for (const auto &child : m_entries)
        if (!child->isLeaf())
            containers.push_back(child);
    // Goes down the tree before this level is sorted. The list of containers is a copy, so the
    // loop does not depend on the child list it came from.
    for (const auto &child : containers)
        child->sortEntriesWithDescriptors(descriptors);
    sortOwnEntries(descriptors);
}

namespace {

// A sort value read once per entry and typed once, so that the comparisons of a sort
// (n log n of them) neither copy nor convert QVariants.
struct SortKey {
    enum class Kind : unsigned char { Missing, Text, Number, Date, Other };
    Kind kind = Kind::Missing;
    double number = 0.0;
    QString text;
    QVariant value; // what compareValues reads when the kinds differ
};

SortKey sortKeyOf(QVariant value)
{
    SortKey key;
    if (isMissing(value))
        return key;
    if (VLValue::isString(value)) {
        key.kind = SortKey::Kind::Text;
        key.text = value.toString();
    } else if (VLValue::isNumber(value)) {
        key.kind = SortKey::Kind::Number;
        key.number = VLValue::toDouble(value);
    } else {
        key.kind = value.typeId() == QMetaType::QDateTime ? SortKey::Kind::Date : SortKey::Kind::Other;
    }
    // Kept beside the typed copy because compareKeys falls back to compareValues for dates, other
    // kinds and mixed kinds. A missing key returned earlier and leaves it invalid.
    key.value = std::move(value);
    return key;
}

// compareValues for present keys.
int compareKeys(const SortKey &a, const SortKey &b)
{
    // Two texts or two numbers compare from the typed fields, without touching a QVariant.
    if (a.kind == b.kind) {
        if (a.kind == SortKey::Kind::Text)
            return QString::compare(a.text, b.text, Qt::CaseInsensitive);
        if (a.kind == SortKey::Kind::Number)
            return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    }
    return compareValues(a.value, b.value);
}

} // namespace

void ZVEntry::sortOwnEntries(const QList<ZVSortDescriptor> &descriptors)
{
    if (descriptors.isEmpty() || m_entries.size() < 2)
        return;
    const size_t width = size_t(descriptors.size());
    std::vector<bool> ascending;
    for (const auto &d : descriptors)
        ascending.push_back(d.ascending);
    // Each key is read once per entry, not once per comparison; row i's keys are
    // keys[i * width ...].
    std::vector<PropertyReader> readers;
    for (const auto &d : descriptors)
        readers.push_back(sortValueReader(d.key));
    // One flat array, row after row: with 2 descriptors, entry 3 has its keys at 6 and 7. A key
    // without a reader gives an invalid value for each entry, hence missing everywhere, and so
    // decides nothing.
    std::vector<SortKey> keys;
    keys.reserve(m_entries.size() * width);
    for (const auto &e : m_entries)
        for (const PropertyReader &read : readers)
            keys.push_back(sortKeyOf(read ? read(*e) : QVariant()));
    std::vector<uint32_t> order(m_entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = uint32_t(i);
    // Sorts indices instead of entries, which leaves the child list untouched until the result is
    // known. Being stable, it keeps entries that tie on every descriptor in their present order.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t ia, uint32_t ib) {
        const SortKey *a = &keys[ia * width], *b = &keys[ib * width];
        for (size_t i = 0; i < width; ++i) {
            const bool am = a[i].kind == SortKey::Kind::Missing, bm = b[i].kind == SortKey::Kind::Missing;
            if (am != bm)
                return bm; // present before missing
            if (am)
                continue;
            // The direction turns round only this result. The test for missing keys came before
            // it, so entries without a value stay last in a descending sort too.
            const int c = compareKeys(a[i], b[i]);
            if (c != 0)
                return ascending[i] ? c < 0 : c > 0;
        }
        return false;
    });
    // An order that is already right is not announced, which spares the observer a pointless
    // reorder.
    bool moved = false;
    for (size_t i = 0; i < order.size() && !moved; ++i)
        moved = order[i] != i;
    if (!moved)
        return;
    ZVEntryTreeObserver *observer = treeObserver();
    if (observer)
        observer->entriesWillReorder(this);
    ZVEntryArray sorted;
    sorted.reserve(order.size());
    // Moving avoids a reference count change per entry but leaves null pointers in m_entries until
    // the assignment below, so nothing that reads the children may run in between.
    for (const uint32_t i : order)
        sorted.push_back(std::move(m_entries[i]));
    m_entries = std::move(sorted);
    if (observer)
        observer->entriesDidReorder(this);
}

bool ZVEntry::containsEntry(const ZVEntry *entry) const
{
    for (const auto &child : m_entries)
        if (child.get() == entry || child->containsEntry(entry))
            return true;
    return false;
}

std::shared_ptr<ZVEntry> ZVEntry::entryWithPath(const QString &path, bool deep) const
{
    ZVEntryArray found;
    addEntriesWithPath(path, found);
    // A shallow search still gathers matches at every depth and then takes the first whose parent
    // is this container.
    for (const auto &e : found)
        if (deep || e->parent() == this)
            return e;
    return nullptr;
}

ZVEntryArray ZVEntry::entriesWithPath(const QString &path) const
{
    ZVEntryArray out;
    addEntriesWithPath(path, out);
    return out;
}

void ZVEntry::addEntriesWithPath(const QString &path, ZVEntryArray &array) const
{
    // The entries with the path, wherever they are, then those below this one in
    // pre-order: the answer of a walk, at the cost of the few entries showing the file.
    if (path.isEmpty())
        return;
    // Declared outside the locked block on purpose. If one of these references turned out to be
    // the last, its release would run the destructor, which takes the index lock again and would
    // deadlock on it.
    ZVEntryArray live;
    {
        PathIndex &p = pathIndex();
        std::lock_guard lock(p.lock);
        const auto it = p.entries.constFind(path);
        if (it == p.entries.constEnd())
            return;
        for (const ZVEntry *e : *it)
            if (auto shared = std::const_pointer_cast<ZVEntry>(e->weak_from_this().lock())) // null once ending
                live.push_back(std::move(shared));
    }
    // In the common case of one entry for the path, climbing its parents is enough and no child
    // list is searched.
    if (live.size() == 1) {
        if (isBelow(this, live.front().get()))
            array.push_back(std::move(live.front()));
        return;
    }
    // Several: their places in the tree order them (each place costs a look through
    // every level's children, hence only here).
    std::vector<std::pair<std::vector<size_t>, std::shared_ptr<ZVEntry>>> below;
    for (auto &e : live) {
        std::vector<size_t> place = placeBelow(this, e.get());
        if (!place.empty())
            below.emplace_back(std::move(place), std::move(e));
    }
    // Sequences compare element by element, and a prefix comes first: {0, 2}, then {0, 2, 1}, then
    // {1}. A container therefore precedes what is inside it, as in a pre-order walk.
    std::sort(below.begin(), below.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &b : below)
        array.push_back(std::move(b.second));
}

// Results follow the order of the paths, not of the tree, and a path listed twice adds its entries
// twice.
void ZVEntry::addEntriesWithPaths(const QStringList &paths, ZVEntryArray &array) const
{
    for (const QString &p : paths)
        addEntriesWithPath(p, array);
}

void ZVEntry::forEachDescendant(const std::function<void(const std::shared_ptr<ZVEntry> &)> &fn) const
{
    // A copy, so the callback may add or remove children here. A container's own children are read
    // after the callback has seen it, so changes made to them by then are included.
    const ZVEntryArray children = m_entries;
    for (const auto &child : children) {
        fn(child);
        if (!child->isLeaf())
            child->forEachDescendant(fn);
    }
}

void ZVEntry::refreshEntriesWithPath(const QString &path)
{
    for (const auto &e : entriesWithPath(path))
        e->refresh();
}

void ZVEntry::refreshParentsOfPath(const QString &path)
{
    // Parents as shared references: a refresh may release the entry that named them.
    std::vector<std::shared_ptr<ZVEntry>> parents;
    // shared_from_this needs the parent to be held by a shared pointer already, and that goes for
    // this entry too when a direct child has the path. A parent with two matching children is
    // listed, and refreshed, twice.
    for (const auto &e : entriesWithPath(path))
        if (ZVEntry *p = e->parent())
            parents.push_back(p->shared_from_this());
    for (const auto &p : parents)
        p->refresh();
}

bool ZVEntry::isRemovable() const
{
    // The status is cut to its whole state first, so a fractional part does not hide that the
    // entry is in use.
    const int state = ZVEntryStatus::stateOfStatus(status());
    return state != ZVEntryStatus::kAnalysing && state != ZVEntryStatus::kProcessing &&
           state != ZVEntryStatus::kBusy;
}

// ------------------------------------------------------------------------- path, info

QString ZVEntry::path() const
{
    std::lock_guard lock(m_lock);
    return m_path;
}

void ZVEntry::storePath(const QString &path)
{
    {
        std::lock_guard lock(m_lock);
        if (m_path == path)
            return;
        // Both index changes happen under the entry's lock, so two threads setting the path cannot
        // leave the index with an entry under a path it no longer has.
        indexPath(m_path, this, false);
        indexPath(path, this, true);
        m_path = path;
    }
    // The tree is the main thread's: a path set elsewhere belongs to an entry in no tree.
    if (VLMainThread::isMainThread() && m_parent)
        m_parent->childPathDidChange();
}

// Builds a map under the lock, so the caller gets a snapshot that later changes do not touch.
QVariantMap ZVEntry::info() const
{
    std::lock_guard lock(m_lock);
    return m_info.toMap();
}

QVariant ZVEntry::infoValue(const QString &key) const
{
    std::lock_guard lock(m_lock);
    return m_info.value(key);
}

QVariant ZVEntry::infoValue(ZVEntryInfo::Field field) const
{
    std::lock_guard lock(m_lock);
    return m_info.value(field);
}

bool ZVEntry::infoUnsigned(ZVEntryInfo::Field field, quint64 *out) const
{
    std::lock_guard lock(m_lock);
    return m_info.unsignedValue(field, out);
}

bool ZVEntry::infoText(ZVEntryInfo::Field field, QString *out) const
{
    std::lock_guard lock(m_lock);
    return m_info.textValue(field, out);
}

void ZVEntry::setInfoValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_lock);
    m_info.insert(key, value);
}

void ZVEntry::replaceInfo(ZVEntryInfo info)
{
    std::lock_guard lock(m_lock);
    m_info = std::move(info);
}

void ZVEntry::setPath(const QString &path)
{
    storePath(path);
}

// Names the entry by climbing: a file in a folder directly below the root gets the folder as its
// container, and the folder's own specifier ends the chain with "application". An entry without a
// parent ends it as well.
ZVObjectSpecifier ZVEntry::objectSpecifier() const
{
    ZVObjectSpecifier specifier;
    specifier.name = name();
    const ZVEntry *p = parent();
    // The root is the tree's root object, not any group that happens to be named "root".
    if (!p || p == context()->rootEntry()) {
        specifier.containerClassName = QStringLiteral("application");
        return specifier;
    }
    specifier.containerClassName = p->className();
    specifier.container = std::make_shared<const ZVObjectSpecifier>(p->objectSpecifier());
    return specifier;
}

// ------------------------------------------------------------------ virtual operations

void ZVEntry::collectEntriesToAnalyze(ZVEntryArray &array)
{
    // The loops of this section run over a copy of the children, because an operation may make a
    // child leave this container, which would invalidate the iteration and could destroy the child
    // in the middle of its own call.
    for (const auto &child : ZVEntryArray(m_entries))
        child->collectEntriesToAnalyze(array);
}

void ZVEntry::openInFinder()
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->openInFinder();
}

void ZVEntry::showInFinder()
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->showInFinder();
}

void ZVEntry::moveToPath(const QString &folder)
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->moveToPath(folder);
}

// Children go first, each leaving the list when its files are gone. What is left then decides
// whether this container goes too. In an immutable one the remaining children tell nothing, since
// removeEntry changes nothing there.
void ZVEntry::moveToTrash()
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->moveToTrash();
    // A child whose files stayed keeps its entry, and so keeps this container.
    if (!m_entries.empty() && !m_containerIsImmutable)
        return;
    if (ZVEntry *p = parent())
        p->removeEntry(this); // may release this entry: nothing follows

}

void ZVEntry::copyToPath(const QString &folder, const std::shared_ptr<ZVEntry> &group)
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->copyToPath(folder, group);
}

void ZVEntry::moveItemToPath(const QString &folder, bool isFolder)
{
    const QString moved = ZVEntryFiles::transferItem(ZVEntryFiles::Command::Move, isFolder, path(), folder);
    // An empty answer leaves the entry at its old path. Otherwise setPath updates the index and,
    // on the main thread, tells the parent.
    if (!moved.isEmpty())
        setPath(moved);
}

void ZVEntry::copyItemToPath(const QString &folder, bool isFolder, const std::shared_ptr<ZVEntry> &group,
                             const std::function<std::shared_ptr<ZVEntry>()> &makeEntry)
{
    const QString copied = ZVEntryFiles::transferItem(ZVEntryFiles::Command::Copy, isFolder, path(), folder);
    if (copied.isEmpty())
        return;
    // The copy holds only its path until the next refresh.
    const auto copy = makeEntry();
    // Set before the entry joins the group, so the group's observer already sees the path. Without
    // a group the copied file stays on disk and this entry is simply let go.
    copy->setPath(copied);
    if (group)
        group->addEntry(copy);
}

// The second argument of dispose tells the two uses apart: true here for the trash, false in
// deleteItem. On failure an alert names the file and the entry stays in the tree.
void ZVEntry::trashItem(const DisposeItem &dispose)
{
    const QString p = path();
    if (!dispose(p, true)) {
        ZVEntryFiles::alertFailure(QStringLiteral("Trash Failed Alert"), QStringLiteral("Trash Failed"),
                                   QFileInfo(p).fileName());
        return;
    }
    if (ZVEntry *parentEntry = parent())
        parentEntry->removeEntry(this); // may release this entry: nothing follows
}

// Unlike trashItem it leaves the entry in its parent; the result tells the caller whether it may
// be removed, as deleteEntry does after deleteFiles.
bool ZVEntry::deleteItem(const DisposeItem &dispose)
{
    const QString p = path();
    if (dispose(p, false))
        return true;
    ZVEntryFiles::alertFailure(QStringLiteral("Delete Failed Alert"), QStringLiteral("Delete Failed"),
                               QFileInfo(p).fileName());
    return false;
}

void ZVEntry::openWithApplication(const QString &application)
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->openWithApplication(application);
}

void ZVEntry::repair()
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->repair();
}

void ZVEntry::addFileEntriesToArray(ZVEntryArray &array)
{
    // Starts with what the array already holds and travels down the whole walk, so that spotting a
    // duplicate takes one set lookup instead of a search through the array.
    std::unordered_set<const ZVEntry *> seen;
    for (const auto &e : array)
        seen.insert(e.get());
    addFileEntriesToArray(array, seen);
}

void ZVEntry::addFileEntryPathsToArray(QStringList &array)
{
    QSet<QString> seen(array.cbegin(), array.cend());
    addFileEntryPathsToArray(array, seen);
}

void ZVEntry::addFileEntriesToArray(ZVEntryArray &array, std::unordered_set<const ZVEntry *> &seen)
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->addFileEntriesToArray(array, seen);
}

void ZVEntry::addFileEntryPathsToArray(QStringList &array, QSet<QString> &seen)
{
    for (const auto &child : ZVEntryArray(m_entries))
        child->addFileEntryPathsToArray(array, seen);
}

// Holds the class name alone, so there is nothing for the base setState to read back.
QVariantMap ZVEntry::state() const
{
    return {{QStringLiteral("Class"), className()}};
}

void ZVEntry::setState(const QVariantMap &) {}

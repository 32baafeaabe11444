/*
 * Keeps the root group and connects it with the entries below it and with the list that shows
 * them. Entries hold a shared Context rather than the tree; it forwards their questions and
 * redraws through an atomic pointer, which the destructor clears, so later calls get null or empty
 * answers. In the other direction, containers report changes through the observer calls, and these
 * become signals once the parent proves to be in this tree. Saving and restoring pass the root
 * group's state through the defaults store.
 */
#include "ZVEntryTree.h"

#include "VLDefaults.h"
#include "ZVEntryContext.h"
#include "ZVEntryLoader.h"
#include "ZVGroupEntry.h"
#include "ZVSmartGroupEntry.h"

#include <atomic>

// The tree as its entries see it; it reaches the tree until that ends.
class ZVEntryTree::Context final : public ZVEntryContext {
public:
    explicit Context(ZVEntryTree &tree) : m_tree(&tree) {}

    // Each call loads the pointer once into a local, so the null test and the use see the same
    // value even when main clears it in between.
    const ZVEntry *rootEntry() const override
    {
        const ZVEntryTree *tree = owner();
        return tree ? tree->m_rootGroup.get() : nullptr;
    }
    ZVEntryTreeObserver *treeObserver() const override { return owner(); }
    QList<ZVSortDescriptor> sortDescriptors() const override
    {
        const ZVEntryTree *tree = owner();
        return tree ? tree->m_sortDescriptors : QList<ZVSortDescriptor>{};
    }
    ZVEntryLoader *entryLoader() const override
    {
        const ZVEntryTree *tree = owner();
        return tree ? tree->m_loader.get() : nullptr;
    }
    void reloadEntry(const std::shared_ptr<ZVEntry> &entry) override
    {
        if (ZVEntryTree *tree = owner())
            tree->reloadEntry(entry);
    }
    void reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry) override
    {
        if (ZVEntryTree *tree = owner())
            tree->reloadEntryAndChildren(entry);
    }
    // The pointer is cleared before the base class does its part, so a question asked of this
    // context from there on already gets the detached answer.
    void ownerEnded() override
    {
        m_tree.store(nullptr, std::memory_order_release);
        ZVEntryContext::ownerEnded();
    }

private:
    ZVEntryTree *owner() const { return m_tree.load(std::memory_order_acquire); }
    // Atomic: a work thread may ask for the loader while main ends the tree.
    std::atomic<ZVEntryTree *> m_tree;
};

// Members are built in the order of their declaration: the loader comes last because it takes the
// context. The context only stores the tree's address here, as the tree is not complete yet.
ZVEntryTree::ZVEntryTree(QObject *parent)
    : QObject(parent), m_rootGroup(ZVGroupEntry::create()), m_context(std::make_shared<Context>(*this)),
      m_loader(std::make_unique<ZVEntryLoader>(m_context))
{
    m_rootGroup->setName(QStringLiteral("root"));
    m_rootGroup->setContext(m_context);
}

// This body runs before the members go, so the context is already detached while the loader waits
// for its tasks.
ZVEntryTree::~ZVEntryTree()
{
    m_context->ownerEnded();
}

std::shared_ptr<ZVEntryContext> ZVEntryTree::context() const
{
    return m_context;
}

const ZVEntryArray &ZVEntryTree::entries() const
{
    return m_rootGroup->entries();
}

ZVEntryArray ZVEntryTree::fileEntries() const
{
    ZVEntryArray out;
    m_rootGroup->addFileEntriesToArray(out);
    return out;
}

// Positions in the result need not match those in `paths`, since unknown paths leave no gap. A
// path given twice yields its entry twice.
ZVEntryArray ZVEntryTree::entriesFromPaths(const QStringList &paths) const
{
    ZVEntryArray out;
    for (const QString &p : paths)
        if (auto e = m_rootGroup->entryWithPath(p, true))
            out.push_back(std::move(e));
    return out;
}

bool ZVEntryTree::isInTree(const ZVEntry *entry) const
{
    return m_context->isInTree(entry);
}

// The selection goes first, so that code reacting to the removals does not find removed entries
// still selected.
void ZVEntryTree::removeAll()
{
    m_selection.clear();
    m_rootGroup->removeAllEntries();
    reloadEntryAndChildren(m_rootGroup);
}

ZVEntryArray ZVEntryTree::entriesShowingSavedFile(const QString &formerLeadPath, const QString &currentLeadPath) const
{
    ZVEntryArray shown;
    m_rootGroup->addEntriesWithPath(formerLeadPath, shown);
    // A save in place has equal paths, and a second search would add the same entries again.
    if (currentLeadPath != formerLeadPath)
        m_rootGroup->addEntriesWithPath(currentLeadPath, shown);
    return shown;
}

void ZVEntryTree::refreshSmartGroups()
{
    for (const auto &group : m_rootGroup->entriesOfClass<ZVSmartGroupEntry>())
        group->refreshSmartGroup();
}

void ZVEntryTree::reloadEntry(const std::shared_ptr<ZVEntry> &entry)
{
    emit entryReloaded(entry);
}

void ZVEntryTree::reloadEntryAndChildren(const std::shared_ptr<ZVEntry> &entry)
{
    emit entriesReloaded(entry);
}

void ZVEntryTree::postReloadEntry(const std::weak_ptr<ZVEntry> &entry)
{
    m_context->postReloadEntry(entry);
}

void ZVEntryTree::saveEntries(VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    store.setObject(m_rootGroup->state(), QString::fromLatin1(kEntriesKey));
}

void ZVEntryTree::restoreEntries(VLDefaults *defaults)
{
    VLDefaults &store = defaults ? *defaults : VLDefaults::standardUserDefaults();
    const QVariantMap state = store.dictionaryForKey(QString::fromLatin1(kEntriesKey));
    if (state.isEmpty())
        return;
    m_rootGroup->setState(state);
    // The saved name of the root is "root" too; a damaged one must not rename it.
    m_rootGroup->setName(QStringLiteral("root"));
}

// Turns a start and a count into an inclusive range: first 3 and count 2 give 3...4. The count
// must be at least 1, as such a range cannot be empty.
void ZVEntryTree::entriesWillInsert(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesAboutToBeInserted(parent, int(first), int(first + count - 1));
}

void ZVEntryTree::entriesDidInsert(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesInserted(parent, int(first), int(first + count - 1));
}

// The test looks at the parent, which stays where it is while its children leave, so both signals
// of a removal pass or neither does.
void ZVEntryTree::entriesWillRemove(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesAboutToBeRemoved(parent, int(first), int(first + count - 1));
}

void ZVEntryTree::entriesDidRemove(const ZVEntry *parent, size_t first, size_t count)
{
    if (isInTree(parent))
        emit entriesRemoved(parent, int(first), int(first + count - 1));
}

void ZVEntryTree::entriesWillReorder(const ZVEntry *parent)
{
    if (isInTree(parent))
        emit entriesAboutToBeReordered(parent);
}

void ZVEntryTree::entriesDidReorder(const ZVEntry *parent)
{
    if (isInTree(parent))
        emit entriesReordered(parent);
}

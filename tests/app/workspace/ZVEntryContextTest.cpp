// What entries reach through their context: the context of the tree they join, taken
// with their whole subtree, the observer and root of that tree only, and the detached
// context of an entry that was never in one.
#include "EntryFixtures.h"
#include "VLThreads.h"
#include "ZVEntryContext.h"
#include "ZVEntryLoader.h"
#include "ZVEntryTree.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"

#include <QStringList>

using EntryFixtures::WorkspaceTest;

namespace {

// The context of a tree of its own, with a log of the child changes announced to it. The
// test holds the root (which holds the context): the context only points back.
class TreeContext : public ZVEntryContext, public ZVEntryTreeObserver {
public:
    TreeContext(QString name, const ZVEntry *root) : root(root), m_name(std::move(name)) {}

    const ZVEntry *rootEntry() const override { return root; }
    ZVEntryTreeObserver *treeObserver() const override { return const_cast<TreeContext *>(this); }
    QList<ZVSortDescriptor> sortDescriptors() const override { return {{QStringLiteral("name"), true}}; }

    void entriesWillInsert(const ZVEntry *, size_t, size_t) override {}
    void entriesDidInsert(const ZVEntry *parent, size_t, size_t count) override { note("+", parent, count); }
    void entriesWillRemove(const ZVEntry *, size_t, size_t) override {}
    void entriesDidRemove(const ZVEntry *parent, size_t, size_t count) override { note("-", parent, count); }
    void entriesWillReorder(const ZVEntry *) override {}
    void entriesDidReorder(const ZVEntry *parent) override { note("~", parent, 0); }

    const ZVEntry *const root;
    QStringList log;

private:
    void note(const char *what, const ZVEntry *parent, size_t count)
    {
        log << QStringLiteral("%1%2 %3").arg(QLatin1String(what)).arg(count).arg(parent == root ? m_name : parent->name());
    }
    QString m_name;
};

struct Tree {
    explicit Tree(const QString &name)
        : root(ZVGroupEntry::create()), context(std::make_shared<TreeContext>(name, root.get()))
    {
        root->setContext(context);
    }
    std::shared_ptr<ZVGroupEntry> root;
    std::shared_ptr<TreeContext> context;
};

std::shared_ptr<ZVGroupEntry> group(const QString &name)
{
    auto g = ZVGroupEntry::create();
    g->setName(name);
    return g;
}

std::shared_ptr<ZVFileEntry> file(const QString &name)
{
    auto f = ZVFileEntry::create();
    f->setInfoValue(QStringLiteral("name"), name);
    return f;
}

class ZVEntryContextTest : public WorkspaceTest {};

} // namespace

TEST_F(ZVEntryContextTest, ASubtreeTakesTheContextOfTheTreeItJoinsAndKeepsItWhenItLeaves)
{
    const Tree a(QStringLiteral("A")), b(QStringLiteral("B"));
    // Built outside any tree: detached all through.
    const auto kit = group(QStringLiteral("Kit"));
    const auto inner = group(QStringLiteral("Inner"));
    const auto snare = file(QStringLiteral("snare.wav")), kick = file(QStringLiteral("kick.wav"));
    inner->addEntry(snare);
    kit->addEntry(kick);
    kit->addEntry(inner);
    const ZVEntryArray subtree{kit, inner, snare, kick};
    const auto contextsAre = [&subtree](const std::shared_ptr<ZVEntryContext> &context) {
        for (const auto &e : subtree)
            if (e->context() != context)
                return false;
        return true;
    };
    EXPECT_TRUE(contextsAre(ZVEntryContext::detached()));

    a.root->addEntry(kit);
    EXPECT_TRUE(contextsAre(a.context));
    EXPECT_TRUE(a.context->isInTree(snare.get()));
    EXPECT_FALSE(b.context->isInTree(snare.get()));
    EXPECT_TRUE(kit->objectSpecifier().isInApplication()) << "right under its tree's root";
    inner->addEntry(file(QStringLiteral("hat.wav")));
    EXPECT_EQ(inner->entryAtIndex(1)->context(), a.context) << "a newcomer below takes it too";

    a.root->removeEntry(kit.get());
    EXPECT_TRUE(contextsAre(a.context)) << "kept after leaving: a run may still redraw it";
    EXPECT_FALSE(a.context->isInTree(kit.get()));
    b.root->addEntry(kit);
    EXPECT_TRUE(contextsAre(b.context));
    EXPECT_EQ(inner->entryAtIndex(1)->context(), b.context);

    // In its tree's order, children first; each tree heard the changes of its own
    // containers only.
    kit->sortEntriesWithDescriptors(kit->context()->sortDescriptors());
    EXPECT_EQ(kit->entryAtIndex(0), inner);
    EXPECT_EQ(a.context->log, (QStringList{"+1 A", "+1 Inner", "-1 A"}));
    EXPECT_EQ(b.context->log, (QStringList{"+1 B", "~0 Inner", "~0 Kit"}));
}

TEST_F(ZVEntryContextTest, AnEntryInNoTreeFormatsValuesAndReachesNothingElse)
{
    const auto e = file(QStringLiteral("t.wav"));
    e->setInfoValue(QStringLiteral("baseNote"), 60);
    const auto detached = e->context();
    ASSERT_EQ(detached, ZVEntryContext::detached());
    EXPECT_EQ(e->baseNote(), "C3");
    EXPECT_FALSE(detached->isInTree(e.get()));
    EXPECT_EQ(detached->entryLoader(), nullptr);
    EXPECT_TRUE(detached->sortDescriptors().isEmpty());
    EXPECT_EQ(detached->platformWorkspace(), nullptr);
    EXPECT_TRUE(e->objectSpecifier().isInApplication());
    e->showInFinder(); // no platform workspace: nothing
}

// A run or a script may hold entries past the tree's end: they must stop reaching it, a
// reload posted before the end included, or they touch a freed tree.
TEST_F(ZVEntryContextTest, EntriesReachTheirTreeWhileItLivesAndNothingOfItOnceItEnds)
{
    const auto kit = group(QStringLiteral("Kit"));
    const auto kick = file(QStringLiteral("kick.wav"));
    kit->addEntry(kick);
    {
        ZVEntryTree tree;
        const QList<ZVSortDescriptor> order{{QStringLiteral("name"), true}};
        tree.setSortDescriptors(order);
        QStringList heard;
        QObject::connect(&tree, &ZVEntryTree::entriesInserted, &tree,
                         [&heard](const ZVEntry *, int first, int last) { heard << QStringLiteral("+%1-%2").arg(first).arg(last); });
        QObject::connect(&tree, &ZVEntryTree::entryReloaded, &tree,
                         [&heard](const std::shared_ptr<ZVEntry> &e) { heard << QStringLiteral("reload ") + e->name(); });

        tree.rootGroup()->addEntry(kit);
        const auto context = kick->context();
        EXPECT_EQ(context, tree.context());
        EXPECT_TRUE(tree.isInTree(kick.get()));
        EXPECT_EQ(context->entryLoader(), &tree.loader());
        EXPECT_EQ(context->sortDescriptors(), order);
        context->reloadEntry(kick);
        EXPECT_EQ(heard, (QStringList{"+0-0", "reload kick.wav"}));
        tree.postReloadEntry(kick); // delivered after the end below
    }
    const auto context = kick->context();
    EXPECT_EQ(context->rootEntry(), nullptr);
    EXPECT_FALSE(context->isInTree(kick.get()));
    EXPECT_EQ(context->entryLoader(), nullptr);
    EXPECT_EQ(context->treeObserver(), nullptr);
    EXPECT_TRUE(context->sortDescriptors().isEmpty());
    VLMainThread::processPosted();
    context->reloadEntryAndChildren(kit);
    kit->addEntry(file(QStringLiteral("snare.wav"))); // no observer left to announce it to
    EXPECT_EQ(kit->entries().size(), 2u);
}

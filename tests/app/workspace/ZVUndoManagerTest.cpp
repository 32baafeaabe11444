// The undo history: chains of undo and redo, grouping, the redo branch cut by a new
// registration, action names, clearing, targets that go away, and the notifications.
#include "VLNotificationCenter.h"
#include "ZVUndoManager.h"

#include <QObject>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <vector>

namespace {

// A document whose one setter records its own inverse, as the workspace's operations do.
class UndoDoc : public QObject {
public:
    explicit UndoDoc(ZVUndoManager &manager) : m_manager(manager) {}
    void setText(const QByteArray &text)
    {
        m_manager.registerUndo(this, QStringLiteral("undoDocSetText:"), m_text);
        m_text = text;
    }
    const QByteArray &text() const { return m_text; }

private:
    ZVUndoManager &m_manager;
    QByteArray m_text;
};

// The same for a target held by shared_ptr.
struct SharedDoc {
    ZVUndoManager *manager = nullptr;
    std::weak_ptr<SharedDoc> self;
    QByteArray text;
    void setText(const QByteArray &t)
    {
        manager->registerUndo(self.lock(), QStringLiteral("sharedDocSetText:"), text);
        text = t;
    }
};

void registerSelectors()
{
    VLSelectorRegistry<UndoDoc, void(const QByteArray &)>::registerSelector(
        QStringLiteral("undoDocSetText:"), &UndoDoc::setText);
    VLSelectorRegistry<SharedDoc, void(const QByteArray &)>::registerSelector(
        QStringLiteral("sharedDocSetText:"), &SharedDoc::setText);
}

enum class Op { Edit, Set, Begin, End, Name, Undo, Redo, RemoveAll };

struct Step {
    Op op;
    const char *arg = "";         // the text set, or the action name
    const char *action = "";      // Edit's action name
    bool answer = true;           // what undo/redo/end answer
    const char *text = "";        // the document afterwards
    const char *undoName = "";
    const char *redoName = "";
    bool canUndo = false;
    bool canRedo = false;
};

struct Chain {
    const char *name;
    std::vector<Step> steps;
};

// Edit: one group setting the text, named by `action`.
const Chain kChains[] = {
    {"undo, undo, redo, undo, redo, redo",
     {{Op::Edit, "one", "Gain", true, "one", "Gain", "", true, false},
      {Op::Edit, "two", "Reverse", true, "two", "Reverse", "", true, false},
      {Op::Undo, "", "", true, "one", "Gain", "Reverse", true, true},
      {Op::Undo, "", "", true, "", "", "Gain", false, true},
      {Op::Undo, "", "", false, "", "", "Gain", false, true},
      {Op::Redo, "", "", true, "one", "Gain", "Reverse", true, true},
      {Op::Undo, "", "", true, "", "", "Gain", false, true},
      {Op::Redo, "", "", true, "one", "Gain", "Reverse", true, true},
      {Op::Redo, "", "", true, "two", "Reverse", "", true, false},
      {Op::Redo, "", "", false, "two", "Reverse", "", true, false}}},
    {"a new registration cuts the redo branch",
     {{Op::Edit, "one", "Gain", true, "one", "Gain", "", true, false},
      {Op::Edit, "two", "Reverse", true, "two", "Reverse", "", true, false},
      {Op::Undo, "", "", true, "one", "Gain", "Reverse", true, true},
      {Op::Edit, "three", "Fade", true, "three", "Fade", "", true, false},
      {Op::Redo, "", "", false, "three", "Fade", "", true, false},
      {Op::Undo, "", "", true, "one", "Gain", "Fade", true, true},
      {Op::Undo, "", "", true, "", "", "Gain", false, true}}},
    {"nested groups make one step",
     {{Op::Begin},
      {Op::Set, "a", "", true, "a"},
      {Op::Begin, "", "", true, "a"},
      {Op::Set, "b", "", true, "b"},
      {Op::End, "", "", true, "b"},
      {Op::Set, "c", "", true, "c"},
      {Op::Undo, "", "", false, "c"}, // refused while a group is open
      {Op::Name, "Rename", "", true, "c"},
      {Op::End, "", "", true, "c", "Rename", "", true, false},
      {Op::Undo, "", "", true, "", "", "Rename", false, true},
      {Op::Redo, "", "", true, "c", "Rename", "", true, false}}},
    {"registrations outside a group are steps of their own",
     {{Op::Set, "a", "", true, "a", "", "", true, false},
      {Op::Set, "b", "", true, "b", "", "", true, false},
      {Op::Name, "Edit", "", true, "b", "Edit", "", true, false},
      {Op::Undo, "", "", true, "a", "", "Edit", true, true},
      {Op::Undo, "", "", true, "", "", "", false, true}}},
    {"an empty group or a stray end leaves no step",
     {{Op::Begin},
      {Op::End, "", "", true, ""},
      {Op::End, "", "", false, ""},
      {Op::Undo, "", "", false, ""}}},
    {"removing all actions empties both stacks",
     {{Op::Edit, "one", "Gain", true, "one", "Gain", "", true, false},
      {Op::Edit, "two", "Reverse", true, "two", "Reverse", "", true, false},
      {Op::Undo, "", "", true, "one", "Gain", "Reverse", true, true},
      {Op::RemoveAll, "", "", true, "one", "", "", false, false},
      {Op::Undo, "", "", false, "one"},
      {Op::Redo, "", "", false, "one"}}},
};

class ZVUndoManagerTest : public ::testing::TestWithParam<Chain> {
protected:
    void SetUp() override { registerSelectors(); }
};

TEST_P(ZVUndoManagerTest, Chain)
{
    ZVUndoManager manager;
    UndoDoc doc(manager);
    int index = 0;
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE(index++);
        bool answer = true;
        switch (s.op) {
        case Op::Edit:
            manager.beginUndoGrouping();
            doc.setText(s.arg);
            manager.setActionName(QString::fromUtf8(s.action));
            manager.endUndoGrouping();
            break;
        case Op::Set: doc.setText(s.arg); break;
        case Op::Begin: manager.beginUndoGrouping(); break;
        case Op::End: answer = manager.endUndoGrouping(); break;
        case Op::Name: manager.setActionName(QString::fromUtf8(s.arg)); break;
        case Op::Undo: answer = manager.undo(); break;
        case Op::Redo: answer = manager.redo(); break;
        case Op::RemoveAll: manager.removeAllActions(); break;
        }
        EXPECT_EQ(answer, s.answer);
        EXPECT_EQ(doc.text(), QByteArray(s.text));
        if (s.op == Op::Begin || manager.groupingLevel() > 0)
            continue; // names and availability are read between steps
        EXPECT_EQ(manager.undoActionName(), QString::fromUtf8(s.undoName));
        EXPECT_EQ(manager.redoActionName(), QString::fromUtf8(s.redoName));
        EXPECT_EQ(manager.canUndo(), s.canUndo);
        EXPECT_EQ(manager.canRedo(), s.canRedo);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, ZVUndoManagerTest, ::testing::ValuesIn(kChains),
                         [](const auto &row) {
                             std::string n;
                             for (const char *c = row.param.name; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

TEST(ZVUndoManagerTargets, AGoneTargetIsSkippedAndItsStepConsumed)
{
    registerSelectors();
    ZVUndoManager manager;
    auto doc = std::make_unique<UndoDoc>(manager);
    doc->setText("a");
    UndoDoc other(manager);
    other.setText("b");
    doc.reset();
    EXPECT_TRUE(manager.undo()); // other's step
    EXPECT_EQ(other.text(), QByteArray());
    EXPECT_TRUE(manager.undo()); // the gone document's step does nothing
    EXPECT_FALSE(manager.canUndo());
    ASSERT_TRUE(manager.redo()); // it left no redo step: the top one is other's
    EXPECT_EQ(other.text(), QByteArray("b"));
    EXPECT_FALSE(manager.canRedo());
}

TEST(ZVUndoManagerTargets, SharedTargetsAreHeldWeakly)
{
    registerSelectors();
    ZVUndoManager manager;
    auto doc = std::make_shared<SharedDoc>();
    doc->manager = &manager;
    doc->self = doc;
    doc->setText("x");
    doc->setText("y");
    ASSERT_TRUE(manager.undo());
    EXPECT_EQ(doc->text, QByteArray("x"));
    ASSERT_TRUE(manager.redo());
    EXPECT_EQ(doc->text, QByteArray("y"));
    const std::weak_ptr<SharedDoc> watch = doc;
    doc.reset();
    EXPECT_TRUE(watch.expired()); // the history kept no strong reference
    EXPECT_TRUE(manager.undo());
}

TEST(ZVUndoManagerTargets, UnknownSelectorAndRemovalByTarget)
{
    registerSelectors();
    ZVUndoManager manager;
    UndoDoc a(manager), b(manager);
    manager.registerUndo(&a, QStringLiteral("noSuchSelector:"), "z");
    a.setText("a1");
    b.setText("b1");
    manager.beginUndoGrouping();
    a.setText("a2");
    b.setText("b2");
    manager.endUndoGrouping();
    manager.removeAllActionsWithTarget(&b);
    ASSERT_TRUE(manager.undo()); // the group, now only a's part
    EXPECT_EQ(a.text(), QByteArray("a1"));
    EXPECT_EQ(b.text(), QByteArray("b2"));
    ASSERT_TRUE(manager.undo()); // a's own step; b's went with it
    EXPECT_EQ(a.text(), QByteArray());
    ASSERT_TRUE(manager.undo()); // the unknown selector runs nothing
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(a.text(), QByteArray());
}

// An operation may flush the history (as flushing undo does) while its step runs.
class FlushingDoc : public QObject {
public:
    explicit FlushingDoc(ZVUndoManager &m) : manager(m) {}
    void flush(const QByteArray &)
    {
        manager.removeAllActions();
        manager.registerUndo(this, QStringLiteral("flushingDocFlush:"), {});
        ++calls;
    }
    ZVUndoManager &manager;
    int calls = 0;
};

TEST(ZVUndoManagerTargets, AStepMayClearTheHistoryWhileItRuns)
{
    VLSelectorRegistry<FlushingDoc, void(const QByteArray &)>::registerSelector(
        QStringLiteral("flushingDocFlush:"), &FlushingDoc::flush);
    ZVUndoManager manager;
    FlushingDoc doc(manager);
    UndoDoc other(manager);
    other.setText("x");
    manager.registerUndo(&doc, QStringLiteral("flushingDocFlush:"), {});
    manager.registerUndo(&doc, QStringLiteral("flushingDocFlush:"), {});
    ASSERT_TRUE(manager.undo());
    EXPECT_EQ(doc.calls, 1);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_TRUE(manager.canRedo()); // what it registered after the flush is the redo step
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(doc.calls, 2);
}

// A document whose setter finishes later (as files switched on another thread do): it
// reserves its inverse, which the test completes when "the work" is done.
class LaterDoc : public QObject {
public:
    explicit LaterDoc(ZVUndoManager &manager) : m_manager(manager) {}
    void setText(const QByteArray &text)
    {
        m_pending.push_back({m_manager.deferInverse(), m_text});
        m_text = text;
    }
    // Completes the oldest reservation, with the inverse or (`nothing`) without one.
    void finish(bool nothing = false)
    {
        const auto [reservation, previous] = m_pending.front();
        m_pending.erase(m_pending.begin());
        m_manager.completeInverse(reservation, this, nothing ? QString() : QStringLiteral("laterDocSetText:"), previous);
    }
    const QByteArray &text() const { return m_text; }
    size_t pending() const { return m_pending.size(); }

private:
    ZVUndoManager &m_manager;
    QByteArray m_text;
    std::vector<std::pair<quint64, QByteArray>> m_pending;
};

// An inverse that lands after its step returns keeps the step's place and name; the
// history does not move meanwhile, and a step that finishes with nothing goes.
TEST(ZVUndoManagerLaterInverses, TheStepWaitsInPlaceForItsInverse)
{
    registerSelectors();
    VLSelectorRegistry<LaterDoc, void(const QByteArray &)>::registerSelector(
        QStringLiteral("laterDocSetText:"), &LaterDoc::setText);
    ZVUndoManager manager;
    LaterDoc later(manager);
    UndoDoc doc(manager);
    // History: doc "a" (Gain), then the later document's step (Reverse).
    manager.beginUndoGrouping();
    doc.setText("a");
    manager.setActionName(QStringLiteral("Gain"));
    manager.endUndoGrouping();
    manager.beginUndoGrouping();
    manager.registerUndo(&later, QStringLiteral("laterDocSetText:"), "before");
    manager.setActionName(QStringLiteral("Reverse"));
    manager.endUndoGrouping();
    EXPECT_EQ(manager.deferInverse(), 0u); // outside an undo or redo: nothing reserved

    ASSERT_TRUE(manager.undo());
    EXPECT_EQ(later.text(), "before");
    ASSERT_EQ(later.pending(), 1u);
    EXPECT_TRUE(manager.hasPendingInverse());
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_FALSE(manager.undo()); // Gain stays where it is
    EXPECT_EQ(doc.text(), "a");
    later.finish();
    EXPECT_FALSE(manager.hasPendingInverse());
    EXPECT_EQ(manager.redoActionName(), "Reverse");
    EXPECT_EQ(manager.undoActionName(), "Gain");

    // Redo completes the same way; then undo reaches the later step again, not Gain.
    ASSERT_TRUE(manager.redo());
    later.finish();
    EXPECT_EQ(later.text(), "");
    EXPECT_EQ(manager.undoActionName(), "Reverse");
    ASSERT_TRUE(manager.undo());
    EXPECT_EQ(later.text(), "before");
    later.finish(true); // nothing could be switched: no redo step
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoActionName(), "Gain");
    ASSERT_TRUE(manager.undo());
    EXPECT_EQ(doc.text(), "");

    // A history flushed while the work goes on: the late inverse lands nowhere.
    ASSERT_TRUE(manager.redo());
    manager.registerUndo(&later, QStringLiteral("laterDocSetText:"), "x");
    ASSERT_TRUE(manager.undo());
    ASSERT_EQ(later.pending(), 1u);
    manager.removeAllActions();
    EXPECT_FALSE(manager.hasPendingInverse());
    later.finish();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());

    // A new branch while a redo step waits: the step goes, and the history moves again.
    manager.registerUndo(&later, QStringLiteral("laterDocSetText:"), "y");
    ASSERT_TRUE(manager.undo());
    doc.setText("b");
    EXPECT_FALSE(manager.hasPendingInverse());
    later.finish();
    EXPECT_FALSE(manager.canRedo());
    EXPECT_TRUE(manager.canUndo());
}

TEST(ZVUndoManagerNotifications, DidUndoAndDidRedoNameTheManager)
{
    registerSelectors();
    ZVUndoManager manager, unrelated;
    UndoDoc doc(manager);
    QObject context;
    QStringList seen;
    VLNotificationCenter::defaultCenter().addObserver(&context, {}, &manager, [&](const VLNotification &n) {
        seen << n.name;
        EXPECT_FALSE(manager.isUndoing() || manager.isRedoing()); // posted after the step ran
    });
    doc.setText("a");
    manager.undo();
    manager.redo();
    manager.redo(); // nothing to redo: no notification
    EXPECT_EQ(seen, QStringList({ZVUndoManager::kDidUndoNotification, ZVUndoManager::kDidRedoNotification}));
}

} // namespace

// Fixtures of the run tests: a workspace with its work thread, a recorder of run
// callbacks by tag, and a pump that serves main's posted calls while a test waits.
#pragma once

#include "EntryFixtures.h"
#include "ZVWorkspace.h"

#include <QVariant>

#include <functional>
#include <vector>

namespace RunFixtures {

struct Callback {
    ZVRunTag tag;
    QString name;
    QVariant argument;
};

// Records every run signal the workspace emits on main, under the callback's name.
class CallbackRecorder {
public:
    explicit CallbackRecorder(ZVWorkspace *ws);
    ~CallbackRecorder();
    const std::vector<Callback> &all() const { return m_callbacks; }
    // The names delivered for one run, in order.
    QStringList namesOf(ZVRunTag tag) const;
    std::vector<Callback> of(ZVRunTag tag) const;
    // Whether the run's end (endProcess or endAnalysis) has been delivered.
    bool ended(ZVRunTag tag) const;
    // Called on main for each callback as it is delivered.
    std::function<void(const Callback &)> onCallback;

private:
    QObject m_context;
    std::vector<Callback> m_callbacks;
};

// Serves main's posted calls and events until `done` answers true; fails the test after
// a generous time (a hang, not a timing check).
bool pumpUntil(const std::function<bool()> &done);
// Pumps until the run's end is delivered.
bool waitForEnd(const CallbackRecorder &recorder, ZVRunTag tag);
// Undo (or redo) through the workspace, then pumps until its files are switched and its
// inverse is in the history. False when the command was refused.
bool undoAndWait(ZVWorkspace *ws, bool undo = true);

// A workspace whose work thread runs; TearDown shuts it down and resets the quit state.
class RunTest : public EntryFixtures::WorkspaceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Adds file entries for fresh WAVE files name0.wav ... in the test folder.
    std::vector<std::shared_ptr<class ZVFileEntry>> addFiles(int count, const QString &stem = QStringLiteral("f"),
                                                             int frames = 2205);
    ZVWorkspace *ws = nullptr;
};

} // namespace RunFixtures

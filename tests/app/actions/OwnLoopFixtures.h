// Fixtures of the actions with loops of their own (property setters, renames): files
// made without a process, an action run by its instruction dictionary, the undo list it
// handed the workspace, and runs through the workspace for undo and redo.
#pragma once

#include "ActionFixtures.h"

#include <QVariantList>

namespace OwnLoopFixtures {

class OwnLoopTest : public ActionFixtures::ActionTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A 16-bit WAVE of `frames` frames of silence in `folder` (the test folder when
    // empty), made here, and its entry in the root group.
    std::shared_ptr<ZVFileEntry> addWave(const QString &name, const QString &folder = {}, int frames = 441);
    // The entry of a file that is there already, in the root group.
    std::shared_ptr<ZVFileEntry> addEntry(const QString &path);
    // Runs the action its "class" names over the entries, on this thread.
    VLError runAction(const QVariantMap &instructions, const ZVFileEntryArray &entries,
                      ZVFileEntryArray *results = nullptr);
    // The instruction dictionaries of the last did-process notification's undo list.
    QVariantList lastUndoList() const;
    // One instruction through the workspace on main, registering its undo; the error.
    VLError perform(const QVariantMap &instruction);
    // The names in the folder (sorted, hidden files included, sidecars too).
    QStringList names(const QString &folder = {}) const;
};

} // namespace OwnLoopFixtures

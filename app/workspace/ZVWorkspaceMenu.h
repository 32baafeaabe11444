// ZVWorkspaceMenu: the workspace's commands by selector string ("newGroup:", "undo:"),
// one table for the menus, the toolbar and the keyboard shortcuts. `validate` says
// whether a command is enabled now, with its title and check mark; `perform` runs it
// after validating again (a shortcut can bypass the menu). A bare name ("newGroup")
// answers as the selector with its colon. A selector outside the table is enabled and
// performs nothing.
//
// Commands that wait for their own subsystems (smart groups, the workflow editor) answer
// disabled until those connect them; crop and snip need the waveform preview's selection.
//
// Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

class ZVWorkflow;
class ZVWorkspace;

struct ZVMenuState {
    bool enabled = true;
    // The item's title; empty: the item keeps its own.
    QString title;
    // Whether the item shows a check mark at all, and whether it is on.
    bool checkable = false;
    bool checked = false;
};

class ZVWorkspaceMenu {
public:
    explicit ZVWorkspaceMenu(ZVWorkspace *workspace) : m_workspace(workspace) {}

    // `tag`: the item's tag (the unit items carry their format number).
    ZVMenuState validate(QStringView selector, int tag = 0) const;
    // Validates, then runs the command. Answers whether it ran.
    bool perform(QStringView selector, int tag = 0);
    // Every selector of the table, with colons.
    static QStringList selectors();

    // --- The commands that are not file commands ---------------------------------------
    // Empties the undo history and folder after a confirmation; refused during a run.
    bool flushUndo();
    bool undo();
    bool redo();
    // "Undo %@" with the step's name ("Undo" without one); the same for Redo.
    QString undoTitle() const;
    QString redoTitle() const;
    void stopWorkflow();
    void cancelWorkflow();

    // --- The workflow editor -----------------------------------------------------------
    // The window's workflow: its commands validate through ZVWorkflowMenu. The libraries'
    // commands (Add to Library, Rename, Remove, the collections panel's tabs) are the
    // window's: `libraryCommand` carries them out, `userWorkflowSelected` answers whether
    // the saved-workflows library has a user item selected.
    void setWorkflow(ZVWorkflow *workflow, std::function<bool()> userWorkflowSelected = {},
                     std::function<void(const QString &)> libraryCommand = {});
    ZVWorkflow *workflow() const { return m_workflow; }
    bool isUserWorkflowSelected() const;
    // Run: stores the workflow as the defaults, then sends its instructions to the work
    // thread with the selection as it is. The run's tag, 0 when nothing was sent.
    quint64 runWorkflow();
    void performWorkflowCommand(const QString &selector);
    // Shows the pane when collapsed, else hides it ("Animate Split Views").
    void toggleWaveform();
    void toggleDetails();
    void toggleWorkflow();
    // The View Options exchange: the window's state in, applied on OK.
    void viewOptions();

private:
    ZVWorkspace *m_workspace;
    ZVWorkflow *m_workflow = nullptr;
    std::function<bool()> m_userWorkflowSelected;
    std::function<void(const QString &)> m_libraryCommand;
};

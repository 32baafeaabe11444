#include "ZVWorkspaceMenu.h"

#include "ZVWorkspace.h"

ZVMenuState ZVWorkspaceMenu::validate(QStringView selector, int tag) const
{
    (void)selector;
    (void)tag;
    return {};
}

bool ZVWorkspaceMenu::perform(QStringView selector, int tag)
{
    (void)selector;
    (void)tag;
    return false;
}

QStringList ZVWorkspaceMenu::selectors()
{
    return {};
}

bool ZVWorkspaceMenu::flushUndo() { return false; }
bool ZVWorkspaceMenu::undo() { return false; }
bool ZVWorkspaceMenu::redo() { return false; }
QString ZVWorkspaceMenu::undoTitle() const { return QStringLiteral("Undo"); }
QString ZVWorkspaceMenu::redoTitle() const { return QStringLiteral("Redo"); }
void ZVWorkspaceMenu::stopWorkflow() { m_workspace->stopWorkflow(); }
void ZVWorkspaceMenu::cancelWorkflow() { m_workspace->cancelWorkflow(); }
void ZVWorkspaceMenu::toggleWaveform() {}
void ZVWorkspaceMenu::toggleDetails() {}
void ZVWorkspaceMenu::toggleWorkflow() {}
void ZVWorkspaceMenu::viewOptions() {}

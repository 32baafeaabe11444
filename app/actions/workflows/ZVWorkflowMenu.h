// The validation rows of the workflow editor's commands, for the window's menu table
// (one validate(commandId) serves menus, toolbar items and shortcuts). Each answers
// whether the command is enabled; a selector this file does not know answers nullopt so
// that the table asks its other rows.
//
// Commands and what carries them out (the window connects them):
//   "openWorkflow:"                  ZVWorkflow::openWorkflow
//   "saveWorkflow:"                  ZVWorkflow::saveWorkflow          (with actions)
//   "removeAllActions:"              ZVWorkflow::removeAllActions      (with actions)
//   "disablePreviews:"               ZVWorkflow::disablePreviews       (with actions)
//   "addWorkflowToUserLibrary:"      ZVWorkflowsView::addWorkflow      (with actions)
//   "renameWorkflow:"                ZVWorkflowsView::renameWorkflow   (a user item selected)
//   "removeWorkflowFromUserLibrary:" ZVWorkflowsView::removeWorkflow   (a user item selected)
//   "toggleActions:", "toggleWorkflows:", "toggleCollections:"  the collections panel (always)
// Run reads the editor through ZVWorkflow::hasActions, instructions and state.
#pragma once

#include <QString>

#include <optional>

class ZVWorkflow;

namespace ZVWorkflowMenu {

// `userItemSelected`: whether the library's selection is a user workflow.
std::optional<bool> validate(const QString &selector, const ZVWorkflow &workflow, bool userItemSelected);

} // namespace ZVWorkflowMenu

/*
 * Answers whether a workflow command is enabled by looking its selector up in three fixed lists:
 * one decided by the workflow's actions, one by the caller's flag, one with a plain yes.
 */
#include "ZVWorkflowMenu.h"

#include "ZVWorkflow.h"

std::optional<bool> ZVWorkflowMenu::validate(const QString &selector, const ZVWorkflow &workflow,
                                             bool userItemSelected)
{
    static const QStringList withActions{QStringLiteral("saveWorkflow:"), QStringLiteral("removeAllActions:"),
                                         QStringLiteral("disablePreviews:"),
                                         QStringLiteral("addWorkflowToUserLibrary:")};
    static const QStringList withUserItem{QStringLiteral("renameWorkflow:"),
                                          QStringLiteral("removeWorkflowFromUserLibrary:")};
    static const QStringList always{QStringLiteral("openWorkflow:"), QStringLiteral("toggleActions:"),
                                    QStringLiteral("toggleWorkflows:"), QStringLiteral("toggleCollections:")};
    if (withActions.contains(selector))
        return workflow.hasActions();
    if (withUserItem.contains(selector))
        return userItemSelected;
    if (always.contains(selector))
        return true;
    // False here would disable commands that belong to other rows of the menu table.
    return std::nullopt;
}

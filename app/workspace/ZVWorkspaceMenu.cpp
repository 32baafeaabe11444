/*
 * Answers whether a workspace command can run now and runs it, from a static table that pairs each
 * selector with a validating and a performing function. Both entry points look up the row with
 * find(), and perform() asks validate() first, so performing functions can lean on that check for
 * their preconditions. Rows call the workspace's file, unit and playback code directly, or come
 * back to this class's methods, which pass on to the run controller, the view or the connected
 * workflow. Answers are not cached: a question reads the selection, run state or defaults it needs
 * afresh. The workflow commands need setWorkflow() first.
 */
#include "ZVWorkspaceMenu.h"

#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVLengthActions.h"
#include "ZVSmartGroupEntry.h"
#include "ZVUndoManager.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowMenu.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZVWorkspaceUnits.h"
#include "ZVWorkspaceView.h"

#include "VLDefaults.h"
#include "VLRange.h"
#include "VLValidation.h"

#include <algorithm>
#include <functional>

namespace {

using Pane = ZVWorkspaceView::Pane;

// Compared with className() as exact text, so a derived class that reports another name does not
// count.
const QString kServerClass = QStringLiteral("ZVServerEntry");
const QString kSmartGroupClass = QStringLiteral("ZVSmartGroupEntry");

// Null answers false, which lets the delete: row pass an entry's parent without testing it first.
bool isServer(const ZVEntry *e)
{
    return e && e->className() == kServerClass;
}

bool isSmartGroup(const ZVEntry *e)
{
    return e && e->className() == kSmartGroupClass;
}

// What validation reads of the selection, once per question.
struct Selection {
    // Both arrays are members held by value, so one question works on one state of the selection.
    explicit Selection(const ZVWorkspace &ws) : entries(ws.tree().selection().entries()), files(ws.tree().selection().fileEntries()) {}
    ZVEntryArray entries;
    ZVEntryArray files;
    bool any() const { return !entries.empty(); }
    // Looks at the selected entries themselves. An entry lying inside a server does not count
    // here; the delete: row tests the parent as well.
    bool anyServer() const
    {
        for (const auto &e : entries)
            if (isServer(e.get()))
                return true;
        return false;
    }
    // The status is reduced to its state before the comparison, so pass a state constant here, not
    // a whole status. One match is enough: with nine ready files and one that needs analysis,
    // analyze: is enabled.
    bool anyFileWithState(int state) const
    {
        for (const auto &e : files)
            if (ZVEntryStatus::stateOfStatus(e->status()) == state)
                return true;
        return false;
    }
};

QString defaultsString(const char *key)
{
    return VLDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(key));
}

bool paneCollapsed(const ZVWorkspace &ws, Pane pane)
{
    // Without a window every pane counts as open.
    const ZVWorkspaceView *view = ws.view();
    return view && view->isPaneCollapsed(pane);
}

// The title says what choosing the item will do: a collapsed pane gives "Show Details", an open
// one "Hide Details". Without a window it is the Hide form, because paneCollapsed() answers false.
QString paneTitle(const ZVWorkspace &ws, Pane pane, const char *name)
{
    return QStringLiteral("%1 %2")
        .arg(paneCollapsed(ws, pane) ? QStringLiteral("Show") : QStringLiteral("Hide"), QLatin1String(name));
}

// Without a window this does nothing, and perform() still answers true for the command.
void togglePane(ZVWorkspace &ws, Pane pane)
{
    if (ZVWorkspaceView *view = ws.view())
        view->setPaneCollapsed(pane, !view->isPaneCollapsed(pane),
                               VLDefaults::standardUserDefaults().boolForKey(QStringLiteral("Animate Split Views")));
}

// One row of the table. The menu and workspace come in as arguments, so a row holds no particular
// menu and the one static table can serve several. The selector is a bare pointer: it must be a
// literal or another string that lives as long as the program, written with its colon, or find()
// will not match it.
struct Command {
    const char *selector;
    std::function<ZVMenuState(ZVWorkspaceMenu &, ZVWorkspace &, int tag)> validate;
    std::function<void(ZVWorkspaceMenu &, ZVWorkspace &, int tag)> perform;
};

// An empty title leaves the item's own text in place. The state is not checkable, so no check mark
// is shown.
ZVMenuState enabledIf(bool enabled, QString title = {})
{
    ZVMenuState s;
    s.enabled = enabled;
    s.title = std::move(title);
    return s;
}

// The state starts enabled, the default of ZVMenuState; callers with their own rule overwrite that
// field afterwards.
ZVMenuState checkedState(bool checked)
{
    ZVMenuState s;
    s.checkable = true;
    s.checked = checked;
    return s;
}

VLRange previewSelection(const ZVWorkspace &ws)
{
    const ZVWorkspaceView *view = ws.view();
    return view ? view->waveformSelection() : VLRange();
}

// The gate for crop: and snip:. cutPreviewSelection() does not test the range itself, so those
// rows depend on perform() having asked this first.
ZVMenuState whenPreviewSelection(ZVWorkspaceMenu &, ZVWorkspace &ws, int)
{
    return enabledIf(!previewSelection(ws).isEmpty());
}

// Crop and Snip: the preview's selection cut from the selected files, here and now.
void cutPreviewSelection(ZVWorkspace &ws, const char *className)
{
    // Playback is stopped before the range is read and the instruction goes out.
    ws.transport().stop();
    const VLRange selection = previewSelection(ws);
    // The same kind of map that a workflow's instructions are made of, built by hand for a single
    // action: the class name picks Crop or Snip, and start and end carry the preview's range.
    const QVariantMap instruction = {{QStringLiteral("source"), 1},
                                     {QStringLiteral("class"), QString::fromLatin1(className)},
                                     {QStringLiteral("start"), selection.start()},
                                     {QStringLiteral("end"), selection.end()}};
    // The list holds just this instruction. The second argument is false here and true in
    // runWorkflow(), and the answer is not used.
    ws.runController().performInstructions({instruction}, false);
}

// Turns a ZVWorkspaceFiles function into a row's performing function without a lambda. The
// signature must match exactly: a function that returns a value or takes a further parameter, even
// a defaulted one, needs a lambda in its row.
template <void (*F)(ZVWorkspace *)>
void files(ZVWorkspaceMenu &, ZVWorkspace &ws, int)
{
    F(&ws);
}

ZVMenuState whenAdding(ZVWorkspaceMenu &, ZVWorkspace &ws, int)
{
    return enabledIf(ZVWorkspaceFiles::canAddEntries(&ws));
}

// An empty selection is disabled too. One server among several selected entries is enough to
// disable the command for all of them.
ZVMenuState whenSelectedNoServer(ZVWorkspaceMenu &, ZVWorkspace &ws, int)
{
    const Selection s(ws);
    return enabledIf(s.any() && !s.anyServer());
}

ZVMenuState whenOneSmartGroup(ZVWorkspaceMenu &, ZVWorkspace &ws, int)
{
    return enabledIf(ZVWorkspaceFiles::selectedSmartGroup(&ws) != nullptr);
}

// Unlike whenSelectedNoServer, this accepts servers in the selection.
ZVMenuState whenSelected(ZVWorkspaceMenu &, ZVWorkspace &ws, int)
{
    return enabledIf(Selection(ws).any());
}

// The unit items: checked on the current format, the title kept.
ZVMenuState units(const ZVWorkspace &ws, const char *selector, int tag)
{
    // The units code fills in this record, and its check mark and enabled flag are carried over
    // into the menu's own state type.
    VLValidation v;
    ZVWorkspaceUnits::validate(ws, QLatin1String(selector), tag, &v);
    ZVMenuState s = checkedState(v.checked);
    s.enabled = v.enabled;
    return s;
}

// The tag goes through unchanged as the format to switch to. F's answer is dropped, so perform()
// reports true even when F answers false.
template <bool (*F)(ZVWorkspace &, int, VLDefaults *)>
void changeUnits(ZVWorkspaceMenu &, ZVWorkspace &ws, int tag)
{
    F(ws, tag, nullptr);
}

// A command of the workflow editor or its libraries: ZVWorkflowMenu's answer, disabled
// until the window connects a workflow.
Command workflowCommand(const char *selector)
{
    // The lambdas keep the selector as a bare pointer for the life of the static table, so pass a
    // literal. The menu is an argument, which means a workflow connected after the table was built
    // is still found.
    return {selector,
            [selector](auto &menu, auto &, int) {
                // The null test must come before the dereference. A selector for which
                // ZVWorkflowMenu gives no answer comes back as an empty optional and counts as
                // disabled.
                const ZVWorkflow *workflow = menu.workflow();
                return enabledIf(workflow && ZVWorkflowMenu::validate(QLatin1String(selector), *workflow,
                                                                      menu.isUserWorkflowSelected())
                                                 .value_or(false));
            },
            [selector](auto &menu, auto &, int) { menu.performWorkflowCommand(QLatin1String(selector)); }};
}

// A playback mode's toggle: its check mark from the defaults.
Command playbackToggle(const char *selector, int segment)
{
    // The segment is used both as the index into playbackModes() and as the argument of
    // togglePlaybackMode(), so the two must number the modes alike. It is not range checked here;
    // the rows below pass 0 to 3.
    return {selector,
            [segment](auto &, auto &ws, int) {
                ZVMenuState state = checkedState(ws.transport().playbackModes()[size_t(segment)]);
                state.enabled = true;
                return state;
            },
            [segment](auto &, auto &ws, int) { ws.transport().togglePlaybackMode(segment); }};
}

// Built on the first call and shared from then on. The order of the rows is the order selectors()
// answers in, and a selector must appear once, since find() stops at the first match.
const std::vector<Command> &table()
{
    static const std::vector<Command> commands = {
        // --- Files ------------------------------------------------------------------------
        {"newGroup:", whenAdding, [](auto &, auto &ws, int) { ZVWorkspaceFiles::newGroup(&ws); }},
        {"newSmartGroup:", whenAdding, [](auto &, auto &ws, int) { ZVWorkspaceFiles::newSmartGroup(&ws); }},
        {"addToList:",
         [](auto &, auto &ws, int) {
             // The title names the target when exactly one entry is selected. A file inside a
             // group "Drums" gives "Add to Drums...", and so does the group itself. With two
             // entries selected, or when the target is the root group, it stays "Add to List...".
             const bool can = ZVWorkspaceFiles::canAddEntries(&ws);
             QString title = QStringLiteral("Add to List...");
             const ZVEntryArray selected = ws.tree().selection().entries();
             if (can && selected.size() == 1) {
                 const auto &item = selected.front();
                 // A leaf cannot take entries, so its parent stands in for it. That parent may be
                 // null, which the next test covers.
                 const ZVEntry *group = item->isLeaf() ? item->parent() : item.get();
                 if (group && group != ws.tree().rootGroup().get())
                     title = QStringLiteral("Add to %1...").arg(group->name());
             }
             return enabledIf(can, title);
         },
         files<ZVWorkspaceFiles::addToList>},
        {"showInFinder:", whenSelectedNoServer, files<ZVWorkspaceFiles::showInFinder>},
        {"openInFinder:", whenSelectedNoServer, files<ZVWorkspaceFiles::openInFinder>},
        {"moveTo:", whenSelectedNoServer, files<ZVWorkspaceFiles::moveTo>},
        {"moveToTrash:", whenSelectedNoServer, files<ZVWorkspaceFiles::moveToTrash>},
        {"copyTo:", whenSelectedNoServer, files<ZVWorkspaceFiles::copyTo>},
        {"openBrindle:", whenSelected, files<ZVWorkspaceFiles::openBrindle>},
        {"openTidewell:", whenSelected, files<ZVWorkspaceFiles::openTidewell>},
        {"openOtherEditor:",
         [](auto &, auto &ws, int) {
             // The editor's name is read at each validation, so a changed default shows in the
             // title the next time the menu asks.
             const QString name = defaultsString("Other Editor Name");
             return enabledIf(Selection(ws).any(),
                              name.isEmpty() ? QStringLiteral("Open in...") : QStringLiteral("Open in %1...").arg(name));
         },
         files<ZVWorkspaceFiles::openOtherEditor>},
        {"changeOtherEditor:", whenSelected, files<ZVWorkspaceFiles::changeOtherEditor>},
        {"analyze:", [](auto &, auto &ws, int) { return enabledIf(Selection(ws).anyFileWithState(ZVEntryStatus::kNeedsAnalysis)); },
         files<ZVWorkspaceFiles::analyze>},
        {"repair:", [](auto &, auto &ws, int) { return enabledIf(Selection(ws).anyFileWithState(ZVEntryStatus::kBadFile)); },
         files<ZVWorkspaceFiles::repair>},
        {"remove:",
         [](auto &, auto &ws, int) {
             // One entry in an immutable container disables the command for the whole selection.
             // An entry without a parent does not block it.
             const Selection s(ws);
             bool ok = s.any();
             for (const auto &e : s.entries)
                 if (e->parent() && e->parent()->containerIsImmutable())
                     ok = false;
             return enabledIf(ok);
         },
         files<ZVWorkspaceFiles::remove>},
        {"removeAll:", [](auto &, auto &, int) { return enabledIf(true); },
         files<ZVWorkspaceFiles::removeAll>},
        {"delete:",
         [](auto &, auto &ws, int) {
             // Servers and their direct children cannot be deleted from here, and one of them
             // disables the command for the whole selection. isServer() takes a null parent as no
             // server.
             const Selection s(ws);
             bool ok = s.any();
             for (const auto &e : s.entries)
                 if (isServer(e.get()) || isServer(e->parent()))
                     ok = false;
             return enabledIf(ok);
         },
         [](auto &, auto &ws, int) { ZVWorkspaceFiles::deleteSelected(&ws); }},
        {"editSmartGroup:", whenOneSmartGroup,
         [](auto &, auto &ws, int) {
             // The group is looked up again instead of being kept from validation, so null has to
             // be handled here as well.
             if (const auto group = ZVWorkspaceFiles::selectedSmartGroup(&ws))
                 group->editPredicate();
         }},
        {"refreshSmartGroup:",
         [](auto &, auto &ws, int) {
             // std::all_of is true for an empty range, so without the first test the command would
             // be enabled with nothing selected.
             const ZVEntryArray selected = ws.tree().selection().entries();
             return enabledIf(!selected.empty() && std::all_of(selected.begin(), selected.end(), [](const auto &e) {
                                  return isSmartGroup(e.get());
                              }));
         },
         [](auto &, auto &ws, int) {
             // Validation went by class name, but the call needs the real type. An entry that
             // fails the cast is passed over.
             for (const auto &e : ws.tree().selection().entries())
                 if (const auto group = std::dynamic_pointer_cast<ZVSmartGroupEntry>(e))
                     group->refreshSmartGroup();
         }},
        {"convertToGroup:",
         [](auto &, auto &ws, int) {
             // One convertible entry is enough, so a mixed selection reaches convertToGroup()
             // whole. An entry qualifies when it is a folder or smart group whose direct parent is
             // a ZVGroupEntry; a null parent fails the cast and so does not qualify.
             for (const auto &e : ws.tree().selection().entries())
                 if ((std::dynamic_pointer_cast<ZVFolderEntry>(e) || isSmartGroup(e.get())) &&
                     dynamic_cast<ZVGroupEntry *>(e->parent()))
                     return enabledIf(true);
             return enabledIf(false);
         },
         files<ZVWorkspaceFiles::convertToGroup>},
        // --- Undo, runs ---------------------------------------------------------------------
        {"undo:",
         [](auto &menu, auto &ws, int) {
             // A run in progress blocks undo even when there are steps to take back. The title is
             // set either way, so a disabled item still names the step.
             const auto &runs = ws.runController();
             return enabledIf(!runs.isWorking() && runs.undoManager().canUndo(), menu.undoTitle());
         },
         [](auto &menu, auto &, int) { menu.undo(); }},
        {"redo:",
         [](auto &menu, auto &ws, int) {
             const auto &runs = ws.runController();
             return enabledIf(!runs.isWorking() && runs.undoManager().canRedo(), menu.redoTitle());
         },
         [](auto &menu, auto &, int) { menu.redo(); }},
        {"flushUndo:",
         [](auto &, auto &ws, int) {
             // Either direction is enough: after everything has been undone there is still a redo
             // history to empty.
             const auto &runs = ws.runController();
             return enabledIf(!runs.isWorking() && (runs.undoManager().canUndo() || runs.undoManager().canRedo()));
         },
         [](auto &menu, auto &, int) { menu.flushUndo(); }},
        {"stopWorkflow:", [](auto &, auto &ws, int) { return enabledIf(ws.runController().isWorking()); },
         [](auto &menu, auto &, int) { menu.stopWorkflow(); }},
        {"cancelWorkflow:", [](auto &, auto &ws, int) { return enabledIf(ws.runController().isWorking()); },
         [](auto &menu, auto &, int) { menu.cancelWorkflow(); }},
        {"runWorkflow:",
         [](auto &menu, auto &ws, int) {
             // runWorkflow() repeats these conditions, because it is public and can be called
             // without passing through the table.
             return enabledIf(!ws.runController().isWorking() && menu.workflow() && menu.workflow()->hasActions());
         },
         [](auto &menu, auto &, int) { menu.runWorkflow(); }},
        workflowCommand("saveWorkflow:"),
        workflowCommand("openWorkflow:"),
        workflowCommand("addWorkflowToUserLibrary:"),
        workflowCommand("removeAllActions:"),
        workflowCommand("renameWorkflow:"),
        workflowCommand("removeWorkflowFromUserLibrary:"),
        workflowCommand("disablePreviews:"),
        workflowCommand("toggleActions:"),
        workflowCommand("toggleWorkflows:"),
        workflowCommand("toggleCollections:"),
        // --- Playback and the preview's selection ------------------------------------------
        {"play:",
         [](auto &, auto &ws, int) {
             // Exactly one entry must be selected, for stopping as well as for starting. The title
             // follows the transport, as the same command does both.
             return enabledIf(ws.tree().selection().entries().size() == 1,
                              ws.transport().isPlaying() ? QStringLiteral("Stop") : QStringLiteral("Play"));
         },
         [](auto &, auto &ws, int) { ws.transport().playOrStop(); }},
        {"crop:", whenPreviewSelection, [](auto &, auto &ws, int) { cutPreviewSelection(ws, ZVActionCrop::kClassName); }},
        {"snip:", whenPreviewSelection, [](auto &, auto &ws, int) { cutPreviewSelection(ws, ZVActionSnip::kClassName); }},
        playbackToggle("toggleAutoplay:", 0),
        playbackToggle("toggleContinue:", 1),
        playbackToggle("toggleRepeat:", 2),
        playbackToggle("toggleAutoscroll:", 3),
        // --- Panes and views ------------------------------------------------------------------
        {"toggleWaveform:", [](auto &, auto &ws, int) { return enabledIf(true, paneTitle(ws, Pane::Waveform, "Waveform")); },
         [](auto &menu, auto &, int) { menu.toggleWaveform(); }},
        {"toggleDetails:", [](auto &, auto &ws, int) { return enabledIf(true, paneTitle(ws, Pane::Details, "Details")); },
         [](auto &menu, auto &, int) { menu.toggleDetails(); }},
        {"toggleWorkflow:", [](auto &, auto &ws, int) { return enabledIf(true, paneTitle(ws, Pane::Workflow, "Workflow")); },
         [](auto &menu, auto &, int) { menu.toggleWorkflow(); }},
        {ZVWorkspaceUnits::kChangeTimeUnits,
         [](auto &, auto &ws, int tag) { return units(ws, ZVWorkspaceUnits::kChangeTimeUnits, tag); },
         changeUnits<ZVWorkspaceUnits::changeTimeUnits>},
        {ZVWorkspaceUnits::kChangeRangeUnits,
         [](auto &, auto &ws, int tag) { return units(ws, ZVWorkspaceUnits::kChangeRangeUnits, tag); },
         changeUnits<ZVWorkspaceUnits::changeRangeUnits>},
        {"viewOptions:", [](auto &, auto &ws, int) { return enabledIf(ws.view() != nullptr); },
         [](auto &menu, auto &, int) { menu.viewOptions(); }},
    };
    return commands;
}

// A linear, case-sensitive search. The pointer stays good after the call because the table is
// static and is not changed once built.
const Command *find(QStringView selector)
{
    if (selector.isEmpty())
        return nullptr;
    // A bare name ("newGroup") is the selector with its colon.
    const QString key = selector.endsWith(u':') ? selector.toString() : selector.toString() + QLatin1Char(':');
    for (const auto &c : table())
        if (key == QLatin1String(c.selector))
            return &c;
    return nullptr;
}

} // namespace

ZVMenuState ZVWorkspaceMenu::validate(QStringView selector, int tag) const
{
    // An unknown selector gets a default state: enabled, with no title and no check mark.
    const Command *c = find(selector);
    if (!c)
        return {};
    // The cast is needed because both functions of a row take the menu as non-const. A validating
    // function must therefore leave the menu unchanged, though the compiler will not enforce it.
    // The workspace is dereferenced without a test, so it must not be null.
    return c->validate(const_cast<ZVWorkspaceMenu &>(*this), *m_workspace, tag);
}

bool ZVWorkspaceMenu::perform(QStringView selector, int tag)
{
    const Command *c = find(selector);
    // The null test cannot be left to validate(), which answers enabled for an unknown selector.
    if (!c || !validate(selector, tag).enabled)
        return false;
    // What the command itself answers is lost here: true means that it was enabled and called, not
    // that it succeeded. Call undo(), redo() or runWorkflow() directly when the result matters.
    c->perform(*this, *m_workspace, tag);
    return true;
}

QStringList ZVWorkspaceMenu::selectors()
{
    QStringList out;
    for (const auto &c : table())
        out << QString::fromLatin1(c.selector);
    return out;
}

bool ZVWorkspaceMenu::flushUndo()
{
    return m_workspace->runController().flushUndoWithInteraction(true);
}

bool ZVWorkspaceMenu::undo()
{
    return m_workspace->runController().undo();
}

bool ZVWorkspaceMenu::redo()
{
    return m_workspace->runController().redo();
}

QString ZVWorkspaceMenu::undoTitle() const
{
    const QString name = m_workspace->runController().undoManager().undoActionName();
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo %1").arg(name);
}

QString ZVWorkspaceMenu::redoTitle() const
{
    const QString name = m_workspace->runController().undoManager().redoActionName();
    return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo %1").arg(name);
}

void ZVWorkspaceMenu::stopWorkflow()
{
    m_workspace->runController().stopWorkflow();
}

void ZVWorkspaceMenu::cancelWorkflow()
{
    m_workspace->runController().cancelWorkflow();
}

// All three are replaced together, so a call that leaves out the callbacks clears the earlier
// ones. The workflow is kept as a plain pointer and not owned: it must outlive its use here, or be
// replaced with null before it goes.
void ZVWorkspaceMenu::setWorkflow(ZVWorkflow *workflow, std::function<bool()> userWorkflowSelected,
                                  std::function<void(const QString &)> libraryCommand)
{
    m_workflow = workflow;
    m_userWorkflowSelected = std::move(userWorkflowSelected);
    m_libraryCommand = std::move(libraryCommand);
}

// Without a callback the answer is false. The test comes first because calling an empty
// std::function throws.
bool ZVWorkspaceMenu::isUserWorkflowSelected() const
{
    return m_userWorkflowSelected && m_userWorkflowSelected();
}

quint64 ZVWorkspaceMenu::runWorkflow()
{
    // These tests come before the save, so a refused run leaves the stored workflow as it was.
    if (!m_workflow || !m_workflow->hasActions() || m_workspace->runController().isWorking())
        return 0;
    // What ran is what the next launch shows, even if the run fails.
    m_workflow->saveToDefaults();
    return m_workspace->runController().performInstructions(m_workflow->instructions(), true);
}

// Four commands are the workflow's own and the rest go to the window's callback, or are dropped
// when there is none. A new workflowCommand() row therefore ends up at the callback unless it gets
// a branch here. Without a workflow the library commands do nothing either.
void ZVWorkspaceMenu::performWorkflowCommand(const QString &selector)
{
    if (!m_workflow)
        return;
    if (selector == QLatin1String("openWorkflow:"))
        m_workflow->openWorkflow();
    else if (selector == QLatin1String("saveWorkflow:"))
        m_workflow->saveWorkflow();
    else if (selector == QLatin1String("removeAllActions:"))
        m_workflow->removeAllActions();
    else if (selector == QLatin1String("disablePreviews:"))
        m_workflow->disablePreviews();
    else if (m_libraryCommand)
        m_libraryCommand(selector);
}

void ZVWorkspaceMenu::toggleWaveform()
{
    togglePane(*m_workspace, Pane::Waveform);
}

void ZVWorkspaceMenu::toggleDetails()
{
    togglePane(*m_workspace, Pane::Details);
}

void ZVWorkspaceMenu::toggleWorkflow()
{
    togglePane(*m_workspace, Pane::Workflow);
}

void ZVWorkspaceMenu::viewOptions()
{
    // The viewOptions: row is disabled without a window, but a direct call skips that check.
    ZVWorkspaceView *view = m_workspace->view();
    if (!view)
        return;
    // An empty result means there is nothing to apply, and the view keeps its present options.
    if (const auto result = view->runViewOptions(view->viewOptionsState()))
        view->applyViewOptions(*result);
}

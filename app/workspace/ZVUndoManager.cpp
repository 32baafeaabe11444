#include "ZVUndoManager.h"

#include "VLNotificationCenter.h"

#include <algorithm>
#include <utility>

const QString ZVUndoManager::kDidUndoNotification = QStringLiteral("ZVUndoManagerDidUndoChangeNotification");
const QString ZVUndoManager::kDidRedoNotification = QStringLiteral("ZVUndoManagerDidRedoChangeNotification");

std::vector<ZVUndoManager::Group> &ZVUndoManager::destination()
{
    return m_state == State::Undoing ? m_redoStack : m_undoStack;
}

void ZVUndoManager::beginUndoGrouping()
{
    if (m_level++ == 0)
        m_open.emplace();
}

bool ZVUndoManager::endUndoGrouping()
{
    if (m_level == 0)
        return false;
    if (--m_level > 0)
        return true;
    Group group = std::move(*m_open);
    m_open.reset();
    if (!group.operations.empty())
        destination().push_back(std::move(group));
    return true;
}

void ZVUndoManager::record(const void *target, const QString &selector, const QByteArray &argument,
                           Perform perform)
{
    // A plain registration starts a new branch of history: what was undone can no
    // longer be redone on top of it.
    if (m_state == State::Idle)
        m_redoStack.clear();
    const bool ownGroup = m_level == 0;
    if (ownGroup)
        beginUndoGrouping();
    m_open->operations.push_back({target, selector, argument, std::move(perform)});
    if (ownGroup)
        endUndoGrouping();
}

void ZVUndoManager::setActionName(const QString &name)
{
    if (m_open) {
        m_open->actionName = name;
        return;
    }
    std::vector<Group> &stack = destination();
    if (!stack.empty())
        stack.back().actionName = name;
}

bool ZVUndoManager::runTopStep(State state)
{
    std::vector<Group> &from = state == State::Undoing ? m_undoStack : m_redoStack;
    if (m_state != State::Idle || m_level > 0 || from.empty())
        return false;
    // Taken off the stack first: an operation may clear the history while it runs.
    Group step = std::move(from.back());
    from.pop_back();

    m_state = state;
    beginUndoGrouping();
    for (auto it = step.operations.rbegin(); it != step.operations.rend(); ++it)
        it->perform(it->selector, it->argument);
    // The inverse keeps the step's name unless an operation named it itself.
    if (m_open && m_open->actionName.isEmpty())
        m_open->actionName = step.actionName;
    endUndoGrouping();
    m_state = State::Idle;

    VLNotificationCenter::defaultCenter().post(
        state == State::Undoing ? kDidUndoNotification : kDidRedoNotification, this);
    return true;
}

bool ZVUndoManager::undo()
{
    return runTopStep(State::Undoing);
}

bool ZVUndoManager::redo()
{
    return runTopStep(State::Redoing);
}

bool ZVUndoManager::canUndo() const
{
    return m_state == State::Idle && m_level == 0 && !m_undoStack.empty();
}

bool ZVUndoManager::canRedo() const
{
    return m_state == State::Idle && m_level == 0 && !m_redoStack.empty();
}

QString ZVUndoManager::undoActionName() const
{
    return m_undoStack.empty() ? QString() : m_undoStack.back().actionName;
}

QString ZVUndoManager::redoActionName() const
{
    return m_redoStack.empty() ? QString() : m_redoStack.back().actionName;
}

void ZVUndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    if (m_open)
        m_open->operations.clear();
}

void ZVUndoManager::removeAllActionsWithTarget(const void *target)
{
    const auto onTarget = [target](const Operation &op) { return op.target == target; };
    const auto prune = [&](std::vector<Group> &stack) {
        for (Group &g : stack)
            std::erase_if(g.operations, onTarget);
        std::erase_if(stack, [](const Group &g) { return g.operations.empty(); });
    };
    prune(m_undoStack);
    prune(m_redoStack);
    if (m_open)
        std::erase_if(m_open->operations, onTarget);
}

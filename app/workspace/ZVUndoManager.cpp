/*
 * Keeps undo and redo as two stacks of groups, with at most one group open at a time.
 * Registrations collect in the open group, and closing the outermost level pushes it onto the
 * stack that the current state selects. Running a step opens a group around its operations, so
 * whatever they register becomes the inverse step. Inverses that arrive later are matched to their
 * group by reservation number, and while any is outstanding neither undo nor redo runs.
 */
#include "ZVUndoManager.h"

#include "VLNotificationCenter.h"

#include <algorithm>
#include <utility>

const QString ZVUndoManager::kDidUndoNotification = QStringLiteral("ZVUndoManagerDidUndoChangeNotification");
const QString ZVUndoManager::kDidRedoNotification = QStringLiteral("ZVUndoManagerDidRedoChangeNotification");

// Idle and Redoing both lead to the undo stack; only an undo feeds the redo stack.
std::vector<ZVUndoManager::Group> &ZVUndoManager::destination()
{
    return m_state == State::Undoing ? m_redoStack : m_undoStack;
}

void ZVUndoManager::beginUndoGrouping()
{
    // Inner begins only raise the level, so their operations join the group already open.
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
    // A group without operations is still pushed while it awaits an inverse, which holds its place
    // in the history.
    if (!group.isEmpty())
        destination().push_back(std::move(group));
    return true;
}

void ZVUndoManager::record(const void *target, const QString &selector, const QByteArray &argument,
                           Perform perform)
{
    // A plain registration starts a new branch of history: what was undone can no
    // longer be redone on top of it.
    if (m_state == State::Idle) {
        // A redo step still waiting for its inverse goes too: nothing waits for it then.
        for (const Group &g : m_redoStack)
            m_awaiting -= g.awaiting;
        m_redoStack.clear();
    }
    // While a step runs the level is at least 1, so its operations' registrations gather in one
    // inverse step instead of forming one each.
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
    // With no group open the name goes to the newest step on the stack, and is dropped when that
    // stack is empty.
    std::vector<Group> &stack = destination();
    if (!stack.empty())
        stack.back().actionName = name;
}

quint64 ZVUndoManager::deferInverse()
{
    if (m_state == State::Idle || !m_open)
        return 0;
    // Operations of one step share a number but each raises the count: two deferrals return the
    // same reservation and need two completions.
    if (m_open->reservation == 0)
        m_open->reservation = ++m_lastReservation;
    ++m_open->awaiting;
    ++m_awaiting;
    return m_open->reservation;
}

void ZVUndoManager::complete(quint64 reservation, std::vector<Operation> ops)
{
    if (reservation == 0)
        return;
    const auto append = [&ops](Group &group) {
        for (Operation &op : ops)
            group.operations.push_back(std::move(op));
    };
    // Completed before the step returned (its work needed no wait): the open group.
    if (m_open && m_open->reservation == reservation && m_open->awaiting > 0) {
        append(*m_open);
        --m_awaiting;
        if (--m_open->awaiting == 0)
            m_open->reservation = 0;
        return;
    }
    // The group was closed meanwhile: a deferred undo waits on the redo stack, a deferred redo on
    // the undo stack.
    for (std::vector<Group> *stack : {&m_undoStack, &m_redoStack}) {
        for (auto it = stack->begin(); it != stack->end(); ++it) {
            if (it->reservation != reservation || it->awaiting == 0)
                continue;
            append(*it);
            --m_awaiting;
            if (--it->awaiting == 0) {
                it->reservation = 0;
                // Nothing was recorded by any completion, so the step goes. Erasing invalidates
                // the iterator, hence the return straight after.
                if (it->isEmpty())
                    stack->erase(it);
            }
            return;
        }
    }
}

bool ZVUndoManager::runTopStep(State state)
{
    std::vector<Group> &from = state == State::Undoing ? m_undoStack : m_redoStack;
    // A step still waiting for its inverse holds the history where it is.
    if (m_state != State::Idle || m_level > 0 || m_awaiting > 0 || from.empty())
        return false;
    // Taken off the stack first: an operation may clear the history while it runs.
    Group step = std::move(from.back());
    from.pop_back();

    m_state = state;
    // Opened after the state is set, and closed before it returns to Idle, so that the inverse
    // lands on the opposite stack and leaves the redo stack uncleared.
    beginUndoGrouping();
    // Operations recorded as A, B, C run as C, B, A, each undoing its change on the state the
    // later ones have restored. A false result, such as from a vanished target, does not stop the
    // rest.
    for (auto it = step.operations.rbegin(); it != step.operations.rend(); ++it)
        it->perform(it->selector, it->argument);
    // The inverse keeps the step's name unless an operation named it itself.
    if (m_open && m_open->actionName.isEmpty())
        m_open->actionName = step.actionName;
    endUndoGrouping();
    m_state = State::Idle;

    // Posted once the state is Idle again, so observers see the finished history.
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
    return m_state == State::Idle && m_level == 0 && m_awaiting == 0 && !m_undoStack.empty();
}

bool ZVUndoManager::canRedo() const
{
    return m_state == State::Idle && m_level == 0 && m_awaiting == 0 && !m_redoStack.empty();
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
    // Reservations still out then complete nothing.
    m_awaiting = 0;
    // The group itself stays open, so the caller's pending end still matches its begin; left
    // empty, it then makes no step.
    if (m_open) {
        m_open->operations.clear();
        m_open->reservation = 0;
        m_open->awaiting = 0;
    }
}

void ZVUndoManager::removeAllActionsWithTarget(const void *target)
{
    const auto onTarget = [target](const Operation &op) { return op.target == target; };
    const auto prune = [&](std::vector<Group> &stack) {
        for (Group &g : stack)
            std::erase_if(g.operations, onTarget);
        // A step awaiting an inverse does not count as empty and survives the pruning, so its
        // completion still finds it.
        std::erase_if(stack, [](const Group &g) { return g.isEmpty(); });
    };
    prune(m_undoStack);
    prune(m_redoStack);
    if (m_open)
        std::erase_if(m_open->operations, onTarget);
}

// The workspace's undo history: stacks of named groups of recorded operations.
//
// A recorded operation is (target, selector name, argument bytes). The target is held
// weakly: a step whose target has gone does nothing. The selector reaches code only
// through VLSelectorRegistry<Target, void(const QByteArray &)>, so an undo record never
// carries a function of its own.
//
// Main thread only. Groups are opened and closed by the caller; nothing groups by
// event. A registration outside any group forms a group of its own. What is registered
// while undoing becomes the redo step, while redoing the next undo step; any other
// registration clears the redo stack.
#pragma once

#include "VLRegistry.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class ZVUndoManager {
public:
    // Posted through VLNotificationCenter with the manager as sender, after the step ran.
    static const QString kDidUndoNotification;
    static const QString kDidRedoNotification;

    ZVUndoManager() = default;
    ZVUndoManager(const ZVUndoManager &) = delete;
    ZVUndoManager &operator=(const ZVUndoManager &) = delete;

    // Groups nest; only the outermost pair makes a step. An end without a begin is
    // ignored and answers false. A group that recorded nothing leaves no step.
    void beginUndoGrouping();
    bool endUndoGrouping();
    int groupingLevel() const { return m_level; }

    // Records `selector` on `target` with `argument`. A QObject target is watched with
    // QPointer, a shared one with weak_ptr; a null target records nothing.
    template <class Target>
    void registerUndo(Target *target, const QString &selector, const QByteArray &argument)
    {
        static_assert(std::is_base_of_v<QObject, Target>, "a raw target must be a QObject");
        if (!target)
            return;
        QPointer<Target> weak(target);
        record(target, selector, argument, [weak](const QString &name, const QByteArray &arg) {
            Target *t = weak.data();
            return t && Selectors<Target>::perform(name, *t, arg);
        });
    }
    template <class Target>
    void registerUndo(const std::shared_ptr<Target> &target, const QString &selector,
                      const QByteArray &argument)
    {
        if (!target)
            return;
        std::weak_ptr<Target> weak(target);
        record(target.get(), selector, argument, [weak](const QString &name, const QByteArray &arg) {
            const std::shared_ptr<Target> t = weak.lock();
            return t && Selectors<Target>::perform(name, *t, arg);
        });
    }

    // Names the open group, or else the step that registrations last went to.
    void setActionName(const QString &name);

    // Runs the top step's operations, latest first. Refused (false) with nothing to
    // undo, inside an open group, or while a step is running.
    bool undo();
    bool redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }
    QString undoActionName() const;
    QString redoActionName() const;

    // Drops every step (and whatever the open group holds so far).
    void removeAllActions();
    // Drops the operations on `target`, and steps left empty by that.
    void removeAllActionsWithTarget(const void *target);

private:
    template <class Target>
    using Selectors = VLSelectorRegistry<Target, void(const QByteArray &)>;
    using Perform = std::function<bool(const QString &, const QByteArray &)>;

    struct Operation {
        const void *target = nullptr; // identity only, never dereferenced
        QString selector;
        QByteArray argument;
        Perform perform;
    };
    struct Group {
        QString actionName;
        std::vector<Operation> operations;
    };
    enum class State { Idle, Undoing, Redoing };

    void record(const void *target, const QString &selector, const QByteArray &argument, Perform perform);
    bool runTopStep(State state);
    std::vector<Group> &destination();

    std::vector<Group> m_undoStack;
    std::vector<Group> m_redoStack;
    std::optional<Group> m_open;
    int m_level = 0;
    State m_state = State::Idle;
};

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
// registration clears the redo stack. An undo or redo whose inverse is only known later
// reserves its place (deferInverse) and completes it when its work is done.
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
#include <utility>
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
        if (target)
            record(target, selector, argument, performerOf(target));
    }
    template <class Target>
    void registerUndo(const std::shared_ptr<Target> &target, const QString &selector,
                      const QByteArray &argument)
    {
        if (target)
            record(target.get(), selector, argument, performerOf(target));
    }

    // An operation whose work goes on after it returns (files switched on the work
    // thread) reserves the place of its inverse: the step then made keeps its place in
    // the history, waiting, and undo and redo are refused until every reservation is
    // completed. Answers 0 (nothing reserved) outside an undo or redo.
    quint64 deferInverse();
    // Completes a reservation with `selector` on `target`; an empty selector or a null
    // target records nothing, and a step left with nothing goes. A reservation whose step
    // was dropped meanwhile (removeAllActions) does nothing.
    template <class Target>
    void completeInverse(quint64 reservation, Target *target, const QString &selector, const QByteArray &argument)
    {
        completeInverse(reservation, target, {{selector, argument}});
    }
    // The same with several operations (selector, argument), run latest first as those of
    // any step; empty selectors are left out.
    template <class Target>
    void completeInverse(quint64 reservation, Target *target,
                         const std::vector<std::pair<QString, QByteArray>> &operations)
    {
        std::vector<Operation> ops;
        for (const auto &[selector, argument] : operations)
            if (target && !selector.isEmpty())
                ops.push_back(Operation{target, selector, argument, performerOf(target)});
        complete(reservation, std::move(ops));
    }
    bool hasPendingInverse() const { return m_awaiting > 0; }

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
        // Spelled out: clang cannot default-construct a nested class with member
        // initialisers for the std::optional below before this class is complete.
        Group() : reservation(0), awaiting(0) {}
        QString actionName;
        std::vector<Operation> operations;
        quint64 reservation; // while inverses are awaited: their reservation
        int awaiting;
        bool isEmpty() const { return operations.empty() && awaiting == 0; }
    };
    enum class State { Idle, Undoing, Redoing };

    template <class Target> static Perform performerOf(Target *target)
    {
        static_assert(std::is_base_of_v<QObject, Target>, "a raw target must be a QObject");
        QPointer<Target> weak(target);
        return [weak](const QString &name, const QByteArray &arg) {
            Target *t = weak.data();
            return t && Selectors<Target>::perform(name, *t, arg);
        };
    }
    template <class Target> static Perform performerOf(const std::shared_ptr<Target> &target)
    {
        std::weak_ptr<Target> weak(target);
        return [weak](const QString &name, const QByteArray &arg) {
            const std::shared_ptr<Target> t = weak.lock();
            return t && Selectors<Target>::perform(name, *t, arg);
        };
    }

    void record(const void *target, const QString &selector, const QByteArray &argument, Perform perform);
    bool runTopStep(State state);
    std::vector<Group> &destination();
    void complete(quint64 reservation, std::vector<Operation> ops);

    std::vector<Group> m_undoStack;
    std::vector<Group> m_redoStack;
    std::optional<Group> m_open;
    int m_level = 0;
    State m_state = State::Idle;
    quint64 m_lastReservation = 0;
    int m_awaiting = 0; // reservations not yet completed, over every step
};

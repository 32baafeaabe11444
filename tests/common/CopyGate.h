// Holds a run half-way through the copy of its n-th file (VLFileTesting's "copy" stage,
// on whichever thread copies) until the test lets it go, so that a test can look at the
// run, or press Stop, at a known point instead of racing it.
#pragma once

#include "VLFile.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

class CopyGate {
public:
    // Holds the copy of the `n`-th distinct destination path (from 1).
    explicit CopyGate(int n) : m_state(std::make_shared<State>())
    {
        VLFileTesting::setStageHook([state = m_state, n](const char *stage, const QString &path) {
            if (qstrcmp(stage, "copy") != 0)
                return 0;
            std::unique_lock guard(state->lock);
            if (state->copying.insert(path).second && int(state->copying.size()) == n) {
                state->reached = true;
                state->changed.notify_all();
                state->changed.wait(guard, [&] { return state->released; });
            }
            return 0;
        });
    }
    // Lets a held copy go and removes the hook.
    ~CopyGate()
    {
        release();
        VLFileTesting::setStageHook({});
    }
    CopyGate(const CopyGate &) = delete;
    CopyGate &operator=(const CopyGate &) = delete;

    // Whether the n-th copy is being held (or was).
    bool reached() const
    {
        std::lock_guard guard(m_state->lock);
        return m_state->reached;
    }
    void release()
    {
        {
            std::lock_guard guard(m_state->lock);
            m_state->released = true;
        }
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::set<QString> copying;
        bool reached = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

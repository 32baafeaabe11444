// ZVRunRegistry: the runs under way (workflows on the work thread or on main, analyses),
// each with its tag, its stop code and the "Undo Enabled" setting it started with; and
// which of them the interface shows.
//
// Usage: main asks for a tag when a run is asked for (beginRun), before the run is
// queued; the run's thread takes the run's entry as the run starts (startRun) and hands
// it to everything that answers progress (the action, ZVEntryProgress), so a stop code
// is always read from the run's own entry, never from a setting shared between runs.
// The run counts as under way until its end reaches main (endRun), also when it was
// dropped before it started.
//
// Threads:
// - Main only: beginRun, runBegan, endRun, shownRun.
// - Any thread: startRun, run, stopCodeOfRun, setStopCodeOfRun, cancelAll, undoEnabledOfRun,
//   isWorking. A ZVRun's stop code is a relaxed atomic: main writes it, the run's thread
//   reads it at every progress call without a lock.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Names one run, from 1; 0 is "no run".
using ZVRunTag = quint64;

// The progress stop codes.
namespace ZVStopCode {
inline constexpr int32_t kGoOn = -1002;
inline constexpr int32_t kStop = -1000;
inline constexpr int32_t kCancel = -1001;
} // namespace ZVStopCode

// One run's entry in the registry. The registry and the run's thread share it; what the
// run's thread holds is const, so only main (through the registry) stops a run. A run
// made outside the registry (tests, tools) is never stopped unless its maker says so.
class ZVRun {
public:
    explicit ZVRun(ZVRunTag tag, bool undoEnabled = false) : m_tag(tag), m_undoEnabled(undoEnabled) {}
    ZVRun(const ZVRun &) = delete;
    ZVRun &operator=(const ZVRun &) = delete;

    ZVRunTag tag() const { return m_tag; }
    // ZVStopCode::kGoOn until Stop or Cancel (or quitting) reaches this run.
    int32_t stopCode() const { return m_stopCode.load(std::memory_order_relaxed); }
    void setStopCode(int32_t code) { m_stopCode.store(code, std::memory_order_relaxed); }
    // "Undo Enabled" as it was when the run started: its saves and its undo step follow
    // this, whatever the setting becomes meanwhile.
    bool undoEnabled() const { return m_undoEnabled.load(std::memory_order_relaxed); }

private:
    friend class ZVRunRegistry;
    const ZVRunTag m_tag;
    std::atomic<int32_t> m_stopCode{ZVStopCode::kGoOn};
    std::atomic<bool> m_undoEnabled;
};

using ZVRunHandle = std::shared_ptr<const ZVRun>;

class ZVRunRegistry {
public:
    // --- Main thread -----------------------------------------------------------------------
    // A new tag, under way (stop code "go on") until endRun.
    ZVRunTag beginRun();
    // The run's beginning has reached main: it is the one the interface shows from now on.
    void runBegan(ZVRunTag tag);
    // The run's end has reached main, or it was dropped before it ran. Another tag is
    // left alone; the shown run becomes the latest begun run still under way.
    void endRun(ZVRunTag tag);
    // The run whose progress the interface shows (begun, not ended); 0 for none.
    ZVRunTag shownRun() const { return m_shownRun; }

    // --- Any thread ------------------------------------------------------------------------
    // The run's thread as the run starts: fixes the run's undo setting and answers its
    // entry. A tag that is no longer under way (ended, or never begun) gets an entry of
    // its own that nobody stops.
    ZVRunHandle startRun(ZVRunTag tag, bool undoEnabled);
    // The entry of a run under way, or null.
    ZVRunHandle run(ZVRunTag tag) const;
    // kGoOn for a tag that is not under way.
    int32_t stopCodeOfRun(ZVRunTag tag) const;
    // Sets the code of a run under way; other tags are left alone (an ended run takes none).
    void setStopCodeOfRun(ZVRunTag tag, int32_t code);
    // Every run under way, queued ones too, gets the code (quitting cancels them all).
    void setStopCodeOfAll(int32_t code);
    bool undoEnabledOfRun(ZVRunTag tag) const;
    // Whether any run was asked for and has not yet ended on main.
    bool isWorking() const;

private:
    mutable std::mutex m_lock;
    std::map<ZVRunTag, std::shared_ptr<ZVRun>> m_runs; // m_lock
    ZVRunTag m_lastTag = 0;                            // main
    ZVRunTag m_shownRun = 0;                           // main
    std::vector<ZVRunTag> m_begunRuns;                 // main: begun, not ended, oldest first
};

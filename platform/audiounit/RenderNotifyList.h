// The render notifications of one unit: up to AudioUnit::kMaxRenderNotifications
// (callback, refCon) pairs that the render thread calls before and after each render.
//
// Threads: add() and remove() run on any thread, one at a time (a mutex); run() belongs
// to the render thread (one at a time, as a unit renders) and never locks, allocates or
// waits. When remove() returns, no render is still inside the callback it removed, so the
// caller may free the refCon at once.
#pragma once

#include "AudioUnitTypes.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace platform::audiounit {

class RenderNotifyList {
public:
    static constexpr int kCapacity = 16;

    // kParamErr for a null callback, kOutOfMemoryErr when every slot is taken; a pair
    // that is already there is kNoErr and stays one entry.
    OSStatus add(AURenderCallback proc, void *refCon);
    // kNoErr also for a pair that is not there. Waits (yielding) while a render on another
    // thread is still inside the removed callback; called from inside a notification of
    // this list, it does not wait for the one running on its own thread.
    OSStatus remove(AURenderCallback proc, void *refCon);

    // Calls every pair, each with its own copy of `flags`. Real-time safe.
    void run(uint32_t flags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames, AudioBufferList &ioData);

private:
    struct Slot {
        std::atomic<uint32_t> sequence{0};   // odd while being written
        std::atomic<AURenderCallback> proc{nullptr};
        std::atomic<void *> refCon{nullptr};
    };
    static void write(Slot &slot, AURenderCallback proc, void *refCon);
    static bool read(const Slot &slot, AURenderCallback &proc, void *&refCon);
    void waitForPassesReading();

    std::array<Slot, kCapacity> m_slots;
    std::mutex m_writeMutex;
    // Slots in use; changed under the write mutex.
    std::atomic<int> m_used{0};
    // Passes of run() over the slots: odd while one runs.
    std::atomic<uint64_t> m_passes{0};
    // The thread of the running pass (none between passes).
    std::atomic<std::thread::id> m_passThread{};
};

} // namespace platform::audiounit

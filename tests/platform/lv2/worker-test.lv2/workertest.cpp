// The worker probe (workertest.ttl): each run schedules one piece of work carrying a sequence
// number; the work answers it back after a short pause, so that a live host's worker lags.
// A restore schedules work of its own (a longer message). Work overlapping other work, an
// activation or a deactivation is counted: the host must keep them apart.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// The order gives the port indices: Scheduled is 2 and Restored 8, as in the tests'
// WorkerProbePort. PortCount must stay last, since it sizes the port array and bounds the loops.
enum Port { In, Out, Scheduled, Answered, InLine, Misdelivered, Ended, Overlapped, Restored, PortCount };

// Counters that work() or an activation touches are atomic, because they may run on another thread
// than run(). The plain ones belong to run(), workResponse() and endRun(), which the host calls in
// its render context.
struct Probe {
    const LV2_Worker_Schedule *schedule = nullptr;
    float *ports[PortCount]{};
    std::atomic<pthread_t> runThread{};
    std::atomic<bool> inRun{false};
    std::atomic<uint32_t> inLine{0};
    // `working` counts the work() calls in progress. `activations` only grows, so work() can tell
    // from two readings whether an activation or deactivation happened in between.
    std::atomic<uint32_t> working{0}, activations{0}, overlapped{0};
    uint32_t next = 0, expected = 0, scheduled = 0, answered = 0, misdelivered = 0, ended = 0,
             restored = 0;

    void report()
    {
        // The values follow the order of the enum from Scheduled on, so port p takes values[p -
        // Scheduled]: Ended, port 6, takes values[4].
        const float values[] = {float(scheduled), float(answered), float(inLine.load()),
                                float(misdelivered), float(ended), float(overlapped.load()),
                                float(restored)};
        for (int p = Scheduled; p < PortCount; ++p)
            if (ports[p])
                *ports[p] = values[p - Scheduled];
    }
};

LV2_Handle instantiate(const LV2_Descriptor *, double, const char *,
                       const LV2_Feature *const *features)
{
    const LV2_Worker_Schedule *schedule = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = static_cast<const LV2_Worker_Schedule *>(features[i]->data);
    // A host without the schedule feature gets no instance, so the other functions use `schedule`
    // without a check.
    if (!schedule)
        return nullptr;
    auto *probe = new Probe;
    probe->schedule = schedule;
    return probe;
}

void connect(LV2_Handle h, uint32_t port, void *data)
{
    if (port < PortCount)
        static_cast<Probe *>(h)->ports[port] = static_cast<float *>(data);
}

// Lingers so that work running beside it is likely seen.
void activateOrDeactivate(LV2_Handle h)
{
    auto *p = static_cast<Probe *>(h);
    // Checked before and after the pause, to catch both work already running and work that starts
    // during it. Work that spans the increment notices the changed count by itself.
    if (p->working.load())
        p->overlapped.fetch_add(1);
    p->activations.fetch_add(1);
    usleep(20);
    if (p->working.load())
        p->overlapped.fetch_add(1);
}

void run(LV2_Handle h, uint32_t frames)
{
    auto *p = static_cast<Probe *>(h);
    // Stored at each run, as the host may render from different threads over time; work() and
    // workResponse() compare their own thread with it.
    p->runThread.store(pthread_self());
    p->inRun.store(true);
    // In and Out may be the same buffer, which needs no copy.
    if (p->ports[In] && p->ports[Out] && p->ports[In] != p->ports[Out])
        std::memmove(p->ports[Out], p->ports[In], frames * sizeof(float));
    // The number advances only when the host accepts the work. If 5 is refused, the next run sends
    // 5 again, so a full queue leaves no gap that would look like a lost answer.
    const uint32_t sequence = p->next;
    if (p->schedule->schedule_work(p->schedule->handle, sizeof sequence, &sequence) ==
        LV2_WORKER_SUCCESS) {
        ++p->next;
        ++p->scheduled;
    }
    p->inRun.store(false);
    p->report();
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle rh, uint32_t size, const void *data)
{
    // fetch_add returns the count before this call, so anything but 0 means another piece of work
    // is still running.
    auto *p = static_cast<Probe *>(h);
    if (p->working.fetch_add(1) != 0)
        p->overlapped.fetch_add(1);
    const uint32_t activations = p->activations.load();
    // Work on the thread of the last run counts as in line and does not pause; elsewhere the pause
    // makes the worker lag.
    if (pthread_equal(pthread_self(), p->runThread.load()))
        p->inLine.fetch_add(1);
    else
        usleep(100);
    if (p->activations.load() != activations)
        p->overlapped.fetch_add(1);
    // The message goes back unchanged. `working` drops only after the answer is handed over, so
    // that step counts as work too.
    const LV2_Worker_Status status = respond(rh, size, data);
    p->working.fetch_sub(1);
    return status;
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void *data)
{
    auto *p = static_cast<Probe *>(h);
    // The size tells the two messages apart: 8 bytes come from restore(), 4 from run(). Restore
    // answers stay out of the sequence check.
    if (size == sizeof(uint64_t)) {
        ++p->restored;
        return LV2_WORKER_SUCCESS;
    }
    // An answer of any other size keeps this value, which does not match the expected number in a
    // test's short sequence.
    uint32_t sequence = ~0u;
    if (size == sizeof sequence)
        std::memcpy(&sequence, data, sizeof sequence);
    if (sequence != p->expected || p->inRun.load() ||
        !pthread_equal(pthread_self(), p->runThread.load()))
        ++p->misdelivered;
    // Continues from what arrived, so one gap counts once: with 4 expected and 6 received,
    // misdelivered grows by one and 7 is expected next.
    p->expected = sequence + 1;
    ++p->answered;
    return LV2_WORKER_SUCCESS;
}

// Reports again because answers arrive after run() has written the ports; without this they would
// show one cycle late.
LV2_Worker_Status endRun(LV2_Handle h)
{
    auto *p = static_cast<Probe *>(h);
    ++p->ended;
    p->report();
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle, LV2_State_Store_Function, LV2_State_Handle, uint32_t,
                      const LV2_Feature *const *)
{
    return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function, LV2_State_Handle, uint32_t,
                         const LV2_Feature *const *)
{
    auto *p = static_cast<Probe *>(h);
    // Only the width matters: workResponse() knows a restore by its 8 bytes and does not read the
    // value.
    const uint64_t message = 0;
    return p->schedule->schedule_work(p->schedule->handle, sizeof message, &message) ==
                   LV2_WORKER_SUCCESS
               ? LV2_STATE_SUCCESS
               : LV2_STATE_ERR_UNKNOWN;
}

const void *extensionData(const char *uri)
{
    // Static, since the host keeps using the returned pointers after this call.
    static const LV2_Worker_Interface worker = {work, workResponse, endRun};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0)
        return &worker;
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

void cleanup(LV2_Handle h)
{
    delete static_cast<Probe *>(h);
}

const LV2_Descriptor descriptor = {"urn:velmora:zarvo:test:worker",
                                   instantiate,
                                   connect,
                                   activateOrDeactivate,
                                   run,
                                   activateOrDeactivate,
                                   cleanup,
                                   extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    // A null descriptor ends the host's enumeration after the one plug-in.
    return index == 0 ? &descriptor : nullptr;
}

// The worker probe (workertest.ttl): each run schedules one piece of work carrying a sequence
// number; the work answers it back after a short pause, so that a live host's worker lags.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

enum Port { In, Out, Scheduled, Answered, InLine, Misdelivered, Ended, PortCount };

struct Probe {
    const LV2_Worker_Schedule *schedule = nullptr;
    float *ports[PortCount]{};
    std::atomic<pthread_t> runThread{};
    std::atomic<bool> inRun{false};
    std::atomic<uint32_t> inLine{0};
    uint32_t next = 0, expected = 0, scheduled = 0, answered = 0, misdelivered = 0, ended = 0;

    void report()
    {
        const float values[] = {float(scheduled), float(answered), float(inLine.load()),
                                float(misdelivered), float(ended)};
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

void run(LV2_Handle h, uint32_t frames)
{
    auto *p = static_cast<Probe *>(h);
    p->runThread.store(pthread_self());
    p->inRun.store(true);
    if (p->ports[In] && p->ports[Out] && p->ports[In] != p->ports[Out])
        std::memmove(p->ports[Out], p->ports[In], frames * sizeof(float));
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
    auto *p = static_cast<Probe *>(h);
    if (pthread_equal(pthread_self(), p->runThread.load()))
        p->inLine.fetch_add(1);
    else
        usleep(100);
    return respond(rh, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void *data)
{
    auto *p = static_cast<Probe *>(h);
    uint32_t sequence = ~0u;
    if (size == sizeof sequence)
        std::memcpy(&sequence, data, sizeof sequence);
    if (sequence != p->expected || p->inRun.load() ||
        !pthread_equal(pthread_self(), p->runThread.load()))
        ++p->misdelivered;
    p->expected = sequence + 1;
    ++p->answered;
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status endRun(LV2_Handle h)
{
    auto *p = static_cast<Probe *>(h);
    ++p->ended;
    p->report();
    return LV2_WORKER_SUCCESS;
}

const void *extensionData(const char *uri)
{
    static const LV2_Worker_Interface worker = {work, workResponse, endRun};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

void cleanup(LV2_Handle h)
{
    delete static_cast<Probe *>(h);
}

const LV2_Descriptor descriptor = {"urn:velmora:zarvo:test:worker",
                                   instantiate,
                                   connect,
                                   nullptr,
                                   run,
                                   nullptr,
                                   cleanup,
                                   extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

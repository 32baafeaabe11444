/*
 * Runs an LV2 plug-in as an effect unit, with port indices serving as parameter IDs. Initialize
 * makes the instances and connects their ports, Render feeds them a slice at a time, and Cleanup
 * saves their state as text for the next Initialize. The instances' control ports point into the
 * one m_controls array, which Render fills from the parameters before a run and copies back to
 * them, for output ports, after it. Calls on lilv's world take the shared world's lock, while
 * Reset, state saves and restores hold the worker thread out of the plug-in.
 */
#include "LV2Unit.h"

#include "LV2Worker.h"
#include "LV2World.h"
#include "VLApplicationLog.h"
#include "VLValue.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace platform::lv2 {

using namespace audiounit;

namespace {

const QString kDomain = QStringLiteral("LV2");
constexpr const char *kStateURI = "urn:velmora:zarvo:state";
// What the worker's requests and responses waiting at one time may hold, each way.
constexpr size_t kWorkerRingCapacity = 1 << 16;

// The handle is the address of the unit's URI, set in Instance::setUp, so that log lines name
// their plug-in. The message type is ignored: errors and traces are both logged as info.
int logVPrintf(LV2_Log_Handle handle, LV2_URID, const char *format, va_list args)
{
    char text[1024];
    // Text past 1023 bytes is cut, but n is still the length the whole message would have had, as
    // printf callers expect.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    const auto *uri = static_cast<const QByteArray *>(handle);
    VL_LOG_INFO(kDomain, nullptr, QStringLiteral("%1: %2").arg(QString::fromUtf8(*uri), QString::fromUtf8(text).trimmed()));
    return n;
}

int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = logVPrintf(handle, type, format, args);
    va_end(args);
    return n;
}

// Plug-in libraries stay loaded for the process once instantiated: a library unloaded with
// its last instance would take along what it left behind (threads, exit handlers), and
// leak reports could no longer name it.
void keepLibraryLoaded(const LilvPlugin *plugin)
{
    const LilvNode *library = lilv_plugin_get_library_uri(plugin);
    char *path = library ? lilv_file_uri_parse(lilv_node_as_uri(library), nullptr) : nullptr;
    // RTLD_NOLOAD finds a library only if it is already in the process, so this call has to follow
    // a successful instantiation. RTLD_NODELETE then marks the loaded library, and the handle is
    // deliberately not closed.
    if (path)
        dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    lilv_free(path);
}

// The instance whose live run this thread is in: its schedule_work queues for the worker
// thread. Any other caller (an offline run, a restore on main) does the work in line, so no
// thread but the render thread ever writes the requests.
thread_local const void *t_liveRun = nullptr;

} // namespace

// One instance of the plug-in with the features it was given (which must outlive it).
struct LV2Unit::Instance {
    LilvInstance *instance = nullptr;
    const LV2_Worker_Interface *worker = nullptr;
    // The options point at these three members and schedule.handle points at the Instance itself,
    // so an Instance must not move once set up. The unit holds each one by unique_ptr for that
    // reason.
    int32_t minBlock = 1, maxBlock = 0;
    float rate = 0;
    LV2_Options_Option options[5]{};
    LV2_Log_Log log{};
    LV2_Worker_Schedule schedule{};
    LV2_Feature features[7]{};
    const LV2_Feature *featureList[8]{};
    // Words of 64 bits give the 8-byte alignment that atoms need. The plug-in holds the address of
    // each buffer, so none may be resized after its port is connected.
    std::vector<std::vector<uint64_t>> atoms;   // per port (empty for other ports)
    // The worker: in line (offline, and outside live runs), else requests to the unit's
    // thread. Responses wait in their ring for the run thread either way; its one writer is
    // the worker thread or, while that is paused or absent, whoever works in line.
    WorkerThread *thread = nullptr;
    std::unique_ptr<WorkerRing> requests, responses;
    std::vector<uint8_t> requestMessage, responseMessage;   // one message each, read out

    // A live instance must be deactivated before this, which freeInstances does. One dropped by a
    // failed Initialize was not activated yet, and one that failed to instantiate is null.
    ~Instance()
    {
        if (instance)
            lilv_instance_free(instance);
    }

    // Has to run before instantiation, because featureList is passed to it. The plug-in may keep
    // these pointers, so everything they lead to lives in the Instance, the unit or the shared
    // URID map.
    void setUp(URIDMap &urids, const QByteArray *uri, double sampleRate, uint32_t maxFrames)
    {
        rate = float(sampleRate);
        maxBlock = int32_t(maxFrames);
        const LV2_URID floatType = urids.map(LV2_ATOM__Float), intType = urids.map(LV2_ATOM__Int);
        options[0] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
                      &minBlock};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
                      &maxBlock};
        options[3] = {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
                      intType, &maxBlock};
        // A zeroed entry ends the options, as a null pointer ends featureList below.
        options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        log.handle = const_cast<QByteArray *>(uri);
        log.printf = logPrintf;
        log.vprintf = logVPrintf;
        schedule.handle = this;
        schedule.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t size, const void *data) {
            auto *self = static_cast<Instance *>(h);
            // A plug-in that schedules work while it is being instantiated ends up here: worker
            // and the rings are set only afterwards, by setUpWorker.
            if (!self->worker || !self->worker->work || !self->responses)
                return LV2_WORKER_ERR_UNKNOWN;
            // Both conditions are needed for queuing: the call comes from this instance's own live
            // run, and there is a thread to serve it. In line, work() calls respond before
            // schedule_work returns, and the answer waits in the ring until the next delivery.
            if (t_liveRun != self || !self->thread)
                return self->worker->work(lilv_instance_get_handle(self->instance), respond, self, size, data);
            // When the ring is full the plug-in is told so, and the thread is not woken for a
            // request that was not stored.
            if (!self->requests->write(size, data))
                return LV2_WORKER_ERR_NO_SPACE;
            self->thread->wake();
            return LV2_WORKER_SUCCESS;
        };
        features[0] = {LV2_URID__map, urids.mapFeature()};
        features[1] = {LV2_URID__unmap, urids.unmapFeature()};
        features[2] = {LV2_OPTIONS__options, options};
        features[3] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        features[4] = {LV2_LOG__log, &log};
        features[5] = {LV2_WORKER__schedule, &schedule};
        features[6] = {LV2_STATE__loadDefaultState, nullptr};
        for (int i = 0; i < 7; ++i)
            featureList[i] = &features[i];
        featureList[7] = nullptr;
    }

    // After instantiation: the rings, when the plug-in has a worker.
    void setUpWorker()
    {
        // Extension data comes from the instance, so it can be asked for only after instantiation.
        // Without a worker the rings stay null, which the methods below check.
        worker = static_cast<const LV2_Worker_Interface *>(
            lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
        if (!worker)
            return;
        requests = std::make_unique<WorkerRing>(kWorkerRingCapacity);
        responses = std::make_unique<WorkerRing>(kWorkerRingCapacity);
        // Each buffer is as large as its ring, so a message that fitted the ring fits the buffer
        // too, and reading one out needs no allocation during a run.
        requestMessage.assign(requests->capacity(), 0);
        responseMessage.assign(responses->capacity(), 0);
    }

    // The worker's answer, kept for the run thread.
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void *data)
    {
        auto *self = static_cast<Instance *>(h);
        return self->responses->write(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }

    // On the worker thread: every request queued so far.
    void serveRequests()
    {
        if (!requests)
            return;
        LV2_Handle handle = lilv_instance_get_handle(instance);
        uint32_t size = 0;
        // The ring is read until empty, so several requests may be served by one wake.
        while (requests->read(size, requestMessage.data()))
            worker->work(handle, respond, this, size, requestMessage.data());
    }

    // Hands the waiting answers to the plug-in on the thread that runs it. They are read out even
    // if the plug-in has no work_response; otherwise they would pile up until the ring was full.
    void deliverResponses()
    {
        if (!worker || !responses)
            return;
        LV2_Handle handle = lilv_instance_get_handle(instance);
        uint32_t size = 0;
        while (responses->read(size, responseMessage.data()))
            if (worker->work_response)
                worker->work_response(handle, size, responseMessage.data());
    }

    // One run: live, the responses that came back since the last run go in first; in line,
    // those of this run's work after it. Work scheduled from end_run, live, is queued too: done
    // in line it would write the responses beside the worker thread.
    void run(uint32_t frames, bool live)
    {
        if (live) {
            // Set before the responses go in, so that work the plug-in schedules from
            // work_response is queued as well, not done on the render thread.
            t_liveRun = this;
            deliverResponses();
        }
        lilv_instance_run(instance, frames);
        // Work scheduled from work_response is done in line here, and its answers land in the ring
        // being read, so the same loop delivers them too.
        if (!live)
            deliverResponses();
        if (worker && worker->end_run)
            worker->end_run(lilv_instance_get_handle(instance));
        // Cleared last, after end_run. From here on, a call from this thread outside a live run,
        // such as a state restore, does its work in line.
        t_liveRun = nullptr;
    }
};

LV2Unit::LV2Unit(ComponentInstance *instance, const QByteArray &uri, const QByteArray &bundle)
    : AUEffectBase(instance, false)
    , m_uri(uri)
    , m_bundle(bundle)
{
    // Comes before the first use of the shared world and pairs with unitGone() in the destructor.
    // If info() gives null, the unit remains but lists no parameters and refuses to initialize.
    SharedWorld::shared().unitMade();
    m_info = SharedWorld::shared().info(uri, bundle);
}

LV2Unit::~LV2Unit()
{
    // The instances go before unitGone(), since freeing them still uses the shared world.
    freeInstances();
    SharedWorld::shared().unitGone();
}

void LV2Unit::PostConstructor()
{
    AUEffectBase::PostConstructor();
    if (!m_info)
        return;
    // One slot per port, whatever its kind, so that a port index is also an index here. Initialize
    // gives the plug-in the addresses of these slots, so the vector must not be resized while
    // instances exist.
    m_controls.assign(m_info->ports.size(), 0.0f);
    for (size_t i = 0; i < m_info->ports.size(); ++i) {
        const PortInfo &p = m_info->ports[i];
        if (p.kind == PortInfo::ControlIn || p.kind == PortInfo::ControlOut) {
            // IDs may have gaps: with audio on ports 0 and 1 and a control on port 2, the only
            // parameter has ID 2.
            Globals()->SetParameter(AudioUnitParameterID(i), p.defaultValue);
            m_controls[i] = p.defaultValue;
        }
    }
}

bool LV2Unit::isControlInput(AudioUnitParameterID id) const
{
    return m_info && id < m_info->ports.size() && m_info->ports[id].kind == PortInfo::ControlIn;
}

std::vector<ChannelInfo> LV2Unit::SupportedNumChannels()
{
    // An empty list names no fixed layout. With one audio input Initialize makes an instance per
    // channel, and with none the sound passes through, so both take any channel count that is
    // equal on input and output. A plug-in with two inputs gives {2, 2}.
    if (!m_info || m_info->audioIns <= 1)
        return {};
    return {ChannelInfo{int16_t(m_info->audioIns), int16_t(m_info->audioOuts)}};
}

std::vector<AudioUnitParameterID> LV2Unit::GetParameterList(AudioUnitScope scope)
{
    std::vector<AudioUnitParameterID> ids;
    if (scope != kScopeGlobal || !m_info)
        return ids;
    for (size_t i = 0; i < m_info->ports.size(); ++i)
        if (m_info->ports[i].kind == PortInfo::ControlIn || m_info->ports[i].kind == PortInfo::ControlOut)
            ids.push_back(AudioUnitParameterID(i));
    return ids;
}

OSStatus LV2Unit::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, ParameterInfo &info)
{
    if (scope != kScopeGlobal || !m_info || id >= m_info->ports.size())
        return kInvalidParameterErr;
    const PortInfo &p = m_info->ports[id];
    // An ID within range may still be the index of an audio or atom port, which is no parameter.
    if (p.kind != PortInfo::ControlIn && p.kind != PortInfo::ControlOut)
        return kInvalidParameterErr;
    info.name = p.name;
    info.unit = p.unit;
    info.minValue = p.minValue;
    info.maxValue = p.maxValue;
    info.defaultValue = p.defaultValue;
    info.flags = kParameterFlagIsReadable | (p.kind == PortInfo::ControlIn ? kParameterFlagIsWritable : 0);
    return kNoErr;
}

QVariantList LV2Unit::scalePoints(AudioUnitParameterID id) const
{
    QVariantList points;
    if (!m_info || id >= m_info->ports.size())
        return points;
    const PortInfo &p = m_info->ports[id];
    // Stops at the shorter list: three labels with two values give two points, so a label without
    // a value is not shown.
    for (qsizetype i = 0; i < p.labels.size() && size_t(i) < p.labelValues.size(); ++i)
        points.append(QVariantMap{{QStringLiteral("label"), p.labels[i]},
                                  {QStringLiteral("value"), double(p.labelValues[size_t(i)])}});
    return points;
}

OSStatus LV2Unit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                               uint32_t bufferOffsetFrames)
{
    if (scope == kScopeGlobal && m_info && id < m_info->ports.size() &&
        m_info->ports[id].kind == PortInfo::ControlOut)
        return kInvalidParameterErr;   // the plug-in writes its outputs
    // NaN and infinity would go straight to the plug-in through m_controls. Finite values outside
    // the port's range are not clamped here. State restores also come through this check, by way
    // of setPortValue.
    if (scope == kScopeGlobal && isControlInput(id) && !std::isfinite(value))
        return kInvalidParameterErr;
    return AUEffectBase::SetParameter(id, scope, element, value, bufferOffsetFrames);
}

double LV2Unit::GetLatency()
{
    // Frames to seconds: 480 frames at 48000 Hz give 0.01. The check avoids dividing by a rate
    // that is not set.
    return m_rate > 0 ? m_latencyFrames / m_rate : 0.0;
}

void LV2Unit::stopWorker()
{
    // The thread ends before the instances' pointers to it are cleared. With those null,
    // schedule_work does its work in line, so a plug-in whose state is saved after this can still
    // schedule work.
    m_worker.reset();
    for (auto &i : m_instances)
        i->thread = nullptr;
}

void LV2Unit::freeInstances()
{
    // The worker may be inside an instance's work(): joined before any instance goes.
    stopWorker();
    for (auto &i : m_instances)
        if (i->instance)
            lilv_instance_deactivate(i->instance);
    // Taken only for the freeing, which goes through lilv. The deactivation above calls the
    // plug-in alone.
    auto lock = SharedWorld::shared().lock();
    m_instances.clear();
}

OSStatus LV2Unit::Initialize()
{
    if (!m_info)
        return kFailedInitializationErr;
    const uint32_t channels = GetOutput(0)->NumberChannels();
    if (GetInput(0)->NumberChannels() != channels || channels == 0)
        return kFormatNotSupportedErr;
    if (m_info->audioIns > 1 && channels != m_info->audioIns)
        return kFormatNotSupportedErr;
    // A mono plug-in gets one instance per channel, so six channels make six instances. A plug-in
    // with more audio inputs, or with none, gets one instance for all channels.
    const uint32_t count = m_info->audioIns == 1 ? channels : 1;
    const uint32_t maxFrames = GetMaxFramesPerSlice();
    m_rate = GetSampleRate();
    // Mapped here and kept, so that runInstances needs no URID lookup on the render thread.
    m_sequenceURID = SharedWorld::shared().urids().map(LV2_ATOM__Sequence);
    m_chunkURID = SharedWorld::shared().urids().map(LV2_ATOM__Chunk);
    // m_silence feeds inputs that have no source, and m_scratch takes outputs nobody reads. All
    // instances share both. They hold maxFrames samples, so a slice must not be longer than that.
    m_silence.assign(maxFrames, 0.0f);
    m_scratch.assign(maxFrames, 0.0f);
    // The ports will point at these slots, so they need the current values before the latency runs
    // below, which do not go through Render.
    for (size_t i = 0; i < m_info->ports.size(); ++i)
        if (m_info->ports[i].kind == PortInfo::ControlIn)
            m_controls[i] = Globals()->GetParameter(AudioUnitParameterID(i));

    SharedWorld &shared = SharedWorld::shared();
    {
        auto lock = shared.lock();
        const LilvPlugin *plugin = shared.plugin(m_uri, m_bundle);
        for (uint32_t k = 0; k < count; ++k) {
            auto inst = std::make_unique<Instance>();
            inst->setUp(shared.urids(), &m_uri, m_rate, maxFrames);
            // An unknown plug-in takes the same way out as one that fails to instantiate.
            inst->instance = plugin ? lilv_plugin_instantiate(plugin, m_rate, inst->featureList) : nullptr;
            if (!inst->instance) {
                lock.unlock();
                VL_LOG_ERROR(kDomain, nullptr, QStringLiteral("%1 could not be instantiated").arg(QString::fromUtf8(m_uri)));
                m_instances.clear();
                return kFailedInitializationErr;
            }
            keepLibraryLoaded(plugin);
            inst->setUpWorker();
            inst->atoms.resize(m_info->ports.size());
            for (uint32_t i = 0; i < m_info->ports.size(); ++i) {
                const PortInfo &p = m_info->ports[i];
                void *where = nullptr;
                switch (p.kind) {
                case PortInfo::ControlIn:
                // no
                case PortInfo::ControlOut:
                    where = &m_controls[i];
                    break;
                case PortInfo::AtomIn:
                case PortInfo::AtomOut:
                    // Rounds bytes up to whole 8-byte words: a capacity of 100 gives 13 words, or
                    // 104 bytes.
                    inst->atoms[i].assign((p.atomCapacity + 7) / 8, 0);
                    where = inst->atoms[i].data();
                    break;
                case PortInfo::CVIn:
                case PortInfo::SideChainIn:
                    where = m_silence.data();
                    break;
                case PortInfo::CVOut:
                case PortInfo::SideChainOut:
                    where = m_scratch.data();
                    break;
                default:
                    break;   // audio: connected at each run
                }
                // A port of kind Other is connected to null explicitly. Audio ports have no
                // address yet either, but are left alone because they get one before each run.
                if (where || p.kind == PortInfo::Other)
                    lilv_instance_connect_port(inst->instance, i, where);
            }
            m_instances.push_back(std::move(inst));
        }
    }
    // One thread serves all instances. Its callback walks m_instances, so it starts only when the
    // vector is complete, and stopWorker has to end it before the vector changes.
    if (std::any_of(m_instances.begin(), m_instances.end(), [](const auto &i) { return i->worker != nullptr; })) {
        m_worker = std::make_unique<WorkerThread>([this] {
            for (auto &i : m_instances)
                i->serveRequests();
        });
        for (auto &i : m_instances)
            i->thread = m_worker.get();
    }
    // Restored once the rings and the thread are in place, since a restore may schedule work, and
    // before activation. The text was left by an earlier Cleanup or by a restore made while there
    // were no instances.
    if (!m_stateText.isEmpty())
        applyStateText(m_stateText);
    for (auto &i : m_instances)
        lilv_instance_activate(i->instance);
    // The latency is known after a run: one silent slice, then start afresh.
    if (m_info->latencyPort >= 0) {
        // Takes the output of these runs only. The audio ports still point at it afterwards, so
        // they must be connected again before the next run, as Render does.
        std::vector<float> out(maxFrames);
        for (auto &inst : m_instances) {
            for (uint32_t i = 0; i < m_info->ports.size(); ++i) {
                const auto kind = m_info->ports[i].kind;
                if (kind == PortInfo::AudioIn)
                    lilv_instance_connect_port(inst->instance, i, m_silence.data());
                else if (kind == PortInfo::AudioOut)
                    lilv_instance_connect_port(inst->instance, i, out.data());
            }
        }
        // A plug-in may move to its latency over a few runs (a delay line fading to its new
        // length): run until the value holds.
        float latency = -1.0f;
        // With readings of 0, 64, 128 and 128, the fourth run ends the loop and the latency is
        // 128. A value still moving after eight runs is taken as it last stood.
        for (int run = 0; run < 8; ++run) {
            // Not live, so work the plug-in schedules is done in line and can affect the next
            // reading without waiting for the thread.
            runInstances(maxFrames, false);
            const float now = m_controls[size_t(m_info->latencyPort)];
            if (now == latency)
                break;
            latency = now;
        }
        m_latencyFrames = std::max(0.0f, latency);
        for (auto &i : m_instances) {
            lilv_instance_deactivate(i->instance);
            lilv_instance_activate(i->instance);
        }
    }
    return kNoErr;
}

void LV2Unit::Cleanup()
{
    // Saving the state must not meet work() on the instance.
    stopWorker();
    // Has to come before the instances are freed, because the text is read from one of them. The
    // next Initialize gives it to the new ones.
    if (!m_instances.empty())
        m_stateText = currentStateText();
    freeInstances();
}

OSStatus LV2Unit::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    // The worker thread may be inside work() on one of these instances, and deactivating must not
    // overlap with that.
    const WorkerThread::Paused paused(m_worker.get());
    for (auto &i : m_instances) {
        lilv_instance_deactivate(i->instance);
        lilv_instance_activate(i->instance);
    }
    return AUEffectBase::Reset(scope, element);
}

void LV2Unit::runInstances(uint32_t frames, bool live)
{
    const LV2_URID sequence = m_sequenceURID, chunk = m_chunkURID;
    for (auto &inst : m_instances) {
        for (uint32_t i = 0; i < m_info->ports.size(); ++i) {
            const PortInfo &p = m_info->ports[i];
            // Makes the input an empty sequence: its size covers the body header alone, with no
            // events after it. Header and body take 16 bytes, which the port's buffer must at
            // least hold.
            if (p.kind == PortInfo::AtomIn) {
                auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(inst->atoms[i].data());
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = sequence;
                seq->body.unit = 0;
                seq->body.pad = 0;
            } else if (p.kind == PortInfo::AtomOut) {
                auto *atom = reinterpret_cast<LV2_Atom *>(inst->atoms[i].data());
                // Before a run, an output atom tells the plug-in how much room follows its 8-byte
                // header: a buffer of 104 bytes offers 96. The plug-in overwrites size and type
                // with what it wrote, so both are set again for each run.
                atom->size = uint32_t(inst->atoms[i].size() * 8 - sizeof(LV2_Atom));
                atom->type = chunk;
            }
        }
        inst->run(frames, live);
    }
}

OSStatus LV2Unit::Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AUInputElement *in = GetInput(0);
    AUOutputElement *out = GetOutput(0);
    if (!in || !out)
        return kInvalidElementErr;
    // Pulled before anything else is decided, since the pass-through below needs the input as
    // well.
    const OSStatus s = PullInput(0, ioActionFlags, timeStamp, frames);
    if (s != kNoErr)
        return s;
    AudioBufferList &input = in->GetBufferList();
    if (!m_info || m_instances.empty())
        return kUninitializedErr;
    // Bypassed, or a plug-in without audio (it only takes and sends events): the input passes.
    if ((IsBypassed() && m_info->enabledPort < 0) || m_info->audioOuts == 0)
        return out->SetBufferList(input) ? kNoErr : kFormatNotSupportedErr;
    AudioBufferList &output = out->GetBufferList();
    // Parameters reach the plug-in only here, so a change takes effect at the start of a slice.
    // All instances read the same slots.
    for (size_t i = 0; i < m_info->ports.size(); ++i)
        if (m_info->ports[i].kind == PortInfo::ControlIn)
            m_controls[i] = Globals()->GetParameter(AudioUnitParameterID(i));
    // Must follow the copy above, which would otherwise overwrite it. A plug-in with an enabled
    // port keeps running while bypassed and handles the bypass itself.
    if (m_info->enabledPort >= 0)
        m_controls[size_t(m_info->enabledPort)] = IsBypassed() ? 0.0f : 1.0f;
    // Also used for the outputs, which relies on the scan accepting only plug-ins with as many
    // audio outputs as inputs. Mono instance 3 gets channel 3; a single stereo instance gets
    // channels 0 and 1.
    const uint32_t perInstance = m_info->audioIns;
    for (uint32_t k = 0; k < m_instances.size(); ++k) {
        uint32_t inIndex = 0, outIndex = 0;
        LilvInstance *inst = m_instances[k]->instance;
        for (uint32_t i = 0; i < m_info->ports.size(); ++i) {
            const auto kind = m_info->ports[i].kind;
            if (kind == PortInfo::AudioIn) {
                const float *src = input.channel(k * perInstance + inIndex++);
                lilv_instance_connect_port(inst, i, const_cast<float *>(src ? src : m_silence.data()));
            } else if (kind == PortInfo::AudioOut) {
                float *dst = output.channel(k * perInstance + outIndex++);
                lilv_instance_connect_port(inst, i, dst ? dst : m_scratch.data());
            }
        }
    }
    // An offline render does its work in line, so its result does not depend on when the worker
    // thread gets to run.
    runInstances(frames, !IsOfflineRender());
    // The instances share these slots, so with several of them the value is the one written by the
    // last to run.
    for (size_t i = 0; i < m_info->ports.size(); ++i)
        if (m_info->ports[i].kind == PortInfo::ControlOut)
            Globals()->SetParameter(AudioUnitParameterID(i), m_controls[i]);
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Presets and state

OSStatus LV2Unit::GetPresets(std::vector<Preset> &presets) const
{
    presets.clear();
    if (!m_info)
        return kInvalidPropertyErr;
    for (size_t i = 0; i < m_info->presets.size(); ++i)
        presets.push_back(Preset{int32_t(i), m_info->presets[i].label});
    return kNoErr;
}

namespace {

// Passed through lilv to the two callbacks below. Only getPortValue reads `values`, so restores
// leave it null.
struct PortValues {
    LV2Unit *unit;
    const PluginInfo *info;
    std::vector<float> *values;
};

// Called by lilv for each port value in a state. The value is read only if its size matches its
// type; other types are skipped and the parameter keeps its value. It sets the parameter, not
// m_controls, so the plug-in sees it at the next Render.
void setPortValue(const char *symbol, void *userData, const void *value, uint32_t size, uint32_t type)
{
    auto *self = static_cast<PortValues *>(userData);
    URIDMap &urids = SharedWorld::shared().urids();
    float v = 0;
    if (type == urids.map(LV2_ATOM__Float) && size == sizeof(float))
        v = *static_cast<const float *>(value);
    else if (type == urids.map(LV2_ATOM__Double) && size == sizeof(double))
        v = float(*static_cast<const double *>(value));
    else if ((type == urids.map(LV2_ATOM__Int) || type == urids.map(LV2_ATOM__Bool)) && size == sizeof(int32_t))
        v = float(*static_cast<const int32_t *>(value));
    else if (type == urids.map(LV2_ATOM__Long) && size == sizeof(int64_t))
        v = float(*static_cast<const int64_t *>(value));
    else
        return;
    for (size_t i = 0; i < self->info->ports.size(); ++i)
        if (self->info->ports[i].kind == PortInfo::ControlIn && self->info->ports[i].symbol == symbol)
            self->unit->SetParameter(AudioUnitParameterID(i), kScopeGlobal, 0, v, 0);
}

const void *getPortValue(const char *symbol, void *userData, uint32_t *size, uint32_t *type)
{
    auto *self = static_cast<PortValues *>(userData);
    for (size_t i = 0; i < self->info->ports.size(); ++i) {
        if (self->info->ports[i].kind == PortInfo::ControlIn && self->info->ports[i].symbol == symbol) {
            *size = sizeof(float);
            *type = SharedWorld::shared().urids().map(LV2_ATOM__Float);
            // Points into the vector that currentStateText keeps alive during the save. m_controls
            // would not do: it holds the values of the last Render, with the bypass state in the
            // enabled port's slot.
            return &(*self->values)[i];
        }
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

} // namespace

OSStatus LV2Unit::NewFactoryPresetSet(const Preset &preset)
{
    if (!m_info || preset.presetNumber < 0 || size_t(preset.presetNumber) >= m_info->presets.size())
        return kInvalidPropertyValueErr;
    SharedWorld &shared = SharedWorld::shared();
    auto lock = shared.lock();
    LilvWorld *world = shared.world();
    if (!world)
        return kInvalidPropertyValueErr;
    LilvNode *node = lilv_new_uri(world, m_info->presets[size_t(preset.presetNumber)].uri.constData());
    // The preset's own data has to be loaded into the world before a state can be built from its
    // URI.
    lilv_world_load_resource(world, node);
    LilvState *state = lilv_state_new_from_world(world, shared.urids().mapFeature(), node);
    lilv_node_free(node);
    if (!state)
        return kInvalidPropertyValueErr;
    // Without instances only the control values can be applied; the rest of the preset needs a
    // plug-in to restore it into.
    if (m_instances.empty()) {
        PortValues values{this, m_info.get(), nullptr};
        lilv_state_emit_port_values(state, setPortValue, &values);
    } else {
        restoreInstances(state);
    }
    lilv_state_free(state);
    return kNoErr;
}

QByteArray LV2Unit::currentStateText()
{
    if (m_instances.empty() || !m_info)
        return m_stateText;
    SharedWorld &shared = SharedWorld::shared();
    std::vector<float> values(m_info->ports.size(), 0.0f);
    for (size_t i = 0; i < values.size(); ++i)
        if (m_info->ports[i].kind == PortInfo::ControlIn)
            values[i] = Globals()->GetParameter(AudioUnitParameterID(i));
    PortValues portValues{this, m_info.get(), &values};
    auto lock = shared.lock();
    const LilvPlugin *plugin = shared.plugin(m_uri, m_bundle);
    if (!plugin)
        return m_stateText;
    // The world's lock is taken first and the thread paused second, the same order as on the
    // restore paths.
    const WorkerThread::Paused paused(m_worker.get());
    // The first instance speaks for all: they share the control values, and a restore gives each
    // of them the same state. The flags ask the plug-in for plain data that can be moved to
    // another machine.
    LilvState *state = lilv_state_new_from_instance(plugin, m_instances.front()->instance,
                                                    shared.urids().mapFeature(), nullptr, nullptr, nullptr, nullptr,
                                                    getPortValue, &portValues,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                    m_instances.front()->featureList);
    if (!state)
        return m_stateText;
    char *text = lilv_state_to_string(shared.world(), shared.urids().mapFeature(), shared.urids().unmapFeature(),
                                      state, kStateURI, nullptr);
    lilv_state_free(state);
    // Copied before lilv's string is freed. If there is no string the result is empty, and
    // SaveState then leaves the entry out.
    const QByteArray out(text ? text : "");
    lilv_free(text);
    return out;
}

// The worker thread is kept out of work() meanwhile: a restore may do work in line, and
// its answers must not meet the worker's in the responses.
void LV2Unit::restoreInstances(const LilvStateImpl *state)
{
    PortValues values{this, m_info.get(), nullptr};
    const WorkerThread::Paused paused(m_worker.get());
    for (auto &i : m_instances)
        lilv_state_restore(state, i->instance, setPortValue, &values, 0, i->featureList);
}

bool LV2Unit::applyStateText(const QByteArray &text)
{
    // Kept unparsed until there are instances, so true here does not mean that the text is valid.
    // It is parsed at Initialize.
    if (m_instances.empty()) {
        m_stateText = text;
        return true;
    }
    SharedWorld &shared = SharedWorld::shared();
    auto lock = shared.lock();
    LilvWorld *world = shared.world();
    LilvState *state = world ? lilv_state_new_from_string(world, shared.urids().mapFeature(), text.constData())
                             : nullptr;
    if (!state)
        return false;
    const LilvNode *plugin = lilv_state_get_plugin_uri(state);
    // Compared before the state is freed, because the URI node belongs to it. A state that names
    // another plug-in, or none, is refused, and m_stateText keeps its old value.
    const bool ours = plugin && m_uri == lilv_node_as_uri(plugin);
    if (ours)
        restoreInstances(state);
    lilv_state_free(state);
    if (ours)
        m_stateText = text;
    return ours;
}

OSStatus LV2Unit::SaveState(QVariantMap &state)
{
    const OSStatus s = AUEffectBase::SaveState(state);
    if (s != kNoErr || !m_info)
        return s;
    state.insert(QStringLiteral("uri"), QString::fromUtf8(m_uri));
    QVariantMap controls;
    // Keyed by symbol and not by index, so that a value finds its port again even if the ports are
    // numbered differently.
    for (size_t i = 0; i < m_info->ports.size(); ++i)
        if (m_info->ports[i].kind == PortInfo::ControlIn)
            controls.insert(QString::fromUtf8(m_info->ports[i].symbol),
                            double(Globals()->GetParameter(AudioUnitParameterID(i))));
    state.insert(QStringLiteral("controls"), controls);
    const QByteArray text = currentStateText();
    if (!text.isEmpty())
        state.insert(QStringLiteral("state"), QString::fromUtf8(text));
    return kNoErr;
}

OSStatus LV2Unit::RestoreState(const QVariant &stateVariant)
{
    if (!VLValue::isDictionary(stateVariant) || !m_info)
        return kInvalidPropertyValueErr;
    const QVariantMap state = VLValue::toMap(stateVariant);
    // The URI and the type of the state text are checked before the base class restores anything,
    // so a mismatch leaves the unit as it was. Either entry may be missing.
    const QVariant uri = state.value(QStringLiteral("uri"));
    if (uri.isValid() && VLValue::toString(uri).toUtf8() != m_uri)
        return kInvalidPropertyValueErr;
    const QVariant text = state.value(QStringLiteral("state"));
    if (text.isValid() && !VLValue::isString(text))
        return kInvalidPropertyValueErr;
    const OSStatus s = AUEffectBase::RestoreState(stateVariant);
    if (s != kNoErr)
        return s;
    // A control that is missing or not a number keeps the value it had after the base restore. The
    // state text comes later, so its port values win over these.
    const QVariantMap controls = VLValue::toMap(state.value(QStringLiteral("controls")));
    for (size_t i = 0; i < m_info->ports.size(); ++i) {
        const QString symbol = QString::fromUtf8(m_info->ports[i].symbol);
        if (m_info->ports[i].kind == PortInfo::ControlIn && VLValue::isNumber(controls.value(symbol)))
            SetParameter(AudioUnitParameterID(i), kScopeGlobal, 0, float(VLValue::doubleForKey(controls, symbol)), 0);
    }
    if (text.isValid() && !applyStateText(VLValue::toString(text).toUtf8()))
        return kInvalidPropertyValueErr;
    return kNoErr;
}

OSStatus LV2Unit::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  uint32_t &dataSize, bool &writable)
{
    // For scale points, `element` carries the parameter ID. A parameter without points is passed
    // to the base class, as in GetProperty.
    if ((id == kPropertyLV2UI && scope == kScopeGlobal && m_info && !m_info->x11UIs.empty()) ||
        (id == kPropertyParameterScalePoints && scope == kScopeGlobal && !scalePoints(element).isEmpty())) {
        dataSize = sizeof(void *);
        writable = false;
        return kNoErr;
    }
    return AUEffectBase::GetPropertyInfo(id, scope, element, dataSize, writable);
}

OSStatus LV2Unit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              PropertyValue &value)
{
    if (id == kPropertyLV2UI && scope == kScopeGlobal && m_info && !m_info->x11UIs.empty()) {
        // Only the first X11 UI is offered, even if the plug-in names several.
        const UIInfo &ui = m_info->x11UIs.front();
        value = QVariant(QVariantMap{{QStringLiteral("uri"), QString::fromUtf8(ui.uri)},
                                     {QStringLiteral("binary"), QString::fromUtf8(ui.binary)},
                                     {QStringLiteral("bundle"), QString::fromUtf8(ui.bundle)}});
        return kNoErr;
    }
    if (id == kPropertyParameterScalePoints && scope == kScopeGlobal) {
        if (QVariantList points = scalePoints(element); !points.isEmpty()) {
            value = QVariant(std::move(points));
            return kNoErr;
        }
    }
    return AUEffectBase::GetProperty(id, scope, element, value);
}

} // namespace platform::lv2

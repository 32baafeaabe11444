#include "AUBase.h"

#include "ParameterListener.h"

#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::audiounit {

namespace {

// A format with more channels than this is refused outright rather than failing
// later for want of memory.
constexpr uint32_t kMaxChannels = 1024;
// Keeps byte sizes of a slice inside 32 bits.
constexpr uint32_t kMaxFramesPerSliceLimit = 1u << 24;

template <typename T>
const T *valueAs(const PropertyValue &value)
{
    return std::get_if<T>(&value);
}

bool validScope(AudioUnitScope scope)
{
    return scope == kScopeGlobal || scope == kScopeInput || scope == kScopeOutput;
}

// Whether one side of a channel configuration admits `channels` (negative: any).
bool sideAdmits(int16_t wanted, uint32_t channels)
{
    return wanted < 0 || uint32_t(wanted) == channels;
}

} // namespace

// ---------------------------------------------------------------------------
// AUParameterStore
//
// Slots live in chunks that are never freed before the store: a reader walking the
// chain needs no lock. Each slot is published once (its ID written, then `ready`
// released); after that only its value changes, atomically. Writers of a new ID
// serialize on a mutex, which the render thread never meets for IDs set at
// construction.

namespace {

struct ParamSlot {
    std::atomic<bool> ready{false};
    AudioUnitParameterID id = 0;
    std::atomic<float> value{0.0f};
};

struct ParamChunk {
    explicit ParamChunk(uint32_t slotCount) : cells(new ParamSlot[slotCount]), capacity(slotCount) {}
    std::unique_ptr<ParamSlot[]> cells;
    uint32_t capacity;
    std::atomic<uint32_t> used{0};
    std::atomic<ParamChunk *> next{nullptr};
};

} // namespace

struct AUParameterStore::Impl {
    explicit Impl(uint32_t capacity) : first(std::max<uint32_t>(capacity, 1)) {}
    ~Impl()
    {
        ParamChunk *c = first.next.load(std::memory_order_acquire);
        while (c) {
            ParamChunk *next = c->next.load(std::memory_order_acquire);
            delete c;
            c = next;
        }
    }

    const ParamSlot *find(AudioUnitParameterID id) const
    {
        for (const ParamChunk *c = &first; c; c = c->next.load(std::memory_order_acquire)) {
            const uint32_t used = c->used.load(std::memory_order_acquire);
            for (uint32_t i = 0; i < used; ++i) {
                const ParamSlot &s = c->cells[i];
                if (s.ready.load(std::memory_order_acquire) && s.id == id)
                    return &s;
            }
        }
        return nullptr;
    }

    ParamChunk first;
    std::mutex insertMutex;
};

AUParameterStore::AUParameterStore(uint32_t preallocated) : m(std::make_unique<Impl>(preallocated)) {}

AUParameterStore::~AUParameterStore() = default;

OSStatus AUParameterStore::get(AudioUnitParameterID id, float &value) const
{
    const ParamSlot *s = m->find(id);
    if (!s)
        return kInvalidParameterErr;
    value = s->value.load(std::memory_order_relaxed);
    return kNoErr;
}

bool AUParameterStore::has(AudioUnitParameterID id) const
{
    return m->find(id) != nullptr;
}

void AUParameterStore::set(AudioUnitParameterID id, float value)
{
    if (ParamSlot *s = const_cast<ParamSlot *>(m->find(id))) {
        s->value.store(value, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(m->insertMutex);
    // Another writer may have added it meanwhile.
    if (ParamSlot *s = const_cast<ParamSlot *>(m->find(id))) {
        s->value.store(value, std::memory_order_relaxed);
        return;
    }
    ParamChunk *c = &m->first;
    while (true) {
        ParamChunk *next = c->next.load(std::memory_order_acquire);
        if (!next)
            break;
        c = next;
    }
    uint32_t used = c->used.load(std::memory_order_relaxed);
    if (used == c->capacity) {
        auto *grown = new ParamChunk(c->capacity * 2);
        c->next.store(grown, std::memory_order_release);
        c = grown;
        used = 0;
    }
    ParamSlot &slot = c->cells[used];
    slot.id = id;
    slot.value.store(value, std::memory_order_relaxed);
    slot.ready.store(true, std::memory_order_release);
    c->used.store(used + 1, std::memory_order_release);
}

std::vector<AudioUnitParameterID> AUParameterStore::ids() const
{
    std::vector<AudioUnitParameterID> out;
    for (const ParamChunk *c = &m->first; c; c = c->next.load(std::memory_order_acquire)) {
        const uint32_t used = c->used.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < used; ++i)
            if (c->cells[i].ready.load(std::memory_order_acquire))
                out.push_back(c->cells[i].id);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Elements

float AUElement::GetParameter(AudioUnitParameterID id) const
{
    float v = 0.0f;
    return m_parameters.get(id, v) == kNoErr ? v : 0.0f;
}

AUIOElement::AUIOElement(AUBase &owner) : AUElement(owner) {}

bool AUIOElement::AllocateBuffer(uint32_t maxFrames, bool withMemory)
{
    const uint32_t buffers = m_format.buffersPerStream();
    return withMemory ? m_storage.allocate(buffers, maxFrames) : m_storage.allocateRecords(buffers);
}

void AUIOElement::DeallocateBuffer()
{
    m_storage.deallocate();
}

AudioBufferList &AUIOElement::PrepareBuffer(uint32_t frames)
{
    m_storage.prepare(frames);
    return m_storage.list();
}

AudioBufferList &AUIOElement::PrepareNullBuffer(uint32_t frames)
{
    m_storage.prepareNull(frames);
    return m_storage.list();
}

bool AUIOElement::SetBufferList(const AudioBufferList &list)
{
    AudioBufferList &mine = m_storage.list();
    // numberBuffers may have been lowered by an earlier SetBufferList: compare
    // against the records allocated.
    if (!mine.buffers || list.numberBuffers > m_storage.recordCount() || (list.numberBuffers && !list.buffers))
        return false;
    for (uint32_t i = 0; i < list.numberBuffers; ++i)
        mine.buffers[i] = list.buffers[i];
    mine.numberBuffers = list.numberBuffers;
    return true;
}

void AUInputElement::SetConnection(const Connection &connection)
{
    m_connection = connection;
    if (connection.sourceAudioUnit)
        m_callback = {};
    // A connection renders into the upstream's memory; a callback needs ours.
    if (owner().IsInitialized())
        AllocateBuffer(owner().GetMaxFramesPerSlice(), HasCallback());
}

void AUInputElement::SetInputCallback(const RenderCallbackStruct &callback)
{
    m_callback = callback;
    if (callback.inputProc)
        m_connection = {};
    if (owner().IsInitialized())
        AllocateBuffer(owner().GetMaxFramesPerSlice(), HasCallback());
}

OSStatus AUInputElement::PullInput(uint32_t &ioActionFlags, const TimeStamp &timeStamp, AudioUnitElement bus,
                                   uint32_t frames)
{
    if (HasConnection()) {
        AudioBufferList &list = hasMemory() ? PrepareBuffer(frames) : PrepareNullBuffer(frames);
        return m_connection.sourceAudioUnit->render(&ioActionFlags, timeStamp, m_connection.sourceOutputNumber,
                                                    frames, list);
    }
    if (HasCallback()) {
        AudioBufferList &list = hasMemory() ? PrepareBuffer(frames) : PrepareNullBuffer(frames);
        return m_callback.inputProc(m_callback.inputProcRefCon, &ioActionFlags, &timeStamp, bus, frames, &list);
    }
    return kNoConnectionErr;
}

// ---------------------------------------------------------------------------
// Render notifications
//
// Fixed cells written under a mutex by add/remove and read by the render thread
// without a lock: each slot is a small seqlock over atomic fields, so a reader that
// races a writer sees either the old pair, the new pair, or skips the slot.

struct AUBase::Notifications {
    struct Slot {
        std::atomic<uint32_t> sequence{0};   // odd while being written
        std::atomic<AURenderCallback> proc{nullptr};
        std::atomic<void *> refCon{nullptr};
    };
    std::array<Slot, AudioUnit::kMaxRenderNotifications> cells;
    std::mutex writeMutex;

    void write(Slot &s, AURenderCallback proc, void *refCon)
    {
        s.sequence.fetch_add(1, std::memory_order_acq_rel);
        s.proc.store(proc, std::memory_order_release);
        s.refCon.store(refCon, std::memory_order_release);
        s.sequence.fetch_add(1, std::memory_order_release);
    }

    bool read(const Slot &s, AURenderCallback &proc, void *&refCon) const
    {
        const uint32_t before = s.sequence.load(std::memory_order_acquire);
        if (before & 1)
            return false;
        proc = s.proc.load(std::memory_order_acquire);
        refCon = s.refCon.load(std::memory_order_acquire);
        return proc && s.sequence.load(std::memory_order_acquire) == before;
    }
};

// ---------------------------------------------------------------------------
// AUBase: construction and elements

AUBase::AUBase(ComponentInstance *instance, uint32_t numInputElements, uint32_t numOutputElements)
    : AudioUnit(instance), m_notifications(std::make_unique<Notifications>()), m_initialInputs(numInputElements),
      m_initialOutputs(numOutputElements)
{
    m_global.elements().push_back(std::make_unique<AUElement>(*this));
    for (uint32_t i = 0; i < numInputElements; ++i)
        m_inputs.elements().push_back(std::make_unique<AUInputElement>(*this));
    for (uint32_t i = 0; i < numOutputElements; ++i)
        m_outputs.elements().push_back(std::make_unique<AUOutputElement>(*this));
}

AUBase::~AUBase()
{
    // Units are closed through the registry, which uninitializes first; a unit
    // destroyed directly still releases its buffers, but Cleanup (virtual) cannot run
    // from here.
    deallocateBuffers();
}

AUScope &AUBase::GetScope(AudioUnitScope scope)
{
    switch (scope) {
    case kScopeInput:
        return m_inputs;
    case kScopeOutput:
        return m_outputs;
    default:
        return m_global;
    }
}

AUElement *AUBase::GetElement(AudioUnitScope scope, AudioUnitElement element)
{
    if (!validScope(scope))
        return nullptr;
    return GetScope(scope).GetElement(element);
}

AUInputElement *AUBase::GetInput(AudioUnitElement bus)
{
    return static_cast<AUInputElement *>(m_inputs.GetElement(bus));
}

AUOutputElement *AUBase::GetOutput(AudioUnitElement bus)
{
    return static_cast<AUOutputElement *>(m_outputs.GetElement(bus));
}

double AUBase::GetSampleRate()
{
    AUOutputElement *out = GetOutput(0);
    return out ? out->GetStreamFormat().rate() : 44100.0;
}

OSStatus AUBase::PullInput(AudioUnitElement bus, uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AUInputElement *in = GetInput(bus);
    if (!in)
        return kInvalidElementErr;
    return in->PullInput(ioActionFlags, timeStamp, bus, frames);
}

// ---------------------------------------------------------------------------
// Defaults of the overridables

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement)
{
    return kNoErr;
}

OSStatus AUBase::Render(uint32_t &ioActionFlags, const TimeStamp &, uint32_t frames)
{
    AUOutputElement *out = GetOutput(0);
    if (!out)
        return kInvalidElementErr;
    AudioBufferList &list = out->GetBufferList();
    for (uint32_t i = 0; i < list.numberBuffers; ++i)
        if (float *d = list.channel(i))
            std::fill_n(d, frames, 0.0f);
    ioActionFlags |= kRenderOutputIsSilence;
    return kNoErr;
}

OSStatus AUBase::RenderBus(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames)
{
    if (bus != 0)
        return kInvalidElementErr;
    return Render(ioActionFlags, timeStamp, frames);
}

OSStatus AUBase::SetBusCount(AudioUnitScope scope, uint32_t count)
{
    if (scope != kScopeInput && scope != kScopeOutput)
        return kInvalidScopeErr;
    auto &elements = GetScope(scope).elements();
    const VLAudioStreamDescription format =
        elements.empty() ? VLAudioStreamDescription() : static_cast<AUIOElement &>(*elements[0]).GetStreamFormat();
    try {
        elements.reserve(count);
    } catch (const std::bad_alloc &) {
        return kOutOfMemoryErr;
    }
    const size_t before = elements.size();
    if (count < before)
        elements.resize(count);
    while (elements.size() < count) {
        std::unique_ptr<AUIOElement> e;
        if (scope == kScopeInput)
            e = std::make_unique<AUInputElement>(*this);
        else
            e = std::make_unique<AUOutputElement>(*this);
        e->SetStreamFormat(format);
        if (m_initialized && !e->AllocateBuffer(m_maxFramesPerSlice, scope == kScopeOutput)) {
            elements.resize(before);
            return kOutOfMemoryErr;
        }
        elements.push_back(std::move(e));
    }
    return kNoErr;
}

bool AUBase::ValidFormat(AudioUnitScope, AudioUnitElement, const VLAudioStreamDescription &format)
{
    return format.isNativeFloat() && std::isfinite(format.rate()) && format.rate() > 0.0 && format.channels() > 0 &&
           format.channels() <= kMaxChannels;
}

bool AUBase::StreamFormatWritable(AudioUnitScope, AudioUnitElement)
{
    return !m_initialized;
}

OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const VLAudioStreamDescription &,
                                    const VLAudioStreamDescription &format)
{
    auto *e = dynamic_cast<AUIOElement *>(GetElement(scope, element));
    if (!e)
        return kInvalidElementErr;
    e->SetStreamFormat(format);
    return kNoErr;
}

std::vector<AudioUnitParameterID> AUBase::GetParameterList(AudioUnitScope scope)
{
    if (!validScope(scope))
        return {};
    AUElement *e = GetScope(scope).GetElement(0);
    return e ? e->parameters().ids() : std::vector<AudioUnitParameterID>{};
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, ParameterInfo &)
{
    return kInvalidParameterErr;
}

OSStatus AUBase::GetPresets(std::vector<Preset> &) const
{
    return kInvalidPropertyErr;
}

OSStatus AUBase::NewFactoryPresetSet(const Preset &preset)
{
    std::vector<Preset> presets;
    if (GetPresets(presets) != kNoErr)
        return kInvalidPropertyValueErr;
    for (const Preset &p : presets)
        if (p.presetNumber == preset.presetNumber)
            return kNoErr;
    return kInvalidPropertyValueErr;
}

// ---------------------------------------------------------------------------
// Class-info state

OSStatus AUBase::SaveState(QVariantMap &state)
{
    const ComponentDescription &d = description();
    state.insert(QStringLiteral("type"), qlonglong(d.componentType));
    state.insert(QStringLiteral("subtype"), qlonglong(d.componentSubType));
    state.insert(QStringLiteral("manufacturer"), qlonglong(d.componentManufacturer));
    state.insert(QStringLiteral("version"), qlonglong(Version()));
    state.insert(QStringLiteral("name"), m_presentPreset.presetName);
    QVariantList parameters;
    for (AudioUnitScope scope : {kScopeGlobal, kScopeInput, kScopeOutput}) {
        AUScope &s = GetScope(scope);
        for (uint32_t el = 0; el < s.GetNumberOfElements(); ++el) {
            const AUElement *e = s.GetElement(el);
            for (AudioUnitParameterID id : e->parameters().ids()) {
                QVariantMap p;
                p.insert(QStringLiteral("scope"), qlonglong(scope));
                p.insert(QStringLiteral("element"), qlonglong(el));
                p.insert(QStringLiteral("id"), qlonglong(id));
                p.insert(QStringLiteral("value"), double(e->GetParameter(id)));
                parameters.append(p);
            }
        }
    }
    state.insert(QStringLiteral("parameters"), parameters);
    return kNoErr;
}

OSStatus AUBase::RestoreState(const QVariant &stateVariant)
{
    if (stateVariant.typeId() != QMetaType::QVariantMap)
        return kInvalidPropertyValueErr;
    const QVariantMap state = stateVariant.toMap();
    const ComponentDescription &d = description();
    const auto sameWord = [&](const char *key, uint32_t mine) {
        bool ok = false;
        const qlonglong v = state.value(QLatin1String(key)).toLongLong(&ok);
        return ok && v == qlonglong(mine);
    };
    if (!sameWord("type", d.componentType) || !sameWord("subtype", d.componentSubType) ||
        !sameWord("manufacturer", d.componentManufacturer))
        return kInvalidPropertyValueErr;

    // Check every entry before applying any, so a bad state changes nothing.
    struct Entry {
        AudioUnitScope scope;
        AudioUnitElement element;
        AudioUnitParameterID id;
        float value;
    };
    std::vector<Entry> entries;
    const QVariant params = state.value(QStringLiteral("parameters"));
    if (params.isValid() && params.typeId() != QMetaType::QVariantList)
        return kInvalidPropertyValueErr;
    for (const QVariant &pv : params.toList()) {
        if (pv.typeId() != QMetaType::QVariantMap)
            return kInvalidPropertyValueErr;
        const QVariantMap p = pv.toMap();
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
        const qlonglong scope = p.value(QStringLiteral("scope")).toLongLong(&ok1);
        const qlonglong element = p.value(QStringLiteral("element")).toLongLong(&ok2);
        const qlonglong id = p.value(QStringLiteral("id")).toLongLong(&ok3);
        const double value = p.value(QStringLiteral("value")).toDouble(&ok4);
        if (!ok1 || !ok2 || !ok3 || !ok4 || scope < 0 || scope > kScopeOutput || element < 0 ||
            element > qlonglong(UINT32_MAX) || id < 0 || id > qlonglong(UINT32_MAX))
            return kInvalidPropertyValueErr;
        entries.push_back({AudioUnitScope(scope), AudioUnitElement(element), AudioUnitParameterID(id), float(value)});
    }
    for (const Entry &e : entries) {
        // Elements a saved state had but this unit lacks (fewer buses now) are skipped.
        if (!GetElement(e.scope, e.element))
            continue;
        SetParameter(e.id, e.scope, e.element, e.value, 0);
    }
    const QVariant name = state.value(QStringLiteral("name"));
    if (name.isValid())
        m_presentPreset = Preset{-1, name.toString()};
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, uint32_t &, bool &)
{
    return kInvalidPropertyErr;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, PropertyValue &)
{
    return kInvalidPropertyErr;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const PropertyValue &)
{
    return kInvalidPropertyErr;
}

OSStatus AUBase::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 uint32_t *dataSize, bool *writable)
{
    uint32_t size = 0;
    bool canWrite = false;
    // The unit's own answer first: a unit may take over a standard property.
    OSStatus status = GetPropertyInfo(id, scope, element, size, canWrite);
    if (status == kInvalidPropertyErr)
        status = standardPropertyInfo(id, scope, element, size, canWrite);
    if (status != kNoErr)
        return status;
    if (dataSize)
        *dataSize = size;
    if (writable)
        *writable = canWrite;
    return kNoErr;
}

OSStatus AUBase::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             PropertyValue &value)
{
    const OSStatus status = GetProperty(id, scope, element, value);
    if (status != kInvalidPropertyErr)
        return status;
    return getStandardProperty(id, scope, element, value);
}

OSStatus AUBase::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             const PropertyValue &value)
{
    const OSStatus status = SetProperty(id, scope, element, value);
    if (status != kInvalidPropertyErr)
        return status;
    return setStandardProperty(id, scope, element, value);
}

OSStatus AUBase::standardPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      uint32_t &dataSize, bool &writable)
{
    // Sizes come from the value itself; writability per property.
    PropertyValue value;
    const OSStatus status = getStandardProperty(id, scope, element, value);
    if (status != kNoErr)
        return status;
    dataSize = propertyDataSize(value);
    switch (id) {
    case kPropertyClassInfo:
    case kPropertyMakeConnection:
    case kPropertySetRenderCallback:
    case kPropertyRenderQuality:
    case kPropertyBypassEffect:
    case kPropertyPresentPreset:
    case kPropertyElementName:
    case kPropertyOfflineRender:
        writable = true;
        break;
    case kPropertyStreamFormat:
    case kPropertySampleRate:
        writable = StreamFormatWritable(scope, element);
        break;
    case kPropertyElementCount:
        writable = BusCountWritable(scope);
        break;
    case kPropertyMaximumFramesPerSlice:
        writable = !m_initialized;
        break;
    default:
        writable = false;
        break;
    }
    return kNoErr;
}

OSStatus AUBase::getStandardProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     PropertyValue &value)
{
    if (!validScope(scope))
        return kInvalidScopeErr;
    switch (id) {
    case kPropertyClassInfo: {
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        QVariantMap state;
        const OSStatus s = SaveState(state);
        if (s != kNoErr)
            return s;
        value = QVariant(state);
        return kNoErr;
    }
    case kPropertyMakeConnection: {
        if (scope != kScopeInput)
            return kInvalidScopeErr;
        AUInputElement *in = GetInput(element);
        if (!in)
            return kInvalidElementErr;
        value = in->connection();
        return kNoErr;
    }
    case kPropertySetRenderCallback: {
        if (scope != kScopeInput)
            return kInvalidScopeErr;
        AUInputElement *in = GetInput(element);
        if (!in)
            return kInvalidElementErr;
        value = in->callback();
        return kNoErr;
    }
    case kPropertySampleRate:
    case kPropertyStreamFormat: {
        if (scope == kScopeGlobal)
            return kInvalidScopeErr;
        auto *e = static_cast<AUIOElement *>(GetElement(scope, element));
        if (!e)
            return kInvalidElementErr;
        if (id == kPropertySampleRate)
            value = e->GetStreamFormat().rate();
        else
            value = e->GetStreamFormat();
        return kNoErr;
    }
    case kPropertyParameterList:
        value = GetParameterList(scope);
        return kNoErr;
    case kPropertyParameterInfo: {
        ParameterInfo info;
        const OSStatus s = GetParameterInfo(scope, element, info);
        if (s != kNoErr)
            return s;
        value = info;
        return kNoErr;
    }
    case kPropertyElementCount:
        value = GetScope(scope).GetNumberOfElements();
        return kNoErr;
    case kPropertyLatency:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = GetLatency();
        return kNoErr;
    case kPropertySupportedNumChannels: {
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        std::vector<ChannelInfo> infos = SupportedNumChannels();
        if (infos.empty())
            return kInvalidPropertyErr;
        value = std::move(infos);
        return kNoErr;
    }
    case kPropertyMaximumFramesPerSlice:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = m_maxFramesPerSlice;
        return kNoErr;
    case kPropertyTailTime:
        if (!SupportsTail())
            return kInvalidPropertyErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = GetTailTime();
        return kNoErr;
    case kPropertyBypassEffect:
        if (!HasBypass())
            return kInvalidPropertyErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = uint32_t(IsBypassed() ? 1 : 0);
        return kNoErr;
    case kPropertyLastRenderError:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = uint32_t(m_lastRenderError.load(std::memory_order_relaxed));
        return kNoErr;
    case kPropertyFactoryPresets: {
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        std::vector<Preset> presets;
        const OSStatus s = GetPresets(presets);
        if (s != kNoErr)
            return s;
        value = std::move(presets);
        return kNoErr;
    }
    case kPropertyRenderQuality:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = GetRenderQuality();
        return kNoErr;
    case kPropertyElementName: {
        AUElement *e = GetElement(scope, element);
        if (!e)
            return kInvalidElementErr;
        value = e->name();
        return kNoErr;
    }
    case kPropertyPresentPreset:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = m_presentPreset;
        return kNoErr;
    case kPropertyOfflineRender:
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = uint32_t(m_offlineRender ? 1 : 0);
        return kNoErr;
    default:
        return kInvalidPropertyErr;
    }
}

OSStatus AUBase::setStandardProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const PropertyValue &value)
{
    if (!validScope(scope))
        return kInvalidScopeErr;
    switch (id) {
    case kPropertyClassInfo: {
        const QVariant *state = valueAs<QVariant>(value);
        if (!state)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        const OSStatus s = RestoreState(*state);
        if (s == kNoErr)
            ParameterListeners::notify(*this, kAnyParameter, kScopeGlobal, 0);
        return s;
    }
    case kPropertyMakeConnection: {
        const Connection *c = valueAs<Connection>(value);
        if (!c)
            return kInvalidPropertyValueErr;
        if (scope != kScopeInput)
            return kInvalidScopeErr;
        AUInputElement *in = GetInput(element);
        if (!in)
            return kInvalidElementErr;
        if (c->sourceAudioUnit == this)
            return kInvalidPropertyValueErr;
        Connection stored = *c;
        stored.destInputNumber = element;
        in->SetConnection(stored);
        return kNoErr;
    }
    case kPropertySetRenderCallback: {
        const RenderCallbackStruct *cb = valueAs<RenderCallbackStruct>(value);
        if (!cb)
            return kInvalidPropertyValueErr;
        if (scope != kScopeInput)
            return kInvalidScopeErr;
        AUInputElement *in = GetInput(element);
        if (!in)
            return kInvalidElementErr;
        in->SetInputCallback(*cb);
        return kNoErr;
    }
    case kPropertyStreamFormat: {
        const VLAudioStreamDescription *f = valueAs<VLAudioStreamDescription>(value);
        if (!f)
            return kInvalidPropertyValueErr;
        return setStreamFormat(scope, element, *f);
    }
    case kPropertySampleRate: {
        const double *rate = valueAs<double>(value);
        if (!rate)
            return kInvalidPropertyValueErr;
        if (scope == kScopeGlobal)
            return kInvalidScopeErr;
        auto *e = static_cast<AUIOElement *>(GetElement(scope, element));
        if (!e)
            return kInvalidElementErr;
        VLAudioStreamDescription f = e->GetStreamFormat();
        f.setRate(*rate);
        return setStreamFormat(scope, element, f);
    }
    case kPropertyElementCount: {
        const uint32_t *count = valueAs<uint32_t>(value);
        if (!count)
            return kInvalidPropertyValueErr;
        if (*count == GetScope(scope).GetNumberOfElements())
            return kNoErr;
        if (!BusCountWritable(scope))
            return kPropertyNotWritableErr;
        return SetBusCount(scope, *count);
    }
    case kPropertyMaximumFramesPerSlice: {
        const uint32_t *frames = valueAs<uint32_t>(value);
        if (!frames)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        if (*frames == m_maxFramesPerSlice)
            return kNoErr;
        if (m_initialized)
            return kPropertyNotWritableErr;
        if (*frames == 0 || *frames > kMaxFramesPerSliceLimit)
            return kInvalidPropertyValueErr;
        m_maxFramesPerSlice = *frames;
        return kNoErr;
    }
    case kPropertyBypassEffect: {
        if (!HasBypass())
            return kInvalidPropertyErr;
        const uint32_t *on = valueAs<uint32_t>(value);
        if (!on)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        const bool was = m_bypass.exchange(*on != 0, std::memory_order_relaxed);
        // Leaving bypass must not replay state from before it.
        if (was && !*on && m_initialized)
            Reset(kScopeGlobal, 0);
        return kNoErr;
    }
    case kPropertyRenderQuality: {
        const uint32_t *q = valueAs<uint32_t>(value);
        if (!q)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        m_renderQuality.store(std::min<uint32_t>(*q, 127), std::memory_order_relaxed);
        return kNoErr;
    }
    case kPropertyElementName: {
        const QString *name = valueAs<QString>(value);
        if (!name)
            return kInvalidPropertyValueErr;
        AUElement *e = GetElement(scope, element);
        if (!e)
            return kInvalidElementErr;
        e->setName(*name);
        return kNoErr;
    }
    case kPropertyPresentPreset: {
        const Preset *p = valueAs<Preset>(value);
        if (!p)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        if (p->presetNumber < -1)
            return kInvalidPropertyValueErr;
        if (p->presetNumber == -1) {
            m_presentPreset = *p;
            return kNoErr;
        }
        const OSStatus s = NewFactoryPresetSet(*p);
        if (s != kNoErr)
            return s;
        Preset present = *p;
        if (present.presetName.isEmpty()) {
            std::vector<Preset> presets;
            if (GetPresets(presets) == kNoErr)
                for (const Preset &f : presets)
                    if (f.presetNumber == p->presetNumber)
                        present.presetName = f.presetName;
        }
        m_presentPreset = present;
        ParameterListeners::notify(*this, kAnyParameter, kScopeGlobal, 0);
        return kNoErr;
    }
    case kPropertyOfflineRender: {
        const uint32_t *on = valueAs<uint32_t>(value);
        if (!on)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        m_offlineRender = *on != 0;
        return kNoErr;
    }
    case kPropertyParameterList:
    case kPropertyParameterInfo:
    case kPropertyLatency:
    case kPropertySupportedNumChannels:
    case kPropertyTailTime:
    case kPropertyLastRenderError:
    case kPropertyFactoryPresets: {
        // Read-only; a property the unit lacks stays "invalid".
        PropertyValue current;
        const OSStatus s = getStandardProperty(id, scope, element, current);
        return s == kNoErr ? kPropertyNotWritableErr : s;
    }
    default:
        return kInvalidPropertyErr;
    }
}

OSStatus AUBase::setStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                 const VLAudioStreamDescription &format)
{
    if (scope != kScopeInput && scope != kScopeOutput)
        return kInvalidScopeErr;
    auto *e = static_cast<AUIOElement *>(GetElement(scope, element));
    if (!e)
        return kInvalidElementErr;
    if (!ValidFormat(scope, element, format))
        return kFormatNotSupportedErr;
    const std::vector<ChannelInfo> infos = SupportedNumChannels();
    if (!infos.empty()) {
        const bool admitted = std::any_of(infos.begin(), infos.end(), [&](const ChannelInfo &c) {
            return sideAdmits(scope == kScopeInput ? c.inChannels : c.outChannels, format.channels());
        });
        if (!admitted)
            return kFormatNotSupportedErr;
    }
    const VLAudioStreamDescription previous = e->GetStreamFormat();
    if (previous == format)
        return kNoErr;
    if (!StreamFormatWritable(scope, element))
        return kPropertyNotWritableErr;
    return ChangeStreamFormat(scope, element, previous, format);
}

// ---------------------------------------------------------------------------
// Parameters

OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float &value)
{
    AUElement *e = GetElement(scope, element);
    if (!e)
        return kInvalidElementErr;
    return e->GetParameter(id, value);
}

OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                              uint32_t)
{
    AUElement *e = GetElement(scope, element);
    if (!e)
        return kInvalidElementErr;
    e->SetParameter(id, value);
    return kNoErr;
}

OSStatus AUBase::getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float &value)
{
    if (!validScope(scope))
        return kInvalidScopeErr;
    return GetParameter(id, scope, element, value);
}

OSStatus AUBase::setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value,
                              uint32_t bufferOffsetFrames)
{
    if (!validScope(scope))
        return kInvalidScopeErr;
    return SetParameter(id, scope, element, value, bufferOffsetFrames);
}

// ---------------------------------------------------------------------------
// Life

OSStatus AUBase::checkChannelConfiguration()
{
    const bool hasIn = m_inputs.GetNumberOfElements() > 0;
    const bool hasOut = m_outputs.GetNumberOfElements() > 0;
    const uint32_t in = hasIn ? GetInput(0)->NumberChannels() : 0;
    const uint32_t out = hasOut ? GetOutput(0)->NumberChannels() : 0;
    const std::vector<ChannelInfo> infos = SupportedNumChannels();
    if (infos.empty())
        return (!hasIn || !hasOut || in == out) ? kNoErr : kFailedInitializationErr;
    for (const ChannelInfo &c : infos) {
        if (hasIn && hasOut && c.inChannels == -1 && c.outChannels == -1) {
            if (in == out)
                return kNoErr;
            continue;
        }
        if ((!hasIn || sideAdmits(c.inChannels, in)) && (!hasOut || sideAdmits(c.outChannels, out)))
            return kNoErr;
    }
    return kFailedInitializationErr;
}

bool AUBase::allocateBuffers()
{
    for (uint32_t i = 0; i < m_outputs.GetNumberOfElements(); ++i)
        if (!GetOutput(i)->AllocateBuffer(m_maxFramesPerSlice, true))
            return false;
    // Inputs fed by a connection render into the upstream unit's memory; only a
    // callback needs memory of ours to fill.
    for (uint32_t i = 0; i < m_inputs.GetNumberOfElements(); ++i) {
        AUInputElement *in = GetInput(i);
        if (!in->AllocateBuffer(m_maxFramesPerSlice, in->HasCallback()))
            return false;
    }
    return true;
}

void AUBase::deallocateBuffers()
{
    for (uint32_t i = 0; i < m_outputs.GetNumberOfElements(); ++i)
        GetOutput(i)->DeallocateBuffer();
    for (uint32_t i = 0; i < m_inputs.GetNumberOfElements(); ++i)
        GetInput(i)->DeallocateBuffer();
}

OSStatus AUBase::initialize()
{
    if (m_initialized)
        return kNoErr;
    if (const OSStatus s = checkChannelConfiguration(); s != kNoErr)
        return s;
    if (!allocateBuffers()) {
        deallocateBuffers();
        return kOutOfMemoryErr;
    }
    // Element setters read this to decide whether to allocate, so set it before
    // Initialize, which may add buses.
    m_initialized = true;
    const OSStatus s = Initialize();
    if (s != kNoErr) {
        m_initialized = false;
        deallocateBuffers();
        return s;
    }
    m_lastRenderError.store(0, std::memory_order_relaxed);
    return kNoErr;
}

OSStatus AUBase::uninitialize()
{
    if (!m_initialized)
        return kNoErr;
    Cleanup();
    m_initialized = false;
    deallocateBuffers();
    return kNoErr;
}

OSStatus AUBase::reset(AudioUnitScope scope, AudioUnitElement element)
{
    if (!validScope(scope))
        return kInvalidScopeErr;
    return Reset(scope, element);
}

// ---------------------------------------------------------------------------
// Render

void AUBase::notifyRender(uint32_t flags, const TimeStamp &timeStamp, uint32_t bus, uint32_t frames,
                          AudioBufferList &ioData)
{
    for (const Notifications::Slot &slot : m_notifications->cells) {
        AURenderCallback proc = nullptr;
        void *refCon = nullptr;
        if (!m_notifications->read(slot, proc, refCon))
            continue;
        uint32_t f = flags;
        proc(refCon, &f, &timeStamp, bus, frames, &ioData);
    }
}

OSStatus AUBase::render(uint32_t *ioActionFlags, const TimeStamp &timeStamp, uint32_t outputBus, uint32_t frames,
                        AudioBufferList &ioData)
{
    const uint32_t callerFlags = ioActionFlags ? *ioActionFlags : 0;
    const uint32_t baseFlags = callerFlags & ~(kRenderPreRender | kRenderPostRender | kRenderPostRenderError);
    notifyRender(baseFlags | kRenderPreRender, timeStamp, outputBus, frames, ioData);

    // Silence is the unit's to report for this render, whatever an earlier one said.
    uint32_t flags = baseFlags & ~kRenderOutputIsSilence;
    OSStatus status = kNoErr;
    AUOutputElement *out = GetOutput(outputBus);
    if (!m_initialized)
        status = kUninitializedErr;
    else if (!out)
        status = kInvalidElementErr;
    else if (frames > m_maxFramesPerSlice)
        status = kTooManyFramesToProcessErr;
    else if (ioData.numberBuffers < out->GetStreamFormat().buffersPerStream() ||
             (ioData.numberBuffers > 0 && !ioData.buffers))
        status = kParamErr;

    if (status == kNoErr) {
        out->PrepareBuffer(frames);
        status = RenderBus(flags, timeStamp, outputBus, frames);
    }
    if (status == kNoErr) {
        const AudioBufferList &mine = out->GetBufferList();
        const uint32_t bytes = frames * uint32_t(sizeof(float));
        const uint32_t n = std::min(mine.numberBuffers, ioData.numberBuffers);
        for (uint32_t i = 0; i < n && status == kNoErr; ++i) {
            AudioBuffer &dst = ioData.buffers[i];
            const AudioBuffer &src = mine.buffers[i];
            if (!dst.data) {
                dst.data = src.data;
                dst.dataByteSize = bytes;
            } else if (dst.dataByteSize < bytes) {
                status = kParamErr;
            } else {
                if (dst.data != src.data && src.data)
                    std::memmove(dst.data, src.data, bytes);
                else if (!src.data)
                    std::memset(dst.data, 0, bytes);
                dst.dataByteSize = bytes;
            }
        }
    }
    if (status != kNoErr)
        m_lastRenderError.store(status, std::memory_order_relaxed);
    if (ioActionFlags)
        *ioActionFlags = flags;

    notifyRender(baseFlags | kRenderPostRender | (status != kNoErr ? kRenderPostRenderError : 0u), timeStamp,
                 outputBus, frames, ioData);
    return status;
}

OSStatus AUBase::addRenderNotify(AURenderCallback proc, void *refCon)
{
    if (!proc)
        return kParamErr;
    Notifications &n = *m_notifications;
    std::lock_guard lock(n.writeMutex);
    Notifications::Slot *free = nullptr;
    for (Notifications::Slot &s : n.cells) {
        const AURenderCallback p = s.proc.load(std::memory_order_relaxed);
        if (p == proc && s.refCon.load(std::memory_order_relaxed) == refCon)
            return kNoErr;
        if (!p && !free)
            free = &s;
    }
    if (!free)
        return kOutOfMemoryErr;
    n.write(*free, proc, refCon);
    return kNoErr;
}

OSStatus AUBase::removeRenderNotify(AURenderCallback proc, void *refCon)
{
    Notifications &n = *m_notifications;
    std::lock_guard lock(n.writeMutex);
    for (Notifications::Slot &s : n.cells)
        if (s.proc.load(std::memory_order_relaxed) == proc && s.refCon.load(std::memory_order_relaxed) == refCon) {
            n.write(s, nullptr, nullptr);
            return kNoErr;
        }
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Entry

OSStatus AUBase::ComponentEntryDispatch(ComponentParameters *params, AUBase *unit)
{
    if (!params)
        return kParamErr;
    switch (params->what) {
    case kComponentCloseSelect:
        delete unit;
        return kNoErr;
    case kComponentVersionSelect:
        return unit ? OSStatus(unit->Version()) : kParamErr;
    case kComponentCanDoSelect:
        return 1;
    default:
        return kParamErr;
    }
}

// ---------------------------------------------------------------------------
// AUEffectBase

AUEffectBase::AUEffectBase(ComponentInstance *instance, bool inProcessesInPlace)
    : AUBase(instance, 1, 1), m_inPlace(inProcessesInPlace)
{
}

OSStatus AUEffectBase::Render(uint32_t &ioActionFlags, const TimeStamp &timeStamp, uint32_t frames)
{
    AUInputElement *in = GetInput(0);
    AUOutputElement *out = GetOutput(0);
    if (!in || !out)
        return kInvalidElementErr;
    const OSStatus s = PullInput(0, ioActionFlags, timeStamp, frames);
    if (s != kNoErr)
        return s;
    AudioBufferList &input = in->GetBufferList();
    if (IsBypassed()) {
        // Hand the input's buffers on as they are.
        return out->SetBufferList(input) ? kNoErr : kFormatNotSupportedErr;
    }
    if (m_inPlace) {
        if (!out->SetBufferList(input))
            return kFormatNotSupportedErr;
        return ProcessBufferLists(ioActionFlags, input, out->GetBufferList(), frames);
    }
    return ProcessBufferLists(ioActionFlags, input, out->GetBufferList(), frames);
}

OSStatus AUEffectBase::ProcessBufferLists(uint32_t &, const AudioBufferList &inBuffer, AudioBufferList &outBuffer,
                                          uint32_t frames)
{
    const uint32_t n = std::min(inBuffer.numberBuffers, outBuffer.numberBuffers);
    for (uint32_t i = 0; i < n; ++i) {
        const float *src = inBuffer.channel(i);
        float *dst = outBuffer.channel(i);
        if (!dst || src == dst)
            continue;
        if (src)
            std::memmove(dst, src, size_t(frames) * sizeof(float));
        else
            std::fill_n(dst, frames, 0.0f);
    }
    return kNoErr;
}

OSStatus AUEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                       uint32_t &dataSize, bool &writable)
{
    if (id == kPropertyInPlaceProcessing) {
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        dataSize = 4;
        writable = true;
        return kNoErr;
    }
    return AUBase::GetPropertyInfo(id, scope, element, dataSize, writable);
}

OSStatus AUEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   PropertyValue &value)
{
    if (id == kPropertyInPlaceProcessing) {
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        value = uint32_t(m_inPlace ? 1 : 0);
        return kNoErr;
    }
    return AUBase::GetProperty(id, scope, element, value);
}

OSStatus AUEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                   const PropertyValue &value)
{
    if (id == kPropertyInPlaceProcessing) {
        const uint32_t *on = std::get_if<uint32_t>(&value);
        if (!on)
            return kInvalidPropertyValueErr;
        if (scope != kScopeGlobal)
            return kInvalidScopeErr;
        m_inPlace = *on != 0;
        return kNoErr;
    }
    return AUBase::SetProperty(id, scope, element, value);
}

// --- AUParameterTable ---------------------------------------------------------------------

const AUParameterDefinition *AUParameterTable::find(AudioUnitParameterID id) const
{
    for (size_t i = 0; i < m_count; ++i)
        if (m_definitions[i].id == id)
            return &m_definitions[i];
    return nullptr;
}

std::vector<AudioUnitParameterID> AUParameterTable::ids() const
{
    std::vector<AudioUnitParameterID> ids;
    ids.reserve(m_count);
    for (size_t i = 0; i < m_count; ++i)
        ids.push_back(m_definitions[i].id);
    return ids;
}

OSStatus AUParameterTable::info(AudioUnitParameterID id, ParameterInfo &info) const
{
    const AUParameterDefinition *def = find(id);
    if (!def)
        return kInvalidParameterErr;
    info.name = QString::fromLatin1(def->name);
    info.unit = def->unit;
    info.minValue = def->minValue;
    info.maxValue = def->maxValue;
    info.defaultValue = def->defaultValue;
    info.flags = kParameterFlagIsReadable | kParameterFlagIsWritable;
    return kNoErr;
}

void AUParameterTable::setDefaults(AUElement &element) const
{
    for (size_t i = 0; i < m_count; ++i)
        element.SetParameter(m_definitions[i].id, m_definitions[i].defaultValue);
}

float AUParameterTable::clamped(AudioUnitParameterID id, float value) const
{
    const AUParameterDefinition *def = find(id);
    if (!def)
        return value;
    return std::isfinite(value) ? std::clamp(value, def->minValue, def->maxValue) : def->defaultValue;
}

} // namespace platform::audiounit

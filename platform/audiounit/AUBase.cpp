/*
 * Builds the buses of an audio unit and takes it through its life: the constructor creates the
 * elements, initialize() checks the channel counts, allocates the bus buffers and then calls the
 * unit's Initialize(), and uninitialize() undoes this in reverse. The m_initialized flag ties the
 * parts together, since the input setters and SetBusCount allocate at once when it is set and
 * otherwise leave allocation to initialize(). The lower-case host calls here check the scope and
 * pass on to capitalised virtual methods that a unit can override. Parameter values live in the
 * elements, and from there SaveState and RestoreState turn them into a dictionary and back. The
 * parameter table at the end supplies IDs, info, defaults and clamping from one array of
 * definitions.
 */
#include "AUBase.h"

#include "VLValue.h"

#include <QVariantList>
#include <algorithm>
#include <cmath>

namespace platform::audiounit {

namespace {

// A format with more channels than this is refused outright rather than failing
// later for want of memory.
constexpr uint32_t kMaxChannels = 1024;

// Whether one side of a channel configuration admits `channels` (negative: any).
bool sideAdmits(int16_t wanted, uint32_t channels)
{
    // The sign is tested before the cast, so -1 is taken as a wildcard and never compared as
    // 4294967295.
    return wanted < 0 || uint32_t(wanted) == channels;
}

} // namespace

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
    // The buffer count comes from the current format, so a format set later does not change
    // buffers that are already allocated.
    const uint32_t buffers = m_format.buffersPerStream();
    return withMemory ? m_storage.allocate(buffers, maxFrames) : m_storage.allocateRecords(buffers);
}

void AUIOElement::DeallocateBuffer()
{
    m_storage.deallocate();
}

void AUInputElement::SetConnection(const Connection &connection)
{
    m_connection = connection;
    // A bus has one source at most, so a real connection drops the callback. A connection with a
    // null source only disconnects and leaves an existing callback in place.
    if (connection.sourceAudioUnit)
        m_callback = {};
    // A connection renders into the upstream's memory; a callback needs ours.
    if (owner().IsInitialized())
        AllocateBuffer(owner().GetMaxFramesPerSlice(), HasCallback());
}

void AUInputElement::SetInputCallback(const RenderCallbackStruct &callback)
{
    m_callback = callback;
    // Mirror of SetConnection: a real callback replaces the connection, while a null one clears
    // only the callback.
    if (callback.inputProc)
        m_connection = {};
    // Before initialization nothing is allocated here, because allocateBuffers() later asks
    // HasCallback() itself. Once initialized, a bus that moves from a connection to a callback
    // needs its own memory now.
    if (owner().IsInitialized())
        AllocateBuffer(owner().GetMaxFramesPerSlice(), HasCallback());
}

// ---------------------------------------------------------------------------
// AUBase: construction and elements

AUBase::AUBase(ComponentInstance *instance, uint32_t numInputElements, uint32_t numOutputElements)
    : AudioUnit(instance)
{
    // The global scope gets a single element, the one Globals() returns. Elements keep a reference
    // to this unit, so they must not outlive it.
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
    // Unknown scopes fall back to global, so callers that must refuse them test validScope()
    // first.
    default:
        return m_global;
    }
}

AUElement *AUBase::GetElement(AudioUnitScope scope, AudioUnitElement element)
{
    // Without this test an unknown scope would silently reach the global element through
    // GetScope()'s fallback.
    if (!validScope(scope))
        return nullptr;
    return GetScope(scope).GetElement(element);
}

AUInputElement *AUBase::GetInput(AudioUnitElement bus)
{
    // The downcast holds because the constructor and SetBusCount put only AUInputElement objects
    // in the input scope. A bus out of range gives null, which the cast keeps.
    return static_cast<AUInputElement *>(m_inputs.GetElement(bus));
}

AUOutputElement *AUBase::GetOutput(AudioUnitElement bus)
{
    return static_cast<AUOutputElement *>(m_outputs.GetElement(bus));
}

double AUBase::GetSampleRate()
{
    AUOutputElement *out = GetOutput(0);
    // A unit without output buses has no format to ask, so it reports 44100 Hz.
    return out ? out->GetStreamFormat().rate() : 44100.0;
}

// ---------------------------------------------------------------------------
// Defaults of the overridables

OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement)
{
    return kNoErr;
}

OSStatus AUBase::SetBusCount(AudioUnitScope scope, uint32_t count)
{
    // The global scope has no buses to count, and the cast to AUIOElement below would be invalid
    // for its plain AUElement.
    if (scope != kScopeInput && scope != kScopeOutput)
        return kInvalidScopeErr;
    auto &elements = GetScope(scope).elements();
    // New buses take the format of bus 0; a scope with no buses starts from the default format.
    const VLAudioStreamDescription format =
        elements.empty() ? VLAudioStreamDescription() : static_cast<AUIOElement &>(*elements[0]).GetStreamFormat();
    try {
        // Reserving up front means the push_back calls below need no reallocation, and a failure
        // here leaves the buses as they were.
        elements.reserve(count);
    } catch (const std::bad_alloc &) {
        return kOutOfMemoryErr;
    }
    const size_t before = elements.size();
    // Shrinking destroys the highest-numbered buses with their parameters and buffers; pointers to
    // them from GetInput or GetOutput become invalid.
    if (count < before)
        elements.resize(count);
    while (elements.size() < count) {
        std::unique_ptr<AUIOElement> e;
        if (scope == kScopeInput)
            e = std::make_unique<AUInputElement>(*this);
        else
            e = std::make_unique<AUOutputElement>(*this);
        e->SetStreamFormat(format);
        // A new input has no callback yet, so it gets buffer records only, while a new output gets
        // memory.
        if (m_initialized && !e->AllocateBuffer(m_maxFramesPerSlice, scope == kScopeOutput)) {
            // Drops the buses added so far. Growing from 2 to 5 and failing on the fourth bus
            // leaves the original 2.
            elements.resize(before);
            return kOutOfMemoryErr;
        }
        elements.push_back(std::move(e));
    }
    return kNoErr;
}

bool AUBase::ValidFormat(AudioUnitScope, AudioUnitElement, const VLAudioStreamDescription &format)
{
    // The finite test is needed besides the sign test, since an infinite rate is also greater than
    // zero.
    return format.isNativeFloat() && std::isfinite(format.rate()) && format.rate() > 0.0 && format.channels() > 0 &&
           format.channels() <= kMaxChannels;
}

bool AUBase::StreamFormatWritable(AudioUnitScope, AudioUnitElement)
{
    // Buffers are sized from the format during initialize(), so the format has to stay fixed until
    // uninitialize() releases them.
    return !m_initialized;
}

OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element, const VLAudioStreamDescription &,
                                    const VLAudioStreamDescription &format)
{
    // The cast gives null for a missing bus and also for the global element, which carries no
    // format; both end in kInvalidElementErr.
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
    // Element 0 stands for the whole scope, and the list holds the IDs present in its store, so a
    // unit sets its parameters at construction to have them listed.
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
    // Only checks that the preset number is one the unit offers; names are not compared and no
    // parameter changes. A unit whose presets set parameters overrides this to apply them.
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
    // The version is recorded for information; RestoreState does not compare it.
    state.insert(QStringLiteral("version"), qlonglong(Version()));
    state.insert(QStringLiteral("name"), m_presentPreset.presetName);
    QVariantList parameters;
    for (AudioUnitScope scope : {kScopeGlobal, kScopeInput, kScopeOutput}) {
        AUScope &s = GetScope(scope);
        for (uint32_t el = 0; el < s.GetNumberOfElements(); ++el) {
            const AUElement *e = s.GetElement(el);
            // Values are read straight from the element stores, so parameters a unit keeps
            // elsewhere do not appear in this list.
            for (AudioUnitParameterID id : e->parameters().ids()) {
                QVariantMap p;
                p.insert(QStringLiteral("scope"), qlonglong(scope));
                p.insert(QStringLiteral("element"), qlonglong(el));
                p.insert(QStringLiteral("id"), qlonglong(id));
                // Widening a float to double is exact, so narrowing it again in RestoreState gives
                // back the same value.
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
    if (!VLValue::isDictionary(stateVariant))
        return kInvalidPropertyValueErr;
    const QVariantMap state = VLValue::toMap(stateVariant);
    // A field must be there and read as a number (a text gives its leading number).
    const auto present = [](const QVariantMap &m, const char *key) {
        const QVariant v = m.value(QLatin1String(key));
        return VLValue::isNumber(v) || VLValue::isString(v);
    };
    const ComponentDescription &d = description();
    const auto sameWord = [&](const char *key, uint32_t mine) {
        // The presence test comes first so that a missing key is refused outright and never
        // compared as a number.
        return present(state, key) && VLValue::int64ForKey(state, QLatin1String(key)) == int64_t(mine);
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
    // A state without a parameter list is accepted and changes no parameters; only a value of
    // another type is refused.
    if (params.isValid() && !VLValue::isArray(params))
        return kInvalidPropertyValueErr;
    for (const QVariant &pv : VLValue::toList(params)) {
        if (!VLValue::isDictionary(pv))
            return kInvalidPropertyValueErr;
        const QVariantMap p = VLValue::toMap(pv);
        if (!present(p, "scope") || !present(p, "element") || !present(p, "id") || !present(p, "value"))
            return kInvalidPropertyValueErr;
        const int64_t scope = VLValue::int64ForKey(p, QStringLiteral("scope"));
        const int64_t element = VLValue::int64ForKey(p, QStringLiteral("element"));
        const int64_t id = VLValue::int64ForKey(p, QStringLiteral("id"));
        const double value = VLValue::doubleForKey(p, QStringLiteral("value"));
        // The ranges are checked on the 64-bit values, before the casts narrow them. An id of
        // 4294967296 would otherwise wrap to 0 and set the wrong parameter.
        if (scope < 0 || scope > kScopeOutput || element < 0 || element > int64_t(UINT32_MAX) || id < 0 ||
            id > int64_t(UINT32_MAX))
            return kInvalidPropertyValueErr;
        entries.push_back({AudioUnitScope(scope), AudioUnitElement(element), AudioUnitParameterID(id), float(value)});
    }
    for (const Entry &e : entries) {
        // Elements a saved state had but this unit lacks (fewer buses now) are skipped.
        if (!GetElement(e.scope, e.element))
            continue;
        // Goes through the virtual SetParameter, so a unit that overrides it sees restored values
        // as it sees any other. The returned status is not examined, and one refused value does
        // not stop the rest.
        SetParameter(e.id, e.scope, e.element, e.value, 0);
    }
    const QVariant name = state.value(QStringLiteral("name"));
    // The restored name is given preset number -1, as the initial "Untitled" preset has. Without a
    // name the present preset stays.
    if (name.isValid())
        m_presentPreset = Preset{-1, VLValue::toString(name)};
    return kNoErr;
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
    // The default stores the value as given and at once: it is not clamped, and the frame offset
    // is ignored. A unit that wants either overrides this method.
    e->SetParameter(id, value);
    return kNoErr;
}

OSStatus AUBase::getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float &value)
{
    // Checked here so that a bad scope gets its own error; the virtual method alone would report
    // it as a missing element.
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

bool AUBase::admitsChannels(AudioUnitScope scope, uint32_t channels)
{
    // Looks at one side in isolation, so passing here does not mean the pair is supported. With
    // configurations {1, 2} and {2, 1}, 1 is admitted for input and for output, yet
    // checkChannelConfiguration() refuses 1 in with 1 out.
    const std::vector<ChannelInfo> infos = SupportedNumChannels();
    return infos.empty() || std::any_of(infos.begin(), infos.end(), [&](const ChannelInfo &c) {
               return sideAdmits(scope == kScopeInput ? c.inChannels : c.outChannels, channels);
           });
}

OSStatus AUBase::checkChannelConfiguration()
{
    // Only bus 0 of each side is compared; a side without buses counts as satisfied in the tests
    // below.
    const bool hasIn = m_inputs.GetNumberOfElements() > 0;
    const bool hasOut = m_outputs.GetNumberOfElements() > 0;
    const uint32_t in = hasIn ? GetInput(0)->NumberChannels() : 0;
    const uint32_t out = hasOut ? GetOutput(0)->NumberChannels() : 0;
    const std::vector<ChannelInfo> infos = SupportedNumChannels();
    if (infos.empty())
        return (!hasIn || !hasOut || in == out) ? kNoErr : kFailedInitializationErr;
    for (const ChannelInfo &c : infos) {
        // The pair {-1, -1} means any count as long as both sides match, so 2 in and 2 out pass
        // while 1 in and 2 out go on to the next entry. Other negative pairs, such as {-1, -2},
        // reach the general test and admit every combination.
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
    // Stops at the first failure and leaves earlier buses allocated; the caller releases them with
    // deallocateBuffers().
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
    // A repeated call succeeds without running Initialize() a second time.
    if (m_initialized)
        return kNoErr;
    // Done before any allocation, so an unsupported channel pair needs no undoing.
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
    // Cleanup() is not called on this path, so an Initialize() that fails must release what it
    // acquired itself.
    if (s != kNoErr) {
        m_initialized = false;
        deallocateBuffers();
        return s;
    }
    // Clears the stored render error so that one from an earlier run does not carry over into this
    // one.
    m_lastRenderError.store(0, std::memory_order_relaxed);
    return kNoErr;
}

OSStatus AUBase::uninitialize()
{
    if (!m_initialized)
        return kNoErr;
    // Runs first, while the unit still counts as initialized and its buffers exist, so an override
    // can still use both.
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
// Entry

OSStatus AUBase::ComponentEntryDispatch(ComponentParameters *params, AUBase *unit)
{
    if (!params)
        return kParamErr;
    switch (params->what) {
    case kComponentCloseSelect:
        // The virtual destructor reaches the unit's own class, and deleting null does nothing.
        // Cleanup() is not run from here, so the unit has to be uninitialized beforehand.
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

// --- AUParameterTable ---------------------------------------------------------------------

const AUParameterDefinition *AUParameterTable::find(AudioUnitParameterID id) const
{
    // A linear scan in which the first of two equal IDs wins. The result points into the array
    // given to the constructor, which the table does not copy, so that array must outlive both.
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
    // Every parameter described by a table is reported as both readable and writable.
    info.flags = kParameterFlagIsReadable | kParameterFlagIsWritable;
    return kNoErr;
}

void AUParameterTable::setDefaults(AUElement &element) const
{
    // Writes to the element directly, bypassing any SetParameter override of the unit. Afterwards
    // every ID of the table is in the store and reads back as set.
    for (size_t i = 0; i < m_count; ++i)
        element.SetParameter(m_definitions[i].id, m_definitions[i].defaultValue);
}

float AUParameterTable::clamped(AudioUnitParameterID id, float value) const
{
    const AUParameterDefinition *def = find(id);
    // An ID outside the table has no range to apply, so its value passes through unchanged.
    if (!def)
        return value;
    // The finite test must come first, because NaN compares false with both limits and std::clamp
    // would return it. With a range of 0 to 1 and a default of 0.5, 3 gives 1, while NaN and
    // infinity give 0.5.
    return std::isfinite(value) ? std::clamp(value, def->minValue, def->maxValue) : def->defaultValue;
}

} // namespace platform::audiounit

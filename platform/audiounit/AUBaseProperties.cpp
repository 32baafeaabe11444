// The properties of the unit base classes: the standard properties as one table, and the
// host's property calls, which ask the unit first and the table after.
#include "AUBase.h"

#include "ParameterListener.h"

#include <algorithm>
#include <type_traits>

namespace platform::audiounit {

namespace {

// Keeps byte sizes of a slice inside 32 bits.
constexpr uint32_t kMaxFramesPerSliceLimit = 1u << 24;

// The scopes a standard property lives in, one bit each.
enum : uint8_t {
    // Each bit is one shifted by the scope's own number, the same shift getStandardProperty and
    // setStandardProperty apply to the scope they are given. A row's mask can therefore be tested
    // directly, without a mapping between the two.
    kInGlobal = 1u << kScopeGlobal,
    kInInput = 1u << kScopeInput,
    kInOutput = 1u << kScopeOutput,
    kInInputOrOutput = kInInput | kInOutput,
    kInEveryScope = kInGlobal | kInInput | kInOutput,
};

// The index of alternative T in PropertyValue.
template <typename T, typename Variant>
struct AlternativeOf;
// Matching on std::variant unpacks its alternatives into Ts, which is what lets T be compared with
// each of them.
template <typename T, typename... Ts>
struct AlternativeOf<T, std::variant<Ts...>> {
    // Worked out at compile time: kSame holds one bool per alternative, and the distance to the
    // first true one is the index. For T = B in variant<A, B, C> the array is {false, true, false}
    // and the index is 1.
    static constexpr size_t kIndex = [] {
        constexpr bool kSame[] = {std::is_same_v<T, Ts>...};
        return size_t(std::find(std::begin(kSame), std::end(kSame), true) - std::begin(kSame));
    }();
    // When T is absent, find stops at the end and the index equals the number of alternatives, so
    // a table row naming a wrong type fails to compile.
    static_assert(kIndex < sizeof...(Ts), "not a property value");
};
template <typename T>
constexpr size_t kAlternative = AlternativeOf<T, PropertyValue>::kIndex;

AUEffectBase *asEffect(AUBase &unit)
{
    // Gives null for a unit that is not an AUEffectBase. The in-place row uses that as its
    // `available` test, so its accessors may dereference the result without checking again.
    return dynamic_cast<AUEffectBase *>(&unit);
}

} // namespace

// One standard property. Every call checks in this order: the scope is global, input or
// output (kInvalidScopeErr); the unit has the property (`available`, kInvalidPropertyErr);
// for a write, the value holds the row's alternative (kInvalidPropertyValueErr); the scope
// is one the property lives in (kInvalidScopeErr); then the accessor, which checks the
// element. Writing a read-only property answers what reading it would, or
// kPropertyNotWritableErr. The info's size comes from the value read.
struct AUBase::StandardProperty {
    using Getter = OSStatus (*)(AUBase &, AudioUnitScope, AudioUnitElement, PropertyValue &);
    using Setter = OSStatus (*)(AUBase &, AudioUnitScope, AudioUnitElement, const PropertyValue &);
    using Writable = bool (*)(AUBase &, AudioUnitScope, AudioUnitElement);
    using Available = bool (*)(AUBase &);

    AudioUnitPropertyID id;
    uint8_t scopes;
    // setStandardProperty compares this with value.index() before calling the setter, so the
    // std::get calls in the setters cannot meet another alternative. A row whose index and setter
    // disagree would throw there.
    size_t alternative;               // of PropertyValue: what get answers and set takes
    Getter get;
    Setter set = nullptr;             // null: read-only
    Writable writable = nullptr;      // null: writable when there is a setter
    Available available = nullptr;    // null: every unit has it
};

const AUBase::StandardProperty *AUBase::standardProperty(AudioUnitPropertyID id)
{
    using S = AudioUnitScope;
    using E = AudioUnitElement;
    using V = PropertyValue;
    // Built once, on the first call. The lambdas capture nothing, so they convert to plain
    // function pointers and one table serves all units; the unit comes in as an argument. Being
    // written inside a member function, they can reach the unit's non-public members.
    static const StandardProperty kTable[] = {
        {kPropertyClassInfo, kInGlobal, kAlternative<QVariant>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             // The state is gathered in a local map, so a failed save leaves the caller's value as
             // it was.
             QVariantMap state;
             const OSStatus s = u.SaveState(state);
             if (s == kNoErr)
                 v = QVariant(state);
             return s;
         },
         [](AUBase &u, S, E, const V &v) -> OSStatus {
             // One notification for kAnyParameter stands for the whole restored state, in place of
             // one per parameter. It is sent after the restore, so listeners that read back see
             // the new values, and a failed restore sends none.
             const OSStatus s = u.RestoreState(std::get<QVariant>(v));
             if (s == kNoErr)
                 ParameterListeners::notify(u, kAnyParameter, kScopeGlobal, 0);
             return s;
         }},
        {kPropertyMakeConnection, kInInput, kAlternative<Connection>,
         [](AUBase &u, S, E element, V &v) -> OSStatus {
             AUInputElement *in = u.GetInput(element);
             if (!in)
                 return kInvalidElementErr;
             v = in->connection();
             return kNoErr;
         },
         [](AUBase &u, S, E element, const V &v) -> OSStatus {
             AUInputElement *in = u.GetInput(element);
             if (!in)
                 return kInvalidElementErr;
             // A copy, because the incoming value is const and its destination is overwritten
             // below.
             Connection stored = std::get<Connection>(v);
             // A unit feeding itself would never finish a render: render pulls the input, and the
             // input's connection calls render on the same unit again.
             if (stored.sourceAudioUnit == &u)
                 return kInvalidPropertyValueErr;
             // The element the property is addressed to decides the input, not the number in the
             // struct. A connection sent to element 0 with destInputNumber 3 is stored with 0.
             stored.destInputNumber = element;
             in->SetConnection(stored);
             return kNoErr;
         }},
        {kPropertySetRenderCallback, kInInput, kAlternative<RenderCallbackStruct>,
         [](AUBase &u, S, E element, V &v) -> OSStatus {
             AUInputElement *in = u.GetInput(element);
             if (!in)
                 return kInvalidElementErr;
             v = in->callback();
             return kNoErr;
         },
         [](AUBase &u, S, E element, const V &v) -> OSStatus {
             AUInputElement *in = u.GetInput(element);
             if (!in)
                 return kInvalidElementErr;
             in->SetInputCallback(std::get<RenderCallbackStruct>(v));
             return kNoErr;
         }},
        {kPropertySampleRate, kInInputOrOutput, kAlternative<double>,
         [](AUBase &u, S scope, E element, V &v) -> OSStatus {
             // The downcast relies on the row's scopes: the mask has already excluded the global
             // scope, and input and output elements are AUIOElement. A null element stays null
             // through the cast, so testing afterwards is enough.
             auto *e = static_cast<AUIOElement *>(u.GetElement(scope, element));
             if (!e)
                 return kInvalidElementErr;
             v = e->GetStreamFormat().rate();
             return kNoErr;
         },
         [](AUBase &u, S scope, E element, const V &v) -> OSStatus {
             auto *e = static_cast<AUIOElement *>(u.GetElement(scope, element));
             if (!e)
                 return kInvalidElementErr;
             // A rate change is made as a change of the whole format: take the current one,
             // replace the rate, and pass it through the same checks as a stream format write.
             // Going from 44100 to 48000 thus keeps the channels and can still be refused by
             // ValidFormat or StreamFormatWritable.
             VLAudioStreamDescription f = e->GetStreamFormat();
             f.setRate(std::get<double>(v));
             return u.setStreamFormat(scope, element, f);
         },
         [](AUBase &u, S scope, E element) { return u.StreamFormatWritable(scope, element); }},
        {kPropertyParameterList, kInEveryScope, kAlternative<std::vector<uint32_t>>,
         [](AUBase &u, S scope, E, V &v) -> OSStatus {
             // The list belongs to the scope, so the element is ignored and a nonexistent one is
             // not an error here.
             v = u.GetParameterList(scope);
             return kNoErr;
         }},
        {kPropertyParameterInfo, kInEveryScope, kAlternative<ParameterInfo>,
         [](AUBase &u, S scope, E element, V &v) -> OSStatus {
             ParameterInfo info;
             const OSStatus s = u.GetParameterInfo(scope, element, info);
             if (s == kNoErr)
                 v = info;
             return s;
         }},
        {kPropertyStreamFormat, kInInputOrOutput, kAlternative<VLAudioStreamDescription>,
         [](AUBase &u, S scope, E element, V &v) -> OSStatus {
             auto *e = static_cast<AUIOElement *>(u.GetElement(scope, element));
             if (!e)
                 return kInvalidElementErr;
             v = e->GetStreamFormat();
             return kNoErr;
         },
         [](AUBase &u, S scope, E element, const V &v) -> OSStatus {
             return u.setStreamFormat(scope, element, std::get<VLAudioStreamDescription>(v));
         },
         [](AUBase &u, S scope, E element) { return u.StreamFormatWritable(scope, element); }},
        {kPropertyElementCount, kInEveryScope, kAlternative<uint32_t>,
         [](AUBase &u, S scope, E, V &v) -> OSStatus {
             v = u.GetScope(scope).GetNumberOfElements();
             return kNoErr;
         },
         [](AUBase &u, S scope, E, const V &v) -> OSStatus {
             const uint32_t count = std::get<uint32_t>(v);
             // Writing back the present count succeeds even where the count is fixed, so a host
             // that restores what it has read gets no error. Only a real change needs
             // BusCountWritable.
             if (count == u.GetScope(scope).GetNumberOfElements())
                 return kNoErr;
             if (!u.BusCountWritable(scope))
                 return kPropertyNotWritableErr;
             return u.SetBusCount(scope, count);
         },
         [](AUBase &u, S scope, E) { return u.BusCountWritable(scope); }},
        {kPropertyLatency, kInGlobal, kAlternative<double>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             v = u.GetLatency();
             return kNoErr;
         }},
        {kPropertySupportedNumChannels, kInGlobal, kAlternative<std::vector<ChannelInfo>>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             std::vector<ChannelInfo> infos = u.SupportedNumChannels();
             // An empty list makes the property look absent. As the info call and the refusal of
             // writes both go through this getter, they answer kInvalidPropertyErr too.
             if (infos.empty())
                 return kInvalidPropertyErr;
             v = std::move(infos);
             return kNoErr;
         }},
        {kPropertyMaximumFramesPerSlice, kInGlobal, kAlternative<uint32_t>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             v = u.m_maxFramesPerSlice;
             return kNoErr;
         },
         [](AUBase &u, S, E, const V &v) -> OSStatus {
             const uint32_t frames = std::get<uint32_t>(v);
             // Tested before the initialized state, so repeating the current value is accepted at
             // any time.
             if (frames == u.m_maxFramesPerSlice)
                 return kNoErr;
             // render refuses slices longer than this value, so the limit has to hold still for as
             // long as the unit is initialized.
             if (u.m_initialized)
                 return kPropertyNotWritableErr;
             // Accepts 1 up to 16777216 frames. At four bytes a sample the largest slice takes
             // 67108864 bytes per channel, well inside 32 bits.
             if (frames == 0 || frames > kMaxFramesPerSliceLimit)
                 return kInvalidPropertyValueErr;
             u.m_maxFramesPerSlice = frames;
             return kNoErr;
         },
         [](AUBase &u, S, E) { return !u.m_initialized; }},
        {kPropertyTailTime, kInGlobal, kAlternative<double>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             v = u.GetTailTime();
             return kNoErr;
         },
         nullptr, nullptr, [](AUBase &u) { return u.SupportsTail(); }},
        {kPropertyBypassEffect, kInGlobal, kAlternative<uint32_t>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             // The row promises uint32_t, so the bool is turned into 0 or 1 of exactly that type;
             // info calls take the size from the alternative stored here.
             v = uint32_t(u.IsBypassed() ? 1 : 0);
             return kNoErr;
         },
         [](AUBase &u, S, E, const V &v) -> OSStatus {
             const bool on = std::get<uint32_t>(v) != 0;
             // Storing the new state and fetching the old one is a single step, so of two hosts'
             // threads switching bypass off at once only one sees the change and resets. Going
             // from 1 to 0 resets; 0 to 0, 0 to 1 and 1 to 1 do not.
             const bool was = u.m_bypass.exchange(on, std::memory_order_relaxed);
             // Leaving bypass must not replay state from before it.
             if (was && !on && u.m_initialized)
                 u.Reset(kScopeGlobal, 0);
             return kNoErr;
         },
         nullptr, [](AUBase &u) { return u.HasBypass(); }},
        {kPropertyLastRenderError, kInGlobal, kAlternative<uint32_t>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             // Reading does not clear the error, and render stores only failures, so the value
             // outlives later renders that succeed.
             v = uint32_t(u.m_lastRenderError.load(std::memory_order_relaxed));
             return kNoErr;
         }},
        {kPropertyFactoryPresets, kInGlobal, kAlternative<std::vector<Preset>>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             std::vector<Preset> presets;
             const OSStatus s = u.GetPresets(presets);
             if (s == kNoErr)
                 v = std::move(presets);
             return s;
         }},
        {kPropertyRenderQuality, kInGlobal, kAlternative<uint32_t>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             v = u.GetRenderQuality();
             return kNoErr;
         },
         [](AUBase &u, S, E, const V &v) -> OSStatus {
             // Values that are too large are clamped, not refused: 200 is stored as 127 and the
             // call succeeds. The template argument is spelled out because the literal 127 is an
             // int and std::min needs both sides of one type.
             u.m_renderQuality.store(std::min<uint32_t>(std::get<uint32_t>(v), 127), std::memory_order_relaxed);
             return kNoErr;
         }},
        {kPropertyInPlaceProcessing, kInGlobal, kAlternative<uint32_t>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             // asEffect cannot be null here, as the row's `available` test has passed before the
             // accessor is called.
             v = uint32_t(asEffect(u)->ProcessesInPlace() ? 1 : 0);
             return kNoErr;
         },
         [](AUBase &u, S, E, const V &v) -> OSStatus {
             asEffect(u)->SetProcessesInPlace(std::get<uint32_t>(v) != 0);
             return kNoErr;
         },
         nullptr, [](AUBase &u) { return asEffect(u) != nullptr; }},
        {kPropertyElementName, kInEveryScope, kAlternative<QString>,
         [](AUBase &u, S scope, E element, V &v) -> OSStatus {
             // Unlike the format rows this one also covers the global scope, so it works with the
             // plain AUElement and does no downcast.
             AUElement *e = u.GetElement(scope, element);
             if (!e)
                 return kInvalidElementErr;
             v = e->name();
             return kNoErr;
         },
         [](AUBase &u, S scope, E element, const V &v) -> OSStatus {
             AUElement *e = u.GetElement(scope, element);
             if (!e)
                 return kInvalidElementErr;
             e->setName(std::get<QString>(v));
             return kNoErr;
         }},
        {kPropertyPresentPreset, kInGlobal, kAlternative<Preset>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             v = u.m_presentPreset;
             return kNoErr;
         },
         [](AUBase &u, S, E, const V &v) -> OSStatus { return u.setPresentPreset(std::get<Preset>(v)); }},
        {kPropertyOfflineRender, kInGlobal, kAlternative<uint32_t>,
         [](AUBase &u, S, E, V &v) -> OSStatus {
             v = uint32_t(u.m_offlineRender ? 1 : 0);
             return kNoErr;
         },
         [](AUBase &u, S, E, const V &v) -> OSStatus {
             u.m_offlineRender = std::get<uint32_t>(v) != 0;
             return kNoErr;
         }},
    };
    // A linear search in which the first row with the ID wins, so a second row for the same ID
    // would never be reached. The table has static storage, so the returned pointer stays valid
    // after the call.
    const auto row = std::find_if(std::begin(kTable), std::end(kTable),
                                  [id](const StandardProperty &r) { return r.id == id; });
    return row == std::end(kTable) ? nullptr : &*row;
}

// Numbers from 0 up go to the unit as factory presets, -1 only records what the host says is
// current, and anything lower is refused before any state changes.
OSStatus AUBase::setPresentPreset(const Preset &preset)
{
    if (preset.presetNumber < -1)
        return kInvalidPropertyValueErr;
    // The record is replaced, name included, but the unit is not asked to load anything, so no
    // parameter has changed and listeners are not told.
    if (preset.presetNumber == -1) {
        m_presentPreset = preset;
        return kNoErr;
    }
    // The unit loads the preset before it is recorded, so a number it refuses leaves the previous
    // preset in m_presentPreset.
    const OSStatus s = NewFactoryPresetSet(preset);
    if (s != kNoErr)
        return s;
    Preset present = preset;
    // A host may send just the number. Preset 3 with an empty name gets the name listed under 3 by
    // GetPresets; if there is no list or no match, the name stays empty and the call still
    // succeeds.
    if (present.presetName.isEmpty()) {
        std::vector<Preset> presets;
        if (GetPresets(presets) == kNoErr)
            for (const Preset &f : presets)
                if (f.presetNumber == preset.presetNumber)
                    present.presetName = f.presetName;
    }
    m_presentPreset = present;
    // Comes after m_presentPreset is set, so a listener that reads the present preset in response
    // gets the new one.
    ParameterListeners::notify(*this, kAnyParameter, kScopeGlobal, 0);
    return kNoErr;
}

// ---------------------------------------------------------------------------
// The host's calls: the unit's own answer first (a unit may take over a standard
// property), then the table.

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, uint32_t &, bool &)
{
    // This code means "not mine" to getPropertyInfo, which then asks the table. An override has to
    // return it for IDs it does not handle, since any other result ends the search.
    return kInvalidPropertyErr;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, PropertyValue &)
{
    // Same convention as for the info call: kInvalidPropertyErr passes the read on to the standard
    // property.
    return kInvalidPropertyErr;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const PropertyValue &)
{
    // Same convention for writes. A unit that takes over a standard property in one of the three
    // calls has to match it in the others, or the host gets the unit's answer from one and the
    // table's from another.
    return kInvalidPropertyErr;
}

OSStatus AUBase::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 uint32_t *dataSize, bool *writable)
{
    // Results are collected in locals, so the caller's variables are written only on success, and
    // either pointer may be null when the host does not want that part.
    uint32_t size = 0;
    bool canWrite = false;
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
    // Success and every other error are final. A unit that refuses a standard property with, say,
    // kInvalidElementErr is not overruled by the table.
    if (status != kInvalidPropertyErr)
        return status;
    return getStandardProperty(id, scope, element, value);
}

OSStatus AUBase::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             const PropertyValue &value)
{
    const OSStatus status = SetProperty(id, scope, element, value);
    // A value the unit has accepted stops here, so the table's setter does not run for it as well.
    if (status != kInvalidPropertyErr)
        return status;
    return setStandardProperty(id, scope, element, value);
}

OSStatus AUBase::standardPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      uint32_t &dataSize, bool &writable)
{
    // The size is found by doing a real read, since lists, names and saved state have no fixed
    // length. An info call therefore costs as much as a read, for kPropertyClassInfo a full
    // SaveState, and fails exactly where the read fails.
    PropertyValue value;
    const OSStatus status = getStandardProperty(id, scope, element, value);
    if (status != kNoErr)
        return status;
    // No null test is needed: the read above succeeded, which it can do only when the row exists.
    const StandardProperty &row = *standardProperty(id);
    dataSize = propertyDataSize(value);
    // The row's own test decides when there is one, as it can depend on the unit's state;
    // otherwise having a setter is enough. For latency both pointers are null, which gives false.
    writable = row.writable ? row.writable(*this, scope, element) : row.set != nullptr;
    return kNoErr;
}

OSStatus AUBase::getStandardProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     PropertyValue &value)
{
    // Also guards the shift below, which would be undefined for a scope number of 32 or more.
    if (!validScope(scope))
        return kInvalidScopeErr;
    const StandardProperty *row = standardProperty(id);
    if (!row || (row->available && !row->available(*this)))
        return kInvalidPropertyErr;
    // A valid scope can still be the wrong one: the sample rate lives in input and output, so
    // asking for it in the global scope gives kInvalidScopeErr.
    if (!(row->scopes & (1u << scope)))
        return kInvalidScopeErr;
    return row->get(*this, scope, element, value);
}

OSStatus AUBase::setStandardProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const PropertyValue &value)
{
    if (!validScope(scope))
        return kInvalidScopeErr;
    const StandardProperty *row = standardProperty(id);
    if (!row || (row->available && !row->available(*this)))
        return kInvalidPropertyErr;
    // Decided before the value's type is looked at. Any value written to latency in the global
    // scope gets kPropertyNotWritableErr, while the same write in the input scope gets
    // kInvalidScopeErr from the read.
    if (!row->set) {
        // Read-only; where the unit lacks it, it stays "invalid".
        PropertyValue current;
        const OSStatus s = getStandardProperty(id, scope, element, current);
        return s == kNoErr ? kPropertyNotWritableErr : s;
    }
    if (value.index() != row->alternative)
        return kInvalidPropertyValueErr;
    if (!(row->scopes & (1u << scope)))
        return kInvalidScopeErr;
    // The row's `writable` test is not consulted here. Setters that depend on the unit's state
    // check it themselves, because they first let an unchanged value through.
    return row->set(*this, scope, element, value);
}

OSStatus AUBase::setStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                 const VLAudioStreamDescription &format)
{
    // Repeats for direct callers what the table's mask ensures for its rows: without it a global
    // element could reach the downcast below.
    if (scope != kScopeInput && scope != kScopeOutput)
        return kInvalidScopeErr;
    auto *e = static_cast<AUIOElement *>(GetElement(scope, element));
    if (!e)
        return kInvalidElementErr;
    // Comes before the tests for equality and writability, so a format the unit cannot handle
    // gives kFormatNotSupportedErr even while the format is locked.
    if (!ValidFormat(scope, element, format) || !admitsChannels(scope, format.channels()))
        return kFormatNotSupportedErr;
    // Held by value, so ChangeStreamFormat still has the old format to compare with after the
    // element has taken the new one.
    const VLAudioStreamDescription previous = e->GetStreamFormat();
    // Setting the format already in use succeeds even when StreamFormatWritable would say no, and
    // ChangeStreamFormat is not called.
    if (previous == format)
        return kNoErr;
    if (!StreamFormatWritable(scope, element))
        return kPropertyNotWritableErr;
    return ChangeStreamFormat(scope, element, previous, format);
}

} // namespace platform::audiounit

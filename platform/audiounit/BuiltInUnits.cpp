// Registers the units built into the library, once per process.
#include "ComponentRegistry.h"
#include "units/ConverterUnit.h"
#include "units/DynamicsUnit.h"
#include "units/MatrixMixerUnit.h"
#include "units/TimePitchUnit.h"
#include "units/VarispeedUnit.h"

#include <mutex>

namespace platform::audiounit {

namespace {

constexpr uint32_t kBuiltInVersion = 0x00010000;

// The registry runs the post-constructor and turns a throw into a status.
template <class T, class... Args>
AudioUnit *makeUnit(ComponentInstance *instance, Args... args)
{
    // Ownership passes to the registry, which deletes the unit in closeInstance, or in
    // openInstance when PostConstructor fails.
    return new T(instance, args...);
}

// Flags and mask stay 0, so a search that requires a set flag finds none of the built-ins: wanted
// flags 1 under mask 1 compare 1 with 0.
ComponentDescription describe(uint32_t type, uint32_t subType, uint32_t manufacturer)
{
    ComponentDescription d;
    d.componentType = type;
    d.componentSubType = subType;
    d.componentManufacturer = manufacturer;
    return d;
}

} // namespace

void AudioUnitInit()
{
    static std::once_flag once;
    // registerComponent appends without looking for duplicates, so a second run would list each
    // unit twice. A thread that calls in meanwhile waits here until the first has finished, and
    // then finds the units registered.
    std::call_once(once, [] {
        ComponentRegistry &registry = ComponentRegistry::shared();
        // The order is the order wildcard searches find them in.
        registry.registerComponent(describe(kTypeFormatConverter, VarispeedUnit::kSubType, kManufacturerSystem),
                                   QStringLiteral("Zarvo: Varispeed"),
                                   [](ComponentInstance *i) { return makeUnit<VarispeedUnit>(i); }, kBuiltInVersion);
        // Among the built-ins, a search for kTypeFormatConverter with subtype 0 returns Varispeed
        // first and reaches this one when that component is passed as previous.
        registry.registerComponent(describe(kTypeFormatConverter, TimePitchUnit::kSubType, kManufacturerSystem),
                                   QStringLiteral("Zarvo: Time Pitch"),
                                   [](ComponentInstance *i) { return makeUnit<TimePitchUnit>(i); }, kBuiltInVersion);
        // ConverterUnit is registered twice, under two subtypes; the bool handed to its
        // constructor tells the instances apart.
        registry.registerComponent(describe(kTypeFormatConverter, ConverterUnit::kSubType, kManufacturerSystem),
                                   QStringLiteral("Zarvo: Format Converter"),
                                   [](ComponentInstance *i) { return makeUnit<ConverterUnit>(i, false); },
                                   kBuiltInVersion);
        registry.registerComponent(
            describe(kTypeFormatConverter, ConverterUnit::kResamplerSubType, ConverterUnit::kResamplerManufacturer),
            QStringLiteral("Zarvo: Resampler"), [](ComponentInstance *i) { return makeUnit<ConverterUnit>(i, true); },
            kBuiltInVersion);
        // Registering only stores the factory; it runs at each openInstance.
        registry.registerComponent(describe(kTypeMixer, MatrixMixerUnit::kSubType, kManufacturerSystem),
                                   QStringLiteral("Zarvo: Matrix Mixer"),
                                   [](ComponentInstance *i) { return makeUnit<MatrixMixerUnit>(i); }, kBuiltInVersion);
        registry.registerComponent(describe(kTypeEffect, DynamicsUnit::kSubType, kManufacturerSystem),
                                   QStringLiteral("Zarvo: Dynamics Processor"),
                                   [](ComponentInstance *i) { return makeUnit<DynamicsUnit>(i); }, kBuiltInVersion);
    });
}

} // namespace platform::audiounit

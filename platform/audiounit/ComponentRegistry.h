// The component registry: audio units registered by description, name and entry
// point; found with wildcards in registration order; opened as instances.
//
// A component's entry point is a plain C function, as a plug-in module exports it:
//   - open (selector kComponentOpenSelect): make the unit for params->instance and
//     store it with setComponentInstanceStorage (the storage must be the unit as an
//     AudioUnit pointer); answer kNoErr or a status;
//   - close (kComponentCloseSelect, storage = the unit): destroy it;
//   - version (kComponentVersionSelect): answer the version.
// Built-in units register a C++ factory instead; the registry wraps it the same way:
// it runs an AUBase unit's PostConstructor after the factory (the factory must not),
// and close deletes the unit. A factory may throw an int32_t/int16_t status or
// std::bad_alloc; open then answers that status or kOutOfMemoryErr.
//
// Threads: every call is safe from any thread (one mutex). Components are never
// removed, so a Component pointer stays valid for the process.
#pragma once

#include "AudioUnitTypes.h"

#include <QString>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace platform::audiounit {

class AudioUnit;
class Component;

enum ComponentSelector : int16_t {
    kComponentOpenSelect = -1,
    kComponentCloseSelect = -2,
    kComponentCanDoSelect = -3,
    kComponentVersionSelect = -4,
};

class ComponentInstance {
public:
    Component *component() const { return m_component; }
    void *storage() const { return m_storage; }
    // The unit the entry point stored (null before a successful open).
    AudioUnit *unit() const { return static_cast<AudioUnit *>(m_storage); }

private:
    friend class ComponentRegistry;
    friend void setComponentInstanceStorage(ComponentInstance *, void *);
    explicit ComponentInstance(Component *c) : m_component(c) {}
    Component *m_component;
    void *m_storage = nullptr;
};

struct ComponentParameters {
    uint8_t flags = 0;
    uint8_t paramSize = 0;
    int16_t what = 0;                     // the selector
    ComponentInstance *instance = nullptr; // open: the instance to fill
};

extern "C" {
typedef OSStatus (*ComponentEntryPoint)(ComponentParameters *params, void *storage);
}

void setComponentInstanceStorage(ComponentInstance *instance, void *storage);

// Runs `f` (which answers a status) and turns what C++ unit code may throw into a status:
// a thrown int32_t or int16_t is that status, std::bad_alloc kOutOfMemoryErr, anything else
// kUnspecifiedErr. Entry points and the registry run units' code through it, so that no
// exception crosses a plain C entry point.
template <typename F>
OSStatus statusOfCall(F &&f) noexcept
{
    try {
        return f();
    } catch (int32_t status) {
        return status;
    } catch (int16_t status) {
        return status;
    } catch (const std::bad_alloc &) {
        return kOutOfMemoryErr;
    } catch (...) {
        return kUnspecifiedErr;
    }
}

class Component {
public:
    const ComponentDescription &description() const { return m_description; }
    // "Maker: Name".
    const QString &name() const { return m_name; }
    uint32_t version() const { return m_version; }

private:
    friend class ComponentRegistry;
    ComponentDescription m_description;
    QString m_name;
    uint32_t m_version = 0;
    ComponentEntryPoint m_entry = nullptr;
    std::function<AudioUnit *(ComponentInstance *)> m_factory;
    void *m_module = nullptr;   // dlopen handle, kept for the process
};

class ComponentRegistry {
public:
    static ComponentRegistry &shared();

    // Registers a component; its flags mask is ignored. A second registration of an
    // equal description is a separate component, found after the first.
    Component *registerComponent(const ComponentDescription &description, const QString &name,
                                 ComponentEntryPoint entry, uint32_t version = 0);
    Component *registerComponent(const ComponentDescription &description, const QString &name,
                                 std::function<AudioUnit *(ComponentInstance *)> factory, uint32_t version = 0);
    // Loads a module with dlopen and registers its exported entry point `symbol`.
    // kComponentNotFoundErr with `errorText` filled when the module or the symbol is
    // missing.
    OSStatus registerModule(const QString &path, const char *symbol, const ComponentDescription &description,
                            const QString &name, Component **component = nullptr, QString *errorText = nullptr);

    // The first registered component after `previous` (null: from the start) that
    // `wanted` matches; null when none.
    Component *findNextComponent(const Component *previous, const ComponentDescription &wanted) const;
    std::vector<Component *> components(const ComponentDescription &wanted) const;
    uint32_t countComponents(const ComponentDescription &wanted) const;

    // A provider that registers its components in the background (the plug-in scan): a
    // lookup from the start that finds nothing calls `wait` with the wanted description,
    // outside the registry's lock, and looks again. `wait` answers at once for what it does
    // not provide. Null removes it.
    void setLookupWait(std::function<void(const ComponentDescription &)> wait);

    // Opens an instance: kComponentNotFoundErr for a null component, otherwise the open
    // selector's status. The unit is uninitialized.
    OSStatus openInstance(Component *component, AudioUnit **unit);
    // Uninitializes (when needed) and closes a unit opened above; null is ignored.
    OSStatus closeInstance(AudioUnit *unit);

private:
    Component *findNextComponentNow(const Component *previous, const ComponentDescription &wanted) const;
    ComponentRegistry();
    ~ComponentRegistry();
    struct Private;
    std::unique_ptr<Private> d;
};

// Registers the built-in units (varispeed, time-pitch, format converter, resampler
// unit, matrix mixer, dynamics). Called once by VLAudioFile's init; idempotent.
void AudioUnitInit();

} // namespace platform::audiounit

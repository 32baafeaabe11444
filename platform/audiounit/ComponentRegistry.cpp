/*
 * Keeps the process-wide list of components and the table of open units. A component is registered
 * with an entry point, a factory or a loaded module, found by matching descriptions, and opened
 * into a unit that stays in the table until closeInstance takes it out. Whether m_factory is set
 * decides both how a unit is made and how it is destroyed. One mutex guards the shared state, and
 * it is released before a factory, entry point, lookup wait or unit is called, because these may
 * call back into the registry.
 */
#include "ComponentRegistry.h"

#include "AUBase.h"
#include "ParameterListener.h"

#include <QFile>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <new>

namespace platform::audiounit {

const ComponentDescription &AudioUnit::description() const
{
    // A unit made without the registry (tests, hosts wrapping a unit by hand) has no
    // instance and describes itself as all zeros.
    static const ComponentDescription none;
    if (!m_instance || !m_instance->component())
        return none;
    return m_instance->component()->description();
}

// For a factory component the storage is the unit itself. For an entry point it is the pointer
// that closeInstance hands back with the close selector.
void setComponentInstanceStorage(ComponentInstance *instance, void *storage)
{
    if (instance)
        instance->m_storage = storage;
}

struct ComponentRegistry::Private {
    mutable std::mutex mutex;
    // Held by pointer so that a Component * given to a caller stays valid when the vector grows.
    std::vector<std::unique_ptr<Component>> components;   // registration order; never removed
    // Owns the instance records, not the units: a unit is destroyed by closeInstance, through
    // delete or its entry point.
    std::map<AudioUnit *, std::unique_ptr<ComponentInstance>> instances;
    // Shared, so a lookup that has copied it can finish the call while setLookupWait replaces it.
    std::shared_ptr<const std::function<void(const ComponentDescription &)>> lookupWait;

    // The lookup wait, if any (taken under the lock, called outside it).
    std::shared_ptr<const std::function<void(const ComponentDescription &)>> waitForLookups() const
    {
        std::lock_guard lock(mutex);
        return lookupWait;
    }
};

ComponentRegistry::ComponentRegistry() : d(std::make_unique<Private>()) {}

ComponentRegistry::~ComponentRegistry() = default;

ComponentRegistry &ComponentRegistry::shared()
{
    // Never destroyed: units and modules may outlive static destruction order.
    static ComponentRegistry *registry = new ComponentRegistry;
    return *registry;
}

Component *ComponentRegistry::registerComponent(const ComponentDescription &description, const QString &name,
                                                ComponentEntryPoint entry, uint32_t version)
{
    if (!entry)
        return nullptr;
    auto c = std::make_unique<Component>();
    c->m_description = description;
    // matches() reads the mask of the wanted description only, so a registered one keeps none.
    c->m_description.componentFlagsMask = 0;
    c->m_name = name;
    c->m_version = version;
    c->m_entry = entry;
    std::lock_guard lock(d->mutex);
    d->components.push_back(std::move(c));
    return d->components.back().get();
}

// Same steps as the entry point overload, but filling m_factory, which makes openInstance and
// closeInstance handle the unit with new and delete semantics.
Component *ComponentRegistry::registerComponent(const ComponentDescription &description, const QString &name,
                                                std::function<AudioUnit *(ComponentInstance *)> factory,
                                                uint32_t version)
{
    if (!factory)
        return nullptr;
    auto c = std::make_unique<Component>();
    c->m_description = description;
    c->m_description.componentFlagsMask = 0;
    c->m_name = name;
    c->m_version = version;
    c->m_factory = std::move(factory);
    std::lock_guard lock(d->mutex);
    d->components.push_back(std::move(c));
    return d->components.back().get();
}

OSStatus ComponentRegistry::registerModule(const QString &path, const char *symbol,
                                           const ComponentDescription &description, const QString &name,
                                           Component **component, QString *errorText)
{
    if (component)
        *component = nullptr;
    // Every failure gives the same status; only the text tells the causes apart.
    const auto fail = [&](const QString &text) {
        if (errorText)
            *errorText = text;
        return kComponentNotFoundErr;
    };
    if (!symbol || !*symbol)
        return fail(QStringLiteral("No entry point name was given for the module \"%1\".").arg(path));
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call into the module.
    // The mutex is not held, since loading runs the module's static initializers, which could
    // register components themselves.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        return fail(QStringLiteral("The module \"%1\" could not be loaded: %2")
                        .arg(path, why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown reason")));
    }
    // Clears any older error, so the message read after dlsym belongs to dlsym.
    dlerror();
    void *address = dlsym(handle, symbol);
    if (!address) {
        const char *why = dlerror();
        // The message is copied before dlclose, which may overwrite the buffer that dlerror
        // returned.
        const QString text = QStringLiteral("The module \"%1\" has no entry point \"%2\": %3")
                                 .arg(path, QString::fromLatin1(symbol),
                                      why ? QString::fromLocal8Bit(why) : QStringLiteral("null symbol"));
        dlclose(handle);
        return fail(text);
    }
    auto entry = reinterpret_cast<ComponentEntryPoint>(address);
    auto c = std::make_unique<Component>();
    c->m_description = description;
    c->m_description.componentFlagsMask = 0;
    c->m_name = name;
    c->m_entry = entry;
    c->m_module = handle;   // kept for the process: units may still run its code
    Component *registered = nullptr;
    {
        std::lock_guard lock(d->mutex);
        d->components.push_back(std::move(c));
        registered = d->components.back().get();
    }
    if (component)
        *component = registered;
    if (errorText)
        errorText->clear();
    return kNoErr;
}

// An empty function removes the wait. A lookup already under way may still call the old one after
// this returns.
void ComponentRegistry::setLookupWait(std::function<void(const ComponentDescription &)> wait)
{
    auto shared = wait ? std::make_shared<const std::function<void(const ComponentDescription &)>>(std::move(wait))
                       : nullptr;
    std::lock_guard lock(d->mutex);
    d->lookupWait = std::move(shared);
}

Component *ComponentRegistry::findNextComponent(const Component *previous, const ComponentDescription &wanted) const
{
    Component *found = findNextComponentNow(previous, wanted);
    // Only a fresh search waits. With a previous component, null is the normal end of an
    // enumeration, and waiting there would delay every loop over the matches.
    if (found || previous)
        return found;
    if (const auto wait = d->waitForLookups()) {
        (*wait)(wanted);
        found = findNextComponentNow(nullptr, wanted);
    }
    return found;
}

// Searches in registration order, starting just after previous: with A, B, C registered and
// previous A, it starts at index 1. A previous that is not in the list ends the search with null.
Component *ComponentRegistry::findNextComponentNow(const Component *previous, const ComponentDescription &wanted) const
{
    std::lock_guard lock(d->mutex);
    size_t i = 0;
    if (previous) {
        while (i < d->components.size() && d->components[i].get() != previous)
            ++i;
        if (i == d->components.size())
            return nullptr;
        ++i;
    }
    for (; i < d->components.size(); ++i)
        if (wanted.matches(d->components[i]->m_description))
            return d->components[i].get();
    return nullptr;
}

std::vector<Component *> ComponentRegistry::components(const ComponentDescription &wanted) const
{
    // Collects all matches under one lock, so the result is a consistent snapshot; it runs a
    // second time only if the first was empty and a wait is set.
    const auto matching = [&] {
        std::lock_guard lock(d->mutex);
        std::vector<Component *> out;
        for (const auto &c : d->components)
            if (wanted.matches(c->m_description))
                out.push_back(c.get());
        return out;
    };
    std::vector<Component *> out = matching();
    if (out.empty()) {
        if (const auto wait = d->waitForLookups()) {
            (*wait)(wanted);
            out = matching();
        }
    }
    return out;
}

// Goes through components(), so a count that would be zero can also block in the lookup wait.
uint32_t ComponentRegistry::countComponents(const ComponentDescription &wanted) const
{
    return uint32_t(components(wanted).size());
}

OSStatus ComponentRegistry::openInstance(Component *component, AudioUnit **unit)
{
    if (unit)
        *unit = nullptr;
    if (!component)
        return kComponentNotFoundErr;
    if (!unit)
        return kParamErr;
    std::unique_ptr<ComponentInstance> instance(new (std::nothrow) ComponentInstance(component));
    if (!instance)
        return kOutOfMemoryErr;

    // Opened outside the lock: a unit may open others while it is made.
    OSStatus status;
    if (component->m_factory) {
        status = statusOfCall([&] {
            AudioUnit *made = component->m_factory(instance.get());
            if (!made)
                return kUnspecifiedErr;
            // Stored before PostConstructor runs, so that the cleanup below finds the unit if that
            // throws. If the factory itself throws, no unit is stored and there is nothing to
            // delete.
            setComponentInstanceStorage(instance.get(), made);
            // Runs once the object is fully constructed, when virtual calls reach the derived
            // class; inside the base constructor they would not.
            if (auto *base = dynamic_cast<AUBase *>(made))
                base->PostConstructor();
            return kNoErr;
        });
        if (status != kNoErr && instance->unit()) {
            delete instance->unit();
            setComponentInstanceStorage(instance.get(), nullptr);
        }
    } else {
        // The entry point gets no storage yet. It has to attach its unit to the instance during
        // this call; success without a unit becomes kUnspecifiedErr below.
        ComponentParameters params;
        params.what = kComponentOpenSelect;
        params.instance = instance.get();
        status = statusOfCall([&] { return component->m_entry(&params, nullptr); });
    }
    if (status != kNoErr)
        return status;
    AudioUnit *made = instance->unit();
    if (!made)
        return kUnspecifiedErr;
    {
        std::lock_guard lock(d->mutex);
        try {
            d->instances.emplace(made, std::move(instance));
        } catch (const std::bad_alloc &) {
            status = kOutOfMemoryErr;
        }
    }
    if (status != kNoErr) {
        // Could not keep track of it: close it at once.
        if (component->m_factory) {
            delete made;
        } else {
            ComponentParameters params;
            params.what = kComponentCloseSelect;
            statusOfCall([&] { return component->m_entry(&params, made); });
        }
        return status;
    }
    *unit = made;
    return kNoErr;
}

// The pointer serves only as a key until it is found, so an unknown unit or a second close gets
// kParamErr without being dereferenced. Null counts as success.
OSStatus ComponentRegistry::closeInstance(AudioUnit *unit)
{
    if (!unit)
        return kNoErr;
    std::unique_ptr<ComponentInstance> instance;
    {
        std::lock_guard lock(d->mutex);
        auto it = d->instances.find(unit);
        if (it == d->instances.end())
            return kParamErr;
        // Taken out of the table under the lock, so of two threads closing the same unit only one
        // goes on to tear it down.
        instance = std::move(it->second);
        d->instances.erase(it);
    }
    // Done while the address still belongs to this unit; after the delete, a new unit could be
    // given the same one.
    ParameterListeners::forget(unit);
    if (unit->isInitialized())
        unit->uninitialize();
    Component *component = instance->component();
    if (component->m_factory) {
        // The instance is a local and is released after this, so the unit's destructor can still
        // reach its component and description.
        delete unit;
        return kNoErr;
    }
    ComponentParameters params;
    params.what = kComponentCloseSelect;
    params.instance = instance.get();
    return statusOfCall([&] { return component->m_entry(&params, instance->storage()); });
}

} // namespace platform::audiounit

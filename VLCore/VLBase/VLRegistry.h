// Registries of names that data may carry: classes by name and selectors by name.
//
// An instruction's "class", a state's "Class", an undo selector, a shortcut action or
// a formatter accessor is a text from outside; it reaches code only through these
// registries, which each library's init function fills. A name outside a registry
// does nothing: `create` answers null, `perform` answers "not performed".
//
// One store per process (it lives in VLBase, so a plug-in loaded with dlopen sees the
// same entries). Registration and lookup are thread-safe; a factory or selector runs
// outside the store's lock, so it may itself look up or register names. Registering
// a name again replaces its entry in place (the order of names stays).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace VLRegistryStore {
// The type-erased store behind the templates below. `kind` names one registry (the
// mangled name of its template instance, the same in every library).
void put(const char *kind, const QString &name, std::shared_ptr<const void> entry);
std::shared_ptr<const void> get(const char *kind, const QString &name);
bool remove(const char *kind, const QString &name);
QStringList names(const char *kind); // in registration order
} // namespace VLRegistryStore

// Classes by name. `Signature` is the factory's type, by default one without
// arguments: VLClassRegistry<ZVAction> or
// VLClassRegistry<VLLabel, std::shared_ptr<VLLabel>(const QVariantMap &)>.
template <class Base, class Signature = std::shared_ptr<Base>()>
class VLClassRegistry;

template <class Base, class... Args>
class VLClassRegistry<Base, std::shared_ptr<Base>(Args...)> {
public:
    using Factory = std::function<std::shared_ptr<Base>(Args...)>;

    static void registerClass(const QString &name, Factory factory)
    {
        if (!factory)
            return;
        VLRegistryStore::put(kind(), name, std::make_shared<const Factory>(std::move(factory)));
    }
    // Registers `T` made with std::make_shared<T>(args...).
    template <class T>
    static void registerClass(const QString &name)
    {
        static_assert(std::is_base_of_v<Base, T>);
        registerClass(name, [](Args... args) -> std::shared_ptr<Base> {
            return std::make_shared<T>(std::forward<Args>(args)...);
        });
    }
    static bool unregisterClass(const QString &name) { return VLRegistryStore::remove(kind(), name); }
    static bool contains(const QString &name) { return VLRegistryStore::get(kind(), name) != nullptr; }
    static QStringList names() { return VLRegistryStore::names(kind()); }

    // A new object of the class registered under `name`, or null for an unknown name
    // (or when the factory itself answers null).
    static std::shared_ptr<Base> create(const QString &name, Args... args)
    {
        const auto entry = VLRegistryStore::get(kind(), name);
        if (!entry)
            return nullptr;
        return (*static_cast<const Factory *>(entry.get()))(std::forward<Args>(args)...);
    }

private:
    static const char *kind() { return typeid(VLClassRegistry).name(); }
};

// Selectors by name: named operations on a target, keyed by the selector strings that
// data carries ("copy:", "performClose:"). `Signature` is the operation's type without
// the target: VLSelectorRegistry<ZVWorkspace, VLFormatter *()> holds operations
// called as op(workspace). Member functions register directly:
//     VLSelectorRegistry<Doc, void()>::registerSelector("save:", &Doc::save);
template <class Target, class Signature>
class VLSelectorRegistry;

template <class Target, class R, class... Args>
class VLSelectorRegistry<Target, R(Args...)> {
public:
    using Selector = std::function<R(Target &, Args...)>;
    // perform's answer: for void operations whether one ran, otherwise its result.
    using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

    static void registerSelector(const QString &name, Selector selector)
    {
        if (!selector)
            return;
        VLRegistryStore::put(kind(), name, std::make_shared<const Selector>(std::move(selector)));
    }
    static bool unregisterSelector(const QString &name) { return VLRegistryStore::remove(kind(), name); }
    static bool contains(const QString &name) { return VLRegistryStore::get(kind(), name) != nullptr; }
    static QStringList names() { return VLRegistryStore::names(kind()); }

    // The operation registered under `name`; empty for an unknown name.
    static Selector lookup(const QString &name)
    {
        const auto entry = VLRegistryStore::get(kind(), name);
        return entry ? *static_cast<const Selector *>(entry.get()) : Selector();
    }

    static Result perform(const QString &name, Target &target, Args... args)
    {
        const auto entry = VLRegistryStore::get(kind(), name);
        const auto *selector = static_cast<const Selector *>(entry.get());
        if constexpr (std::is_void_v<R>) {
            if (!selector)
                return false;
            (*selector)(target, std::forward<Args>(args)...);
            return true;
        } else {
            if (!selector)
                return std::nullopt;
            return (*selector)(target, std::forward<Args>(args)...);
        }
    }

private:
    static const char *kind() { return typeid(VLSelectorRegistry).name(); }
};

/*
 * Embeds an LV2 plug-in's X11 UI in a parent window through suil and keeps its controls in step
 * with the plug-in's values. Creation checks the unit, fills the feature list and tries the listed
 * UIs in turn until one yields a widget. Afterwards values travel two ways: the UI's changes
 * arrive in a suil callback and go to the host's setter, while idle() polls the host's getter and
 * forwards what differs. Both directions share one table of last seen values, which stops a change
 * from echoing back.
 */
#include "LV2PluginUI.h"

#include "LV2Unit.h"
#include "LV2World.h"
#include "VLApplicationLog.h"

#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace platform::lv2 {

using namespace audiounit;

namespace {

const QString kDomain = QStringLiteral("LV2");

// Gives null for a null unit or one of another kind, so callers test the result instead of the
// type.
LV2Unit *lv2Unit(AudioUnit *unit)
{
    return dynamic_cast<LV2Unit *>(unit);
}

} // namespace

// suil and the UI hold raw pointers to this object and into its feature arrays, so it stays at one
// heap address while the instance lives.
struct PluginUI::Impl {
    Host host;
    std::shared_ptr<const PluginInfo> info;
    QByteArray pluginURI;
    SuilHost *suilHost = nullptr;
    SuilInstance *instance = nullptr;
    const LV2UI_Idle_Interface *idleInterface = nullptr;
    // The last value the UI saw per port (NaN: never sent).
    std::vector<float> shown;

    LV2UI_Resize resizeFeature{};
    LV2_Options_Option options[1]{};
    LV2_Feature features[6]{};
    const LV2_Feature *featureList[7]{};

    // The instance goes first because it was made from the host.
    ~Impl()
    {
        if (instance)
            suil_instance_free(instance);
        if (suilHost)
            suil_host_free(suilHost);
    }

    static void write(SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void *buffer)
    {
        auto *self = static_cast<Impl *>(controller);
        // Float protocol only: atom messages have no path to the plug-in here.
        if (protocol != 0 || size != sizeof(float) || !buffer || port >= self->info->ports.size() ||
            self->info->ports[port].kind != PortInfo::ControlIn)
            return;
        float value = 0;
        std::memcpy(&value, buffer, sizeof value);
        if (!std::isfinite(value))
            return;
        // Recorded before the host is told, so the next sendControls() finds it equal and stays
        // quiet. If the host settles on another value, say 1.0 after the UI wrote 1.5, the two
        // differ and 1.0 is sent back.
        self->shown[port] = value;
        self->host.setValue(port, value);
    }

    // Turns a port symbol into its position in info->ports, the same index that write() and
    // sendControls() use.
    static uint32_t index(SuilController controller, const char *symbol)
    {
        auto *self = static_cast<Impl *>(controller);
        for (size_t i = 0; i < self->info->ports.size(); ++i)
            if (self->info->ports[i].symbol == symbol)
                return uint32_t(i);
        return LV2UI_INVALID_PORT_INDEX;
    }

    // Returns 0 on success and non-zero on refusal, as LV2 expects. The resize callback is
    // optional, unlike the two value callbacks that create() insists on.
    static int resize(LV2UI_Feature_Handle handle, int width, int height)
    {
        auto *self = static_cast<Impl *>(handle);
        if (width <= 0 || height <= 0 || !self->host.resize)
            return 1;
        self->host.resize(width, height);
        return 0;
    }

    void sendControls()
    {
        for (size_t i = 0; i < info->ports.size(); ++i) {
            const PortInfo::Kind kind = info->ports[i].kind;
            if (kind != PortInfo::ControlIn && kind != PortInfo::ControlOut)
                continue;
            float value = 0;
            if (!host.value(uint32_t(i), value) || value == shown[i])
                continue;
            // Stored before the event: if the UI answers by calling write() from inside it, the
            // newer value is the one that remains.
            shown[i] = value;
            suil_instance_port_event(instance, uint32_t(i), sizeof value, 0, &value);
        }
    }
};

bool PluginUI::hasUI(AudioUnit *unit)
{
    const LV2Unit *lv2 = lv2Unit(unit);
    return lv2 && lv2->info() && !lv2->info()->x11UIs.empty();
}

std::unique_ptr<PluginUI> PluginUI::create(AudioUnit *unit, uintptr_t parentWindow, Host host, QString *why)
{
    auto fail = [why](const QString &reason) -> std::unique_ptr<PluginUI> {
        if (why)
            *why = reason;
        return nullptr;
    };
    LV2Unit *lv2 = lv2Unit(unit);
    if (!lv2 || !lv2->info())
        return fail(QStringLiteral("not an LV2 plug-in"));
    if (lv2->info()->x11UIs.empty())
        return fail(QStringLiteral("the plug-in has no X11 UI"));
    if (!parentWindow)
        return fail(QStringLiteral("no X11 window to embed in"));
    if (!host.setValue || !host.value)
        return fail(QStringLiteral("no unit to control"));

    auto impl = std::make_unique<Impl>();
    // The parameter is moved from here on; use impl->host below.
    impl->host = std::move(host);
    impl->info = SharedWorld::shared().info(lv2->uri(), lv2->info()->bundle);
    if (!impl->info)
        return fail(QStringLiteral("the plug-in cannot be read"));
    impl->pluginURI = lv2->uri();
    // NaN equals nothing, so the first sendControls() sends whatever values the host can supply.
    // The table must be sized before the instance exists, since write() indexes it.
    impl->shown.assign(impl->info->ports.size(), std::nanf(""));

    URIDMap &urids = SharedWorld::shared().urids();
    impl->resizeFeature = {impl.get(), &Impl::resize};
    // An empty option list: its single entry is the terminator.
    impl->options[0] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    impl->features[0] = {LV2_URID__map, urids.mapFeature()};
    impl->features[1] = {LV2_URID__unmap, urids.unmapFeature()};
    impl->features[2] = {LV2_UI__parent, reinterpret_cast<void *>(parentWindow)};
    impl->features[3] = {LV2_UI__resize, &impl->resizeFeature};
    impl->features[4] = {LV2_UI__idleInterface, nullptr};
    impl->features[5] = {LV2_OPTIONS__options, impl->options};
    for (int i = 0; i < 6; ++i)
        impl->featureList[i] = &impl->features[i];
    // LV2 feature lists end with a null pointer, hence seven slots for six features.
    impl->featureList[6] = nullptr;

    impl->suilHost = suil_host_new(&Impl::write, &Impl::index, nullptr, nullptr);
    if (!impl->suilHost)
        return fail(QStringLiteral("suil could not start"));
    // The first X11 UI that loads: a plug-in may offer several (OpenGL and plain, say).
    QString reasons;
    for (const UIInfo &ui : impl->info->x11UIs) {
        impl->instance = suil_instance_new(impl->suilHost, impl.get(), LV2_UI__X11UI, impl->pluginURI.constData(),
                                           ui.uri.constData(), LV2_UI__X11UI, ui.bundle.constData(),
                                           ui.binary.constData(), impl->featureList);
        if (impl->instance && suil_instance_get_widget(impl->instance)) {
            // The UI's library stays loaded for the process, as the plug-ins' do: what it
            // leaves behind (threads, exit handlers) would otherwise outlive its code.
            dlopen(ui.binary.constData(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            break;
        }
        if (impl->instance) {
            suil_instance_free(impl->instance);
            // Cleared so that neither the check after the loop nor ~Impl() takes the freed
            // instance for a live one.
            impl->instance = nullptr;
        }
        VL_LOG_INFO(kDomain, nullptr,
                    QStringLiteral("%1: its UI %2 did not load").arg(QString::fromUtf8(impl->pluginURI),
                                                                    QString::fromUtf8(ui.uri)));
    }
    if (!impl->instance)
        return fail(QStringLiteral("the plug-in's UI did not load"));
    // Null when the UI offers no idle interface; idle() then just sends values.
    impl->idleInterface = static_cast<const LV2UI_Idle_Interface *>(
        suil_instance_extension_data(impl->instance, LV2_UI__idleInterface));
    impl->sendControls();
    return std::unique_ptr<PluginUI>(new PluginUI(std::move(impl)));
}

PluginUI::PluginUI(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
PluginUI::~PluginUI() = default;

uintptr_t PluginUI::window() const
{
    return reinterpret_cast<uintptr_t>(suil_instance_get_widget(m_impl->instance));
}

// Sends changed values first, so the UI's own idle work sees them. False means the UI returned
// non-zero, LV2's sign that it has been closed.
bool PluginUI::idle()
{
    m_impl->sendControls();
    if (m_impl->idleInterface && m_impl->idleInterface->idle)
        return m_impl->idleInterface->idle(suil_instance_get_handle(m_impl->instance)) == 0;
    return true;
}

} // namespace platform::lv2

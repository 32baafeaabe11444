// A plug-in's own X11 UI, loaded through suil and embedded in a window of ours.
//
//     auto ui = PluginUI::create(unit, nativeParentWindow, host, &why);
//     if (!ui) { /* show the generic view; `why` says what was missing */ }
//     timer at 30 Hz: if (!ui->idle()) close the window;
//
// The UI gets the process's URID map, the parent window (ui:parent), a resize request
// (ui:resize: the host makes the window w x h plus its own strip) and the idle interface.
// Control changes from the UI set the unit's parameters; the unit's control values (inputs
// and outputs) go to the UI on each idle() when they changed. Atom messages between UI and
// plug-in are not carried.
//
// Threads: the main thread only. The UI never runs on the render thread: it only sets
// parameters, which the unit takes at its next render.
#pragma once

#include "audiounit/AudioUnit.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::lv2 {

class PluginUI {
public:
    // What the UI reaches of its window and unit. Parameter IDs are port indices.
    struct Host {
        std::function<void(int width, int height)> resize;
        std::function<void(uint32_t id, float value)> setValue;
        // False when the value cannot be read now (the unit gone, say).
        std::function<bool(uint32_t id, float &value)> value;
    };

    // The unit's X11 UI as a child of `parentWindow` (an X11 window ID); null, with `why`,
    // when the unit is not an LV2 plug-in, has no X11 UI, or the UI fails to load. `unit`
    // is only read here.
    static std::unique_ptr<PluginUI> create(audiounit::AudioUnit *unit, uintptr_t parentWindow, Host host,
                                            QString *why = nullptr);
    // Whether the unit names an X11 UI at all (no loading).
    static bool hasUI(audiounit::AudioUnit *unit);
    ~PluginUI();
    PluginUI(const PluginUI &) = delete;
    PluginUI &operator=(const PluginUI &) = delete;

    // The UI's own X11 window.
    uintptr_t window() const;
    // Sends changed control values to the UI and lets it run; false when it asks to close.
    bool idle();

    struct Impl;

private:
    explicit PluginUI(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::lv2

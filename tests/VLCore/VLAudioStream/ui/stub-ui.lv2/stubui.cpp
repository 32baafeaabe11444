// A plug-in UI for the editor's real-X test, attached to eg-amp in a bundle of its own: a
// plain X11 window inside the host's. At once it asks for 300 x 200 and sets the gain to
// -6 dB; when the host tells it the gain is 3 dB it asks for 100 px more height.
#include <X11/Xlib.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned long kBlue = 0x3366cc;   // what the test looks for on the screen

struct Stub {
    Display *display = nullptr;
    Window window = 0;
    LV2UI_Resize *resize = nullptr;
    bool grown = false;
};

LV2UI_Handle instantiate(const LV2UI_Descriptor *, const char *, const char *, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget *widget, const LV2_Feature *const *features)
{
    Window parent = 0;
    LV2UI_Resize *resize = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_UI__parent) == 0)
            parent = Window(reinterpret_cast<uintptr_t>(features[i]->data));
        else if (std::strcmp(features[i]->URI, LV2_UI__resize) == 0)
            resize = static_cast<LV2UI_Resize *>(features[i]->data);
    }
    if (!parent || !resize)
        return nullptr;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    auto *stub = new Stub;
    stub->display = display;
    stub->resize = resize;
    stub->window = XCreateSimpleWindow(display, parent, 0, 0, 300, 200, 0, 0, kBlue);
    XMapWindow(display, stub->window);
    XFlush(display);
    resize->ui_resize(resize->handle, 300, 200);
    const float gain = -6.0f;
    write(controller, 0, sizeof gain, 0, &gain);
    *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(stub->window));
    return stub;
}

void cleanup(LV2UI_Handle handle)
{
    auto *stub = static_cast<Stub *>(handle);
    XDestroyWindow(stub->display, stub->window);
    XCloseDisplay(stub->display);
    delete stub;
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void *buffer)
{
    auto *stub = static_cast<Stub *>(handle);
    float value = 0;
    if (port != 0 || format != 0 || size != sizeof value)
        return;
    std::memcpy(&value, buffer, sizeof value);
    if (value == 3.0f && !stub->grown) {
        stub->grown = true;
        XResizeWindow(stub->display, stub->window, 300, 300);
        XFlush(stub->display);
        stub->resize->ui_resize(stub->resize->handle, 300, 300);
    }
}

int idle(LV2UI_Handle handle)
{
    auto *stub = static_cast<Stub *>(handle);
    while (XPending(stub->display)) {
        XEvent event;
        XNextEvent(stub->display, &event);
    }
    return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};

const void *extensionData(const char *uri)
{
    return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

const LV2UI_Descriptor kDescriptor = {"urn:velmora:zarvo:test:stub-ui", instantiate, cleanup, portEvent, extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor *lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}

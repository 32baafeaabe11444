// Whether the about panel fades, asked in a program of its own so that the test chooses
// its display platform: prints "fade 1" or "fade 0".
//
//   AboutFadeProbe [--manager] [--force on|off]
//
// --manager first takes the selection a compositing manager holds (_NET_WM_CM_S<screen>)
// on a connection of its own, as a running manager would.
#include "VLAboutPanel.h"

#include <QApplication>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t *becomeCompositingManager()
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        return nullptr;
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screen.rem; ++i)
        xcb_screen_next(&screen);
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", screenNumber);
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return nullptr;
    xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
    free(atom);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the server has it
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    xcb_connection_t *manager = nullptr;
    if (args.contains(QStringLiteral("--manager"))) {
        manager = becomeCompositingManager();
        if (!manager) {
            std::fprintf(stderr, "cannot take the compositing manager's selection\n");
            return 1;
        }
    }
    const qsizetype force = args.indexOf(QStringLiteral("--force"));
    if (force >= 0 && force + 1 < args.size())
        VLAboutPanel::setCanFade(args[force + 1] == QLatin1String("on"));
    std::printf("fade %d\n", VLAboutPanel::canFade() ? 1 : 0);
    if (manager)
        xcb_disconnect(manager);
    return 0;
}

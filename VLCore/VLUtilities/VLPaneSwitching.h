// Toolbar-style windows (the preferences, the help desk) show one pane at a time under
// their toolbar: these switch panes and place the window.
#pragma once

class QMainWindow;
class QToolBar;
class QWidget;

namespace VLPaneSwitching {

// Shows `pane` in place of `previous` (may be null) in the window's central layout and
// sizes the window to it. The window's top-left corner stays, so the top edge keeps its
// place and a taller pane grows downwards. A fixed pane fixes the window's size; a
// resizable one fixes only its width and keeps at least `minimumHeight`.
void showPane(QMainWindow *window, QToolBar *toolbar, QWidget *previous, QWidget *pane, bool resizable = false,
              int minimumHeight = 0);
// Centres the window on its screen.
void centre(QWidget *window);

} // namespace VLPaneSwitching

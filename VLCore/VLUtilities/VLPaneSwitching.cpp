/*
 * Swaps the pane in a window's central layout, sizes the window around it and centres windows,
 * keeping no state of its own: without a named previous pane, the layout tells which one to take
 * out.
 */
#include "VLPaneSwitching.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>

namespace VLPaneSwitching {

void showPane(QMainWindow *window, QToolBar *toolbar, QWidget *previous, QWidget *pane, bool resizable,
              int minimumHeight)
{
    QLayout *layout = window->centralWidget()->layout();
    // removeWidget() leaves the old pane a child of the central widget, so it must also be hidden
    // or it would stay visible where it was.
    if (previous) {
        layout->removeWidget(previous);
        previous->hide();
    } else if (layout->count() > 0) {
        QWidget *old = layout->itemAt(0)->widget();
        layout->removeWidget(old);
        old->hide();
    }
    // A resizable pane starts at its least size; the user makes it taller.
    const QSize paneSize = (resizable ? pane->minimumSizeHint() : pane->sizeHint())
                               .expandedTo(pane->minimumSizeHint())
                               .expandedTo(pane->minimumSize());
    const int toolbarHeight = toolbar ? toolbar->sizeHint().height() : 0;
    const int width = qMax(paneSize.width(), toolbar ? toolbar->sizeHint().width() : 0);
    // The minimum applies to the pane alone: a pane 200 high with a minimum of 300 and a toolbar
    // of 50 gives 350.
    const int height = qMax(paneSize.height(), minimumHeight) + toolbarHeight;
    layout->addWidget(pane);
    pane->show();
    if (!resizable) {
        window->setFixedSize(width, height);
        return;
    }
    window->setMinimumSize(width, height);
    window->setMaximumSize(width, QWIDGETSIZE_MAX);
    window->resize(width, height);
}

void centre(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes the title bar, and move() places the frame's corner.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace VLPaneSwitching

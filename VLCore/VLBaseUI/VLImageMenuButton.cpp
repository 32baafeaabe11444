#include "VLImageMenuButton.h"

VLImageMenuButton::VLImageMenuButton(QWidget *parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    // The menu opens on press; the arrow Qt would add says nothing more.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
}

void VLImageMenuButton::setImage(const QIcon &image, const QSize &size)
{
    setIcon(image);
    setIconSize(size);
}

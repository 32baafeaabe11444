// VLImageMenuButton: a button that shows only an image and opens its menu as soon as it
// is pressed (no arrow, no separate menu part), such as a tools button under a list.
#pragma once

#include <QToolButton>

class VLImageMenuButton : public QToolButton {
    Q_OBJECT

public:
    explicit VLImageMenuButton(QWidget *parent = nullptr);
    // The image at its own size.
    void setImage(const QIcon &image, const QSize &size = QSize(16, 16));
};

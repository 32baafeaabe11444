// VLBar: the strip that holds a panel's option controls along its top, drawn as a light
// vertical gradient with a dark line along its bottom. Also the window helpers the panels
// share: the title bar's height and text written bottom to top.
#pragma once

#include <QWidget>

class QPainter;

class VLBar : public QWidget {
    Q_OBJECT
public:
    explicit VLBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The height the window manager's frame adds above the window's contents; 0 for a window
// not shown yet or without a frame (offscreen).
int titleBarHeight(const QWidget &window);

// Writes `text` rotated a quarter turn counter-clockwise, reading bottom to top: `point` is
// where the text's baseline begins (the text runs upward from it).
void drawVerticalAtPoint(QPainter &painter, const QString &text, const QPointF &point);

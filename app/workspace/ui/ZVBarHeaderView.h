// The title bar of a window column: a title and, on either side, a resize grip that
// shows where the column can be dragged wider.
#pragma once

#include <QWidget>

class ZVBarHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit ZVBarHeaderView(QWidget *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool leftGrip() const { return m_leftGrip; }
    bool rightGrip() const { return m_rightGrip; }
    void setGrips(bool left, bool right);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Drawn darker while the window is the active one: redrawn when that changes.
    void changeEvent(QEvent *event) override;

private:
    QString m_title;
    bool m_leftGrip = false;
    bool m_rightGrip = false;
};

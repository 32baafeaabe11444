// A one-line label that fits any width: text wider than the label ends in "…", and the
// whole text shows as the label's tip. text() is always the whole text, so readers (tests,
// screen readers) see what the label holds, not what fits. Its minimum width is that of a
// few characters, so a narrow pane or column squeezes it instead of being cut off.
#pragma once

#include <QLabel>

class VLElidedLabel : public QLabel {
public:
    explicit VLElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    explicit VLElidedLabel(QWidget *parent) : VLElidedLabel(QString(), parent) {}

    // Whether the text is cut at the present width.
    bool isElided() const;
    // The text as drawn.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

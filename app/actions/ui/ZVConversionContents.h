// The content views of the level, fade, format and time-and-pitch actions, each built
// from its action's headless editor state (the actions' own files) and showing the
// outlets by objectName. The combining actions have no controls of their own.
// Main thread only.
#pragma once

#include "ZVActionBodyView.h"

class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QVBoxLayout;

template <class View>
void ZVRegisterContent(const char *className)
{
    ZVActionContentRegistry::registerContent(QString::fromLatin1(className),
                                             [](ZVAction &action) { return new View(action); });
}

// The pieces the views share: the height of one row of controls, a column without
// margins, a row "label: control" added to a column, a named pop-up, a right-aligned
// named field and the number a field holds (C locale, as the validators read it).
inline constexpr int kZVContentRowHeight = 26;
QVBoxLayout *ZVContentColumn(QWidget *owner);
QHBoxLayout *ZVContentRow(QVBoxLayout *column, QWidget *owner, const QString &label, QWidget *control);
QComboBox *ZVContentPopup(QWidget *owner, const char *name, const char *accessibleName);
QLineEdit *ZVContentField(QWidget *owner, const QString &name, const QString &accessibleName, int width);
double ZVContentNumber(const QLineEdit *text, bool *ok);

// Registers every view above (a ZVActionsUIRegister step).
void ZVConversionContentsRegister();
void ZVLevelContentsRegister();
void ZVFormatContentsRegister();
void ZVTimePitchContentsRegister();
void ZVUnitContentsRegister();

// The small button beside Change Length's field: a press opens the menu of time formats
// at the button's lower right corner; `pressed` is set only while the menu is open,
// which darkens the button.
class ZVActionChangeLengthFormatPopup : public QWidget {
    Q_OBJECT

public:
    explicit ZVActionChangeLengthFormatPopup(QWidget *parent = nullptr);
    bool isPressed() const { return m_pressed; }
    // The format whose item shows checked.
    void setCurrentFormat(int format);
    // The menu a press shows, built afresh (tests read it without opening it).
    QMenu *buildMenu(QWidget *parent);
    QSize sizeHint() const override { return {18, 20}; }

signals:
    void formatChosen(int format);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_format = 13;
    bool m_pressed = false;
};

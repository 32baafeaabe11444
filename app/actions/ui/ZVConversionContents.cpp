/*
 * Makes the layouts and named controls that the settings views share, and runs the four
 * registration steps that make those views known.
 */
#include "ZVConversionContents.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

QVBoxLayout *ZVContentColumn(QWidget *owner)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    return layout;
}

QHBoxLayout *ZVContentRow(QVBoxLayout *column, QWidget *owner, const QString &label, QWidget *control)
{
    // The row is made without a parent, and addLayout() hands it to the column, which then owns
    // it. The stretch at the end keeps the label and control together at the left.
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(label, owner));
    row->addWidget(control);
    row->addStretch(1);
    column->addLayout(row);
    return row;
}

QComboBox *ZVContentPopup(QWidget *owner, const char *name, const char *accessibleName)
{
    auto *box = new QComboBox(owner);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(QString::fromLatin1(accessibleName));
    return box;
}

QLineEdit *ZVContentField(QWidget *owner, const QString &name, const QString &accessibleName, int width)
{
    auto *text = new QLineEdit(owner);
    text->setObjectName(name);
    text->setAccessibleName(accessibleName);
    text->setFixedWidth(width);
    text->setAlignment(Qt::AlignRight);
    return text;
}

double ZVContentNumber(const QLineEdit *text, bool *ok)
{
    // Empty or malformed text gives 0 with *ok false, so a caller needs ok to tell it from a typed
    // 0.
    return QLocale::c().toDouble(text->text().trimmed(), ok);
}

void ZVConversionContentsRegister()
{
    ZVLevelContentsRegister();
    ZVFormatContentsRegister();
    ZVTimePitchContentsRegister();
    ZVUnitContentsRegister();
}

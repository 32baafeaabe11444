/*
 * Adjusts the standard delegate at three points: the option used for painting and measuring, the
 * editor when it is made, and the editor when it is filled. m_pointSize links the first two, so
 * text keeps its size when editing starts.
 */
#include "VLIconTextCell.h"

#include <QLineEdit>

VLIconTextCell::VLIconTextCell(QObject *parent) : QStyledItemDelegate(parent) {}

void VLIconTextCell::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base call comes first because it fills the option from the index, including its font,
    // and would overwrite the size set below.
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
    if (m_pointSize > 0)
        option->font.setPointSizeF(m_pointSize);
}

QWidget *VLIconTextCell::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (m_pointSize > 0) {
        QFont f = editor->font();
        f.setPointSizeF(m_pointSize);
        editor->setFont(f);
    }
    return editor;
}

void VLIconTextCell::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // The base call puts the text in the editor; selecting before it would be undone.
    QStyledItemDelegate::setEditorData(editor, index);
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->selectAll();
}

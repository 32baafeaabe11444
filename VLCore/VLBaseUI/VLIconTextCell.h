// VLIconTextCell: a table cell that shows an icon before its text, truncates the text at
// the tail and edits it in place with the whole text selected.
#pragma once

#include <QStyledItemDelegate>

class VLIconTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VLIconTextCell(QObject *parent = nullptr);

    // The table's own font when 0 (the default).
    void setFontPointSize(qreal size) { m_pointSize = size; }
    qreal fontPointSize() const { return m_pointSize; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    qreal m_pointSize = 0.0;
};

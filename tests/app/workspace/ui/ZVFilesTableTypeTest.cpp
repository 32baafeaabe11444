// The file list's names in 11-point type, whatever the desktop's default size: drawn,
// measured and edited so.
#include "ZVAppTestSupport.h"

#include "ZVFilesTable.h"
#include "ZVFilesTableModel.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceWindow.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

// Asks the name column's delegate directly for its row height and its editor, so nothing has to be
// shown or clicked.
TEST(ZVFilesTableTypeTest, NamesAreElevenPointOnALargeDesktopFont)
{
    ZVAppTest::isolateFolders(QStringLiteral("type"));
    ZVWorkspace *ws = ZVWorkspace::workspace();
    // The workspace outlives the window, so the root group is emptied here and again at the end.
    ws->tree().rootGroup()->removeAllEntries();
    auto window = std::make_unique<ZVWorkspaceWindow>();
    ZVFilesTable *table = window->filesTable();
    QFont large = table->font();
    // 20 points is far from 11, so a delegate that took over the table's font would fail both
    // checks below.
    large.setPointSizeF(20);
    table->setFont(large);
    auto group = ZVGroupEntry::create();
    group->setName(QStringLiteral("Kicks"));
    ws->tree().rootGroup()->addEntry(group);
    ws->tree().reloadEntryAndChildren(ws->tree().rootGroup());
    const QModelIndex name = window->filesTableModel()->indexForEntry(group.get(), ZVFilesTableModel::NameColumn);
    ASSERT_TRUE(name.isValid());

    auto *cell = qobject_cast<QStyledItemDelegate *>(table->itemDelegateForColumn(ZVFilesTableModel::NameColumn));
    ASSERT_NE(cell, nullptr);
    QStyleOptionViewItem option;
    option.initFrom(table);
    // initFrom fills in the font metrics but not the font, which has to be set by hand.
    option.font = large;
    // The row is measured in the small type, not the table's.
    EXPECT_LT(cell->sizeHint(option, name).height(), QFontMetrics(large).height());
    QWidget *editor = cell->createEditor(table->viewport(), option, name);
    ASSERT_NE(editor, nullptr);
    cell->setEditorData(editor, name);
    EXPECT_DOUBLE_EQ(editor->font().pointSizeF(), 11.0);
    // An editor that is no QLineEdit yields an empty string, which fails the comparison instead of
    // dereferencing null.
    EXPECT_EQ(qobject_cast<QLineEdit *>(editor) ? qobject_cast<QLineEdit *>(editor)->text() : QString(), "Kicks");
    delete editor;

    // The window goes before the entries its model shows.
    window.reset();
    ws->tree().rootGroup()->removeAllEntries();
}

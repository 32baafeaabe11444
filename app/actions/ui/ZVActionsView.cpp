/*
 * Builds a panel with a tree above a description label, filled once from a property list in the
 * application's resources. fill() turns the nested list into tree items and stores an action's
 * class name and description on its item, so selecting, dragging and adding read the item and not
 * the list. Group items carry neither value, and the drag and add paths take an empty class name
 * as the sign to do nothing. A double click and Return both end in addSelectedAction(), which
 * hands the class name to the workflow.
 */
#include "ZVActionsView.h"

#include "VLPropertyList.h"
#include "VLRegistry.h"
#include "VLValue.h"
#include "ZVAction.h"
#include "ZVActionBodyView.h"
#include "ZVWorkflow.h"

#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Both roles are set by fill() on action items only; on a group they read as an empty string.
constexpr int kClassRole = Qt::UserRole + 1;
constexpr int kDescriptionRole = Qt::UserRole + 2;

// Drags of actions carry the class name.
class ActionsTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    QStringList mimeTypes() const override { return {QString::fromLatin1(kZVActionMimeType)}; }
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override
    {
        // A null result makes Qt give up the drag, so a group cannot be dragged out as an action
        // without a class.
        if (items.isEmpty() || items.first()->data(0, kClassRole).toString().isEmpty())
            return nullptr;
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(kZVActionMimeType), items.first()->data(0, kClassRole).toString().toUtf8());
        return mime;
    }
    // Copy only, so that a drop can never ask the tree to remove the dragged item.
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
};

} // namespace

const QString ZVActionsView::kDefaultDescription =
    QStringLiteral("Select an action to get the description.\n\nDrag an action to add it to the workflow.");

ZVActionsView::ZVActionsView(ZVWorkflow &workflow, QWidget *parent)
    : QWidget(parent), m_workflow(workflow), m_table(new ActionsTree(this)), m_description(new QLabel(this))
{
    setObjectName(QStringLiteral("actionsView"));
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setAccessibleName(QStringLiteral("Actions"));
    m_table->setHeaderHidden(true);
    m_table->setDragEnabled(true);
    m_table->setDragDropMode(QAbstractItemView::DragOnly);
    // The tree has the keyboard focus, so its key presses reach this widget only through the
    // filter.
    m_table->installEventFilter(this);
    m_description->setObjectName(QStringLiteral("descriptionText"));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_description->setMinimumHeight(70);
    m_description->setText(kDefaultDescription);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_description);

    // If the resource does not open, the tree stays empty and the panel shows the default
    // description.
    QFile file(QStringLiteral(":/actions.xml"));
    if (file.open(QIODevice::ReadOnly))
        fill(VLValue::toList(VLPropertyList::fromData(file.readAll())), nullptr);
    // Expands only the items that exist now, so it has to follow fill().
    m_table->expandAll();

    connect(m_table, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto items = m_table->selectedItems();
        const QString text = items.isEmpty() ? QString() : items.first()->data(0, kDescriptionRole).toString();
        m_description->setText(text.isEmpty() ? kDefaultDescription : text);
    });
    connect(m_table, &QTreeWidget::itemDoubleClicked, this, [this] { addSelectedAction(); });
}

// An array is a group: its first element is the title and the rest are its members, which may be
// groups again. A dictionary is an action, and a value of another kind is skipped. A null parent
// means the top level. For example, ("A", {class X}, ("B", {class Y})) with only Y registered
// gives A, in it B, and in B the item for Y.
void ZVActionsView::fill(const QVariantList &elements, QTreeWidgetItem *parent)
{
    for (const QVariant &element : elements) {
        if (VLValue::isArray(element)) {
            const QVariantList group = VLValue::toList(element);
            if (group.isEmpty())
                continue;
            auto *item = new QTreeWidgetItem({VLValue::toString(group.first())});
            // Without the selectable flag a group never becomes the selected item that the
            // description and addSelectedAction() read.
            item->setFlags(Qt::ItemIsEnabled);
            fill(group.mid(1), item);
            // The item joins the tree only after its members are known, so an empty one can be
            // deleted here with no view to update. A group with nothing but a title ends here too,
            // as mid(1) is then empty.
            if (item->childCount() == 0) {
                delete item;
                continue;
            }
            if (parent)
                parent->addChild(item);
            else
                m_table->addTopLevelItem(item);
        } else if (VLValue::isDictionary(element)) {
            const QVariantMap action = VLValue::toMap(element);
            const QString className = VLValue::stringForKey(action, QStringLiteral("class"));
            if (!VLClassRegistry<ZVAction>::contains(className))
                continue;
            auto *item = new QTreeWidgetItem({VLValue::stringForKey(action, QStringLiteral("name"))});
            item->setData(0, kClassRole, className);
            item->setData(0, kDescriptionRole, VLValue::stringForKey(action, QStringLiteral("description")));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
            if (parent)
                parent->addChild(item);
            else
                m_table->addTopLevelItem(item);
        }
    }
}

void ZVActionsView::addSelectedAction()
{
    const auto items = m_table->selectedItems();
    if (items.isEmpty())
        return;
    const QString className = items.first()->data(0, kClassRole).toString();
    if (!className.isEmpty())
        m_workflow.addActionOfClass(className);
}

// Returning true keeps the key from the tree's own handling, even when nothing is selected.
// Key_Enter is the one on the keypad.
bool ZVActionsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            addSelectedAction();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

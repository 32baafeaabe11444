/*
 * Edits a toolbar's item list in a modal dialog. The allowed items fill the palette, the current
 * ones pass through sanitized() into the right-hand list, and the buttons then change that list
 * alone. Each row shows a label but carries its identifier in Qt::UserRole, and identifiers()
 * reads the result back from there. run() wraps the whole exchange, so a caller's own list is not
 * touched.
 */
#include "VLToolbarCustomization.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// These strings are matched exactly against the allowed, default and current lists, so changing
// one breaks lists that hold the old text.
const QString VLToolbarCustomization::kFlexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
const QString VLToolbarCustomization::kSpace = QStringLiteral("NSToolbarSpaceItem");
const QString VLToolbarCustomization::kSeparator = QStringLiteral("NSToolbarSeparatorItem");

bool VLToolbarCustomization::isSpaceOrSeparator(const QString &identifier)
{
    return identifier == kFlexibleSpace || identifier == kSpace || identifier == kSeparator;
}

QString VLToolbarCustomization::standardLabel(const QString &identifier)
{
    if (identifier == kFlexibleSpace)
        return tr("Flexible Space");
    if (identifier == kSpace)
        return tr("Space");
    if (identifier == kSeparator)
        return tr("Separator");
    return identifier;
}

// Keeps the first of each repeated item and the given order. With A and kSpace allowed, the list
// A, kSpace, X, A, kSpace becomes A, kSpace, kSpace; a space that is not allowed is dropped like
// X.
QStringList VLToolbarCustomization::sanitized(const QStringList &identifiers, const QStringList &allowed)
{
    QStringList out;
    for (const QString &id : identifiers)
        if (allowed.contains(id) && (isSpaceOrSeparator(id) || !out.contains(id)))
            out.append(id);
    return out;
}

// An empty label function falls back to standardLabel(), so m_label can be called without a check.
// It has to be set before the palette loop and fill(), which both use it.
VLToolbarCustomization::VLToolbarCustomization(QWidget *parent, QStringList allowed, QStringList defaults,
                                               const QStringList &current, Label label)
    : QDialog(parent), m_allowed(std::move(allowed)), m_defaults(std::move(defaults)),
      m_label(label ? std::move(label) : Label(&standardLabel)), m_palette(new QListWidget(this)),
      m_current(new QListWidget(this))
{
    setObjectName(QStringLiteral("toolbarCustomization"));
    setWindowTitle(tr("Customize Toolbar"));
    m_palette->setObjectName(QStringLiteral("palette"));
    m_current->setObjectName(QStringLiteral("toolbarItems"));
    for (const QString &id : m_allowed) {
        // Passing the list to the item's constructor appends the item and gives the list
        // ownership.
        auto *item = new QListWidgetItem(m_label(id), m_palette);
        item->setData(Qt::UserRole, id);
    }
    fill(sanitized(current, m_allowed));
    auto *buttons = new QVBoxLayout;
    // Captures by reference are fine because the helper is used only inside this constructor; each
    // fn it connects captures this by value and lives with its button.
    const auto button = [&](const QString &title, const char *name, auto fn) {
        auto *b = new QPushButton(title, this);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, fn);
        buttons->addWidget(b);
    };
    button(tr("Add"), "addButton", [this] { addSelected(); });
    button(tr("Remove"), "removeButton", [this] { removeSelected(); });
    button(tr("Move Up"), "moveUpButton", [this] { moveSelected(-1); });
    button(tr("Move Down"), "moveDownButton", [this] { moveSelected(1); });
    button(tr("Use Default Set"), "defaultSetButton", [this] { useDefaultSet(); });
    buttons->addStretch(1);
    auto *lists = new QHBoxLayout;
    lists->addWidget(m_palette);
    lists->addLayout(buttons);
    lists->addWidget(m_current);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Named, so that scripts and tests find them.
    box->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    box->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

// Replaces the whole list and checks nothing, so identifiers must already be allowed and free of
// unwanted repeats. The constructor sanitizes what it passes; useDefaultSet() passes the defaults
// as they were given.
void VLToolbarCustomization::fill(const QStringList &identifiers)
{
    m_current->clear();
    for (const QString &id : identifiers) {
        auto *item = new QListWidgetItem(m_label(id), m_current);
        item->setData(Qt::UserRole, id);
    }
}

QStringList VLToolbarCustomization::identifiers() const
{
    QStringList ids;
    for (int i = 0; i < m_current->count(); ++i)
        ids.append(m_current->item(i)->data(Qt::UserRole).toString());
    return ids;
}

void VLToolbarCustomization::addSelected()
{
    const QListWidgetItem *chosen = m_palette->currentItem();
    if (!chosen)
        return;
    const QString id = chosen->data(Qt::UserRole).toString();
    // A view item is in a toolbar once.
    if (!isSpaceOrSeparator(id) && identifiers().contains(id))
        return;
    // Made without a list, because a list given here would append the item before insertItem()
    // could place it.
    auto *item = new QListWidgetItem(m_label(id));
    item->setData(Qt::UserRole, id);
    // Goes below the selected row; with none selected currentRow() is -1 and the item lands at row
    // 0. It then becomes current, so repeated adds follow one another in order.
    m_current->insertItem(m_current->currentRow() + 1, item);
    m_current->setCurrentItem(item);
}

// takeItem() gives up ownership, hence the delete; with no row selected it returns null and
// nothing happens.
void VLToolbarCustomization::removeSelected() { delete m_current->takeItem(m_current->currentRow()); }

void VLToolbarCustomization::moveSelected(int by)
{
    const int row = m_current->currentRow();
    const int to = row + by;
    // Stops at both ends, and when nothing is selected.
    if (row < 0 || to < 0 || to >= m_current->count())
        return;
    // The item is taken out before the insertion, so to counts in the shortened list and is also
    // the final row: moving A down in A, B, C leaves B, C, and inserting at 1 gives B, A, C.
    m_current->insertItem(to, m_current->takeItem(row));
    // Taking the item moved the selection elsewhere; restoring it lets repeated clicks carry the
    // same item on.
    m_current->setCurrentRow(to);
}

void VLToolbarCustomization::useDefaultSet() { fill(m_defaults); }

std::optional<QStringList> VLToolbarCustomization::run(QWidget *parent, const QStringList &allowed,
                                                       const QStringList &defaults, const QStringList &current, Label label)
{
    VLToolbarCustomization dialog(parent, allowed, defaults, current, std::move(label));
    // nullopt means cancelled, which differs from an accepted list that is empty.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.identifiers();
}

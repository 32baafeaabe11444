/*
 * Matches wheel events against a list of rules and gives the user a table window for editing that
 * list. One object, made on first request, holds the rules, the offered actions and the window;
 * the static loading, opening and event functions work on it. Loading takes the rules from the
 * stored defaults or from a file, and until then events are refused. The table's widgets write
 * straight into the rules by row number, so adding or removing a rule rebuilds the rows. At quit
 * the rules and the window's state go back to the defaults.
 */
#include "VLScrollWheelManager.h"

#include "VLDefaults.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLWindowFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

VLScrollWheelManager *g_manager = nullptr;
// When set, this answers instead of the X server; an empty function means the pointer's state is
// asked.
std::function<bool()> g_capsLock;

// Without a provider each call asks the X server and waits for its reply. Where there is no X11
// connection, as on another platform or without an application object, caps lock counts as off.
bool capsLockOn()
{
    if (g_capsLock)
        return g_capsLock();
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    if (!screen.rem)
        return false;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen.data->root), nullptr);
    // A failed query gives a null reply, which reads as off; free() accepts the null.
    const bool on = reply && (reply->mask & XCB_MOD_MASK_LOCK);
    free(reply);
    return on;
}

// The columns: axis, the five modifiers, action, reverse.
enum Column { kAxis, kCommand, kOption, kShift, kControl, kCapsLock, kAction, kReverse, kColumns };
// Indexed by Column, so the order must follow the enum; the axis column has no bit and entry 0
// only fills its place. The modifiers' bits have to agree with those heldModifiers sets: Shift is
// column 3 here, 0x20000 in both.
constexpr uint32_t kColumnBits[] = {0, 0x100000, 0x80000, 0x20000, 0x40000, 0x10000};

} // namespace

VLScrollWheelManager::VLScrollWheelManager()
{
    // The connection is made only when the application object already exists, so the first
    // defaultManager() call belongs after it; otherwise quitting stores nothing.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &VLScrollWheelManager::store);
}

VLScrollWheelManager *VLScrollWheelManager::defaultManager()
{
    if (!g_manager)
        g_manager = new VLScrollWheelManager;
    return g_manager;
}

void VLScrollWheelManager::setCapsLockProvider(std::function<bool()> provider)
{
    g_capsLock = std::move(provider);
}

// Control gives the command bit and Meta the control bit, which fits the editor's "Ctrl" and
// "Super" headings. Ctrl and Shift held together give 0x100000 | 0x20000 = 0x120000, with the caps
// lock bit added when it is on.
uint32_t VLScrollWheelManager::heldModifiers(const QWheelEvent &event)
{
    const Qt::KeyboardModifiers m = event.modifiers();
    uint32_t held = 0;
    if (m & Qt::ControlModifier)
        held |= 0x100000;
    if (m & Qt::AltModifier)
        held |= 0x80000;
    if (m & Qt::ShiftModifier)
        held |= 0x20000;
    if (m & Qt::MetaModifier)
        held |= 0x40000;
    if (capsLockOn())
        held |= VLScrollWheelRules::kCapsLock;
    return held;
}

bool VLScrollWheelManager::scrollWheelEvent(QWheelEvent *event, QObject *target)
{
    VLScrollWheelManager *self = defaultManager();
    if (!event || !self->m_loaded)
        return false;
    QPoint delta = event->angleDelta();
    // Qt's X11 backend makes a wheel with Alt horizontal: the axes go back.
    if ((event->modifiers() & Qt::AltModifier) && QGuiApplication::platformName() == QLatin1String("xcb"))
        delta = delta.transposed();
    // Qt reports 120 units for one notch of an ordinary wheel, so a delta of (0, -240) is passed
    // on as 0 and -2.0 steps; finer devices give fractions.
    return self->m_rules.scrollWheelEvent(delta.x() / 120.0, delta.y() / 120.0, heldModifiers(*event), target);
}

// May be called again: the offered actions are replaced, the rules are set anew and an existing
// window is refilled.
void VLScrollWheelManager::loadActions(const QString &actionsPath, const QString &defaultRulesPath)
{
    VLScrollWheelManager *self = defaultManager();
    self->m_offered.clear();
    for (const QVariant &v : VLValue::toList(VLPropertyList::fromFile(actionsPath))) {
        const QVariantMap m = VLValue::toMap(v);
        const QString action = VLValue::stringForKey(m, QStringLiteral("action"));
        // An entry without an action is left out, since a rule could do nothing with it; the
        // action's name is the fallback for the title.
        if (!action.isEmpty())
            self->m_offered.append({VLValue::stringForKey(m, QStringLiteral("title"), action), action});
    }
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    const QVariant stored = defaults.objectForKey(QLatin1String(VLScrollWheelRules::kActionsKey));
    // A stored array wins over the default file whatever its length, so a user who removed every
    // rule does not get the defaults back at the next start.
    self->m_rules.setRulesFromState(VLValue::isArray(stored) ? VLValue::toList(stored)
                                                             : VLValue::toList(VLPropertyList::fromFile(defaultRulesPath)));
    self->m_loaded = true;
    if (self->m_window)
        self->reload();
    // This comes last, so that a window built here already shows the rules and actions just read.
    if (defaults.boolForKey(QLatin1String(VLScrollWheelRules::kOpenKey)))
        self->openWindow();
}

void VLScrollWheelManager::loadActions()
{
    loadActions(QStringLiteral(":/scrollWheelActions.xml"), QStringLiteral(":/scrollWheelActionDefaults.xml"));
}

void VLScrollWheelManager::openPanel()
{
    defaultManager()->openWindow();
}

// Only a window that is both visible and active is closed; one lying behind another is brought to
// the front instead. Closing merely hides it, so its table and position are kept for the next
// opening.
void VLScrollWheelManager::togglePanel()
{
    VLScrollWheelManager *self = defaultManager();
    QWidget *w = self->window();
    if (w->isVisible() && w->isActiveWindow())
        w->close();
    else
        self->openWindow();
}

void VLScrollWheelManager::openWindow()
{
    QWidget *w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

// The open state is written on every call. Without a window the stored frame stays as it was, and
// before loading the stored rules are not overwritten with the empty list.
void VLScrollWheelManager::store()
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    defaults.setBool(m_window && m_window->isVisible(), QLatin1String(VLScrollWheelRules::kOpenKey));
    if (m_window)
        defaults.setObject(VLWindowFrame::stringFromRect(m_window->geometry()), QLatin1String(VLScrollWheelRules::kFrameKey));
    if (m_loaded)
        defaults.setObject(m_rules.rulesState(), QLatin1String(VLScrollWheelRules::kActionsKey));
}

QWidget *VLScrollWheelManager::window()
{
    if (!m_window)
        buildWindow();
    return m_window;
}

void VLScrollWheelManager::buildWindow()
{
    auto *w = new QWidget(nullptr, Qt::Window);
    m_window = w;
    w->setObjectName(QStringLiteral("VLScrollWheelManager"));
    w->setWindowTitle(tr("Scroll Wheel"));
    // This window left open does not keep the application running once its other windows are
    // closed.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(w);
    m_table = new QTableWidget(0, kColumns, w);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels(
        {tr("Axis"), tr("Ctrl"), tr("Alt"), tr("Shift"), tr("Super"), tr("Caps Lock"), tr("Action"), tr("Reverse")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(kAction, QHeaderView::Stretch);
    layout->addWidget(m_table, 1);
    auto *row = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("+"), w);
    add->setObjectName(QStringLiteral("addActionButton"));
    add->setAccessibleName(tr("Add Rule"));
    m_removeActionButton = new QPushButton(QStringLiteral("\u2212"), w);
    m_removeActionButton->setObjectName(QStringLiteral("removeActionButton"));
    m_removeActionButton->setAccessibleName(tr("Remove Rule"));
    m_removeActionButton->setEnabled(false);
    row->addWidget(add);
    row->addWidget(m_removeActionButton);
    row->addStretch(1);
    layout->addLayout(row);
    connect(add, &QPushButton::clicked, this, &VLScrollWheelManager::addAction);
    connect(m_removeActionButton, &QPushButton::clicked, this, &VLScrollWheelManager::removeAction);
    // A current row is enough to enable the button, because removeAction goes by the current row
    // and not by the selection.
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_removeActionButton->setEnabled(!m_table->selectedItems().isEmpty() || m_table->currentRow() >= 0); });
    // Position and height come from the stored frame, but the width is fixed at 411; without a
    // readable frame the default rectangle is used.
    QRect r = VLWindowFrame::rectFromString(
                  VLDefaults::standardUserDefaults().stringForKey(QLatin1String(VLScrollWheelRules::kFrameKey)))
                  .value_or(QRect(217, 200, 411, 187));
    r.setWidth(411);
    w->setGeometry(r);
    reload();
}

// Builds new widgets for every row. Their handlers capture the row number, so after a removal the
// old ones would write into the wrong rule; setCellWidget deletes the widget it replaces.
void VLScrollWheelManager::reload()
{
    if (!m_table)
        return;
    m_reloading = true;
    auto &rules = m_rules.rules();
    m_table->setRowCount(int(rules.size()));
    for (int i = 0; i < int(rules.size()); ++i) {
        const VLScrollWheelRules::Rule &rule = rules[size_t(i)];
        auto *axis = new QComboBox(m_table);
        axis->addItems({tr("Horizontal"), tr("Vertical")});
        // Each widget gets its value before its signal is connected, so filling the table does not
        // write back into the rules.
        axis->setCurrentIndex(rule.vertical ? 1 : 0);
        connect(axis, &QComboBox::currentIndexChanged, this, [this, i](int index) {
            // The list can shrink through rules() without a reload, so a row past its end is
            // ignored.
            if (size_t(i) < m_rules.rules().size())
                m_rules.rules()[size_t(i)].vertical = index == 1;
        });
        m_table->setCellWidget(i, kAxis, axis);
        for (int c = kCommand; c <= kCapsLock; ++c) {
            auto *box = new QCheckBox(m_table);
            box->setChecked(rule.modifiers & kColumnBits[c]);
            const uint32_t bit = kColumnBits[c];
            connect(box, &QCheckBox::toggled, this, [this, i, bit](bool on) {
                if (size_t(i) < m_rules.rules().size()) {
                    uint32_t &m = m_rules.rules()[size_t(i)].modifiers;
                    // Only this column's bit changes: switching Shift off in 0x120000 leaves
                    // 0x100000.
                    m = on ? (m | bit) : (m & ~bit);
                }
            });
            m_table->setCellWidget(i, c, box);
        }
        auto *action = new QComboBox(m_table);
        for (const auto &[title, name] : std::as_const(m_offered))
            action->addItem(title, name);
        // A rule whose action is not offered gets index -1, an empty choice; the rule keeps its
        // action until the user picks another.
        action->setCurrentIndex(action->findData(rule.action));
        connect(action, &QComboBox::currentIndexChanged, this, [this, i, action](int index) {
            if (size_t(i) < m_rules.rules().size() && index >= 0)
                m_rules.rules()[size_t(i)].action = action->itemData(index).toString();
        });
        m_table->setCellWidget(i, kAction, action);
        auto *reverse = new QCheckBox(m_table);
        reverse->setChecked(rule.reverse);
        connect(reverse, &QCheckBox::toggled, this, [this, i](bool on) {
            if (size_t(i) < m_rules.rules().size())
                m_rules.rules()[size_t(i)].reverse = on;
        });
        m_table->setCellWidget(i, kReverse, reverse);
    }
    m_reloading = false;
}

// The new rule takes the first offered action, or an empty name when none is offered. It works
// without a window too, as reload() then returns at once.
void VLScrollWheelManager::addAction()
{
    m_rules.rules().push_back({true, 0, m_offered.isEmpty() ? QString() : m_offered.front().second, false});
    reload();
}

// Without a table or a current row nothing is removed. After row 1 of three goes, the rule from
// row 2 moves up to 1, which is why the rows are rebuilt.
void VLScrollWheelManager::removeAction()
{
    const int row = m_table ? m_table->currentRow() : -1;
    if (row < 0 || size_t(row) >= m_rules.rules().size())
        return;
    m_rules.rules().erase(m_rules.rules().begin() + row);
    reload();
    // The current row may now show a different rule, so the button stays off until the selection
    // changes again.
    m_removeActionButton->setEnabled(false);
}

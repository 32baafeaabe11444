/*
 * Builds the controls of one criterion and converts between them and a map with the entries key,
 * comparator and value. Each item of the key menu carries its whole key description as item data,
 * and the getters and setters read the key's class from there to decide which controls count.
 * keyChanged() refits the row to the selected key and wipes comparator and value, so it has to run
 * before those two are set. The add and remove buttons only pass the row to the panel, which keeps
 * the list of rows.
 */
#include "ZVSmartGroupCriteria.h"

#include "VLValue.h"
#include "ZVSmartGroupEntry.h"
#include "ZVSmartGroupPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

namespace {
// kKeyKey and kValueKey serve two kinds of map: the key descriptions with their choices, and the
// criteria map built by criteria().
const QString kKeyKey = QStringLiteral("key");
const QString kComparatorKey = QStringLiteral("comparator");
const QString kValueKey = QStringLiteral("value");
const QString kClassKey = QStringLiteral("class");
// The comparator of every NSArray key, whose row shows the fixed label "is" in place of a menu.
const QString kListComparator = QStringLiteral("BEGINSWITH");
constexpr int kRowHeight = ZVSmartGroupPanel::kRowHeight;
// The row's controls, left to right (y-down, within the row).
constexpr QRect kKeyFrame(8, 6, 122, 22);
// Shared by the comparator menu and the fixed label; keyChanged() shows one and hides the other.
constexpr QRect kComparatorFrame(134, 6, 136, 22);
constexpr QRect kValuePopupFrame(ZVSmartGroupCriteria::kValueX, 6, 200, 22);
// Starts at 580 - 60 = 520, just right of the value area, which ends at 274 + 242 = 516.
constexpr QRect kRemoveFrame(ZVSmartGroupCriteria::kWidth - 60, 6, 26, 22);
constexpr QRect kAddFrame(ZVSmartGroupCriteria::kWidth - 30, 6, 26, 22);
} // namespace

ZVSmartGroupCriteriaView::ZVSmartGroupCriteriaView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("view"));
}

void ZVSmartGroupCriteriaView::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

void ZVSmartGroupCriteriaView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_backgroundColor);
}

// Each pair becomes a menu item with the token as its data, so choosing "contains" makes
// comparator() return "LIKE[cd]". The order matters, as keyChanged() selects the first pair for a
// new key. A class not tested here, NSArray included, gets an empty list.
QList<std::pair<QString, QString>> ZVSmartGroupCriteria::comparatorsOfClass(const QString &keyClass)
{
    if (keyClass == QLatin1String("NSString"))
        return {{QStringLiteral("contains"), QStringLiteral("LIKE[cd]")},
                {QStringLiteral("begins with"), QStringLiteral("BEGINSWITH[cd]")},
                {QStringLiteral("ends with"), QStringLiteral("ENDSWITH[cd]")}};
    if (keyClass == QLatin1String("NSNumber"))
        return {{QStringLiteral("is"), QStringLiteral("=")},
                {QStringLiteral("is greater than"), QStringLiteral(">")},
                {QStringLiteral("is less than"), QStringLiteral("<")},
                {QStringLiteral("is greater than or equal to"), QStringLiteral(">=")},
                {QStringLiteral("is less than or equal to"), QStringLiteral("<=")}};
    if (keyClass == QLatin1String("NSDate"))
        return {{QStringLiteral("is"), QStringLiteral("=")},
                {QStringLiteral("is before"), QStringLiteral("<")},
                {QStringLiteral("is after"), QStringLiteral(">")}};
    return {};
}

// The controls are children of m_view, so it must stay declared before them in the class: members
// are built in that order. The view itself starts without a parent, and the panel places it in its
// window.
ZVSmartGroupCriteria::ZVSmartGroupCriteria(ZVSmartGroupPanel *panel)
    : m_panel(panel), m_view(new ZVSmartGroupCriteriaView()), m_keyPopup(new QComboBox(m_view)),
      m_comparatorPopup(new QComboBox(m_view)), m_comparatorText(new QLabel(QStringLiteral("is"), m_view)),
      m_valuePopup(new QComboBox(m_view)), m_valueText(new QLineEdit(m_view)), m_unitsText(new QLabel(m_view)),
      m_addButton(new QPushButton(QStringLiteral("+"), m_view)),
      m_removeButton(new QPushButton(QStringLiteral("-"), m_view))
{
    m_view->resize(kWidth, kRowHeight);
    const struct {
        QWidget *widget;
        const char *name;
        const char *accessible;
    } outlets[] = {
        {m_keyPopup, "keyPopup", "Attribute"},       {m_comparatorPopup, "comparatorPopup", "Comparison"},
        {m_comparatorText, "comparatorText", "Comparison"}, {m_valuePopup, "valuePopup", "Value"},
        {m_valueText, "valueText", "Value"},         {m_unitsText, "unitsText", "Units"},
        {m_addButton, "addButton", "Add criterion"}, {m_removeButton, "removeButton", "Remove criterion"},
    };
    for (const auto &o : outlets) {
        o.widget->setObjectName(QString::fromLatin1(o.name));
        o.widget->setAccessibleName(QString::fromLatin1(o.accessible));
    }
    m_keyPopup->setGeometry(kKeyFrame);
    m_comparatorPopup->setGeometry(kComparatorFrame);
    m_comparatorText->setGeometry(kComparatorFrame);
    m_valuePopup->setGeometry(kValuePopupFrame);
    m_valueText->setGeometry(kValueX, kRowHeight - 8 - kValueHeight, 258, kValueHeight);
    m_addButton->setGeometry(kAddFrame);
    m_removeButton->setGeometry(kRemoveFrame);
    for (const QVariant &key : ZVSmartGroupEntry::queryKeys()) {
        const QVariantMap k = VLValue::toMap(key);
        m_keyPopup->addItem(VLValue::stringForKey(k, QStringLiteral("name")), k);
    }
    // Nothing has been activated yet, so the controls for the initial key are set up by a direct
    // call.
    keyChanged();
    // activated fires for the user's choices, not for setCurrentIndex(), which is why setKey()
    // calls keyChanged() itself.
    QObject::connect(m_keyPopup, &QComboBox::activated, this, [this] { keyChanged(); });
    QObject::connect(m_addButton, &QPushButton::clicked, this, [this] { add(); });
    QObject::connect(m_removeButton, &QPushButton::clicked, this, [this] { remove(); });
}

// The row owns its view even after the panel has become the view's parent. Deleting the view here
// also takes it off the panel's list of children.
ZVSmartGroupCriteria::~ZVSmartGroupCriteria()
{
    delete m_view; // leaves the window with its controls
}

void ZVSmartGroupCriteria::add()
{
    if (m_panel)
        m_panel->addCriteriaAfter(this);
}

// The panel takes the row off its list during this call but deletes it later, because the button's
// click is still being handled.
void ZVSmartGroupCriteria::remove()
{
    if (m_panel)
        m_panel->removeCriteria(this);
}

QVariantMap ZVSmartGroupCriteria::selectedKey() const
{
    return VLValue::toMap(m_keyPopup->currentData());
}

// Empties both menus and the text field first, so nothing typed or chosen for the old key
// survives, even when the same key is picked again. The class then selects the controls: string,
// number and date keys get a comparator menu and a text field, list keys a fixed label and a menu
// of values.
void ZVSmartGroupCriteria::keyChanged()
{
    const QVariantMap key = selectedKey();
    const QString keyClass = VLValue::stringForKey(key, kClassKey);
    m_comparatorPopup->clear();
    m_valuePopup->clear();
    m_valueText->clear();
    if (keyClass == QLatin1String("NSString") || keyClass == QLatin1String("NSNumber") ||
        keyClass == QLatin1String("NSDate")) {
        for (const auto &[title, token] : comparatorsOfClass(keyClass))
            m_comparatorPopup->addItem(title, token);
        m_comparatorPopup->setVisible(true);
        m_comparatorText->setVisible(false);
        m_valuePopup->setVisible(false);
        m_valueText->setVisible(true);
    } else if (keyClass == QLatin1String("NSArray")) {
        m_comparatorPopup->setVisible(false);
        m_comparatorText->setVisible(true);
        m_valuePopup->setVisible(true);
        // The user sees the label; the choice's value is kept as item data and is what value()
        // returns.
        for (const QVariant &v : VLValue::listForKey(key, QStringLiteral("values"))) {
            const QVariantMap choice = VLValue::toMap(v);
            m_valuePopup->addItem(VLValue::stringForKey(choice, QStringLiteral("label")), choice.value(kValueKey));
        }
        m_valueText->setVisible(false);
    }
    if (m_comparatorPopup->count() > 0)
        m_comparatorPopup->setCurrentIndex(0);

    // The value field is as wide as the digits it takes, within the row's value area.
    const int digits = int(VLValue::intForKey(key, QStringLiteral("digits")));
    // With digits at 4 the field fits "0000" plus 16 pixels; from 8 digits on, the measure stays
    // at eight zeros. With digits at 0 the starting width of 258 is cut to 242 by the next step.
    int width = digits > 0 ? m_valueText->fontMetrics().horizontalAdvance(QString(std::min(digits, 8), QLatin1Char('0'))) + 16
                           : 258;
    width = std::min(width, kValueMaxWidth);
    m_valueText->setGeometry(kValueX, kRowHeight - 8 - kValueHeight, width, kValueHeight);
    const QString units = VLValue::stringForKey(key, QStringLiteral("units"));
    if (!units.isEmpty()) {
        m_unitsText->setText(units);
        // The size hint depends on the text, so it is taken after setText(). For a field 60 wide
        // the label starts at 274 + 60 + 4 = 338.
        const int unitsHeight = m_unitsText->sizeHint().height();
        m_unitsText->setGeometry(kValueX + width + 4, kRowHeight - 10 - unitsHeight,
                                 m_unitsText->sizeHint().width(), unitsHeight);
        m_unitsText->setVisible(true);
    } else {
        m_unitsText->setVisible(false);
    }
    m_view->update(QRect(kValueX, 8, kValueMaxWidth, kValueHeight));
}

QString ZVSmartGroupCriteria::key() const
{
    return VLValue::stringForKey(selectedKey(), kKeyKey);
}

// Selecting a key resets comparator and value through keyChanged(), even if that key was already
// selected. A key that is not in the menu leaves the row untouched.
void ZVSmartGroupCriteria::setKey(const QString &key)
{
    for (int i = 0; i < m_keyPopup->count(); ++i) {
        if (VLValue::stringForKey(VLValue::toMap(m_keyPopup->itemData(i)), kKeyKey) == key) {
            m_keyPopup->setCurrentIndex(i);
            keyChanged();
            return;
        }
    }
}

QString ZVSmartGroupCriteria::comparator() const
{
    if (VLValue::stringForKey(selectedKey(), kClassKey) == QLatin1String("NSArray"))
        return kListComparator;
    return m_comparatorPopup->currentData().toString();
}

// Only a token offered for the current class is taken: "LIKE[cd]" on a number key leaves the menu
// as it is. List keys ignore the call, since their comparator is fixed.
void ZVSmartGroupCriteria::setComparator(const QString &comparator)
{
    if (VLValue::stringForKey(selectedKey(), kClassKey) == QLatin1String("NSArray"))
        return;
    const int index = m_comparatorPopup->findData(comparator);
    if (index >= 0)
        m_comparatorPopup->setCurrentIndex(index);
}

// List keys give the chosen item's data as stored; the others give the typed text as a string,
// even for numbers and dates, without checking its format.
QVariant ZVSmartGroupCriteria::value() const
{
    if (VLValue::stringForKey(selectedKey(), kClassKey) == QLatin1String("NSArray"))
        return m_valuePopup->currentData();
    return m_valueText->text();
}

// For list keys, a value that matches no choice leaves the current selection in place.
void ZVSmartGroupCriteria::setValue(const QVariant &value)
{
    if (VLValue::stringForKey(selectedKey(), kClassKey) == QLatin1String("NSArray")) {
        const int index = m_valuePopup->findData(value);
        if (index >= 0)
            m_valuePopup->setCurrentIndex(index);
        return;
    }
    m_valueText->setText(value.toString());
}

QVariantMap ZVSmartGroupCriteria::criteria() const
{
    return {{kKeyKey, key()}, {kComparatorKey, comparator()}, {kValueKey, value()}};
}

// The key goes first: setKey() refills the menu that setComparator() searches and clears the field
// that setValue() fills, so a later call would wipe both. If the key is unknown, comparator and
// value are applied to the key already selected.
void ZVSmartGroupCriteria::setCriteria(const QVariantMap &criteria)
{
    setKey(VLValue::stringForKey(criteria, kKeyKey));
    setComparator(VLValue::stringForKey(criteria, kComparatorKey));
    setValue(criteria.value(kValueKey));
}

void ZVSmartGroupCriteria::setRemoveButtonEnabled(bool enabled)
{
    m_removeButton->setEnabled(enabled);
}

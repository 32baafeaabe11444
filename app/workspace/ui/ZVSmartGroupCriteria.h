// ZVSmartGroupCriteria: one criterion row of the smart group editor. Its key menu comes
// from "query_keys.xml"; the key's class decides the comparators and whether the value is
// typed or chosen from a menu. Deleting a row removes its view from the window.
//
// ZVSmartGroupCriteriaView: the row's background, filled with its colour.
#pragma once

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ZVSmartGroupPanel;

class ZVSmartGroupCriteriaView : public QWidget {
    Q_OBJECT
public:
    explicit ZVSmartGroupCriteriaView(QWidget *parent = nullptr);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor = Qt::white;
};

class ZVSmartGroupCriteria : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 580;
    // The value field's area in the row (x, width at most, height).
    static constexpr int kValueX = 274;
    static constexpr int kValueMaxWidth = 242;
    static constexpr int kValueHeight = 19;

    // A row for the panel (not owned), its view not yet in any window.
    explicit ZVSmartGroupCriteria(ZVSmartGroupPanel *panel);
    ~ZVSmartGroupCriteria() override;

    // Actions
    void add();
    void remove();
    void keyChanged();

    QVariantMap criteria() const;
    void setCriteria(const QVariantMap &criteria);
    QString key() const;
    void setKey(const QString &key);
    QString comparator() const;
    void setComparator(const QString &comparator);
    QVariant value() const;
    void setValue(const QVariant &value);
    void setRemoveButtonEnabled(bool enabled);

    ZVSmartGroupCriteriaView *view() const { return m_view; }
    QComboBox *keyPopup() const { return m_keyPopup; }
    QComboBox *comparatorPopup() const { return m_comparatorPopup; }
    QLabel *comparatorText() const { return m_comparatorText; }
    QComboBox *valuePopup() const { return m_valuePopup; }
    QLineEdit *valueText() const { return m_valueText; }
    QLabel *unitsText() const { return m_unitsText; }
    QPushButton *removeButton() const { return m_removeButton; }

    // The menu titles and tokens of a key class's comparators, in menu order.
    static QList<std::pair<QString, QString>> comparatorsOfClass(const QString &keyClass);

private:
    QVariantMap selectedKey() const;

    ZVSmartGroupPanel *m_panel;
    ZVSmartGroupCriteriaView *m_view;
    QComboBox *m_keyPopup;
    QComboBox *m_comparatorPopup;
    QLabel *m_comparatorText;
    QComboBox *m_valuePopup;
    QLineEdit *m_valueText;
    QLabel *m_unitsText;
    QPushButton *m_addButton;
    QPushButton *m_removeButton;
};

// The toolbar customization dialog every toolbar shares: the items a toolbar allows on the
// left, the toolbar's items in order on the right, with Add, Remove, Move Up, Move Down and
// Use Default Set. Spaces and separators may appear any number of times; any other item once.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

class QListWidget;

class VLToolbarCustomization : public QDialog {
    Q_OBJECT
public:
    // The identifiers of the items every toolbar may hold more than once.
    static const QString kFlexibleSpace, kSpace, kSeparator;
    static bool isSpaceOrSeparator(const QString &identifier);
    // Their labels, and the identifier itself for anything else.
    static QString standardLabel(const QString &identifier);

    using Label = std::function<QString(const QString &identifier)>;
    VLToolbarCustomization(QWidget *parent, QStringList allowed, QStringList defaults, const QStringList &current,
                           Label label = {});

    // The toolbar's items as the right-hand list now has them.
    QStringList identifiers() const;
    // Edits, as the buttons make them.
    void addSelected();
    void removeSelected();
    void moveSelected(int by);
    void useDefaultSet();

    // Runs the dialog (modal); the chosen items, or nullopt when cancelled.
    static std::optional<QStringList> run(QWidget *parent, const QStringList &allowed, const QStringList &defaults,
                                          const QStringList &current, Label label = {});
    // Only allowed items, each view item once.
    static QStringList sanitized(const QStringList &identifiers, const QStringList &allowed);

private:
    void fill(const QStringList &identifiers);
    QStringList m_allowed, m_defaults;
    Label m_label;
    QListWidget *m_palette, *m_current;
};

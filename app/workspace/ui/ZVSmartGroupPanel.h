// The smart group editor: a modal panel in which the user names the group, picks the
// folder it searches, edits the criteria rows and chooses AND or OR and live updates.
//
// Geometry is that of the original layouts: rows are 35 points high, the window has room
// for one row as laid out (originalHeight) and grows or shrinks by 35 per row; rows
// alternate light blue and white from the top. Widgets carry the outlet names as
// objectName.
//
// Main thread only. One shared instance lives until the program ends; its rows live only
// while a group is edited.
#pragma once

#include "ZVSmartGroupEntry.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class ZVSmartGroupCriteria;

class ZVSmartGroupPanel : public QDialog, public ZVSmartGroupEditor {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 35;
    static constexpr int kWidth = 620;
    // The window's height with one row.
    static constexpr int kOriginalHeight = 205;

    static ZVSmartGroupPanel &sharedInstance();
    // The editor the application installs: it makes the shared panel at its first use,
    // when the application object exists.
    static ZVSmartGroupEditor *editor();
    // Edits the entry in the shared panel; true for OK.
    static bool editSmartGroupEntry(ZVSmartGroupEntry &entry);

    // ZVSmartGroupEditor: loads, runs modally, stores on OK, releases the rows.
    bool editSmartGroup(ZVSmartGroupEntry &entry) override;

    // The steps of editSmartGroup, for tests that look at the panel while it is loaded.
    void load(const ZVSmartGroupEntry &entry);
    void store(ZVSmartGroupEntry &entry);
    void releaseRows();

    // --- Actions ------------------------------------------------------------------------
    void ok();
    void cancel();
    void changeDirectory();
    void addCriteriaAfter(ZVSmartGroupCriteria *row);
    void removeCriteria(ZVSmartGroupCriteria *row);
    void buildDirectoryPopupWithCurrentPath(const QString &path);
    void addDirectoryPopupItemForPath(const QString &path, const QString &currentPath);
    void buildCriteriaViewForPredicate(const QVariantList &predicate);

    // --- Outlets --------------------------------------------------------------------------
    const QList<ZVSmartGroupCriteria *> &criteria() const { return m_criteria; }
    QLineEdit *nameText() const { return m_nameText; }
    QComboBox *directoryPopup() const { return m_directoryPopup; }
    QComboBox *criteriaOperatorPopup() const { return m_criteriaOperatorPopup; }
    QCheckBox *liveUpdatesButton() const { return m_liveUpdatesButton; }
    int originalHeight() const { return m_originalHeight; }
    // The folder the scope menu has selected; empty for none.
    QString selectedDirectory() const;

protected:
    explicit ZVSmartGroupPanel(QWidget *parent = nullptr);

private:
    // Places and colours every row by its index, and the buttons at the bottom.
    void arrangeRows();
    // The y of a row's top edge, in the window's (y-down) coordinates.
    int rowTop(int index) const;

    QList<ZVSmartGroupCriteria *> m_criteria;
    QLineEdit *m_nameText = nullptr;
    QComboBox *m_directoryPopup = nullptr;
    QComboBox *m_criteriaOperatorPopup = nullptr;
    QCheckBox *m_liveUpdatesButton = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    int m_originalHeight = kOriginalHeight;
    int m_lastDirectoryIndex = -1;
};

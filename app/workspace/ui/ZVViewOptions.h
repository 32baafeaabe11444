// ZVViewOptions: the modal View Options panel. The caller hands over the file list's column
// state ("files"), the waveform preview's display state ("waveform") and the details
// table's rows ("details"); OK answers the choices in the same form, Cancel answers an
// empty map. Two title tables (file-list columns, details rows), each with a category
// menu whose item tags are category masks; the waveform check boxes, the lines choice and
// a colour. One shared instance, created on first use.
#pragma once

#include <QColor>
#include <QDialog>
#include <QStringList>
#include <QVariantMap>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QTableWidget;

class ZVViewOptions : public QDialog {
    Q_OBJECT
public:
    static ZVViewOptions *sharedInstance();
    // The exchange: empty when cancelled.
    static QVariantMap runViewOptionsPanelWithOptions(const QVariantMap &options);

    // Loads the controls from an exchange dictionary, and reads them back.
    void setOptions(const QVariantMap &options);
    QVariantMap options() const;

    QStringList filesTableTitles() const { return m_filesTableTitles; }
    QStringList detailsTableTitles() const { return m_detailsTableTitles; }
    QStringList filesTableSelectedTitles() const { return m_filesTableSelectedTitles; }
    QStringList detailsTableSelectedTitles() const { return m_detailsTableSelectedTitles; }
    // Ticks or unticks a title in the file-list (or details) table, as a click would.
    void setTitleSelected(bool filesTable, const QString &title, bool selected);
    // The category menus' choice (a category mask).
    void changeFilesCategory(uint32_t mask);
    void changeDetailsCategory(uint32_t mask);
    // The colour well's colour; setting it is what a choice in the colour panel does.
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

private:
    explicit ZVViewOptions(QWidget *parent = nullptr);
    QWidget *buildTitleTable(bool filesTable);
    void reloadTable(bool filesTable);
    void setWaveformButtons(const QVariantMap &waveform);
    QVariantMap waveformButtons() const;

    QStringList m_filesTableTitles;
    QStringList m_detailsTableTitles;
    QStringList m_filesTableSelectedTitles;
    QStringList m_detailsTableSelectedTitles;
    QTableWidget *m_filesTable = nullptr;
    QTableWidget *m_detailsTable = nullptr;
    QComboBox *m_filesCategory = nullptr;
    QComboBox *m_detailsCategory = nullptr;
    QList<QPair<QString, QCheckBox *>> m_waveformBoxes;
    QButtonGroup *m_lines = nullptr;
    QPushButton *m_colorWell = nullptr;
    QColor m_color;
    QVariantMap m_waveformIn;
    bool m_reloading = false;
};

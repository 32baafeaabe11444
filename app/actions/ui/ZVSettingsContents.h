// The settings views of the property, renaming and export actions (the content views
// of their editors, ZVActionContentRegistry). Each control carries an objectName and
// edits the action's editor state; showAction() shows that state again.
//
//   Set Property, Set MIDI Property,   keyPopup (item data: the metadata key), valueText
//   Set Musical Property
//   Set Creator                        creatorPopup (editable; items from ":/creators.xml")
//   Rename From Tokens                 expressionText, numberStartText, numberStepText,
//                                      numberDigitsText, directionControl (ids 1 up, 0 down;
//                                      buttons ascendingSegment, descendingSegment)
//   Rename from Text File              textFileText (the file's name), chooseButton
//   Export as AAC                      bitRatePopup (tags in b/s)
//   Export as Vox                      headerButton, wavExtensionButton
//   Export as MP3                      bitRatePopup (tags in kb/s), vbrButton,
//                                      qualitySlider (9 - quality), stereoModePopup (tags)
//   Export as Ogg Vorbis               qualitySlider (tenths, -1 ... 10), qualityText
//   Export as FLAC                     qualitySlider (eighths, 0 ... 8), qualityText
//
// Main thread only.
#pragma once

#include "ZVActionBodyView.h"

#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;

// Registers the views above (a step of ZVActionsUIRegister).
void ZVSettingsContentsRegister();

namespace ZVSettingsContents {

// A content view whose controls must not write back what showAction() puts in them.
class Content : public ZVActionContentView {
public:
    using ZVActionContentView::ZVActionContentView;
    void showAction() final;

protected:
    virtual void show() = 0;
    bool isShowing() const { return m_showing; }
    // A field whose text `apply` takes on Return (the field keeps the focus) and when
    // editing ends.
    QLineEdit *field(const char *name, const QString &accessibleName, const std::function<void(QString)> &apply);
    // Shows `text` unless the field is being edited and already holds it.
    static void showText(QLineEdit *field, const QString &text);

private:
    bool m_showing = false;
};

// A menu whose items carry tags: selectTag chooses the item with the tag, adding one
// titled `title(tag)` when the layout has none (instructions may hold any value).
using TagItems = std::vector<std::pair<QString, qint64>>;
QComboBox *tagMenu(const char *name, const QString &accessibleName, const TagItems &items, QWidget *parent);
void selectTag(QComboBox *menu, qint64 tag, const QString &title);

template <class View>
void registerView(const char *className)
{
    ZVActionContentRegistry::registerContent(QString::fromLatin1(className),
                                             [](ZVAction &action) { return new View(action); });
}

void registerExportContents();

} // namespace ZVSettingsContents

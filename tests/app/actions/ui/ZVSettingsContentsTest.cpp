// The settings views of the property, renaming and export actions offscreen: for each
// class, instructions shown by the controls and given back unchanged (or as the
// controls couple them), then one edit made through the controls and the instructions
// it gives.
#include "ZVActionEditor.h"
#include "ZVExportAction.h"
#include "ZVPropertyActions.h"
#include "ZVRenameActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowView.h"
#include "ZarvoTest.h"
#include "ContentViewTestSupport.h"

#include "VLPrompt.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks settings views with a table: each row names an action class, the instructions to give it,
// and two callbacks that read and then operate its controls. The fixture's runTable adds the
// action to the shared workflow, sets the instructions, and compares the action's own keys before
// and after the edit, so data is followed from instructions to controls and back. It then looks
// for the edited values in the instructions of the whole workflow. The last test uses no table and
// reads the settings of freshly added actions. Actions pile up in one workflow within a test, so
// the order of adding decides which entry is which.
struct Row {
    const char *className;
    QVariantMap instructions; // applied with setInstructions
    QVariantMap shown;        // what instructions() then holds of the class's keys
    // Null for a class without a settings view; runTable then expects no content and never calls
    // edit.
    std::function<void(QWidget &content)> check; // the controls show it
    std::function<void(QWidget &content)> edit;  // a change through the controls
    QVariantMap edited;       // the class's keys after it (absent: left out)
};

// Narrows instructions() to the keys the class declares, so anything else stored there stays out
// of the comparison. A declared key that is not set is left out instead of being added with an
// empty value, which lets a row prove that an edit removed a key.
QVariantMap ownKeys(const ZVAction &action)
{
    QVariantMap out;
    const QVariantMap all = action.instructions();
    for (const QString &k : action.allInstructionKeys())
        if (all.contains(k))
            out.insert(k, all.value(k));
    return out;
}

using ContentViewTest::child;
using ContentViewTest::type;

// As a person picks an item: the menu's activated signal.
void choose(QComboBox *menu, const QString &title)
{
    const int index = menu->findText(title);
    // The assertion returns from this helper only; the calling test goes on, with the menu
    // unchanged.
    ASSERT_GE(index, 0) << title.toStdString();
    // QComboBox does not send activated when the index is set from code, so the signal is emitted
    // by hand. The index is set first, so that a slot reading the menu's current item finds the
    // new one.
    menu->setCurrentIndex(index);
    emit menu->activated(index);
}

QStringList items(QComboBox *menu)
{
    QStringList out;
    for (int i = 0; i < menu->count(); ++i)
        out << menu->itemText(i);
    return out;
}

QString text(QWidget &content, const char *name)
{
    return child<QLineEdit>(content, name)->text();
}

class SettingsContentsTest : public ContentViewTest::WorkflowViewTest {
protected:
    // A failed ASSERT leaves this function and skips the remaining rows, while a failed EXPECT
    // lets them run. The trace adds the class name to failures, since all rows share these lines.
    void runTable(const std::vector<Row> &rows)
    {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.className);
            const auto action = workflow.addActionOfClass(QString::fromLatin1(row.className));
            ASSERT_NE(action, nullptr);
            // Taken before setInstructions, so the row's check proves that a view already built
            // follows a later change of the action.
            QWidget *content = lastContentView();
            action->setInstructions(row.instructions);
            EXPECT_EQ(ownKeys(*action), row.shown);
            // ZVActionSetBaseNoteFromPitch takes this way: it has no view, and its own keys are
            // empty although the row gave it a source of 2.
            if (!row.check) {
                EXPECT_EQ(content, nullptr);
                continue;
            }
            ASSERT_NE(content, nullptr);
            row.check(*content);
            row.edit(*content);
            // Compares whole maps, so a key that should have gone but is still there fails here;
            // the loop below looks only at keys that are expected.
            EXPECT_EQ(ownKeys(*action), row.edited);
            // The workflow's instructions carry the same, under the class's name.
            const QVariantMap saved = workflow.instructions().back().toMap();
            EXPECT_EQ(saved.value(QStringLiteral("class")).toString(), QString::fromLatin1(row.className));
            for (auto it = row.edited.cbegin(); it != row.edited.cend(); ++it)
                EXPECT_EQ(saved.value(it.key()), it.value()) << it.key().toStdString();
        }
    }
};

} // namespace

TEST_F(SettingsContentsTest, PropertyAndRenamingEditorsRoundTrip)
{
    const QString names = ZarvoTest::makeTempDir(QStringLiteral("names")) + QStringLiteral("/new names.txt");
    // Only one path is supplied: the first press of chooseButton gets it, and the second counts as
    // cancelled.
    presenter->setPaths({names});
    const std::vector<Row> rows = {
        {"ZVActionSetMetadata",
         {{"key", "comments"}, {"value", "Take 2 / final"}},
         {{"key", "comments"}, {"value", "Take 2 / final"}},
         [](QWidget &c) {
             auto *keys = child<QComboBox>(c, "keyPopup");
             // Each menu item carries the instruction's key as data and a title as text, here
             // comments and Comments.
             EXPECT_EQ(keys->currentData().toString(), "comments");
             EXPECT_EQ(keys->currentText(), "Comments");
             // Every text key the action edits, by title; none of the file's own values.
             EXPECT_TRUE(items(keys).contains("Author"));
             EXPECT_TRUE(items(keys).contains("Keywords"));
             EXPECT_FALSE(items(keys).contains("Name"));
             EXPECT_FALSE(items(keys).contains("Base Note"));
             EXPECT_EQ(text(c, "valueText"), "Take 2 / final");
         },
         [](QWidget &c) {
             choose(child<QComboBox>(c, "keyPopup"), "Author");
             type(child<QLineEdit>(c, "valueText"), "");
         },
         // An empty value removes the key.
         {{"key", "author"}}},
        {"ZVActionSetMIDIProperty",
         {{"key", "lowNote"}, {"value", "C#2"}},
         {{"key", "lowNote"}, {"value", "C#2"}},
         [](QWidget &c) {
             auto *keys = child<QComboBox>(c, "keyPopup");
             EXPECT_EQ(items(keys), QStringList({"Base Note", "Low Note", "High Note", "Low Velocity",
                                                 "High Velocity", "Detune", "Gain"}));
             EXPECT_EQ(keys->currentText(), "Low Note");
             EXPECT_EQ(text(c, "valueText"), "C#2");
         },
         [](QWidget &c) {
             choose(child<QComboBox>(c, "keyPopup"), "High Velocity");
             // Values are kept as text for every property, so a note name such as C#2 and a
             // velocity of 100 pass through the same field.
             type(child<QLineEdit>(c, "valueText"), "100");
         },
         {{"key", "highVelocity"}, {"value", "100"}}},
        {"ZVActionSetMusicalProperty",
         {{"key", "tempo"}, {"value", "120"}},
         {{"key", "tempo"}, {"value", "120"}},
         [](QWidget &c) {
             auto *keys = child<QComboBox>(c, "keyPopup");
             EXPECT_EQ(items(keys),
                       QStringList({"Tempo", "Time Signature", "Bars | Beats", "Key", "Scale", "Playback Type"}));
             EXPECT_EQ(keys->currentText(), "Tempo");
         },
         [](QWidget &c) {
             // The instruction named key holds the property to set, and the property titled Key is
             // itself stored as key, hence the pair key and key in the result.
             choose(child<QComboBox>(c, "keyPopup"), "Key");
             type(child<QLineEdit>(c, "valueText"), "F#m");
         },
         {{"key", "key"}, {"value", "F#m"}}},
        {"ZVActionSetBaseNoteFromPitch", {{"source", 2}}, {}, nullptr, nullptr, {}},
        {"ZVActionSetCreator",
         {{"creator", "abcd"}},
         {{"creator", "abcd"}},
         [](QWidget &c) {
             auto *menu = child<QComboBox>(c, "creatorPopup");
             EXPECT_EQ(items(menu), ZVActionSetCreator::creatorMenuItems());
             EXPECT_TRUE(items(menu).contains("TVOD"));
             EXPECT_EQ(menu->currentText(), "abcd"); // a code the list lacks stays
         },
         [](QWidget &c) {
             auto *menu = child<QComboBox>(c, "creatorPopup");
             choose(menu, "TVOD");
             EXPECT_EQ(menu->currentText(), "TVOD");
             // A typed code; what no code can hold is not taken.
             menu->lineEdit()->setText(QString());
             // QLineEdit checks text against its validator in insert() but not in setText(), so
             // the field is cleared with the one and tried with the other. The refused character
             // leaves it empty.
             menu->lineEdit()->insert(QString::fromUtf8("\u03a9")); // no Latin-1
             EXPECT_EQ(menu->currentText(), "");
             // Five characters are typed and four are kept, so the last one is dropped.
             type(menu->lineEdit(), "Zrv!x");
             EXPECT_EQ(menu->currentText(), "Zrv!");
         },
         {{"creator", "Zrv!"}}},
        {"ZVActionRenameFromTokens",
         {{"expression", "/Title/-/Number/"},
          {"numberStart", 10},
          {"numberStep", 2},
          {"numberDigits", 12},
          {"ascending", false}},
         {{"expression", "/Title/-/Number/"},
          {"numberStart", qint64(10)},
          {"numberStep", qint64(2)},
          {"numberDigits", qint64(8)}, // 1-8
          {"ascending", false}},
         [](QWidget &c) {
             EXPECT_EQ(text(c, "expressionText"), "/Title/-/Number/");
             EXPECT_EQ(text(c, "numberStartText"), "10");
             EXPECT_EQ(text(c, "numberStepText"), "2");
             // The row gave 12, and the field shows the limited value the action holds, not the
             // one passed in.
             EXPECT_EQ(text(c, "numberDigitsText"), "8");
             auto *direction = c.findChild<QButtonGroup *>(QStringLiteral("directionControl"));
             ASSERT_NE(direction, nullptr);
             // Id 0 is the descending segment, matching ascending set to false.
             EXPECT_EQ(direction->checkedId(), 0);
             EXPECT_TRUE(child<QAbstractButton>(c, "descendingSegment")->isChecked());
         },
         [](QWidget &c) {
             type(child<QLineEdit>(c, "expressionText"), "/Name/_/Number/./Extension/");
             // A start below zero is accepted. The step is not touched, so its 2 must survive the
             // other edits.
             type(child<QLineEdit>(c, "numberStartText"), "-5");
             type(child<QLineEdit>(c, "numberDigitsText"), "3");
             child<QAbstractButton>(c, "ascendingSegment")->click();
         },
         {{"expression", "/Name/_/Number/./Extension/"},
          {"numberStart", qint64(-5)},
          {"numberStep", qint64(2)},
          {"numberDigits", qint64(3)},
          {"ascending", true}}},
        {"ZVActionRenameFromTextFile",
         {{"textFile", "/srv/lists/old names.txt"}},
         {{"textFile", "/srv/lists/old names.txt"}},
         [](QWidget &c) { EXPECT_EQ(text(c, "textFileText"), "old names.txt"); },
         [names](QWidget &c) {
             child<QAbstractButton>(c, "chooseButton")->click();
             // The field shows the file name only, while the instruction keeps the full path.
             EXPECT_EQ(text(c, "textFileText"), "new names.txt");
             // Cancelled: the file stays.
             child<QAbstractButton>(c, "chooseButton")->click();
             EXPECT_EQ(text(c, "textFileText"), "new names.txt");
         },
         {{"textFile", names}}},
    };
    runTable(rows);
    const auto requests = presenter->pathRequests();
    // Two requests for two presses: the cancelled one asked as well, and no other row asked for a
    // path. The assertion also guards the indexing below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fileTypes, QStringList{"txt"});
    EXPECT_TRUE(requests[0].chooseFiles);
    EXPECT_FALSE(requests[0].chooseDirectories);
    EXPECT_FALSE(requests[0].save);
}

TEST_F(SettingsContentsTest, ExportEditorsRoundTrip)
{
    const std::vector<Row> rows = {
        {"ZVActionExportAAC",
         {{"bitRate", 100000}},
         {{"bitRate", qint64(100000)}},
         [](QWidget &c) {
             auto *menu = child<QComboBox>(c, "bitRatePopup");
             EXPECT_EQ(menu->currentData().toLongLong(), 100000); // a rate the menu lacks is kept
             // The item data is in bits per second with a factor of 1000, so 256 kb/s is stored as
             // 256000.
             EXPECT_EQ(menu->itemData(menu->findText("256 kb/s")).toLongLong(), 256000);
         },
         [](QWidget &c) { choose(child<QComboBox>(c, "bitRatePopup"), "192 kb/s"); },
         {{"bitRate", qint64(192000)}}},
        {"ZVActionExportVox",
         {{"addWAVEHeader", false}, {"useWAVExtension", true}},
         {{"addWAVEHeader", false}, {"useWAVExtension", false}},
         [](QWidget &c) {
             // The row asked for the extension without the header; the action turned that into
             // false, and the box is off and disabled to match.
             EXPECT_FALSE(child<QCheckBox>(c, "wavExtensionButton")->isEnabled());
             EXPECT_FALSE(child<QCheckBox>(c, "wavExtensionButton")->isChecked());
         },
         [](QWidget &c) {
             auto *header = child<QCheckBox>(c, "headerButton");
             auto *extension = child<QCheckBox>(c, "wavExtensionButton");
             header->click();
             EXPECT_TRUE(extension->isEnabled());
             extension->click();
             EXPECT_TRUE(extension->isChecked());
             header->click(); // the extension goes off with the header
             EXPECT_FALSE(extension->isChecked());
             EXPECT_FALSE(extension->isEnabled());
             // Turning the header on again does not bring back the earlier tick, so the row ends
             // with the header true and the extension false.
             header->click();
             EXPECT_FALSE(extension->isChecked());
         },
         {{"addWAVEHeader", true}, {"useWAVExtension", false}}},
        {"ZVActionExportMP3",
         {{"bitRate", 192}, {"vbr", true}, {"quality", 0}, {"stereoMode", 2}},
         {{"bitRate", 192}, {"vbr", true}, {"quality", 0}, {"stereoMode", 2}},
         [](QWidget &c) {
             // Here the instruction is in kb/s, 192, unlike the AAC action's bits per second.
             EXPECT_EQ(child<QComboBox>(c, "bitRatePopup")->currentText(), "192 kb/s");
             EXPECT_TRUE(child<QCheckBox>(c, "vbrButton")->isChecked());
             // The slider runs against the stored number: position = 9 - quality, so quality 0
             // stands at 9, and position 2 set below gives quality 7.
             EXPECT_EQ(child<QSlider>(c, "qualitySlider")->value(), 9); // best at the right
             EXPECT_EQ(child<QComboBox>(c, "stereoModePopup")->currentText(), "Dual Channel");
         },
         [](QWidget &c) {
             choose(child<QComboBox>(c, "bitRatePopup"), "320 kb/s");
             child<QCheckBox>(c, "vbrButton")->click();
             child<QSlider>(c, "qualitySlider")->setValue(2);
             choose(child<QComboBox>(c, "stereoModePopup"), "Stereo");
         },
         {{"bitRate", 320}, {"vbr", false}, {"quality", 7}, {"stereoMode", 0}}},
        {"ZVActionExportOggVorbis",
         {{"quality", 0.7}},
         {{"quality", 0.7}},
         [](QWidget &c) { EXPECT_EQ(child<QSlider>(c, "qualitySlider")->value(), 7); },
         [](QWidget &c) {
             auto *slider = child<QSlider>(c, "qualitySlider");
             // A slider step is a tenth of the quality: 0.7 stands at 7, and the lowest position,
             // -1, gives -0.1.
             EXPECT_EQ(slider->minimum(), -1);
             EXPECT_EQ(slider->maximum(), 10);
             slider->setValue(-1);
         },
         {{"quality", -0.1}}},
        {"ZVActionExportFLAC",
         {{"quality", 1.0}},
         {{"quality", 1.0}},
         [](QWidget &c) {
             // Quality is the level divided by 8, so 1.0 is level 8 and level 3 gives 3 / 8 =
             // 0.375.
             EXPECT_EQ(child<QSlider>(c, "qualitySlider")->value(), 8);
             EXPECT_EQ(child<QLabel>(c, "qualityText")->text(), "Level 8");
         },
         [](QWidget &c) {
             child<QSlider>(c, "qualitySlider")->setValue(3);
             EXPECT_EQ(child<QLabel>(c, "qualityText")->text(), "Level 3");
         },
         {{"quality", 0.375}}},
    };
    runTable(rows);
}

// What a new editor gives before anyone touches it: what the run would take by default,
// and values the key menus offer.
TEST_F(SettingsContentsTest, NewEditorsStartFromUsableSettings)
{
    // Each call adds one more action to the same workflow, so the order of the calls below fixes
    // the positions read at the end.
    const auto own = [this](const char *className) {
        return ownKeys(*workflow.addActionOfClass(QString::fromLatin1(className)));
    };
    // No value key appears, since nothing has been typed. The parentheses around the map keep the
    // commas in its braces from splitting the macro's arguments.
    EXPECT_EQ(own("ZVActionSetMetadata"), (QVariantMap{{"key", "metaName"}}));
    EXPECT_EQ(own("ZVActionSetMIDIProperty"), (QVariantMap{{"key", "baseNote"}}));
    EXPECT_EQ(own("ZVActionSetMusicalProperty"), (QVariantMap{{"key", "tempo"}}));
    EXPECT_EQ(own("ZVActionSetCreator"), (QVariantMap{{"creator", ZVActionSetCreator::creatorMenuItems().value(0)}}));
    EXPECT_EQ(own("ZVActionRenameFromTokens"), (QVariantMap{{"expression", "/Name/_/Number/./Extension/"},
                                                             {"numberStart", qint64(1)},
                                                             {"numberStep", qint64(1)},
                                                             {"numberDigits", qint64(2)},
                                                             {"ascending", true}}));
    // With no file chosen the key is missing altogether, not present with an empty path.
    EXPECT_EQ(own("ZVActionRenameFromTextFile"), QVariantMap());
    EXPECT_EQ(own("ZVActionExportAAC"), (QVariantMap{{"bitRate", qint64(128000)}}));
    EXPECT_EQ(own("ZVActionExportVox"), (QVariantMap{{"addWAVEHeader", false}, {"useWAVExtension", false}}));
    EXPECT_EQ(own("ZVActionExportMP3"),
              (QVariantMap{{"bitRate", 160}, {"vbr", false}, {"quality", 2}, {"stereoMode", 1}}));
    EXPECT_EQ(own("ZVActionExportOggVorbis"), (QVariantMap{{"quality", 0.4}}));
    // 0.625 is level 5 of 8.
    EXPECT_EQ(own("ZVActionExportFLAC"), (QVariantMap{{"quality", 0.625}}));
    // The exports only make new files; the setters work in place and carry no destination.
    const QVariantList all = workflow.instructions();
    // Position 0 is the metadata setter, added first, and position 6 below is the AAC export, the
    // seventh action added. Adding a call of own() before them would shift both.
    EXPECT_FALSE(all.at(0).toMap().contains("destination"));
    EXPECT_EQ(all.at(6).toMap().value("destination").toMap().value("toNewFile"), true);
}

/*
 * Drives the smart group panel without a user: load() or editSmartGroup() puts an entry into the
 * widgets, the tests change them, and the results are read back from the rows or the entry. The
 * panel is one shared instance, so the fixture releases its rows after each test to keep them out
 * of the next. Folder questions go to a scripted presenter that is given its answers in advance.
 * One helper checks the layout and is called again after rows come or go.
 */
#include "VLPrompt.h"
#include "ZVSmartGroupCriteria.h"
#include "ZVSmartGroupEntry.h"
#include "ZVSmartGroupPanel.h"
#include "ZarvoTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// Builds the map that setPredicate() and setCriteria() take and criteria() returns, so it serves
// for input and for comparison. Numbers are passed as text, such as 48000 for a sample rate,
// because that is how the rows give them back.
QVariantMap criterion(const char *key, const char *comparator, const QVariant &value)
{
    return {{QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("comparator"), QString::fromLatin1(comparator)},
            {QStringLiteral("value"), value}};
}

// Kept as fractions because QColor stores 16 bits per channel and compares them exactly: 0.933 is
// about 237.9 of 255, so a color built from the rounded 238 would not be equal.
const QColor kLightBlue = QColor::fromRgbF(0.933f, 0.969f, 1.0f, 1.0f);

class SmartGroupPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
    }
    void TearDown() override
    {
        panel.releaseRows();
        // The presenter is set globally, so it is taken out before the next test installs its own.
        VLPrompts::setPresenter(nullptr);
    }

    // Rows from the top: light blue, white, light blue...; 35 points apart; buttons enabled
    // only with more than one row; the window 35 points taller per row past the first.
    void expectArranged()
    {
        const auto &rows = panel.criteria();
        // Three rows make the panel 70 points taller than its original height. The formula needs
        // at least one row; with none it would expect 35 points less than the original.
        EXPECT_EQ(panel.height(), panel.originalHeight() + 35 * (int(rows.size()) - 1));
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->view()->backgroundColor(), i % 2 == 0 ? kLightBlue : QColor(Qt::white)) << i;
            EXPECT_EQ(rows[i]->view()->parentWidget(), &panel) << i;
            EXPECT_EQ(rows[i]->removeButton()->isEnabled(), rows.size() > 1) << i;
            if (i > 0)
                EXPECT_EQ(rows[i]->view()->y() - rows[i - 1]->view()->y(), 35) << i;
        }
        // The last row's bottom edge stays 60 points above the window's.
        if (!rows.isEmpty()) {
            // QRect::bottom() is y + height - 1, one short of the true edge, hence the + 1.
            EXPECT_EQ(rows.back()->view()->geometry().bottom() + 1, panel.height() - 60);
            EXPECT_EQ(rows.back()->view()->x(), 20);
        }
    }

    ZVSmartGroupPanel &panel = ZVSmartGroupPanel::sharedInstance();
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
};

} // namespace

TEST_F(SmartGroupPanelTest, NewGroupOpensWithOneBongoRow)
{
    auto entry = ZVSmartGroupEntry::create();
    panel.load(*entry);
    ASSERT_EQ(panel.criteria().size(), 1);
    const ZVSmartGroupCriteria *row = panel.criteria().front();
    EXPECT_EQ(row->keyPopup()->currentText(), QStringLiteral("Name"));
    EXPECT_EQ(row->comparatorPopup()->currentText(), QStringLiteral("contains"));
    EXPECT_EQ(row->valueText()->text(), QStringLiteral("bongo"));
    EXPECT_FALSE(row->removeButton()->isEnabled());
    EXPECT_EQ(panel.selectedDirectory(), QDir::homePath());
    EXPECT_EQ(panel.nameText()->text(), QStringLiteral("New Smart Group"));
    EXPECT_EQ(panel.criteriaOperatorPopup()->currentIndex(), 0);
    EXPECT_TRUE(panel.liveUpdatesButton()->isChecked());
    EXPECT_EQ(panel.directoryPopup()->itemText(panel.directoryPopup()->count() - 1), QStringLiteral("Other..."));
    expectArranged();
    // Title and stored comparator differ: the menu shows "contains" while the criterion holds
    // LIKE[cd].
    EXPECT_EQ(row->criteria(), criterion("Name", "LIKE[cd]", QStringLiteral("bongo")));
}

TEST_F(SmartGroupPanelTest, RowsComeAndGoBy35Points)
{
    auto entry = ZVSmartGroupEntry::create();
    entry->setPredicate(QVariantList{criterion("Name", "LIKE[cd]", QStringLiteral("a")),
                                     criterion("Name", "BEGINSWITH[cd]", QStringLiteral("b")),
                                     criterion("Name", "ENDSWITH[cd]", QStringLiteral("c"))});
    panel.load(*entry);
    expectArranged();
    const int before = panel.height();
    // Pointers are kept so that the checks can tell a row that moved from one that was built anew.
    ZVSmartGroupCriteria *first = panel.criteria()[0];
    ZVSmartGroupCriteria *second = panel.criteria()[1];
    // The blank row goes right below the one add() is called on: a, b, c becomes a, blank, b, c,
    // and second moves from index 1 to 2.
    first->add();
    ASSERT_EQ(panel.criteria().size(), 4);
    EXPECT_EQ(panel.height(), before + 35);
    EXPECT_EQ(panel.criteria()[0], first);
    EXPECT_EQ(panel.criteria()[2], second); // the new row is second
    EXPECT_EQ(panel.criteria()[1]->valueText()->text(), QString());
    expectArranged();

    panel.criteria()[1]->remove();
    EXPECT_EQ(panel.height(), before);
    expectArranged();
    EXPECT_EQ(panel.criteria()[1], second);
    // This leaves a and c; the next call removes c, which has moved up to index 1.
    second->remove();
    panel.criteria()[1]->remove();
    ASSERT_EQ(panel.criteria().size(), 1);
    expectArranged();
    // The last row stays.
    panel.criteria()[0]->remove();
    EXPECT_EQ(panel.criteria().size(), 1);
    // No event loop runs here, so objects passed to deleteLater() would otherwise linger into
    // later tests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SmartGroupPanelTest, KeysDecideComparatorsValueAndUnits)
{
    auto entry = ZVSmartGroupEntry::create();
    panel.load(*entry);
    ZVSmartGroupCriteria *row = panel.criteria().front();

    // The key goes first because it decides the comparator menu, and a comparator that does not
    // suit the key is ignored.
    row->setKey(QStringLiteral("kMDItemAudioSampleRate"));
    QStringList titles;
    for (int i = 0; i < row->comparatorPopup()->count(); ++i)
        titles.append(row->comparatorPopup()->itemText(i));
    EXPECT_EQ(titles, (QStringList{"is", "is greater than", "is less than", "is greater than or equal to",
                                   "is less than or equal to"}));
    EXPECT_FALSE(row->unitsText()->isHidden());
    EXPECT_EQ(row->unitsText()->text(), QStringLiteral("Hz"));
    // A number field is as wide as six digits in its own font plus 16, but at most 242: digits
    // measuring 48 give a width of 64.
    const int sixDigits = row->valueText()->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16;
    EXPECT_EQ(row->valueText()->width(), std::min(sixDigits, 242));
    EXPECT_EQ(row->valueText()->height(), 19);
    EXPECT_EQ(row->unitsText()->x(), row->valueText()->x() + row->valueText()->width() + 4);
    row->setComparator(QStringLiteral(">="));
    row->setValue(QStringLiteral("48000"));
    EXPECT_EQ(row->criteria(), criterion("kMDItemAudioSampleRate", ">=", QStringLiteral("48000")));
    row->setComparator(QStringLiteral("LIKE[cd]")); // not a number comparison: kept
    EXPECT_EQ(row->comparator(), QStringLiteral(">="));

    row->setKey(QStringLiteral("kMDItemFSContentChangeDate"));
    // Index 1 is "is greater than" for numbers but "is before" for dates, so a menu index means
    // nothing without its key.
    EXPECT_EQ(row->comparatorPopup()->itemText(1), QStringLiteral("is before"));
    EXPECT_EQ(row->comparatorPopup()->itemText(2), QStringLiteral("is after"));

    row->setKey(QStringLiteral("kMDItemKind"));
    // For this key the comparator is a fixed label and the value is picked from a menu, so the two
    // widgets used by the other keys must be hidden.
    EXPECT_TRUE(row->comparatorPopup()->isHidden());
    EXPECT_FALSE(row->comparatorText()->isHidden());
    EXPECT_FALSE(row->valuePopup()->isHidden());
    EXPECT_TRUE(row->valueText()->isHidden());
    row->setValue(QStringLiteral("NeXT/Sun audio"));
    // The menu shows a short title while the row keeps the full value: NeXT/Sun on screen,
    // NeXT/Sun audio in the criteria.
    EXPECT_EQ(row->valuePopup()->currentText(), QStringLiteral("NeXT/Sun"));
    EXPECT_EQ(row->criteria(), criterion("kMDItemKind", "BEGINSWITH",
                                         QStringLiteral("NeXT/Sun audio")));

    row->setKey(QStringLiteral("Name"));
    EXPECT_TRUE(row->unitsText()->isHidden());
    EXPECT_EQ(row->valueText()->width(), 242); // full width, within the value area
    row->setKey(QStringLiteral("no such key")); // nothing changes
    EXPECT_EQ(row->key(), QStringLiteral("Name"));
}

TEST_F(SmartGroupPanelTest, ScopeMenuListsAnotherMusicFolderApart)
{
    // Shares its last name with the home folder's Music, so the titles cannot tell them apart and
    // the selection is checked by path.
    const QString otherMusic = ZarvoTest::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/Music");
    QDir().mkpath(otherMusic);
    panel.buildDirectoryPopupWithCurrentPath(otherMusic);
    QComboBox *popup = panel.directoryPopup();
    int musics = 0;
    for (int i = 0; i < popup->count(); ++i)
        musics += popup->itemText(i) == QLatin1String("Music");
    EXPECT_EQ(musics, 2);
    EXPECT_EQ(panel.selectedDirectory(), otherMusic);
    EXPECT_EQ(popup->currentText(), QStringLiteral("Music"));
    EXPECT_EQ(popup->itemData(1).toString(), QDir::homePath());

    // The home folder's own Music is selected in place.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    panel.buildDirectoryPopupWithCurrentPath(music);
    EXPECT_EQ(panel.selectedDirectory(), music);
    EXPECT_EQ(popup->currentIndex(), 3);
}

TEST_F(SmartGroupPanelTest, OtherAsksForAFolderAndCancelGivesHome)
{
    const QString chosen = ZarvoTest::makeTempDir(QStringLiteral("chosen"));
    panel.buildDirectoryPopupWithCurrentPath(QDir::homePath());
    QComboBox *popup = panel.directoryPopup();
    // The answers are used in order: the first question gets the folder, the second an empty path,
    // which counts as cancelling.
    presenter->setPaths({chosen, QString()});
    popup->setCurrentIndex(popup->count() - 1); // "Other..."
    panel.changeDirectory();
    EXPECT_EQ(panel.selectedDirectory(), chosen);
    // Taken between the two questions, so exactly one request is on record.
    const auto requests = presenter->pathRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, QStringLiteral("Choose directory"));
    EXPECT_TRUE(requests[0].chooseDirectories);
    EXPECT_FALSE(requests[0].chooseFiles);

    // The count is read again because the menu may have gained an item for the chosen folder,
    // which would shift "Other...".
    popup->setCurrentIndex(popup->count() - 1);
    panel.changeDirectory(); // cancelled
    EXPECT_EQ(panel.selectedDirectory(), QDir::homePath());
}

TEST_F(SmartGroupPanelTest, OkStoresTheEditsCancelNone)
{
    auto entry = ZVSmartGroupEntry::create();
    // Off to begin with, so that ticking the box in the second edit shows as a change in the
    // entry.
    entry->setLiveUpdates(false);
    const QVariantMap before = entry->state();
    const QString scope = ZarvoTest::makeTempDir(QStringLiteral("scope"));

    // Cancel: nothing changes.
    QTimer::singleShot(0, &panel, [this] {
        // Runs while editSmartGroup() is waiting: the timer is set before that blocking call and
        // fires in its event loop, and the click on Cancel lets the call return.
        panel.nameText()->setText(QStringLiteral("Changed"));
        QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    });
    EXPECT_FALSE(panel.editSmartGroup(*entry));
    EXPECT_EQ(entry->state(), before);
    EXPECT_TRUE(panel.criteria().isEmpty()); // rows released

    // The entry has been loaded again by the time this fires, so row 0 exists with its bongo
    // criterion although the cancelled edit released the rows.
    QTimer::singleShot(0, &panel, [this, scope] {
        panel.nameText()->setText(QStringLiteral("Drums"));
        panel.buildDirectoryPopupWithCurrentPath(scope);
        // Index 1 is the choice that the entry reports as criteriaOperator() being true.
        panel.criteriaOperatorPopup()->setCurrentIndex(1);
        panel.liveUpdatesButton()->setChecked(true);
        panel.criteria()[0]->add();
        // The added row starts blank; this fills its key, comparator and value in one call.
        panel.criteria()[1]->setCriteria(criterion("kMDItemDurationSeconds", "<", QStringLiteral("2")));
        QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    });
    EXPECT_TRUE(panel.editSmartGroup(*entry));
    EXPECT_EQ(entry->name(), QStringLiteral("Drums"));
    EXPECT_EQ(entry->path(), scope);
    EXPECT_TRUE(entry->criteriaOperator());
    EXPECT_TRUE(entry->liveUpdates());
    // Lists compare item by item, so this also proves that the rows are stored from top to bottom.
    EXPECT_EQ(entry->predicate(), (QVariantList{criterion("Name", "LIKE[cd]", QStringLiteral("bongo")),
                                                criterion("kMDItemDurationSeconds", "<", QStringLiteral("2"))}));
    EXPECT_TRUE(panel.isHidden());
}

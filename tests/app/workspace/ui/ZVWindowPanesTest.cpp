// The workspace window offscreen with its panes filled: the details panel following the
// file list's selection, the View menu's unit items and the preferences command.
#include "ZVAppTestSupport.h"

#include "ZVDetails.h"
#include "ZVDetailsView.h"
#include "ZVFileEntry.h"
#include "ZVFilesTable.h"
#include "ZVGroupEntry.h"
#include "ZVPreferencesPanel.h"
#include "ZVSplitView.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceUnits.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include "VLDefaults.h"
#include "VLValue.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMainWindow>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace {

class ZVWindowPanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = ZVAppTest::isolateFolders(QStringLiteral("panes"));
        m_workspace = ZVWorkspace::workspace();
        m_workspace->rootGroup()->removeAllEntries();
        m_window = std::make_unique<ZVWorkspaceWindow>();
    }

    void TearDown() override
    {
        m_workspace->setSelectedEntries({});
        m_window.reset();
        m_workspace->rootGroup()->removeAllEntries();
        m_workspace->reloadEntryAndChildren(m_workspace->rootGroup());
    }

    // A file made by sox, its entry read, in the root group.
    std::shared_ptr<ZVFileEntry> addSox(const QString &name)
    {
        const QString path = QDir(m_root).filePath(name);
        const auto r = ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "0.1", "sine", "440"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        auto entry = ZVFileEntry::createWithPath(path);
        entry->refreshNow();
        m_workspace->rootGroup()->addEntry(entry);
        m_workspace->reloadEntryAndChildren(m_workspace->rootGroup());
        return entry;
    }

    QString m_root;
    ZVWorkspace *m_workspace = nullptr;
    std::unique_ptr<ZVWorkspaceWindow> m_window;
};

TEST_F(ZVWindowPanesTest, DetailsPanelIsInTheWindowAndFollowsTheSelection)
{
    ZARVO_REQUIRE_TOOL("sox");
    auto *view = m_window->findChild<ZVDetailsView *>(QStringLiteral("details"));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(m_window->details(), nullptr);
    EXPECT_TRUE(m_window->splitView()->isAncestorOf(view));
    EXPECT_EQ(view->table()->model()->rowCount(), m_window->details()->count());
    EXPECT_EQ(m_window->details()->state(), ZVDetails::defaultTitles()) << "a fresh store gives the registered rows";

    const auto a = addSox(QStringLiteral("kick.wav"));
    const auto b = addSox(QStringLiteral("snare.aiff"));
    m_window->filesTable()->selectEntries({a});
    m_window->selectionDidChange();
    EXPECT_EQ(view->filenameText()->text(), QStringLiteral("kick.wav"));
    m_window->filesTable()->selectEntries({a, b});
    m_window->selectionDidChange();
    EXPECT_EQ(view->filenameText()->text(), QLatin1String(ZVDetails::kMultipleFilesSelected));
    m_window->filesTable()->selectEntries({});
    m_window->selectionDidChange();
    EXPECT_EQ(view->filenameText()->text(), QLatin1String(ZVDetails::kNoFileSelected));
}

TEST_F(ZVWindowPanesTest, DetailsRowsAreRestoredAndSavedWithTheWindow)
{
    const QStringList titles = ZVDetails::defaultTitles();
    ASSERT_GE(titles.size(), 3);
    m_window.reset();
    // Two rows swapped and one left out, as a user arranged them last time.
    QVariantList saved{titles.at(1), titles.at(0)};
    for (int i = 3; i < titles.size(); ++i)
        saved.append(titles.at(i));
    VLDefaults::standardUserDefaults().setObject(saved, QLatin1String(ZVDetails::kDetailsKey));
    m_window = std::make_unique<ZVWorkspaceWindow>();
    QStringList expected;
    for (const QVariant &v : saved)
        expected.append(v.toString());
    EXPECT_EQ(m_window->details()->state().mid(0, expected.size()), expected);

    m_window->details()->moveRow(0, 2);
    const QStringList arranged = m_window->details()->state();
    m_window->windowWillClose();
    QStringList stored;
    for (const QVariant &v : VLValue::toList(VLDefaults::standardUserDefaults().objectForKey(QLatin1String(ZVDetails::kDetailsKey))))
        stored.append(v.toString());
    EXPECT_EQ(stored, arranged);
}

TEST_F(ZVWindowPanesTest, UnitItemsStoreTheFormatAndCheckTheCurrentOne)
{
    QMenu *view = m_window->menuBar()->findChild<QMenu *>(QStringLiteral("viewMenu"));
    ASSERT_NE(view, nullptr);
    const QList<ZVWorkspaceUnits::Item> items = ZVWorkspaceUnits::menuItems();
    ASSERT_FALSE(items.isEmpty());
    for (const char *submenu : {"timeUnitsMenu", "rangeUnitsMenu"}) {
        QMenu *menu = view->findChild<QMenu *>(QLatin1String(submenu));
        ASSERT_NE(menu, nullptr) << submenu;
        emit menu->aboutToShow();
    }
    for (const auto &item : items) {
        auto *action = m_window->findChild<QAction *>(QStringLiteral("%1%2").arg(item.command).arg(item.tag));
        ASSERT_NE(action, nullptr) << item.title.toStdString();
        EXPECT_EQ(action->text(), item.title);
        const bool time = item.command == QLatin1String(ZVWorkspaceUnits::kChangeTimeUnits);
        EXPECT_EQ(action->isChecked(), item.tag == (time ? ZVWorkspaceUnits::kDefaultTimeFormat
                                                         : ZVWorkspaceUnits::kDefaultRangeFormat))
            << item.title.toStdString();
    }
    // A time item that is not the current one, and its neighbours' marks.
    for (const auto &item : items) {
        if (item.command != QLatin1String(ZVWorkspaceUnits::kChangeTimeUnits) ||
            item.tag == ZVWorkspaceUnits::kDefaultTimeFormat)
            continue;
        auto *action = m_window->findChild<QAction *>(QStringLiteral("%1%2").arg(item.command).arg(item.tag));
        action->trigger();
        EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QLatin1String(ZVWorkspaceUnits::kTimeFormatKey)),
                  item.tag);
        EXPECT_TRUE(action->isChecked());
        auto *old = m_window->findChild<QAction *>(
            QStringLiteral("%1%2").arg(item.command).arg(ZVWorkspaceUnits::kDefaultTimeFormat));
        ASSERT_NE(old, nullptr);
        EXPECT_FALSE(old->isChecked());
        EXPECT_EQ(VLDefaults::standardUserDefaults().integerForKey(QLatin1String(ZVWorkspaceUnits::kRangeFormatKey)),
                  ZVWorkspaceUnits::kDefaultRangeFormat)
            << "the range format stays";
        break;
    }
}

TEST_F(ZVWindowPanesTest, PreferencesCommandOpensThePanel)
{
    QAction *prefs = m_window->commandAction(QLatin1String(ZVPreferencesPanel::kOpenPreferences));
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(prefs->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_TRUE(m_window->validateCommand(QLatin1String(ZVPreferencesPanel::kOpenPreferences)));
    prefs->trigger();
    QMainWindow *panel = ZVPreferencesPanel::sharedInstance()->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    panel->hide();
}

} // namespace

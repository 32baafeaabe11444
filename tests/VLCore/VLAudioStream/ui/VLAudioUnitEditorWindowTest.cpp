// The editor window offscreen, on the built-in dynamics unit: presets saved, replaced,
// renamed, moved and removed on disk; names that cannot be files; the bypass box of two
// editors; the window's size. On fat1: the generic view's menus and its edits' notices.
#include "../../../platform/lv2/LV2TestSupport.h"
#include "VLAudioUnitEditorWindow.h"
#include "VLFixedEntries.h"
#include "VLFile.h"
#include "VLNotificationCenter.h"
#include "VLPresetName.h"
#include "VLProcessStream.h"
#include "WriteFailures.h"
#include "ZarvoTest.h"
#include "lv2/LV2Host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>

namespace {

// Drives the preset editor window through its public calls and its child widgets, then compares
// three views of the result: the files on disk, the menu and the unit's own state. SetUp builds in
// dependency order, the entry, then a stream around it, then a window that refers to the entry,
// and teardown drops the window first. Preset tests work in two libraries, 0 for the user and 1
// for the local folder, and begin with library 0 empty. Alerts go to a scripted presenter, which
// answers them and records what was shown. Failing writes come from folder permissions, a
// read-only mount or a hook in the file code.
class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        local = ZarvoTest::makeTempDir(QStringLiteral("local"));
        // Library 1 lies under the first folder named here, so moving a preset there stays inside
        // a temporary folder.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(local));
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        dynamics = VLDynamicsEntry::create(&error);
        ASSERT_TRUE(dynamics) << error.description().toStdString();
        stream = VLProcessStream::createWithEntry(dynamics, {}, &error);
        ASSERT_TRUE(stream) << error.description().toStdString();
        editor = std::make_unique<VLAudioUnitEditorWindow>(*dynamics);
        // Tests compare whole file lists, so presets left by an earlier test would break them.
        QDir(dynamics->presetFolder(0)).removeRecursively();
    }
    void TearDown() override
    {
        // The window goes while its entry, its stream and the presenter still exist.
        editor.reset();
        VLPrompts::setPresenter(nullptr);
    }
    QStringList menuTitles() const
    {
        QStringList titles;
        // Separators become "-", so a menu with one preset reads Load..., Save..., Manage..., "-",
        // "A", and mid(3) gives the part after the fixed items.
        for (QAction *a : editor->presetsMenu()->actions())
            titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return titles;
    }
    QStringList filesIn(int library) const
    {
        // Hidden files are listed too, so a temporary file with a leading dot counts as a
        // leftover. A folder that does not exist gives an empty list.
        return QDir(dynamics->presetFolder(library)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Saves "A", changes the settings, makes the library refuse writes (`refuse`), and asks
    // to replace "A": it fails with an alert naming the folder, and "A" stays as it was.
    void expectRefusedReplaceKeepsThePreset(const std::function<void()> &refuse, const std::function<void()> &allow)
    {
        ASSERT_EQ(editor->savePreset("A", 0, false), VLAudioUnitEditorWindow::SaveResult::Saved);
        const QString path = dynamics->presetFolder(0) + "/A.aupreset";
        const QByteArray before = ZarvoTest::readFile(path);
        // Makes the settings differ from the saved ones, so a replace that went through would show
        // as changed bytes.
        dynamics->setCompressionThreshold(-12.0f);
        refuse();
        const VLAudioUnitEditorWindow::SaveResult result = editor->savePreset("A", 0, true);
        // Writing is allowed again before any check, so a failed check cannot leave the folder
        // locked or the hook set for later tests.
        allow();
        EXPECT_EQ(result, VLAudioUnitEditorWindow::SaveResult::Failed);
        EXPECT_EQ(ZarvoTest::readFile(path), before);
        EXPECT_EQ(filesIn(0), QStringList({"A.aupreset"})) << "nothing half-written beside it";
        ASSERT_FALSE(presenter->shown().empty());
        EXPECT_TRUE(presenter->shown().back().informativeText.contains(dynamics->presetFolder(0)));
        EXPECT_EQ(menuTitles().mid(3), QStringList({"-", "A"})) << "the menu shows what is on disk";
    }
    // The save's last step (the new preset put in place) refused with `errorNumber`.
    std::function<void()> refuseTheSave(int errorNumber) const
    {
        return [this, errorNumber] {
            const QString path = dynamics->presetFolder(0) + "/A.aupreset";
            // The hook outlives this call, so it holds copies of the path and the number. It
            // returns the error for this one stage and file and 0, meaning carry on, for the rest;
            // the stages before it really run. Whoever installs it has to clear it with an empty
            // hook.
            VLFileTesting::setStageHook([path, errorNumber](const char *stage, const QString &at) {
                return qstrcmp(stage, "replace-plist") == 0 && at == path ? errorNumber : 0;
            });
        };
    }

    QString local;
    VLError error;
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
    std::shared_ptr<VLDynamicsEntry> dynamics;
    std::shared_ptr<VLProcessStream> stream;
    std::unique_ptr<VLAudioUnitEditorWindow> editor;
};

using Save = VLAudioUnitEditorWindow::SaveResult;

} // namespace

TEST(VLPresetNameTest, OneComponentOrARefusal)
{
    struct Row {
        QString name;
        QString file;   // empty: refused
    };
    // Slashes, tabs and line breaks turn into underscores, one for one: "a\tb\nc" gives "a_b_c".
    // An empty name or one that starts with a dot is refused, which covers "../x" before its slash
    // matters; dots further in, as in "x..y", are kept.
    const std::vector<Row> rows = {{"Lead/Pad", "Lead_Pad"},     {"../x", ""},  {".", ""},  {"..", ""},
                                   {".hidden", ""},              {"", ""},      {"a\tb\nc", "a_b_c"},
                                   {"K12/RMS Meter (Mono)", "K12_RMS Meter (Mono)"}, {"x..y", "x..y"}};
    for (const Row &row : rows) {
        QString reason;
        EXPECT_EQ(VLPresetName::fileName(row.name, &reason), row.file) << row.name.toStdString();
        // Exactly one of the two is empty: a file name comes without a reason, a refusal with one.
        EXPECT_EQ(reason.isEmpty(), !row.file.isEmpty()) << "a refusal says why: " << row.name.toStdString();
    }
}

TEST_F(EditorWindowTest, MenuTitleAndSize)
{
    EXPECT_EQ(menuTitles(), QStringList({"Load...", "Save...", "Manage..."}))
        << "no factory presets, no files: the title and three items";
    EXPECT_EQ(editor->window()->findChild<QToolButton *>("presetsPopup")->text(), "Presets");
    EXPECT_EQ(editor->window()->windowTitle(), dynamics->displayName() + " : " + dynamics->currentPresetName());
    // For a look at the window: its picture where ZARVO_SCREENSHOT_DIR names a folder.
    if (const QString shots = qEnvironmentVariable("ZARVO_SCREENSHOT_DIR"); !shots.isEmpty())
        editor->window()->grab().save(shots + "/audio-unit-editor.png");
    editor->resizeWindow({600, 400});
    // The size asked for is the view's. The window keeps the width and adds 36 px of its own
    // height: 400 gives 436, and 500 gives 536.
    EXPECT_EQ(editor->window()->size(), QSize(600, 436));
    editor->resizeWindow({600, 500});
    EXPECT_EQ(editor->window()->height(), 536) << "a view 100 px taller makes the window 100 px taller";
}

TEST_F(EditorWindowTest, SavingReplacingAndRefusedNames)
{
    EXPECT_EQ(editor->savePreset("Lead/Pad", 0, false), Save::Saved);
    EXPECT_EQ(filesIn(0), QStringList({"Lead_Pad.aupreset"}));
    // The name as saved, as the menu shows it.
    EXPECT_EQ(dynamics->currentPresetName(), "Lead_Pad");
    EXPECT_TRUE(editor->window()->windowTitle().endsWith(" : Lead_Pad")) << editor->window()->windowTitle().toStdString();
    EXPECT_EQ(menuTitles().mid(3), QStringList({"-", "Lead_Pad"}));

    // Taken: kept unless replaced; the file is then the new settings, once in the menu.
    dynamics->setCompressionThreshold(-33.0f);
    // "Lead/Pad" becomes "Lead_Pad" again, so the clash is found on the file name and not on the
    // text typed.
    EXPECT_EQ(editor->savePreset("Lead/Pad", 0, false), Save::Exists);
    EXPECT_EQ(editor->savePreset("Lead/Pad", 0, true), Save::Saved);
    EXPECT_EQ(menuTitles().count("Lead_Pad"), 1);
    // The replaced file must still load as a preset.
    EXPECT_TRUE(dynamics->setUserPreset(dynamics->presetFolder(0) + "/Lead_Pad.aupreset"));

    for (const QString &bad : {QStringLiteral("../x"), QStringLiteral(""), QStringLiteral(".."),
                               QStringLiteral(".x")})
        EXPECT_EQ(editor->savePreset(bad, 0, false), Save::Refused) << bad.toStdString();
    EXPECT_EQ(filesIn(0), QStringList({"Lead_Pad.aupreset"}));
    // Looks one folder up, where an unchecked "../x" would have landed and where filesIn does not
    // look.
    EXPECT_FALSE(QFile::exists(dynamics->presetFolder(0) + "/../x.aupreset"));

    // The sheet: Save disabled with the reason; Cancel in the replace alert keeps it open.
    QDialog *sheet = editor->openSaveSheet();
    auto *text = sheet->findChild<QLineEdit *>("savePresetText");
    auto *save = sheet->findChild<QPushButton *>("savePresetButton");
    // Setting the text is enough to have the sheet judge the name again; no click is needed.
    text->setText("../x");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(sheet->findChild<QLabel *>("savePresetReason")->text().isEmpty());
    text->setText("Lead/Pad");
    ASSERT_TRUE(save->isEnabled());
    // Answer 1 is the alert's second button, Cancel. A new presenter also starts with an empty
    // record, so exactly one alert can be expected below.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    save->click();
    ASSERT_EQ(presenter->shown().size(), 1u);
    // The alert quotes the file's name, while the field keeps the text as typed.
    EXPECT_EQ(presenter->shown()[0].messageText, "\"Lead_Pad\" already exists. Do you want to replace it?");
    EXPECT_TRUE(sheet->isVisible()) << "Cancel leaves the sheet open";
    EXPECT_EQ(text->text(), "Lead/Pad");
}

TEST_F(EditorWindowTest, ManagingKeepsEveryPreset)
{
    ASSERT_EQ(editor->savePreset("A", 0, false), Save::Saved);
    ASSERT_EQ(editor->savePreset("B", 0, false), Save::Saved);
    ASSERT_EQ(editor->userPresets().size(), 2u);
    // A taken name: an alert, both kept.
    EXPECT_FALSE(editor->renameUserPreset(0, "B"));
    EXPECT_EQ(filesIn(0), QStringList({"A.aupreset", "B.aupreset"}));
    EXPECT_FALSE(presenter->shown().empty());
    EXPECT_FALSE(editor->renameUserPreset(0, "../A"));
    EXPECT_FALSE(editor->moveUserPreset(0, 7)) << "libraries 0 and 1 only";
    // User to local: into the first XDG_DATA_DIRS folder, its folders made.
    EXPECT_TRUE(editor->moveUserPreset(0, 1));
    EXPECT_TRUE(dynamics->presetFolder(1).startsWith(local));
    EXPECT_EQ(filesIn(1), QStringList({"A.aupreset"}));
    EXPECT_EQ(filesIn(0), QStringList({"B.aupreset"}));
    ASSERT_EQ(editor->userPresets().size(), 2u);
    // The list spans both libraries and A keeps index 0 after its move, so index 1 in the rename
    // below is still B.
    EXPECT_EQ(editor->userPresets()[0].library, 1);
    EXPECT_TRUE(editor->renameUserPreset(1, "C"));
    EXPECT_EQ(filesIn(0), QStringList({"C.aupreset"}));
    QDialog *sheet = editor->openManageSheet();
    auto *table = sheet->findChild<QTableWidget *>("manageTable");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "name");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "library");
    // The sheet is still open, so its table has to drop the row by itself. Index 0 is A, now in
    // library 1, which ends up empty.
    EXPECT_TRUE(editor->removeUserPreset(0));
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_TRUE(filesIn(1).isEmpty());
}

// A library that refuses the write (read-only, full) keeps every preset whole.
TEST_F(EditorWindowTest, AReadOnlyLibraryAlertsAndKeepsThePreset)
{
    if (geteuid() != 0) {
        expectRefusedReplaceKeepsThePreset(
            [this] {
                // Creating and renaming files needs write permission on the folder, not on the
                // file. The execute bit stays so that the preset inside can still be opened and
                // compared.
                QFile::setPermissions(dynamics->presetFolder(0), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            },
            [this] {
                QFile::setPermissions(dynamics->presetFolder(0),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            });
        return;
    }
    // Permissions do not bind root: a read-only mount, in a mount namespace of a child run's
    // own; where mounting is refused, the save's last step refused as a read-only disk would.
    const ZarvoTest::ProcessResult r = ZarvoTest::run(
        QStringLiteral("unshare"), {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                                    "--gtest_filter=EditorWindowTest.DISABLED_ReadOnlyMount",
                                    "--gtest_also_run_disabled_tests"});
    // Google Test prints this banner when it starts, so finding it means the child really ran and
    // its result counts. Without it the namespace could not be made, and the hook below takes
    // over.
    if (r.out.contains("[==========]")) {
        WriteFailures::expectOneTestPassed(r);
        return;
    }
    expectRefusedReplaceKeepsThePreset(refuseTheSave(EROFS), [] { VLFileTesting::setStageHook({}); });
}

// The child's side of the test above.
TEST_F(EditorWindowTest, DISABLED_ReadOnlyMount)
{
    expectRefusedReplaceKeepsThePreset(
        [this] {
            const QString folder = dynamics->presetFolder(0);
            // Binding the folder onto itself makes it a mount of its own, which the next command
            // can turn read-only without touching the file system around it.
            ASSERT_EQ(ZarvoTest::run(QStringLiteral("mount"), {"--bind", folder, folder}).exitCode, 0);
            const auto r = ZarvoTest::run(QStringLiteral("mount"), {"-o", "remount,bind,ro", folder});
            // A failed assertion leaves just this lambda; the helper goes on, and its replace then
            // succeeds where a failure is expected.
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        },
        // The folder is removed with the test's home, inside this namespace.
        [this] { ZarvoTest::run(QStringLiteral("umount"), {dynamics->presetFolder(0)}); });
}

TEST_F(EditorWindowTest, AFullDiskKeepsThePreset)
{
    // The hook reports the full disk at the last step, so the check for leftovers also covers what
    // the earlier steps wrote.
    expectRefusedReplaceKeepsThePreset(refuseTheSave(ENOSPC), [] { VLFileTesting::setStageHook({}); });
}

TEST_F(EditorWindowTest, TwoEditorsFollowTheirOwnBypass)
{
    auto other = VLDynamicsEntry::create(&error);
    ASSERT_TRUE(other);
    auto otherStream = VLProcessStream::createWithEntry(other, {}, &error);
    ASSERT_TRUE(otherStream);
    // Declared after its entry and stream, so it is destroyed before them.
    VLAudioUnitEditorWindow second(*other);
    auto *firstBox = editor->window()->findChild<QCheckBox *>("enabledButton");
    auto *secondBox = second.window()->findChild<QCheckBox *>("enabledButton");
    ASSERT_TRUE(firstBox->isChecked());
    ASSERT_TRUE(secondBox->isChecked());
    // Set on the entry, not by the box, so the window has to notice the change for itself.
    dynamics->setEnabled(false);
    EXPECT_FALSE(firstBox->isChecked());
    EXPECT_TRUE(secondBox->isChecked()) << "the other node is still enabled";
    other->setEnabled(false);
    EXPECT_FALSE(secondBox->isChecked());
    // The other direction: a click on the box has to reach its own entry, and the first one stays
    // bypassed.
    secondBox->click();
    EXPECT_TRUE(other->enabled());
    EXPECT_FALSE(dynamics->enabled());
    // This greys the box out; isEnabled is about the widget, while isChecked shows whether the
    // unit is enabled.
    editor->setCanChangeEnabled(false);
    EXPECT_FALSE(firstBox->isEnabled());
}

namespace {

// fat1 (x42-Autotune) in the generic view, as offscreen shows it.
class GenericViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LV2_REQUIRE_BUNDLES();
        // The scan fills a registry shared by the whole process, so one run serves each test here.
        // The path has to be set first, since the scan reads it.
        static std::once_flag once;
        std::call_once(once, [] {
            LV2Test::pointLV2PathAtTestBundles();
            platform::lv2::scanNow();
        });
        // The true asks for the plug-in as a music effect.
        entry = VLAudioUnitEntry::createWithComponent(
            VLAudioUnitEntry::dataFromDescription(platform::lv2::descriptionForURI(LV2Test::kFat1, true)), {}, &error);
        ASSERT_TRUE(entry) << error.description().toStdString();
        stream = VLProcessStream::createWithEntry(entry, {}, &error);
        ASSERT_TRUE(stream) << error.description().toStdString();
        editor = std::make_unique<VLAudioUnitEditorWindow>(*entry);
        view = editor->window()->findChild<VLGenericParameterView *>("genericView");
        ASSERT_TRUE(view);
    }
    // The parameter (port) of that name.
    uint32_t parameterNamed(const QString &name)
    {
        using namespace platform::audiounit;
        // The list gives the IDs, and each ID is then passed as the element to fetch its info. A
        // property of another type would make std::get throw.
        const PropertyValue list = entry->dataForProperty(kPropertyParameterList, kScopeGlobal, 0, nullptr);
        for (uint32_t id : std::get<std::vector<uint32_t>>(list)) {
            const PropertyValue info = entry->dataForProperty(kPropertyParameterInfo, kScopeGlobal, id, nullptr);
            if (std::get<ParameterInfo>(info).name == name)
                return id;
        }
        ADD_FAILURE() << "no parameter " << name.toStdString();
        // 0 could also be a real ID, so the failure reported above is what tells the two apart.
        return 0;
    }
    template <class W>
    W *control(uint32_t id, const char *kind) const
    {
        // Controls are found by object name: ID 7 with "Popup" looks for "parameter7Popup". The
        // result is null where the view made no such control, which the slider check relies on.
        return view->findChild<W *>(QStringLiteral("parameter%1%2").arg(id).arg(QLatin1String(kind)));
    }

    VLError error;
    std::shared_ptr<VLAudioUnitEntry> entry;
    std::shared_ptr<VLProcessStream> stream;
    // There is no TearDown here, so the order of members does its work: the window, declared after
    // the entry and the stream, is destroyed before them.
    std::unique_ptr<VLAudioUnitEditorWindow> editor;
    VLGenericParameterView *view = nullptr;
};

} // namespace

// A menu item sets its scale point's own value and a refresh shows it again; a range
// labelled at some points keeps its slider for the values between them.
TEST_F(GenericViewTest, MenusSetAndShowTheirLabelsValues)
{
    struct Row {
        const char *name;
        bool slider;   // scale points on a range (else an enumeration)
        std::vector<std::pair<QString, float>> items;
        const char *shownAtOpen;
    };
    std::vector<std::pair<QString, float>> channels = {{"Any", 0.0f}};
    // Adds "01" to "16" with the values 1 to 16; with "Any" at 0 that makes 17 items, each at the
    // index equal to its value.
    for (int c = 1; c <= 16; ++c)
        channels.emplace_back(QStringLiteral("%1").arg(c, 2, 10, QLatin1Char('0')), float(c));
    const Row rows[] = {
        {"Filter", true, {{"Fast", 0.02f}, {"Med", 0.1f}, {"Slow", 0.5f}}, "Med"},
        {"Filter Channel", false, channels, "Any"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t id = parameterNamed(QString::fromLatin1(row.name));
        auto *menu = control<QComboBox>(id, "Popup");
        ASSERT_TRUE(menu);
        EXPECT_EQ(control<QSlider>(id, "Slider") != nullptr, row.slider);
        EXPECT_EQ(menu->currentText(), row.shownAtOpen) << "the default's own label";
        ASSERT_EQ(menu->count(), int(row.items.size()));
        for (int k = 0; k < menu->count(); ++k) {
            EXPECT_EQ(menu->itemText(k), row.items[size_t(k)].first);
            // Qt sends activated for a user's choice and not for setCurrentIndex, so the test
            // emits it itself.
            emit menu->activated(k);
            EXPECT_FLOAT_EQ(entry->valueForParameter(id), row.items[size_t(k)].second) << "item " << k;
        }
        // Set through the unit (a preset, automation): the refresh selects the label.
        for (int k = 0; k < menu->count(); ++k) {
            entry->setValue(row.items[size_t(k)].second, id);
            // Called directly, so the check does not depend on a timer.
            view->refresh();
            EXPECT_EQ(menu->currentIndex(), k);
        }
    }
    // Between Fast and Med: no label, the slider and its field show the value.
    const uint32_t filter = parameterNamed(QStringLiteral("Filter"));
    // 0.0335 lies between Fast at 0.02 and Med at 0.1. The menu must then select nothing, index
    // -1, rather than the nearest label.
    entry->setValue(0.0335f, filter);
    view->refresh();
    EXPECT_EQ(control<QComboBox>(filter, "Popup")->currentIndex(), -1);
    EXPECT_EQ(control<QLineEdit>(filter, "Text")->text(), "0.0335");
    auto *slider = control<QSlider>(filter, "Slider");
    const float at = entry->valueForParameter(filter);
    // A relative step works wherever the slider stands, and needs no knowledge of how positions
    // map to values.
    slider->setValue(slider->value() + 10);
    EXPECT_GT(entry->valueForParameter(filter), at) << "the slider sets values between the labels";
}

// Each edit in the view reaches the unit through its parameter listeners: the window posts
// "audioUnitParameterChanged" once for it, with the node as sender.
TEST_F(GenericViewTest, EachEditPostsParameterChangedOnce)
{
    int posted = 0;
    QObject context;
    VLNotificationCenter::defaultCenter().addObserver(&context, QStringLiteral("audioUnitParameterChanged"), entry.get(),
                                                      [&posted](const VLNotification &) { ++posted; });
    const uint32_t filter = parameterNamed(QStringLiteral("Filter"));
    const uint32_t channel = parameterNamed(QStringLiteral("Filter Channel"));
    // The edits below use these pointers unchecked, so a missing control has to stop the test
    // here.
    ASSERT_TRUE(control<QSlider>(filter, "Slider") && control<QLineEdit>(filter, "Text") &&
                control<QComboBox>(channel, "Popup"));
    const std::vector<std::pair<const char *, std::function<void()>>> edits = {
        {"slider", [&] { control<QSlider>(filter, "Slider")->setValue(700); }},
        {"menu", [&] { emit control<QComboBox>(channel, "Popup")->activated(3); }},
        {"field", [&] {
             auto *field = control<QLineEdit>(filter, "Text");
             field->setText("0.25");
             // setText alone does not send this signal, which is what hands the typed value over.
             emit field->editingFinished();
         }},
    };
    int expected = 0;
    for (const auto &[what, edit] : edits) {
        SCOPED_TRACE(what);
        edit();
        ++expected;
        // Gives the notice time to arrive, and a second one time to show up: the count is a
        // running total, so a duplicate from one edit fails here.
        QTest::qWait(150);
        EXPECT_EQ(posted, expected);
    }
    // The slider and the field edit the same parameter, and the field came last.
    EXPECT_FLOAT_EQ(entry->valueForParameter(filter), 0.25f);
    EXPECT_FLOAT_EQ(entry->valueForParameter(channel), 3.0f);
}

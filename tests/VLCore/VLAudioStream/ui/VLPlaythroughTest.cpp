// The playthrough panel offscreen: its state and where it fails, presets from outside, the
// buffer sizes, the options area, and the matrix views' geometry, drags and scrolling.
#include "VLAudioDevice.h"
#include "VLDefaults.h"
#include "VLPaths.h"
#include "VLValue.h"
#include "VLPlaythrough.h"
#include "VLPlaythroughStream.h"
#include "VLPlaythroughViews.h"
#include "WriteFailures.h"
#include "ZarvoTest.h"
#include "audiohw/NullBackend.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QMouseEvent>
#include <QToolButton>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using platform::audiohw::DeviceID;
using platform::audiohw::NullBackend;

namespace {

// Fixture for the panel tests. Three fake devices stand in for hardware, and the stored defaults
// and the presets folder are emptied before a test, so the shared controller that made() fetches
// starts from known values: mic, speakers, 256 frames and no ties.
class PlaythroughPanelTest : public ::testing::Test {
protected:
    // Backend, defaults and presenter must be in place before a test first calls made() or
    // openPanel(): the controller takes its devices and its stored state when it is made, and
    // later changes to the defaults would come too late for it.
    void SetUp() override
    {
        // With the manual clock audio moves when a test calls pump(), whose return value then
        // tells whether anything was captured or played.
        backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        mic = backend->addDevice({QStringLiteral("Line In"), 2, 0, 48000.0, 256, 14, 4096});
        // The fields are name, input channels, output channels, rate, current buffer frames, and
        // the smallest and largest buffer. This device alone has channels both ways, so tests use
        // it as input and output at once, which gives a matrix of 8 by 8.
        interface = backend->addDevice({QStringLiteral("Interface"), 8, 8, 48000.0, 256, 32, 2048});
        speakers = backend->addDevice({QStringLiteral("Speakers"), 0, 2, 48000.0, 256, 14, 4096});
        backend->setDefaultInputDevice(mic);
        backend->setDefaultOutputDevice(speakers);
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
        // What an earlier test stored, such as "Playthrough State" or the enabled switch, would
        // otherwise be restored by the next controller.
        VLDefaults &defaults = VLDefaults::standardUserDefaults();
        for (const QString &key : defaults.persistentDomain().keys())
            defaults.removeObjectForKey(key);
        // Made without answers, this presenter serves tests that count what was shown. A test that
        // must answer a question installs another one with a script.
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        // Each test begins without presets.
        QDir(VLPaths::makerDirectory() + QStringLiteral("/Playthrough")).removeRecursively();
    }
    // The controller goes first, while the backend that its streams were opened on and the
    // presenter are still installed. Clearing the backend before it would leave it closing devices
    // after their backend was withdrawn.
    void TearDown() override
    {
        VLPlaythrough::releaseShared();
        VLPrompts::setPresenter(nullptr);
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
    }
    // Fetches the shared controller, which is made at the first call and stays the same object
    // until releaseShared(). A test may therefore call openPanel() first and still reach that
    // panel's controller here.
    VLPlaythrough &made()
    {
        VLPlaythrough *p = VLPlaythrough::playthrough();
        EXPECT_TRUE(p);
        return *p;
    }
    // Builds a whole state under the keys that setState() reads and a preset file holds.
    // setState() takes partial states too: several tests pass "latency" or "map" alone and expect
    // the rest to stay.
    QVariantMap stateOf(DeviceID in, DeviceID out, qint64 frames, const VLChannelMap &map)
    {
        return {{QStringLiteral("inputDevice"), qint64(in)},
                {QStringLiteral("outputDevice"), qint64(out)},
                {QStringLiteral("latency"), frames},
                {QStringLiteral("map"), map.state()}};
    }
    // One tie off the diagonal, so a comparison with it fails for an empty map, for a straight
    // one, and for one whose two sides were swapped.
    static VLChannelMap crossed()
    {
        VLChannelMap map;
        map.tie(0, 1);
        return map;
    }

    std::shared_ptr<NullBackend> backend;
    // The ids are whatever addDevice() hands out, so tests compare with these fields and not with
    // fixed numbers. They are 0 until SetUp() has run.
    DeviceID mic = 0, interface = 0, speakers = 0;
    // Kept here as well as in VLPrompts, so that a test can read shown() after the controller has
    // prompted.
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
};

TEST(VLPlaythroughBufferSizesTest, DoublingInsideBothRangesWithoutTheSharedMaximum)
{
    // A range is a minimum and a length, not a maximum. In the first row the ranges end at 4096
    // and 2048, so 2048 is the shared maximum and the list stops at 1024. In the second the first
    // range ends at 128 + 128 = 256, which is left out, and 128 alone remains.
    const struct {
        uint64_t inMin, inLength, outMin, outLength;
        std::vector<uint32_t> expected;
    } cases[] = {
        {14, 4096 - 14, 32, 2048 - 32, {64, 128, 256, 512, 1024}},
        {128, 128, 14, 4096, {128}},
        {0, 0, 14, 4096, {}},                                   // a range that could not be read
        {14, 4096, 8192, 100, {}},                              // no overlap
        {1, 0xFFFFFFFFull, 1, 0xFFFFFFFFull, {}},               // filled below, counted here
    };
    for (const auto &c : cases) {
        const auto sizes = VLPlaythrough::bufferSizes(c.inMin, c.inLength, c.outMin, c.outLength);
        // The last row is recognised by its length, as its expected list is only a placeholder.
        // Its ranges end at 1 + 0xFFFFFFFF = 2^32, so the last doubling below that is 2^31 =
        // 2147483648, the highest power of two a uint32_t holds; one more would wrap to 0. The
        // list must be known to have elements before back() is called on it.
        if (c.inLength == 0xFFFFFFFFull) {
            // Doubling ends at 2^31 without wrapping.
            ASSERT_FALSE(sizes.empty());
            EXPECT_EQ(sizes.back(), 1u << 31);
            continue;
        }
        EXPECT_EQ(sizes, c.expected) << c.inMin << " " << c.outMin;
    }
}

TEST_F(PlaythroughPanelTest, ARestoredStateNeverStartsPlaythroughOnlyTheSwitchDoes)
{
    VLDefaults &defaults = VLDefaults::standardUserDefaults();
    // Stored before made(), because the controller restores these when it is made. The values
    // differ from the defaults of mic, speakers and 256 frames, so the checks below can tell a
    // restored state from a fresh one.
    defaults.setObject(stateOf(interface, interface, 512, crossed()), QStringLiteral("Playthrough State"));
    defaults.setBool(false, QStringLiteral("Playthrough Enabled"));
    VLPlaythrough &p = made();
    EXPECT_EQ(p.stream()->inputDevice()->deviceID(), interface);
    EXPECT_EQ(p.stream()->bufferFrames(), 512u);
    EXPECT_EQ(p.stream()->outputChannelMap(), crossed());
    EXPECT_FALSE(p.stream()->inputStream()->isRunning()) << "no microphone opened";
    // The state is restored in full, yet four rounds of the clock move no frames: devices and ties
    // alone do not open a stream.
    EXPECT_EQ(backend->pump(4), 0u) << "nothing captured or played";

    // Without the release, made() would return the controller that has already read the switch as
    // off. The new one reads the same state with the switch on, and runs without a further call.
    VLPlaythrough::releaseShared();
    defaults.setBool(true, QStringLiteral("Playthrough Enabled"));
    EXPECT_TRUE(made().stream()->isRunning());
}

TEST_F(PlaythroughPanelTest, AGoneInputFailsItsStepAndNothingAfterIt)
{
    VLPlaythrough &p = made();
    // The output, the 512 frames and the ties in this state are all valid, but they come after the
    // input. The checks below find the defaults in all four places, and one message for the one
    // failed step.
    EXPECT_FALSE(p.setState(stateOf(0x1234, interface, 512, crossed())));
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(p.stream()->inputDevice()->deviceID(), mic);
    EXPECT_EQ(p.stream()->outputDevice()->deviceID(), speakers);
    EXPECT_EQ(p.stream()->bufferFrames(), 256u);
    EXPECT_TRUE(p.stream()->outputChannelMap().isEmpty());

    // A buffer size out of range fails its step too; the ties after it stay.
    EXPECT_FALSE(p.setState({{QStringLiteral("latency"), qint64(1) << 40}, {QStringLiteral("map"), crossed().state()}}));
    // Cut to 32 unsigned bits, -256 would read as 4294967040 and the 2^40 above as 0. Both have to
    // be refused at their full width, before any narrowing.
    EXPECT_FALSE(p.setState({{QStringLiteral("latency"), -256}}));
    EXPECT_TRUE(p.stream()->outputChannelMap().isEmpty());
    // The refusals leave nothing behind that blocks a good state: the same controller takes the
    // next one whole.
    EXPECT_TRUE(p.setState(stateOf(interface, interface, 128, crossed())));
    EXPECT_EQ(p.stream()->outputChannelMap(), crossed());
}

TEST_F(PlaythroughPanelTest, PresetsAreSavedAsTheirNamesAllowAndReplacedOnlyWhenAsked)
{
    // Python's plistlib reads the file independently of the program's own loader, so a mistake
    // that saving and loading share would still show.
    ZARVO_REQUIRE_TOOL(QStringLiteral("/usr/bin/python3"));
    VLPlaythrough &p = made();
    ASSERT_TRUE(p.setState(stateOf(interface, interface, 512, crossed())));
    ASSERT_TRUE(p.savePreset(QStringLiteral("A/B")));
    // The slash cannot stand in a file name and becomes an underscore, and the preset goes by that
    // changed name from here on.
    const QString path = p.presetsDirectory() + QStringLiteral("/A_B.vmplaythrough");
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
s = plistlib.load(open(sys.argv[1], "rb"))
print(s["inputDevice"], s["outputDevice"], s["latency"], sorted(s["map"].keys()))
)"),
                                     {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One arg() fills both %1 places, since the interface is input and output. The sorted key list
    // of the map prints as ['ties'].
    EXPECT_EQ(r.out.trimmed().toStdString(),
              QStringLiteral("%1 %1 512 ").arg(interface).toStdString() + "['ties']");

    // Again: asked first. Cancel keeps the old one; Replace writes the new one.
    ASSERT_TRUE(p.setState({{QStringLiteral("latency"), 128}}));
    // The answers are button indexes in the order checked below: 1 is Cancel for the first save, 0
    // is Replace for the second. A new presenter also begins with an empty record, so shown()[0]
    // is the first question.
    presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1, 0});
    VLPrompts::setPresenter(presenter);
    EXPECT_FALSE(p.savePreset(QStringLiteral("A/B")));
    EXPECT_TRUE(p.savePreset(QStringLiteral("A/B")));
    ASSERT_EQ(presenter->shown().size(), 2u);
    EXPECT_EQ(presenter->shown()[0].messageText, QStringLiteral("\"A_B\" already exists. Do you want to replace it?"));
    EXPECT_EQ(presenter->shown()[0].buttons, (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")}));
    EXPECT_EQ(p.presetNames(), QStringList{QStringLiteral("A_B")});

    // Names that cannot be a preset's are refused with a reason; nothing is written.
    for (const QString &bad : {QStringLiteral("../x"), QStringLiteral(".hidden"), QString()})
        EXPECT_FALSE(p.savePreset(bad)) << bad.toStdString();
    // "../x" has a slash like "A/B" but is refused, not rewritten. The parent folder is looked at
    // as well, since a path taken literally would have put the file there.
    EXPECT_EQ(p.presetNames(), QStringList{QStringLiteral("A_B")});
    EXPECT_EQ(QDir(p.presetsDirectory() + QStringLiteral("/..")).entryList({QStringLiteral("*.vmplaythrough")}),
              QStringList());

    // Clear, then load: the ties come back.
    p.clear();
    EXPECT_TRUE(p.stream()->outputChannelMap().isEmpty());
    ASSERT_TRUE(p.loadPreset(path));
    EXPECT_EQ(p.stream()->outputChannelMap(), crossed());
    // 128 and not 512: the file holds the state at the time of the replacing save, not that of the
    // first one.
    EXPECT_EQ(p.stream()->bufferFrames(), 128u);
}

TEST_F(PlaythroughPanelTest, ARenameNeverReplacesAnotherPreset)
{
    VLPlaythrough &p = made();
    ASSERT_TRUE(p.savePreset(QStringLiteral("One")));
    ASSERT_TRUE(p.savePreset(QStringLiteral("Two")));
    // Unlike a save under a name in use, which asks, a rename onto an existing preset is refused
    // outright, and both names are still listed afterwards.
    EXPECT_FALSE(p.renamePreset(QStringLiteral("One"), QStringLiteral("Two")));
    EXPECT_FALSE(p.renamePreset(QStringLiteral("One"), QStringLiteral("../One")));
    EXPECT_EQ(p.presetNames(), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
    // A new name goes through the same change as a saved one: the slash becomes an underscore, and
    // the list is sorted by the result.
    EXPECT_TRUE(p.renamePreset(QStringLiteral("One"), QStringLiteral("x/y")));
    EXPECT_EQ(p.presetNames(), (QStringList{QStringLiteral("Two"), QStringLiteral("x_y")}));
    EXPECT_TRUE(p.removePreset(QStringLiteral("Two")));
    EXPECT_EQ(p.presetNames(), QStringList{QStringLiteral("x_y")});
}

TEST_F(PlaythroughPanelTest, QuittingClosesBothDevicesWhoeverMadeTheController)
{
    VLPlaythrough &p = made();
    ASSERT_TRUE(p.setState(stateOf(interface, interface, 256, crossed())));
    VLError error;
    ASSERT_TRUE(p.stream()->start(&error)) << error.description().toStdString();
    VLPlaythrough::openPanel();
    // One stream for capture and one for playback, though both are on the same device. Frames must
    // flow before the quit, or the zero after it would prove nothing.
    ASSERT_EQ(backend->openStreamCount(), 2u);
    ASSERT_GT(backend->pump(2), 0u);
    // The signal is raised by name, which lets the test process live on. The direct connection
    // runs the connected handlers before the call returns, so the checks below need no event loop.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(backend->openStreamCount(), 0u) << "input and output closed";
    EXPECT_EQ(backend->pump(2), 0u);
    // topLevelWidgets() lists hidden windows too, so a panel that was merely closed would still be
    // found here.
    const QWidgetList windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::none_of(windows.begin(), windows.end(),
                             [](const QWidget *w) { return w->objectName() == QStringLiteral("VLPlaythrough"); }))
        << "the panel went with it";
}

// A presets folder that cannot be written: whatever is asked, every preset stays as it was
// and nothing lands beside the folder. Permissions do not bind root, so the folder is a
// read-only mount in a mount namespace of a child run's own.
TEST_F(PlaythroughPanelTest, AReadOnlyFolderKeepsEveryPreset)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("unshare"), QStringLiteral("mount"));
    // The test program runs itself again for a single disabled test. Private propagation keeps the
    // child's mounts from reaching the mounts out here. The filter must follow if that test is
    // renamed: GoogleTest by default ends with success when a filter matches nothing.
    QStringList args{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=PlaythroughPanelTest.DISABLED_ReadOnlyMount"),
                     QStringLiteral("--gtest_also_run_disabled_tests")};
    // Without root, mounting takes a user namespace where we are.
    if (::geteuid() != 0)
        args.prepend(QStringLiteral("-r"));
    const ZarvoTest::ProcessResult r = ZarvoTest::run(QStringLiteral("unshare"), args);
    // The banner is printed once GoogleTest runs. Its absence means that unshare could not start
    // the child, which is reported as a missing requirement with unshare's own message, not as a
    // failed check.
    ZARVO_REQUIRE_ORACLE(r.out.contains("[==========]") ? std::string()
                                                         : "a mount namespace of our own: " + r.err.toStdString());
    WriteFailures::expectOneTestPassed(r);
}

// The child's side of the test above.
TEST_F(PlaythroughPanelTest, DISABLED_ReadOnlyMount)
{
    // The DISABLED_ prefix keeps this out of ordinary runs, where the mount commands below would
    // act outside a namespace of their own. The presets are saved first, while the folder can
    // still be written.
    VLPlaythrough &p = made();
    ASSERT_TRUE(p.setState(stateOf(interface, interface, 512, crossed())));
    ASSERT_TRUE(p.savePreset(QStringLiteral("One")));
    ASSERT_TRUE(p.savePreset(QStringLiteral("Two")));
    const QString folder = p.presetsDirectory();
    // Maps the entries of a folder to their bytes. Hidden entries count, so a temporary file left
    // behind would show; a folder, or a file that cannot be opened, stands with empty bytes, so
    // its name alone is compared.
    const auto contents = [](const QString &path) {
        QMap<QString, QByteArray> files;
        for (const QFileInfo &f : QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFile file(f.filePath());
            files.insert(f.fileName(), f.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return files;
    };
    const auto presets = contents(folder);
    const auto beside = contents(folder + QStringLiteral("/.."));
    // Bound onto itself, the folder becomes a mount of its own, which the second command can turn
    // read-only without touching the file system around it.
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("mount"), {"--bind", folder, folder}).exitCode, 0);
    const auto mounted = ZarvoTest::run(QStringLiteral("mount"), {"-o", "remount,bind,ro", folder});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();

    // Another state to save, and "Replace" answered to every question.
    ASSERT_TRUE(p.setState({{QStringLiteral("latency"), 128}}));
    // The calls mix refusals by name, by an existing target and by the disk, and one comparison
    // after them covers all six. The latency was changed to 128 before, so a replacement that got
    // through would alter the bytes of "One".
    EXPECT_FALSE(p.savePreset(QStringLiteral("../x")));
    EXPECT_FALSE(p.savePreset(QStringLiteral("One"))) << "replacing, refused by the disk";
    EXPECT_FALSE(p.savePreset(QStringLiteral("Three")));
    EXPECT_FALSE(p.renamePreset(QStringLiteral("One"), QStringLiteral("Two")));
    EXPECT_FALSE(p.renamePreset(QStringLiteral("One"), QStringLiteral("Four")));
    EXPECT_FALSE(p.removePreset(QStringLiteral("Two")));
    EXPECT_EQ(contents(folder), presets);
    EXPECT_EQ(contents(folder + QStringLiteral("/..")), beside);
    EXPECT_EQ(p.presetNames(), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
    // Each refusal was told, the replacement asked first.
    const auto shown = presenter->shown();
    ASSERT_GE(shown.size(), 5u);
    // The refused "../x" took shown()[0], so the question about replacing "One" is the second
    // message. The size check before it keeps the index in range.
    EXPECT_TRUE(shown[1].messageText.contains(QStringLiteral("already exists")));
    // The folder goes with the test's home, inside this namespace.
    ZarvoTest::run(QStringLiteral("umount"), {folder});
}

TEST_F(PlaythroughPanelTest, TheSheetsSaveAndRenameThroughTheirControls)
{
    VLPlaythrough::openPanel();
    VLPlaythrough &p = made();
    auto *presets = p.window()->findChild<QToolButton *>(QStringLiteral("presetsPopup"));
    ASSERT_TRUE(presets && presets->menu());
    // Looks the item up by its title at each call, because saving a preset changes what the menu
    // holds.
    const auto trigger = [&](const QString &title) {
        for (QAction *a : presets->menu()->actions())
            if (a->text() == title)
                a->trigger();
    };
    trigger(QStringLiteral("Save..."));
    auto *sheet = p.window()->findChild<QDialog *>(QStringLiteral("savePanel"));
    auto *name = p.window()->findChild<QLineEdit *>(QStringLiteral("presetNameText"));
    ASSERT_TRUE(sheet && name);
    EXPECT_TRUE(sheet->isVisible());
    // A name that cannot be a preset's: told why, and the sheet stays for another.
    name->setText(QStringLiteral(".x"));
    // Called directly in place of a press on the sheet's button; it reads the name from the text
    // field that was just set.
    p.savePresetFromSheet();
    EXPECT_EQ(presenter->shown().size(), 1u);
    EXPECT_TRUE(sheet->isVisible());
    name->setText(QStringLiteral("Studio"));
    p.savePresetFromSheet();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(p.presetNames(), QStringList{QStringLiteral("Studio")});
    // The presets menu lists it.
    QStringList titles;
    for (QAction *a : presets->menu()->actions())
        titles << a->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Studio")));

    // Editing a row of the manage sheet renames the preset.
    trigger(QStringLiteral("Manage..."));
    auto *table = p.window()->findChild<QTableWidget *>(QStringLiteral("manageTable"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 1);
    // Setting an item's text raises the table's itemChanged signal, as finishing an edit by hand
    // does. The events are then run before the result is read.
    table->item(0, 0)->setText(QStringLiteral("Live/Room"));
    QCoreApplication::processEvents();
    EXPECT_EQ(p.presetNames(), QStringList{QStringLiteral("Live_Room")});
    // The cell shows the name as it was stored, not as it was typed.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Live_Room"));
}

TEST_F(PlaythroughPanelTest, BadPresetFilesChangeNothing)
{
    VLPlaythrough &p = made();
    ASSERT_TRUE(p.setState(stateOf(interface, interface, 512, crossed())));
    // The state is set to values other than the defaults first, so a loader that falls back to
    // defaults on a bad file would be noticed as well.
    const QVariantMap before = p.state();
    const QString dir = ZarvoTest::makeTempDir();
    // Writes a file in the temporary folder and returns its path. The file closes when the QFile
    // goes out of scope, so its bytes are on hand before a load.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // The length 12 is two control bytes and the ten characters after them. The array is a
    // well-formed property list of the wrong kind, and the last entry is a folder where a file is
    // expected.
    QStringList paths{
        write(QStringLiteral("garbage.vmplaythrough"), QByteArray("\x01\x02not a list", 12)),
        write(QStringLiteral("array.vmplaythrough"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"),
        dir + QStringLiteral("/missing.vmplaythrough"),
        dir,
    };
    // 70 MB: beyond what a preset may be.
    {
        // resize() gives the file its 70 * 2^20 = 73400320 bytes without the test writing them.
        QFile big(dir + QStringLiteral("/big.vmplaythrough"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(70) << 20));
        paths << big.fileName();
    }
    // A FIFO nobody writes: reading it would wait forever.
    const QString fifo = dir + QStringLiteral("/fifo.vmplaythrough");
    // Opening a FIFO for reading already blocks until a writer comes, so a loader that does not
    // look at the kind of file first would hang this test, not fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    paths << fifo;
    for (const QString &path : paths) {
        EXPECT_FALSE(p.loadPreset(path)) << path.toStdString();
        EXPECT_EQ(p.state(), before) << path.toStdString();
    }
}

TEST_F(PlaythroughPanelTest, TheOptionsAreaShowsAtOnceOrGrowsTheWindowWhenToggled)
{
    // Must be stored before openPanel(), which builds the window with the area shown or hidden
    // accordingly.
    VLDefaults::standardUserDefaults().setBool(true, QStringLiteral("Playthrough Options Visible"));
    VLPlaythrough::openPanel();
    VLPlaythrough &p = made();
    ASSERT_TRUE(p.window());
    auto *options = p.window()->findChild<QToolButton *>(QStringLiteral("optionsButton"));
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->isChecked());
    // Opened with the area shown (a restart): the matrix and its labels still show whole,
    // nothing to scroll.
    p.window()->show();
    QCoreApplication::processEvents();
    auto *view = p.window()->findChild<VLPlaythroughView *>();
    ASSERT_TRUE(view);
    // A disabled scroller is how the view says that everything fits in that direction.
    EXPECT_FALSE(view->verticalScroller()->isEnabled());
    EXPECT_FALSE(view->horizontalScroller()->isEnabled());
    const int height = p.window()->height();
    // The first click hides the area, so the window loses exactly kOptionsHeight and the choice is
    // stored; the second brings back the same height.
    options->click();
    EXPECT_EQ(p.window()->height(), height - VLPlaythrough::kOptionsHeight);
    EXPECT_FALSE(VLDefaults::standardUserDefaults().boolForKey(QStringLiteral("Playthrough Options Visible")));
    options->click();
    EXPECT_EQ(p.window()->height(), height);

    // The buffer sizes both devices take, the current one selected; choosing one keeps ties.
    auto *buffers = p.window()->findChild<QComboBox *>(QStringLiteral("bufferSizePopup"));
    ASSERT_TRUE(buffers);
    EXPECT_EQ(buffers->currentData().toUInt(), 256u);
    ASSERT_TRUE(p.setState({{QStringLiteral("map"), crossed().state()}}));
    // The items carry the frame count as their data, so the lookup does not depend on the order or
    // on the text of the sizes. 512 lies within the ranges of both default devices.
    buffers->setCurrentIndex(buffers->findData(512u));
    EXPECT_EQ(p.stream()->bufferFrames(), 512u);
    EXPECT_EQ(p.stream()->outputChannelMap(), crossed());
    // A device change loses them.
    auto *inputs = p.window()->findChild<QComboBox *>(QStringLiteral("inputDevicePopup"));
    inputs->setCurrentIndex(inputs->findData(interface));
    EXPECT_EQ(p.stream()->inputDevice()->deviceID(), interface);
    EXPECT_TRUE(p.stream()->outputChannelMap().isEmpty());
    // The switch shows what the stream does.
    auto *enabled = p.window()->findChild<QCheckBox *>(QStringLiteral("enabledButton"));
    // The click is checked against the stream as well as the box, so a box that is ticked while
    // the start failed does not pass.
    enabled->click();
    EXPECT_TRUE(p.stream()->isRunning());
    EXPECT_TRUE(enabled->isChecked());
}

TEST_F(PlaythroughPanelTest, TheMatrixGeometryDragsAndScrolling)
{
    VLPlaythrough &p = made();
    ASSERT_TRUE(p.setState(stateOf(interface, interface, 256, VLChannelMap())));
    VLPlaythrough::openPanel();
    VLPlaythroughView *view = p.view();
    ASSERT_TRUE(view);
    // The minimum size: the cells and the widest names in the labels' font, 8 points aside.
    const QFontMetrics metrics(playthroughLabelFont());
    int widest = 0;
    for (int c = 0; c < 8; ++c)
        widest = std::max(widest, metrics.horizontalAdvance(VLAudioDevice(interface).nameOfChannel(uint32_t(c), false)));
    // The cells take 8 * 24 = 192 px, the names the widest width, and 16 is the 8 on either side
    // of them. Both directions are equal because the interface has eight channels each way.
    EXPECT_EQ(view->minimumSizeForChannels(), QSize(8 * 24 + widest + 16, 8 * 24 + widest + 16));

    // A drag from an untied cell ties every untied cell it crosses, past the grid ignored.
    VLChannelMap map;
    // This cell lies in the path of the drag and is tied already. The drag must leave it tied, not
    // toggle it.
    map.tie(1, 1);
    p.stream()->setOutputChannelMap(map);
    QWidget *matrix = view->matrixView();
    view->window()->resize(800, 700);
    view->update();
    QTest::mousePress(matrix, Qt::LeftButton, {}, QPoint(12, 12));
    // Cells are 24 px, so steps of 12 touch each diagonal cell. The grid ends at 192 and the drag
    // goes on to 240, where the positions belong to no channel.
    for (int x = 12; x <= 24 * 10; x += 12) {
        // A move has no button of its own, hence NoButton, while the next argument says that the
        // left one is held. Together they make the event a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, x), matrix->mapToGlobal(QPointF(x, x)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(matrix, &move);
    }
    QTest::mouseRelease(matrix, Qt::LeftButton, {}, QPoint(24 * 10, 24 * 10));
    VLChannelMap diagonal;
    for (uint32_t c = 0; c < 8; ++c)
        diagonal.tie(c, c);
    EXPECT_EQ(p.stream()->outputChannelMap().tieStrings(), diagonal.tieStrings());
    // A tie shows the marker in its cell; an untied cell shows the grid's grey.
    const QImage cells = matrix->grab().toImage();
    const QRgb tied = cells.pixel(VLPlaythroughMatrixView::rectForInput(2, 2).center());
    const QRgb untied = cells.pixel(VLPlaythroughMatrixView::rectForInput(3, 2).center());
    // The marker is told by green standing well above red, and the grid by the two being nearly
    // equal. The margins keep the test from depending on exact colours.
    EXPECT_GT(qGreen(tied), qRed(tied) + 40);
    EXPECT_LT(std::abs(qGreen(untied) - qRed(untied)), 8);
    // One from a tied cell only unties.
    QTest::mousePress(matrix, Qt::LeftButton, {}, QPoint(36, 36));
    // (36, 36) is in cell 1, 1 and (60, 36) in column 60 / 24 = 2 of the same row, which is
    // untied. The cell pressed first decides what the whole drag does, so this one must stay
    // untied.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 36), matrix->mapToGlobal(QPointF(60, 36)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(matrix, &move);
    QTest::mouseRelease(matrix, Qt::LeftButton, {}, QPoint(60, 36));
    EXPECT_FALSE(p.stream()->outputChannelMap().isTied(1, 1));
    EXPECT_FALSE(p.stream()->outputChannelMap().isTied(2, 1));
    // Changing ties by mouse also stores the state, under the key that the next controller
    // restores from.
    EXPECT_TRUE(VLValue::isDictionary(VLDefaults::standardUserDefaults().objectForKey(QStringLiteral("Playthrough State"))));

    // Larger than the minimum: no scrolling, the matrix at the top-left.
    EXPECT_FALSE(view->verticalScroller()->isEnabled());
    EXPECT_EQ(matrix->pos(), QPoint(0, 0));
    // Smaller: a line up at the top changes nothing; the next line down moves at once.
    view->window()->resize(200, 200);
    view->update();
    ASSERT_TRUE(view->verticalScroller()->isEnabled());
    view->verticalScrollAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(view->verticalScroll(), 0.0);
    view->verticalScrollAction(QAbstractSlider::SliderSingleStepAdd);
    // Exactly one step of 0.025: the step up at the top was held at 0 and left nothing to be made
    // up first.
    EXPECT_DOUBLE_EQ(view->verticalScroll(), 0.025);
    EXPECT_LT(matrix->pos().y(), 0);

    // Maximizing is the zoom: just large enough for the whole matrix, no more.
    view->window()->showMaximized();
    // The window leaves the maximized state through the event loop, so the test waits for it
    // before it measures.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->window()->isMaximized(); }));
    EXPECT_FALSE(view->verticalScroller()->isEnabled());
    EXPECT_FALSE(view->horizontalScroller()->isEnabled());
    // The scroller keeps its width even when disabled, so it is added to the matrix. The window's
    // own minimum wins where that is larger.
    EXPECT_EQ(view->window()->width(),
              std::max(view->window()->minimumWidth(),
                       view->minimumSizeForChannels().width() + view->verticalScroller()->sizeHint().width()));
}

} // namespace

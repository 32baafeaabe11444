// The Add to List panel offscreen: the description of files, folders and Tidewell documents
// (made at test time by Python's plistlib), and the preview on the null device's manual
// clock, heard frame for frame against sox's decoding, beside the workspace's own stream.
#include "OracleDecode.h"
#include "ZVGroupEntry.h"
#include "ZVOpenPanel.h"
#include "ZVWorkspace.h"
#include "ZVWorkspacePlayback.h"
#include "ZVWorkspaceWindow.h"
#include "ZarvoTest.h"

#include "VLAudioFile.h"
#include "VLDefaults.h"
#include "VLPrompt.h"
#include "VLThreads.h"
#include "audiohw/AudioBackend.h"
#include "audiohw/NullBackend.h"
#include "audiounit/ComponentRegistry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cmath>

using platform::audiohw::NullBackend;
using platform::audiounit::ComponentRegistry;

namespace {

// Tests turn a file's length into device buffers with this number, rounding down and adding a few
// spare: 4800 frames / 256 gives 18, plus 2 is 20 buffers, or 5120 frames, enough to hold the
// whole file.
constexpr uint32_t kBufferFrames = 256;

// sox's output options for a plain (not extensible) WAVE header at 48 kHz.
QStringList wave48(int bits = 16)
{
    // The rate and channel count match the device that SetUp adds, so a preview needs no rate
    // conversion and its samples can be compared with sox's exactly, without a tolerance.
    return {"-t", "wavpcm", "-r", "48000", "-c", "2", "-b", QString::number(bits)};
}

// The order of the arguments is sox's own: "-n" stands in for an input file, the format options
// apply to the output path after them, and the effects, starting with synth, produce the sound. A
// failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value, so the path comes back either way.
QString soxMade(const QString &dir, const QString &name, const QStringList &format, const QStringList &effects)
{
    const QString path = QDir(dir).filePath(name);
    const auto result = ZarvoTest::run(QStringLiteral("sox"), QStringList{"-n"} + format + QStringList{path} + effects);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return path;
}

// Tidewell documents written by Python's plistlib in one run: `layers` is the "layers.info"
// array as Python source (null: no such file); `infos` maps a name to its information
// dictionary's source. Information files go where their name says, so a name may point outside.
struct TidewellRecipe {
    const char *name;
    // Null and "[]" are different cases: null leaves the file out of the package, while "[]"
    // writes a list with no layers.
    const char *layers;
    std::vector<std::pair<QString, QString>> infos;
};

// Builds one script for all packages and runs Python once at the end. The recipes' strings go into
// the script as source, unescaped, so they must be valid Python expressions, and names and paths
// must not contain a single quote.
void makePackages(const QString &dir, const std::vector<TidewellRecipe> &packages)
{
    // channels(count, n) gives `count` channel dictionaries, each with n zero bytes of maxima. The
    // number of bytes is what sets a layer's length in the expected descriptions: one byte stands
    // for 64 frames, so 4 bytes are 256 frames and 4096 bytes are 262144.
    QString script = QStringLiteral("import plistlib, sys, os\n"
                                    "def channels(count, n): return [{'Magnitude Maxima': bytes(n), 'Name': 'c%d' % i}"
                                    " for i in range(count)]\n");
    for (const TidewellRecipe &p : packages) {
        const QString package = QDir(dir).filePath(QLatin1String(p.name));
        QDir().mkpath(package);
        script += QStringLiteral("pkg = '%1'\n").arg(package);
        if (p.layers)
            script += QStringLiteral("with open(os.path.join(pkg, 'layers.info'), 'wb') as f: plistlib.dump(%1, f)\n")
                          .arg(QLatin1String(p.layers));
        // Both values go to one arg() call, which replaces %1 and %2 together; chained calls would
        // also replace a "%2" that the first value happened to bring in.
        for (const auto &[infoName, info] : p.infos)
            script += QStringLiteral("with open(os.path.join(pkg, '%1.info'), 'wb') as f:"
                                     " plistlib.dump(%2, f, fmt=plistlib.FMT_BINARY)\n")
                          .arg(infoName, info);
    }
    const auto result = ZarvoTest::python(script);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
}

class ZVOpenPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A static local is initialized once per process, so the mixer is registered a single time
        // even when the suite is set up again by a repeated run.
        static const bool registered = [] {
            ComponentRegistry::shared().registerModule(ZarvoTest::builtPath("mixer"), "VLMixerComponentEntry",
                                                       VLLayerMixerEntry::componentDescription(),
                                                       QStringLiteral("Velmora: Layer Mixer"));
            return true;
        }();
        (void)registered;
    }
    void SetUp() override
    {
        // With the manual clock nothing is rendered until a test calls pump() or hear(), so what
        // is heard doesn't depend on the machine's speed. The device is added and made the default
        // before the backend is shared, so the code under test finds it from the start.
        backend = std::make_shared<NullBackend>(NullBackend::Clock::Manual);
        device = backend->addDevice({QStringLiteral("Desk Speakers"), 0, 2, 48000.0, kBufferFrames, 14, 4096});
        backend->setDefaultOutputDevice(device);
        platform::audiohw::AudioBackend::setSharedForTesting(backend);
        presenter = std::make_shared<ZarvoTest::ScriptedPresenter>();
        VLPrompts::setPresenter(presenter);
        // Auto play is kept in the user defaults and would otherwise carry over from an earlier
        // test, starting previews that this one didn't ask for.
        VLDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Open Panel Auto Play"));
        dir = ZarvoTest::makeTempDir(QStringLiteral("openpanel"));
    }
    // The panel goes first, while the test backend is still the shared one, because it may hold an
    // open stream. The workspace outlives the test, so its stream has to be stopped here before
    // the backend is taken away.
    void TearDown() override
    {
        panel.reset();
        ZVWorkspace::workspace()->transport().playback().stopStream();
        platform::audiohw::AudioBackend::setSharedForTesting(nullptr);
        VLPrompts::setPresenter(nullptr);
    }
    // A panel showing `folder`, its listing loaded.
    ZVOpenPanel &open(const QString &folder, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      const QStringList &types = {"wav", "aiff", "tdwl"})
    {
        // The new panel replaces the one from an earlier call, which is destroyed, so widgets
        // fetched before a second open() must be fetched again.
        panel = ZVOpenPanel::openPanel();
        panel->setAllowsMultipleSelection(true);
        panel->setCanChooseDirectories(true);
        auto *model = panel->findChild<QFileSystemModel *>(QStringLiteral("fileSystemModel"));
        // The spy has to exist before prepareToRun(), which may start the listing; a signal sent
        // before the spy was connected would be missed.
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        panel->prepareToRun(folder, {}, types, modifiers);
        panel->show();
        // The listing may already have arrived during prepareToRun() or show(). Waiting then would
        // be for a second signal and would run into the timeout.
        if (loaded.isEmpty())
            EXPECT_TRUE(loaded.wait(5000)) << "the folder's listing";
        return *panel;
    }
    template <class T>
    T *child(const char *name) const
    {
        T *widget = panel->findChild<T *>(QLatin1String(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    QString text(const char *name) const { return child<QLabel>(name)->text(); }
    // The expected lists in the tests follow this order: format, channels, length, bit range,
    // rate, layers.
    QStringList description() const
    {
        return {text("TFormat"), text("TChannels"), text("TLength"), text("TRange"), text("TRate"), text("TLayers")};
    }
    QPushButton *playButton() const { return child<QPushButton>("BPlay"); }
    // Renders `cycles` device buffers and hands the streams' news over.
    void pump(uint32_t cycles)
    {
        // Rendering comes first, because the events handed over below are those the rendering
        // produced. The Play button's text follows them, so a test must pump before it expects
        // "Play" again after a stop or the file's end. The panel's graph is null before a stream
        // is made and after the panel closes.
        backend->pump(cycles);
        if (panel && panel->graph())
            panel->graph()->deliverEvents();
        if (auto *stream = ZVWorkspace::workspace()->transport().playback().stream())
            stream->deliverEvents();
    }
    // What the device played from now over `cycles` buffers.
    std::vector<std::vector<float>> hear(uint32_t cycles)
    {
        // The capture is set up before pumping, so index 0 of the result is the first frame
        // rendered from here on, and frames from earlier pump() calls are not in it.
        backend->setCapture(device, cycles * kBufferFrames * 2);
        pump(cycles);
        return backend->captured(device);
    }

    std::shared_ptr<NullBackend> backend;
    platform::audiohw::DeviceID device = 0;
    std::shared_ptr<ZarvoTest::ScriptedPresenter> presenter;
    QString dir;
    // Null until a test calls open(), and also in the test where the window runs a panel of its
    // own.
    std::unique_ptr<ZVOpenPanel> panel;
};

// The frames of `heard` from `from` on equal sox's decoding of `path` (its whole length).
::testing::AssertionResult playsAsSoxDecodes(const std::vector<std::vector<float>> &heard, size_t from,
                                             const QString &path)
{
    // The comparison covers exactly the frames sox decodes, on two channels; whatever was heard
    // after them is not looked at. Equality is exact, so a gain, a conversion or a shift of one
    // frame fails it.
    const auto expected =
        ZarvoTest::oracleDecodeChannels(ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, path), 2);
    // Without this check an empty decoding would leave the loops nothing to compare and the result
    // would be a success.
    if (expected.size() != 2 || expected[0].empty())
        return ::testing::AssertionFailure() << "sox decoded nothing";
    for (size_t c = 0; c < 2; ++c) {
        // Checked before indexing: a file of 24000 frames heard from frame 0 needs at least 24000
        // captured frames in each channel.
        if (heard.size() <= c || heard[c].size() < from + expected[c].size())
            return ::testing::AssertionFailure() << "heard too little";
        for (size_t k = 0; k < expected[c].size(); ++k)
            if (heard[c][from + k] != expected[c][k])
                return ::testing::AssertionFailure() << "channel " << c << " frame " << k << ": heard "
                                                     << heard[c][from + k] << ", sox " << expected[c][k];
    }
    return ::testing::AssertionSuccess();
}

// Only exact zeros count as silence, and a capture without any samples is silent too.
bool silent(const std::vector<std::vector<float>> &heard)
{
    for (const auto &channel : heard)
        for (float v : channel)
            if (v != 0.0f)
                return false;
    return true;
}

} // namespace

TEST_F(ZVOpenPanelTest, AWaveFileIsDescribedAsSoxSeesIt)
{
    ZARVO_REQUIRE_TOOL("sox", "soxi");
    const QString path = soxMade(dir, "take.wav", {"-t", "wavpcm", "-r", "44100", "-c", "2", "-b", "24"},
                                 {"synth", "1.5", "sine", "440"});
    // The labels are read right after selectPaths() with no event loop in between, so the
    // description has to be complete when that call returns.
    open(dir).selectPaths({path});
    EXPECT_EQ(description(), (QStringList{"WAVE", "Stereo", "1.500s", "24-bit", "44.1 kHz", "1"}));
    // soxi is asked for the channels, rate, bits and seconds of the same file, so the expected
    // texts above rest on a second reader and not only on the arguments given to sox.
    EXPECT_EQ(ZarvoTest::soxi("-c", path), "2");
    EXPECT_EQ(ZarvoTest::soxi("-r", path), "44100");
    EXPECT_EQ(ZarvoTest::soxi("-b", path), "24");
    EXPECT_EQ(ZarvoTest::soxi("-D", path), "1.500000");
    EXPECT_TRUE(playButton()->isEnabled());
    EXPECT_FALSE(child<QToolButton>("BIcon")->icon().isNull());
    EXPECT_TRUE(presenter->shown().empty()) << "describing says nothing";
}

TEST_F(ZVOpenPanelTest, WhatCannotBePlayedShowsNoDescription)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString a = soxMade(dir, "a.wav", wave48(), {"synth", "0.1", "sine", "440"});
    const QString b = soxMade(dir, "b.wav", wave48(), {"synth", "0.1", "sine", "440"});
    QDir(dir).mkdir(QStringLiteral("folder"));
    // The name ends in .wav on purpose, so the type filter lets it through and only its contents
    // can rule it out.
    const QString notAudio = QDir(dir).filePath(QStringLiteral("notes.wav"));
    ZarvoTest::writeFile(notAudio, "not a sound file at all");
    struct Case {
        const char *what;
        QStringList paths;
    };
    const std::vector<Case> cases = {
        {"two files", {a, b}},
        {"a folder", {QDir(dir).filePath(QStringLiteral("folder"))}},
        {"a file that is not audio", {notAudio}},
        {"nothing", {}},
    };
    open(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a file that is described and playable. The dashes afterwards
        // therefore show that the old description was cleared, not merely that none had been set
        // yet.
        panel->selectPaths({a});
        ASSERT_TRUE(playButton()->isEnabled());
        panel->selectPaths(c.paths);
        // Makes sure the selection was really taken; otherwise the dashes could come from an empty
        // selection instead of from the case being tried.
        EXPECT_EQ(panel->selectedPaths().size(), c.paths.size());
        EXPECT_EQ(description(), QStringList(6, QStringLiteral("--")));
        EXPECT_FALSE(playButton()->isEnabled());
        EXPECT_TRUE(child<QToolButton>("BIcon")->icon().isNull());
    }
    EXPECT_TRUE(presenter->shown().empty());
}

TEST_F(ZVOpenPanelTest, TidewellDocumentsAreDescribedFromTheirPropertyLists)
{
    ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
    struct Case {
        TidewellRecipe package;
        QStringList expected;   // format, channels, length, bit range, rate, layers
    };
    // The expected length is the latest end among the layers. In "Rates.tdwl", layer One ends at
    // 256 / 44100 = 0.006 s and layer Two at 0.5 + 256 / 48000 = 0.505 s, so 0.505 is shown. The
    // two rates differ, which gives "(various)", while both layers have two channels, which gives
    // "Stereo".
    const std::vector<Case> cases = {
        {{"Rates.tdwl",
          "[{'Name': 'One', 'Start': 0.0}, {'Name': 'Two', 'Start': 0.5}]",
          {{"One", "{'Rate': 44100, 'Channels': channels(2, 4)}"}, {"Two", "{'Rate': 48000, 'Channels': channels(2, 4)}"}}},
         {"Tidewell File", "Stereo", "0.505s", "32-bit", "(various)", "2"}},
        // 256 x 1024 / 48000 + 1.0
        {{"Long.tdwl", "[{'Name': 'Voice', 'Start': 1.0}]", {{"Voice", "{'Rate': 48000, 'Channels': channels(2, 4096)}"}}},
         {"Tidewell File", "Stereo", "6.461s", "32-bit", "48 kHz", "1"}},
        // No "layers.info": one layer named after the package.
        {{"Solo.tdwl", nullptr, {{"Solo", "{'Rate': 44100, 'Channels': channels(1, 4096)}"}}},
         {"Tidewell File", "Mono", "5.944s", "32-bit", "44.1 kHz", "1"}},
        // The second layer's information file is missing: rate 0, no channels, no length.
        {{"Missing.tdwl",
          "[{'Name': 'Here', 'Start': 0.0}, {'Name': 'Gone', 'Start': 3.0}]",
          {{"Here", "{'Rate': 48000, 'Channels': channels(2, 4096)}"}}},
         {"Tidewell File", "(various)", "5.461s", "32-bit", "(various)", "2"}},
        // Names that would lead outside the package, or none, count as missing (the file
        // "outside/x.info" is there, and would read 44.1 kHz).
        {{"Escape.tdwl", "[{'Name': '../outside/x', 'Start': 0.0}]", {}},
         {"Tidewell File", "(various)", "0.000s", "32-bit", "(various)", "1"}},
        {{"Slash.tdwl", "[{'Name': '/etc/x', 'Start': 0.0}, {'Start': 1.0}]", {}},
         {"Tidewell File", "(various)", "0.000s", "32-bit", "(various)", "2"}},
        {{"Empty.tdwl", "[]", {}}, {"Tidewell File", "--", "0.000s", "32-bit", "--", "0"}},
    };
    // This folder lies beside "Escape.tdwl", so "../outside/x" does lead to a readable file. Were
    // the name followed, the document would read Stereo and 5.944s (262144 / 44100) instead of
    // "(various)" and 0.000s.
    std::vector<TidewellRecipe> recipes = {{"outside", nullptr, {{"x", "{'Rate': 44100, 'Channels': channels(2, 4096)}"}}}};
    for (const Case &c : cases)
        recipes.push_back(c.package);
    makePackages(dir, recipes);
    open(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.package.name);
        const QString path = QDir(dir).filePath(QLatin1String(c.package.name));
        panel->selectPaths({path});
        EXPECT_EQ(description(), c.expected);
        EXPECT_FALSE(playButton()->isEnabled()) << "a document is described, not played";
        // Looks at the number itself, since the label shows it only as rounded text. The length
        // must stay finite and not negative even when a layer has a rate of 0, where dividing
        // frames by the rate would not give a usable number.
        const auto read = ZVOpenPanel::describeTidewellPackage(path);
        EXPECT_TRUE(std::isfinite(read.length));
        EXPECT_GE(read.length, 0.0);
    }
}

TEST_F(ZVOpenPanelTest, DocumentsAreChosenAsFilesUnlessAltWasHeldAtOpening)
{
    ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
    makePackages(dir, {{"Song.tdwl", "[{'Name': 'A', 'Start': 0.0}]", {{"A", "{'Rate': 48000, 'Channels': channels(2, 4)}"}}}});
    const QString package = QDir(dir).filePath(QStringLiteral("Song.tdwl"));
    QTreeView *view = nullptr;
    // `view` is captured by reference, so the same steps serve the second panel once `view` points
    // at its list. The signal is emitted directly because which click activates a row depends on
    // the platform's style. The ASSERT leaves only this lambda, not the test.
    const auto activate = [&] {
        panel->selectPaths({package});
        const QModelIndex index = view->selectionModel()->selectedRows().value(0);
        ASSERT_TRUE(index.isValid());
        emit view->activated(index);
    };

    open(dir);
    view = child<QTreeView>("fileView");
    EXPECT_FALSE(panel->treatsFilePackagesAsDirectories());
    activate();
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    EXPECT_EQ(panel->filenames(), QStringList{package});

    // The modifiers are passed in as an argument, so no key has to be held down for this.
    open(dir, Qt::AltModifier);
    view = child<QTreeView>("fileView");
    EXPECT_TRUE(panel->treatsFilePackagesAsDirectories());
    activate();
    EXPECT_TRUE(panel->isVisible());
    // Comparing QDir objects rather than strings keeps a trailing slash from mattering.
    EXPECT_EQ(QDir(panel->directory()), QDir(package)) << "Alt lets the user browse inside";
}

TEST_F(ZVOpenPanelTest, OpenAnswersFilesAndFoldersAndCancelAnswersNothing)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString a = soxMade(dir, "a.wav", wave48(), {"synth", "0.1", "sine", "440"});
    const QString folder = QDir(dir).filePath(QStringLiteral("drums"));
    QDir().mkpath(folder);
    ZarvoTest::writeFile(QDir(dir).filePath(QStringLiteral("readme.txt")), "text");
    // A file without an extension, known by the type code in its Finder information.
    const QString typed = QDir(dir).filePath(QStringLiteral("Loop"));
    QFile::copy(a, typed);
    // Finder information is 32 bytes long and begins with the four-byte type code, hence 'WAVE'
    // followed by 28 zero bytes.
    const auto tagged = ZarvoTest::python(
        QStringLiteral("import os, sys\nos.setxattr(sys.argv[1], 'user.com.apple.FinderInfo', b'WAVE' + bytes(28))\n"),
        {typed});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err.toStdString();

    // The quoted entry is a type code and the plain one an extension; "Loop" has no extension and
    // can be matched only by the code.
    open(dir, Qt::NoModifier, {"wav", "'WAVE'"});
    auto *view = child<QTreeView>("fileView");
    QStringList shown;
    // "Loop" shows once its type code, read off the main thread, has arrived.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            VLMainThread::processPosted();
            shown.clear();
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                shown << view->model()->index(row, 0, view->rootIndex()).data().toString();
            // Waits for at least three rows, not exactly three: a row too many then ends the wait
            // at once and shows up in the comparison below, instead of using up the timeout.
            return shown.size() >= 3;
        },
        5000));
    EXPECT_EQ(shown, (QStringList{"drums", "a.wav", "Loop"})) << "folders first, other types hidden";

    panel->selectPaths({a, folder});
    child<QPushButton>("openButton")->click();
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    const QStringList chosen = panel->filenames();
    // Compared as sets, because the order of the answered names is not part of what is tested
    // here.
    EXPECT_EQ(QSet<QString>(chosen.begin(), chosen.end()), (QSet<QString>{a, folder}));

    open(dir);
    panel->selectPaths({a});
    child<QPushButton>("cancelButton")->click();
    EXPECT_EQ(panel->result(), QDialog::Rejected);
    // A file was selected when Cancel was clicked, so the empty answer comes from cancelling and
    // not from a lack of choice.
    EXPECT_TRUE(panel->filenames().isEmpty());
}

TEST_F(ZVOpenPanelTest, ReturnInTheFolderFieldGoesThereAndNeverAnswersThePanel)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString sub = QDir(dir).filePath(QStringLiteral("sub"));
    QDir().mkpath(sub);
    const QString file = soxMade(sub, "in.wav", wave48(), {"synth", "0.1", "sine", "440"});
    struct Case {
        const char *what;
        QString typed;
        QString folder;
        QStringList selected;
    };
    // A folder is entered, a file's folder is entered with the file selected, and a path that
    // doesn't exist leaves the panel where it was.
    const std::vector<Case> cases = {
        {"a folder", sub, sub, {}},
        {"a file", file, sub, {file}},
        {"nothing there", dir + QStringLiteral("/missing"), dir, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(dir);
        auto *field = child<QLineEdit>("pathField");
        field->setText(c.typed);
        // In a dialog, Return normally presses the default button, which here would answer the
        // panel; the field has to keep the key for itself.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(panel->isVisible()) << "the panel stays open";
        // QDialog::Rejected is 0 as well, so this goes together with the visibility check above:
        // the two show that the panel was not answered at all.
        EXPECT_EQ(panel->result(), 0);
        EXPECT_EQ(QDir(panel->directory()), QDir(c.folder));
        EXPECT_EQ(panel->selectedPaths(), c.selected);
        // The field ends up showing the folder in each case, even after a file's path or a missing
        // path was typed into it.
        EXPECT_EQ(QDir(field->text()), QDir(c.folder));
    }
}

TEST_F(ZVOpenPanelTest, ReturnInTheListEntersAFolderAndAnswersAFile)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString sub = QDir(dir).filePath(QStringLiteral("sub"));
    QDir().mkpath(sub);
    const QString file = soxMade(sub, "in.wav", wave48(), {"synth", "0.1", "sine", "440"});
    open(dir);
    auto *view = child<QTreeView>("fileView");
    panel->selectPaths({sub});
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(panel->isVisible()) << "entering a folder answers nothing";
    EXPECT_EQ(QDir(panel->directory()), QDir(sub));

    auto *model = panel->findChild<QFileSystemModel *>(QStringLiteral("fileSystemModel"));
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    // The outcome isn't checked, because the subfolder's listing may have been loaded before the
    // spy existed; the wait then simply takes its full two seconds.
    loaded.wait(2000);
    panel->selectPaths({file});
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(panel->result(), QDialog::Accepted);
    EXPECT_EQ(panel->filenames(), QStringList{file});
}

TEST_F(ZVOpenPanelTest, PlayReadsStopWhileItPlaysAndPlayRestartsFromTheFirstFrame)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString path = soxMade(dir, "tone.wav", wave48(), {"synth", "0.5", "sine", "440", "gain", "-6"});
    open(dir).selectPaths({path});
    QPushButton *play = playButton();
    ASSERT_TRUE(play->isEnabled());
    EXPECT_EQ(play->text(), "Play");

    play->click();
    // Eight buffers are 2048 of the file's 24000 frames, so the preview is still running when the
    // button is read and when Stop is clicked.
    const auto first = hear(8);
    EXPECT_EQ(play->text(), "Stop");
    EXPECT_TRUE(panel->graph()->isPlaying());

    play->click();
    // Rendering on and delivering the events lets the stop take effect and reach the button before
    // it is checked.
    pump(2);
    EXPECT_EQ(play->text(), "Play");
    EXPECT_FALSE(panel->graph()->isPlaying());
    EXPECT_TRUE(silent(hear(4))) << "Stop stops";

    // The space bar is Play's key, and Play starts from the file's first frame again.
    panel->activateWindow();
    // The list gets keyboard focus only in an active window, and offscreen no window manager
    // activates one.
    QApplication::setActiveWindow(panel.get());
    child<QTreeView>("fileView")->setFocus();
    QTest::keyClick(child<QTreeView>("fileView"), Qt::Key_Space);
    // 24000 / 256 rounds down to 93 buffers, and 4 more make 97, or 24832 frames: the whole file
    // and enough beyond it for its end to be reported.
    const auto again = hear(24000 / kBufferFrames + 4);
    EXPECT_TRUE(playsAsSoxDecodes(again, 0, path));
    EXPECT_EQ(play->text(), "Play") << "the end of the file is reported";
    // `first` is the capture from before the stop. If playing resumed where it had stopped, the
    // second capture would begin further into the tone and differ.
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < first[c].size(); ++k)
            ASSERT_EQ(first[c][k], again[c][k]) << "both plays begin alike, frame " << k;
}

TEST_F(ZVOpenPanelTest, AutoPlayStartsAtOnceAndIsKeptAcrossRuns)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString a = soxMade(dir, "a.wav", wave48(), {"synth", "0.2", "sine", "440"});
    const QString b = soxMade(dir, "b.wav", wave48(), {"synth", "0.2", "square", "220", "gain", "-10"});
    open(dir);
    EXPECT_FALSE(child<QCheckBox>("autoplayButton")->isChecked()) << "off at first";
    child<QCheckBox>("autoplayButton")->setChecked(true);
    panel->selectPaths({a});
    EXPECT_TRUE(playsAsSoxDecodes(hear(9600 / kBufferFrames + 2), 0, a));
    // Another choice while one plays: the new file, from its start.
    panel->selectPaths({a});
    // Four buffers are 1024 of the 9600 frames, so the first file still has most of its sound left
    // when the next one is chosen.
    pump(4);
    panel->selectPaths({b});
    // Compared from frame 0, so nothing left over from the first file may be heard before the
    // second begins.
    EXPECT_TRUE(playsAsSoxDecodes(hear(9600 / kBufferFrames + 2), 0, b));
    panel->done(QDialog::Rejected);
    EXPECT_TRUE(VLDefaults::standardUserDefaults().boolForKey(QStringLiteral("Open Panel Auto Play")));

    open(dir);
    EXPECT_TRUE(child<QCheckBox>("autoplayButton")->isChecked());
}

TEST_F(ZVOpenPanelTest, ClosingStopsThePreviewAndLetsTheDeviceGo)
{
    ZARVO_REQUIRE_TOOL("sox");
    // Five seconds are far more than the few buffers pumped here, so the silence after closing
    // cannot be the file's own end.
    const QString path = soxMade(dir, "long.wav", wave48(), {"synth", "5", "sine", "440"});
    for (int answer : {QDialog::Accepted, QDialog::Rejected}) {
        SCOPED_TRACE(answer);
        open(dir).selectPaths({path});
        // The stream is opened by choosing a playable file, before Play is clicked.
        EXPECT_EQ(backend->openStreamCount(), 1u);
        playButton()->click();
        EXPECT_FALSE(silent(hear(4)));
        panel->done(answer);
        EXPECT_EQ(panel->graph(), nullptr);
        EXPECT_EQ(backend->openStreamCount(), 0u) << "the panel's stream is closed";
        EXPECT_FALSE(playButton()->isEnabled());
        EXPECT_TRUE(silent(hear(4)));
        EXPECT_EQ(panel->masterLayer()->stream(), nullptr);
        EXPECT_EQ(panel->layers().front()->audioFile(), nullptr) << "the file is let go";
    }
    // The same panel run again makes its stream again.
    panel->prepareToRun(dir, {}, {"wav"}, Qt::NoModifier);
    panel->show();
    panel->selectPaths({path});
    playButton()->click();
    EXPECT_FALSE(silent(hear(4)));
}

TEST_F(ZVOpenPanelTest, WhereTheDeviceRefusesPlayStaysDisabledSilently)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString path = soxMade(dir, "a.wav", wave48(), {"synth", "0.1", "sine", "440"});
    // Set before the panel opens, so its very first attempt to open a stream is the one refused.
    // This case stays silent, unlike a stream that was running and cannot be built again.
    backend->setOpenFailure(device, platform::audiohw::kDevicePermissionsError);
    open(dir).selectPaths({path});
    EXPECT_EQ(text("TLength"), "0.100s") << "still described";
    EXPECT_FALSE(playButton()->isEnabled());
    // Clicking a disabled button does nothing in Qt, so the checks below hold for a user who tries
    // anyway.
    playButton()->click();
    EXPECT_EQ(panel->graph(), nullptr);
    EXPECT_TRUE(presenter->shown().empty()) << "no alert";
}

// A file whose channels the running preview cannot take (its stream is built again and
// the device fails to answer): the file is still described, Play is off, the failure is
// shown rather than dropped, and the next file plays on a stream made again.
TEST_F(ZVOpenPanelTest, AStreamThatCannotTakeTheFileSaysSoAndComesBackForTheNext)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString a = soxMade(dir, "a.wav", wave48(), {"synth", "0.1", "sine", "440"});
    // Four channels against the two of the running preview are what force its stream to be built
    // again.
    const QString quad = soxMade(dir, "quad.wav", {"-t", "wavpcm", "-r", "48000", "-c", "4", "-b", "16"},
                                 {"synth", "0.1", "sine", "440", "sine", "550", "sine", "660", "sine", "770"});
    const QString b = soxMade(dir, "b.wav", wave48(), {"synth", "0.1", "square", "220", "gain", "-10"});
    open(dir).selectPaths({a});
    ASSERT_TRUE(playButton()->isEnabled());
    ASSERT_TRUE(presenter->shown().empty());

    backend->setFailure(device, platform::audiohw::DeviceQuery::Rate, platform::audiohw::kHardwareUnspecifiedError);
    panel->selectPaths({quad});
    EXPECT_EQ(text("TLength"), "0.100s") << "still described";
    EXPECT_FALSE(playButton()->isEnabled());
    EXPECT_EQ(presenter->shown().size(), 1u) << "the failure is shown";

    // An error of 0 takes the failure away, so the device answers its rate again for the next
    // file.
    backend->setFailure(device, platform::audiohw::DeviceQuery::Rate, 0);
    panel->selectPaths({b});
    ASSERT_TRUE(playButton()->isEnabled());
    playButton()->click();
    EXPECT_TRUE(playsAsSoxDecodes(hear(4800 / kBufferFrames + 2), 0, b));
    // Still the one alert from the four-channel file: recovering adds no other.
    EXPECT_EQ(presenter->shown().size(), 1u);
}

TEST_F(ZVOpenPanelTest, ThePanelAndTheWorkspacePlayTogetherOnOneDevice)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString mine = soxMade(dir, "panel.wav", wave48(), {"synth", "0.1", "sine", "440"});
    const QString theirs = soxMade(dir, "workspace.wav", wave48(), {"synth", "0.1", "square", "110", "gain", "-12"});
    // The workspace's stream opens first, so the device calls it first in every cycle.
    ZVWorkspacePlayback &workspace = ZVWorkspace::workspace()->transport().playback();
    ASSERT_TRUE(workspace.layer()->setAudioFile(VLAudioFile::createWithPath(theirs)));
    ASSERT_TRUE(workspace.startStream());
    const VLRange range(0.0, 0.1);
    // The workspace's layer and master layer are prepared for the range before the stream starts
    // to play, because here the test does these steps itself without the transport.
    ASSERT_TRUE(workspace.layer()->preparePlaybackRange(range));
    ASSERT_TRUE(workspace.masterLayer()->preparePlaybackRange(range));
    workspace.stream()->startPlayback();

    open(dir).selectPaths({mine});
    EXPECT_EQ(backend->openStreamCount(), 2u);
    playButton()->click();
    const uint32_t cycles = 4800 / kBufferFrames + 2;
    // Asks for twice the cycles, as the capture holds the buffers of both streams one after the
    // other.
    const auto both = hear(cycles * 2);
    // Buffers alternate between the two streams.
    std::vector<std::vector<float>> heardByWorkspace(2), heardByPanel(2);
    for (size_t c = 0; c < 2; ++c)
        for (uint32_t cycle = 0; cycle < cycles; ++cycle) {
            // Each pair takes 512 frames. For cycle 1, `begin` is at 512: frames 512 to 767 belong
            // to the workspace and 768 to 1023 to the panel.
            const auto begin = both[c].begin() + ptrdiff_t(cycle * 2 * kBufferFrames);
            heardByWorkspace[c].insert(heardByWorkspace[c].end(), begin, begin + kBufferFrames);
            heardByPanel[c].insert(heardByPanel[c].end(), begin + kBufferFrames, begin + 2 * kBufferFrames);
        }
    EXPECT_TRUE(playsAsSoxDecodes(heardByWorkspace, 0, theirs));
    EXPECT_TRUE(playsAsSoxDecodes(heardByPanel, 0, mine));
    EXPECT_EQ(playButton()->text(), "Play");

    // Closing the panel leaves the workspace's stream running.
    panel->done(QDialog::Rejected);
    EXPECT_EQ(backend->openStreamCount(), 1u);
    EXPECT_TRUE(workspace.stream()->isRunning());
}

TEST_F(ZVOpenPanelTest, AddToListRunsThePanelAndAddsWhatItAnswers)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString path = soxMade(dir, "added.wav", wave48(), {"synth", "0.1", "sine", "440"});
    ZVWorkspace *workspace = ZVWorkspace::workspace();
    // The workspace is shared by the whole process, so entries left by other tests are removed to
    // make the final list exactly what the panel added.
    workspace->tree().rootGroup()->removeAllEntries();
    ZVWorkspaceWindow window;
    bool ran = false;
    // The command below blocks while the panel is open, so the answer must be queued beforehand.
    // The timer fires inside the panel's own event loop, when it is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto *shown = qobject_cast<ZVOpenPanel *>(QApplication::activeModalWidget());
        ASSERT_TRUE(shown);
        ran = true;
        auto *model = shown->findChild<QFileSystemModel *>(QStringLiteral("fileSystemModel"));
        shown->setDirectory(dir);
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        loaded.wait(2000);
        shown->selectPaths({path});
        shown->findChild<QPushButton *>(QStringLiteral("openButton"))->click();
    });
    ASSERT_TRUE(window.performCommand(QStringLiteral("addToList:")));
    // The lambda's ASSERT can leave only the lambda; this shows that the panel was found and the
    // steps went ahead.
    EXPECT_TRUE(ran);
    QStringList added;
    for (const auto &entry : workspace->tree().rootGroup()->entries())
        added << entry->path();
    EXPECT_EQ(added, QStringList{path});
    window.windowWillClose();
}

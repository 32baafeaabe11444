// The workflow editor without widgets: editor controls turned into instructions and
// states, inserts, removes and slides with their sources and notches, previews, and
// documents (bad ones change nothing; plistlib reads ours and writes ones we open).
#include "ActionFixtures.h"

#include "ZVFileEntry.h"
#include "ZVFirstActions.h"
#include "ZVWorkflow.h"
#include "ZVWorkflowMenu.h"
#include "VLDefaults.h"
#include "ZVWorkflowDocument.h"
#include "VLPrompt.h"

#include <QDir>
#include <QJsonDocument>

#include <sys/stat.h>

namespace {

// Stands for actions that can only change files in place. Instances are created through the
// registered kClassName, which differs from the C++ class name.
class OnlyInPlaceAction : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVTestInPlaceAction";
    QString className() const override { return QString::fromLatin1(kClassName); }
    bool onlyInPlace() const override { return true; }
};

// The counterpart of the class above: its destination has to remain a new file, whatever the
// controls or instructions ask for.
class NewFilesAction : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVTestNewFilesAction";
    QString className() const override { return QString::fromLatin1(kClassName); }
    bool onlyMakesNewFiles() const override { return true; }
};

// Previews the number of frames of the selected file and its own "offset" key.
class PreviewAction : public ZVAction {
public:
    static constexpr const char *kClassName = "ZVTestPreviewAction";
    QString className() const override { return QString::fromLatin1(kClassName); }
    bool canPreview() const override { return true; }
    QStringList allInstructionKeys() const override { return {QStringLiteral("offset")}; }
    // Only "offset" has a value, a qint64 7; other keys get an invalid QVariant.
    QVariant objectForInstructionKey(const QString &key) const override
    {
        return key == QLatin1String("offset") ? QVariant(qint64(7)) : QVariant();
    }
    // Appends a fixed 7 whatever the file holds, so a test can tell a filled preview from an empty
    // one and compare it exactly.
    void updatePreviewForAudioFile(VLAudioFile &) override
    {
        ++calls;
        appendPreviewValue(qint64(7));
    }
    int calls = 0;
};

const QString kGain = QString::fromLatin1(ZVActionChangeGain::kClassName);
const QString kReverse = QString::fromLatin1(ZVActionReverse::kClassName);
const QString kDC = QString::fromLatin1(ZVActionFilterDC::kClassName);

// Gives each test its own empty workflow and makes the three test actions creatable by name. The
// classes() and sources() helpers flatten the action list, so that one comparison checks both
// order and content.
class WorkflowTest : public ActionFixtures::ActionTest {
protected:
    // The base fixture is set up first. Registration happens again for each test, so registering
    // the same class repeatedly has to be harmless.
    void SetUp() override
    {
        ActionTest::SetUp();
        ZVAction::registerClass<OnlyInPlaceAction>();
        ZVAction::registerClass<NewFilesAction>();
        ZVAction::registerClass<PreviewAction>();
    }

    QStringList classes() const
    {
        QStringList out;
        for (const auto &a : workflow.actions())
            out << a->className();
        return out;
    }
    // One number per action, in workflow order. In these tests 1 means the selected entries and 2
    // the results of the action above, which is why a first action cannot have 2.
    std::vector<uint32_t> sources() const
    {
        std::vector<uint32_t> out;
        for (const auto &a : workflow.actions())
            out.push_back(a->source());
        return out;
    }

    ZVWorkflow workflow;
};

} // namespace

TEST_F(WorkflowTest, InstructionsPerSourceAndDestination)
{
    // The detour through ".." is deliberate: the instructions must carry the cleaned path ending
    // in "/out", not the text that was set.
    const QString folder = dir + QStringLiteral("/out/../out");
    QDir().mkpath(dir + QStringLiteral("/out"));
    struct Row {
        uint32_t source;
        int tag;
        QVariantMap destination;
    };
    const QVariantMap inPlace{{"toNewFile", false}, {"addToList", true}};
    const QVariantMap beside{{"toNewFile", true}, {"addToList", true}};
    const QVariantMap inFolder{{"toNewFile", true}, {"addToList", true}, {"directory", dir + QStringLiteral("/out")}};
    // The rows pair sources 0, 1 and 2 with the destinations in place (0), beside the original (1)
    // and in a folder (2). The last row repeats source 1 with another destination, so the two
    // settings are seen to vary independently.
    for (const Row &row : {Row{0, 0, inPlace}, Row{1, 1, beside}, Row{2, 2, inFolder}, Row{1, 0, inPlace}}) {
        SCOPED_TRACE(testing::Message() << row.source << "/" << row.tag);
        const auto gain = std::dynamic_pointer_cast<ZVActionChangeGain>(
            ZVAction::createWithWorkflowView(kGain, &workflow));
        ASSERT_TRUE(gain);
        gain->setSource(row.source);
        // A folder destination is chosen by giving the directory; setDestinationTag is not called
        // for that row.
        if (row.tag == 2)
            gain->setDirectory(folder);
        else
            gain->setDestinationTag(row.tag);
        gain->setLevel(-6.25);
        // The whole map is compared, so an extra key fails as well as a missing one. The level is
        // kept as a float, and -6.25 is exact in it, so widening it to double adds no rounding
        // error.
        const QVariantMap expected{{"class", kGain},
                                   {"active", true},
                                   {"source", qint64(row.source)},
                                   {"destination", row.destination},
                                   {"level", double(-6.25f)}};
        EXPECT_EQ(gain->instructions(), expected);

        // The same controls come back from the instructions on a fresh editor.
        const auto again = ZVAction::createWithWorkflowView(kGain, &workflow);
        again->setInstructions(expected);
        EXPECT_EQ(again->instructions(), expected);
    }
}

TEST_F(WorkflowTest, DestinationRulesOfTheActionKinds)
{
    // Neither the tag nor the directory may have an effect here: an action that works only in
    // place writes no "destination" key at all.
    const auto inPlaceOnly = ZVAction::createWithWorkflowView(QString::fromLatin1(OnlyInPlaceAction::kClassName), &workflow);
    inPlaceOnly->setDestinationTag(1);
    inPlaceOnly->setDirectory(dir);
    EXPECT_FALSE(inPlaceOnly->instructions().contains("destination"));

    const auto newFiles = ZVAction::createWithWorkflowView(QString::fromLatin1(NewFilesAction::kClassName), &workflow);
    // The tag starts at 1, and neither the control (tag 0) nor instructions with "toNewFile" false
    // can move it back to in place.
    EXPECT_EQ(newFiles->destinationTag(), 1);
    newFiles->setDestinationTag(0);
    EXPECT_EQ(newFiles->destinationTag(), 1);
    newFiles->setInstructions({{"destination", QVariantMap{{"toNewFile", false}}}});
    EXPECT_EQ(newFiles->destinationInstructions().value("toNewFile").toBool(), true);

    // A running instance answers inactive and keeps no controls.
    const auto running = ZVAction::createWithClassName(kGain);
    EXPECT_FALSE(running->isEditor());
    EXPECT_FALSE(running->isActive());

    // An unknown class name gives a null pointer, so callers have to check the result before using
    // it.
    EXPECT_EQ(ZVAction::createWithWorkflowView(QStringLiteral("ZVNoSuchAction"), &workflow), nullptr);
}

TEST_F(WorkflowTest, StatesRoundTripAndAbsentKeysKeepControls)
{
    const auto gain = std::dynamic_pointer_cast<ZVActionChangeGain>(workflow.addActionOfClass(kGain));
    // -6.3 lies 0.2 from -6.5 and 0.3 from -6.0, so the slider lands on -6.5. A typed value skips
    // this rounding.
    gain->changeValue(-6.3); // the slider: half-dB steps
    EXPECT_FLOAT_EQ(gain->level(), -6.5f);
    gain->setLevel(-6.3); // typed: as it stands
    EXPECT_FLOAT_EQ(gain->level(), -6.3f);
    gain->setOptionsDisclosed(true);
    gain->setDestinationTag(1);
    const QVariantMap state = gain->state();

    // As the second action, the copy starts with source 2, while the saved state holds the first
    // action's source 1. The states are equal only if setState takes over the source along with
    // the level, destination and disclosure.
    const auto copy = std::dynamic_pointer_cast<ZVActionChangeGain>(workflow.addActionOfClass(kGain));
    copy->setState(state);
    EXPECT_EQ(copy->state(), state);

    // Only "optionsDisclosed" is given. The level, the destination and the main disclosure must
    // keep what the full state set before, not fall back to defaults.
    copy->setState({{"class", kGain}, {"optionsDisclosed", false}});
    EXPECT_FALSE(copy->isOptionsDisclosed());
    EXPECT_TRUE(copy->isDisclosed());
    EXPECT_FLOAT_EQ(copy->level(), -6.3f);
    EXPECT_EQ(copy->destinationTag(), 1);

    // Inactive closes the content; a saved "disclosed" cannot open a disabled triangle.
    copy->setState({{"active", false}, {"disclosed", true}});
    EXPECT_FALSE(copy->isActive());
    EXPECT_FALSE(copy->isDisclosed());
    EXPECT_EQ(copy->instructions().value("active").toBool(), false);
}

TEST_F(WorkflowTest, InsertsRemovesAndSlidesKeepSourcesAndNotches)
{
    // The first action starts on the selected entries (1); actions added below it start on the
    // results of the one above (2).
    EXPECT_EQ(workflow.addActionOfClass(kGain)->source(), 1u);
    workflow.addActionOfClass(kDC);
    workflow.addActionOfClass(kReverse);
    EXPECT_EQ(sources(), (std::vector<uint32_t>{1, 2, 2}));
    // An action has an output when the next one takes its results. Here the second has source 2,
    // so the first has an output; the last has nothing below it.
    EXPECT_TRUE(workflow.actions()[0]->hasOutput());
    EXPECT_FALSE(workflow.actions()[2]->hasOutput());

    // Between the second and third: index 2, the previous action's results.
    const auto dropped = workflow.insertActionOfClass(QString::fromLatin1(PreviewAction::kClassName), 2);
    EXPECT_EQ(workflow.indexOfAction(dropped.get()), 2);
    EXPECT_EQ(dropped->source(), 2u);
    // An insert at the top gets source 1 although the same call further down gives 2. The action
    // is removed again at once, which leaves gain, DC, preview, reverse.
    EXPECT_EQ(workflow.insertActionOfClass(kGain, 0)->source(), 1u);
    workflow.removeAction(workflow.actions()[0].get());

    // The first slides below the second; the new first cannot take results.
    const ZVAction *first = workflow.actions()[0].get();
    const ZVAction *second = workflow.actions()[1].get();
    workflow.slideUpAction(first, second); // not below: nothing
    EXPECT_EQ(workflow.actions()[0].get(), first);
    workflow.slideDownAction(first, second);
    EXPECT_EQ(workflow.actions()[1].get(), first);
    // The order is now DC, gain, preview, reverse. DC came with source 2 but is now first and goes
    // to 1; gain keeps its 1 in second place. That gives 1, 1, 2, 2, so DC has no output and gain
    // has one.
    workflow.validateActionSources();
    EXPECT_EQ(sources(), (std::vector<uint32_t>{1, 1, 2, 2}));
    EXPECT_FALSE(workflow.actions()[0]->hasOutput());
    EXPECT_TRUE(workflow.actions()[1]->hasOutput());
    EXPECT_TRUE(workflow.isFirstAction(second));

    // Removing the first makes the next the first, on the selected entries.
    workflow.actions()[1]->setSource(2);
    workflow.removeAction(second);
    EXPECT_EQ(sources(), (std::vector<uint32_t>{1, 2, 2}));
    EXPECT_EQ(classes(), (QStringList{kGain, QString::fromLatin1(PreviewAction::kClassName), kReverse}));

    int changed = 0;
    QObject::connect(&workflow, &ZVWorkflow::actionsChanged, [&changed] { ++changed; });
    workflow.removeAllActions();
    EXPECT_FALSE(workflow.hasActions());
    // Three actions go, but listeners hear of it once.
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(workflow.instructions().isEmpty());
}

TEST_F(WorkflowTest, PreviewsFollowActivityAndTheSelectedFile)
{
    // The provider captures this pointer by reference, so assigning to it later changes the
    // selection the workflow sees without setting a new provider.
    std::shared_ptr<VLAudioFile> selected;
    const auto file = addFile(QStringLiteral("p.wav"));
    workflow.setSelectedAudioFileProvider([&selected] { return selected; });
    const auto preview = std::dynamic_pointer_cast<PreviewAction>(
        workflow.addActionOfClass(QString::fromLatin1(PreviewAction::kClassName)));
    const auto gain = workflow.addActionOfClass(kGain);
    int refreshed = 0;
    QObject::connect(&workflow, &ZVWorkflow::previewsRefreshed, [&refreshed] { ++refreshed; });

    preview->setPreview(true);
    // Turning a preview on without a selected file gives no values.
    EXPECT_TRUE(preview->previewValues().isEmpty()); // no selected file yet
    selected = file->audioFile();
    ASSERT_TRUE(selected);
    // Assigning the selected file tells the workflow nothing; this call makes it ask the provider
    // again and fill the previews that are on.
    workflow.updatePreviews();
    EXPECT_EQ(preview->previewValues(), QVariantList{qint64(7)});
    gain->setPreview(true); // cannot preview: stays off
    EXPECT_FALSE(gain->isPreviewOn());

    // Deactivating a disclosed, previewing action closes it and drops its preview.
    preview->setActive(false);
    EXPECT_FALSE(preview->isDisclosed());
    EXPECT_FALSE(preview->isPreviewOn());
    EXPECT_TRUE(preview->previewValues().isEmpty());

    // Deactivating switched the preview off, so it has to be turned on again. This time a file is
    // selected and the values are there without a call to updatePreviews.
    preview->setActive(true);
    preview->setPreview(true);
    EXPECT_FALSE(preview->previewValues().isEmpty());
    // Earlier steps may have sent the signal as well, so only the difference counts:
    // disablePreviews must add exactly one.
    const int before = refreshed;
    workflow.disablePreviews();
    EXPECT_FALSE(preview->isPreviewOn());
    EXPECT_TRUE(preview->previewValues().isEmpty());
    EXPECT_EQ(refreshed, before + 1);
}

TEST_F(WorkflowTest, BadDocumentsChangeNothing)
{
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kReverse);
    // Two actions are in place so that a partial open or a stray insert between them would alter
    // this state. Every refused document below is measured against it.
    const QVariantList before = workflow.state();
    const QString good = QDir(dir).filePath(QStringLiteral("good.zvwf"));
    ASSERT_TRUE(workflow.saveDocument(good));
    const QByteArray goodBytes = ZarvoTest::readFile(good);

    // 600 nested arrays are balanced and well formed, so it is the depth that has to be refused.
    QByteArray deep;
    for (int i = 0; i < 600; ++i)
        deep += "<array>";
    for (int i = 0; i < 600; ++i)
        deep += "</array>";
    // Each of the 5,000 entries names a known action and would be usable alone, so the refusal
    // must come from their number.
    QByteArray many = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    for (int i = 0; i < 5000; ++i)
        many += "<dict><key>class</key><string>ZVActionReverse</string></dict>";
    many += "</array></plist>";

    struct Row {
        const char *name;
        QByteArray bytes;
    };
    // The rows range from bytes that do not parse to sound lists that offer no action. The garbage
    // row passes its length because its first byte is zero, which would otherwise end the array at
    // once; 11 counts the literal's closing zero too.
    const std::vector<Row> rows{
        {"truncated", goodBytes.left(goodBytes.size() / 2)},
        {"garbage", QByteArray("\x00\x01garbage\xff", 11)},
        {"deep nesting", "<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep + "</plist>"},
        {"dictionary root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"},
        {"5,000 actions", many},
        {"no known action", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>class</key>"
                            "<string>ZVNoSuchAction</string></dict></array></plist>"},
        {"empty array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    const QString bad = QDir(dir).filePath(QStringLiteral("bad.zvwf"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ZarvoTest::writeFile(bad, row.bytes);
        VLError open;
        EXPECT_FALSE(workflow.openDocument(bad, &open));
        EXPECT_FALSE(open.isNull());
        VLError insert;
        // Index 1 lies between the two actions, a valid place, so only the document can be the
        // reason for the refusal.
        EXPECT_FALSE(workflow.insertDocument(bad, 1, &insert));
        EXPECT_FALSE(insert.isNull());
        EXPECT_EQ(workflow.state(), before);
    }

    // 70 MB (sparse: refused before anything is read), a pipe (must not block), a folder.
    const QString big = QDir(dir).filePath(QStringLiteral("big.zvwf"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 70 << 20 is 73,400,320 bytes. Resizing sets that length without writing the content,
        // which keeps the test quick.
        ASSERT_TRUE(f.resize(qint64(70) << 20));
    }
    const QString fifo = QDir(dir).filePath(QStringLiteral("fifo.zvwf"));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here; an open
    // that does not look at the file type first could hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = QDir(dir).filePath(QStringLiteral("folder.zvwf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &path : {big, fifo, folder, QDir(dir).filePath(QStringLiteral("missing.zvwf"))}) {
        SCOPED_TRACE(path.toStdString());
        VLError error;
        EXPECT_FALSE(workflow.openDocument(path, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(workflow.state(), before);
    }
}

TEST_F(WorkflowTest, DocumentsInsertAtTheDropIndexAndSkipUnknownClasses)
{
    const QString a = QDir(dir).filePath(QStringLiteral("a.zvwf"));
    const QString b = QDir(dir).filePath(QStringLiteral("b.zvwf"));
    // The first document mixes a known and an unknown class. Unlike a document with no known
    // action, it is accepted, and only the known action goes in.
    ASSERT_TRUE(ZVWorkflowDocument::write({QVariantMap{{"class", kDC}}, QVariantMap{{"class", "ZVNoSuchAction"}}}, a));
    ASSERT_TRUE(ZVWorkflowDocument::write({QVariantMap{{"class", kReverse}}}, b));
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kGain);
    // Two documents dropped at once go in at the same index, one after the other.
    ASSERT_TRUE(workflow.insertDocument(a, 1));
    ASSERT_TRUE(workflow.insertDocument(b, 1));
    // After the first insert the order is gain, DC, gain. The second goes in at index 1 again and
    // pushes DC down, so the document dropped last stands higher.
    EXPECT_EQ(classes(), (QStringList{kGain, kReverse, kDC, kGain}));

    // Opening replaces the four actions, whereas inserting added to them.
    ASSERT_TRUE(workflow.openDocument(b));
    EXPECT_EQ(classes(), QStringList{kReverse});
}

TEST_F(WorkflowTest, PlistlibReadsSavedWorkflowsAndWritesOnesWeOpen)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("plistlib"), QStringLiteral("json"));
    const auto gain = std::dynamic_pointer_cast<ZVActionChangeGain>(workflow.addActionOfClass(kGain));
    gain->setLevel(-6);
    gain->setDirectory(dir);
    workflow.addActionOfClass(kReverse)->setActive(false);
    const QString saved = QDir(dir).filePath(QStringLiteral("saved.zvwf"));
    ASSERT_TRUE(workflow.saveDocument(saved));
    const char *const reader = R"(
import json, plistlib, sys
with open(sys.argv[1], "rb") as f:
    print(json.dumps(plistlib.load(f), sort_keys=True))
)";
    const auto r = ZarvoTest::python(QString::fromLatin1(reader), {saved});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QVariantList read = QJsonDocument::fromJson(r.out).toVariant().toList();
    ASSERT_EQ(read.size(), 2);
    const QVariantMap first = read[0].toMap();
    EXPECT_EQ(first.value("class").toString(), kGain);
    EXPECT_EQ(first.value("instructions").toMap().value("level").toDouble(), -6.0);
    EXPECT_EQ(first.value("instructions").toMap().value("destination").toMap().value("directory").toString(), dir);
    EXPECT_EQ(read[1].toMap().value("active").toBool(), false);
    // Reverse was added below the gain, so its source is 2; being inactive does not keep its
    // instructions out of the document.
    EXPECT_EQ(read[1].toMap().value("instructions").toMap().value("source").toInt(), 2);

    // The gain state is complete, while the reverse state has only a class and "active", so the
    // missing keys must not prevent opening.
    const char *const writer = R"(
import plistlib, sys
states = [{"class": "ZVActionChangeGain", "active": True, "disclosed": False, "preview": False,
           "instructions": {"class": "ZVActionChangeGain", "source": 0, "level": 3.5,
                            "destination": {"toNewFile": True, "addToList": True}}},
          {"class": "ZVActionReverse", "active": False}]
fmt = plistlib.FMT_BINARY if sys.argv[2] == "binary" else plistlib.FMT_XML
with open(sys.argv[1], "wb") as f:
    plistlib.dump(states, f, fmt=fmt)
)";
    for (const char *format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        const QString path = QDir(dir).filePath(QStringLiteral("py-%1.zvwf").arg(QLatin1String(format)));
        const auto w = ZarvoTest::python(QString::fromLatin1(writer), {path, QString::fromLatin1(format)});
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
        VLError error;
        ASSERT_TRUE(workflow.openDocument(path, &error)) << error.description().toStdString();
        ASSERT_EQ(classes(), (QStringList{kGain, kReverse}));
        const auto opened = std::dynamic_pointer_cast<ZVActionChangeGain>(workflow.actions()[0]);
        EXPECT_FLOAT_EQ(opened->level(), 3.5f);
        // The saved source 0 is kept for a first action. A new file without a directory reads as
        // destination tag 1.
        EXPECT_EQ(opened->source(), 0u);
        EXPECT_EQ(opened->destinationTag(), 1);
        EXPECT_FALSE(opened->isDisclosed());
        EXPECT_FALSE(workflow.actions()[1]->isActive());
    }
}

TEST_F(WorkflowTest, PanelCommandsAlertAndKeepTheWorkflow)
{
    // The answers are used in order: 0 closes the alert about the bad document, 0 cancels the
    // first replace question and 1 confirms the second.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{0, 0, 1});
    VLPrompts::setPresenter(presenter);
    workflow.addActionOfClass(kGain);
    const QVariantList before = workflow.state();
    const QString bad = QDir(dir).filePath(QStringLiteral("bad.zvwf"));
    ZarvoTest::writeFile(bad, "garbage");
    const QString named = QDir(dir).filePath(QStringLiteral("Mine"));
    ZarvoTest::writeFile(named + QStringLiteral(".zvwf"), "old");
    // One path for each panel: the open gets the bad document, and both saves get the name without
    // its extension.
    presenter->setPaths({bad, named, named});

    workflow.openWorkflow();
    EXPECT_EQ(workflow.state(), before);
    // "Mine" becomes "Mine.zvwf", which the panel did not confirm: asked, kept on Cancel,
    // replaced on Replace.
    workflow.saveWorkflow();
    EXPECT_EQ(ZarvoTest::readFile(named + QStringLiteral(".zvwf")), QByteArray("old"));
    workflow.saveWorkflow();
    EXPECT_EQ(ZVWorkflowDocument::read(named + QStringLiteral(".zvwf")), before);

    const auto shown = presenter->shown();
    // Three prompts and three path requests show that each command opened its panel once and that
    // each answer was used.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0].messageText.contains(QStringLiteral("bad.zvwf")));
    EXPECT_FALSE(shown[0].informativeText.isEmpty());
    const auto requests = presenter->pathRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].title, QStringLiteral("Open Workflow"));
    EXPECT_TRUE(requests[1].save);
    VLPrompts::setPresenter(nullptr);
}

TEST_F(WorkflowTest, DefaultsAndMenuValidation)
{
    const QString key = QString::fromLatin1(ZVWorkflow::kDefaultsKey);
    workflow.addActionOfClass(kGain);
    workflow.addActionOfClass(kReverse)->setActive(false);
    workflow.saveToDefaults();
    ZVWorkflow restored;
    restored.restoreFromDefaults();
    EXPECT_EQ(restored.state(), workflow.state());

    // Whatever else the key holds restores to what is usable of it.
    VLDefaults::standardUserDefaults().setObject(QStringLiteral("junk"), key);
    restored.restoreFromDefaults();
    EXPECT_FALSE(restored.hasActions());

    // The columns are the expected answers for an empty workflow, for one with actions, and for
    // one with actions when a user library item is given as well.
    struct Row {
        const char *selector;
        bool empty, withActions, userItem;
    };
    ZVWorkflow empty;
    // Three patterns appear: opening and toggling are always enabled, saving and clearing need
    // actions, and renaming or removing a library item needs such an item.
    for (const Row &row : {Row{"openWorkflow:", true, true, true}, Row{"saveWorkflow:", false, true, true},
                           Row{"removeAllActions:", false, true, true}, Row{"disablePreviews:", false, true, true},
                           Row{"addWorkflowToUserLibrary:", false, true, true},
                           Row{"renameWorkflow:", false, false, true},
                           Row{"removeWorkflowFromUserLibrary:", false, false, true},
                           Row{"toggleCollections:", true, true, true}}) {
        SCOPED_TRACE(row.selector);
        const QString selector = QString::fromLatin1(row.selector);
        EXPECT_EQ(ZVWorkflowMenu::validate(selector, empty, false), std::optional<bool>(row.empty));
        EXPECT_EQ(ZVWorkflowMenu::validate(selector, workflow, false), std::optional<bool>(row.withActions));
        EXPECT_EQ(ZVWorkflowMenu::validate(selector, workflow, true), std::optional<bool>(row.userItem));
    }
    // A selector the menu does not handle gives no answer at all, which differs from false: the
    // caller can tell "not mine" from "disabled".
    EXPECT_EQ(ZVWorkflowMenu::validate(QStringLiteral("runWorkflow:"), workflow, true), std::nullopt);
}

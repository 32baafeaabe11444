// Audio-unit entries: identity, state, bypass, presets, automation, the menu, the
// pasteboard, and the graph side in a plain stream.
#include "StreamTestSupport.h"
#include "VLAudioStreamErrors.h"
#include "VLFixedEntries.h"
#include "VLNotificationCenter.h"
#include "VLPaths.h"
#include "VLPropertyList.h"
#include "VLStream.h"
#include "VLValue.h"
#include "audiounit/ComponentRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QMimeData>
#include <QtEndian>

using namespace StreamTest;
using namespace platform::audiounit;

namespace {

// Entries take a component as packed bytes, not as the struct, so the tests convert their
// descriptions here.
QByteArray data(const ComponentDescription &d)
{
    return VLAudioUnitEntry::dataFromDescription(d);
}

const ComponentDescription kDynamics = VLComponentDescription(kTypeEffect, VLFourCC("dcmp"), kManufacturerSystem);

class EntryTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        registerStandIns();
    }
    // An entry bound to an open plain stream.
    std::shared_ptr<VLAudioUnitEntry> inStream(const ComponentDescription &d)
    {
        // EXPECT is used because this method returns a value, and gtest's ASSERT macros only
        // compile in functions returning void. It may be called on a stream that is already
        // created and open: create and open are then expected to answer YES again.
        auto entry = VLAudioUnitEntry::createWithComponent(data(d));
        EXPECT_TRUE(entry);
        EXPECT_TRUE(stream.create());
        EXPECT_TRUE(stream.addEntry(*entry));
        EXPECT_TRUE(stream.open());
        return entry;
    }
    int posts(const QString &name)
    {
        int count = 0;
        const int token = VLNotificationCenter::defaultCenter().addObserver(nullptr, name, nullptr,
                                                                           [&count](const VLNotification &) { ++count; });
        tokens.push_back(token);
        return token;
    }
    void TearDown() override
    {
        // The default centre is shared by the whole program, so an observer left behind would
        // still be called by posts from later tests. A test that adds an observer has to put its
        // token in this list.
        for (int t : tokens)
            VLNotificationCenter::defaultCenter().removeObserver(t);
        NullDeviceTest::TearDown();
    }
    VLStream stream;
    std::vector<int> tokens;
};

TEST_F(EntryTest, IdentityComesFromTheInstalledComponent)
{
    // The names are not passed in: they are looked up through the component bytes. Only the
    // display name can be given by the caller, as the second argument does below with "Mine".
    auto entry = VLAudioUnitEntry::createWithComponent(data(kStereoOnlyEffect));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->manufacturer(), QStringLiteral("Test Maker"));
    EXPECT_EQ(entry->name(), QStringLiteral("Stereo Only"));
    EXPECT_EQ(entry->displayName(), QStringLiteral("Stereo Only"));
    EXPECT_EQ(VLAudioUnitEntry::createWithComponent(data(kStereoOnlyEffect), "Mine")->displayName(), "Mine");

    // The words go out little-endian: 'aufx' reads "xfua".
    const QByteArray bytes = entry->component();
    // Five 32-bit words make 20 bytes. The manufacturer is the third word, hence the offset 8
    // below, and the size is asserted first because that read goes straight into the data.
    ASSERT_EQ(bytes.size(), 20);
    EXPECT_EQ(bytes.left(4), QByteArray("xfua"));
    EXPECT_EQ(qFromLittleEndian<uint32_t>(bytes.constData() + 8), VLFourCC("Ztst"));

    // Only exactly 20 bytes are a component.
    for (const QByteArray &wrong : {bytes.left(19), bytes + QByteArray(1, '\0'), QByteArray()}) {
        // A new error in each pass, so that the code and action checked below must come from this
        // call and not from the one before. The three sizes tried are 19, 21 and 0 bytes.
        VLError error;
        EXPECT_FALSE(VLAudioUnitEntry::createWithComponent(wrong, {}, &error));
        EXPECT_EQ(error.code(), -2005);
        EXPECT_EQ(error.action(), QStringLiteral("Building a new Audio Unit"));
    }
    // A name without ": " is all unit name.
    const ComponentDescription plain{kTypeEffect, VLFourCC("zpln"), VLFourCC("Ztst"), 0, 0};
    // The factory can only give null, yet the entry is built and named: identity needs the
    // registration, not a working unit.
    ComponentRegistry::shared().registerComponent(plain, QStringLiteral("Plain Name"),
                                                  [](ComponentInstance *) -> AudioUnit * { return nullptr; });
    auto named = VLAudioUnitEntry::createWithComponent(data(plain));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name(), QStringLiteral("Plain Name"));
    EXPECT_TRUE(named->manufacturer().isEmpty());
}

TEST_F(EntryTest, StateRebuildsAnEqualEntry)
{
    auto entry = inStream(kDynamics);
    entry->setDisplayName(QStringLiteral("Squash"));
    // -12.5 is exact in binary, so the value can go through the state and be compared with
    // EXPECT_EQ further down.
    entry->setValue(-12.5f, 0);
    QVariantMap state = entry->state();
    EXPECT_EQ(state.value("class").toString(), QStringLiteral("VLAudioUnitEntry"));
    // Keys for automation and output titles are left out while the entry has none, so a reader of
    // the state must accept their absence.
    EXPECT_FALSE(state.contains("Automation"));
    EXPECT_FALSE(state.contains("OutputTitles"));
    EXPECT_TRUE(state.value("Enabled").toBool());
    ASSERT_TRUE(state.contains("Settings"));

    // Made from the state (by its class), then set up in a stream: the settings apply.
    auto copy = VLAudioUnitEntry::entryWithState(state);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->displayName(), QStringLiteral("Squash"));
    EXPECT_EQ(copy->component(), entry->component());
    VLStream other;
    // The copy goes into a second stream, so its value cannot come from the unit that the first
    // entry set up.
    ASSERT_TRUE(other.create() && other.addEntry(*copy) && other.open());
    // This call applies the restored settings to the unit. Afterwards the pending state must be
    // empty, or the same settings would still be waiting to be applied.
    ASSERT_TRUE(copy->setParameters(nullptr));
    EXPECT_EQ(copy->valueForParameter(0), -12.5f);
    EXPECT_TRUE(copy->pendingState().isEmpty());

    // A class outside the registry, or a state whose component is not installed, makes nothing.
    state.insert("class", QStringLiteral("QProcess"));
    EXPECT_FALSE(VLAudioUnitEntry::entryWithState(state));
}

TEST_F(EntryTest, AStateFromTheOtherByteOrderRestoresWithTheSwappedComponent)
{
    auto entry = VLAudioUnitEntry::createWithComponent(data(kStereoOnlyEffect));
    QVariantMap state = entry->state();
    QByteArray swapped = data(kStereoOnlyEffect);
    // Each 4-byte word is reversed on its own and the words keep their places: "xfua" becomes
    // "aufx". Reversing all 20 bytes at once would also change the order of the fields.
    for (int w = 0; w < 20; w += 4)
        std::reverse(swapped.begin() + w, swapped.begin() + w + 4);
    state.insert("Component", swapped);
    auto restored = std::make_shared<VLAudioUnitEntry>();
    ASSERT_TRUE(restored->setState(state));
    // The entry keeps the bytes that match the installed component, not the swapped ones it was
    // given, so its next state is written in the usual order.
    EXPECT_EQ(restored->component(), data(kStereoOnlyEffect));

    // A component that is not 20 bytes, or not data, or matches nothing either way: NO,
    // and nothing changes.
    for (const QVariant &bad : {QVariant(swapped.left(19)), QVariant(QString::fromLatin1(swapped)),
                                QVariant(QByteArray(20, 'z'))}) {
        // The text variant has the right characters but the wrong type. Twenty times 'z' reads the
        // same in both byte orders, so swapping cannot turn it into an installed component.
        state.insert("Component", bad);
        // The changed name shows a half-applied state: if the name were taken before the component
        // is checked, the entry would now be called "Other".
        state.insert("Name", QStringLiteral("Other"));
        EXPECT_FALSE(restored->setState(state));
        EXPECT_EQ(restored->name(), QStringLiteral("Stereo Only"));
    }
}

TEST_F(EntryTest, BypassChangesOnlyWhereItCan)
{
    int bypassChanged = 0;
    tokens.push_back(VLNotificationCenter::defaultCenter().addObserver(
        nullptr, QStringLiteral("bypassChanged"), nullptr, [&](const VLNotification &) { ++bypassChanged; }));

    // Outside a stream nothing changes.
    auto loose = VLAudioUnitEntry::createWithComponent(data(kDynamics));
    loose->setEnabled(false);
    EXPECT_TRUE(loose->enabled());

    auto effect = inStream(kDynamics);
    EXPECT_TRUE(effect->enabled());
    // Setting the present value must post nothing, so the count of 1 further down belongs to the
    // real change alone.
    effect->setEnabled(true);
    EXPECT_EQ(bypassChanged, 0) << "the value it already has";
    effect->setEnabled(false);
    EXPECT_FALSE(effect->enabled());
    EXPECT_EQ(bypassChanged, 1);
    EXPECT_EQ(effect->latency(), 0.0);
    EXPECT_FALSE(effect->state().value("Enabled").toBool());

    // The matrix mixer has no bypass: always enabled, never changed.
    auto mixer = VLMixerEntry::create();
    // The mixer joins a stream that is already open. It is bound, unlike the loose entry above, so
    // being outside a stream is not what keeps it enabled.
    ASSERT_TRUE(stream.addEntry(*mixer));
    mixer->setEnabled(false);
    EXPECT_TRUE(mixer->enabled());
    EXPECT_EQ(bypassChanged, 1);
}

TEST_F(EntryTest, AutomationRangesFollowEdits)
{
    struct Case {
        double start, end;          // an automation range before
        double cutStart, cutLength; // the cut
        double newStart, newEnd;    // after
    };
    // With a cut from 1 to 3 s, an edge at or after 3 moves back by 2, an edge between 1 and 3
    // lands on 1, and an earlier edge stays. The range 2 to 5 therefore becomes 1 to 3.
    const std::vector<Case> cases = {
        {0.5, 4.0, 1.0, 2.0, 0.5, 2.0},  // the cut falls inside: the end moves back
        {5.0, 6.0, 1.0, 2.0, 3.0, 4.0},  // after the cut: both move back
        {1.5, 2.5, 1.0, 2.0, 1.0, 1.0},  // inside the cut: both at its start
        {2.0, 5.0, 1.0, 2.0, 1.0, 3.0},  // starts inside, ends after
        {0.0, 2.0, 1.0, 2.0, 0.0, 1.0},  // ends inside
        {0.0, 0.5, 1.0, 2.0, 0.0, 0.5},  // before: unchanged
    };
    for (const Case &c : cases) {
        VLAudioUnitEntry entry;
        auto curve = std::make_shared<VLAutomationEntry>();
        // setStart takes a start and an end, while the VLRange built for the cut takes a start and
        // a length.
        curve->setStart(c.start, c.end);
        entry.addAutomationEntry(curve);
        entry.removeAutomationInRange(VLRange(c.cutStart, c.cutLength));
        EXPECT_DOUBLE_EQ(curve->range().start(), c.newStart) << c.start << "-" << c.end;
        EXPECT_DOUBLE_EQ(curve->range().end(), c.newEnd) << c.start << "-" << c.end;
    }

    VLAudioUnitEntry entry;
    // With no automation both ends read -1, a value that differs from a curve starting at 0.
    EXPECT_EQ(entry.automationStart(), -1.0);
    EXPECT_EQ(entry.automationEnd(), -1.0);
    auto a = std::make_shared<VLAutomationEntry>(), b = std::make_shared<VLAutomationEntry>();
    a->setStart(1.0, 3.0);
    b->setStart(2.0, 6.0);
    entry.addAutomationEntry(a);
    entry.addAutomationEntry(b);
    // The span covers both curves: the earlier start, 1 of 1 and 2, and the later end, 6 of 3 and
    // 6.
    EXPECT_EQ(entry.automationStart(), 1.0);
    EXPECT_EQ(entry.automationEnd(), 6.0);
    // Each edge is judged alone. The start of a at 1 s stays while its end goes from 3 to 0.5,
    // which leaves the end before the start; the start of b would be -0.5 and is held at 0.
    entry.shiftAutomationBy(-2.5, 2.0);   // edges at or after 2 s move, clamped at 0
    EXPECT_EQ(a->range().start(), 1.0);
    EXPECT_EQ(a->range().end(), 0.5);
    EXPECT_EQ(b->range().start(), 0.0);
    // After the shift b runs from 0 to 3.5 s. Placed at 10 s it would reach 13.5, so its end is
    // cut to 11.
    entry.moveAutomationToStart(10.0, -11.0);   // each keeps its length, up to 11 s
    EXPECT_EQ(a->range().start(), 10.0);
    EXPECT_EQ(b->range().end(), 11.0);
}

TEST_F(EntryTest, UserPresetsApplyAndBadOnesSayWhy)
{
    auto entry = inStream(kDynamics);
    entry->setValue(-30.0f, 0);
    QVariantMap preset = VLValue::toMap(entry->settings());
    // Moving the value away after the settings were taken makes sure that the -30 read later was
    // brought back by the preset.
    entry->setValue(-5.0f, 0);

    const QString folder = entry->presetFolder(0);
    EXPECT_EQ(folder, VLPaths::presetsDirectory() + QStringLiteral("/Zarvo/Dynamics Processor"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(VLPropertyList::writeToFile(preset, folder + QStringLiteral("/Deep Squash.aupreset")));
    ZarvoTest::writeFile(folder + QStringLiteral("/Broken.aupreset"), "not a property list");
    // The names are the file names without the suffix, in alphabetical order. The broken file is
    // listed too, so a name in this list does not promise that the preset loads.
    EXPECT_EQ(entry->presetNames(0), (QStringList{"Broken", "Deep Squash"}));

    EXPECT_TRUE(entry->setUserPreset(folder + QStringLiteral("/Deep Squash.aupreset")));
    EXPECT_EQ(entry->valueForParameter(0), -30.0f);
    EXPECT_EQ(entry->currentPresetName(), QStringLiteral("Deep Squash"));
    // No alert may be waiting here, or the count of one below would not prove that the broken
    // preset raised it.
    EXPECT_TRUE(alerts().empty());

    EXPECT_FALSE(entry->setUserPreset(folder + QStringLiteral("/Broken.aupreset")));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].messageText, QStringLiteral("The preset could not be loaded"));
    EXPECT_EQ(entry->valueForParameter(0), -30.0f) << "the unit keeps its state";

    // Index 1 is the first folder of the variable, where index 0 above gave the user's own
    // presets. The environment belongs to the whole process, so the variable is removed again
    // after the check.
    qputenv("XDG_DATA_DIRS", QByteArray("/opt/share:/usr/share"));
    EXPECT_EQ(VLAudioUnitEntry::presetLibraryFolder(1), QStringLiteral("/opt/share/Velmora/Presets"));
    qunsetenv("XDG_DATA_DIRS");
}

TEST_F(EntryTest, TheMenuListsEffectsByMakerInTitleOrder)
{
    ComponentRegistry &r = ComponentRegistry::shared();
    // The maker code 'Zmnu' is shared by these components, and the null factory is enough because
    // the menu is built without a working unit.
    const auto add = [&r](uint32_t type, uint32_t sub, const char *name) {
        r.registerComponent({type, sub, VLFourCC("Zmnu"), 0, 0}, QString::fromUtf8(name),
                            [](ComponentInstance *) -> AudioUnit * { return nullptr; });
    };
    add(kTypeEffect, VLFourCC("mdl1"), "Menu Maker: Echo");
    // The three Delay variants differ only in the bracketed channel suffix and become one item.
    // Its title keeps the space before the bracket, and its component is that of "(s)", which is
    // also the first one registered.
    add(kTypeEffect, VLFourCC("mdl2"), "Menu Maker: Delay (s)");
    add(kTypeEffect, VLFourCC("mdl3"), "Menu Maker: Delay (m)");
    add(kTypeEffect, VLFourCC("mdl4"), "Menu Maker: Delay (m->s)");
    // A name without ": ", or with two of them, gives no item in this maker's group. The mixer
    // below is missing from it because of its type, while the music effect is listed.
    add(kTypeEffect, VLFourCC("mdl5"), "No Separator");
    add(kTypeEffect, VLFourCC("mdl6"), "Menu Maker: Too: Many");
    add(kTypeMusicEffect, VLFourCC("mdl7"), "Menu Maker: Chorus");
    add(kTypeMixer, VLFourCC("mdl8"), "Menu Maker: Not An Effect");

    const auto menu = VLAudioUnitEntry::audioUnitsMenu();
    const auto group = std::find_if(menu.begin(), menu.end(), [](const auto &g) { return g.manufacturer == "Menu Maker"; });
    // The group is dereferenced next, so a missing one has to end the test here.
    ASSERT_NE(group, menu.end());
    QStringList titles;
    for (const auto &item : group->items)
        titles << item.title;
    EXPECT_EQ(titles, (QStringList{"Chorus", "Delay ", "Echo"}));
    EXPECT_EQ(group->items[1].component, data({kTypeEffect, VLFourCC("mdl2"), VLFourCC("Zmnu"), 0, 0}));
    // Strictly less, not less or equal: two groups whose makers differ only in case would fail as
    // well. Starting at 1 also lets an empty menu pass through without an index below zero.
    for (size_t i = 1; i < menu.size(); ++i)
        EXPECT_LT(QString::compare(menu[i - 1].manufacturer, menu[i].manufacturer, Qt::CaseInsensitive), 0);
}

TEST_F(EntryTest, ThePasteboardCarriesTheStateAsAPropertyList)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("/usr/bin/python3"));
    auto entry = inStream(kDynamics);
    QMimeData mime;
    entry->copyToPasteboard(mime);
    ASSERT_TRUE(mime.hasFormat(QStringLiteral("application/x-vlaudiounit")));
    EXPECT_EQ(VLAudioUnitEntry::stateFromPasteboard(mime), entry->state());
    // Another reader sees an XML property list with the 20-byte component.
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/pasted.plist");
    ZarvoTest::writeFile(path, mime.data(QStringLiteral("application/x-vlaudiounit")));
    // plistlib knows nothing of the program's own reader, so a mistake made alike in writing and
    // reading would still show here.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import plistlib, sys
s = plistlib.load(open(sys.argv[1], "rb"))
print(s["class"], len(s["Component"]), s["Component"][:4], s["Name"])
)"),
                                     {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed().toStdString(), "VLAudioUnitEntry 20 b'xfua' Dynamics Processor");
    QMimeData empty;
    EXPECT_TRUE(VLAudioUnitEntry::stateFromPasteboard(empty).isEmpty());
}

TEST_F(EntryTest, TheProbeFindsAStereoOnlyUnit)
{
    auto entry = inStream(kStereoOnlyEffect);
    EXPECT_TRUE(entry->setup());
    EXPECT_TRUE(entry->supportsStereoInput());
    EXPECT_TRUE(entry->supportsStereoOutput());
    EXPECT_FALSE(entry->supportsMonoInput());
    EXPECT_FALSE(entry->supportsMonoOutput());
    EXPECT_FALSE(entry->supportsMultichannelInput());
    EXPECT_FALSE(entry->supportsMultichannelOutput());
    EXPECT_FALSE(entry->supportsDoubleStream());
    // Whatever count is asked for, fewer, equal or more, the answer is the 2 channels this unit
    // can do.
    for (uint32_t wanted : {1u, 2u, 6u}) {
        EXPECT_EQ(entry->supportedInputChannels(wanted), 2u) << wanted;
        EXPECT_EQ(entry->supportedOutputChannels(wanted), 2u) << wanted;
    }
}

TEST_F(EntryTest, OutputTitlesFollowTheChannelCountOnlyWhenItChanges)
{
    auto entry = inStream(kDynamics);
    QVariantMap state = entry->state();
    // The titles enter through the state. A format with the same two channels must keep them; six
    // channels no longer fit, so numbered titles replace them and are what the next state carries.
    state.insert("OutputTitles", QStringList{"L", "R"});
    ASSERT_TRUE(entry->setState(state));
    entry->setOutputStreamFormat(VLAudioStreamDescription::descriptionWithRate(44100, 2));
    EXPECT_EQ(entry->outputChannelTitles(), (QStringList{"L", "R"}));
    entry->setOutputStreamFormat(VLAudioStreamDescription::descriptionWithRate(44100, 6));
    EXPECT_EQ(entry->outputChannelTitles(),
              (QStringList{"Output 1", "Output 2", "Output 3", "Output 4", "Output 5", "Output 6"}));
    EXPECT_EQ(entry->state().value("OutputTitles").toStringList().size(), 6);
}

TEST_F(EntryTest, TheGraphSideFailsAsTheStreamSays)
{
    // Without a graph: start answers NO without an error, stop and destroy YES, twice.
    VLStream bare;
    // A fresh error is null. Since start answers NO without filling it, a caller cannot rely on an
    // error being there after every NO.
    VLError error;
    EXPECT_FALSE(bare.start(&error));
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(bare.stop(&error));
    EXPECT_TRUE(bare.destroy() && bare.destroy());

    // A node that cannot be made leaves the entry unbound, with the action named.
    const ComponentDescription failing{kTypeEffect, VLFourCC("zfal"), VLFourCC("Ztst"), 0, 0};
    // The thrown value travels through the graph and comes out as the error's code, while the
    // action is built from the unit part of the name, "Fails".
    ComponentRegistry::shared().registerComponent(failing, QStringLiteral("Test Maker: Fails"),
                                                  [](ComponentInstance *) -> AudioUnit * { throw int32_t(-10875); });
    auto entry = VLAudioUnitEntry::createWithComponent(data(failing));
    ASSERT_TRUE(stream.create() && stream.open());
    EXPECT_FALSE(stream.addEntry(*entry, &error));
    EXPECT_EQ(entry->stream(), nullptr);
    EXPECT_EQ(error.action(), QStringLiteral("Adding Fails"));
    EXPECT_EQ(error.code(), -10875);

    // Removing a node the graph does not know still unbinds the entry.
    auto dynamics = inStream(kDynamics);
    ASSERT_EQ(dynamics->stream(), &stream);
    ASSERT_TRUE(stream.removeEntry(*dynamics));
    // The entry was removed a line earlier, so this second removal answers NO; what counts is that
    // its stream pointer is still null afterwards.
    EXPECT_FALSE(stream.removeEntry(*dynamics, &error));
    EXPECT_EQ(dynamics->stream(), nullptr);
    EXPECT_FALSE(dynamics->removeFromStream());
    // The stream's graph goes: entries still in it are unbound, not left pointing at it.
    auto mixer = VLMixerEntry::create();
    // The mixer is deliberately left in the stream, so that destroy has an entry to unbind. Both
    // its stream and its unit must read null then, since the graph that held the unit is gone.
    ASSERT_TRUE(stream.addEntry(*mixer));
    ASSERT_TRUE(stream.destroy());
    EXPECT_EQ(mixer->stream(), nullptr);
    EXPECT_EQ(mixer->audioUnit(), nullptr);
}

} // namespace

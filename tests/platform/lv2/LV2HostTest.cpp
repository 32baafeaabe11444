// The LV2 provider against the installed plug-ins, with lv2info and python as the
// independent readers of what a plug-in is and what its 20 bytes must be.
#include "LV2TestSupport.h"
#include "ZarvoTest.h"
#include "audiounit/AUBase.h"
#include "audiounit/ComponentRegistry.h"
#include "lv2/LV2Host.h"
#include "lv2/LV2Unit.h"

#include "VLValue.h"

#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

using namespace platform::audiounit;
using namespace platform::lv2;
using namespace LV2Test;

namespace {

// An opened unit, closed at the end of the scope.
struct OpenUnit {
    // Looks the component up by description and opens it at once. The initialisers of unit and
    // status run before this body, so a failed lookup leaves unit null and status at
    // kComponentNotFoundErr, and a test has one status to assert for both kinds of failure before
    // it touches unit.
    explicit OpenUnit(const ComponentDescription &d)
    {
        Component *c = ComponentRegistry::shared().findNextComponent(nullptr, d);
        if (c)
            status = ComponentRegistry::shared().openInstance(c, &unit);
    }
    ~OpenUnit() { ComponentRegistry::shared().closeInstance(unit); }
    LV2Unit *lv2() const { return dynamic_cast<LV2Unit *>(unit); }
    AudioUnit *unit = nullptr;
    OSStatus status = kComponentNotFoundErr;
};

// Finds the description from the URI with false as second argument, while the fat1 case passes
// true itself; fat1 is also the one row listed as kTypeMusicEffect in the registration test.
ComponentDescription effect(const char *uri)
{
    return descriptionForURI(uri, false);
}

// lv2info's control ports of a plug-in: index -> {name, minimum, maximum, default}.
struct LV2InfoPort {
    QString name;
    // A value that lv2info does not print for a port stays 0.
    double minimum = 0, maximum = 0, defaultValue = 0;
    bool input = false;
};
struct LV2Info {
    QString name, author;
    std::map<int, LV2InfoPort> controls;
};

// Parses the text in one pass as a small state machine: port is -1 until the first "Port N:"
// header, and the lines after a header fill current until the next header stores it. If the tool
// prints nothing, the result is empty and the comparisons in the calling test fail.
LV2Info lv2info(const char *uri)
{
    LV2Info info;
    const auto r = ZarvoTest::run(QStringLiteral("lv2info"), {QString::fromUtf8(uri)});
    int port = -1;
    bool control = false, input = false;
    LV2InfoPort current;
    // Stores the port just finished, but only if a ControlPort line was seen, so audio and other
    // ports leave gaps in the map's indices. The reset runs in either case, so that one port's
    // range or direction can't leak into the next. At the first header port is still -1 and
    // nothing is stored.
    const auto flush = [&] {
        if (port >= 0 && control) {
            current.input = input;
            info.controls[port] = current;
        }
        current = {};
        control = input = false;
    };
    for (const QString &raw : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        static const QRegularExpression portLine(QStringLiteral("^Port (\\d+):$"));
        if (const auto m = portLine.match(line); m.hasMatch()) {
            // The previous port must be stored before port takes the new index, or its values
            // would go in under the wrong key.
            flush();
            port = m.captured(1).toInt();
            continue;
        }
        const auto value = [&](const char *key) { return line.mid(int(qstrlen(key))).trimmed(); };
        // "Name:" occurs both for the plug-in and for each port, and only the position tells them
        // apart: before the first header it is the plug-in's, after it the current port's.
        if (port < 0 && line.startsWith(QLatin1String("Name:")))
            info.name = value("Name:");
        else if (port < 0 && line.startsWith(QLatin1String("Author:")))
            info.author = value("Author:");
        else if (line.contains(QLatin1String("lv2core#ControlPort")))
            control = true;
        else if (line.contains(QLatin1String("lv2core#InputPort")))
            input = true;
        else if (port >= 0 && line.startsWith(QLatin1String("Name:")))
            current.name = value("Name:");
        else if (line.startsWith(QLatin1String("Minimum:")))
            current.minimum = value("Minimum:").toDouble();
        else if (line.startsWith(QLatin1String("Maximum:")))
            current.maximum = value("Maximum:").toDouble();
        else if (line.startsWith(QLatin1String("Default:")))
            current.defaultValue = value("Default:").toDouble();
    }
    // No header follows the last port, so it has to be stored here.
    flush();
    return info;
}

// python's FNV-1a of each URI, as (subtype, manufacturer).
std::vector<std::pair<uint32_t, uint32_t>> pythonHalves(const QStringList &uris)
{
    // Python's integers don't overflow, so the mask after each multiplication reproduces the
    // wrap-around of a 64-bit unsigned hash. The high 32 bits are printed first, as the subtype,
    // and the low 32 bits second, as the manufacturer.
    const auto r = ZarvoTest::python(QStringLiteral(
        "import sys\n"
        "for u in sys.argv[1:]:\n"
        "    h = 0xcbf29ce484222325\n"
        "    for b in u.encode():\n"
        "        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff\n"
        "    print(h >> 32, h & 0xffffffff)\n"), uris);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const QByteArray &line : r.out.split('\n')) {
        const auto parts = line.split(' ');
        // The newline at the end of the output yields an empty last piece, which has one part and
        // is dropped here. If python fails the list comes out short, which is why callers assert
        // its size before indexing.
        if (parts.size() == 2)
            out.emplace_back(parts[0].toUInt(), parts[1].toUInt());
    }
    return out;
}

// The peak of what a unit makes of `frames` frames of a constant, in slices of 256.
float peakOfConstant(AudioUnit &unit, float value, uint32_t frames)
{
    // The lambda captures nothing and gets the constant through ref, which points at the value
    // parameter.
    RenderCallbackStruct constant{[](void *ref, uint32_t *, const TimeStamp *, uint32_t, uint32_t n,
                                     AudioBufferList *io) -> OSStatus {
                                      std::fill_n(io->channel(0), n, *static_cast<float *>(ref));
                                      return kNoErr;
                                  },
                                  &value};
    EXPECT_EQ(unit.setProperty(kPropertySetRenderCallback, kScopeInput, 0, constant), kNoErr);
    std::vector<float> out(256);
    float peak = 0;
    TimeStamp ts;
    ts.flags = kTimeStampSampleTimeValid;
    for (uint32_t done = 0; done < frames; done += 256) {
        // The buffer list is built anew for each slice, so every render starts from the full 256
        // frames of out whatever the previous one did to the list.
        AudioBuffer buffer{1, 256 * sizeof(float), out.data()};
        AudioBufferList list{1, &buffer};
        uint32_t flags = 0;
        EXPECT_EQ(unit.render(&flags, ts, 0, 256, list), kNoErr);
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        // Sample time advances by the slice length, so the unit sees one continuous stream and not
        // the same slice again.
        ts.sampleTime += 256;
    }
    return peak;
}

class LV2HostTest : public ::testing::Test {
protected:
    void SetUp() override { LV2_REQUIRE_BUNDLES(); }
};

} // namespace

TEST_F(LV2HostTest, RegistersWhatLV2InfoDescribes)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("lv2info"), QStringLiteral("/usr/bin/python3"));
    struct Row {
        const char *uri;
        uint32_t type;
    };
    const std::vector<Row> rows = {{kSwhAmp, kTypeEffect}, {kEgAmp, kTypeEffect}, {kEgParams, kTypeEffect},
                                   {kNoDelay, kTypeEffect}, {kFat1, kTypeMusicEffect}};
    QStringList uris;
    for (const Row &row : rows)
        uris << QString::fromUtf8(row.uri);
    const auto halves = pythonHalves(uris);
    // Stops before halves[i] is read below; the output lines are in the order of the URIs, so
    // index i means the same plug-in in both lists.
    ASSERT_EQ(halves.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].uri);
        const ComponentDescription d{rows[i].type, halves[i].first, halves[i].second, 0, 0};
        Component *c = ComponentRegistry::shared().findNextComponent(nullptr, d);
        ASSERT_TRUE(c) << "registered under python's FNV-1a halves and its type";
        EXPECT_EQ(uriForDescription(d), QByteArray(rows[i].uri));
        const LV2Info oracle = lv2info(rows[i].uri);
        // The registered name has the form "author: name", with "LV2" standing in for the author
        // when lv2info shows none.
        EXPECT_EQ(c->name(), (oracle.author.isEmpty() ? QStringLiteral("LV2") : oracle.author) + QStringLiteral(": ") + oracle.name);

        OpenUnit open(d);
        ASSERT_EQ(open.status, kNoErr);
        PropertyValue list;
        ASSERT_EQ(open.unit->getProperty(kPropertyParameterList, kScopeGlobal, 0, list), kNoErr);
        const auto ids = std::get<std::vector<uint32_t>>(list);
        // Equal counts, together with the lookup of each id below, show that the parameter list
        // has neither extra ports nor missing ones. The ids are the LV2 port indices themselves,
        // not positions in the list.
        ASSERT_EQ(ids.size(), oracle.controls.size());
        for (uint32_t id : ids) {
            // This has to be an ASSERT, since at() on the next line throws for an index that is
            // not in the map.
            ASSERT_TRUE(oracle.controls.count(int(id))) << "port " << id;
            const LV2InfoPort &port = oracle.controls.at(int(id));
            PropertyValue v;
            ASSERT_EQ(open.unit->getProperty(kPropertyParameterInfo, kScopeGlobal, id, v), kNoErr);
            const auto info = std::get<ParameterInfo>(v);
            EXPECT_EQ(info.name, port.name);
            // The oracle's numbers were parsed as doubles, while parameters are floats, so they
            // are narrowed before comparing.
            EXPECT_FLOAT_EQ(info.minValue, float(port.minimum)) << port.name.toStdString();
            EXPECT_FLOAT_EQ(info.maxValue, float(port.maximum)) << port.name.toStdString();
            // Only an input has a default to start from. For an output the test checks both the
            // missing writable flag and that setParameter really refuses.
            if (port.input) {
                EXPECT_FLOAT_EQ(info.defaultValue, float(port.defaultValue)) << port.name.toStdString();
                float value = -1;
                EXPECT_EQ(open.unit->getParameter(id, kScopeGlobal, 0, value), kNoErr);
                EXPECT_FLOAT_EQ(value, float(port.defaultValue)) << "starts at its default";
            } else {
                EXPECT_EQ(info.flags & kParameterFlagIsWritable, 0u) << "an output is read-only";
                EXPECT_NE(open.unit->setParameter(id, kScopeGlobal, 0, 1.0f, 0), kNoErr);
            }
        }
    }
}

TEST_F(LV2HostTest, TheSameBytesInAnotherProcess)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("/usr/bin/python3"));
    // The halves depend on the URI alone: python, another process, computes the same.
    const auto halves = pythonHalves({QString::fromUtf8(kSwhAmp)});
    ASSERT_EQ(halves.size(), 1u);
    // Goes through descriptionForURI, the same route the other tests use to open units, so a
    // change in the hash or in the order of its halves shows up here.
    const ComponentDescription d = effect(kSwhAmp);
    EXPECT_EQ(d.componentSubType, halves[0].first);
    EXPECT_EQ(d.componentManufacturer, halves[0].second);
    EXPECT_EQ(fnv1a64(QByteArray()), 0xcbf29ce484222325ull) << "the offset basis for nothing";
}

TEST_F(LV2HostTest, LatencyBypassPresetsAndState)
{
    struct Case {
        const char *name;
        // Each case is a void lambda, so a failing ASSERT leaves that case alone and the loop at
        // the end still runs the rest. They capture initialized and classInfo by reference, which
        // works because they run within this test body.
        std::function<void()> run;
    };
    // Sets the same format on input and output before initialize. The rate of 44100 is what the
    // latency case relies on when it turns frames into seconds.
    const auto initialized = [](AudioUnit &unit, uint32_t channels) {
        VLAudioStreamDescription format = VLAudioStreamDescription::descriptionWithRate(44100, channels);
        EXPECT_EQ(unit.setProperty(kPropertyStreamFormat, kScopeInput, 0, format), kNoErr);
        EXPECT_EQ(unit.setProperty(kPropertyStreamFormat, kScopeOutput, 0, format), kNoErr);
        EXPECT_EQ(unit.initialize(), kNoErr);
    };
    // Reads the unit's saved state as a map. The cases use it both to look at values and as
    // something to edit and hand back through the same property.
    const auto classInfo = [](AudioUnit &unit) {
        PropertyValue v;
        EXPECT_EQ(unit.getProperty(kPropertyClassInfo, kScopeGlobal, 0, v), kNoErr);
        return VLValue::toMap(std::get<QVariant>(v));
    };
    const std::vector<Case> cases = {
        {"nodelay reports its delay as latency after a silent slice",
         [&] {
             OpenUnit open(effect(kNoDelay));
             ASSERT_EQ(open.status, kNoErr);
             ASSERT_EQ(open.unit->setParameter(0, kScopeGlobal, 0, 441.0f, 0), kNoErr);
             initialized(*open.unit, 1);
             PropertyValue v;
             ASSERT_EQ(open.unit->getProperty(kPropertyLatency, kScopeGlobal, 0, v), kNoErr);
             // 441 frames at 44100 Hz are 0.01 s. The test renders nothing itself, so the latency
             // must already be known once initialize returns.
             EXPECT_DOUBLE_EQ(std::get<double>(v), 0.01);
         }},
        {"the limiter's enabled port is the bypass: bypassed, 1.5 passes unlimited",
         [&] {
             // Each pass opens a fresh instance, so nothing the limiter holds from one run can
             // affect the other. The loop variable is a uint32_t because its type decides what the
             // property value holds.
             for (const uint32_t bypass : {0u, 1u}) {
                 OpenUnit open(effect("http://gareus.org/oss/lv2/dpl#mono"));
                 ASSERT_EQ(open.status, kNoErr);
                 ASSERT_EQ(open.unit->setProperty(kPropertyBypassEffect, kScopeGlobal, 0, bypass), kNoErr);
                 initialized(*open.unit, 1);
                 // The input of 1.5 lies above full scale, so the two outcomes can't be confused:
                 // bypassed, the peak is exactly 1.5; limited, it must not exceed 1.0.
                 const float peak = peakOfConstant(*open.unit, 1.5f, 8192);
                 if (bypass)
                     EXPECT_FLOAT_EQ(peak, 1.5f);
                 else
                     EXPECT_LE(peak, 1.0f);
             }
         }},
        {"fat1's two presets by label apply the values their file gives",
         [&] {
             OpenUnit open(descriptionForURI(kFat1, true));
             ASSERT_EQ(open.status, kNoErr);
             PropertyValue v;
             ASSERT_EQ(open.unit->getProperty(kPropertyFactoryPresets, kScopeGlobal, 0, v), kNoErr);
             const auto presets = std::get<std::vector<Preset>>(v);
             ASSERT_EQ(presets.size(), 2u);
             EXPECT_EQ(presets[0].presetName, QStringLiteral("Live"));
             EXPECT_EQ(presets[1].presetName, QStringLiteral("Slightly Corrected"));
             // The preset is applied without initializing the unit, and its effect is read back
             // from the "controls" map of the class info, which is keyed by names such as "corr"
             // rather than by port index.
             ASSERT_EQ(open.unit->setProperty(kPropertyPresentPreset, kScopeGlobal, 0, presets[0]), kNoErr);
             const QVariantMap controls = VLValue::toMap(classInfo(*open.unit).value(QStringLiteral("controls")));
             EXPECT_FLOAT_EQ(float(VLValue::toDouble(controls.value(QStringLiteral("corr")))), 0.83999997f);
             EXPECT_FLOAT_EQ(float(VLValue::toDouble(controls.value(QStringLiteral("fastmode")))), 1.0f);
             EXPECT_FLOAT_EQ(float(VLValue::toDouble(controls.value(QStringLiteral("filter")))), 0.03347345f);
         }},
        {"eg-params' own state goes out in the class info and back into another instance",
         [&] {
             OpenUnit a(effect(kEgParams)), b(effect(kEgParams));
             ASSERT_EQ(a.status, kNoErr);
             ASSERT_EQ(b.status, kNoErr);
             initialized(*a.unit, 1);
             QVariantMap state = classInfo(*a.unit);
             QString text = VLValue::toString(state.value(QStringLiteral("state")));
             ASSERT_TRUE(text.contains(QLatin1String("eg-params#int"))) << text.toStdString();
             // The plug-in's int parameter starts at 0: give it 7 through the text.
             static const QRegularExpression intValue(QStringLiteral("(eg-params#int>?\\s+)\"?0\"?"));
             // QString::replace does nothing when the pattern is not found, so without this check
             // a change in the text's layout would send the unedited 0 to the second instance. The
             // pattern accepts the value with or without quotes.
             ASSERT_TRUE(text.contains(intValue)) << text.toStdString();
             // The first group keeps the key and its spacing, so "eg-params#int> 0" ends up with 7
             // as its value. As 7 differs from the starting 0, a restore that did nothing would
             // fail the last check.
             text.replace(intValue, QStringLiteral("\\1 7"));
             state.insert(QStringLiteral("state"), text);
             initialized(*b.unit, 1);
             ASSERT_EQ(b.unit->setProperty(kPropertyClassInfo, kScopeGlobal, 0, QVariant(state)), kNoErr);
             const QString back = VLValue::toString(classInfo(*b.unit).value(QStringLiteral("state")));
             EXPECT_TRUE(back.contains(QRegularExpression(QStringLiteral("eg-params#int>?\\s+\"?7\"?"))))
                 << back.toStdString();
         }},
        {"another plug-in's state is refused, changing nothing",
         [&] {
             OpenUnit amp(effect(kSwhAmp)), params(effect(kEgParams));
             ASSERT_EQ(amp.status, kNoErr);
             // A value set beforehand gives the final check something to lose: a refused state
             // must leave the gain at -6.
             ASSERT_EQ(amp.unit->setParameter(0, kScopeGlobal, 0, -6.0f, 0), kNoErr);
             QVariantMap foreign = classInfo(*params.unit);
             EXPECT_EQ(amp.unit->setProperty(kPropertyClassInfo, kScopeGlobal, 0, QVariant(foreign)),
                       kInvalidPropertyValueErr);
             // Even with the amp's own words: the URI is not the amp's.
             const QVariantMap own = classInfo(*amp.unit);
             // The second attempt makes type, subtype and manufacturer match the amp's, so the
             // refusal has to come from something else in the state.
             for (const char *key : {"type", "subtype", "manufacturer"})
                 foreign.insert(QLatin1String(key), own.value(QLatin1String(key)));
             EXPECT_EQ(amp.unit->setProperty(kPropertyClassInfo, kScopeGlobal, 0, QVariant(foreign)),
                       kInvalidPropertyValueErr);
             // Starts at 0, so a getParameter that wrote nothing would fail the comparison. -6 is
             // exact in a float, which allows the plain equality.
             float gain = 0;
             amp.unit->getParameter(0, kScopeGlobal, 0, gain);
             EXPECT_EQ(gain, -6.0f);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

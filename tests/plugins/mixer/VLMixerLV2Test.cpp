// The mixer's LV2 export as other hosts see it: lv2_validate, lv2info, and lv2apply on
// 4-channel float WAVEs (stereo, 2 buses) against numpy's float32 evaluation of the combine
// table.
#include "ZarvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Checks the built LV2 bundle from outside, by running command line tools on it. Before each test
// the fixture links the bundle into a fresh folder and points LV2_PATH there, so the plugin URIs
// resolve to this build. One test validates the Turtle files and compares the listed ports with a
// fixed order. The other renders one generated WAVE once per parameter row, then hands all the
// outputs to a single Python run that recomputes and compares them.
class MixerLV2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle = ZarvoTest::builtPath("vlmixer-bundle");
        // A fatal failure in SetUp makes gtest skip the test body, so a missing build is reported
        // once, here.
        ASSERT_TRUE(QFileInfo(bundle + "/vlmixer.so").isFile()) << bundle.toStdString();
        // lilv finds the bundle through a folder that holds it alone.
        path = ZarvoTest::makeTempDir("lv2");
        QFile::link(bundle, path + "/vlmixer.lv2");
        qputenv("LV2_PATH", QFile::encodeName(path));
        // A second folder keeps the WAVEs out of the LV2 search path.
        dir = ZarvoTest::makeTempDir("mix");
    }
    QString bundle, path, dir;
};

} // namespace

TEST_F(MixerLV2Test, ValidatesAndListsItsPorts)
{
    ZARVO_REQUIRE_TOOL("lv2_validate", "sord_validate", "lv2info");
    const auto valid = ZarvoTest::run("lv2_validate", {bundle + "/manifest.ttl", bundle + "/vlmixer.ttl"});
    EXPECT_EQ(valid.exitCode, 0) << valid.out.toStdString() << valid.err.toStdString();
    EXPECT_TRUE(valid.out.contains("Found 0 errors")) << valid.out.toStdString();
    const auto info = ZarvoTest::run("lv2info", {"urn:velmora:vlmixer:stereo:4"});
    ASSERT_EQ(info.exitCode, 0);
    QStringList symbols;
    // Dropping the 7 characters of "Symbol:" leaves the bare name, in the order lv2info prints the
    // ports.
    for (const QByteArray &line : info.out.split('\n'))
        if (line.trimmed().startsWith("Symbol:"))
            symbols << QString::fromUtf8(line.trimmed().mid(7).trimmed());
    // Four stereo buses give 4 * 2 = 8 inputs. Bus 0 has no strength or type port, so those pairs
    // start at 1.
    EXPECT_EQ(symbols, QStringList({"in_0_0", "in_0_1", "in_1_0", "in_1_1", "in_2_0", "in_2_1", "in_3_0", "in_3_1",
                                    "out_0", "out_1", "master", "strength_1", "type_1", "strength_2", "type_2",
                                    "strength_3", "type_3"}));
    EXPECT_TRUE(info.out.contains("inPlaceBroken"));
}

TEST_F(MixerLV2Test, LV2ApplyMatchesNumpysFloat32Table)
{
    ZARVO_REQUIRE_TOOL("sox", "lv2apply");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy", "soundfile");
    // Channels 0-1 the mix, 2-3 the bus: sines and noise, with zeros in the bus (Duck keeps
    // the mix there) from the trim's pad.
    const QString in = dir + "/in.wav";
    const auto made = ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "4", "-e", "floating-point", "-b", "32", in,
                                             "synth", "0.2", "sine", "440", "sine", "550", "noise", "sine", "700",
                                             "vol", "0.7", "pad", "0", "0.05"});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    struct Row {
        double strength, type, master;
    };
    std::vector<Row> rows;
    // 4 types by 4 strengths make 16 rows, and the three below bring it to 19. Strength -1 reaches
    // beyond a plain blend: Duck then gives -bus + 2 * mix, so bus 0.4 over mix 0.2 comes to 0.
    for (double type : {0.0, 1.0, 2.0, 3.0})
        for (double strength : {0.0, 0.5, 1.0, -1.0})
            rows.push_back({strength, type, 1.0});
    // The script's int() cuts 2.9 down to 2, so rounding to 3 in the plugin would show as a
    // mismatch.
    rows.push_back({0.5, 2.9, 1.0});   // Duck
    rows.push_back({0.5, 7.0, 1.0});   // nothing
    rows.push_back({0.5, 0.0, 0.25});  // the master gain
    QStringList outputs;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString out = dir + QStringLiteral("/out%1.wav").arg(i);
        const auto r = ZarvoTest::run("lv2apply", {"-i", in, "-o", out, "-c", "strength_1",
                                                   QString::number(rows[i].strength), "-c", "type_1",
                                                   QString::number(rows[i].type), "-c", "master",
                                                   QString::number(rows[i].master), "urn:velmora:vlmixer:stereo:2"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Four entries per row, which the script walks in steps of 4; adding a field here means
        // changing its stride and indices too.
        outputs << out << QString::number(rows[i].strength) << QString::number(rows[i].type)
                << QString::number(rows[i].master);
    }
    // Each row: the largest distance in ulps between lv2apply's output and the table.
    const auto r = ZarvoTest::python(QStringLiteral(
        "import sys, numpy as np, soundfile as sf\n"
        "x, _ = sf.read(sys.argv[1], dtype='float32')\n"
        "mix, bus = x[:, 0:2], x[:, 2:4]\n"
        "a = sys.argv[2:]\n"
        "for i in range(0, len(a), 4):\n"
        "    y, _ = sf.read(a[i], dtype='float32')\n"
        "    g, t, m = np.float32(a[i + 1]), int(float(a[i + 2])), np.float32(a[i + 3])\n"
        "    if t == 0: e = bus * g + mix\n"
        "    elif t == 1: e = bus * -g + mix\n"
        "    elif t == 2: e = np.where(bus != 0, g * bus + (np.float32(1) - g) * mix, mix)\n"
        "    elif t == 3: e = mix * (bus * g)\n"
        "    else: e = mix.copy()\n"
        "    e = (e * m).astype(np.float32)\n"
        "    ulps = np.abs(e.view(np.int32).astype(np.int64) - y.view(np.int32).astype(np.int64))\n"
        "    print(y.shape == e.shape, int(ulps.max()))\n"), QStringList{in} + outputs);
    // Outputs of another length normally fail here, since numpy's subtraction raises before the
    // line is printed.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Without the trim, the last newline would yield an extra empty entry and upset the count
    // below.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(size_t(lines.size()), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "strength " << rows[i].strength << ", type " << rows[i].type << ", master "
                                        << rows[i].master);
        const QList<QByteArray> parts = lines[int(i)].split(' ');
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[0], "True");
        // Neighbouring floats of one sign have bit patterns that differ by 1 as integers, so 1
        // admits only the next representable value.
        EXPECT_LE(parts[1].toInt(), 1) << "within 1 ulp";
    }
}

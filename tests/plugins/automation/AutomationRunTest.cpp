// The bundles against a real Zarvo, started offscreen with sox-made files in its list:
// one chain through six bundles, each step on the entries the last one made, checked with
// the independent tools; and Extract at Thresholds on tones between silences.
#include "ZarvoTest.h"

#include "VLPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cmath>

namespace {

class ZarvoRunning {
public:
    explicit ZarvoRunning(const QStringList &files)
    {
        // A list of these files only: the tree an earlier Zarvo of this HOME saved stays out.
        QFile::remove(VLPaths::defaultsFile());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZARVO_AUDIO_API"), QStringLiteral("null"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(ZarvoTest::builtPath("zarvo"), files);
        // Its socket first: a runner finding none would start a Zarvo of its own.
        const QString socket = VLPaths::privateRuntimeDirectory() + QStringLiteral("/Zarvo.script");
        for (int i = 0; i < 600 && !QFileInfo::exists(socket); ++i)
            QThread::msleep(100);
        for (int i = 0; i < 300; ++i) {
            const auto names = script("tell application \"Zarvo\"\nget name of entries\nend tell\n");
            if (names.exitCode == 0 && names.out.count('\n') >= files.size())
                return;
            QThread::msleep(200);
        }
        ADD_FAILURE() << "Zarvo did not list the files";
    }
    ~ZarvoRunning()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
    }
    static ZarvoTest::ProcessResult script(const QByteArray &text)
    {
        return ZarvoTest::run(ZarvoTest::builtPath("zarvo-script"), {QStringLiteral("-")}, text);
    }

private:
    QProcess m_process;
};

QStringList makeTones(const QString &folder, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/tone%1.wav").arg(i);
        const auto made = ZarvoTest::run(QStringLiteral("sox"),
                                         {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                          QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                          QStringLiteral("16"), path, QStringLiteral("synth"), QStringLiteral("1"),
                                          QStringLiteral("sine"), QString::number(300 + 100 * i), QStringLiteral("gain"),
                                          QStringLiteral("-6")});
        EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
        paths << path;
    }
    return paths;
}

QString chainFile(const QString &folder, const QString &aiff, const QString &ogg)
{
    const QString path = folder + QStringLiteral("/steps.plist");
    ZarvoTest::writeFile(path, QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<array>
  <dict><key>bundle</key><string>ConvertFormatAction</string><key>parameters</key><dict>
    <key>source</key><integer>0</integer><key>format</key><string>AIFF</string>
    <key>toNewFile</key><true/><key>addToList</key><true/><key>directory</key><string>%1</string></dict></dict>
  <dict><key>bundle</key><string>RenameAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>expression</key><string>kit_/Name/./Extension/</string></dict></dict>
  <dict><key>bundle</key><string>MakeLabelsAtTempoAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>tempo</key><real>120</real><key>beat</key><integer>4</integer></dict></dict>
  <dict><key>bundle</key><string>ConvertRangeAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>depth</key><integer>16</integer></dict></dict>
  <dict><key>bundle</key><string>SetPropertyAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>key</key><string>meta name</string><key>value</key><string>Kit "A"</string></dict></dict>
  <dict><key>bundle</key><string>ExportAsOggVorbisAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>addToList</key><false/><key>directory</key><string>%2</string></dict></dict>
</array>
</plist>
)")
                                   .arg(aiff, ogg)
                                   .toUtf8());
    return path;
}

TEST(AutomationRunTest, ChainThroughSixBundles)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("sox"), QStringLiteral("soxi"),
                                                     QStringLiteral("sndfile-info"), QStringLiteral("ffprobe"),
                                                     QStringLiteral("ogginfo")}));
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("chain"));
    const QStringList sources = makeTones(folder, 6);
    const QString aiff = folder + QStringLiteral("/aiff");
    const QString ogg = folder + QStringLiteral("/ogg");
    QDir().mkpath(aiff);
    QDir().mkpath(ogg);
    ZarvoRunning zarvo(sources);

    const auto run = ZarvoTest::run(ZarvoTest::builtPath("zarvo-automation"),
                                    {QStringLiteral("chain"), chainFile(folder, aiff, ogg)});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const QString renamed = aiff + QStringLiteral("/kit_tone%1.aif").arg(i);
        ASSERT_TRUE(QFileInfo::exists(renamed)) << QDir(aiff).entryList().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(aiff + QStringLiteral("/tone%1.aif").arg(i)));
        EXPECT_EQ(ZarvoTest::soxi(QStringLiteral("-t"), renamed), QStringLiteral("aiff"));
        EXPECT_EQ(ZarvoTest::soxi(QStringLiteral("-b"), renamed), QStringLiteral("16"));
        // The samples are the source's; the range step dithers (Type II, its default) even at
        // the file's own depth, which moves a sample by one step at most.
        const auto source = ZarvoTest::soxDecoded(sources[i], 2);
        const auto converted = ZarvoTest::soxDecoded(renamed, 2);
        ASSERT_EQ(converted.size(), 2u);
        ASSERT_EQ(converted[0].size(), source[0].size());
        double worst = 0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t f = 0; f < source[c].size(); ++f)
                worst = std::max(worst, double(std::abs(converted[c][f] - source[c][f])));
        EXPECT_LE(worst, 1.0 / 32768);
        const auto info = ZarvoTest::run(QStringLiteral("sndfile-info"), {renamed});
        EXPECT_TRUE(info.out.contains("MARK")) << info.out.toStdString();
        const auto title = ZarvoTest::run(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("format_tags=title"), QStringLiteral("-of"),
                                           QStringLiteral("default=nw=1:nk=1"), renamed});
        EXPECT_EQ(title.out.trimmed(), QByteArray("Kit \"A\""));
        const QString vorbis = ogg + QStringLiteral("/kit_tone%1.ogg").arg(i);
        ASSERT_TRUE(QFileInfo::exists(vorbis)) << QDir(ogg).entryList().join(QLatin1Char(' ')).toStdString();
        const auto check = ZarvoTest::run(QStringLiteral("ogginfo"), {vorbis});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
        EXPECT_EQ(ZarvoTest::soxi(QStringLiteral("-s"), vorbis), QStringLiteral("44100"));
    }
    // The chain's output: the entries the last step made, by name.
    EXPECT_EQ(run.out.count('\n'), 6) << run.out.toStdString();
}

TEST(AutomationRunTest, ExtractAtThresholdsMakesOneFilePerTone)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPythonModules({QStringLiteral("numpy"), QStringLiteral("soundfile")}));
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("extract"));
    const QString tones = folder + QStringLiteral("/tones.wav");
    // Five tones of 0.3 s, each followed by 0.5 s of silence.
    const auto made = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy as np, soundfile as sf
rate = 44100
parts = []
for i in range(5):
    t = np.arange(int(0.3 * rate)) / rate
    parts.append(0.5 * np.sin(2 * np.pi * (300 + 100 * i) * t))
    parts.append(np.zeros(int(0.5 * rate)))
sf.write(sys.argv[1], np.concatenate(parts), rate, subtype='PCM_16')
)"),
                                        {tones});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString out = folder + QStringLiteral("/pieces");
    QDir().mkpath(out);
    ZarvoRunning zarvo({tones});
    const auto run = ZarvoTest::run(ZarvoTest::builtPath("zarvo-automation"),
                                    {QStringLiteral("run"), QStringLiteral("ExtractAtThresholdsAction"),
                                     QStringLiteral("-p"), QStringLiteral("source=0"), QStringLiteral("-p"),
                                     QStringLiteral("directory=") + out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 5) << QDir(out).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(run.out.count('\n'), 5) << run.out.toStdString();
}

} // namespace

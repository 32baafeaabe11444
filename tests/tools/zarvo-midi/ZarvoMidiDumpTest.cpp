// zarvo-midi's dumps as a user runs them: two programs over loopbacks wired as a computer and
// a sampler, the file that comes back read by numpy (soundfile) against sox's original.
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>

namespace {

class ZarvoMidiDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
        dir = ZarvoTest::makeTempDir(QStringLiteral("dump"));
        for (const char *side : {"computer", "sampler"}) {
            const QString runtime = dir + QLatin1Char('/') + QLatin1String(side);
            ASSERT_TRUE(QDir().mkpath(runtime));
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    // The environment of one side: its own runtime folder (its socket) and endpoints.
    QProcessEnvironment side(const QString &name, const QString &endpoints)
    {
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".endpoints");
        ZarvoTest::writeFile(file, endpoints.toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZARVO_MIDI_API"), QStringLiteral("loopback"));
        env.insert(QStringLiteral("ZARVO_MIDI_LOOPBACK"), file);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QLatin1Char('/') + name);
        return env;
    }
    QString socketOf(const QString &name) { return dir + QLatin1Char('/') + name + QStringLiteral("/Velmora/midi-loopback"); }

    QString dir;
};

} // namespace

TEST_F(ZarvoMidiDumpTest, ASoxSineSentByOneProgramIsWrittenByTheOther)
{
    const QString source = dir + QStringLiteral("/sine.wav");
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                    QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                                    QStringLiteral("1"), source, QStringLiteral("synth"),
                                                    QStringLiteral("0.05"), QStringLiteral("sine"),
                                                    QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.9")})
                  .exitCode,
              0);
    const QString received = dir + QStringLiteral("/received.wav");

    QProcess sampler;
    sampler.setProcessEnvironment(side(QStringLiteral("sampler"), QStringLiteral("source\tSampler Out\tSampler\t22\n")));
    sampler.start(ZarvoTest::builtPath("zarvo-midi"),
                  {QStringLiteral("dump"), QStringLiteral("receive"), QStringLiteral("22"), received,
                   QStringLiteral("--timeout"), QStringLiteral("20")});
    ASSERT_TRUE(sampler.waitForStarted());
    // It listens once it says so.
    while (!sampler.readAllStandardError().contains("waiting") && sampler.state() == QProcess::Running)
        sampler.waitForReadyRead(1000);
    ASSERT_TRUE(QFile::exists(socketOf(QStringLiteral("sampler"))));

    QProcess computer;
    computer.setProcessEnvironment(side(QStringLiteral("computer"),
                                        QStringLiteral("destination\tSampler In\tSampler\t21\t") +
                                            socketOf(QStringLiteral("sampler")) + QLatin1Char('\n')));
    computer.start(ZarvoTest::builtPath("zarvo-midi"),
                   {QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), source});
    ASSERT_TRUE(computer.waitForFinished(120000));
    EXPECT_EQ(computer.exitCode(), 0) << computer.readAllStandardError().constData();
    ASSERT_TRUE(sampler.waitForFinished(120000));
    ASSERT_EQ(sampler.exitCode(), 0) << sampler.readAllStandardError().constData();

    // The 16-bit words of the dump come back as the file's: within one step of each.
    const auto r = ZarvoTest::python(QStringLiteral(R"(
import sys, numpy, soundfile
a, ra = soundfile.read(sys.argv[1], dtype="float64")
b, rb = soundfile.read(sys.argv[2], dtype="float64")
print(ra, rb, len(a), len(b), float(numpy.max(numpy.abs(a - b))) if len(a) == len(b) else -1)
)"),
                                      {source, received});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList f = QString::fromUtf8(r.out).split(QLatin1Char(' '));
    ASSERT_EQ(f.size(), 5) << r.out.constData();
    EXPECT_EQ(f[0], QStringLiteral("44100"));
    EXPECT_EQ(f[1], QStringLiteral("44100")); // not 1e9 / 22,675 ns
    EXPECT_EQ(f[2], QStringLiteral("2205"));
    EXPECT_EQ(f[3], QStringLiteral("2205"));
    EXPECT_GE(f[4].toDouble(), 0.0);
    EXPECT_LE(f[4].toDouble(), 2.0 / 32768.0);
}

TEST_F(ZarvoMidiDumpTest, BadArgumentsAndFilesAreRefused)
{
    const QProcessEnvironment env = side(QStringLiteral("computer"), QStringLiteral("destination\tSampler In\tSampler\t21\n"));
    // 48 s at 44.1 kHz: more samples than a dump header counts.
    const QString tooLong = dir + QStringLiteral("/long.wav");
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                    QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                                    QStringLiteral("1"), tooLong, QStringLiteral("synth"),
                                                    QStringLiteral("48"), QStringLiteral("sine"),
                                                    QStringLiteral("440")})
                  .exitCode,
              0);
    struct Row {
        QStringList args;
        int exitCode;
    };
    const Row rows[] = {
        {{QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), dir + QStringLiteral("/none.wav")}, 1},
        {{QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("99"), dir + QStringLiteral("/none.wav")}, 1},
        {{QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), dir, QStringLiteral("--depth"),
          QStringLiteral("0")},
         2},
        {{QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), dir, QStringLiteral("--depth"),
          QStringLiteral("29")},
         2},
        {{QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), tooLong}, 1},
        {{QStringLiteral("dump"), QStringLiteral("receive"), QStringLiteral("99"), dir + QStringLiteral("/x.wav")}, 1},
        {{QStringLiteral("dump"), QStringLiteral("receive"), QStringLiteral("21"), dir + QStringLiteral("/x.wav"),
          QStringLiteral("--timeout"), QStringLiteral("-1")},
         2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(ZarvoTest::builtPath("zarvo-midi"), r.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), r.exitCode) << p.readAllStandardError().constData();
    }
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/x.wav")));
}

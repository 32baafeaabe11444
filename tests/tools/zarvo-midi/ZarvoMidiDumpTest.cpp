// zarvo-midi's dumps as a user runs them: two programs over loopbacks wired as a computer and
// a sampler, the file that comes back read by numpy (soundfile) against sox's original.
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include <unistd.h>

namespace {

// Each side of the wire is a separate process told apart by its environment alone: side() writes
// its endpoint list and points it at its own runtime folder. A destination line names the other
// side's socket, so the listening program has to be up before the sending one starts.
class ZarvoMidiDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_TOOL(QStringLiteral("sox"));
        ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("numpy"), QStringLiteral("soundfile"));
        dir = ZarvoTest::makeTempDir(QStringLiteral("dump"));
        // Tests that use the plain side names need only these two folders; a test that runs named
        // pairs has to call makeRuntime for each of them first.
        for (const char *name : {"computer", "sampler"})
            ASSERT_TRUE(makeRuntime(QLatin1String(name)));
    }
    // A side's own runtime folder, where its socket goes.
    bool makeRuntime(const QString &name)
    {
        const QString runtime = dir + QLatin1Char('/') + name;
        // Owner-only access (0700) is what the XDG specification requires of a runtime directory.
        return QDir().mkpath(runtime) &&
               QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The environment of one side: its own runtime folder (its socket) and endpoints.
    QProcessEnvironment side(const QString &name, const QString &endpoints)
    {
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".endpoints");
        ZarvoTest::writeFile(file, endpoints.toUtf8());
        // Starting from the system environment keeps PATH and the library settings that the built
        // program may need; only the three variables below are replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZARVO_MIDI_API"), QStringLiteral("loopback"));
        env.insert(QStringLiteral("ZARVO_MIDI_LOOPBACK"), file);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QLatin1Char('/') + name);
        return env;
    }
    // Has to agree with the XDG_RUNTIME_DIR set in side(), since the other side's endpoint list
    // refers to the socket by this full path.
    QString socketOf(const QString &name) { return dir + QLatin1Char('/') + name + QStringLiteral("/Velmora/midi-loopback"); }
    // A closed loop: the computer sends to "Sampler In" (21) and hears the answers from
    // "Computer Out" (24); the sampler hears the dump from "Sampler Out" (22) and answers to
    // "Computer In" (23).
    // A pair of sides is named by `pair` (several pairs run at once).
    QProcessEnvironment samplerSide(const QString &pair = {})
    {
        // Fields are separated by tabs: kind, endpoint name, device name, id and, for a
        // destination, the peer's socket. The id is what the command line takes, so "receive 22"
        // listens to Sampler Out and "--reply 23" answers to Computer In.
        return side(QStringLiteral("sampler") + pair, QStringLiteral("source\tSampler Out\tSampler\t22\n"
                                                                     "destination\tComputer In\tHost\t23\t") +
                                                          socketOf(QStringLiteral("computer") + pair) + QLatin1Char('\n'));
    }
    QProcessEnvironment computerSide(const QString &pair = {})
    {
        return side(QStringLiteral("computer") + pair, QStringLiteral("source\tComputer Out\tHost\t24\n"
                                                                      "destination\tSampler In\tSampler\t21\t") +
                                                           socketOf(QStringLiteral("sampler") + pair) + QLatin1Char('\n'));
    }
    // Starts the sampler's `dump receive` and waits until it listens.
    void startReceiver(QProcess &sampler, const QStringList &args, const QString &pair = {})
    {
        sampler.setProcessEnvironment(samplerSide(pair));
        sampler.start(ZarvoTest::builtPath("zarvo-midi"), args);
        ASSERT_TRUE(sampler.waitForStarted());
        QByteArray said;
        // The output is gathered in said because the word may arrive split over two reads. The
        // state check ends the loop when the program exits early, for instance after refusing its
        // arguments, and the assertion then shows what it printed.
        while (!said.contains("waiting") && sampler.state() == QProcess::Running) {
            sampler.waitForReadyRead(1000);
            said += sampler.readAllStandardError();
        }
        ASSERT_TRUE(said.contains("waiting")) << said.constData();
    }

    // Fresh for each test and holds everything it makes: runtime folders, endpoint lists and audio
    // files.
    QString dir;
};

} // namespace

TEST_F(ZarvoMidiDumpTest, ASoxSineSentByOneProgramIsWrittenByTheOther)
{
    const QString source = dir + QStringLiteral("/sine.wav");
    // 0.05 s at 44100 Hz gives the 2205 frames expected below. The volume of 0.9 keeps the peaks
    // clear of full scale.
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                    QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                                    QStringLiteral("1"), source, QStringLiteral("synth"),
                                                    QStringLiteral("0.05"), QStringLiteral("sine"),
                                                    QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.9")})
                  .exitCode,
              0);
    const QString received = dir + QStringLiteral("/received.wav");

    // A one-way wire: the sampler has only a source and the computer only a destination, with no
    // --reply on either, so the dump has to get through without any answers.
    QProcess sampler;
    sampler.setProcessEnvironment(side(QStringLiteral("sampler"), QStringLiteral("source\tSampler Out\tSampler\t22\n")));
    sampler.start(ZarvoTest::builtPath("zarvo-midi"),
                  {QStringLiteral("dump"), QStringLiteral("receive"), QStringLiteral("22"), received,
                   QStringLiteral("--timeout"), QStringLiteral("20")});
    ASSERT_TRUE(sampler.waitForStarted());
    // It listens once it says so.
    while (!sampler.readAllStandardError().contains("waiting") && sampler.state() == QProcess::Running)
        sampler.waitForReadyRead(1000);
    // Checked before the computer starts, because its destination line refers to this socket.
    ASSERT_TRUE(QFile::exists(socketOf(QStringLiteral("sampler"))));

    QProcess computer;
    computer.setProcessEnvironment(side(QStringLiteral("computer"),
                                        QStringLiteral("destination\tSampler In\tSampler\t21\t") +
                                            socketOf(QStringLiteral("sampler")) + QLatin1Char('\n')));
    computer.start(ZarvoTest::builtPath("zarvo-midi"),
                   {QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), source});
    // The sender is awaited first: the receiver can finish its file only after the last packet has
    // been sent.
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
    // Rates, lengths and the largest difference, in that order. The newline that print adds stays
    // on the fifth field, which is read only as a number.
    const QStringList f = QString::fromUtf8(r.out).split(QLatin1Char(' '));
    ASSERT_EQ(f.size(), 5) << r.out.constData();
    EXPECT_EQ(f[0], QStringLiteral("44100"));
    // The header carries the period in whole nanoseconds, and 1e9 / 22675 is about 44101.4, so the
    // receiver has to arrive at the usual rate rather than the plain quotient.
    EXPECT_EQ(f[1], QStringLiteral("44100")); // not 1e9 / 22,675 ns
    EXPECT_EQ(f[2], QStringLiteral("2205"));
    EXPECT_EQ(f[3], QStringLiteral("2205"));
    // The script prints -1 when the lengths differ, so this lower bound catches a mismatch that
    // the upper bound would let through.
    EXPECT_GE(f[4].toDouble(), 0.0);
    EXPECT_LE(f[4].toDouble(), 2.0 / 32768.0);
}

TEST_F(ZarvoMidiDumpTest, BadArgumentsAndFilesAreRefused)
{
    // The destination has no peer socket, so nothing is listening. Id 21 exists, while 99 does
    // not.
    const QProcessEnvironment env = side(QStringLiteral("computer"), QStringLiteral("destination\tSampler In\tSampler\t21\n"));
    // 48 s at 44.1 kHz: more samples than a dump header counts.
    const QString tooLong = dir + QStringLiteral("/long.wav");
    // 48 * 44100 is 2,116,800 samples, while the header's three 7-bit length bytes reach only
    // 2,097,151.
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
    // Exit code 1 is for files and endpoints that cannot be used, 2 for option values out of
    // range. The depths 0 and 29 lie just outside the accepted range, and give 2 even though the
    // path beside them is a folder.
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
    // Neither of the receive rows may leave an output file behind.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/x.wav")));
}

// Lossless between two programs: a float file of every value a depth holds (0, -1, +1, the
// extremes, a ramp) comes back from the other program exactly, at each depth; +1.0 as the
// top word below 28 bits. numpy writes the file and reads what came back.
TEST_F(ZarvoMidiDumpTest, EveryDepthRoundTripsExactlyBetweenTwoPrograms)
{
    // At depth 8, half is 128 and the ramp runs from -128/128 to 127/128. The scale stops at 24
    // bits, the precision of a float. Depth 28 adds random values from 1/16 up, where neighbouring
    // floats are at least 2^-27 apart, exactly one 28-bit step, so each fits a word without
    // rounding.
    const char *table = R"(
import sys, numpy, soundfile
depth = int(sys.argv[2])
half = 1 << (min(depth, 24) - 1)
k = -half + (numpy.arange(1000) * (2 * half - 1)) // 999
v = numpy.concatenate([[0.0, -1.0, 1.0], k / half])
if depth == 28:
    r = numpy.random.default_rng(28).uniform(1 / 16, 1, 500).astype(numpy.float32)
    v = numpy.concatenate([v, r, -r])
soundfile.write(sys.argv[1], v.astype(numpy.float32), 44100, subtype="FLOAT")
)";
    // Below 28 bits +1.0 has no word of its own and must return as the highest one: 127/128 at
    // depth 8. At 28 bits 1 - 2^-27 rounds to 1.0 as a float, so no exception is needed. Files of
    // unequal length count as one bad frame, so they cannot pass as equal.
    const char *compare = R"(
import sys, numpy, soundfile
depth = int(sys.argv[3])
a, _ = soundfile.read(sys.argv[1], dtype="float32")
b, _ = soundfile.read(sys.argv[2], dtype="float64")
want = a.astype(numpy.float64)
if depth < 28:
    want[a == 1.0] = 1 - 2.0 ** -(depth - 1)
bad = numpy.nonzero(want != b)[0] if len(a) == len(b) else [-1]
print(len(a), len(b), len(bad), bad[0] if len(bad) else "")
)";
    // Every depth's pair of programs at once.
    const int depths[] = {8, 12, 16, 20, 24, 28};
    // The processes outlive the loop that starts them, so that all pairs run side by side.
    // QProcess cannot be copied, hence the pointers; its destructor kills a program still running
    // if an assertion leaves the test early.
    std::map<int, std::unique_ptr<QProcess>> samplers, computers;
    for (const int depth : depths) {
        SCOPED_TRACE(depth);
        // The depth serves three times: as the suffix of both side names, as the table script's
        // argument and as the sender's --depth.
        const QString pair = QString::number(depth);
        ASSERT_TRUE(makeRuntime(QStringLiteral("sampler") + pair) && makeRuntime(QStringLiteral("computer") + pair));
        const QString source = dir + QStringLiteral("/table%1.wav").arg(depth);
        const auto made = ZarvoTest::python(QString::fromLatin1(table), {source, pair});
        ASSERT_EQ(made.exitCode, 0) << made.err.constData();
        samplers[depth] = std::make_unique<QProcess>();
        // Returns once the receiver is listening, so the computer can start right after it. The
        // receiver is given no depth; only the sender is.
        startReceiver(*samplers[depth],
                      {QStringLiteral("dump"), QStringLiteral("receive"), QStringLiteral("22"),
                       dir + QStringLiteral("/back%1.wav").arg(depth), QStringLiteral("--reply"), QStringLiteral("23"),
                       QStringLiteral("--timeout"), QStringLiteral("30")},
                      pair);
        computers[depth] = std::make_unique<QProcess>();
        computers[depth]->setProcessEnvironment(computerSide(pair));
        computers[depth]->start(ZarvoTest::builtPath("zarvo-midi"),
                                {QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), source,
                                 QStringLiteral("--reply"), QStringLiteral("24"), QStringLiteral("--depth"), pair});
    }
    // Waiting starts only after every pair has been launched. Within a pair the sender comes
    // first, and the comparison waits for the receiver's exit, when its file is complete.
    for (const int depth : depths) {
        SCOPED_TRACE(depth);
        QProcess &computer = *computers[depth];
        QProcess &sampler = *samplers[depth];
        ASSERT_TRUE(computer.waitForFinished(120000));
        EXPECT_EQ(computer.exitCode(), 0) << computer.readAllStandardError().constData();
        ASSERT_TRUE(sampler.waitForFinished(120000));
        ASSERT_EQ(sampler.exitCode(), 0) << sampler.readAllStandardError().constData();
        const auto r = ZarvoTest::python(QString::fromLatin1(compare), {dir + QStringLiteral("/table%1.wav").arg(depth),
                                                                        dir + QStringLiteral("/back%1.wav").arg(depth),
                                                                        QString::number(depth)});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // With no bad frame the script's fourth value is empty and trimming removes it, leaving
        // three fields; otherwise the fourth is the index of the first bad frame.
        const QStringList f = QString::fromUtf8(r.out).trimmed().split(QLatin1Char(' '));
        ASSERT_GE(f.size(), 3) << r.out.constData();
        EXPECT_EQ(f[0], f[1]);
        EXPECT_EQ(f[2], QStringLiteral("0")) << "first differing frame: " << r.out.constData();
    }
}

// A dump cut off by a header that begins nothing: the receiver ends by its own timeout with
// an error, writes nothing and exits non-zero.
TEST_F(ZarvoMidiDumpTest, ADumpInterruptedByAnUnusableHeaderEndsByTheTimeout)
{
    // Writes each byte as bare hexadecimal for --send, without prefix or padding: 0xF0 becomes
    // "f0" and 0 becomes "0".
    const auto hex = [](const std::vector<int> &bytes) {
        QStringList out;
        for (const int b : bytes)
            out.append(QString::number(b, 16));
        return out;
    };
    // 16 bits, period 22675 ns, 200 samples; then packet 0; then the same header with depth 0.
    std::vector<int> header{0xF0, 0x7E, 0, 0x01, 0, 0, 16, 0x13, 0x31, 0x01, 0x48, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xF7};
    // Five leading bytes and 120 data bytes make 125. A 16-bit sample takes three 7-bit bytes, so
    // the packet holds 40 of the 200 samples announced and the dump is still incomplete after it.
    std::vector<int> packet{0xF0, 0x7E, 0, 0x02, 0};
    packet.resize(125, 0x40);
    int sum = 0;
    // The checksum is the XOR of everything after F0 up to the last data byte. The 120 equal data
    // bytes cancel out, leaving 0x7E ^ 0x02 = 0x7C.
    for (size_t i = 1; i < packet.size(); ++i)
        sum ^= packet[i];
    packet.push_back(sum & 0x7F);
    packet.push_back(0xF7);
    std::vector<int> broken = header;
    // Index 6 is the depth byte, 16 in the good header.
    broken[6] = 0;
    const QString received = dir + QStringLiteral("/never.wav");
    QProcess sampler;
    startReceiver(sampler, {QStringLiteral("dump"), QStringLiteral("receive"), QStringLiteral("22"), received,
                            QStringLiteral("--timeout"), QStringLiteral("4")});
    // Each message is sent by a program of its own, which must have exited before the next starts;
    // that keeps header, packet and broken header in order on the wire.
    for (const auto &message : {header, packet, broken}) {
        QProcess computer;
        computer.setProcessEnvironment(computerSide());
        computer.start(ZarvoTest::builtPath("zarvo-midi"), QStringList{QStringLiteral("--send"), QStringLiteral("21")} + hex(message));
        ASSERT_TRUE(computer.waitForFinished(60000));
        ASSERT_EQ(computer.exitCode(), 0) << computer.readAllStandardError().constData();
    }
    // Allows far more than the receiver's own 4 s, so that running out of time here means its
    // timeout never took effect.
    ASSERT_TRUE(sampler.waitForFinished(30000)) << "the reception never ended";
    const QByteArray said = sampler.readAllStandardError();
    EXPECT_NE(sampler.exitCode(), 0) << said.constData();
    EXPECT_TRUE(said.contains("lost")) << said.constData();
    EXPECT_FALSE(QFile::exists(received));
}

// A file that stops reading in the middle of a send (cut short after it was opened): the
// send ends with the reason and a non-zero exit, never "sent" with silence in its place.
TEST_F(ZarvoMidiDumpTest, AFileThatFailsMidReadFailsTheSend)
{
    const QString source = dir + QStringLiteral("/cut.wav");
    // 0.1 s at 8000 Hz is 800 samples, or 1600 data bytes, so cutting the file to 100 bytes
    // removes nearly all of them.
    ASSERT_EQ(ZarvoTest::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                                                    QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                                    QStringLiteral("1"), source, QStringLiteral("synth"),
                                                    QStringLiteral("0.1"), QStringLiteral("sine"),
                                                    QStringLiteral("440")})
                  .exitCode,
              0);
    QProcess computer;
    computer.setProcessEnvironment(side(QStringLiteral("computer"), QStringLiteral("destination\tSampler In\tSampler\t21\n")));
    computer.start(ZarvoTest::builtPath("zarvo-midi"), {QStringLiteral("dump"), QStringLiteral("send"), QStringLiteral("21"), source});
    ASSERT_TRUE(computer.waitForStarted());
    // Opened and the header sent: the first samples are read once the sampler's 2 s to
    // answer have passed. The file loses its samples before that.
    QByteArray said;
    // Waits for the program to report that it is sending: cutting the file any earlier could make
    // the opening fail instead of a later read.
    while (!said.contains("sending") && computer.state() == QProcess::Running) {
        computer.waitForReadyRead(1000);
        said += computer.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("sending")) << said.constData();
    // truncate changes the file itself, so the program's already open handle sees the shorter
    // length too. encodeName turns the path into the bytes the system call expects.
    ASSERT_EQ(::truncate(QFile::encodeName(source).constData(), 100), 0);
    ASSERT_TRUE(computer.waitForFinished(60000));
    // Added to what was read before, so that a failure message shows the whole of standard error.
    said += computer.readAllStandardError();
    EXPECT_EQ(computer.exitCode(), 1) << said.constData();
    EXPECT_TRUE(said.contains("could not be read")) << said.constData();
    EXPECT_FALSE(computer.readAllStandardOutput().contains("sent"));
}

// Without a sequencer the program says in one line what is missing and what still works.
TEST_F(ZarvoMidiDumpTest, NoSequencerIsOneLineThatNamesTheModule)
{
    // On a machine with the sequencer device the message under test would have no reason to
    // appear.
    if (QFile::exists(QStringLiteral("/dev/snd/seq")))
        GTEST_SKIP() << "this machine has an ALSA sequencer (/dev/snd/seq)";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited setting could select another MIDI interface, such as the loopback, and the
    // missing sequencer would then go unnoticed.
    env.remove(QStringLiteral("ZARVO_MIDI_API"));
    p.setProcessEnvironment(env);
    p.start(ZarvoTest::builtPath("zarvo-midi"), {QStringLiteral("--list")});
    ASSERT_TRUE(p.waitForFinished(60000));
    // A missing sequencer is no failure for --list: the explanation goes to standard error and the
    // program exits normally.
    EXPECT_EQ(p.exitCode(), 0);
    // Empty parts are skipped so that the newline ending the message does not count as a second
    // line.
    const QStringList lines = QString::fromUtf8(p.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("snd-seq"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String("work without it"))) << lines[0].toStdString();
}

// The automation host against its peers, with one Zarvo started offscreen here:
//  (a) a chain ConvertFormat (to AIFF, into a folder) -> Rename -> ExportAsOggVorbis by
//      `zarvo-automation chain` on N files of 10 s, 44.1 kHz stereo, against a shell loop
//      of `sox IN OUT.aif`, `mv` and `oggenc -q 4` per file: peer ÷ ours;
//  (b) one `zarvo-automation run` against `zarvo-script -` sending the same text, each
//      repeated: ours ÷ peer (the host's own cost over the runner's).
// Usage: bench_automation [files] [repeats]; needs sox and oggenc.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// The build passes the folder in as ZARVO_BIN_DIR; zarvo, zarvo-script and zarvo-automation are
// all started from it.
const QString kBin = QStringLiteral(ZARVO_BIN_DIR);

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs a program to its end with `input` on its standard input; its wall time in seconds,
// or -1 when it failed.
double timed(const QString &program, const QStringList &args, const QByteArray &input = {}, QByteArray *out = nullptr)
{
    // The clock starts before the process does, so the figure includes launching the program, a
    // real part of the cost in (b).
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    process.write(input);
    // Closing the channel gives the program end of file; zarvo-script, started with "-", would
    // otherwise keep waiting for more text.
    process.closeWriteChannel();
    // There is no time limit, as a chain on many files may run long. A crash counts as a failure
    // just like a non-zero exit code.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    // Replaced only on success, so after a failed call the caller still holds its earlier text.
    if (out)
        *out = process.readAllStandardOutput();
    return seconds(timer);
}

QByteArray chainDocument(const QString &aiffFolder, const QString &oggFolder)
{
    // The two-argument arg() fills %1 and %2 in one pass, so a "%2" inside the first folder's path
    // would stay as it is. The expression's "renamed_" prefix matches the name that the peer's mv
    // gives.
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<array>
  <dict><key>bundle</key><string>ConvertFormatAction</string><key>parameters</key><dict>
    <key>source</key><integer>0</integer><key>format</key><string>AIFF</string>
    <key>toNewFile</key><true/><key>directory</key><string>%1</string></dict></dict>
  <dict><key>bundle</key><string>RenameAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>expression</key><string>renamed_/Name/./Extension/</string></dict></dict>
  <dict><key>bundle</key><string>ExportAsOggVorbisAction</string><key>parameters</key><dict>
    <key>source</key><integer>2</integer><key>quality</key><real>0.4</real>
    <key>directory</key><string>%2</string></dict></dict>
</array>
</plist>
)")
        .arg(aiffFolder, oggFolder)
        .toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 20;
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/bench-automation-XXXXXX"));
    const QString home = root.path();
    // The variables are set before the first child starts, because each child inherits them: Zarvo
    // and its command-line tools then share one private home and one runtime folder, apart from
    // the user's own.
    qputenv("HOME", home.toUtf8());
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(v, (home + QLatin1Char('/') + QString::fromLatin1(v).toLower()).toUtf8());
    QDir(home).mkpath(QStringLiteral("xdg_runtime_dir"));
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(home + QStringLiteral("/xdg_runtime_dir"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZARVO_AUDIO_API", "null");

    const QString sources = home + QStringLiteral("/sources");
    QDir().mkpath(sources);
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString path = sources + QStringLiteral("/tone%1.wav").arg(i, 3, 10, QLatin1Char('0'));
        // Each source has its own pitch, 220 Hz plus its index: tone005.wav is a 225 Hz sine.
        if (timed(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                          QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                          QStringLiteral("16"), path, QStringLiteral("synth"), QStringLiteral("10"),
                                          QStringLiteral("sine"), QString::number(220 + i)}) < 0)
            return 1;
        paths << path;
    }

    // (a) the peer first, on the same sources.
    const QString peerOut = home + QStringLiteral("/peer");
    QDir().mkpath(peerOut);
    // The word "loop" after the script becomes $0, so $1 is the output folder and the shift leaves
    // just the sources in "$@". The mv renames only the new AIFF, which leaves the sources as they
    // were for Zarvo. Any failed step exits with 1, which timed() turns into -1.
    const QString loop = QStringLiteral("out=$1; shift; for f in \"$@\"; do b=$(basename \"$f\" .wav); "
                                        "sox \"$f\" \"$out/$b.aif\" && mv \"$out/$b.aif\" \"$out/renamed_$b.aif\" && "
                                        "oggenc -Q -q 4 -o \"$out/renamed_$b.ogg\" \"$out/renamed_$b.aif\" || exit 1; done");
    // Timed before Zarvo starts, so that the program does not compete with the peer for the
    // processor.
    const double peer = timed(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), loop, QStringLiteral("loop"), peerOut} + paths);

    // Zarvo, offscreen, with the sources in its list.
    QProcess zarvo;
    // Zarvo's error output goes straight to this program's, where its messages can be read during
    // the run.
    zarvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zarvo.start(kBin + QStringLiteral("/zarvo"), paths);
    QElapsedTimer wait;
    wait.start();
    QByteArray names;
    // Polls for up to a minute: the first calls may fail while Zarvo is starting, and later ones
    // may list only some of the files. Only an answer with at least one line per file ends the
    // wait early.
    while (wait.elapsed() < 60000) {
        if (timed(kBin + QStringLiteral("/zarvo-script"), {QStringLiteral("-")},
                  "tell application \"Zarvo\"\nget name of entries\nend tell\n", &names) >= 0
            && names.count('\n') >= files)
            break;
        QThread::msleep(200);
    }
    // The loop also ends when its time runs out, so the last answer is counted again here.
    if (names.count('\n') < files) {
        std::fprintf(stderr, "Zarvo did not list the %d files\n", files);
        return 1;
    }

    const QString aiffOut = home + QStringLiteral("/aiff");
    const QString oggOut = home + QStringLiteral("/ogg");
    QDir().mkpath(aiffOut);
    QDir().mkpath(oggOut);
    const QString chain = home + QStringLiteral("/steps.plist");
    QFile c(chain);
    c.open(QIODevice::WriteOnly);
    c.write(chainDocument(aiffOut, oggOut));
    // Closing writes out the buffered text before zarvo-automation opens the file.
    c.close();
    QByteArray made;
    // Only the chain is timed; Zarvo's start and the loading of its list are already over. The
    // lines printed by the command are counted below as the entries made.
    const double ours = timed(kBin + QStringLiteral("/zarvo-automation"), {QStringLiteral("chain"), chain}, {}, &made);
    // Above 1 means ours is faster: 30 s for the peer and 15 s for ours print 2.00x. A failed run
    // of ours, -1, prints 0.00x instead of a negative ratio.
    std::printf("(a) chain on %d files: ours %.2f s, peer %.2f s: peer / ours = %.2fx (goal >= 1.0x; %lld entries made)\n", files,
                ours, peer, ours > 0 ? peer / ours : 0.0, qlonglong(made.count('\n')));

    // (b) the host's run against the runner alone, the same text.
    const QByteArray text = "with timeout of 3600 seconds\ntell application \"Zarvo\"\n"
                            "set comments of entries to \"bench\"\nend tell\nend timeout";
    double host = 0, runner = 0;
    // The two commands alternate, so a slow spell of the machine tends to fall on both sums. Each
    // turn sets the same comment on the same entries, which keeps the work alike.
    for (int i = 0; i < repeats; ++i) {
        host += timed(kBin + QStringLiteral("/zarvo-automation"),
                      {QStringLiteral("run"), QStringLiteral("SetPropertyAction"), QStringLiteral("-p"),
                       QStringLiteral("source=0"), QStringLiteral("-p"), QStringLiteral("key=comments"),
                       QStringLiteral("-p"), QStringLiteral("value=bench")});
        runner += timed(kBin + QStringLiteral("/zarvo-script"), {QStringLiteral("-")}, text);
    }
    // The ratio is the other way up from (a), so lower is better: 2.2 s against 2.0 s gives 1.10x,
    // just at the goal.
    std::printf("(b) %d runs: ours %.3f s, zarvo-script %.3f s: ours / peer = %.2fx (goal <= 1.1x)\n", repeats, host, runner,
                runner > 0 ? host / runner : 0.0);

    // Zarvo is asked to quit and gets up to 30 s, so that it has left its home before `root`
    // removes the folder on return.
    zarvo.terminate();
    zarvo.waitForFinished(30000);
    return 0;
}

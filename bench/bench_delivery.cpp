// Delivery against its peers, on local servers (127.0.0.1) started here:
//  (a) 20 files of 50 MB uploaded by FTPS (pyftpdlib, TLS on control and data) and by
//      WebDAV over https (rclone serve webdav), one upload() after another, against a shell
//      loop of `curl -T` (`--ssl-reqd` for FTP) to the same servers: peer ÷ ours;
//  (b) an archive of those files by VLZip against `zip -q -j` (bare names, as ours) on the
//      same files: peer ÷ ours;
//  (c) memory: our peak RSS growth while sending one 512 MB file by WebDAV against the peak
//      RSS of `curl -T` sending it;
//  (d) the main thread during a delivery run as the program makes it: Send FTP on the
//      workspace's work thread (the files as WAVE this time, so that they are entries),
//      while a 10 ms timer ticks on main: its longest gap (goal < 100 ms).
// Usage: bench_delivery [files] [MB per file]; needs openssl, curl, zip, rclone and
// Debian's python3 with pyftpdlib and OpenSSL.
#include "../tests/platform/transfer/TransferServers.h"
#include "BenchCore.h"
#include "BenchWave.h"
#include "VLThreads.h"
#include "VLZip.h"
#include "ZVDeliveryActions.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"
#include "transfer/Transfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

using namespace platform::transfer;

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-password");

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs a program to its end; its wall time in seconds, or -1 when it failed.
double timed(const QString &program, const QStringList &args)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return seconds(timer);
}

double ours(const QStringList &files, const std::function<QString(const QString &)> &urlFor)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString &file : files) {
        Upload request;
        request.url = urlFor(QFileInfo(file).fileName());
        request.localPath = file;
        request.user = kUser;
        request.password = kPassword;
        const Result r = upload(request);
        if (r.outcome != Outcome::Done) {
            std::fprintf(stderr, "upload of %s failed: %s\n", qPrintable(file), qPrintable(r.message));
            return -1;
        }
    }
    return seconds(timer);
}

// `curl -T` for each file in a shell loop; the files and options go in as arguments.
double peerLoop(const QStringList &curlOptions, const QString &folderUrl, const QStringList &files)
{
    const QString loop = QStringLiteral("url=$1; shift; n=$1; shift; opts=(\"${@:1:$n}\"); shift $n; "
                                        "for f in \"$@\"; do curl -sS \"${opts[@]}\" -T \"$f\" \"$url\" || exit 1; done");
    return timed(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), loop, QStringLiteral("loop"), folderUrl,
                                                     QString::number(curlOptions.size())}
                                             + curlOptions + files);
}

long peakRssKb(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

void report(const char *what, double peer, double our, const char *goal)
{
    if (peer <= 0 || our <= 0) {
        std::printf("%-40s failed\n", what);
        return;
    }
    std::printf("%-40s peer %.2f s, ours %.2f s: %.2fx (goal %s)\n", what, peer, our, peer / our, goal);
}

// (d): the longest gap of a 10 ms timer on main while the work thread sends `wavs` to the
// FTPS server's folder "app"; -1 when the run failed.
qint64 mainGapDuringSend(const QStringList &wavs, const QString &server)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    ws->runController().startWorkThread();
    for (const QString &path : wavs)
        if (auto e = ZVFileEntry::createWithPath(path))
            ws->tree().rootGroup()->addEntry(e);
    while (ws->runController().isWorking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);

    QElapsedTimer beat;
    qint64 gap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] { gap = std::max(gap, beat.restart()); });
    bool ended = false;
    bool failed = false;
    ZVRunTag tag = 0;
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context, [&](ZVRunTag t, const VLError &error, bool) {
        if (t != tag)
            return;
        ended = true;
        failed = !error.isNull();
        if (failed)
            std::fprintf(stderr, "the Send FTP run failed: %s\n", qPrintable(error.description()));
    });
    beat.start();
    ticks.start();
    tag = ws->runController().performInstructions(
        {QVariantMap{{QStringLiteral("class"), QString::fromLatin1(ZVActionSendFTP::kClassName)},
                     {QStringLiteral("source"), 3},
                     {QStringLiteral("paths"), wavs},
                     {QStringLiteral("server"), server},
                     {QStringLiteral("username"), kUser},
                     {QStringLiteral("path"), QStringLiteral("app")},
                     {QString::fromLatin1(ZVActionSendFTP::kPasswordKey), kPassword}}},
        true);
    while (!ended) {
        VLMainThread::processPosted();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    gap = std::max(gap, beat.restart());
    ws->shutdown();
    return failed ? -1 : gap;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-delivery-home-XXXXXX"));
    BenchCore::useHome(home.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZARVO_AUDIO_API", "null");
    QCoreApplication app(argc, argv);
    ZarvoAppCoreInit();
    BenchCore::setRunDefaults();
    globalInit();
    const int count = argc > 1 ? std::atoi(argv[1]) : 20;
    const qint64 megabytes = argc > 2 ? std::atoll(argv[2]) : 50;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench-delivery-XXXXXX"));
    const QDir dir(work.path());
    for (const char *sub : {"ca", "local", "wav", "ftp", "ftp/peer", "ftp/app", "dav", "dav/peer", "zip"})
        dir.mkpath(QString::fromLatin1(sub));

    const TransferTest::Certificates certs = TransferTest::makeCertificates(dir.filePath(QStringLiteral("ca")));
    if (!certs.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(certs.error));
        return 1;
    }
    qputenv("ZARVO_TEST_CA_FILE", certs.caFile.toLocal8Bit());

    // Incompressible enough to keep zip and TLS honest, cheap to make.
    QByteArray block(1 << 20, Qt::Uninitialized);
    uint32_t state = 12345;
    for (char &c : block) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("local/sample %1.wav").arg(i, 2, 10, QLatin1Char('0')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 m = 0; m < megabytes; ++m) {
            block[0] = char(i);
            block[1] = char(m);
            f.write(block);
        }
        files.append(path);
    }

    const QString scripts = QStringLiteral(ZARVO_TRANSFER_SCRIPTS);
    TransferTest::Server ftp;
    TransferTest::Server dav;
    QString error;
    if (!ftp.start(scripts + QStringLiteral("/ftp_server.py"),
                   {dir.filePath(QStringLiteral("ftp")), dir.filePath(QStringLiteral("ftp.log")), QStringLiteral("--tls"),
                    certs.certFile, certs.keyFile, QStringLiteral("--user"), kUser, kPassword},
                   &error)
        || !dav.startRclone(dir.filePath(QStringLiteral("dav")), kUser, kPassword, certs, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString ftpServer = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    const QString davAccount = QStringLiteral("https://127.0.0.1:%1/").arg(dav.port());
    std::printf("%d files of %lld MB\n", count, megabytes);

    const double ftpOurs = ours(files, [&](const QString &name) { return ftpUrl(ftpServer, {}, name); });
    const double ftpPeer = peerLoop({QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), certs.caFile,
                                     QStringLiteral("--user"), kUser + QLatin1Char(':') + kPassword},
                                    QStringLiteral("ftp://%1/peer/").arg(ftpServer), files);
    report("(a) FTPS upload", ftpPeer, ftpOurs, ">= 0.9x");

    const double davOurs = ours(files, [&](const QString &name) { return webDavUrl(davAccount, {}, name); });
    const double davPeer = peerLoop({QStringLiteral("--cacert"), certs.caFile, QStringLiteral("--http1.1"),
                                     QStringLiteral("--user"), kUser + QLatin1Char(':') + kPassword},
                                    davAccount + QStringLiteral("peer/"), files);
    report("(a) WebDAV upload", davPeer, davOurs, ">= 0.9x");

    QElapsedTimer timer;
    timer.start();
    const VLZip::Result zipped = VLZip().createArchive(dir.filePath(QStringLiteral("zip/ours.zip")), files);
    const double zipOurs = zipped.outcome == VLZip::Outcome::Done ? seconds(timer) : -1;
    const double zipPeer = timed(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-j"),
                                                                    dir.filePath(QStringLiteral("zip/peer.zip"))} +
                                                            files);
    report("(b) archive", zipPeer, zipOurs, ">= 0.95x");

    // (c) one 512 MB file (sparse: the page cache, not the disk, feeds both), ten times
    // what curl holds: a copy of the file in memory would show.
    const QString big = dir.filePath(QStringLiteral("local/big.raw"));
    {
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(512) << 20))
            return 1;
    }
    const long before = peakRssKb(RUSAGE_SELF);
    Upload request;
    request.url = webDavUrl(davAccount, {}, QStringLiteral("big.raw"));
    request.localPath = big;
    request.user = kUser;
    request.password = kPassword;
    const bool sent = upload(request).outcome == Outcome::Done;
    const long growth = peakRssKb(RUSAGE_SELF) - before;
    QFile::remove(dir.filePath(QStringLiteral("dav/big.raw")));
    const double curlOk = peerLoop({QStringLiteral("--cacert"), certs.caFile, QStringLiteral("--http1.1"), QStringLiteral("--user"),
                                    kUser + QLatin1Char(':') + kPassword},
                                   davAccount, {big});
    const long curlPeak = peakRssKb(RUSAGE_CHILDREN);
    if (!sent || curlOk < 0)
        std::printf("(c) memory sending 512 MB                failed\n");
    else
        std::printf("(c) memory sending 512 MB                our growth %ld KB, curl -T peak %ld KB: %.2fx (goal <= 1.0x)\n", growth,
                    curlPeak, double(growth) / double(curlPeak));

    // (d) as many WAVE files of about the same size (44.1 kHz mono 16-bit).
    QStringList wavs;
    const QByteArray wave = BenchWave::sineWave(int(megabytes * (1 << 20) / 2), 3000.0, 0.05);
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("wav/sample %1.wav").arg(i, 2, 10, QLatin1Char('0')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(wave) != wave.size())
            return 1;
        wavs.append(path);
    }
    const qint64 gap = mainGapDuringSend(wavs, ftpServer);
    if (gap < 0)
        std::printf("(d) main thread during Send FTP          failed\n");
    else
        std::printf("(d) main thread during Send FTP          longest gap %lld ms (goal < 100 ms)\n", gap);
    globalCleanup();
    return 0;
}

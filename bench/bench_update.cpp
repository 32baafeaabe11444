// Tagging a 10-minute 48 kHz stereo 24-bit WAVE: our in-place updateMetadataHeader (open
// included; a new title each run, alternately longer and shorter, so both the overwrite
// and the append paths run, each append synchronised to the disk) against
// `ffmpeg -c copy -metadata title=...`, which writes the whole file again. Files live in
// the folder given as the argument, else /dev/shm when it exists (where synchronising
// costs nothing: give a folder on a disk to count it). Median wall time of several runs each; the ratio is
// ffmpeg ÷ ours.
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr sf_count_t kFrames = sf_count_t(kRate) * 600;
constexpr int kRuns = 7;

bool makeSource(const QString &path)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<int> block(size_t(48000) * kChannels);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int((i * 2654435761u) & 0x7FFFFF00) - 0x40000000;
    for (sf_count_t done = 0; done < kFrames; done += 48000)
        sf_writef_int(f, block.data(), std::min<sf_count_t>(48000, kFrames - done));
    sf_close(f);
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1                                      ? QString::fromLocal8Bit(argv[1])
                         : QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                     : QDir::tempPath();
    const QString dir = base + QStringLiteral("/zarvo-bench-update");
    QDir().mkpath(dir);
    qputenv("HOME", dir.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.toLocal8Bit());
    VLAudioFileInit();
    const QString source = dir + QStringLiteral("/source.wav");
    const QString copy = dir + QStringLiteral("/ffmpeg.wav");
    if (!makeSource(source)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        const QString title = QStringLiteral("Title of run %1%2").arg(run).arg(run % 2 ? QStringLiteral(" (long)") : QString());
        QElapsedTimer t;
        t.start();
        auto file = VLAudioFile::createWithPath(source);
        QVariantMap m = file->metadata();
        m.insert(QStringLiteral("metaName"), title);
        file->setMetadata(m);
        VLError error;
        if (!file->updateMetadataHeader(&error)) {
            std::fprintf(stderr, "update failed: %s\n", qPrintable(error.description()));
            return 1;
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);

        QFile::remove(copy);
        t.restart();
        const int rc = QProcess::execute(QStringLiteral("ffmpeg"),
                                         {"-v", "error", "-y", "-i", source, "-c", "copy", "-metadata",
                                          "title=" + title, copy});
        theirs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (rc != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }
    const double a = median(ours), b = median(theirs);
    std::printf("updateMetadataHeader %.2f ms, ffmpeg -c copy -metadata %.2f ms, ratio %.1fx (goal >= 50x)\n", a, b, b / a);
    QFile::remove(copy);
    QFile::remove(source);
    return 0;
}

// Audio files made at test time by sox from signals generated here, opened as models with
// synchronous loading, and the samples sox itself decodes from them: the analysis and
// search tests compare the model with numpy on those decoded samples.
#pragma once

#include "IFFTestFiles.h"
#include "OracleDecode.h"
#include "VLAudioFile.h"
#include "VLByteOrder.h"
#include "VLProgressDelegate.h"
#include "ZarvoTest.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace AnalysisTestFiles {

// Planar samples: signal[c][k].
using Signal = std::vector<std::vector<float>>;

struct MadeFile {
    QString path;
    std::shared_ptr<VLAudioFile> file;
    Signal decoded; // what sox reads back from the file, [c][k]
};

// Planar floats as little-endian interleaved bytes (sox's raw input) or planar bytes
// (the numpy scripts' input).
inline QByteArray floatBytes(const Signal &signal, bool interleaved)
{
    const size_t channels = signal.size(), frames = channels ? signal[0].size() : 0;
    QByteArray bytes(qsizetype(channels * frames * 4), '\0');
    char *out = bytes.data();
    for (size_t i = 0; i < channels * frames; ++i) {
        const size_t c = interleaved ? i % channels : i / frames;
        const size_t k = interleaved ? i / channels : i % frames;
        VLByteOrder::storeLEFloat32(out + 4 * i, signal[c][k]);
    }
    return bytes;
}

// Writes the signal with sox as `name` (its extension picks the container) with the
// encoding options ("-b 16", "-e floating-point -b 32"), opens it and decodes it back.
inline MadeFile makeFile(const Signal &signal, uint32_t rate, const QString &name, const QStringList &encoding)
{
    MadeFile made;
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("analysis"));
    const QString raw = dir + QStringLiteral("/signal.f32");
    ZarvoTest::writeFile(raw, floatBytes(signal, true));
    made.path = dir + QLatin1Char('/') + name;
    QStringList args = {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                        QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"),
                        QStringLiteral("-L"), QStringLiteral("-c"), QString::number(signal.size()),
                        QStringLiteral("-r"), QString::number(rate), raw};
    args << encoding << made.path;
    const auto r = ZarvoTest::run(QStringLiteral("sox"), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    VLError error;
    made.file = VLAudioFile::createWithPath(made.path, &error);
    EXPECT_TRUE(made.file) << error.failureReason().toStdString();
    if (made.file)
        made.file->setUseThreadedPlayBufferLoading(false);
    made.decoded = ZarvoTest::oracleDecodeChannels(ZarvoTest::oracleFile(ZarvoTest::OracleTool::Sox, made.path),
                                                   signal.size(), qint64(signal[0].size()));
    return made;
}

// Writes planar floats for a numpy script; the path.
inline QString writePlanar(const Signal &signal)
{
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("planar")) + QStringLiteral("/planar.f32");
    ZarvoTest::writeFile(path, floatBytes(signal, false));
    return path;
}

// A 16-bit stereo AIFF of `frames` frames of noise, with full-scale runs across the first
// 30720-frame block boundary, written here without a tool (the thread sanitizer refuses
// threads in a child forked from a process that has them); opened without threaded loading.
inline std::shared_ptr<VLAudioFile> noiseAIFF(uint32_t frames, uint32_t rate)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    QByteArray samples;
    for (uint32_t k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c)
            samples += IFFTestFiles::be16(k >= 30718 && k < 30723 ? 32767 : noise(rng));
    const QString path = ZarvoTest::makeTempDir() + QStringLiteral("/noise.aif");
    ZarvoTest::writeFile(path, IFFTestFiles::form(IFFTestFiles::comm(2, frames, 16, rate) + IFFTestFiles::ssnd(samples)));
    auto file = VLAudioFile::createWithPath(path);
    if (file)
        file->setUseThreadedPlayBufferLoading(false);
    return file;
}

// Continues `updates - 1` times, then cancels: a pass stopped part way.
class StopAfter : public VLProgressDelegate {
public:
    explicit StopAfter(int updates) : m_left(updates) {}
    int update(float) override { return --m_left > 0 ? VLProgressContinue : VLProgressCancelled; }
    void setTitle(const QString &) override {}

private:
    int m_left;
};

} // namespace AnalysisTestFiles

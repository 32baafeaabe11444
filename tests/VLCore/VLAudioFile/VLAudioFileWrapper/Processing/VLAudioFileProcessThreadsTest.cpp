// Processing all of a file's channels renders each block straight from the source (the
// dither reads the next block on a thread while the current one is processed, and its
// writer writes behind on a thread of its own), one channel at a time is read channel by
// channel. Both must write the same samples, and a run stopped while a read or a write-out
// is in flight must end cleanly.
#include "AnalysisTestFiles.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"

#include <gtest/gtest.h>

#include <functional>

using AnalysisTestFiles::Signal;
using AnalysisTestFiles::StopAfter;

namespace {

constexpr uint32_t kRate = 22050;

std::shared_ptr<VLAudioFile> noiseFile(uint32_t frames)
{
    return AnalysisTestFiles::noiseAIFF(frames, kRate);
}

// The samples of the file at `path`, read back through the model.
Signal samplesOf(const QString &path)
{
    auto file = VLAudioFile::createWithPath(path);
    EXPECT_TRUE(file);
    if (!file)
        return {};
    file->setUseThreadedPlayBufferLoading(false);
    Signal s(file->numberOfChannels(), std::vector<float>(file->frames()));
    for (uint32_t c = 0; c < file->numberOfChannels(); ++c)
        for (uint32_t p = 0; p < file->frames();) {
            uint32_t n = std::min(VLAudioFile::kMaxReadFrames, file->frames() - p);
            file->readSamplesToBuffer(s[c].data() + p, int32_t(p), &n, c);
            if (n == 0)
                break;
            p += n;
        }
    return s;
}

using Operation = std::function<int(VLAudioFile &, VLAudioFileWriter &, const VLIndexSet &)>;

struct Case {
    const char *name;
    Operation run;
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        {"gain",
         [](VLAudioFile &f, VLAudioFileWriter &w, const VLIndexSet &set) {
             QVariantList channels;
             for (uint32_t k : set)
                 channels << k;
             return f.changeAmplitude({{"gain", 0.7}, {"channels", channels}}, w);
         }},
        {"DC removal",
         [](VLAudioFile &f, VLAudioFileWriter &w, const VLIndexSet &set) {
             return f.filterDCOffset(w, 0, f.frames(), set);
         }},
        {"fade out",
         [](VLAudioFile &f, VLAudioFileWriter &w, const VLIndexSet &set) {
             return f.fade(w, 100, f.frames() - 100, set, 1, 0.3f);
         }},
        {"reverse",
         [](VLAudioFile &f, VLAudioFileWriter &w, const VLIndexSet &set) {
             return f.reverseRange(VLRange::rangeWithSampleStart(0, f.frames(), double(kRate)), set, w);
         }},
    };
    return c;
}

class VLAudioFileProcessThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { dir = ZarvoTest::makeTempDir(QStringLiteral("out")); }

    // Runs the operation on `set` into a new file; its samples.
    Signal processed(VLAudioFile &file, const Operation &op, const VLIndexSet &set, const QString &name)
    {
        auto w = VLAudioFileWriter::createWithAudioFile(file);
        w->setTempDirectory(dir);
        EXPECT_EQ(op(file, *w, set), VLProgressContinue);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".aif");
        EXPECT_TRUE(w->saveToPath(path)) << w->error().description().toStdString();
        return samplesOf(path);
    }
    QString dir;
};

} // namespace

TEST_F(VLAudioFileProcessThreadsTest, AllChannelsAtOnceWriteWhatEachChannelAloneWrites)
{
    for (uint32_t frames : {30720u * 4 + 1000u, 30720u, 2000u}) {
        const auto file = noiseFile(frames);
        ASSERT_TRUE(file);
        for (const Case &c : cases()) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(frames) + " frames");
            const Signal both = processed(*file, c.run, {0, 1}, QStringLiteral("both"));
            ASSERT_EQ(both.size(), 2u);
            for (uint32_t k = 0; k < 2; ++k) {
                const Signal alone = processed(*file, c.run, {k}, QStringLiteral("alone"));
                ASSERT_EQ(alone.size(), 1u);
                EXPECT_EQ(both[k], alone[0]) << "channel " << k;
            }
        }
    }
}

TEST_F(VLAudioFileProcessThreadsTest, AStopWhileReadingAheadEndsTheRun)
{
    const auto file = noiseFile(30720 * 5);
    ASSERT_TRUE(file);
    std::vector<Case> all = cases();
    all.push_back({"dither", [](VLAudioFile &f, VLAudioFileWriter &w, const VLIndexSet &) {
                       return f.dither({{"depth", 16}, {"type", 1}}, w);
                   }});
    for (const Case &c : all) {
        for (int updates : {1, 2, 4}) {
            SCOPED_TRACE(std::string(c.name) + ", stopped at update " + std::to_string(updates));
            StopAfter stop(updates);
            file->setProgressDelegate(&stop);
            auto w = VLAudioFileWriter::createWithAudioFile(*file);
            w->setTempDirectory(dir);
            EXPECT_EQ(c.run(*file, *w, {0, 1}), VLProgressCancelled);
            EXPECT_FALSE(w->hasFailed());
            w->deleteFiles();
            file->setProgressDelegate(file.get());
        }
    }
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

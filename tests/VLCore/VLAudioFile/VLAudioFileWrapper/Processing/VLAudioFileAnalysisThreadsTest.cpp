// The analysis pass reads its next block on a thread of its own while it analyses the
// current one: the result must be what analysing block after block, read through the
// model's read window on one thread, gives; a pass stopped while a read is in flight
// ends cleanly. A stored table that readers on several threads ask for at once is copied
// in once, and every reader sees its entries.
#include "AnalysisTestFiles.h"
#include "IFFTestFiles.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLChannelsList.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

using AnalysisTestFiles::StopAfter;

namespace {

constexpr uint32_t kRate = 44100;

std::shared_ptr<VLAudioFile> noiseFile(uint32_t frames)
{
    return AnalysisTestFiles::noiseAIFF(frames, kRate);
}

TEST(VLAudioFileAnalysisThreadsTest, OverlappedReadsGiveTheBlockByBlockAnalysis)
{
    for (uint32_t frames : {30720u * 4 + 1000u, 30720u, 2000u}) {
        SCOPED_TRACE(frames);
        const auto file = noiseFile(frames);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->analyze(false));

        // The same pass by hand: 30720-frame blocks through the read window.
        const auto expected = VLChannelsList::createWithChannelCount(2);
        for (const auto &channel : expected->channels())
            for (const auto &w : channel->waveforms())
                w->setSampleLength(frames);
        expected->beginAnalysis(false);
        const auto block = VLNativeAudioBuffer::createWithChannels(2, VLAudioFile::kBufferFrames);
        for (uint32_t p = 0; p < frames;) {
            block->setFrames(std::min(VLAudioFile::kBufferFrames, frames - p));
            const uint32_t n = file->readSamplesToBuffer(*block, int32_t(p));
            ASSERT_GT(n, 0u);
            block->setFrames(n);
            block->setRange({p, n});
            expected->analyzeBuffer(*block);
            p += n;
        }
        expected->endAnalysis();
        const QVariantList got = file->channelsList()->state();
        const QVariantList want = expected->state();
        ASSERT_EQ(got.size(), want.size());
        for (qsizetype c = 0; c < got.size(); ++c)
            for (auto it = want[c].toMap().cbegin(); it != want[c].toMap().cend(); ++it)
                EXPECT_EQ(got[c].toMap().value(it.key()), it.value()) << "channel " << c << " " << it.key().toStdString();
        EXPECT_EQ(file->channelsList()->difference(), expected->difference());
    }
}

TEST(VLAudioFileAnalysisThreadsTest, AStopWhileTheNextBlockIsReadRemovesTheAnalysis)
{
    const auto file = noiseFile(30720 * 6);
    ASSERT_TRUE(file);
    for (int updates : {1, 3}) {
        StopAfter progress(updates);
        file->setProgressDelegate(&progress);
        EXPECT_FALSE(file->analyze(false));
        EXPECT_EQ(file->channelsList()->analysisState(), 0);
        file->setProgressDelegate(file.get());
    }
}

} // namespace

TEST(VLWaveformThreadsTest, ReadersOnSeveralThreadsSeeTheStoredEntries)
{
    std::vector<float> values(100000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i) / float(values.size());
    const QByteArray stored(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * 4));
    for (int round = 0; round < 20; ++round) {
        VLMaxWaveform w;
        w.setStoredTable(stored, stored);
        std::vector<std::vector<float>> seen(4);
        std::vector<std::thread> readers;
        for (auto &s : seen)
            readers.emplace_back([&w, &s] {
                const float *e = w.entries();
                s.assign(e, e + w.numberOfEntries());
            });
        for (auto &t : readers)
            t.join();
        for (const auto &s : seen)
            ASSERT_EQ(s, values) << "round " << round;
    }
}

// Asynchronous writing: full buffers written by a shared worker give the same samples and
// analysis as writing on the caller's thread, errors there still stick and reach
// endWrite, and a writer dropped or emptied mid-write ends its write-out cleanly.
#include "WriterTestSupport.h"

#include "VLChannelsList.h"
#include "VLFile.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace WriterTestSupport;

namespace {

struct Written {
    std::vector<QByteArray> samples; // the sample bytes of each output file
    QVariantList analysis;
    uint64_t frames = 0;
};

Written samplesOf(const VLAudioFileWriter &w)
{
    Written out;
    out.frames = w.frames();
    out.analysis = w.channelsList()->state();
    const QStringList paths = w.filePaths();
    for (int i = 0; i < paths.size(); ++i) {
        const QByteArray all = ZarvoTest::readFile(paths[i]);
        const qint64 at = w.positionOfAudioDataForChannel(w.isInterleaved() ? 0 : uint32_t(i));
        const qint64 length = qint64(w.frames()) * w.bytesPerSample() * (w.isInterleaved() ? w.channels() : 1);
        out.samples.push_back(all.mid(at, length));
    }
    return out;
}

TEST(VLAudioFileWriterAsyncThreadsTest, WritesWhatTheCallersThreadWrites)
{
    struct Case {
        Format format;
        uint32_t channels;
        bool interleaved;
        uint32_t frames; // several full one-second buffers and a partial one
    };
    const Case cases[] = {
        {{"wave16", VLFourCC("WAVE"), 16}, 2, true, 5 * 45056 + 1001},
        {{"aiff24", VLFourCC("AIFF"), 24, false, VLFourCC("lpcm"), 0, "aif"}, 3, true, 3 * 45056},
        {{"waveFloat", VLFourCC("WAVE"), 32, true}, 2, false, 2 * 45056 + 17},
        {{"wave8", VLFourCC("WAVE"), 8}, 1, true, 45055},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.name);
        const QString dir = ZarvoTest::makeTempDir();
        const auto s = signal(c.channels, c.frames);
        Written results[2];
        for (bool async : {false, true}) {
            auto w = configuredWriter(c.format, c.channels, 44100, dir);
            w->setInterleaved(c.interleaved);
            w->setWriteAsynchronous(async);
            VLError error;
            ASSERT_TRUE(writeSignal(*w, s, &error)) << error.description().toStdString();
            results[async] = samplesOf(*w);
            ASSERT_TRUE(VLAudioFile::createWithWriter(*w));
            w->deleteFiles();
        }
        EXPECT_EQ(results[1].frames, c.frames);
        EXPECT_EQ(results[1].frames, results[0].frames);
        ASSERT_EQ(results[1].samples.size(), results[0].samples.size());
        for (size_t i = 0; i < results[0].samples.size(); ++i)
            EXPECT_TRUE(results[1].samples[i] == results[0].samples[i]) << "file " << i;
        EXPECT_EQ(results[1].analysis, results[0].analysis);
    }
}

TEST(VLAudioFileWriterAsyncThreadsTest, AFailureOnTheWritingThreadSticks)
{
    const QString dir = ZarvoTest::makeTempDir();
    VLAudioFileWriterTesting::setMaxFileSize(300000);
    auto w = configuredWriter({"wave16", VLFourCC("WAVE"), 16}, 2, 44100, dir);
    w->setWriteAsynchronous(true);
    ASSERT_TRUE(w->beginWrite());
    const auto buffer = bufferOf(signal(2, 45056));
    // The second buffer passes the limit on the writing thread; the caller learns it at a
    // later hand-over at the latest and stops feeding.
    int fed = 0;
    for (; fed < 20 && !w->hasFailed(); ++fed)
        w->writeBuffer(*buffer);
    VLError error;
    const bool ended = w->endWrite(&error);
    VLAudioFileWriterTesting::setMaxFileSize(0);
    EXPECT_FALSE(ended);
    EXPECT_LT(fed, 20);
    EXPECT_TRUE(w->hasFailed());
    EXPECT_EQ(error.code(), -EFBIG);
    EXPECT_EQ(w->error().code(), -EFBIG);
    EXPECT_FALSE(w->saveToPath(dir + "/out.wav"));
    EXPECT_FALSE(QFile::exists(dir + "/out.wav"));
    const QStringList paths = w->filePaths();
    w->deleteFiles();
    for (const QString &p : paths)
        EXPECT_FALSE(QFile::exists(p));
}

TEST(VLAudioFileWriterAsyncThreadsTest, StoppingMidWriteEndsTheThread)
{
    const QString dir = ZarvoTest::makeTempDir();
    const auto buffer = bufferOf(signal(2, 45056));
    for (bool deleteFirst : {false, true}) {
        auto w = configuredWriter({"wave16", VLFourCC("WAVE"), 16}, 2, 44100, dir);
        w->setWriteAsynchronous(true);
        ASSERT_TRUE(w->beginWrite());
        for (int i = 0; i < 3; ++i)
            w->writeBuffer(*buffer); // the last one may still be in flight
        if (deleteFirst) {
            const QStringList paths = w->filePaths();
            w->deleteFiles();
            for (const QString &p : paths)
                EXPECT_FALSE(QFile::exists(p));
        }
        const QStringList paths = w->filePaths();
        w.reset();
        for (const QString &p : paths)
            VLFile::deleteFileAtPath(p);
    }
}

} // namespace

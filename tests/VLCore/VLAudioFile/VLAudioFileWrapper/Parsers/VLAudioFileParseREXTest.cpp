// The REX2 reader over the REX library's test backend: documents built by make_cat.py (an
// independent writer of the "CAT " layout) open with their musical properties, render
// their slices at their positions, and every damaged form gives its error.
#include "CatBuilder.h"
#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLAudioFileInternal.h"
#include "VLLabelList.h"
#include "ZarvoTest.h"

#include "rex/REX.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace rex = platform::rex;

namespace {

class VLAudioFileParseREXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rex::setBackend(rex::Backend::Test));
        ASSERT_EQ(rex::loadLibrary(), rex::Status::Ok);
        m_dir = ZarvoTest::makeTempDir(QStringLiteral("rex"));
    }
    void TearDown() override
    {
        rex::unloadLibrary();
        rex::setBackend(rex::Backend::Unavailable);
    }
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("loop.rx2"))
    {
        const QString path = m_dir + QLatin1Char('/') + name;
        ZarvoTest::writeFile(path, bytes);
        return path;
    }

    QString m_dir;
};

// Two slices, a quarter note apart, with a gap between them.
CatBuilder::Spec twoSlices()
{
    CatBuilder::Spec spec;
    spec.slices = {{0, 1000}, {15360, 700}};
    return spec;
}

} // namespace

TEST_F(VLAudioFileParseREXTest, OpensWithTheLibrarysFieldsAndMusicalProperties)
{
    const QString path = write(CatBuilder::build(twoSlices()));
    VLError error;
    {
        const auto file = VLAudioFile::createWithPath(path, &error);
        ASSERT_TRUE(file) << error.code();
        EXPECT_EQ(file->format(), VLAudioFile::kFormatREX2);
        EXPECT_EQ(file->numberOfChannels(), 2u);
        EXPECT_EQ(file->rate(), 44100u);
        EXPECT_EQ(file->depth(), 24u);
        EXPECT_FALSE(file->isFloatingPoint());
        EXPECT_FLOAT_EQ(file->tempo(), 120.0f);
        EXPECT_EQ(file->meterNumerator(), 6);
        EXPECT_EQ(file->meterDenominator(), 8);
        // 61440 PPQ: four quarters, two seconds at 120 beats per minute.
        EXPECT_EQ(file->frames(), 88200u);
        EXPECT_EQ(file->eighthBeats(), 8);
        ASSERT_EQ(file->sliceList()->count(), 2);
        EXPECT_DOUBLE_EQ(file->sliceList()->labelAtIndex(0)->position(), 0.0);
        EXPECT_DOUBLE_EQ(file->sliceList()->labelAtIndex(1)->position(), 0.5);
        EXPECT_EQ(rex::openHandleCount(), 1u);
    }
    // Releasing the model deletes its document.
    EXPECT_EQ(rex::openHandleCount(), 0u);
}

TEST_F(VLAudioFileParseREXTest, SlicesSoundAtTheirPositionsAndGapsAreSilent)
{
    const CatBuilder::Spec spec = twoSlices();
    const auto file = VLAudioFile::createWithPath(write(CatBuilder::build(spec)));
    ASSERT_TRUE(file);
    const int64_t second = 22050; // 15360 PPQ at 120 beats per minute
    // Windows: the whole file, one starting inside slice 0, one starting inside the gap.
    for (const int64_t start : {int64_t(0), int64_t(400), int64_t(5000)}) {
        SCOPED_TRACE(start);
        const uint32_t n = 30720;
        std::vector<float> left(n, 9.0f), right(n, 9.0f);
        float *const out[2] = {left.data(), right.data()};
        ASSERT_TRUE(VLAudioFile::Internal::renderREX2Range(*file, start, n, out));
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t f = start + i;
            float l = 0.0f, r = 0.0f;
            if (f < 1000) {
                l = CatBuilder::sample(0, 0, int(f));
                r = CatBuilder::sample(0, 1, int(f));
            } else if (f >= second && f < second + 700) {
                l = CatBuilder::sample(1, 0, int(f - second));
                r = CatBuilder::sample(1, 1, int(f - second));
            }
            ASSERT_EQ(left[i], l) << "frame " << f;
            ASSERT_EQ(right[i], r) << "frame " << f;
        }
    }
}

// Sample reads of a REX2 model go through the loader, which must play what the slice
// renderer plays, window after window.
TEST_F(VLAudioFileParseREXTest, ReadsThroughTheModelEqualTheSliceRender)
{
    const auto file = VLAudioFile::createWithPath(write(CatBuilder::build(twoSlices())));
    ASSERT_TRUE(file);
    const uint32_t frames = file->frames();
    ASSERT_GT(frames, 0u);
    std::vector<float> left(frames), right(frames);
    float *const expected[2] = {left.data(), right.data()};
    ASSERT_TRUE(VLAudioFile::Internal::renderREX2Range(*file, 0, frames, expected));
    for (uint32_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        std::vector<float> got;
        uint32_t at = 0;
        while (at < frames) {
            uint32_t count = std::min<uint32_t>(frames - at, 7001);
            std::vector<float> part(count, 9.0f);
            file->readSamplesToBuffer(part.data(), int32_t(at), &count, channel);
            ASSERT_GT(count, 0u) << "frame " << at;
            got.insert(got.end(), part.begin(), part.begin() + count);
            at += count;
        }
        for (uint32_t f = 0; f < frames; ++f)
            ASSERT_EQ(got[f], expected[channel][f]) << "frame " << f;
    }
}

// A copy holds no handle of the original's (the original's release would pull it away):
// it opens the document itself on its first load, for reads and for play alike, and
// outlives the original.
TEST_F(VLAudioFileParseREXTest, ACopyOpensItsOwnDocumentOnItsFirstLoad)
{
    auto original = VLAudioFile::createWithPath(write(CatBuilder::build(twoSlices())));
    ASSERT_TRUE(original);
    const uint32_t frames = original->frames();
    std::vector<float> left(frames), right(frames);
    float *const expected[2] = {left.data(), right.data()};
    ASSERT_TRUE(VLAudioFile::Internal::renderREX2Range(*original, 0, frames, expected));

    struct Case {
        const char *name;
        bool play;
    };
    for (const Case &c : {Case{"read", false}, Case{"play", true}}) {
        SCOPED_TRACE(c.name);
        auto copy = VLAudioFile::createWithAudioFile(*original);
        ASSERT_TRUE(copy);
        EXPECT_EQ(VLAudioFile::Internal::rexHandle(*copy), 0);
        copy->setUseThreadedPlayBufferLoading(false);
        const auto out = VLNativeAudioBuffer::createWithChannels(2, 900);
        uint32_t count = 900;
        // Frames 600..1500 hold the end of slice 0 and the start of the gap.
        if (c.play) {
            copy->playSamplesToBuffers(*out, 0, 600, &count, false);
        } else {
            count = copy->readSamplesToBuffer(*out, 600);
        }
        ASSERT_EQ(count, 900u);
        const int32_t handle = VLAudioFile::Internal::rexHandle(*copy);
        EXPECT_NE(handle, 0);
        EXPECT_NE(handle, VLAudioFile::Internal::rexHandle(*original));
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(out->channel(ch)[i], expected[ch][600 + i]) << "frame " << 600 + i;
    }
    // A copy made and read after the original is gone still plays.
    auto copy = VLAudioFile::createWithAudioFile(*original);
    original.reset();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->readSample(999, 1), expected[1][999]);
    copy.reset();
    EXPECT_EQ(rex::openHandleCount(), 0u);
}

TEST_F(VLAudioFileParseREXTest, AMonoDocumentRendersOneChannel)
{
    CatBuilder::Spec spec = twoSlices();
    spec.channels = 1;
    const auto file = VLAudioFile::createWithPath(write(CatBuilder::build(spec)));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->numberOfChannels(), 1u);
    std::vector<float> left(2000, 9.0f);
    float *const out[2] = {left.data(), nullptr};
    ASSERT_TRUE(VLAudioFile::Internal::renderREX2Range(*file, 0, 2000, out));
    EXPECT_EQ(left[999], CatBuilder::sample(0, 0, 999));
    EXPECT_EQ(left[1000], 0.0f);
}

struct DamagedREXCase {
    const char *name;
    std::function<void(QByteArray &)> damage;
    int code;
};

class VLAudioFileParseREXDamagedTest : public VLAudioFileParseREXTest,
                                       public ::testing::WithParamInterface<DamagedREXCase> {};

TEST_P(VLAudioFileParseREXDamagedTest, IsRefusedWithItsCode)
{
    QByteArray bytes = CatBuilder::build(twoSlices());
    GetParam().damage(bytes);
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(write(bytes), &error));
    EXPECT_EQ(error.code(), GetParam().code);
    EXPECT_EQ(error.action(), QStringLiteral("Parsing the ReCycle file"));
    EXPECT_EQ(rex::openHandleCount(), 0u);
}

// Header fields at their byte offsets (platform/rex/REX.h).
constexpr int kVersion = 4, kChannels = 8, kRate = 12, kTempo = 16, kPPQLength = 24, kSliceCount = 40;

INSTANTIATE_TEST_SUITE_P(
    Table, VLAudioFileParseREXDamagedTest,
    ::testing::Values(
        DamagedREXCase{"Truncated", [](QByteArray &b) { b.chop(10); }, VLAudioFileError::Corrupt},
        DamagedREXCase{"TempoZero", [](QByteArray &b) { CatBuilder::setField(b, kTempo, 0); },
                       VLAudioFileError::Corrupt},
        DamagedREXCase{"TempoNegative", [](QByteArray &b) { CatBuilder::setField(b, kTempo, -120000); },
                       VLAudioFileError::Corrupt},
        DamagedREXCase{"RateZero", [](QByteArray &b) { CatBuilder::setField(b, kRate, 0); },
                       VLAudioFileError::Corrupt},
        DamagedREXCase{"ThreeChannels", [](QByteArray &b) { CatBuilder::setField(b, kChannels, 3); },
                       VLAudioFileError::Corrupt},
        DamagedREXCase{"OtherVersion", [](QByteArray &b) { CatBuilder::setField(b, kVersion, 2); },
                       VLAudioFileError::UnsupportedFormat},
        // A tempo of 0.001 beats per minute stretches the loop beyond 2^32 - 1 frames.
        DamagedREXCase{"FramesBeyond32Bits",
                       [](QByteArray &b) {
                           CatBuilder::setField(b, kTempo, 1);
                           CatBuilder::setField(b, kPPQLength, 0x7FFFFFFF);
                       },
                       VLAudioFileError::UnsupportedFormat},
        DamagedREXCase{"NoSlices",
                       [](QByteArray &b) {
                           CatBuilder::setField(b, kSliceCount, 0);
                           b.truncate(44);
                       },
                       VLAudioFileError::MissingRequiredData}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(VLAudioFileParseREXTest, AFileOverTheLibrarysLimitIsRefusedBeforeReading)
{
    // Sparse: the size is there, the bytes are never written (or read).
    const QString path = write(CatBuilder::build(twoSlices()));
    ASSERT_TRUE(QFile::resize(path, qint64(rex::kMaxFileBytes) + 1));
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
}

TEST_F(VLAudioFileParseREXTest, WithoutALibraryEveryDocumentIsUnsupported)
{
    const QString path = write(CatBuilder::build(twoSlices()));
    rex::unloadLibrary();
    ASSERT_TRUE(rex::setBackend(rex::Backend::Unavailable));
    EXPECT_EQ(rex::loadLibrary(), rex::Status::Unavailable);
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    // Balances TearDown's unload (a no-op without a load).
}

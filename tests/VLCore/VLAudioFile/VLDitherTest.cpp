/*
 * Checks the dither wrapper at two levels: the parameter record that its engine holds, and the
 * samples it writes. The record tests reach past the wrapper to read or plant a whole
 * DitherParams, so a setter is judged without relying on the matching getter, and the other way
 * round. The audio tests run sine buffers through processBuffer and compare the result with a copy
 * taken beforehand, because processing overwrites its input. The tests build their own dithers, so
 * no state passes between them.
 */
#include "VLDither.h"

#include "dither/DitherEngine.h"
#include "VLAudioBuffer.h"
#include "VLError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using platform::dither::DitherParams;

namespace {

// Goes straight to the engine, so what a setter stored is seen without any translation by the
// wrapper's getters.
DitherParams record(const VLDither &d)
{
    return d.engine()->ditherParams();
}

// Replaces the whole record and bypasses the setters, which lets a test plant codes such as -1
// that no setter here produces.
void setRecord(VLDither &d, const DitherParams &p)
{
    d.engine()->setDitherParams(p);
}

// Scales by 2^(bits-1) and asks for a whole number within the signed range. With 8 bits, 0.5 gives
// 64 and passes, 1.0 gives 128 and fails because the top code is 127, and -1.0 gives -128 and
// passes.
bool onGrid(float y, int bits)
{
    const double k = double(y) * std::ldexp(1.0, bits - 1);
    return k == std::floor(k) && k >= -std::ldexp(1.0, bits - 1) &&
           k <= std::ldexp(1.0, bits - 1) - 1;
}

// The peak of 0.6 leaves headroom, so dither noise does not reach full scale, and adding c to the
// phase makes the channels differ.
std::shared_ptr<VLNativeAudioBuffer> sineBuffer(uint32_t channels, uint32_t frames)
{
    auto b = VLNativeAudioBuffer::createWithChannels(channels, frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            b->setSampleValue(float(0.6 * std::sin(0.01 * i + c)), i, c);
    return b;
}

} // namespace

TEST(VLDitherTest, CreateAndDefaults)
{
    auto d = VLDither::createWithRate(44100.0f, 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channelCount(), 2u);
    EXPECT_EQ(d->range(), 16);
    EXPECT_EQ(d->type(), VLDither::TypeMBITPlus);
    EXPECT_EQ(d->basicShape(), 2);
    EXPECT_EQ(d->bits(), 1);
    EXPECT_EQ(d->MBITPlusShape(), 3);
    EXPECT_EQ(d->MBITPlusAmount(), 2);
    EXPECT_FALSE(d->autoBlanking());
    EXPECT_FALSE(d->minimizePeaks());
    EXPECT_FALSE(d->silenceHarmonics());
    // Compares all fields at once, so creation must leave the engine at its own default record.
    EXPECT_EQ(record(*d), platform::dither::defaultDitherParams());

    // Zero rate, zero channels, a NaN rate and too many channels must all give no object and
    // report -50. NaN needs its own case because ordinary comparisons with it are false.
    for (auto [rate, channels] :
         {std::pair{0.0f, 2u}, {44100.0f, 0u}, {NAN, 1u}, {48000.0f, 1000u}}) {
        VLError error;
        EXPECT_FALSE(VLDither::createWithRate(rate, channels, &error));
        EXPECT_EQ(error.code(), -50);
    }
}

// Each row: what a setter does to the record. Everything but the named fields must stay
// as it was, since a setter sends back the whole record it fetched.
TEST(VLDitherTest, SettersChangeOnlyTheirWord)
{
    // The set function acts on the dither and expect makes the same change by hand on a copy of
    // the start record. An empty expect means that the setter must ignore the value.
    struct Row {
        const char *name;
        std::function<void(VLDither &)> set;
        std::function<void(DitherParams &)> expect;
    } rows[] = {
        {"setRange 8", [](VLDither &d) { d.setRange(8); },
         [](DitherParams &p) { p.wordLength = 0; }},
        {"setRange 12", [](VLDither &d) { d.setRange(12); },
         [](DitherParams &p) { p.wordLength = 1; }},
        {"setRange 20", [](VLDither &d) { d.setRange(20); },
         [](DitherParams &p) { p.wordLength = 3; }},
        {"setRange 24", [](VLDither &d) { d.setRange(24); },
         [](DitherParams &p) { p.wordLength = 4; }},
        {"setRange 14", [](VLDither &d) { d.setRange(14); }, [](DitherParams &) {}},
        {"setRange 32", [](VLDither &d) { d.setRange(32); }, [](DitherParams &) {}},
        {"setRange 2", [](VLDither &d) { d.setRange(2); }, [](DitherParams &) {}},
        {"setType 0", [](VLDither &d) { d.setType(0); },
         [](DitherParams &p) {
             // Choosing type 0 also clears the basic shape, as types 1 and 7 do; type 2 leaves it
             // alone.
             p.type = 0;
             p.basicShape = 0;
         }},
        {"setType 1", [](VLDither &d) { d.setType(1); },
         [](DitherParams &p) {
             p.type = 1;
             p.basicShape = 0;
         }},
        {"setType 2", [](VLDither &d) { d.setType(2); }, [](DitherParams &p) { p.type = 2; }},
        {"setType 7", [](VLDither &d) { d.setType(7); },
         [](DitherParams &p) {
             p.type = 7;
             p.basicShape = 0;
         }},
        {"setBasicShape", [](VLDither &d) { d.setBasicShape(3); },
         [](DitherParams &p) { p.basicShape = 3; }},
        {"setBits 2", [](VLDither &d) { d.setBits(2); }, [](DitherParams &p) { p.bits = 1; }},
        {"setBits 1", [](VLDither &d) { d.setBits(1); }, [](DitherParams &p) { p.bits = 0; }},
        {"setBits 3", [](VLDither &d) { d.setBits(3); }, [](DitherParams &) {}},
        {"setBits 0", [](VLDither &d) { d.setBits(0); }, [](DitherParams &) {}},
        {"setMBITPlusShape", [](VLDither &d) { d.setMBITPlusShape(5); },
         [](DitherParams &p) { p.shape = 5; }},
        {"setMBITPlusAmount", [](VLDither &d) { d.setMBITPlusAmount(4); },
         [](DitherParams &p) { p.amount = 4; }},
        {"setAutoBlanking", [](VLDither &d) { d.setAutoBlanking(true); },
         [](DitherParams &p) { p.autoBlanking = 1; }},
        {"setMinimizePeaks", [](VLDither &d) { d.setMinimizePeaks(true); },
         [](DitherParams &p) { p.minimizePeaks = 1; }},
        {"setSilenceHarmonics", [](VLDither &d) { d.setSilenceHarmonics(true); },
         [](DitherParams &p) { p.silenceHarmonics = 1; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A new dither for each row keeps one row's changes out of the next.
        auto d = VLDither::createWithRate(48000.0f, 1);
        ASSERT_TRUE(d);
        // A start record with every field distinct from what the setters write.
        DitherParams start;
        // Code 2 stands for 16 bits, so the rows for 8, 12, 20 and 24 bits all have to change it.
        start.wordLength = 2;
        // The row that sets type 2 starts from 0, otherwise a setter that did nothing would pass.
        start.type = std::string(r.name) == "setType 2" ? 0 : 2;
        start.basicShape = 2;
        start.bits = 1;
        start.shape = 1;
        start.amount = 1;
        // setBits 2 must show a change from 1 bit, the others from 2 bits.
        start.bits = std::string(r.name) == "setBits 2" ? 0 : 1;
        setRecord(*d, start);
        DitherParams expected = start;
        r.expect(expected);
        r.set(*d);
        EXPECT_EQ(record(*d), expected);
    }
}

TEST(VLDitherTest, GettersReadTheRecord)
{
    auto d = VLDither::createWithRate(44100.0f, 1);
    ASSERT_TRUE(d);
    // Indexed by word length code. Codes 5 and 6 are unknown and read as 0; the last slot is
    // tested with -1 instead of 7.
    const int32_t ranges[] = {8, 12, 16, 20, 24, 0, 0, 0};
    for (int32_t code = 0; code < 8; ++code) {
        DitherParams p = record(*d);
        p.wordLength = code == 7 ? -1 : code;
        setRecord(*d, p);
        EXPECT_EQ(d->range(), ranges[code]) << "code " << code;
    }
    // Only word 1 means two bits; the other values tried, including -1, read as one.
    for (auto [word, bits] : {std::pair{0, 1}, {1, 2}, {2, 1}, {-1, 1}}) {
        DitherParams p = record(*d);
        p.bits = word;
        setRecord(*d, p);
        EXPECT_EQ(d->bits(), bits) << "word " << word;
    }
    DitherParams p = record(*d);
    p.autoBlanking = 0;
    p.minimizePeaks = 7; // any non-zero byte reads as YES
    p.silenceHarmonics = 0;
    setRecord(*d, p);
    EXPECT_FALSE(d->autoBlanking());
    EXPECT_TRUE(d->minimizePeaks());
    EXPECT_FALSE(d->silenceHarmonics());
    d->setSilenceHarmonics(true);
    d->setMinimizePeaks(false);
    EXPECT_TRUE(d->silenceHarmonics());
    EXPECT_FALSE(d->minimizePeaks());
    // The setter stores exactly 1 for true, whatever non-zero values the getter accepts.
    EXPECT_EQ(record(*d).silenceHarmonics, 1);
}

TEST(VLDitherTest, ProcessBufferQuantisesEveryChannelInPlace)
{
    for (int32_t bits : {8, 16, 24}) {
        auto d = VLDither::createWithRate(44100.0f, 2);
        ASSERT_TRUE(d);
        d->setRange(bits);
        d->setType(VLDither::TypeTPDF1);
        // Longer than one engine block: processed in pieces, the whole buffer covered.
        auto b = sineBuffer(2, 100000);
        // Processing works in place, so the input must be copied first for the error check and the
        // second run.
        auto original = b->copy();
        ASSERT_TRUE(d->processBuffer(b.get()));
        size_t changed = 0;
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < b->frames(); ++i) {
                ASSERT_TRUE(onGrid(b->sampleValueAtIndex(i, c), bits)) << "bits " << bits;
                const double e = b->sampleValueAtIndex(i, c) - original->sampleValueAtIndex(i, c);
                // Allows one and a half quantising steps: triangular dither reaches one step
                // either way and rounding adds up to half. At 8 bits a step is 1/128, so the limit
                // is about 0.0117.
                ASSERT_LE(std::abs(e), 1.5 * std::ldexp(1.0, 1 - bits));
                // Counts changes only in the last 30000 frames, so a run that stopped after an
                // early piece would leave the count at zero.
                changed += i >= 70000 && e != 0;
            }
        }
        EXPECT_GT(changed, 1000u);
        // reset() starts the dither over: the same input gives the same output again.
        auto again = original->copy();
        d->reset();
        ASSERT_TRUE(d->processBuffer(again.get()));
        // Samples about a hundred frames across the buffer, enough to notice a noise sequence that
        // did not restart.
        for (uint32_t i = 0; i < b->frames(); i += 997)
            EXPECT_EQ(again->sampleValueAtIndex(i, 1), b->sampleValueAtIndex(i, 1));
    }
}

TEST(VLDitherTest, ProcessBufferRefusesTooFewChannels)
{
    auto d = VLDither::createWithRate(44100.0f, 2);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->processBuffer(nullptr));
    auto mono = sineBuffer(1, 512);
    const float first = mono->sampleValueAtIndex(3, 0);
    // A refused buffer must come back unmodified, so the channel check has to precede any writing.
    EXPECT_FALSE(d->processBuffer(mono.get()));
    EXPECT_EQ(mono->sampleValueAtIndex(3, 0), first);
    // Extra channels beyond the dither's are left alone.
    auto three = sineBuffer(3, 512);
    const float third = three->sampleValueAtIndex(3, 2);
    EXPECT_TRUE(d->processBuffer(three.get()));
    EXPECT_EQ(three->sampleValueAtIndex(3, 2), third);
    // An empty buffer is fine.
    auto empty = VLNativeAudioBuffer::createWithChannels(2, 0);
    EXPECT_TRUE(d->processBuffer(empty.get()));
}

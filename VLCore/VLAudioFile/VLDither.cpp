/*
 * Reduces float samples to a coarser word grid by driving one engine object, which holds both the
 * parameters and the running state. createWithRate() makes the engine and loads the default record
 * before a caller sees the wrapper, and the destructor ends it. Setters share one
 * fetch-change-store helper, so changing one parameter keeps the others, and processBuffer() feeds
 * the audio through in blocks.
 */
#include "VLDither.h"

#include "dither/DitherEngine.h"
#include "VLAudioBuffer.h"
#include "VLError.h"

#include <algorithm>

using platform::dither::DitherEngine;
using platform::dither::DitherParams;

namespace {

// The record's word-length codes, in code order.
constexpr int32_t kWordLengths[] = {8, 12, 16, 20, 24};

// Fetch the whole record, change one field, give it all back: the engine sees a consistent
// record at every step, as with the setters of the engine's own interface.
template <typename F> void modify(DitherEngine *engine, F change)
{
    // p is a copy, so the change reaches the engine only through setDitherParams().
    DitherParams p = engine->ditherParams();
    change(p);
    engine->setDitherParams(p);
}

} // namespace

std::shared_ptr<VLDither> VLDither::createWithRate(float rate, uint32_t channels, VLError *error)
{
    DitherEngine *engine = nullptr;
    // The engine is created for blocks of kBlockFrames, the same constant by which processBuffer()
    // cuts, so the two must stay equal.
    if (!DitherEngine::create(&engine, rate, channels, kBlockFrames)) {
        VLSetError(error, VLError::errorWithReason(
                              -50, QStringLiteral("Creating the dither"),
                              QStringLiteral("The dither cannot work at %1 Hz with %2 channels.")
                                  .arg(double(rate))
                                  .arg(channels)));
        return nullptr;
    }
    engine->setDitherParams(platform::dither::defaultDitherParams());
    // The constructor is private, which rules out std::make_shared. From here on the shared
    // pointer owns the engine through the destructor.
    return std::shared_ptr<VLDither>(new VLDither(engine));
}

VLDither::~VLDither()
{
    DitherEngine::destroy(m_engine);
}

uint32_t VLDither::channelCount() const
{
    return m_engine->channelCount();
}

void VLDither::reset()
{
    m_engine->settle();
}

// Cuts the buffer into blocks: 150000 frames go as 65536, 65536 and 18928. A buffer of no frames
// succeeds without an engine call. If the engine refuses a block, the call ends with false and the
// blocks before it stay dithered.
bool VLDither::processBuffer(VLNativeAudioBuffer *buffer)
{
    const uint32_t channels = m_engine->channelCount();
    if (!buffer || buffer->count() < channels)
        return false;
    // At most 256 channels (the engine's limit), so the pointers fit on the stack.
    float *pointers[DitherEngine::kMaxChannels];
    const uint32_t frames = buffer->frames();
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kBlockFrames);
        for (uint32_t c = 0; c < channels; ++c)
            pointers[c] = buffer->channel(c) + done;
        if (!m_engine->process(n, pointers))
            return false;
        done += n;
    }
    return true;
}

int32_t VLDither::range() const
{
    // The code is an index into kWordLengths, so 3 reads as 20 bits; the range check keeps any
    // other code from reading outside the table.
    const int32_t code = m_engine->ditherParams().wordLength;
    return code >= 0 && code <= 4 ? kWordLengths[code] : 0;
}

void VLDither::setRange(int32_t bits)
{
    // The position found is the code to store: 16 bits is entry 2, so wordLength becomes 2.
    const auto *it = std::find(std::begin(kWordLengths), std::end(kWordLengths), bits);
    if (it == std::end(kWordLengths))
        return;
    modify(m_engine,
           [&](DitherParams &p) { p.wordLength = int32_t(it - std::begin(kWordLengths)); });
}

int32_t VLDither::type() const
{
    return m_engine->ditherParams().type;
}

void VLDither::setType(int32_t type)
{
    // Type and shape change in one store. For a TPDF type call setBasicShape() after this, or the
    // shape is lost; going back to MBIT+ does not bring the earlier shape back.
    modify(m_engine, [&](DitherParams &p) {
        p.type = type;
        if (type != TypeMBITPlus)
            p.basicShape = 0;
    });
}

int32_t VLDither::basicShape() const
{
    return m_engine->ditherParams().basicShape;
}

void VLDither::setBasicShape(int32_t shape)
{
    modify(m_engine, [&](DitherParams &p) { p.basicShape = shape; });
}

int32_t VLDither::bits() const
{
    // The record holds the width less one: 1 reads as 2 LSB, and any other value as 1.
    return m_engine->ditherParams().bits == 1 ? 2 : 1;
}

void VLDither::setBits(int32_t bits)
{
    if (bits != 1 && bits != 2)
        return;
    modify(m_engine, [&](DitherParams &p) { p.bits = bits - 1; });
}

int32_t VLDither::MBITPlusShape() const
{
    return m_engine->ditherParams().shape;
}

void VLDither::setMBITPlusShape(int32_t shape)
{
    modify(m_engine, [&](DitherParams &p) { p.shape = shape; });
}

int32_t VLDither::MBITPlusAmount() const
{
    return m_engine->ditherParams().amount;
}

void VLDither::setMBITPlusAmount(int32_t amount)
{
    modify(m_engine, [&](DitherParams &p) { p.amount = amount; });
}

bool VLDither::autoBlanking() const
{
    return m_engine->ditherParams().autoBlanking != 0;
}

void VLDither::setAutoBlanking(bool on)
{
    modify(m_engine, [&](DitherParams &p) { p.autoBlanking = on ? 1 : 0; });
}

bool VLDither::minimizePeaks() const
{
    return m_engine->ditherParams().minimizePeaks != 0;
}

void VLDither::setMinimizePeaks(bool on)
{
    modify(m_engine, [&](DitherParams &p) { p.minimizePeaks = on ? 1 : 0; });
}

bool VLDither::silenceHarmonics() const
{
    return m_engine->ditherParams().silenceHarmonics != 0;
}

void VLDither::setSilenceHarmonics(bool on)
{
    modify(m_engine, [&](DitherParams &p) { p.silenceHarmonics = on ? 1 : 0; });
}

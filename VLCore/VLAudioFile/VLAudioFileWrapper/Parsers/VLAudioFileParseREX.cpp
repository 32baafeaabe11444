// The ReCycle REX2 reader: the whole file goes to the REX library (platform/rex), whose
// information and slice records describe the loop; samples are rendered from its slices.
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"

#include "VLAudioFileError.h"
#include "VLAudioStreamDescription.h"
#include "VLChannelsList.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLLabelList.h"

#include "rex/REX.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <vector>

namespace rex = platform::rex;

namespace {

// Opens a ReCycle loop by handing its bytes to the REX library and storing the returned handle in
// the model. The header parser then turns the library's tempo, length and slice positions into the
// model's rate, frame count, slice list and edit list. Rendering goes back to the same handle,
// fetches the samples of the slices that touch the wanted range and lays them on a silent
// timeline. Frame count and slice starts both come from rex2FrameForPPQ, so they round alike.
const QString kREXAction = QStringLiteral("Parsing the ReCycle file");

// 15360 PPQ units make a quarter note, 7680 an eighth.
constexpr float kPPQPerQuarter = 15360.0f;
constexpr int32_t kPPQPerEighth = 7680;

VLError rexError(int code)
{
    return VLAudioFileError::errorWithCode(code, kREXAction);
}

// Seconds from the loop's start to a PPQ position at the tempo; the quarter count is
// taken in single precision, as the library's clients have always done.
double secondsForPPQ(float tempo, int32_t ppq)
{
    // A quarter lasts 60 / tempo seconds: at 120 BPM, 7680 units are half a quarter, so 0.5 * 0.5
    // = 0.25 seconds. The tempo must be above zero; parseREX2Header and renderREX2Range test that
    // before they get here.
    return (60.0 / double(tempo)) * double(float(ppq) / kPPQPerQuarter);
}

} // namespace

// At 120 BPM and a rate of 44100, 7680 units become 0.25 * 44100 = 11025 frames.
int64_t VLAudioFile::Internal::rex2FrameForPPQ(float tempo, int32_t ppq, uint32_t rate)
{
    // Halves round away from zero.
    return int64_t(std::llround(secondsForPPQ(tempo, ppq) * double(rate)));
}

bool VLAudioFile::Internal::openREX2Document(VLAudioFile &model, VLFile &file, VLError *error)
{
    // Refused before a byte is read: the library would refuse it anyway, and the file's
    // whole size would otherwise be allocated.
    if (model.fileSize() > rex::kMaxFileBytes)
        return VLSetError(error, rexError(VLAudioFileError::UnsupportedFormat));
    QByteArray bytes(qsizetype(model.fileSize()), Qt::Uninitialized);
    const qint64 read = file.readBufferFromPosition(bytes.data(), bytes.size(), 0, error);
    if (read < 0)
        return false;
    // The buffer starts uninitialized, so a short read has to stop here, before unwritten bytes
    // reach the library.
    if (read < bytes.size())
        return VLSetError(error, rexError(VLAudioFileError::Corrupt));

    int32_t handle = 0;
    const rex::Status status = rex::create(&handle, bytes.constData(), size_t(bytes.size()));
    if (status == rex::Status::FileCorrupt)
        return VLSetError(error, rexError(VLAudioFileError::Corrupt));
    if (status != rex::Status::Ok)
        return VLSetError(error, rexError(VLAudioFileError::UnsupportedFormat));
    // The old handle goes only once the library has accepted the new file, so a failed open leaves
    // the model with the handle it had.
    model.releaseREXHandle();
    setRexHandle(model, handle);
    return true;
}

bool VLAudioFile::Internal::renderREX2Range(const VLAudioFile &model, int64_t start, uint32_t frames,
                                            float *const channels[2])
{
    // Gathers what rendering needs from the model, so the overload below can work from a
    // LoadSource alone. Without a slice list the count is 0 and the result is silence.
    LoadSource source;
    source.format = model.format();
    source.frames = model.frames();
    source.rate = model.rate();
    source.channels = model.numberOfChannels();
    source.sliceCount = model.sliceList() ? model.sliceList()->count() : 0;
    source.rexHandle = rexHandle(model);
    return renderREX2Range(source, start, frames, channels);
}

bool VLAudioFile::Internal::renderREX2Range(const LoadSource &source, int64_t start,
                                            uint32_t frames, float *const channels[2])
{
    // The caller passes two buffers at most. They are cleared first, so gaps between slices,
    // skipped slices and the failure returns below all leave zeros.
    const uint32_t outChannels = std::min<uint32_t>(source.channels, 2);
    for (uint32_t c = 0; c < outChannels; ++c)
        std::fill(channels[c], channels[c] + frames, 0.0f);
    const int32_t handle = source.rexHandle;
    rex::Info info;
    if (handle == 0 || rex::getInfo(handle, &info) != rex::Status::Ok)
        return false;
    // The library gives the tempo in thousandths: 120000 means 120 BPM. The negated comparison
    // also turns away NaN.
    const float tempo = float(info.tempo) / 1000.0f;
    if (!(tempo > 0.0f) || !std::isfinite(tempo))
        return false;

    // Lengths are clamped to the file, so a damaged record cannot ask for gigabytes.
    const int32_t sliceCount = int32_t(std::min<size_t>(source.sliceCount, size_t(std::max(info.sliceCount, 0))));
    // The lengths are all read before any rendering, so that one pair of buffers, sized for the
    // longest slice, can serve every slice.
    std::vector<rex::SliceInfo> slices(size_t(std::max(sliceCount, 0)));
    int32_t longest = 0;
    for (int32_t i = 0; i < sliceCount; ++i) {
        // An unreadable record is replaced by a default one, so nothing the failed call left
        // behind is used and the other slices keep their index.
        if (rex::getSliceInfo(handle, i, &slices[size_t(i)]) != rex::Status::Ok)
            slices[size_t(i)] = {};
        int32_t &length = slices[size_t(i)].sampleLength;
        length = int32_t(std::clamp<int64_t>(length, 0, source.frames));
        longest = std::max(longest, length);
    }
    std::vector<float> left(static_cast<size_t>(longest)), right(static_cast<size_t>(longest));
    // A mono loop has no second buffer; the copy below then feeds the first one to both outputs.
    float *const sliceBuffers[2] = {left.data(), info.channels == 2 ? right.data() : nullptr};
    const int64_t end = start + int64_t(frames);
    for (int32_t i = 0; i < sliceCount; ++i) {
        const int32_t length = slices[size_t(i)].sampleLength;
        const int64_t p = rex2FrameForPPQ(tempo, slices[size_t(i)].ppqPosition, source.rate);
        // Only the overlap of slice and request is copied. With p = 1000, a length of 500, start =
        // 1200 and 1000 frames, from is 1200 and to is 1500: slice frames 200 to 499 land at
        // output frames 0 to 299.
        const int64_t from = std::max(p, start);
        const int64_t to = std::min(p + length, end);
        if (from >= to)
            continue;
        if (rex::renderSlice(handle, i, length, sliceBuffers) != rex::Status::Ok)
            continue;
        // Samples are copied, not mixed, so where two slices overlap the one with the higher index
        // wins.
        for (uint32_t c = 0; c < outChannels; ++c) {
            const float *slice = sliceBuffers[c] ? sliceBuffers[c] : sliceBuffers[0];
            std::copy(slice + (from - p), slice + (to - p), channels[c] + (from - start));
        }
    }
    return true;
}

bool VLAudioFile::parseREX2Header(VLFile &file, VLError *error)
{
    setFormat(kFormatREX2);
    setEncoding(VLAudioFormatLinearPCM);
    setBlockSizeByteOrder(VLChunk::BigEndian);
    setAudioDataByteOrder(VLChunk::BigEndian);
    setIsInterleaved(true);
    setIsFloatingPoint(false);

    if (!Internal::openREX2Document(*this, file, error))
        return false;
    const int32_t handle = Internal::rexHandle(*this);
    rex::Info info;
    if (rex::getInfo(handle, &info) != rex::Status::Ok)
        return VLSetError(error, rexError(VLAudioFileError::UnsupportedFormat));
    const float tempo = float(info.tempo) / 1000.0f;
    // Every position divides by the tempo; one or two channels are all the library renders.
    if (info.channels < 1 || info.channels > 2 || info.sampleRate <= 0 || info.bitDepth < 1 ||
        info.bitDepth > 32 || !(tempo > 0.0f) || !std::isfinite(tempo) || info.ppqLength < 0)
        return VLSetError(error, rexError(VLAudioFileError::Corrupt));
    setRate(uint32_t(info.sampleRate));
    setDepth(uint32_t(info.bitDepth));
    setNumberOfChannels(uint32_t(info.channels));
    Internal::buildChannelsList(*this);

    setTempo(tempo);
    setMeterNumerator(info.timeSignatureNumerator, info.timeSignatureDenominator);
    // Whole eighths only, the remainder is dropped: a 4/4 bar of 61440 units gives 61440 / 7680 =
    // 8.
    setEighthBeats(info.ppqLength / kPPQPerEighth);

    // Needs the rate set above, since rate() scales the length into frames.
    const int64_t frames = Internal::rex2FrameForPPQ(tempo, info.ppqLength, rate());
    if (!Internal::setFrameCount(*this, uint64_t(std::max<int64_t>(frames, 0)), kREXAction, error))
        return false;

    if (info.sliceCount <= 0)
        return VLSetError(error, rexError(VLAudioFileError::MissingRequiredData));
    for (int32_t i = 0; i < info.sliceCount; ++i) {
        rex::SliceInfo slice;
        if (rex::getSliceInfo(handle, i, &slice) != rex::Status::Ok)
            return VLSetError(error, rexError(VLAudioFileError::UnsupportedFormat));
        // The renderer bounds its slice loop by this list's count as well as by the library's.
        sliceList()->addSliceWithPosition(secondsForPPQ(tempo, slice.ppqPosition));
    }
    setEditList(VLEditList::createWithAudioFile(*this, 0));
    if (Internal::waveformCacheEnabled())
        Internal::_parseVLAn(*this, nullptr, isInterleaved());
    return true;
}

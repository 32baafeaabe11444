#include "ZVCombineActions.h"

#include "VLAudioBuffer.h"
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLLabel.h"
#include "VLLabelList.h"
#include "VLValue.h"
#include "ZVActionSupport.h"
#include "ZVFileEntry.h"

#include <algorithm>
#include <limits>
#include <map>

using namespace ZVActionResult;

namespace {

constexpr uint32_t kBlockFrames = VLAudioFile::kBufferFrames;
// Samples of one output block at most (16 MiB of floats): the block gets shorter only
// past 136 channels.
constexpr uint64_t kBlockSamples = uint64_t(1) << 22;

// Reads frames [start, start + n) of a file's channels straight into the channels of a
// block from `first` on, through a view of them: no buffer of the file's own, no copy
// out of one, and a block of half a read window or more decodes without the model's
// window. Channels of the file past the block's are left out; past the file's end the
// channels read silent.
class ChannelReader {
public:
    explicit ChannelReader(uint32_t maxChannels) : m_view(VLNativeAudioBuffer::createViewWithCapacity(maxChannels)) {}
    // False when there is no memory for the view.
    bool read(VLAudioFile &file, VLNativeAudioBuffer &block, uint32_t first, uint32_t start, uint32_t n)
    {
        const uint32_t count = std::min(file.numberOfChannels(), block.count() - std::min(first, block.count()));
        m_channels.clear();
        for (uint32_t c = 0; c < count; ++c)
            m_channels.push_back(block.channel(first + c));
        if (!m_view || !m_view->wrap(m_channels.data(), count, n))
            return false;
        const uint32_t got = count > 0 && start < file.frames() ? file.readSamplesToBuffer(*m_view, int64_t(start)) : 0;
        for (float *channel : m_channels)
            std::fill(channel + std::min(got, n), channel + n, 0.0f);
        return true;
    }

private:
    std::shared_ptr<VLNativeAudioBuffer> m_view;
    std::vector<float *> m_channels;
};

// The block a pass fills and hands to the writer, taken from the writer's reserve and
// given back when the pass ends.
class OutputBlock {
public:
    OutputBlock(VLAudioFileWriter &writer, uint32_t frames, VLError *error)
        : m_writer(writer), m_block(writer.takeBlock(uint32_t(writer.channels()), frames))
    {
        // Made again here only to say why there was no memory for it.
        if (!m_block)
            m_block = VLNativeAudioBuffer::createWithChannels(uint32_t(writer.channels()), frames, error);
    }
    OutputBlock(const OutputBlock &) = delete;
    OutputBlock &operator=(const OutputBlock &) = delete;
    ~OutputBlock()
    {
        if (m_block)
            m_writer.giveBackBlock(std::move(m_block));
    }
    // Null when there was no memory for it.
    VLNativeAudioBuffer *get() const { return m_block.get(); }

private:
    VLAudioFileWriter &m_writer;
    std::shared_ptr<VLNativeAudioBuffer> m_block;
};

// Blocks of a file's own channels (Mix adds them up), one buffer per channel count,
// reused from block to block.
class BlockReader {
public:
    BlockReader(uint32_t frames, uint32_t maxChannels) : m_frames(frames), m_reader(maxChannels) {}
    // Null when there is no memory for the block.
    const VLNativeAudioBuffer *read(VLAudioFile &file, uint32_t start, uint32_t frames)
    {
        auto &buffer = m_buffers[file.numberOfChannels()];
        if (!buffer)
            buffer = VLNativeAudioBuffer::createWithChannels(file.numberOfChannels(), m_frames);
        if (!buffer || !buffer->setFrames(frames) || !m_reader.read(file, *buffer, 0, start, frames))
            return nullptr;
        return buffer.get();
    }

private:
    uint32_t m_frames;
    ChannelReader m_reader;
    std::map<uint32_t, std::shared_ptr<VLNativeAudioBuffer>> m_buffers;
};

// The progress of a pass over all files: the last opened entry reports it.
int32_t reportProgress(const std::vector<ZVCombineAction::Source> &sources, uint64_t done, uint64_t total)
{
    return sources.back().progress->update(total > 0 ? float(double(done) / double(total)) : 1.0f);
}

// Writes one output block; false when the writer has failed (its error sticks there).
bool writeBlock(VLAudioFileWriter &writer, const VLNativeAudioBuffer &block)
{
    writer.writeBuffer(block);
    return !writer.hasFailed();
}

// The largest value of a field over the sources (channels, frames).
uint64_t largest(const std::vector<ZVCombineAction::Source> &sources, uint32_t ZVCombineAction::Source::*field)
{
    uint64_t value = 0;
    for (const ZVCombineAction::Source &s : sources)
        value = std::max<uint64_t>(value, s.*field);
    return value;
}

} // namespace

// ------------------------------------------------------------------------ the frame

void ZVCombineAction::placeLabels(VLLabelList &list, double scale, double offset)
{
    for (const auto &label : list.list()) {
        if (label->isRangeLabel()) {
            auto &range = static_cast<VLRangeLabel &>(*label);
            range.setEnd(range.end() * scale + offset);
        }
        label->setPosition(label->position() * scale + offset);
    }
}

void ZVCombineAction::addLabels(VLAudioFile &file, VLAudioFileWriter &writer, double scale, double offset)
{
    const std::pair<VLLabelList *, VLLabelList *> lists[] = {
        {file.markerList().get(), writer.markerList().get()},
        {file.sliceList().get(), writer.sliceList().get()},
        {file.regionList().get(), writer.regionList().get()},
        {file.loopList().get(), writer.loopList().get()},
    };
    for (const auto &[from, to] : lists) {
        if (!from || !to)
            continue;
        placeLabels(*from, scale, offset);
        to->addLabels(*from);
    }
}

void ZVCombineAction::processEntries(const ZVFileEntryArray &entries, const QVariantMap &instructions,
                                     ZVFileEntryArray &results, VLError *error)
{
    if (!requiredInstructionKeysExist(instructions)) {
        VLSetError(error, ZVActionError::errorWithCode(kMissingInstructions, kConfirmingInstructions));
        return;
    }
    if (entries.empty())
        return;
    notifyWillProcessWithAction(1);

    // The files as they open now; labels and metadata go to the writer in entry order,
    // before it begins.
    auto writer = VLAudioFileWriter::create();
    std::vector<Source> sources;
    std::shared_ptr<VLAudioFile> lead;
    ZVActionFailures unopened; // passed over: the rest are combined, the run reports them
    VLError runError;
    uint64_t framesBefore = 0;
    uint32_t depth = 0;
    bool isFloat = false;
    for (const auto &entry : entries) {
        VLError openError;
        auto file = VLAudioFile::createWithPath(entry->path(), &openError);
        if (!file) {
            passOverUnopened(entry, openError, unopened);
            continue;
        }
        if (!lead) {
            lead = file;
            writer->setRate(int32_t(file->rate()));
        }
        // The deepest file sets the depth; floating point when one of that depth is.
        if (file->depth() > depth) {
            depth = file->depth();
            isFloat = false;
        }
        if (file->depth() == depth)
            isFloat = isFloat || file->isFloatingPoint();
        Source source{entry, std::make_shared<ZVEntryProgress>(*entry, run()), file, file->frames(), file->numberOfChannels(), file->rate()};
        gatherLabels(source, *file, *writer, lead->rate(), framesBefore);
        writer->addMetadata(file->metadata(), false);
        framesBefore += source.frames;
        if (keepsFilesOpen()) {
            file->setProgressDelegate(source.progress.get());
            entry->pushStatus(ZVEntryStatus::kProcessing);
            notifyWillProcessEntry(entry);
        } else {
            source.file.reset();
        }
        sources.push_back(std::move(source));
    }

    int32_t status = kGoOn;
    if (!lead) {
        // Nothing to combine: the files that did not open say why (below).
        status = kModalError;
    } else {
        const uint64_t channels = outputChannels(sources);
        const uint64_t frames = outputFrames(sources);
        if (channels == 0 || channels > VLAudioFileWriter::kMaxChannels ||
            frames > std::numeric_limits<uint32_t>::max()) {
            status = kInvalid;
            runError = VLError();
        }
        if (status == kGoOn) {
            // Wave64 has no header builder: its samples go into a RIFF WAVE file.
            const uint32_t format =
                lead->format() == VLAudioFile::kFormatWave64 ? VLAudioFile::kFormatWAVE : lead->format();
            writer->setFormat(format);
            writer->setDepth(int32_t(depth));
            writer->setIsFloatingPoint(isFloat);
            writer->setChannels(int32_t(channels));
            writer->setRate(int32_t(lead->rate()));
            if (!writer->beginWrite(&runError))
                status = kModalError;
        }
        if (status == kGoOn) {
            const auto blockFrames = uint32_t(std::clamp<uint64_t>(kBlockSamples / channels, 1024, kBlockFrames));
            status = writeSamples(sources, *writer, blockFrames, &runError);
            if (status == kGoOn && !writer->endWrite(&runError))
                status = kModalError;
            if (status == kModalError && runError.isNull())
                runError = writer->error();
        }
    }
    if (keepsFilesOpen()) {
        for (Source &source : sources) {
            source.entry->popStatus();
            source.file.reset();
            notifyDidProcessEntry(source.entry);
        }
    }

    if (status == kGoOn) {
        auto created = newEntryFromSource(writer.get(), *lead, entries.front(),
                                          VLValue::mapForKey(instructions, QString::fromLatin1(ZVInstructionKey::kDestination)),
                                          &runError);
        if (created)
            results.push_back(std::move(created));
        else
            status = kModalError;
    }
    if (status != kGoOn)
        writer->deleteFiles();
    notifyDidProcessWithAction(ZVSaveInfoList(), results, QString());
    if (!lead)
        VLSetError(error, unopenedError(unopened, entries.size()));
    else if (status != kGoOn)
        VLSetError(error, VLError(ZVActionError::instance(), status, phrase(), runError.isNull() ? nullptr : &runError));
    else if (unopened.count() > 0)
        VLSetError(error, unopenedError(unopened, entries.size()));
}

// ------------------------------------------------------------------------ append

uint64_t ZVActionAppend::outputChannels(const std::vector<Source> &sources) const
{
    return largest(sources, &Source::channels);
}

uint64_t ZVActionAppend::outputFrames(const std::vector<Source> &sources) const
{
    uint64_t frames = 0;
    for (const Source &s : sources)
        frames += s.frames;
    return frames;
}

void ZVActionAppend::gatherLabels(const Source &source, VLAudioFile &file, VLAudioFileWriter &writer, uint32_t rate,
                                  uint64_t framesBefore)
{
    if (rate == 0)
        return;
    // Where the file's samples land in the result, at the result's rate.
    const double start = double(framesBefore) / double(rate);
    writer.regionList()->addRegionWithRange(VLRange::rangeWithLocation(start, double(source.frames) / rate, rate),
                                            file.displayName());
    addLabels(file, writer, source.rate > 0 ? double(source.rate) / double(rate) : 1.0, start);
}

int32_t ZVActionAppend::writeSamples(std::vector<Source> &sources, VLAudioFileWriter &writer, uint32_t blockFrames,
                                     VLError *error)
{
    const uint32_t channels = uint32_t(writer.channels());
    const OutputBlock block(writer, blockFrames, error);
    VLNativeAudioBuffer *out = block.get();
    if (!out)
        return kModalError;
    ChannelReader reader(channels);
    for (Source &source : sources) {
        // Opened again for its samples: the frames written are those counted when its
        // labels were placed, so that they stay where they belong.
        auto file = VLAudioFile::createWithPath(source.entry->path(), error);
        if (!file)
            return kModalError;
        file->setProgressDelegate(source.progress.get());
        source.entry->pushStatus(ZVEntryStatus::kProcessing);
        notifyWillProcessEntry(source.entry);
        const uint32_t own = std::min(file->numberOfChannels(), channels);
        int32_t status = kGoOn;
        for (uint32_t p = 0; p < source.frames && status == kGoOn;) {
            const uint32_t n = std::min(blockFrames, source.frames - p);
            if (!out->setFrames(n) || !reader.read(*file, *out, 0, p, n)) {
                status = kModalError;
                break;
            }
            // The channels the file lacks are silent.
            for (uint32_t c = own; c < channels; ++c)
                std::fill_n(out->channel(c), n, 0.0f);
            if (!writeBlock(writer, *out)) {
                status = kModalError;
                break;
            }
            p += n;
            status = source.progress->update(float(double(p) / double(source.frames)));
        }
        source.entry->popStatus();
        file.reset();
        notifyDidProcessEntry(source.entry);
        if (status != kGoOn)
            return status;
    }
    return kGoOn;
}

// ------------------------------------------------------------------------ join

uint64_t ZVActionJoinChannels::outputChannels(const std::vector<Source> &sources) const
{
    uint64_t channels = 0;
    for (const Source &s : sources)
        channels += s.channels;
    return channels;
}

uint64_t ZVActionJoinChannels::outputFrames(const std::vector<Source> &sources) const
{
    return largest(sources, &Source::frames);
}

void ZVActionJoinChannels::gatherLabels(const Source &source, VLAudioFile &file, VLAudioFileWriter &writer,
                                        uint32_t rate, uint64_t)
{
    addLabels(file, writer, source.rate > 0 && rate > 0 ? double(source.rate) / double(rate) : 1.0, 0.0);
}

int32_t ZVActionJoinChannels::writeSamples(std::vector<Source> &sources, VLAudioFileWriter &writer,
                                           uint32_t blockFrames, VLError *error)
{
    const uint64_t frames = outputFrames(sources);
    const OutputBlock block(writer, blockFrames, error);
    VLNativeAudioBuffer *out = block.get();
    if (!out)
        return kModalError;
    ChannelReader reader(out->count());
    for (uint64_t p = 0; p < frames;) {
        const auto n = uint32_t(std::min<uint64_t>(blockFrames, frames - p));
        if (!out->setFrames(n))
            return kModalError;
        uint32_t k = 0; // the output channel of the source's first channel
        for (Source &source : sources) {
            if (!reader.read(*source.file, *out, k, uint32_t(p), n))
                return kModalError;
            k += source.file->numberOfChannels();
        }
        if (!writeBlock(writer, *out))
            return kModalError;
        p += n;
        if (const int32_t status = reportProgress(sources, p, frames); status != kGoOn)
            return status;
    }
    return kGoOn;
}

// ------------------------------------------------------------------------ mix

uint64_t ZVActionMix::outputChannels(const std::vector<Source> &sources) const
{
    return largest(sources, &Source::channels);
}

uint64_t ZVActionMix::outputFrames(const std::vector<Source> &sources) const
{
    return largest(sources, &Source::frames);
}

void ZVActionMix::gatherLabels(const Source &source, VLAudioFile &file, VLAudioFileWriter &writer, uint32_t rate,
                               uint64_t)
{
    addLabels(file, writer, source.rate > 0 && rate > 0 ? double(source.rate) / double(rate) : 1.0, 0.0);
}

int32_t ZVActionMix::writeSamples(std::vector<Source> &sources, VLAudioFileWriter &writer, uint32_t blockFrames,
                                  VLError *error)
{
    const uint64_t frames = outputFrames(sources);
    const uint32_t channels = uint32_t(writer.channels());
    // The mean of the files opened; a file shorter than the frame, or without the
    // channel, adds 0 and still counts.
    const auto count = float(sources.size());
    const OutputBlock block(writer, blockFrames, error);
    VLNativeAudioBuffer *out = block.get();
    if (!out)
        return kModalError;
    BlockReader reader(blockFrames, channels);
    for (uint64_t p = 0; p < frames;) {
        const auto n = uint32_t(std::min<uint64_t>(blockFrames, frames - p));
        if (!out->setFrames(n))
            return kModalError;
        for (uint32_t c = 0; c < channels; ++c)
            std::fill_n(out->channel(c), n, 0.0f);
        for (Source &source : sources) {
            const VLNativeAudioBuffer *in = reader.read(*source.file, uint32_t(p), n);
            if (!in)
                return kModalError;
            for (uint32_t c = 0; c < in->count(); ++c) {
                const float *s = in->channel(c);
                float *d = out->channel(c);
                for (uint32_t i = 0; i < n; ++i)
                    d[i] += s[i];
            }
        }
        for (uint32_t c = 0; c < channels; ++c) {
            float *d = out->channel(c);
            for (uint32_t i = 0; i < n; ++i)
                d[i] /= count;
        }
        if (!writeBlock(writer, *out))
            return kModalError;
        p += n;
        if (const int32_t status = reportProgress(sources, p, frames); status != kGoOn)
            return status;
    }
    return kGoOn;
}

void ZVCombineActionsRegister()
{
    ZVAction::registerClass<ZVActionAppend>();
    ZVAction::registerClass<ZVActionJoinChannels>();
    ZVAction::registerClass<ZVActionMix>();
}

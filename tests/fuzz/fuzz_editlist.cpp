// libFuzzer target for the edit list's editing operations on lists made from pasteboard
// bytes. The first kScript bytes choose the operations and their ranges; the rest is the
// pasteboard data. Besides running clean under the sanitizers, every step checks:
// - a refused edit leaves the list byte for byte as it was;
// - a list whose spans all fit the timeline still fits after any edit;
// - a splice keeps each channel's total body length;
// - after a cut, no block of the cut channels has body frames inside the range;
// - a clipped copy goes through the pasteboard form and back;
// - a writer's output placed over a range lies there, one block per channel of the set;
// - a merge never adds blocks (joins only: the model it would render from has no channels).
#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLEditBlock.h"
#include "VLEditList.h"

#include "FuzzFiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

constexpr size_t kScript = 48;
constexpr uint32_t kMaxChannels = 16;
constexpr uint32_t kMaxBlocks = 512;

class Script {
public:
    Script(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t frame()
    {
        // Small numbers mostly, so that operations meet the blocks; the top bit of the
        // first byte reaches the far end of the timeline.
        const uint8_t head = byte();
        const uint32_t low = uint32_t(byte()) << 8 | byte();
        return (head & 0x80) ? VLEditList::kLastFrame - low : uint32_t(head & 0x7F) << 16 | low;
    }
    VLIndexSet channels(uint32_t count)
    {
        const uint8_t bits = byte();
        VLIndexSet set;
        for (uint32_t c = 0; c < 8 && c < count + 1; ++c) {
            if (bits & (1u << c))
                set.insert(c);
        }
        return set;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

bool fitsTimeline(const VLEditList &list)
{
    for (const auto &b : list.blocks()) {
        if (b->sampleRange().end() + b->endFadeLength() > VLEditList::kLastFrame)
            return false;
    }
    return true;
}

std::vector<uint64_t> bodyTotals(const VLEditList &list)
{
    std::vector<uint64_t> totals;
    for (uint32_t c = 0; c < list.numberOfChannels(); ++c) {
        uint64_t total = 0;
        const VLEditBlockArray blocks = list.blocksForChannel(c).value();
        for (const auto &b : blocks)
            total += b->length();
        totals.push_back(total);
    }
    return totals;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A finished raw writer of 300 frames per channel count, made once: a list only reads the
// writer's frame count, channels and paths.
const VLAudioFileWriter &writerWithChannels(uint32_t channels)
{
    static std::map<uint32_t, std::shared_ptr<VLAudioFileWriter>> writers;
    std::shared_ptr<VLAudioFileWriter> &writer = writers[channels];
    if (!writer) {
        writer = VLAudioFileWriter::create();
        writer->setTempDirectory(FuzzFiles::workDir("fuzz_editlist")->path());
        writer->setFormat(VLAudioFileWriter::kFormatRaw);
        writer->setChannels(int32_t(channels));
        check(writer->beginWrite());
        for (int i = 0; i < 300; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                writer->writeSample(0.0f, c);
        check(writer->endWrite());
    }
    return *writer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The writer logs and reads the defaults.
    FuzzFiles::isolate("fuzz_editlist");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kScript)
        return 0;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + kScript), qsizetype(size - kScript));
    const std::shared_ptr<VLEditList> list = VLEditList::createWithPasteboardData(bytes);
    if (!list || list->numberOfChannels() > kMaxChannels || list->blockCount() > kMaxBlocks)
        return 0;
    const std::shared_ptr<VLEditList> other = list->copy();

    Script script(data, kScript);
    while (script.more()) {
        const uint8_t op = script.byte();
        const uint32_t a = script.frame();
        const uint32_t n = script.frame();
        const VLIndexSet channels = script.channels(list->numberOfChannels());
        const QByteArray before = list->pasteboardData();
        const bool fitted = fitsTimeline(*list);
        bool accepted = true;
        switch (op % 10) {
        case 0: {
            const bool collapse = op & 0x10;
            list->removeRange({a, n}, channels, collapse);
            const uint64_t end = std::min<uint64_t>(uint64_t(a) + n, VLEditList::kLastFrame);
            if (!collapse && n > 0) {
                for (uint32_t c : channels) {
                    if (c >= list->numberOfChannels())
                        break;
                    const VLEditBlockArray blocks = list->blocksForChannel(c).value();
                    for (const auto &b : blocks)
                        check(b->length() == 0 || b->sampleRange().end() <= a || b->location() >= end);
                }
            }
            break;
        }
        case 1:
            accepted = list->insertRange({a, n}, channels);
            break;
        case 2:
            accepted = list->insertSilence({a, n}, channels);
            break;
        case 3: {
            // The first channels of the list, as many as the other holds blocks in.
            VLIndexSet targets;
            const size_t wanted = other->channelSet().size();
            for (uint32_t c = 0; c < list->numberOfChannels() && targets.size() < wanted; ++c)
                targets.insert(c);
            accepted = list->insertEditList(*other, a, (op & 0x10) ? targets : channels);
            break;
        }
        case 4: {
            const std::vector<uint64_t> totals = bodyTotals(*list);
            list->spliceRange({a, n}, channels, QStringLiteral("Segment"));
            check(bodyTotals(*list) == totals);
            break;
        }
        case 5:
            accepted = list->removeBlocksInEditList(*list->editListForBlocksAtIndex(a % 8), op & 0x10);
            break;
        case 6:
            if (list->blockCount() + other->blockCount() <= kMaxBlocks)
                accepted = list->addEditList(*other);
            break;
        case 7: {
            const bool writerSize = op & 0x10;
            if (channels.empty())
                break;
            const VLAudioFileWriter &writer = writerWithChannels(uint32_t(channels.size()));
            accepted = list->insertWriterFile(writer, {a, n}, channels, writerSize);
            if (!accepted)
                break;
            const VLSampleRange placed{a, writerSize ? uint32_t(writer.frames()) : n};
            uint32_t k = 0;
            for (uint32_t c : channels) {
                const VLEditBlockArray blocks = list->blocksForChannel(c).value();
                check(std::any_of(blocks.begin(), blocks.end(), [&](const auto &b) {
                    return b->sourceType() == VLEditBlock::SourceTemporary && b->sampleRange() == placed &&
                           b->sourcePath() == writer.filePaths().value(int(k));
                }));
                ++k;
            }
            break;
        }
        case 8: {
            static VLAudioFile empty;
            empty.setRate(8000);
            const uint32_t channel = channels.empty() ? 0 : *channels.begin();
            const auto merged = list->editListForBlocksAtIndexes({a % 8, a % 8 + 1 + n % 3}, channel);
            if (!merged)
                break;
            const uint32_t blocksBefore = list->blockCount();
            accepted = list->mergeBlocksInEditList(*merged, empty);
            check(list->blockCount() <= blocksBefore);
            break;
        }
        default: {
            const auto clipped = list->editListFromRange({a, n}, channels);
            check(VLEditList::createWithPasteboardData(clipped->pasteboardData()) != nullptr);
            break;
        }
        }
        if (!accepted)
            check(list->pasteboardData() == before);
        if (fitted && op % 10 != 6)
            check(fitsTimeline(*list));
        if (list->blockCount() > kMaxBlocks * 4)
            break;
    }
    return 0;
}

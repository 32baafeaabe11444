// VLEditList: its persistent forms (the property-list state, the typed-stream archive
// and the pasteboard data). Archives and pasteboard data come from outside: every count
// is checked against what actually decodes.
#include "VLEditList.h"

#include "VLEditBlock.h"
#include "VLError.h"
#include "VLPropertyList.h"
#include "VLTypedStream.h"
#include "VLValue.h"

#include <mutex>

namespace {

// Converts an edit list to and from its stored forms. The property-list state is an array of
// channels, each an array of block dictionaries, and the pasteboard data is that same state as
// XML. The typed stream instead holds counts followed by encoded blocks. Both creating functions
// return null and report an error when the input is malformed, whereas setState skips what it
// cannot use, so pasteboard input is checked before it gets there.
VLError malformed(const QString &reason)
{
    return VLError::errorWithReason(VLPropertyList::Malformed,
                                    QStringLiteral("Reading the edit list"), reason);
}

} // namespace

// --- Persistent forms ----------------------------------------------------------------------

QVariantList VLEditList::state() const
{
    QVariantList channels;
    channels.reserve(qsizetype(m_list.size()));
    for (const auto &channel : m_list) {
        QVariantList blocks;
        blocks.reserve(qsizetype(channel.size()));
        for (const auto &b : channel)
            blocks.append(b->state());
        // The QVariant wrapper keeps the nesting: appending the bare list would join its elements,
        // so two channels of three blocks would become six entries instead of two.
        channels.append(QVariant(blocks));
    }
    return channels;
}

void VLEditList::setState(const QVariant &state)
{
    // Build outside the lock; only the swap must not meet a render.
    std::vector<VLEditBlockArray> list;
    const QVariantList channels = VLValue::toList(state);
    list.reserve(size_t(channels.size()));
    for (const QVariant &channel : channels) {
        VLEditBlockArray blocks;
        for (const QVariant &blockState : VLValue::toList(channel)) {
            // Entries that are not dictionaries are dropped without an error.
            if (VLValue::isDictionary(blockState))
                blocks.push_back(VLEditBlock::createWithState(VLValue::toMap(blockState)));
        }
        // A channel left without blocks is still added, so the channels after it keep their index.
        list.push_back(std::move(blocks));
    }
    std::lock_guard<std::mutex> sortLock(m_sortLock);
    // The previous blocks end up in the local list, which was declared before the lock and so is
    // destroyed only after the lock is released.
    m_list.swap(list);
}

// Two channels with three blocks and none are written as 2, 3, the three blocks, 0.
// createWithCoder reads in this same order, so the two must change together.
void VLEditList::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    coder.writeUInt32(numberOfChannels());
    for (const auto &channel : m_list) {
        coder.writeUInt32(uint32_t(channel.size()));
        for (const auto &b : channel)
            b->encodeWithCoder(coder);
    }
}

std::shared_ptr<VLEditList> VLEditList::createWithCoder(VLTypedStreamReader &coder, VLError *error)
{
    quint32 channels = 0;
    if (!coder.readUInt32(&channels)) {
        VLSetError(error, malformed(coder.error().isNull() ? QStringLiteral("The archive is empty.")
                                                           : coder.error().failureReason()));
        return nullptr;
    }
    // Counts come from outside: grow as blocks actually decode, never reserve by them.
    auto list = editList();
    for (quint32 c = 0; c < channels; ++c) {
        quint32 count = 0;
        if (!coder.readUInt32(&count)) {
            // The index counts from zero: a stream that declares two channels but stops after the
            // first reports channel 1.
            VLSetError(error,
                       malformed(QStringLiteral("The archive ends before channel %1.").arg(c)));
            return nullptr;
        }
        VLEditBlockArray blocks;
        for (quint32 i = 0; i < count; ++i) {
            // One block that fails to decode abandons the whole list; channels already read are
            // not returned.
            std::shared_ptr<VLEditBlock> b = VLEditBlock::createWithCoder(coder, error);
            if (!b)
                return nullptr;
            blocks.push_back(std::move(b));
        }
        list->m_list.push_back(std::move(blocks));
    }
    return list;
}

QByteArray VLEditList::pasteboardData(VLError *error) const
{
    return VLPropertyList::toXML(QVariant(state()), error);
}

std::shared_ptr<VLEditList> VLEditList::createWithPasteboardData(const QByteArray &data,
                                                                 VLError *error)
{
    VLError readError;
    const QVariant root = VLPropertyList::fromData(data, &readError);
    if (!root.isValid()) {
        VLSetError(error, readError);
        return nullptr;
    }
    if (!VLValue::isArray(root)) {
        VLSetError(error, malformed(QStringLiteral("The data holds no edit list.")));
        return nullptr;
    }
    // The whole structure is checked first because setState would silently lose a bad block and
    // paste an incomplete list.
    for (const QVariant &channel : VLValue::toList(root)) {
        if (!VLValue::isArray(channel)) {
            VLSetError(error,
                       malformed(QStringLiteral("A channel of the edit list is not an array.")));
            return nullptr;
        }
        for (const QVariant &block : VLValue::toList(channel)) {
            if (!VLValue::isDictionary(block)) {
                VLSetError(error, malformed(QStringLiteral(
                                      "A block of the edit list is not a dictionary.")));
                return nullptr;
            }
        }
    }
    auto list = editList();
    list->setState(root);
    return list;
}

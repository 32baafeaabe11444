// Channels lists and channels in the sequential archive (typed stream). Archives come from
// outside: a short or damaged one is an error, and a count never reserves memory.
#include "VLChannel.h"
#include "VLChannelsList.h"

#include "VLError.h"
#include "VLTypedStream.h"

namespace {

const QString kReadingChannels = QStringLiteral("Reading the channels");

// A null string becomes nullopt, while an empty but non-null one stays a present value of zero
// length, so the archive keeps the two apart.
std::optional<QString> optionalText(const QString &text)
{
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Writes the fields in the exact order in which createWithCoder() reads them. The reader goes by
// position, so a field added or moved here must change there too.
void VLChannel::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    coder.writeOptionalString(optionalText(m_name));
    coder.writeOptionalString(optionalText(m_abbreviation));
    coder.writeOptionalString(optionalText(m_extension));
    coder.writeFloat(m_max);
    coder.writeInt32(m_clipped);
    coder.writeFloat(m_rms);
    // The number of tables goes first, then a type and the bytes for each; the reader takes
    // exactly that many pairs.
    coder.writeUInt32(uint32_t(m_waveforms.size()));
    for (const auto &w : m_waveforms) {
        coder.writeInt32(w->type());
        coder.writeObject(QByteArray(reinterpret_cast<const char *>(w->entries()), qsizetype(w->length())));
    }
}

// Fills a fresh object and hands it out only when each read has succeeded, so the caller gets a
// complete channel or null.
std::shared_ptr<VLChannel> VLChannel::createWithCoder(VLTypedStreamReader &coder, VLError *error)
{
    auto channel = VLChannel::channel();
    quint32 tables = 0;
    // The && chain stops at the first failed read, so no later field is taken after it.
    if (!(coder.readString(&channel->m_name) && coder.readString(&channel->m_abbreviation) &&
          coder.readString(&channel->m_extension) && coder.readFloat(&channel->m_max) &&
          coder.readInt32(&channel->m_clipped) && coder.readFloat(&channel->m_rms) && coder.readUInt32(&tables))) {
        VLSetError(error, coder.failureOr(kReadingChannels, QStringLiteral("The archive does not hold a channel.")));
        return nullptr;
    }
    VLWaveforms waveforms;
    for (quint32 i = 0; i < tables; ++i) {
        qint32 type = 0;
        QVariant data;
        if (!(coder.readInt32(&type) && coder.readObject(&data))) {
            VLSetError(error, coder.failureOr(kReadingChannels, QStringLiteral("The archive ends in a table.")));
            return nullptr;
        }
        std::shared_ptr<VLWaveform> table =
            type == VLWaveform::NoType ? VLWaveform::waveform() : VLWaveform::waveformOfType(type);
        // An invalid variant passes and gives an empty byte array below; a valid one must hold a
        // byte array. A null table means that the factory gave nothing for this type.
        if (!table || (data.isValid() && data.typeId() != QMetaType::QByteArray)) {
            VLSetError(error, coder.failureOr(kReadingChannels,
                                              QStringLiteral("Table %1 of the archive is not a table.").arg(i)));
            return nullptr;
        }
        table->setTable(data.toByteArray());
        waveforms.push_back(std::move(table));
    }
    channel->setWaveforms(waveforms);
    return channel;
}

void VLChannelsList::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    coder.writeUInt32(count());
    for (const auto &channel : m_list)
        channel->encodeWithCoder(coder);
}

bool VLChannelsList::decodeWithCoder(VLTypedStreamReader &coder, VLError *error)
{
    quint32 count = 0;
    if (!coder.readUInt32(&count))
        return VLSetError(error, coder.failureOr(kReadingChannels, QStringLiteral("The archive holds no channels.")));
    VLChannels channels;
    for (quint32 i = 0; i < count; ++i) {
        std::shared_ptr<VLChannel> channel = VLChannel::createWithCoder(coder, error);
        if (!channel)
            return false;
        channels.push_back(std::move(channel));
    }
    // Swapped in only after the last channel is read, so a failure leaves the old list as it was.
    // A count of 0 empties the list.
    m_list.swap(channels);
    return true;
}

// Labels and label lists in the sequential archive (typed stream). Archives come from
// outside: a short or damaged one is an error, and a count never reserves memory.
#include "VLLabel.h"
#include "VLLabelList.h"

#include "VLError.h"
#include "VLTypedStream.h"

// --- Labels

void VLLabel::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    // The archive carries no field names here, so the order of these five writes is the format.
    // decodeWithCoder must read the same types in the same order.
    coder.writeDouble(m_position);
    coder.writeUInt32(m_labelID);
    coder.writeOptionalString(m_name);
    coder.writeFlag(m_locked);
    coder.writeFlag(m_modifying);
}

bool VLLabel::decodeWithCoder(VLTypedStreamReader &coder)
{
    // The chain stops at the first read that fails. Members read before it already hold the new
    // values, so a label that returns false is half filled and must be dropped, as createWithCoder
    // does.
    return coder.readDouble(&m_position) && coder.readUInt32(&m_labelID) && coder.readOptionalString(&m_name) &&
           coder.readFlag(&m_locked) && coder.readFlag(&m_modifying);
}

std::shared_ptr<VLLabel> VLLabel::createWithCoder(const VLLabelClass &labelClass, VLTypedStreamReader &coder,
                                                  VLError *error)
{
    // The label is created by its class first and then fills itself from the stream. On failure it
    // goes out of scope here, so a caller gets either a complete label or nullptr with the error
    // set.
    std::shared_ptr<VLLabel> label = labelClass.create();
    if (!label->decodeWithCoder(coder)) {
        VLSetError(error, coder.failureOr(QStringLiteral("Reading the label"),
                                         QStringLiteral("The archive does not hold a %1.")
                                             .arg(QString::fromLatin1(labelClass.kind).toLower())));
        return nullptr;
    }
    return label;
}

void VLRangeLabel::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    // This layout does not build on VLLabel::encodeWithCoder: it holds start, the two flags and
    // the end, but neither ID nor name.
    coder.writeDouble(position());
    coder.writeFlag(locked());
    coder.writeFlag(modifying());
    coder.writeDouble(m_end);
}

bool VLRangeLabel::decodeWithCoder(VLTypedStreamReader &coder)
{
    // Start and flags wait in locals until all four reads have succeeded, while m_end is filled
    // directly and already holds the new end when the setters run.
    double start = 0.0;
    bool locked = false, modifying = false;
    if (!(coder.readDouble(&start) && coder.readFlag(&locked) && coder.readFlag(&modifying) &&
          coder.readDouble(&m_end)))
        return false;
    storePosition(start);
    setLocked(locked);
    setModifying(modifying);
    return true;
}

void VLRegion::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    // The range part comes first, so the region's own fields can follow it in both directions.
    VLRangeLabel::encodeWithCoder(coder);
    coder.writeUInt32(m_sync);
    coder.writeUInt64(m_timeStamp);
}

bool VLRegion::decodeWithCoder(VLTypedStreamReader &coder)
{
    quint64 timeStamp = 0;
    if (!(VLRangeLabel::decodeWithCoder(coder) && coder.readUInt32(&m_sync) && coder.readUInt64(&timeStamp)))
        return false;
    // Assigned only after every read has succeeded, unlike m_sync, which the chain fills directly.
    m_timeStamp = timeStamp;
    return true;
}

void VLLoop::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    VLRangeLabel::encodeWithCoder(coder);
    coder.writeUInt32(m_loopType);
    coder.writeFlag(m_crossfadeEnabled);
    coder.writeUInt32(m_crossfadeType);
    coder.writeDouble(m_crossfadeLength);
    coder.writeFloat(m_crossfadeCurve);
}

bool VLLoop::decodeWithCoder(VLTypedStreamReader &coder)
{
    // Both enums travel as plain 32-bit numbers and are converted to their types once the whole
    // loop has been read.
    quint32 loopType = 0, crossfadeType = 0;
    if (!(VLRangeLabel::decodeWithCoder(coder) && coder.readUInt32(&loopType) &&
          coder.readFlag(&m_crossfadeEnabled) && coder.readUInt32(&crossfadeType) &&
          coder.readDouble(&m_crossfadeLength) && coder.readFloat(&m_crossfadeCurve)))
        return false;
    m_loopType = LoopType(loopType);
    m_crossfadeType = CrossfadeType(crossfadeType);
    return true;
}

// --- Label lists

void VLLabelList::encodeWithCoder(VLTypedStreamWriter &coder) const
{
    coder.writeUInt32(uint32_t(m_list.size()));
    for (const auto &label : m_list) {
        // The class name goes ahead of each label's fields, because decoding needs it to pick the
        // class whose layout follows.
        coder.writeObject(label->className());
        label->encodeWithCoder(coder);
    }
}

bool VLLabelList::decodeWithCoder(VLTypedStreamReader &coder, VLError *error)
{
    const QString action = QStringLiteral("Reading the label list");
    quint32 count = 0;
    if (!coder.readUInt32(&count))
        return VLSetError(error, coder.failureOr(action, QStringLiteral("The archive holds no label list.")));
    // Labels collect here first. Any failure in the loop returns before m_list is touched, so the
    // list keeps its old contents.
    VLLabelArray labels;
    for (quint32 i = 0; i < count; ++i) {
        std::optional<QString> className;
        if (!coder.readOptionalString(&className))
            return VLSetError(error, coder.failureOr(action,
                                                    QStringLiteral("The archive ends before label %1.").arg(i)));
        const VLLabelClass *labelClass = VLLabel::labelClassNamed(className.value_or(QString()));
        // An unknown class and a known class of another kind both end the decoding. Skipping the
        // label is not possible, since the length of its fields depends on its class.
        if (!labelClass || !labelClass->isSubclassOf(this->labelClass()))
            return VLSetError(error, coder.failureOr(action, QStringLiteral("Label %1 of the archive is not a label "
                                                                            "of this list's kind.")
                                                                 .arg(i)));
        std::shared_ptr<VLLabel> label = VLLabel::createWithCoder(*labelClass, coder, error);
        // createWithCoder has already filled in the error.
        if (!label)
            return false;
        labels.push_back(std::move(label));
    }
    // From here nothing is read any more, so the old labels can go. appendNew makes this list the
    // owner of each new one.
    removeAllLabels();
    for (const auto &label : labels)
        appendNew(label);
    return true;
}

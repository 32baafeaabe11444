/*
 * Answers questions about a sample format from its stored fields: how many bytes samples take,
 * whether it is the working float layout, and whether the converter accepts it. The methods are
 * const and keep no other state, so they can be called in any order. The size functions do not
 * validate, so a description read from outside should pass isSupportedSampleFormat() before its
 * sizes are relied on.
 */
#include "VLAudioStreamDescription.h"

#include "VLError.h"

#include <QStringList>

namespace {

// Takes the code's bytes from the highest down, so 0x61626364 reads "abcd" whatever the machine's
// byte order. Latin-1 maps each byte to one character, so codes with bytes above 0x7F still show.
QString fourCCText(uint32_t code)
{
    QByteArray text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xFF);
    return QString::fromLatin1(text);
}

} // namespace

VLAudioStreamDescription VLAudioStreamDescription::descriptionWithRate(double rate, uint32_t channels)
{
    return VLAudioStreamDescription(rate, channels, VLAudioFormatLinearPCM, 32, nativeFloatFlags());
}

// m_range is the sample width in bits, rounded up here to whole bytes: 12 bits take 2, 24 take 3.
// Companded samples take one byte even where the description declares 16 bits.
uint32_t VLAudioStreamDescription::bytesPerSample() const
{
    if (isCompanded())
        return 1;
    return (m_range + 7) / 8;
}

uint32_t VLAudioStreamDescription::bytesPerFrame() const
{
    return bytesPerSample() * channelsPerBuffer();
}

// True only when samples can be used as float arrays per channel without conversion: the layout
// and the byte order must match as well as the type.
bool VLAudioStreamDescription::isNativeFloat() const
{
    return m_format == VLAudioFormatLinearPCM && isFloat() && m_range == 32 && !isInterleaved() &&
           isBigEndian() == (std::endian::native == std::endian::big);
}

bool VLAudioStreamDescription::isSupportedSampleFormat(VLError *error) const
{
    // An empty reason means accepted so far. The first branch that fits the format decides, and
    // the channel count is looked at only if the format passed, so one cause is reported.
    QString reason;
    if (isCompanded()) {
        // The width of a µ-law or A-law stream is fixed; a declared 16 is accepted.
        if (m_range != 0 && m_range != 8 && m_range != 16)
            reason = QStringLiteral("A %1 stream of %2 bits is not supported.")
                         .arg(m_format == VLAudioFormatULaw ? QStringLiteral("µ-law") : QStringLiteral("A-law"))
                         .arg(m_range);
    } else if (m_format != VLAudioFormatLinearPCM) {
        reason = QStringLiteral("The sample format '%1' is not supported.")
                     .arg(fourCCText(m_format));
    } else if (isFloat()) {
        if (m_range != 32 && m_range != 64)
            reason = QStringLiteral("Floating-point samples of %1 bits are not supported.").arg(m_range);
    } else if (m_range < 1 || m_range > 32) {
        reason = QStringLiteral("Integer samples of %1 bits are not supported.").arg(m_range);
    }
    if (reason.isEmpty() && m_channels < 1)
        reason = QStringLiteral("A stream without channels cannot be converted.");
    if (reason.isEmpty())
        return true;
    return VLSetError(error, VLError::errorWithReason(VLAudioErrorUnsupportedFormat,
                                                      QStringLiteral("Setting up the sample converter"),
                                                      reason));
}

QString VLAudioStreamDescription::debugDescription() const
{
    QStringList flags;
    if (isFloat())
        flags << QStringLiteral("float");
    if (isBigEndian())
        flags << QStringLiteral("big-endian");
    if (isSignedInteger())
        flags << QStringLiteral("signed");
    // One of the two words is added in either case, so the brackets in the text are never empty.
    flags << (isInterleaved() ? QStringLiteral("interleaved") : QStringLiteral("non-interleaved"));
    return QStringLiteral("%1 Hz, %2 ch, '%3' %4 bits, flags 0x%5 (%6)")
        .arg(m_rate)
        .arg(m_channels)
        .arg(fourCCText(m_format))
        .arg(m_range)
        .arg(m_flags, 0, 16)
        .arg(flags.join(QStringLiteral(", ")));
}

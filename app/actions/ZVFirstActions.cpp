/*
 * Changes the level of a file, filters out its DC offset or reverses it. Each processAudioFile
 * either returns a result at once, with the writer unused, or hands the writer to the audio file's
 * own method and returns that method's code. The gain is worked out from the instructions passed
 * in, not from m_level, which the editor methods set and report.
 */
#include "ZVFirstActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLValue.h"

#include <cmath>

int32_t ZVActionChangeGain::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                             VLAudioFileWriter &writer, int32_t)
{
    const float level = VLValue::floatForKey(instructions, QString::fromLatin1(kLevelKey));
    if (std::isnan(level))
        return ZVActionResult::kUnchanged;
    // Decibels to an amplitude factor: -6 dB gives 10 to the power -0.3, about 0.5.
    const float gain = std::pow(10.0f, level / 20.0f);
    // A level so large that the factor overflows would write infinities: refused.
    if (!std::isfinite(gain))
        return ZVActionResult::kInvalid;
    // A factor within 0.01 of 1, roughly 0.09 dB either way, is not worth a rewrite: 0.05 dB gives
    // 1.006 and is skipped, 0.5 dB gives 1.059 and is applied.
    if (std::fabs(gain - 1.0f) < 0.01f)
        return ZVActionResult::kUnchanged;
    return audioFile.changeAmplitude({{QStringLiteral("gain"), gain}}, writer);
}

QVariant ZVActionChangeGain::objectForInstructionKey(const QString &key) const
{
    if (key == QLatin1String(kLevelKey))
        return double(m_level);
    return {};
}

void ZVActionChangeGain::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    const QString levelKey = QString::fromLatin1(kLevelKey);
    // Without the key the level stays as it was, and setLevel's notification is not sent.
    if (instructions.contains(levelKey))
        setLevel(VLValue::floatForKey(instructions, levelKey));
}

void ZVActionChangeGain::changeValue(double sliderValue)
{
    setLevel(std::round(2.0 * sliderValue) / 2.0);
}

void ZVActionChangeGain::setLevel(double level)
{
    m_level = float(level);
    editorDidChange();
}

int32_t ZVActionFilterDC::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &,
                                           VLAudioFileWriter &writer, int32_t)
{
    // At 126 Hz or less the pole would sit at or below zero: no DC blocker at all.
    if (!(1.0 - 126.0 / double(audioFile.rate()) > 0.0))
        return ZVActionResult::kUnchanged;
    return audioFile.filterDCOffset(writer);
}

int32_t ZVActionReverse::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &,
                                          VLAudioFileWriter &writer, int32_t)
{
    return audioFile.reverse(writer);
}

void ZVFirstActionsRegister()
{
    ZVAction::registerClass<ZVActionChangeGain>();
    ZVAction::registerClass<ZVActionFilterDC>();
    ZVAction::registerClass<ZVActionReverse>();
}

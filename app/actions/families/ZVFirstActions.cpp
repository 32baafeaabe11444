/*
 * Scales a file's samples by a decibel level, removes its DC offset or reverses it, by handing the
 * work to an operation of the audio file that writes through the given writer. The run reads the
 * level from the settings it is passed, while the editor methods read and change the action's own
 * parameters. A result of kUnchanged means the writer was not used.
 */
#include "ZVFirstActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLValue.h"

#include <cmath>

int32_t ZVActionChangeGain::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                             VLAudioFileWriter &writer, int32_t)
{
    const float level = settings.real32(QString::fromLatin1(kLevelKey));
    // Tested first, because a NaN factor would otherwise be refused as invalid by the finite test
    // below.
    if (std::isnan(level))
        return ZVActionResult::kUnchanged;
    // 20 dB is a factor of ten: -20 gives 0.1, and 6 gives about 1.995.
    const float gain = std::pow(10.0f, level / 20.0f);
    // A level so large that the factor overflows would write infinities: refused.
    if (!std::isfinite(gain))
        return ZVActionResult::kInvalid;
    // 0.05 dB gives about 1.006 and is skipped; 0.1 dB gives about 1.012 and is applied.
    if (std::fabs(gain - 1.0f) < 0.01f)
        return ZVActionResult::kUnchanged;
    return audioFile.changeAmplitude({{QStringLiteral("gain"), gain}}, writer);
}

const ZVParameterTable &ZVActionChangeGain::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::real(kLevelKey, 0.0)
            .withUnit("dB")
            .shownAs(ZVEditorControl::Slider)
            .readingStored([](const QVariant &v) { return QVariant(double(VLValue::toFloat(v))); })};
    return table;
}

float ZVActionChangeGain::level() const
{
    return float(settings().real(QString::fromLatin1(kLevelKey)));
}

void ZVActionChangeGain::changeValue(double sliderValue)
{
    // Doubling before rounding gives the half steps: -3.3 becomes -6.6, then -7, then -3.5.
    setLevel(std::round(2.0 * sliderValue) / 2.0);
}

void ZVActionChangeGain::setLevel(double level)
{
    setParameter(QString::fromLatin1(kLevelKey), level);
}

int32_t ZVActionFilterDC::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                                           VLAudioFileWriter &writer, int32_t)
{
    // At 126 Hz or less the pole would sit at or below zero: no DC blocker at all.
    if (!(1.0 - 126.0 / double(audioFile.rate()) > 0.0))
        return ZVActionResult::kUnchanged;
    return audioFile.filterDCOffset(writer);
}

int32_t ZVActionReverse::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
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

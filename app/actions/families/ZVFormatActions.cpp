/*
 * Converts the channels, container, bit depth or sample rate of a file, or rewrites it without
 * some of its chunks. The preProcessWithEntries methods refuse bad settings before the files are
 * processed, so the processAudioFile methods can use the values without checking them again. These
 * then either return kUnchanged, when the file already has what is asked for, or let the audio
 * file write itself through the writer. The channel conversion also carries state from one step to
 * the other: the matrix found in pre-processing. The rest serves the editors, which read and set
 * the same keys as the run.
 */
#include "ZVFormatActions.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLBase.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "ZVActionUnits.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

using namespace ZVActionResult;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

constexpr uint32_t kDitherNone = VLFourCC("NONE");

// Pre-processing calls this before its range tests, because NaN makes every ordered comparison
// false: a test such as rate < 1.0 || rate > limit would let it through. Just the action's own
// keys are looked at.
bool refusesNumbers(const ZVAction &action, const ZVActionSettings &settings)
{
    return ZVActionUnits::hasNonFiniteNumber(settings.instructions(), action.allInstructionKeys());
}

} // namespace

// ------------------------------------------------------------------------ channels

QVariantList ZVActionConvertChannels::matrices()
{
    // The resources never change: parsed once. Each file is read whole (a few kilobytes)
    // rather than through fromFile, whose buffer is sized for the largest list it takes.
    static const QVariantList list = [] {
        // The initialiser of a local static runs once even when several threads arrive together,
        // so callers need no lock.
        QVariantList parsed;
        // Sorting by file name fixes which matrix comes first, and with it the editor's default
        // and the winner when two files share a code.
        const QFileInfoList files = QDir(QStringLiteral(":/ZVChannelMatrices"))
                                        .entryInfoList({QStringLiteral("*.matrix")}, QDir::Files, QDir::Name);
        for (const QFileInfo &info : files) {
            QFile file(info.filePath());
            // A file that cannot be opened is left out like one that holds no dictionary, and the
            // remaining files are still read.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QVariant matrix = VLPropertyList::fromData(file.readAll());
            if (VLValue::isDictionary(matrix))
                parsed.append(matrix);
        }
        return parsed;
    }();
    return list;
}

std::optional<QVariantMap> ZVActionConvertChannels::matrixWithCode(int64_t code)
{
    for (const QVariant &matrix : matrices()) {
        const QVariantMap m = VLValue::toMap(matrix);
        // The key must be present: otherwise a dictionary without a code could match through
        // whatever number the lookup gives for a missing key.
        if (m.contains(key("code")) && VLValue::int64ForKey(m, key("code")) == code)
            return m;
    }
    return std::nullopt;
}

int32_t ZVActionConvertChannels::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    // Cleared before the checks, so that a refused run does not keep the matrix of an earlier one.
    m_matrix.clear();
    if (refusesNumbers(*this, settings))
        return kInvalid;
    const auto matrix = matrixWithCode(settings.integer(key("matrix")));
    if (!matrix)
        return kInvalid;
    // processAudioFile takes the matrix from here and not from its settings, so pre-processing
    // must have succeeded before it is called.
    m_matrix = *matrix;
    return kGoOn;
}

int32_t ZVActionConvertChannels::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &,
                                                  VLAudioFileWriter &writer, int32_t)
{
    // The routes are written for a fixed number of source channels, so in a mixed batch a stereo
    // matrix leaves the mono files as they are.
    if (int64_t(audioFile.numberOfChannels()) != VLValue::int64ForKey(m_matrix, key("sourceChannels")))
        return kUnchanged;
    return audioFile.convertChannels(writer, m_matrix);
}

// ------------------------------------------------------------------------ container

bool ZVActionConvertFormat::isWritableFormat(int64_t format)
{
    // The sign selects the layout and not the container, so it is dropped here. The cast cuts a
    // magnitude over 32 bits, but the range test below comes before the lookups and stops such a
    // value from passing as another code.
    const uint32_t code = uint32_t(std::llabs(format));
    // A container of the model (so that the result can be opened again) that the writer
    // writes; Wave64, REX and ReCycle are read only.
    return format != 0 && std::llabs(format) <= int64_t(std::numeric_limits<uint32_t>::max()) &&
           VLAudioFile::extensionForFormat(code).has_value() && VLAudioFileWriter::writesFormat(code);
}

int32_t ZVActionConvertFormat::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (refusesNumbers(*this, settings))
        return kInvalid;
    return isWritableFormat(settings.int32(key("format"))) ? kGoOn : kInvalid;
}

int32_t ZVActionConvertFormat::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &,
                                                const ZVActionSettings &settings, VLAudioFileWriter &writer, int32_t)
{
    // 32 bits: a negative code is its own value (so the unsigned form of one is too).
    const int32_t format = settings.int32(key("format"));
    // A negative code skips this test, so a request for one file per channel goes on to the
    // conversion even when the file already has that container.
    if (format > 0 && uint32_t(format) == audioFile.format()) {
        // The same container in the layout the writer gives it: nothing changes. A split
        // set asked for its own container is made one interleaved file.
        auto probe = VLAudioFileWriter::create();
        // The flag is set and then read back from a throwaway writer, so the layout compared is
        // the one the writer settles on for this container, and the real writer is left alone.
        probe->setFormat(uint32_t(format));
        probe->setInterleaved(true);
        if (probe->isInterleaved() == audioFile.isInterleaved())
            return kUnchanged;
    }
    return audioFile.convertFormat(writer, format);
}

// ------------------------------------------------------------------------ depth

int32_t ZVActionConvertRange::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (refusesNumbers(*this, settings))
        return kInvalid;
    const int64_t depth = settings.integer(key("depth"));
    if (depth < 1 || depth > 32)
        return kInvalid;
    const uint32_t dither = settings.uint32(key("dither"));
    // Without dither any depth from 1 to 32 is accepted: 10 bits passes with 'NONE' but is refused
    // with 'TPII'.
    if (dither == kDitherNone)
        return kGoOn;
    if (dither != VLFourCC("TYPI") && dither != VLFourCC("TPII") && dither != VLFourCC("MBIT"))
        return kInvalid;
    // Above 24 bits nothing is dithered; below, only the engine's word lengths can be.
    return depth > 24 || depth == 8 || depth == 12 || depth == 16 || depth == 20 || depth == 24 ? kGoOn : kInvalid;
}

int32_t ZVActionConvertRange::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                               VLAudioFileWriter &writer, int32_t)
{
    // Only an explicit 'NONE' passes the file through: without "dither" it is rewritten.
    if (settings.integer(key("depth")) == int64_t(audioFile.depth()) && settings.contains(key("dither")) &&
        settings.uint32(key("dither")) == kDitherNone)
        return kUnchanged;
    return audioFile.convertRange(settings.instructions(), writer);
}

// ------------------------------------------------------------------------ rate

const ZVParameterTable &ZVActionConvertRate::parameterTable() const
{
    // "rate" is the one parameter not marked optional. The table is built on the first call and
    // shared by all instances.
    static const ZVParameterTable table{
        ZVActionParameter::real("rate", 44100.0).withUnit("Hz").in32Bits(),
        ZVActionParameter::boolean("resample", true).optional(),
        ZVActionParameter::code("convertor", VLFourCC("APPL")).optional(),
        ZVActionParameter::real("quality", 1.0).shownAs(ZVEditorControl::Slider).in32Bits().optional()};
    return table;
}

int32_t ZVActionConvertRate::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    if (refusesNumbers(*this, settings))
        return kInvalid;
    const double rate = settings.real(key("rate"));
    // The upper bound also keeps the conversion of the rate to uint32_t in processAudioFile within
    // range.
    if (rate < 1.0 || rate > double(std::numeric_limits<int32_t>::max()))
        return kInvalid;
    const double quality = settings.real(key("quality"));
    if (quality < 0.0 || quality > 1.0)
        return kInvalid;
    const uint32_t convertor = settings.uint32(key("convertor"));
    // The plain numbers 0 and 1 are accepted beside the two codes that the editor offers.
    if (convertor != 0 && convertor != 1 && convertor != VLFourCC("APPL") && convertor != VLFourCC("IZOT"))
        return kInvalid;
    return kGoOn;
}

int32_t ZVActionConvertRate::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                              VLAudioFileWriter &writer, int32_t)
{
    // Two comparisons are needed. 44100.7 has the whole part 44100 and so matches a 44100 Hz file,
    // while 47999.9999 has the whole part 47999 but becomes 48000 in single precision and matches
    // a 48000 Hz file.
    const double rate = settings.real(key("rate"));
    // The file would declare the rate it has (a header holds whole hertz): nothing to do.
    if (float(rate) == float(audioFile.rate()) || uint32_t(rate) == audioFile.rate())
        return kUnchanged;
    return audioFile.convertRate(settings.instructions(), writer);
}

// ------------------------------------------------------------------------ compact

int32_t ZVActionCompact::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    return refusesNumbers(*this, settings) ? kInvalid : kGoOn;
}

int32_t ZVActionCompact::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const ZVActionSettings &settings,
                                          VLAudioFileWriter &writer, int32_t)
{
    // The options can just switch writing off: an unset one leaves the writer as it was given.
    // Both must be applied before copyToWriter, which does the writing.
    if (settings.boolean(key("removeAnalysis")))
        writer.setWriteAnalysis(false);
    if (settings.boolean(key("removeNonstandard")))
        writer.setWriteUnusedChunks(false);
    return audioFile.copyToWriter(writer);
}

// ------------------------------------------------------------------------ editors

const ZVParameterTable &ZVActionConvertChannels::parameterTable() const
{
    // The default needs the matrices, so they are loaded when the table is first asked for. With
    // no matrix at all it is 0, which matrixWithCode does not find, and the run is refused.
    static const ZVParameterTable table{[] {
        const QVariantList all = matrices();
        const int64_t first = all.isEmpty() ? 0 : VLValue::int64ForKey(VLValue::toMap(all.first()), key("code"));
        return ZVActionParameter::integer("matrix", first).shownAs(ZVEditorControl::PopUp);
    }()};
    return table;
}

int64_t ZVActionConvertChannels::matrixCode() const
{
    return settings().integer(key("matrix"));
}

void ZVActionConvertChannels::changeConvertor(int64_t code)
{
    setParameter(key("matrix"), qint64(code));
}

QString ZVActionConvertChannels::matrixDescription() const
{
    // Looked up from the current setting and not taken from m_matrix, which still holds the choice
    // of the last run after the pop-up has changed.
    const auto matrix = matrixWithCode(matrixCode());
    return matrix ? VLValue::stringForKey(*matrix, key("description")) : QString();
}

QList<ZVActionConvertFormat::FormatChoice> ZVActionConvertFormat::formatChoices()
{
    struct Named {
        uint32_t code;
        const char *title;
    };
    // The order here is the order of the menu. An entry is a candidate: it is shown if
    // isWritableFormat accepts its code.
    static const Named named[] = {
        {VLAudioFile::kFormatAIFF, "AIFF"},        {VLAudioFile::kFormatWAVE, "WAVE"},
        {VLAudioFile::kFormatCAF, "Core Audio"},   {VLAudioFile::kFormatSDII, "Sound Designer II"},
        {VLAudioFile::kFormatACID, "ACID WAVE"},   {VLAudioFile::kFormatAppleLoops, "Apple Loops"},
        {VLAudioFile::kFormatSFIL, "Sound File"},  {VLAudioFile::kFormatAU, "Sun/NeXT"},
        {VLAudioFile::kFormatTidewell, "Tidewell"}, {VLAudioFile::kFormatWave64, "Wave64"},
    };
    QList<FormatChoice> interleaved;
    QList<FormatChoice> split;
    for (const Named &n : named) {
        if (!isWritableFormat(n.code))
            continue;
        const QString title = QString::fromLatin1(n.title);
        interleaved.append({int64_t(n.code), title});
        // The code is widened to 64 bits before the minus sign, because negating a uint32_t would
        // wrap round to a large positive number.
        if (isWritableFormat(-int64_t(n.code)))
            split.append({-int64_t(n.code), title + QStringLiteral(" (one file per channel)")});
    }
    return interleaved + split;
}

const ZVParameterTable &ZVActionConvertFormat::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::integer("format", VLFourCC("AIFF")).shownAs(ZVEditorControl::PopUp)};
    return table;
}

int64_t ZVActionConvertFormat::format() const
{
    return settings().integer(key("format"));
}

void ZVActionConvertFormat::setFormat(int64_t format)
{
    setParameter(key("format"), qint64(format));
}

const ZVParameterTable &ZVActionConvertRange::parameterTable() const
{
    static const ZVParameterTable table{
        ZVActionParameter::integer("depth", 16).withUnit("bits").shownAs(ZVEditorControl::PopUp).in32Bits(),
        // A run without one dithers nothing.
        ZVActionParameter::code("dither", VLFourCC("TPII")).optional().whenAbsentInRuns(qint64(kDitherNone))};
    return table;
}

QVariantMap ZVActionConvertRange::readStoredForms(const QVariantMap &instructions) const
{
    // Older workflows name the depth "range".
    if (!instructions.contains(key("range")) || instructions.contains(key("depth")))
        return instructions;
    // take removes the old key while handing over its value, so {"range": 24} becomes {"depth":
    // 24}. When both keys are present "depth" wins and the map is returned as it came.
    QVariantMap renamed = instructions;
    renamed.insert(key("depth"), renamed.take(key("range")));
    return renamed;
}

int32_t ZVActionConvertRange::depth() const
{
    return int32_t(settings().integer(key("depth")));
}

uint32_t ZVActionConvertRange::dither() const
{
    return uint32_t(settings().integer(key("dither")));
}

void ZVActionConvertRange::changeRange(int32_t depth)
{
    setParameter(key("depth"), depth);
}

void ZVActionConvertRange::setDither(uint32_t dither)
{
    // A signed 64-bit number holds every uint32_t value, so a code does not turn negative when
    // stored.
    setParameter(key("dither"), qint64(dither));
}

float ZVActionConvertRate::rate() const
{
    return float(settings().real(key("rate")));
}

bool ZVActionConvertRate::resamples() const
{
    return settings().boolean(key("resample"));
}

uint32_t ZVActionConvertRate::convertor() const
{
    return uint32_t(settings().integer(key("convertor")));
}

float ZVActionConvertRate::quality() const
{
    return float(settings().real(key("quality")));
}

void ZVActionConvertRate::setRate(double rate)
{
    // No limit is applied here: a rate outside the accepted range is refused when the run starts.
    setParameter(key("rate"), rate);
}

void ZVActionConvertRate::setResample(bool resample)
{
    setParameter(key("resample"), resample);
}

void ZVActionConvertRate::setConvertor(uint32_t convertor)
{
    setParameter(key("convertor"), qint64(convertor));
}

void ZVActionConvertRate::setQuality(double quality)
{
    // As with the rate, a value outside 0 to 1 is left for pre-processing to refuse.
    setParameter(key("quality"), quality);
}

const ZVParameterTable &ZVActionCompact::parameterTable() const
{
    // With both left at false the file is still rewritten, as a plain copy through the writer.
    static const ZVParameterTable table{ZVActionParameter::boolean("removeAnalysis", false).optional(),
                                        ZVActionParameter::boolean("removeNonstandard", false).optional()};
    return table;
}

bool ZVActionCompact::removesAnalysis() const
{
    return settings().boolean(key("removeAnalysis"));
}

bool ZVActionCompact::removesNonstandard() const
{
    return settings().boolean(key("removeNonstandard"));
}

void ZVActionCompact::setRemoveAnalysis(bool remove)
{
    setParameter(key("removeAnalysis"), remove);
}

void ZVActionCompact::setRemoveNonstandard(bool remove)
{
    setParameter(key("removeNonstandard"), remove);
}

void ZVFormatActionsRegister()
{
    // An action added to this family needs its own line here to be registered with the others.
    ZVAction::registerClass<ZVActionConvertChannels>();
    ZVAction::registerClass<ZVActionConvertFormat>();
    ZVAction::registerClass<ZVActionConvertRange>();
    ZVAction::registerClass<ZVActionConvertRate>();
    ZVAction::registerClass<ZVActionCompact>();
}

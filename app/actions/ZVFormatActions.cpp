/*
 * Rewrites audio files with other channels, container, word length, sample rate or optional
 * chunks, one action class for each. In a run, preProcessWithEntries checks the instructions and
 * answers kInvalid for bad ones; processAudioFile relies on that check, and either finds nothing
 * to change or lets the audio file write itself through the writer. The editor half keeps the
 * chosen values in members, loaded by setInstructions and given out by objectForInstructionKey.
 * The run half reads the instructions instead, except that the channel matrix passes between its
 * two steps in m_matrix.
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

// Stands in for a missing "dither" when the instructions are checked, while processAudioFile tells
// a missing key from an explicit 'NONE'.
constexpr uint32_t kDitherNone = VLFourCC("NONE");

// Looks only at the keys the action lists in allInstructionKeys, so a new numeric instruction must
// be listed there to be covered. The preProcessWithEntries methods call it before their range
// checks, because NaN compares false with every limit and would pass them.
bool refusesNumbers(const ZVAction &action, const QVariantMap &instructions)
{
    return ZVActionUnits::hasNonFiniteNumber(instructions, action.allInstructionKeys());
}

} // namespace

// ------------------------------------------------------------------------ channels

QVariantList ZVActionConvertChannels::matrices()
{
    // The resources never change: parsed once. Each file is read whole (a few kilobytes)
    // rather than through fromFile, whose buffer is sized for the largest list it takes.
    static const QVariantList list = [] {
        QVariantList parsed;
        // Sorting by name fixes the order of the list, which decides both the editor's first
        // choice and which matrix wins if two share a code.
        const QFileInfoList files = QDir(QStringLiteral(":/ZVChannelMatrices"))
                                        .entryInfoList({QStringLiteral("*.matrix")}, QDir::Files, QDir::Name);
        for (const QFileInfo &info : files) {
            QFile file(info.filePath());
            // A file that does not open, or does not hold a dictionary, is left out and the rest
            // still load, so the list can be short or even empty.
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

// Searches in list order and returns a copy of the first match. A matrix without a "code" is
// passed over, so that whatever a missing key reads as cannot match the code asked for.
std::optional<QVariantMap> ZVActionConvertChannels::matrixWithCode(int64_t code)
{
    for (const QVariant &matrix : matrices()) {
        const QVariantMap m = VLValue::toMap(matrix);
        if (m.contains(key("code")) && VLValue::int64ForKey(m, key("code")) == code)
            return m;
    }
    return std::nullopt;
}

int32_t ZVActionConvertChannels::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    // Cleared before any check, so that a refused run does not leave the matrix of an earlier one
    // for processAudioFile.
    m_matrix.clear();
    if (refusesNumbers(*this, instructions))
        return kInvalid;
    const auto matrix = matrixWithCode(VLValue::int64ForKey(instructions, key("matrix")));
    if (!matrix)
        return kInvalid;
    // Kept for processAudioFile, which ignores its own instructions argument and works from this
    // copy. This method must therefore have returned kGoOn before a file is processed.
    m_matrix = *matrix;
    return kGoOn;
}

int32_t ZVActionConvertChannels::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &,
                                                  VLAudioFileWriter &writer, int32_t)
{
    // A matrix fits one source channel count only: one with "sourceChannels" 2 passes over a mono
    // file and leaves it as it is.
    if (int64_t(audioFile.numberOfChannels()) != VLValue::int64ForKey(m_matrix, key("sourceChannels")))
        return kUnchanged;
    return audioFile.convertChannels(writer, m_matrix);
}

// ------------------------------------------------------------------------ container

bool ZVActionConvertFormat::isWritableFormat(int64_t format)
{
    // The sign only selects the layout, negative meaning one file per channel, so both forms of a
    // code are judged alike. The cast may cut a larger number to 32 bits, but the result is used
    // only after the range test below has passed, since && stops at the first false.
    const uint32_t code = uint32_t(std::llabs(format));
    // A container of the model (so that the result can be opened again) that the writer
    // writes; Wave64, REX and ReCycle are read only.
    return format != 0 && std::llabs(format) <= int64_t(std::numeric_limits<uint32_t>::max()) &&
           VLAudioFile::extensionForFormat(code).has_value() && VLAudioFileWriter::writesFormat(code);
}

int32_t ZVActionConvertFormat::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    if (refusesNumbers(*this, instructions))
        return kInvalid;
    // Read as 32 bits, just as processAudioFile reads it, so that both steps judge the same value.
    return isWritableFormat(VLValue::intForKey(instructions, key("format"))) ? kGoOn : kInvalid;
}

int32_t ZVActionConvertFormat::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &,
                                                const QVariantMap &instructions, VLAudioFileWriter &writer, int32_t)
{
    // 32 bits: a negative code is its own value (so the unsigned form of one is too).
    const int32_t format = VLValue::intForKey(instructions, key("format"));
    // A negative format skips this test, so a request for one file per channel goes to
    // convertFormat even when the container is the same.
    if (format > 0 && uint32_t(format) == audioFile.format()) {
        // The same container in the layout the writer gives it: nothing changes. A split
        // set asked for its own container is made one interleaved file.
        auto probe = VLAudioFileWriter::create();
        // The layout is read back from the writer rather than taken to be interleaved, because the
        // writer has the last word on it for a given format.
        probe->setFormat(uint32_t(format));
        probe->setInterleaved(true);
        if (probe->isInterleaved() == audioFile.isInterleaved())
            return kUnchanged;
    }
    return audioFile.convertFormat(writer, format);
}

// ------------------------------------------------------------------------ depth

int32_t ZVActionConvertRange::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    if (refusesNumbers(*this, instructions))
        return kInvalid;
    // Read as 64 bits so that a large number is refused instead of being cut to fit: 4294967312
    // would become 16 in 32 bits.
    const int64_t depth = VLValue::int64ForKey(instructions, key("depth"));
    if (depth < 1 || depth > 32)
        return kInvalid;
    const uint32_t dither = VLValue::uintForKey(instructions, key("dither"), kDitherNone);
    // Without dither any depth from 1 to 32 will do, 13 for example. The shorter list of word
    // lengths below applies only once a dither is chosen, so 13 with 'TPII' is refused.
    if (dither == kDitherNone)
        return kGoOn;
    if (dither != VLFourCC("TYPI") && dither != VLFourCC("TPII") && dither != VLFourCC("MBIT"))
        return kInvalid;
    // Above 24 bits nothing is dithered; below, only the engine's word lengths can be.
    return depth > 24 || depth == 8 || depth == 12 || depth == 16 || depth == 20 || depth == 24 ? kGoOn : kInvalid;
}

int32_t ZVActionConvertRange::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                               VLAudioFileWriter &writer, int32_t)
{
    // Only an explicit 'NONE' passes the file through: without "dither" it is rewritten.
    if (VLValue::int64ForKey(instructions, key("depth")) == int64_t(audioFile.depth()) &&
        instructions.contains(key("dither")) && VLValue::uintForKey(instructions, key("dither")) == kDitherNone)
        return kUnchanged;
    // Reached even when the depth stays the same, if a dither is chosen: a 24-bit file asked for
    // 24 bits with 'TPII' is written again.
    return audioFile.convertRange(instructions, writer);
}

// ------------------------------------------------------------------------ rate

QStringList ZVActionConvertRate::allInstructionKeys() const
{
    // This list also decides which values refusesNumbers looks at.
    return {key("rate"), key("resample"), key("convertor"), key("quality")};
}

int32_t ZVActionConvertRate::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    if (refusesNumbers(*this, instructions))
        return kInvalid;
    // The lower limit keeps out zero and negative rates, and the upper one keeps the conversion to
    // uint32_t in processAudioFile within range.
    const double rate = VLValue::doubleForKey(instructions, key("rate"));
    if (rate < 1.0 || rate > double(std::numeric_limits<int32_t>::max()))
        return kInvalid;
    // The quality and the convertor are optional: each is checked only when present, and a missing
    // one is left to convertRate.
    if (instructions.contains(key("quality"))) {
        const double quality = VLValue::doubleForKey(instructions, key("quality"));
        if (quality < 0.0 || quality > 1.0)
            return kInvalid;
    }
    if (instructions.contains(key("convertor"))) {
        const uint32_t convertor = VLValue::uintForKey(instructions, key("convertor"));
        if (convertor != 0 && convertor != 1 && convertor != VLFourCC("APPL") && convertor != VLFourCC("IZOT"))
            return kInvalid;
    }
    return kGoOn;
}

int32_t ZVActionConvertRate::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                              VLAudioFileWriter &writer, int32_t)
{
    // The two comparisons in the test below catch different cases. 44100.4 is cut to 44100 as an
    // integer, while 44099.9999 would be cut to 44099 but rounds to 44100 as a float. Both leave a
    // 44100 Hz file alone.
    const double rate = VLValue::doubleForKey(instructions, key("rate"));
    // The file would declare the rate it has (a header holds whole hertz): nothing to do.
    if (float(rate) == float(audioFile.rate()) || uint32_t(rate) == audioFile.rate())
        return kUnchanged;
    return audioFile.convertRate(instructions, writer);
}

// ------------------------------------------------------------------------ compact

int32_t ZVActionCompact::preProcessWithEntries(const ZVFileEntryArray &, const QVariantMap &instructions)
{
    return refusesNumbers(*this, instructions) ? kInvalid : kGoOn;
}

int32_t ZVActionCompact::processAudioFile(VLAudioFile &audioFile, ZVFileEntry &, const QVariantMap &instructions,
                                          VLAudioFileWriter &writer, int32_t)
{
    // The flags only ever switch writing off; a false one leaves the writer's own setting alone.
    // Both are applied before copyToWriter, which does the writing.
    if (VLValue::boolForKey(instructions, key("removeAnalysis")))
        writer.setWriteAnalysis(false);
    if (VLValue::boolForKey(instructions, key("removeNonstandard")))
        writer.setWriteUnusedChunks(false);
    // There is no kUnchanged shortcut: the file is copied even with both flags off.
    return audioFile.copyToWriter(writer);
}

// ------------------------------------------------------------------------ editors

void ZVActionConvertChannels::initEditor()
{
    const QVariantList all = matrices();
    // Starts the editor on the first matrix by file name. With no matrices the code keeps its
    // earlier value.
    if (!all.isEmpty())
        m_code = VLValue::int64ForKey(VLValue::toMap(all.first()), key("code"));
}

QVariant ZVActionConvertChannels::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("matrix"))
        return qint64(m_code);
    return {};
}

void ZVActionConvertChannels::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    // As in the other setInstructions methods here, a missing key keeps the current value, and the
    // editor is told once at the end whether or not anything changed.
    if (instructions.contains(key("matrix")))
        m_code = VLValue::int64ForKey(instructions, key("matrix"));
    editorDidChange();
}

void ZVActionConvertChannels::changeConvertor(int64_t code)
{
    // Stored unchecked: an unknown code gives an empty description in the editor and kInvalid in a
    // run.
    m_code = code;
    editorDidChange();
}

QString ZVActionConvertChannels::matrixDescription() const
{
    const auto matrix = matrixWithCode(m_code);
    return matrix ? VLValue::stringForKey(*matrix, key("description")) : QString();
}

// Builds the choices from a fixed table, in table order, with all the interleaved forms ahead of
// the split ones. The negative codes it hands out are the ones processAudioFile passes on to
// convertFormat.
QList<ZVActionConvertFormat::FormatChoice> ZVActionConvertFormat::formatChoices()
{
    struct Named {
        uint32_t code;
        const char *title;
    };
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
        // Being in the table is not enough: a container the writer cannot write, such as Wave64,
        // is dropped here.
        if (!isWritableFormat(n.code))
            continue;
        const QString title = QString::fromLatin1(n.title);
        interleaved.append({int64_t(n.code), title});
        // The code is widened before the minus sign, because negating an unsigned 32-bit value
        // would wrap round to a large positive number.
        if (isWritableFormat(-int64_t(n.code)))
            split.append({-int64_t(n.code), title + QStringLiteral(" (one file per channel)")});
    }
    return interleaved + split;
}

QVariant ZVActionConvertFormat::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("format"))
        return qint64(m_format);
    return {};
}

void ZVActionConvertFormat::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    if (instructions.contains(key("format")))
        m_format = VLValue::int64ForKey(instructions, key("format"));
    editorDidChange();
}

void ZVActionConvertFormat::setFormat(int64_t format)
{
    m_format = format;
    editorDidChange();
}

QVariant ZVActionConvertRange::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("depth"))
        return m_depth;
    if (name == QLatin1String("dither"))
        return qint64(m_dither);
    return {};
}

void ZVActionConvertRange::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    // "depth" wins when both keys are present; "range" is read only in its absence.
    const QString depthKey = instructions.contains(key("depth")) ? key("depth") : key("range");
    if (instructions.contains(depthKey))
        m_depth = VLValue::intForKey(instructions, depthKey);
    if (instructions.contains(key("dither")))
        m_dither = VLValue::uintForKey(instructions, key("dither"));
    editorDidChange();
}

void ZVActionConvertRange::changeRange(int32_t depth)
{
    m_depth = depth;
    editorDidChange();
}

void ZVActionConvertRange::setDither(uint32_t dither)
{
    m_dither = dither;
    editorDidChange();
}

QVariant ZVActionConvertRate::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("rate"))
        return m_rate;
    if (name == QLatin1String("resample"))
        return m_resample;
    if (name == QLatin1String("convertor"))
        return qint64(m_convertor);
    if (name == QLatin1String("quality"))
        return m_quality;
    return {};
}

void ZVActionConvertRate::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    if (instructions.contains(key("rate")))
        m_rate = VLValue::floatForKey(instructions, key("rate"));
    if (instructions.contains(key("resample")))
        m_resample = VLValue::boolForKey(instructions, key("resample"), true);
    if (instructions.contains(key("convertor")))
        m_convertor = VLValue::uintForKey(instructions, key("convertor"));
    if (instructions.contains(key("quality")))
        m_quality = VLValue::floatForKey(instructions, key("quality"), 1.0f);
    editorDidChange();
}

void ZVActionConvertRate::setRate(double rate)
{
    // A float holds whole hertz exactly up to 16777216, so the usual rates such as 44100 and 96000
    // survive the narrowing.
    m_rate = float(rate);
    editorDidChange();
}

void ZVActionConvertRate::setResample(bool resample)
{
    m_resample = resample;
    editorDidChange();
}

void ZVActionConvertRate::setConvertor(uint32_t convertor)
{
    m_convertor = convertor;
    editorDidChange();
}

void ZVActionConvertRate::setQuality(double quality)
{
    // Not limited here; a run refuses a quality outside 0 to 1.
    m_quality = float(quality);
    editorDidChange();
}

QVariant ZVActionCompact::objectForInstructionKey(const QString &name) const
{
    if (name == QLatin1String("removeAnalysis"))
        return m_removeAnalysis;
    if (name == QLatin1String("removeNonstandard"))
        return m_removeNonstandard;
    return {};
}

void ZVActionCompact::setInstructions(const QVariantMap &instructions)
{
    ZVAction::setInstructions(instructions);
    // Each flag is loaded on its own, so instructions holding just one of them leave the other as
    // the editor had it.
    if (instructions.contains(key("removeAnalysis")))
        m_removeAnalysis = VLValue::boolForKey(instructions, key("removeAnalysis"));
    if (instructions.contains(key("removeNonstandard")))
        m_removeNonstandard = VLValue::boolForKey(instructions, key("removeNonstandard"));
    editorDidChange();
}

void ZVActionCompact::setRemoveAnalysis(bool remove)
{
    m_removeAnalysis = remove;
    editorDidChange();
}

void ZVActionCompact::setRemoveNonstandard(bool remove)
{
    m_removeNonstandard = remove;
    editorDidChange();
}

// The classes do not register themselves, so an action added to this group needs its own line
// here.
void ZVFormatActionsRegister()
{
    ZVAction::registerClass<ZVActionConvertChannels>();
    ZVAction::registerClass<ZVActionConvertFormat>();
    ZVAction::registerClass<ZVActionConvertRange>();
    ZVAction::registerClass<ZVActionConvertRate>();
    ZVAction::registerClass<ZVActionCompact>();
}

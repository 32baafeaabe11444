// vlinspect: opens audio files as VLAudioFile objects and prints what each one holds as
// one XML property list, so that our parsers can be compared with other tools.
//
//   vlinspect [--samples OUT] FILE...
//   vlinspect --write OUT FILE
//
// The array has one dictionary per file, in argument order. With --samples (one FILE
// only) every frame, rendered through the file's edit list, is also written to OUT as
// interleaved 32-bit little-endian floats. With --write, FILE is written again through the
// audio-file writer to OUT, and OUT is described instead.
#include "VLAudioBuffer.h"
#include "VLAudioFileWriter.h"
#include "VLAudioFile.h"
#include "VLAudioFileLibrary.h"
#include "VLBase.h"
#include "VLChannelsList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLPropertyList.h"
#include "VLValue.h"

#include "rex/REX.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

// One text for two outcomes: --help prints it on standard output and exits with 0, while
// usageError prints it on standard error below its message and gives 2.
constexpr const char *kUsage =
    "usage: vlinspect [--rex-test-backend] [--samples OUT] FILE...\n"
    "       vlinspect [--rex-test-backend] --write OUT FILE\n"
    "\n"
    "Opens each FILE as Zarvo does and prints one XML property list on standard\n"
    "output: an array with one dictionary per file, holding the file's format\n"
    "fields, labels (positions in seconds), metadata, unrecognised chunk types and\n"
    "analysis, or errorCode, errorDomain and errorReason when the file does not open.\n"
    "\n"
    "  --samples OUT  also write every frame of the one FILE, rendered through the\n"
    "                 file's edit list, to OUT as interleaved float32 little-endian\n"
    "                 (written only when the file opens)\n"
    "  --write OUT    write the one FILE again through Zarvo's writer to OUT (the\n"
    "                 container from OUT's extension: .wav, .aif, .aiff, .aifc, .au, .snd, .caf,\n"
    "                 .sd2 with its ._OUT fork, .sd for mono files),\n"
    "                 with every label, metadata key and analysis record the\n"
    "                 container carries, and describe OUT\n"
    "  --rex-test-backend\n"
    "                 read REX2 files with the REX library's test backend (our\n"
    "                 \"CAT \" container) instead of refusing them\n"
    "  --help         this text\n"
    "\n"
    "Exit status: 0 when the list was printed, also when files failed to open;\n"
    "1 when OUT cannot be written; 2 for wrong usage.\n";

// The writer's container for an output extension; 0 for none it writes.
uint32_t containerForExtension(const QString &extension, uint32_t sourceFormat)
{
    // Lowercased first, so "OUT.WAV" and "out.wav" choose the same container.
    const QString e = extension.toLower();
    // An ACID source keeps its own format under .wav; a source of another format becomes plain
    // WAVE.
    if (e == QLatin1String("wav"))
        return sourceFormat == VLAudioFile::kFormatACID ? sourceFormat : VLAudioFile::kFormatWAVE;
    // The same rule for the AIFF extensions: an Apple Loops source stays one, and other sources
    // become plain AIFF.
    if (e == QLatin1String("aif") || e == QLatin1String("aiff") || e == QLatin1String("aifc"))
        return sourceFormat == VLAudioFile::kFormatAppleLoops ? sourceFormat : VLAudioFile::kFormatAIFF;
    if (e == QLatin1String("au") || e == QLatin1String("snd"))
        return VLAudioFile::kFormatAU;
    if (e == QLatin1String("caf"))
        return VLAudioFile::kFormatCAF;
    if (e == QLatin1String("sd2"))
        return VLAudioFile::kFormatSDII;
    if (e == QLatin1String("sd"))
        return VLAudioFile::kFormatSFIL;
    // Zero also covers a path without an extension. writeThroughWriter tests for it before it
    // creates a writer.
    return 0;
}

// Frames rendered per step: the block size of VLAudioFile's own long reads.
constexpr uint32_t kBlockFrames = 30720;

// Returns the exit status, so that main can report a mistake and leave in one statement.
int usageError(const char *message)
{
    std::fprintf(stderr, "vlinspect: %s\n%s", message, kUsage);
    return 2;
}

// A four-character code as its text when it is printable, else as a hexadecimal number.
QString codeText(uint32_t code)
{
    QByteArray text;
    // From the highest byte down, so the text reads in the order of the code's digits: 0x57415645
    // gives "WAVE".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        // One unprintable byte drops the text gathered so far, and the whole code is given as
        // eight digits, for example 0x00000001. Bytes above 0x7F fail the test whether char is
        // signed (they are negative, so below 0x20) or unsigned (above 0x7E).
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
        text.append(c);
    }
    return QString::fromLatin1(text);
}

// Text that XML cannot carry (controls, lone surrogates) becomes U+FFFD, and values that
// are no property-list data become their text, so that whatever a file holds prints.
QString xmlSafe(QString s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
        // The bounds test comes before the read of the next unit; a high surrogate at the very end
        // counts as a lone one.
        const bool pairedHigh = QChar::isHighSurrogate(c) && i + 1 < s.size() &&
                                QChar::isLowSurrogate(s.at(i + 1).unicode());
        // Steps over the low half of a valid pair. Without this the next turn would take that half
        // for a lone surrogate and replace it: D83D DE00 has to stay as it is.
        if (pairedHigh)
            ++i;
        else if (control || c == 0xFFFE || c == 0xFFFF || QChar::isSurrogate(c))
            s[i] = QChar(0xFFFD);
    }
    return s;
}

// Walks maps and lists recursively and rebuilds them, so a bad character or an unsuitable value is
// replaced at whatever depth it sits, and the containers around it keep their shape.
QVariant printable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        // Keys end up as XML text just as the values do, so they are cleaned too.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(xmlSafe(it.key()), printable(it.value()));
        return out;
    }
    // A string list is handled as a list of variants: its strings come back through the QString
    // case below, and the result is a QVariantList.
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList out;
        for (const QVariant &v : value.toList())
            out.append(printable(v));
        return out;
    }
    case QMetaType::QString:
        return xmlSafe(value.toString());
    default:
        // A value whose type has no conversion to text becomes an empty string here, since that is
        // what QVariant::toString gives.
        return VLValue::isPropertyList(value) ? value : QVariant(xmlSafe(value.toString()));
    }
}

// `warning` is the error object of an open that succeeded. The map sorts by key, so the order of
// the inserts below has no effect on the order of the entries.
QVariantMap describe(const QString &path, const VLAudioFile &file, const VLError &warning)
{
    QVariantMap d;
    d.insert(QStringLiteral("path"), xmlSafe(path));
    d.insert(QStringLiteral("format"), codeText(file.format()));
    d.insert(QStringLiteral("encoding"), codeText(file.encoding()));
    d.insert(QStringLiteral("numberOfChannels"), qint64(file.numberOfChannels()));
    d.insert(QStringLiteral("frames"), qint64(file.frames()));
    d.insert(QStringLiteral("rate"), qint64(file.rate()));
    d.insert(QStringLiteral("depth"), qint64(file.depth()));
    d.insert(QStringLiteral("isFloatingPoint"), file.isFloatingPoint());
    d.insert(QStringLiteral("isInterleaved"), file.isInterleaved());
    d.insert(QStringLiteral("audioDataByteOrder"), qint64(file.audioDataByteOrder()));
    d.insert(QStringLiteral("fileSize"), quint64(file.fileSize()));
    // The offset comes from the first block of the edit list; a file without an edit list, or with
    // no first block, reports 0.
    const auto first = file.editList() ? file.editList()->firstBlock() : nullptr;
    d.insert(QStringLiteral("dataOffset"), quint64(first ? first->sourceOffset() : 0));
    if (warning)
        d.insert(QStringLiteral("warningCode"), qint64(warning.code()));
    d.insert(QStringLiteral("markers"), printable(file.markerList()->state()));
    d.insert(QStringLiteral("regions"), printable(file.regionList()->state()));
    d.insert(QStringLiteral("loops"), printable(file.loopList()->state()));
    d.insert(QStringLiteral("slices"), printable(file.sliceList()->state()));
    d.insert(QStringLiteral("metadata"), printable(file.metadata()));
    QVariantList unused;
    // A file without such a list still gets the key, with an empty array. value_or returns an
    // array of its own, which the loop keeps alive until it ends.
    for (const auto &chunk : file.unusedChunkList().value_or(VLChunkArray{}))
        unused.append(codeText(chunk->type()));
    d.insert(QStringLiteral("unusedChunks"), unused);
    // Without a channels list this is an empty array, so the key is present for each file that
    // opens.
    d.insert(QStringLiteral("analysis"),
             file.channelsList() ? printable(file.channelsList()->state()) : QVariantList());
    return d;
}

// Shares just the "path" key with describe, so a reader of the list can tell a failed file by its
// errorCode.
QVariantMap describeFailure(const QString &path, const VLError &error)
{
    return {{QStringLiteral("path"), xmlSafe(path)},
            {QStringLiteral("errorCode"), qint64(error.code())},
            {QStringLiteral("errorDomain"), error.domain()},
            {QStringLiteral("errorReason"), xmlSafe(error.failureReason())}};
}

// Every frame as playback renders it (the edit list and the sample conversion applied),
// interleaved float32 LE.
bool writeSamples(VLAudioFile &file, const QString &out)
{
    // Opening empties an existing OUT before the first frame is read, and a failure further down
    // leaves what was written until then.
    QFile output(out);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const uint32_t channels = file.numberOfChannels();
    const uint32_t frames = file.frames();
    const auto buffer = VLNativeAudioBuffer::createWithChannels(channels, kBlockFrames);
    if (!buffer)
        return false;
    // Room for one full block, reused on each turn: 61440 floats for a stereo file. The cast makes
    // the multiplication run in size_t.
    std::vector<float> interleaved(size_t(kBlockFrames) * channels);
    // The position moves by the frames really read, not by the block size. With full reads, 70000
    // frames go out as 30720, 30720 and 8560.
    for (uint32_t at = 0; at < frames;) {
        const uint32_t n = file.readSamplesToBuffer(*buffer, at);
        // No frames before the end is a failure; going on would repeat the same read forever,
        // since `at` would not move.
        if (n == 0)
            return false;
        // The buffer holds one array per channel and the file wants them frame by frame: in
        // stereo, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7. The conversion fixes the byte
        // order whatever the host's is.
        for (uint32_t c = 0; c < channels; ++c) {
            const float *samples = buffer->channel(c);
            for (uint32_t f = 0; f < n; ++f)
                qToLittleEndian<float>(samples[f], &interleaved[size_t(f) * channels + c]);
        }
        // Counts the n frames of this turn, since the rest of the vector may hold samples of an
        // earlier block. A short write counts as a failure.
        const qint64 bytes = qint64(n) * channels * qint64(sizeof(float));
        if (output.write(reinterpret_cast<const char *>(interleaved.data()), bytes) != bytes)
            return false;
        at += n;
    }
    // QFile buffers its writes, so an error may show up first when the remainder is pushed out;
    // the result must include it.
    return output.flush();
}

// Copies the file to `out`, replacing a file there: every frame, with the file's sample
// format, labels and metadata. The path the output opens from, or empty.
QString writeThroughWriter(VLAudioFile &file, const QString &out, VLError *error)
{
    const QFileInfo info(out);
    // The suffix is what follows the last dot: "take.one.wav" is written as a wav.
    const uint32_t container = containerForExtension(info.suffix(), file.format());
    if (!container) {
        *error = VLError::errorWithReason(-6, QStringLiteral("Writing the file"),
                                          QStringLiteral("The writer writes .wav, .aif, .aiff, .aifc, .au, .snd, .caf, .sd2 and .sd files."));
        return {};
    }
    auto writer = VLAudioFileWriter::createWithAudioFile(file);
    writer->setContainerKeepingSampleFormat(container);
    writer->setTempDirectory(info.absolutePath());
    if (!writer->beginWrite(error))
        return {};
    const uint32_t channels = file.numberOfChannels();
    const auto buffer = VLNativeAudioBuffer::createWithChannels(channels, kBlockFrames);
    // A writer that has failed ends the copying early; the error is then collected through
    // endWrite below.
    for (uint32_t at = 0; buffer && at < file.frames() && !writer->hasFailed();) {
        const uint32_t n = file.readSamplesToBuffer(*buffer, at);
        if (n == 0)
            break;
        // The range limits the write to the frames just read; after a short read the buffer's tail
        // is not part of this block.
        writer->writeBuffer(*buffer, VLSampleRange{0, n});
        at += n;
    }
    if (!writer->endWrite(error))
        return {};
    // The path goes in without its extension, which is passed separately. "a.b.wav" is split into
    // "a.b" and "wav", because completeBaseName cuts at the last dot alone. absoluteDir resolves a
    // relative OUT.
    const QVariantMap instructions{{QStringLiteral("path"), info.absoluteDir().filePath(info.completeBaseName())},
                                   {QStringLiteral("forcedExtension"), info.suffix()}};
    if (!writer->saveWithInstructions(instructions, error))
        return {};
    // main opens and describes this path rather than OUT as typed, and takes an empty one for a
    // failure.
    return writer->filePath();
}

} // namespace

// Parses the whole command line before it opens a file, then collects one dictionary per file and
// prints the list at the very end. An early return therefore leaves no partial list on standard
// output.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VLBaseInit();
    VLAudioFileInit();

    QStringList args = app.arguments().mid(1);
    // Looked for anywhere in the arguments, before they are parsed, so it wins over mistakes
    // elsewhere on the line, and also when it stands after "--".
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QString samplesPath;
    QString writePath;
    QStringList files;
    bool rexTestBackend = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--samples")) {
            // An empty path means "not given yet", so this refuses a second --samples as well as
            // one at the end of the line. The argument that follows is taken as it is, even with a
            // leading dash.
            if (i + 1 >= args.size() || !samplesPath.isEmpty())
                return usageError("--samples takes one output path");
            samplesPath = args.at(++i);
        } else if (a == QLatin1String("--write")) {
            if (i + 1 >= args.size() || !writePath.isEmpty())
                return usageError("--write takes one output path");
            writePath = args.at(++i);
        } else if (a == QLatin1String("--rex-test-backend")) {
            rexTestBackend = true;
        } else if (a == QLatin1String("--")) {
            // What follows "--" is taken as file names, which lets a name such as "-x.wav"
            // through.
            files += args.mid(i + 1);
            break;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            // A lone "-" is not an option here; it goes on as a file name.
            return usageError("unknown option");
        } else {
            files << a;
        }
    }
    if (files.isEmpty())
        return usageError("no file given");
    if (!samplesPath.isEmpty() && files.size() != 1)
        return usageError("--samples takes exactly one FILE");
    // Both modes have a single OUT, so more files would overwrite each other's output.
    if (!writePath.isEmpty() && (files.size() != 1 || !samplesPath.isEmpty()))
        return usageError("--write takes exactly one FILE and no --samples");

    // The backend is chosen before the library loads; the load lasts until exit.
    if (rexTestBackend &&
        (!platform::rex::setBackend(platform::rex::Backend::Test) ||
         platform::rex::loadLibrary() != platform::rex::Status::Ok)) {
        std::fputs("vlinspect: the REX test backend cannot be loaded\n", stderr);
        return 1;
    }

    QVariantList list;
    int status = 0;
    for (const QString &path : files) {
        // A new object for each file, so that a warning from one does not appear in the
        // description of the next.
        VLError error;
        const auto file = VLAudioFile::audioFileWithPath(path, &error);
        if (!file) {
            // A file that does not open is a result, not a failure of the program: the status
            // stays as it is and the remaining files are still read.
            list.append(describeFailure(path, error));
            continue;
        }
        if (!writePath.isEmpty()) {
            const QString written = writeThroughWriter(*file, writePath, &error);
            // Leaves before the list is printed, unlike a failure of --samples below.
            if (written.isEmpty()) {
                std::fprintf(stderr, "vlinspect: cannot write %s: %s\n", qPrintable(writePath),
                             qPrintable(error.description()));
                return 1;
            }
            // Opened again from disk, so the list describes what a reader finds in the written
            // file and not what the writer was given.
            const auto output = VLAudioFile::audioFileWithPath(written, &error);
            list.append(output ? describe(written, *output, error) : describeFailure(written, error));
            continue;
        }
        list.append(describe(path, *file, error));
        // The description is already in the list, so a failure here changes the exit status to 1
        // and the list is still printed.
        if (!samplesPath.isEmpty() && !writeSamples(*file, samplesPath)) {
            std::fprintf(stderr, "vlinspect: cannot write %s\n", qPrintable(samplesPath));
            status = 1;
        }
    }
    VLError error;
    const QByteArray xml = VLPropertyList::toXML(list, &error);
    // Even a list of failures gives some XML, so empty text can stand for an error.
    if (xml.isEmpty()) {
        std::fprintf(stderr, "vlinspect: %s\n", qPrintable(error.description()));
        return 1;
    }
    std::fwrite(xml.constData(), 1, size_t(xml.size()), stdout);
    return status;
}

/*
 * Checks the audio file model from opening to deletion: which parser a file's first bytes lead to,
 * what an open leaves in the fields, how the sample converter is set up, and how copies, saved
 * state and file operations behave. Most tests build a model by hand with setters and compare its
 * answers with a table of rows, while the sox tests use real encoder output. The helpers below
 * supply raw containers, edit blocks, a stub parser and a counting delegate. Tests of file
 * operations share a fixture that switches the waveform cache on and off, because that setting
 * lives in the user defaults and outlasts a single test.
 */
#include "VLAudioFile.h"
#include "VLAudioFileInternal.h"

#include "VLAudioBuffer.h"
#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLConverter.h"
#include "VLDefaults.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLMusicFormatters.h"
#include "VLPropertyList.h"
#include "VLValue.h"
#include "VLWaveformCache.h"
#include "ByteFields.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ZarvoTest::be32;
using ZarvoTest::le32;

// A container of `body` bytes after the 8-byte header, whose size field says `declared`.
QByteArray container(const char *magic, bool bigEndian, uint32_t declared, int body)
{
    // Takes exactly four characters, so the magic must have at least that many. `declared` and
    // `body` are independent on purpose: the repair tests need headers that disagree with the real
    // length, such as 50 declared over 150 bytes.
    QByteArray bytes(magic, 4);
    bytes += bigEndian ? be32(declared) : le32(declared);
    bytes += QByteArray(body, 'x');
    return bytes;
}

// Only the end is set, so the block starts wherever a new edit block starts. The source file is
// not opened here, which lets tests use paths that do not exist.
std::shared_ptr<VLEditBlock> blockOver(const QString &path, uint32_t frames, uint32_t channel = 0)
{
    auto block = VLEditBlock::editBlock();
    block->setSourcePath(path);
    block->setSourceChannel(channel);
    block->setEndSample(frames);
    return block;
}

// A model that fills itself as a parser would, to follow opening past the dispatch.
class ParsedAudioFile : public VLAudioFile {
public:
    // Runs initWithPath on the derived object, so the virtual call made while opening lands in the
    // parser below. A false result drops the object and gives null, with the reason left in
    // `error`.
    static std::shared_ptr<ParsedAudioFile> open(const QString &path, VLError *error)
    {
        auto file = std::make_shared<ParsedAudioFile>();
        return file->initWithPath(path, error) ? file : nullptr;
    }
    // Noted inside the parser and read after opening, because by then the handle the parser was
    // given is no longer at hand.
    bool fileWasOpenInParser = false;

protected:
    // Sets the fields a converter needs (format, encoding, depth, rate, byte order) without
    // reading a single chunk. Whatever else the model holds afterwards was therefore added by the
    // opening code around it.
    bool parseWAVEHeader(VLFile &file, VLError *error) override
    {
        fileWasOpenInParser = file.isOpen();
        setFormat(kFormatWAVE);
        setEncoding(VLAudioFormatLinearPCM);
        setDepth(16);
        setRate(44100);
        setNumberOfChannels(1);
        setAudioDataByteOrder(1);
        setBlockSizeByteOrder(1);
        // Deliberately differs from the length on disk. For the 208-byte test file it gives 204,
        // so the test can tell the parser's value from one taken from the file system.
        setFileSize(file.length() - 4);
        // Success together with an error is the warning case: the caller gets a usable model and
        // still learns that a size was adjusted. Callers must go by the return value, not by
        // whether the error is set.
        if (error)
            *error = VLAudioFileError::errorWithCode(VLAudioFileError::FileSizeAdjusted,
                                                     QStringLiteral("Parsing the WAVE file"));
        return true;
    }
};

// Tells from outside whether an analysis ran, since `closes` goes up when one ends. It overrides
// only two members, so the rest show the defaults of the base class.
class CountingDelegate : public VLProgressDelegate {
public:
    int updates = 0;
    int closes = 0;
    // Asks for a stop at the first report. Declaring this overload also hides the two-argument
    // `update` of the base for calls through this type, so the progress test reaches that one
    // through a base reference.
    int update(float) override
    {
        ++updates;
        return VLProgressStopped;
    }
    void close() override { ++closes; }
};

// Writes to the shared user defaults, so the setting stays until it is written again. Whoever
// turns the cache on has to turn it off.
void enableWaveformCache(bool enabled)
{
    VLDefaults::standardUserDefaults().setBool(enabled,
                                               QString::fromLatin1(VLWaveformCache::kEnabledKey));
}

} // namespace

// ------------------------------------------------------------------------ format table

TEST(VLAudioFileTest, FormatTableGivesExtensionsAndTypeCodes)
{
    // An absent extension is nullopt rather than an empty string, while an absent type code is 0.
    // RCY, for example, has an extension but no type code.
    struct Row {
        const char *format;
        std::optional<QString> extension;
        uint32_t type;
    };
    const Row rows[] = {
        {"AIFF", "aif", VLFourCC("AIFF")},
        {"APLL", "aif", VLFourCC("AIFF")},
        {"REX1", "aif", VLFourCC("AIFF")},
        {"RCY ", "rcy", 0},
        {"WAVE", "wav", VLFourCC("WAVE")},
        {"ACID", "wav", VLFourCC("WAVE")},
        {"WV64", "w64", 0},
        {"CAFF", "caf", 0},
        {"SDII", "sd2", VLFourCC("Sd2f")},
        {"SFIL", "sd", VLFourCC("SFIL")},
        {"ULAW", "au", VLFourCC("ULAW")},
        {"REX2", "rx2", VLFourCC("REX2")},
        {"TDWL", "tdwl", 0},
        {"MP3 ", std::nullopt, 0},
        {"aiff", std::nullopt, 0},
    };
    for (const Row &row : rows) {
        // Reads the four characters with the first one in the highest byte, the same layout
        // VLFourCC gives, so "AIFF" becomes 0x41494646. Codes shorter than four letters need their
        // trailing space, as in "MP3 ".
        const uint32_t code = VLByteOrder::loadBE32(row.format);
        SCOPED_TRACE(row.format);
        EXPECT_EQ(VLAudioFile::extensionForFormat(code), row.extension);
        EXPECT_EQ(VLAudioFile::typeCodeForFormat(code), row.type);
        VLAudioFile file;
        file.setFormat(code);
        EXPECT_EQ(file.formatExtension(), row.extension);
    }
    // Thirteen rows above name known formats and the last two name unknown ones, where "aiff"
    // shows that the lookup minds case. A format added to the table needs a row here as well as a
    // new count.
    EXPECT_EQ(VLAudioFile::formatTable().size(), 13u);
}

// Every container sox writes opens with the format code of its container, whatever its
// samples hold, and the format formatter names the container: a 16-bit PCM NeXT/Sun file
// is an "AU" file, not "ULAW". Rate, channels and frames agree with soxi.
TEST(VLAudioFileTest, SoxFilesOpenWithTheirContainersFormatAndName)
{
    ZARVO_REQUIRE_TOOL("sox", "soxi");
    const QString dir = ZarvoTest::makeTempDir();
    struct Row {
        const char *name;     // the file's name; its extension tells sox the type
        QStringList encoding; // sox's encoding options
        const char *format;
        const char *label;
        uint32_t encodingCode;
        uint32_t depth;
        bool floatingPoint;
    };
    const uint32_t lpcm = VLFourCC("lpcm"), ulaw = VLFourCC("ulaw"), alaw = VLFourCC("alaw");
    const Row rows[] = {
        {"s16.aiff", {"-b", "16"}, "AIFF", "AIFF", lpcm, 16, false},
        {"s24.aiff", {"-b", "24"}, "AIFF", "AIFF", lpcm, 24, false},
        {"s16.aifc", {"-b", "16"}, "AIFF", "AIFF", lpcm, 16, false},
        {"f32.aifc", {"-e", "floating-point", "-b", "32"}, "AIFF", "AIFF", lpcm, 32, true},
        {"u8.wav", {"-b", "8"}, "WAVE", "WAVE", lpcm, 8, false},
        {"s16.wav", {"-b", "16"}, "WAVE", "WAVE", lpcm, 16, false},
        {"f32.wav", {"-e", "floating-point", "-b", "32"}, "WAVE", "WAVE", lpcm, 32, true},
        {"ulaw.wav", {"-e", "u-law"}, "WAVE", "WAVE", ulaw, 8, false},
        {"alaw.wav", {"-e", "a-law"}, "WAVE", "WAVE", alaw, 8, false},
        {"ulaw.au", {"-e", "u-law"}, "ULAW", "AU", ulaw, 8, false},
        {"alaw.au", {"-e", "a-law"}, "ULAW", "AU", alaw, 8, false},
        {"s8.au", {"-e", "signed", "-b", "8"}, "ULAW", "AU", lpcm, 8, false},
        {"s16.au", {"-b", "16"}, "ULAW", "AU", lpcm, 16, false},
        {"s24.au", {"-b", "24"}, "ULAW", "AU", lpcm, 24, false},
        {"s32.au", {"-b", "32"}, "ULAW", "AU", lpcm, 32, false},
        {"f32.au", {"-e", "floating-point", "-b", "32"}, "ULAW", "AU", lpcm, 32, true},
        {"s16.caf", {"-b", "16"}, "CAFF", "CAFF", lpcm, 16, false},
        {"s16.w64", {"-b", "16"}, "WV64", "WV64", lpcm, 16, false},
    };
    // One formatter serves both directions: code to label for the name, and label back to code
    // further down.
    const VLFormatFormatter formatter;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(row.name);
        // sox applies options to the file named after them. Those behind `-n`, the null input,
        // therefore describe the output file, and the effect that makes the tone has to follow the
        // path.
        const auto made = ZarvoTest::run("sox", QStringList{"-n", "-r", "22050", "-c", "2"} + row.encoding +
                                                    QStringList{path, "synth", "0.05", "sine", "440"});
        // Stops here if sox failed, since the checks below would otherwise blame the reader for a
        // file that was never written properly.
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        VLError error;
        const auto file = VLAudioFile::createWithPath(path, &error);
        ASSERT_TRUE(file) << error.description().toStdString();
        EXPECT_EQ(file->format(), VLByteOrder::loadBE32(row.format));
        EXPECT_EQ(formatter.stringForObjectValue(QVariant(uint(file->format()))).toStdString(), row.label);
        EXPECT_EQ(file->encoding(), row.encodingCode);
        EXPECT_EQ(file->depth(), row.depth);
        EXPECT_EQ(file->isFloatingPoint(), row.floatingPoint);
        // soxi answers in text, so the model's numbers are turned into text as well. The expected
        // values come from a second reader and not from the arguments given to sox, so the frame
        // count needs no rounding rule here.
        EXPECT_EQ(QString::number(file->rate()), ZarvoTest::soxi("-r", path));
        EXPECT_EQ(QString::number(file->numberOfChannels()), ZarvoTest::soxi("-c", path));
        EXPECT_EQ(QString::number(file->frames()), ZarvoTest::soxi("-s", path));
        // The label reads back as the code, as an edited Format cell would.
        QVariant back;
        ASSERT_TRUE(formatter.getObjectValue(&back, QString::fromLatin1(row.label)));
        // For AU files this is the interesting direction: the label "AU" has to come back as the
        // code 'ULAW', although the two texts differ.
        EXPECT_EQ(VLValue::toUInt32(back), file->format());
    }

    // A WAVE with an 'acid' chunk is the 'ACID' variant, named so.
    const QString loop = dir + "/loop.wav";
    // Without an encoding option beyond 16 bits this is a plain WAVE file, so the chunk added
    // below is the only thing that can turn it into the ACID variant.
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-b", "16", loop, "synth", "0.05", "sine", "440"}).exitCode, 0);
    QByteArray wav = ZarvoTest::readFile(loop);
    QByteArray acid("acid", 4);
    // The chunk size of 24 matches the parts that follow it: 4 + 8 + 4 + 4 + 4 bytes. The explicit
    // lengths are needed because the literals hold zero bytes, at which a plain string conversion
    // would stop.
    acid += le32(24) + le32(1) + QByteArray(8, '\0') + le32(8) + QByteArray("\x04\x00\x04\x00", 4) +
            QByteArray("\x00\x00\xf0\x42", 4);
    // RIFF chunks begin at even offsets. The samples before this are 16 bits wide, so the data has
    // an even length and the new chunk needs no pad byte in front.
    wav += acid;
    // The RIFF size at offset 4 counts everything after the 8-byte header. It has to be rewritten
    // after the append, or the added chunk would lie outside the container.
    wav.replace(4, 4, le32(uint32_t(wav.size() - 8)));
    ZarvoTest::writeFile(loop, wav);
    const auto acidFile = VLAudioFile::createWithPath(loop);
    ASSERT_TRUE(acidFile);
    EXPECT_EQ(acidFile->format(), VLFourCC("ACID"));
    EXPECT_EQ(formatter.stringForObjectValue(QVariant(uint(acidFile->format()))), "ACID");
}

// sox writes 24-bit and multichannel WAVE as WAVE_FORMAT_EXTENSIBLE. Such files and the
// other refused variants stay refused, and the error says what exactly is not read.
TEST(VLAudioFileTest, RefusedVariantsSayWhatIsNotRead)
{
    ZARVO_REQUIRE_TOOL("sox");
    const QString dir = ZarvoTest::makeTempDir();
    const QString extensible = dir + "/s24.wav";
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-b", "24", extensible, "synth", "0.01", "sine", "440"}).exitCode, 0);
    const QString au = dir + "/g721.au";
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-b", "16", au, "synth", "0.01", "sine", "440"}).exitCode, 0);
    QByteArray g721 = ZarvoTest::readFile(au);
    // The encoding is the fourth big-endian word of a NeXT/Sun header, hence offset 12. Magic,
    // data offset and data size stay valid, so the encoding is the only reason left to refuse the
    // file.
    g721.replace(12, 4, be32(23)); // G.721 ADPCM
    ZarvoTest::writeFile(au, g721);
    const QString aifc = dir + "/ima4.aifc";
    ASSERT_EQ(ZarvoTest::run("sox", {"-n", "-b", "16", aifc, "synth", "0.01", "sine", "440"}).exitCode, 0);
    QByteArray ima4 = ZarvoTest::readFile(aifc);
    // Swaps four characters for four, so no chunk size or offset shifts and the AIFC structure
    // stays intact around the unknown compression type.
    ima4.replace(ima4.indexOf("NONE"), 4, "ima4");
    ZarvoTest::writeFile(aifc, ima4);
    // The detail is the text of the underlying error, while the outer error says only that the
    // format is unsupported. A caller that wants to tell the user why must look one level down.
    const struct {
        QString path;
        const char *action;
        const char *detail;
    } rows[] = {
        {extensible, "Parsing the WAVE file", "WAVE format tag 0xFFFE (extensible) is not supported."},
        {au, "Parsing the AU file", "NeXT/Sun encoding 23 is not supported."},
        {aifc, "Parsing the AIFF file", "AIFC compression 'ima4' is not supported."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.detail);
        // Starts fresh for each row, so an error left by the row before cannot satisfy the checks.
        VLError error;
        EXPECT_FALSE(VLAudioFile::createWithPath(row.path, &error));
        EXPECT_TRUE(error.isInDomain(VLAudioFileError::instance()));
        EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
        EXPECT_EQ(error.failureReason(), "the file format is unsupported.");
        EXPECT_EQ(error.action(), row.action);
        // Has to be an assertion, because the next line dereferences the underlying error.
        ASSERT_TRUE(error.underlyingError());
        EXPECT_EQ(error.underlyingError()->failureReason().toStdString(), row.detail);
    }
}

// ------------------------------------------------------------------------ opening

TEST(VLAudioFileTest, OpeningDispatchesOnTheFirstBytes)
{
    const QString dir = ZarvoTest::makeTempDir();
    // The action tells which step gave up where the code alone does not. The ReCycle and AU rows
    // both end in UnsupportedFormat, and only the action shows that they went to different
    // parsers.
    struct Row {
        const char *name;
        QByteArray bytes;
        int code;
        const char *action;
    };
    // A magic followed by zeros reaches its parser, whose chunk walk finds nothing valid.
    const QByteArray pad(64, '\0');
    const Row rows[] = {
        {"empty", QByteArray(), VLAudioFileError::NoData, "Opening the audio file"},
        {"aiff", "FORM" + pad, VLAudioFileError::ChunkVerificationFailed, "Verifying the chunks"},
        {"wave", "RIFF" + pad, VLAudioFileError::ChunkVerificationFailed, "Verifying the chunks"},
        {"wave64", "riff" + pad, VLAudioFileError::ChunkVerificationFailed, "Verifying the chunks"},
        // Shorter than the Sound Designer I header.
        {"sfil", QByteArray("\x05\x38\x00\x01", 4) + pad, VLAudioFileError::Corrupt,
         "Opening the audio file"},
        {"rex2", "CAT " + pad, VLAudioFileError::UnsupportedFormat, "Parsing the ReCycle file"},
        // Encoding 0 is none the reader decodes.
        {"au", ".snd" + pad, VLAudioFileError::UnsupportedFormat, "Parsing the AU file"},
        // No property list in the .info.
        {"tidewell", "<?xml version" + pad, VLAudioFileError::MissingRequiredData,
         "Opening the audio file"},
        {"caf", "caff" + pad, VLAudioFileError::ChunkVerificationFailed, "Verifying the chunks"},
        // Unknown magic goes to the Sound Designer II parser, which needs the format
        // resources of a resource fork.
        {"unknown", "abcd" + pad, VLAudioFileError::MissingRequiredData, "Parsing the SDII file"},
        {"lowercase form", "form" + pad, VLAudioFileError::MissingRequiredData,
         "Parsing the SDII file"},
        {"short", QByteArray("RI"), VLAudioFileError::MissingRequiredData, "Parsing the SDII file"},
        {"sfil prefix only", QByteArray("\x05\x38", 2), VLAudioFileError::Corrupt,
         "Opening the audio file"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(row.name);
        ZarvoTest::writeFile(path, row.bytes);
        VLError error;
        // No row here gives a model, not even those with a known magic. What is tested is the
        // route taken and the error it ends in, while successful opens are covered by the sox
        // files and the stub parser.
        EXPECT_EQ(VLAudioFile::createWithPath(path, &error), nullptr);
        EXPECT_TRUE(error.isInDomain(VLAudioFileError::instance()))
            << error.description().toStdString();
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(error.action(), QString::fromLatin1(row.action));
        // Without an error out-parameter the answer is only null.
        EXPECT_EQ(VLAudioFile::audioFileWithPath(path), nullptr);
    }
}

// A missing file is a different case from an empty one, which opens and then fails with NoData.
// Here the error must still be recognisable as "not found" by the file layer's own check.
TEST(VLAudioFileTest, OpeningAMissingFileGivesTheFileError)
{
    VLError error;
    EXPECT_EQ(VLAudioFile::createWithPath(ZarvoTest::makeTempDir() + "/nothing.wav", &error),
              nullptr);
    EXPECT_TRUE(VLFile::isNotFoundError(error)) << error.description().toStdString();
}

// Sends a file through the real opening code with the stub parser in the middle. The checks then
// cover both what is kept from the parser and what opening adds: absolute path, converter and
// creator code.
TEST(VLAudioFileTest, ASuccessfulParseKeepsItsWarningAndSetsUpTheModel)
{
    const QString path = ZarvoTest::makeTempDir() + "/tone.wav";
    // The RIFF magic is what leads to the WAVE parser. The file is 8 + 200 = 208 bytes long, and
    // the wrong declared size of 100 has no effect on the stub, which does not read it.
    ZarvoTest::writeFile(path, container("RIFF", false, 100, 200));
    // Writes the code and reads it back to find out whether the file system keeps extended
    // attributes. It has to happen before the file is opened, because the creator is expected in
    // the freshly opened model.
    const bool haveXattr = VLFile::setCreatorCode(VLFourCC("ZRVO"), path) &&
                           VLFile::creatorCodeAtPath(path) == VLFourCC("ZRVO");

    VLError error;
    auto file = ParsedAudioFile::open(path, &error);
    ASSERT_NE(file, nullptr);
    // The warning raised inside the parser must come out unchanged. Clearing the error on success
    // would hide from the caller that the file size was adjusted.
    EXPECT_TRUE(VLAudioFileError::isWarning(error));
    EXPECT_TRUE(file->fileWasOpenInParser);
    EXPECT_EQ(file->format(), VLAudioFile::kFormatWAVE);
    // 208 bytes on disk less the 4 the stub takes off, so opening has not replaced the parser's
    // figure with the real length.
    EXPECT_EQ(file->fileSize(), 204u);
    EXPECT_EQ(file->path(), QFileInfo(path).absoluteFilePath());
    // The stub sets no converter itself, so a converter here proves that opening builds one from
    // the parsed fields. Its input width of 16 is the depth the stub set.
    ASSERT_NE(file->fileConverter(), nullptr);
    EXPECT_EQ(file->fileConverter()->inputDescription().range(), 16u);
    if (haveXattr) {
        EXPECT_EQ(file->creatorCode(), VLFourCC("ZRVO"));
        EXPECT_EQ(file->creator(), "ZRVO");
    }
}

// ------------------------------------------------------------------------ repair

TEST(VLAudioFileTest, RepairMendsSizeFieldsIn64Bits)
{
    const QString dir = ZarvoTest::makeTempDir();
    // `length` and `sizeField` describe the file after the repair. For a mended file they agree,
    // with length = sizeField + 8; only the rows left unchanged may break that.
    struct Row {
        const char *name;
        QByteArray bytes;
        bool changed;
        qint64 length;      // afterwards
        uint32_t sizeField; // afterwards
    };
    // FORM and RIFF treat surplus bytes in opposite ways. With 50 declared over 150 bytes, both
    // files start at 158 bytes: FORM is cut to 50 + 8 = 58, while RIFF keeps its length and gets
    // the field 158 - 8 = 150. When the field promises too much, both are corrected to what is
    // there.
    const Row rows[] = {
        // 100 trailing bytes are cut from a FORM file...
        {"form trailing", container("FORM", true, 50, 150), true, 58, 50},
        {"form exact", container("FORM", true, 50, 50), false, 58, 50},
        // ... its size field grows when it says 0 or more than the file holds.
        {"form zero", container("FORM", true, 0, 50), true, 58, 50},
        {"form short", container("FORM", true, 500, 50), true, 58, 50},
        // A RIFF file takes trailing bytes into the container.
        {"riff trailing", container("RIFF", false, 50, 150), true, 158, 150},
        {"riff exact", container("RIFF", false, 50, 50), false, 58, 50},
        {"riff short", container("RIFF", false, 500, 50), true, 58, 50},
        {"other", container("RIFX", true, 50, 150), false, 158, 50},
        // A size field beyond 32-bit file lengths must not wrap: 0xFFFFFFFF + 8 != 7.
        {"riff huge field", container("RIFF", false, 0xFFFFFFFFu, 0), true, 8, 0},
        // In 32 bits 0xFFFFFFFC + 8 wraps to 4, and the file would be cut to 4 bytes.
        {"form huge field", container("FORM", true, 0xFFFFFFFCu, 42), true, 50, 42},
        {"too short", QByteArray("RIFF\x01", 5), false, 5, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(row.name);
        ZarvoTest::writeFile(path, row.bytes);
        // The result says whether something was changed, not whether the file is in order. A
        // correct file, an unknown magic and a file too short for a header all answer false.
        EXPECT_EQ(VLAudioFile::repairAtPath(path), row.changed);
        const QByteArray after = ZarvoTest::readFile(path);
        EXPECT_EQ(after.size(), row.length);
        // A file shorter than the 8-byte header has no size field to load, so its bytes are
        // compared whole instead. Reading at offset 4 would run past the end of the data.
        if (after.size() >= 8) {
            // FORM and RIFX store the size with the high byte first, RIFF with the low byte first.
            // Read the wrong way round, 50 would appear as 0x32000000.
            const bool big = after.startsWith("FORM") || after.startsWith("RIFX");
            EXPECT_EQ(big ? VLByteOrder::loadBE32(after.constData() + 4)
                          : VLByteOrder::loadLE32(after.constData() + 4),
                      row.sizeField);
        } else {
            EXPECT_EQ(after, row.bytes);
        }
    }
    // A path that leads nowhere is answered with false like a file that needs no repair, so the
    // two cannot be told apart by the result.
    EXPECT_FALSE(VLAudioFile::repairAtPath(dir + "/missing"));
}

// The correct size field would be 2^32 + 100 - 8, which does not fit. Cut to 32 bits it would be
// 92 and make a file of over 4 GiB look like one of 100 bytes, so neither field nor length may
// change.
TEST(VLAudioFileTest, RepairRefusesFilesTooLargeForTheSizeField)
{
    const QString dir = ZarvoTest::makeTempDir();
    // Sparse files of 4 GiB + 100 bytes: their length does not fit a 32-bit size field.
    const qint64 huge = (qint64(1) << 32) + 100;
    for (const char *magic : {"RIFF", "FORM"}) {
        SCOPED_TRACE(magic);
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(magic);
        // The declared size of 0 disagrees with the long file, so there is something to mend and
        // the refusal has to come from the length. As both sizes are zero, the byte order makes no
        // difference to the bytes.
        ZarvoTest::writeFile(path, container(magic, magic[0] == 'F', 0, 0));
        {
            // The braces release this handle before the repair opens the same path.
            auto f = VLFile::createWithPath(path);
            ASSERT_NE(f, nullptr);
            if (!f->setLength(huge))
                GTEST_SKIP() << "no sparse files here";
        }
        EXPECT_FALSE(VLAudioFile::repairAtPath(path));
        EXPECT_EQ(VLFile::lengthOfFileAtPath(path), huge);
        auto f = VLFile::createWithPath(path);
        ASSERT_NE(f, nullptr);
        // Bytes 4 to 7 are the size field. They must still be the zeros written above, which shows
        // that the refusal came before anything was written.
        EXPECT_EQ(f->readDataFromPosition(4, 4), QByteArray(4, '\0'));
    }
}

// ------------------------------------------------------------------------ analysis values

TEST(VLAudioFileTest, ClipAsPercentage)
{
    // The model's channel count and the length of the channels list are set separately, and the
    // percentage divides by the model's count. The last row uses 16 channels against a list of two
    // to show it.
    struct Row {
        uint32_t channels; // of the model
        uint32_t frames;
        std::vector<int32_t> clipped; // per channel of the channels list
        float expected;
    };
    // The result is clipped × 100 / (frames × channels): 20 × 100 / 2000 = 1.0 in the first row
    // and 19 × 100 / 2000 = 0.95 in the second. Zero frames or channels give 0 instead of a
    // division by zero. In the last row the sum of 4,000,000,000 is itself too large for a signed
    // 32-bit value, and the result is 6.25.
    const Row rows[] = {
        {2, 1000, {10, 10}, 1.0f},
        {2, 1000, {20, -1}, 0.95f}, // -1 (not counted) still counts in the list's sum
        {2, 1000, {-1, -1}, -1.0f}, // nothing counted: the negative count passes through
        {2, 0, {10, 10}, 0.0f},
        {0, 1000, {10, 10}, 0.0f},
        {1, 4000, {1}, 0.025f},
        // frames × channels far beyond 32 bits
        {16, 4000000000u, {2000000000, 2000000000}, float(4e9 * 100.0 / (4e9 * 16))},
    };
    for (const Row &row : rows) {
        VLAudioFile file;
        file.setNumberOfChannels(row.channels);
        file.setFrames(row.frames);
        auto list = VLChannelsList::createWithChannelCount(uint32_t(row.clipped.size()));
        for (size_t i = 0; i < row.clipped.size(); ++i)
            list->channel(uint32_t(i))->setClipped(row.clipped[i]);
        file.setChannelsList(list);
        EXPECT_FLOAT_EQ(file.clipAsPercentage(), row.expected) << row.channels << " " << row.frames;
    }
}

// The list holds a difference of 0.25 throughout, but with one channel there is nothing to
// compare, so the model answers -2 without using it. The stored value shows again as soon as the
// count is 2.
TEST(VLAudioFileTest, DifferenceOfAMonoFileIsMinusTwo)
{
    VLAudioFile file;
    auto list = VLChannelsList::createWithChannelCount(2);
    list->setDifference(0.25f);
    file.setChannelsList(list);
    file.setNumberOfChannels(1);
    EXPECT_EQ(file.difference(), -2.0f);
    file.setNumberOfChannels(2);
    EXPECT_EQ(file.difference(), 0.25f);
    file.setChannelsList(nullptr);
    // Without a list each getter has its own answer for "no value": -2 for the difference, -1 for
    // the maximum and for the clip percentage. Code that displays these has to test for them and
    // not treat them as measurements.
    EXPECT_EQ(file.difference(), -2.0f);
    EXPECT_EQ(file.max(), -1.0f);
    EXPECT_EQ(file.clipAsPercentage(), -1.0f);
}

// Covers three cases in turn: a table that exists, a channel that does not, and a table that is
// missing. The order matters, because the count of closes must still be 0 when the last case
// begins.
TEST(VLAudioFileTest, WaveformOfTypeReturnsExistingTablesAndChecksTheChannel)
{
    VLAudioFile file;
    file.setNumberOfChannels(2);
    file.setRate(44100);
    auto list = VLChannelsList::createWithChannelCount(2);
    // Only channel 1 gets a table, and only of the maximum type. Channel 0 is left bare, so the
    // RMS request at the end finds nothing and has to start an analysis.
    const float entries[] = {0.5f, 0.25f};
    list->channel(1)
        ->waveformForType(VLWaveform::MaxType)
        ->setTable(QByteArray(reinterpret_cast<const char *>(entries), sizeof entries));
    file.setChannelsList(list);
    CountingDelegate delegate;
    file.setProgressDelegate(&delegate);

    const QByteArray table = file.waveformOfType(VLWaveform::MaxType, 1);
    // Two floats make 8 bytes. The size is asserted first because the next line reads through the
    // raw pointer.
    ASSERT_EQ(table.size(), 8);
    EXPECT_EQ(reinterpret_cast<const float *>(table.constData())[0], 0.5f);
    EXPECT_EQ(delegate.closes, 0); // no analysis ran
    // With two channels the index 2 is the first one out of range. A null array marks a channel
    // that does not exist, and the request is turned down without starting an analysis.
    EXPECT_TRUE(file.waveformOfType(VLWaveform::MaxType, 2).isNull());
    EXPECT_TRUE(file.waveformOfType(VLWaveform::MaxType, 9).isNull());
    // The non-analysing form answers what stands and never asks for analysis.
    EXPECT_EQ(file.existingWaveformOfType(VLWaveform::MaxType, 1), table);
    // Checks for empty and not for null: channel 0 exists and merely has no table yet.
    EXPECT_TRUE(file.existingWaveformOfType(VLWaveform::RMSType, 0).isEmpty());
    EXPECT_TRUE(file.existingWaveformOfType(VLWaveform::MaxType, 2).isNull());
    EXPECT_EQ(delegate.closes, 0);
    // A missing table asks for analysis, which ends with close.
    EXPECT_TRUE(file.waveformOfType(VLWaveform::RMSType, 0).isEmpty());
    // The model has no file behind it, so the analysis yields no table, yet the delegate is still
    // closed exactly once. A progress display can therefore rely on close even when the work comes
    // to nothing.
    EXPECT_EQ(delegate.closes, 1);
}

// Times are derived from frames and rate: 96000 / 48000 gives 2 seconds. A new model has neither
// and must answer 0 where a plain division would give NaN or infinity.
TEST(VLAudioFileTest, LengthsAndRanges)
{
    VLAudioFile file;
    EXPECT_EQ(file.length(), 0.0);
    EXPECT_EQ(file.sampleLength(), 0.0);
    EXPECT_TRUE(file.channelSet().empty());
    file.setRate(48000);
    file.setFrames(96000);
    file.setNumberOfChannels(3);
    EXPECT_EQ(file.length(), 2.0);
    EXPECT_DOUBLE_EQ(file.sampleLength(), 1.0 / 48000);
    EXPECT_EQ(file.range().sampleLength(), 96000u);
    EXPECT_EQ(file.range().rate(), 48000.0);
    EXPECT_EQ(file.channelSet(), (VLIndexSet{0, 1, 2}));

    // The range is a start and a length in seconds, and the repeat points are frames. Start 1.0
    // becomes 1.0 × 48000 = 48000, and the end at 1.5 seconds becomes 72000.
    file.setPlaybackRepeatRange(VLRange(1.0, 0.5), 1);
    EXPECT_EQ(file.playbackRepeatStart(), 48000);
    EXPECT_EQ(file.playbackRepeatEnd(), 72000);
    EXPECT_EQ(file.playbackRepeatDirectionType(), 1);
    // Frames beyond the signed 32-bit range stay where they are, never wrapping negative;
    // all time ends at the last frame a file can have.
    file.setPlaybackRepeatRange(VLRange(50000.0, 1.0), 2);
    // 50000 × 48000 is 2,400,000,000, above the signed 32-bit limit of 2,147,483,647. The cast
    // comes before the multiplication so that the expected value is not itself computed in 32
    // bits.
    EXPECT_EQ(file.playbackRepeatStart(), int64_t(50000) * 48000);
    file.setPlaybackRepeatRange(VLRange::rangeWithAllTime(), 0);
    EXPECT_EQ(file.playbackRepeatEnd(), int64_t(UINT32_MAX));
}

// ------------------------------------------------------------------------ values from files

TEST(VLAudioFileTest, FloatToIntegerConversionsClamp)
{
    // Converting a double to an integer type that cannot hold it is undefined in C++, and so is
    // converting NaN. Values read from files can be either, hence a conversion that clamps first.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double value;
        int32_t i32;
        uint32_t u32;
        uint64_t u64;
    };
    // NaN becomes 0, values beyond a limit become that limit, and the rest are cut towards zero,
    // so -3.9 gives -3 signed and 0 unsigned. The last row is 2^64: UINT64_MAX rounds up to the
    // same double, so a limit test with "greater than" would let it slip through.
    const Row rows[] = {
        {nan, 0, 0, 0},
        {inf, INT32_MAX, UINT32_MAX, UINT64_MAX},
        {-inf, INT32_MIN, 0, 0},
        {1e20, INT32_MAX, UINT32_MAX,
         100000000000000000000.0 >= 18446744073709551615.0 ? UINT64_MAX : 0},
        {-1e20, INT32_MIN, 0, 0},
        {3.9, 3, 3, 3},
        {-3.9, -3, 0, 0},
        {4294967295.0, INT32_MAX, UINT32_MAX, 4294967295u},
        {4294967296.0, INT32_MAX, UINT32_MAX, 4294967296u},
        {18446744073709551616.0, INT32_MAX, UINT32_MAX, UINT64_MAX},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(VLAudioFile::Internal::clampToInteger<int32_t>(row.value), row.i32);
        EXPECT_EQ(VLAudioFile::Internal::clampToInteger<uint32_t>(row.value), row.u32);
        EXPECT_EQ(VLAudioFile::Internal::clampToInteger<uint64_t>(row.value), row.u64);
    }
}

// Pins the exact boundary: 0xFFFFFFFF is the largest count accepted and one more is refused. The
// action text is handed in by the caller, so the error names the parser that met the oversized
// count.
TEST(VLAudioFileTest, FrameCountsBeyond32BitsAreRefused)
{
    VLAudioFile file;
    VLError error;
    EXPECT_TRUE(
        VLAudioFile::Internal::setFrameCount(file, 0xFFFFFFFFull, QStringLiteral("Parsing the WAVE64 file"), &error));
    EXPECT_EQ(file.frames(), 0xFFFFFFFFu);
    EXPECT_FALSE(
        VLAudioFile::Internal::setFrameCount(file, 0x100000000ull, QStringLiteral("Parsing the WAVE64 file"), &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    EXPECT_EQ(error.action(), "Parsing the WAVE64 file");
    // A refused count leaves the earlier one in place and is not stored cut to 32 bits, which
    // would have turned 0x100000000 into 0.
    EXPECT_EQ(file.frames(), 0xFFFFFFFFu);
}

// ------------------------------------------------------------------------ converter

TEST(VLAudioFileTest, ConverterFlagsFollowTheFormat)
{
    // Short names keep the table readable. The flags combine as bits, so a row lists what should
    // be set, and a flag missing from it must be clear as well.
    constexpr uint32_t NI = VLAudioFormatFlagIsNonInterleaved, S = VLAudioFormatFlagIsSignedInteger,
                       BE = VLAudioFormatFlagIsBigEndian, F = VLAudioFormatFlagIsFloat;
    struct Row {
        const char *name;
        uint32_t format;
        uint32_t encoding;
        uint32_t depth;
        uint32_t bytesPerSample; // as the header fixes it; 0 for none
        bool isFloat;
        int32_t order;
        uint32_t flags;
        uint32_t range; // the converter's declared width
    };
    const uint32_t lpcm = VLAudioFormatLinearPCM;
    // Rules to read off the rows: byte order 2 adds the big-endian flag, and samples of up to 8
    // bits are unsigned in the WAVE family but signed in AIFF and CAF. The width follows the
    // depth, so 20 bits in 3 bytes stay 20; only 24 bits in 4 bytes are declared as 32.
    const Row rows[] = {
        {"wave 8", VLAudioFile::kFormatWAVE, lpcm, 8, 1, false, 1, NI, 8},
        {"acid 8", VLAudioFile::kFormatACID, lpcm, 8, 0, false, 1, NI, 8},
        {"wave64 8", VLAudioFile::kFormatWave64, lpcm, 8, 0, false, 1, NI, 8},
        {"wave 4", VLAudioFile::kFormatWAVE, lpcm, 4, 1, false, 1, NI, 4},
        {"aiff 8", VLAudioFile::kFormatAIFF, lpcm, 8, 0, false, 2, NI | S | BE, 8},
        {"caf 8", VLAudioFile::kFormatCAF, lpcm, 8, 1, false, 2, NI | S | BE, 8},
        {"wave 16", VLAudioFile::kFormatWAVE, lpcm, 16, 2, false, 1, NI | S, 16},
        {"aiff 12", VLAudioFile::kFormatAIFF, lpcm, 12, 0, false, 2, NI | S | BE, 12},
        {"wave 20", VLAudioFile::kFormatWAVE, lpcm, 20, 3, false, 1, NI | S, 20},
        // 24 bits left-justified in 4-byte containers decode as 32-bit integers.
        {"wave 24 in 32", VLAudioFile::kFormatWAVE, lpcm, 24, 4, false, 1, NI | S, 32},
        {"caf 24 in 32", VLAudioFile::kFormatCAF, lpcm, 24, 4, false, 2, NI | S | BE, 32},
        {"wave float", VLAudioFile::kFormatWAVE, lpcm, 32, 4, true, 1, NI | S | F, 32},
        {"caf double", VLAudioFile::kFormatCAF, lpcm, 64, 8, true, 2, NI | S | F | BE, 64},
        {"au ulaw", VLAudioFile::kFormatAU, VLAudioFormatULaw, 8, 0, false, 2, NI | S | BE, 8},
        {"aifc alaw 16", VLAudioFile::kFormatAIFF, VLAudioFormatALaw, 16, 0, false, 2, NI | S | BE,
         16},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        VLAudioFile file;
        file.setFormat(row.format);
        file.setEncoding(row.encoding);
        file.setDepth(row.depth);
        file.setBytesPerSample(row.bytesPerSample);
        file.setIsFloatingPoint(row.isFloat);
        file.setAudioDataByteOrder(row.order);
        file.setRate(22050);
        // The converter is built from the fields as they stand at this moment, so the setters have
        // to come first.
        file.setUpAudioConverter();
        ASSERT_NE(file.fileConverter(), nullptr);
        const VLAudioStreamDescription in = file.fileConverter()->inputDescription();
        EXPECT_EQ(in.flags(), row.flags);
        EXPECT_EQ(in.range(), row.range);
        EXPECT_EQ(in.rate(), 22050.0);
        EXPECT_EQ(in.format(), row.encoding);
        // Whatever the input, the output side is native float at the same rate: the converter
        // changes the sample format and does not resample.
        EXPECT_TRUE(file.fileConverter()->outputDescription().isNativeFloat());
        EXPECT_EQ(file.fileConverter()->outputDescription().rate(), 22050.0);
    }
}

// The flags test checks only what the converter declares. Here one sample goes through it, so a
// wrong sign, byte order or width shows up as a wrong value.
TEST(VLAudioFileTest, ConverterDecodesSamplesInTheirContainers)
{
    struct Row {
        const char *name;
        uint32_t format;
        uint32_t depth;
        uint32_t bytes;
        int32_t order;
        QByteArray sample;
        float expected;
    };
    // Worked out by hand: unsigned 0xC0 is (192 - 128) / 128 = 0.5 and signed 0x40 is 64 / 128 =
    // 0.5. The little-endian bytes 00 00 00 C0 form 0xC0000000, which is -2^30 / 2^31 = -0.5. The
    // 12-bit sample sits at the top of two bytes, so 0x4000 / 0x8000 = 0.5.
    const Row rows[] = {
        {"wave 8 unsigned", VLAudioFile::kFormatWAVE, 8, 1, 1, QByteArray("\xC0", 1), 0.5f},
        {"aiff 8 signed", VLAudioFile::kFormatAIFF, 8, 1, 2, QByteArray("\x40", 1), 0.5f},
        {"wave 24 in 32", VLAudioFile::kFormatWAVE, 24, 4, 1, QByteArray("\x00\x00\x00\xC0", 4),
         -0.5f},
        {"aiff 12", VLAudioFile::kFormatAIFF, 12, 0, 2, QByteArray("\x40\x00", 2), 0.5f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        VLAudioFile file;
        file.setFormat(row.format);
        file.setEncoding(VLAudioFormatLinearPCM);
        file.setDepth(row.depth);
        file.setBytesPerSample(row.bytes);
        file.setAudioDataByteOrder(row.order);
        file.setRate(44100);
        file.setUpAudioConverter();
        ASSERT_NE(file.fileConverter(), nullptr);
        float out = 0.0f;
        // Both sizes are in bytes: one sample in, one float out. The AIFF row states no sample
        // size in the model, so there the two-byte container has to follow from the 12-bit depth.
        ASSERT_TRUE(file.fileConverter()->convertInput(
            row.sample.constData(), size_t(row.sample.size()), &out, sizeof out));
        EXPECT_FLOAT_EQ(out, row.expected);
    }
}

// A format that cannot be decoded leaves the converter null, and no error is reported at this
// point. Users of fileConverter() therefore have to check for null before they convert.
TEST(VLAudioFileTest, RefusedSampleFormatsLeaveNoConverter)
{
    VLAudioFile file;
    file.setUpAudioConverter(); // the empty model: no encoding
    EXPECT_EQ(file.fileConverter(), nullptr);
    file.setEncoding(VLAudioFormatLinearPCM);
    file.setDepth(48);
    file.setRate(44100);
    file.setUpAudioConverter();
    EXPECT_EQ(file.fileConverter(), nullptr);
}

// ------------------------------------------------------------------------ progress

TEST(VLAudioFileTest, TheModelIsItsOwnDoNothingDelegate)
{
    // The model falls back on itself as delegate, so code that reports progress always has an
    // object to call. Its own answers let the work run on and raise no error.
    VLAudioFile file;
    EXPECT_EQ(file.progressDelegate(), &file);
    EXPECT_EQ(file.editList()->progressDelegate(), &file);
    EXPECT_EQ(file.update(0.5f), VLProgressContinue);
    VLError error;
    EXPECT_TRUE(file.update(0.5f, &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(file.isStoppable());
    // The setter has no effect on the model's own delegate role: it stays stoppable.
    file.setIsStoppable(false);
    EXPECT_TRUE(file.isStoppable());

    // Null means "back to the default" and not "no delegate".
    file.setProgressDelegate(nullptr);
    EXPECT_EQ(file.progressDelegate(), &file);

    CountingDelegate delegate;
    file.setProgressDelegate(&delegate);
    EXPECT_EQ(file.progressDelegate(), &delegate);
    // The edit list keeps its own delegate, so the model has to pass on a change. Otherwise work
    // done by the list would go on reporting to the old one.
    EXPECT_EQ(file.editList()->progressDelegate(), &delegate);
    // A new edit list gets the current delegate too.
    file.setEditList(VLEditList::editList());
    EXPECT_EQ(file.editList()->progressDelegate(), &delegate);
    // Members a delegate does not override keep their defaults.
    VLProgressDelegate &asDelegate = delegate;
    // Called through the base type, which makes both `update` overloads visible again.
    EXPECT_TRUE(asDelegate.isStoppable());
    EXPECT_TRUE(asDelegate.update(0.1f, nullptr));
}

// ------------------------------------------------------------------------ copies

TEST(VLAudioFileTest, CopiesOwnTheirLabelsListsAndTemporaryFiles)
{
    // Two directories, because a copy of a temporary file belongs beside its original. With a
    // single directory the test could not tell that from one common place for all copies.
    const QString dirA = ZarvoTest::makeTempDir();
    const QString dirB = ZarvoTest::makeTempDir();
    const QString tempA = dirA + "/part.wav";
    const QString tempB = dirB + "/other";
    ZarvoTest::writeFile(tempA, "AAAA");
    ZarvoTest::writeFile(tempB, "BBBB");

    auto source = VLAudioFile::audioFile();
    source->setFormat(VLAudioFile::kFormatWAVE);
    source->setEncoding(VLAudioFormatLinearPCM);
    source->setDepth(16);
    source->setRate(44100);
    source->setNumberOfChannels(2);
    source->setFrames(1000);
    source->setMetadata({{"comment", "hello"}});
    source->markerList()->addMarkerWithPosition(0.5);
    auto edits = VLEditList::createWithChannelCount(2);
    // Each channel reads from a different temporary file. A copy therefore has to match every
    // block with the right new path and cannot simply put one path everywhere.
    edits->addBlock(blockOver(tempA, 1000), 0);
    edits->addBlock(blockOver(tempB, 1000), 1);
    source->setEditList(edits);
    source->addTempFile(tempA);
    source->addTempFile(tempB);
    CountingDelegate delegate;

    // Every copy in the same microsecond: the names must still differ.
    VLFile::setMicrosecondClock([] { return qint64(1700000000000000); });
    // Three copies are made, the third after a delegate was set, to show both what a copy does
    // with the default delegate and what it does with a foreign one.
    VLError error;
    auto first = source->copy(&error);
    auto second = source->copy(&error);
    source->setProgressDelegate(&delegate);
    auto third = source->copy(&error);
    // The clock is a global hook and would stay fixed for later tests. It is reset before the
    // assertions below, since a failing ASSERT leaves the test at once and would skip the reset.
    VLFile::setMicrosecondClock({});
    ASSERT_NE(first, nullptr) << error.description().toStdString();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);

    EXPECT_EQ(first->progressDelegate(), first.get()); // never the source
    // A delegate set from outside is taken over by the copy. The model holds it as a plain
    // pointer, so it has to outlive the copies as well as the source.
    EXPECT_EQ(third->progressDelegate(), &delegate);
    EXPECT_EQ(first->frames(), 1000u);
    EXPECT_EQ(first->metadata().value("comment"), "hello");
    ASSERT_NE(first->fileConverter(), nullptr);

    QSet<QString> names;
    for (const auto &copy : {first, second, third}) {
        // The two entries are indexed right below, so the count has to be certain first. They keep
        // the order of the source list, which is how a and b are matched with tempA and tempB.
        ASSERT_EQ(copy->tempFileList().size(), 2);
        const QString a = copy->tempFileList()[0];
        const QString b = copy->tempFileList()[1];
        EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(tempA).absolutePath());
        EXPECT_EQ(QFileInfo(b).absolutePath(), QFileInfo(tempB).absolutePath());
        EXPECT_TRUE(QFileInfo(a).fileName().startsWith("TWTemp_")) << a.toStdString();
        EXPECT_TRUE(a.endsWith(".wav"));
        // The second original has no extension, so its copy must not gain one or end in a bare
        // dot.
        EXPECT_FALSE(QFileInfo(b).fileName().contains('.'));
        EXPECT_EQ(ZarvoTest::readFile(a), "AAAA");
        EXPECT_EQ(ZarvoTest::readFile(b), "BBBB");
        // The blocks must name the copied files. If they still named the originals, removing the
        // source's temporary files would take the audio away from the copy.
        EXPECT_EQ(copy->editList()->blockAtIndex(0, 0)->sourcePath(), a);
        EXPECT_EQ(copy->editList()->blockAtIndex(0, 1)->sourcePath(), b);
        names << a << b;
    }
    // Three copies with two files each. The set drops duplicates, so a name used twice would lower
    // the count.
    EXPECT_EQ(names.size(), 6);

    // Changes to a copy stay in the copy.
    first->markerList()->removeAllLabels();
    first->editList()->blockAtIndex(0, 0)->setEndSample(10);
    EXPECT_EQ(source->markerList()->count(), 1);
    EXPECT_EQ(source->editList()->blockAtIndex(0, 0)->endSample(), 1000u);
    EXPECT_EQ(source->editList()->blockAtIndex(0, 0)->sourcePath(), tempA);

    for (const auto &copy : {first, second, third}) {
        // Taken before the removal, which empties the model's own list and with it the only record
        // of the paths.
        const QStringList temps = copy->tempFileList();
        copy->removeTempFiles();
        EXPECT_TRUE(copy->tempFileList().isEmpty());
        for (const QString &t : temps)
            EXPECT_FALSE(VLFile::existsAtPath(t));
    }
    EXPECT_EQ(ZarvoTest::readFile(tempA), "AAAA");
    EXPECT_EQ(ZarvoTest::readFile(tempB), "BBBB");
}

// The present file is listed first, so one copy has already been made when the missing file stops
// the process. That is what puts the clean-up to the test.
TEST(VLAudioFileTest, ACopyWhoseTemporaryFileCannotBeCopiedFails)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/present.wav", "data");
    auto source = VLAudioFile::audioFile();
    source->addTempFile(dir + "/present.wav");
    source->addTempFile(dir + "/missing.wav");

    VLError error;
    EXPECT_EQ(source->copy(&error), nullptr);
    EXPECT_FALSE(error.isNull());
    // The copy made before the failure is gone again; the source is untouched.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"present.wav"});
    // The failure must not cost the source any entry, not even the one whose file is missing.
    EXPECT_EQ(source->tempFileList().size(), 2);
}

// No audio files are written here: the hand-over works on names alone and does not ask whether the
// files exist.
TEST(VLAudioFileTest, SetAsTempHandsTheFilesToTheTemporaryList)
{
    const QString dir = ZarvoTest::makeTempDir();
    auto file = VLAudioFile::audioFile();
    // The same path is also the source of a block below, yet the resulting list holds it only
    // once. Listed twice, the file would be deleted twice.
    file->setPath(dir + "/loop.wav");
    auto edits = VLEditList::createWithChannelCount(2);
    edits->addBlock(blockOver(dir + "/loop.wav", 10), 0);
    edits->addBlock(blockOver(dir + "/extra.wav", 10), 1);
    auto link = blockOver(dir + "/other_0001.wav", 10);
    link->setSourceType(VLEditBlock::SourceLink);
    edits->addBlock(link, 1);
    file->setEditList(edits);

    file->setAsTemp();
    // The model ends up without a name: the pointer is null and the path is empty. Code that
    // dereferences filename() has to allow for this.
    EXPECT_EQ(file->filename(), nullptr);
    EXPECT_TRUE(file->path().isEmpty());
    EXPECT_EQ(file->tempFileList(), (QStringList{dir + "/loop.wav", dir + "/extra.wav"}));
    EXPECT_EQ(edits->blockAtIndex(0, 0)->sourceType(), uint32_t(VLEditBlock::SourceTemporary));
    EXPECT_EQ(edits->blockAtIndex(0, 1)->sourceType(), uint32_t(VLEditBlock::SourceTemporary));
    // Another document's part is never the model's to delete.
    EXPECT_EQ(link->sourceType(), uint32_t(VLEditBlock::SourceLink));
}

// ------------------------------------------------------------------------ state

TEST(VLAudioFileTest, StateRoundTripsWithEachIgnoreFlag)
{
    const QString dir = ZarvoTest::makeTempDir();
    auto source = VLAudioFile::audioFile();
    source->setPath(dir + "/drum_003.aif");
    // 4 GiB and 16 bytes. A size squeezed through 32 bits on its way through the state would come
    // back as 16.
    source->setFileSize(0x1'0000'0010ull);
    source->setFormat(VLAudioFile::kFormatAIFF);
    source->setCreatorCode(VLFourCC("ZRVO"));
    source->setBlockSizeByteOrder(2);
    source->setAudioDataByteOrder(2);
    source->setDepth(24);
    // Depth 24 with 4 bytes per sample is the case where the converter width differs from the
    // depth. It shows after the restore whether the sample size survived.
    source->setBytesPerSample(4);
    source->setRate(96000);
    source->setEncoding(VLAudioFormatLinearPCM);
    source->setIsFloatingPoint(false);
    source->setIsInterleaved(true);
    source->markerList()->addMarkerWithPosition(0.25);
    source->loopList()->addLoopWithLength(1.0);
    source->regionList()->addRegionWithRange(VLRange(0.1, 0.2));
    source->sliceList()->addSliceWithPosition(0.3);
    auto edits = VLEditList::createWithChannelCount(2);
    // The blocks have different lengths, 5000 and 4000 frames, so the frame count after a restore
    // can only be right if it is taken from the longer one.
    edits->addBlock(blockOver(dir + "/drum_003.aif", 5000, 0), 0);
    edits->addBlock(blockOver(dir + "/drum_003.aif", 4000, 1), 1);
    source->setEditList(edits);
    auto channels = VLChannelsList::createWithChannelCount(2);
    channels->channel(0)->setName("Left");
    channels->setDifference(0.5f);
    source->setChannelsList(channels);
    source->setNumberOfChannels(2);
    source->setFrames(5000);

    // The keys fall into three groups that come and go together, each governed by one bit of the
    // ignore flags.
    const QStringList formatKeys{
        "filename",           "fileSize",           "format",       "creator",
        "blockSizeByteOrder", "audioDataByteOrder", "range",        "rate",
        "encoding",           "isFloatingPoint",    "isInterleaved"};
    const QStringList labelKeys{"markerList", "sliceList", "regionList", "loopList"};
    const QStringList editKeys{"editList", "channelsList", "difference"};
    struct Row {
        uint32_t flags;
        bool format, labels, edits;
    };
    // Bit 1 leaves out the labels, bit 2 the edit and channel lists, and bit 32 the file format.
    // They add up: 3 = 1 + 2 keeps only the format, and 35 = 32 + 2 + 1 leaves out all three
    // groups.
    const Row rows[] = {{0, true, true, true},   {1, true, false, true},
                        {2, true, true, false},  {32, false, true, true},
                        {3, true, false, false}, {35, false, false, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.flags);
        const QVariantMap state = source->stateIgnoring(row.flags);
        // The state may hold only types that a property list can carry, or the XML step below
        // could not write it.
        EXPECT_TRUE(VLValue::isPropertyList(state));
        for (const QString &k : formatKeys)
            EXPECT_EQ(state.contains(k), row.format) << k.toStdString();
        for (const QString &k : labelKeys)
            EXPECT_EQ(state.contains(k), row.labels) << k.toStdString();
        for (const QString &k : editKeys)
            EXPECT_EQ(state.contains(k), row.edits) << k.toStdString();

        // Through the XML property-list codec, as undo and documents keep it.
        VLError error;
        const QByteArray xml = VLPropertyList::toXML(state, &error);
        ASSERT_FALSE(xml.isEmpty()) << error.description().toStdString();
        const QVariantMap read = VLValue::toMap(VLPropertyList::fromData(xml, &error));

        // Starts from an empty model, so a group missing from the state shows as the defaults of a
        // new model and not as leftovers.
        auto restored = VLAudioFile::audioFile();
        restored->setState(read);
        // Compared as text: unmeasured RMS values are NaN, which never equal themselves.
        EXPECT_EQ(VLPropertyList::toXML(restored->stateIgnoring(row.flags)).toStdString(),
                  xml.toStdString());
        if (row.format) {
            ASSERT_NE(restored->filename(), nullptr);
            EXPECT_EQ(*restored->filename(), *source->filename());
            EXPECT_EQ(restored->fileSize(), 0x1'0000'0010ull);
            EXPECT_EQ(restored->bytesPerSample(), 4u);
            ASSERT_NE(restored->fileConverter(), nullptr);
            // Restoring has to rebuild the converter, which is not part of the state. The width of
            // 32 shows that both the depth and the 4-byte container went into it.
            EXPECT_EQ(restored->fileConverter()->inputDescription().range(), 32u);
        }
        if (row.edits) {
            EXPECT_EQ(restored->numberOfChannels(), 2u);
            EXPECT_EQ(restored->frames(), 5000u); // the end of the edit list's range
            EXPECT_EQ(restored->difference(), 0.5f);
            EXPECT_EQ(restored->channelsList()->channel(0)->name(), "Left");
        } else {
            // The channel count comes back with the edit list. With flag 2 the format group is
            // restored in full, and the count is still 0.
            EXPECT_EQ(restored->numberOfChannels(), 0u);
        }
        if (row.labels) {
            EXPECT_EQ(restored->markerList()->count(), 1);
            EXPECT_EQ(restored->loopList()->count(), 1);
        } else {
            EXPECT_EQ(restored->markerList()->count(), 0);
        }
    }
}

// The record is built from fields for files the test does not create. It has to come back field by
// field, because parsing the path again could not find the second member of the pair.
TEST(VLAudioFileTest, FilenameStateKeepsSplitRecords)
{
    VLAudioFilename::Fields fields;
    fields.scheme = VLAudioFilename::SchemeDotted;
    fields.directory = "/tmp/x";
    fields.filename = "pad";
    fields.number = 7;
    fields.extension = QString("aif");
    fields.channelFormat = QString("stereo");
    fields.channelAbbreviations = QStringList{"L", "R"};
    const VLAudioFilename split(fields);
    const auto back = VLAudioFile::filenameWithState(VLAudioFile::stateForFilename(split));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, split);

    const VLAudioFilename single(QStringLiteral("/tmp/x/kick.wav"));
    EXPECT_EQ(*VLAudioFile::filenameWithState(VLAudioFile::stateForFilename(single)), single);

    // State may come from a document, so a value that is no map and a map with an unknown scheme
    // both give an empty optional and not a half-filled name.
    EXPECT_FALSE(VLAudioFile::filenameWithState(QVariant("text")).has_value());
    EXPECT_FALSE(VLAudioFile::filenameWithState(QVariantMap{{"scheme", 9}}).has_value());
}

TEST(VLAudioFileTest, FileEntryHoldsTheInfoOfAFileEntry)
{
    auto file = VLAudioFile::audioFile();
    file->setPath(ZarvoTest::makeTempDir() + "/bell.wav");
    file->setFileSize(1234);
    file->setFormat(VLAudioFile::kFormatWAVE);
    file->setDepth(16);
    file->setRate(44100);
    file->setNumberOfChannels(2);
    file->setFrames(88200);
    file->setCreatorCode(VLFourCC("ZRVO"));
    file->markerList()->addMarkerWithPosition(0.5);
    file->markerList()->addMarkerWithPosition(1.0);
    file->regionList()->addRegionWithRange(VLRange(0, 1));
    file->setChannelsList(VLChannelsList::createWithChannelCount(2));

    QVariantMap entry = file->fileEntry();
    // These keys are present even when the count behind them is 0, as for slices and loops here,
    // so a reader need not check for them.
    const QStringList always{"name",     "fileSize", "format",  "range",  "rate",
                             "channels", "samples",  "creator", "length", "markers",
                             "regions",  "slices",   "loops"};
    for (const QString &k : always)
        EXPECT_TRUE(entry.contains(k)) << k.toStdString();
    for (const char *k : {"max", "difference", "clipped", "rms"})
        EXPECT_FALSE(entry.contains(k)) << k; // not analysed
    EXPECT_EQ(entry.value("name"), "bell.wav");
    EXPECT_EQ(VLValue::toUInt64(entry.value("fileSize")), 1234u);
    EXPECT_EQ(VLValue::toUInt32(entry.value("format")), VLFourCC("WAVE"));
    EXPECT_EQ(VLValue::toUInt32(entry.value("samples")), 88200u);
    EXPECT_EQ(VLValue::toUInt32(entry.value("creator")), VLFourCC("ZRVO"));
    // 88200 frames / 44100 per second = 2 seconds.
    EXPECT_EQ(VLValue::toFloat(entry.value("length")), 2.0f);
    EXPECT_EQ(VLValue::toInt32(entry.value("markers")), 2);
    EXPECT_EQ(VLValue::toInt32(entry.value("regions")), 1);
    EXPECT_EQ(VLValue::toInt32(entry.value("loops")), 0);
    EXPECT_TRUE(VLValue::isPropertyList(entry));

    // The channels get different maxima, 0.5 and 0.75, so the entry shows that the larger one is
    // reported. The clip count gives 882 × 100 / (88200 × 2) = 0.5 percent.
    for (uint32_t c = 0; c < 2; ++c) {
        file->channelsList()->channel(c)->setMax(0.5f + 0.25f * c);
        file->channelsList()->channel(c)->setClipped(441);
        file->channelsList()->channel(c)->setRMS(0.1f);
    }
    // A difference of 0 is a genuine measurement, so the key must now appear. Presence depends on
    // having been measured and not on being non-zero.
    file->channelsList()->setDifference(0.0f);
    file->setMetadata({{"name", "Bell"}, {"comment", "struck"}});
    // The entry is a snapshot, so it is fetched again after the changes.
    entry = file->fileEntry();
    EXPECT_EQ(VLValue::toFloat(entry.value("max")), 0.75f);
    EXPECT_FLOAT_EQ(VLValue::toFloat(entry.value("clipped")), 0.5f);
    EXPECT_FLOAT_EQ(VLValue::toFloat(entry.value("rms")), 0.1f);
    EXPECT_EQ(VLValue::toFloat(entry.value("difference")), 0.0f);
    // Metadata entries come last and win.
    EXPECT_EQ(entry.value("name"), "Bell");
    EXPECT_EQ(entry.value("comment"), "struck");
}

// For WAVE the requested path is the answer, whatever files are listed. For Tidewell the answer
// comes from the files written, so an empty list gives an empty path and not the requested name.
TEST(VLAudioFileTest, WriterResultPath)
{
    EXPECT_EQ(
        VLAudioFile::pathOfWriterResult(VLAudioFile::kFormatWAVE, "/a/out.wav", {"/a/x", "/a/y"}),
        "/a/out.wav");
    EXPECT_EQ(VLAudioFile::pathOfWriterResult(VLAudioFile::kFormatTidewell, "/a/doc.info",
                                              {"/a/doc_0001.wav", "/a/doc.info"}),
              "/a/doc.info");
    EXPECT_TRUE(
        VLAudioFile::pathOfWriterResult(VLAudioFile::kFormatTidewell, "/a/doc.info", {}).isEmpty());
}

// ------------------------------------------------------------------------ file operations

class VLAudioFileOperationsTest : public ::testing::Test {
protected:
    // The cache must be on before makeFile adds an entry, or the tests would have no record to
    // follow.
    void SetUp() override
    {
        enableWaveformCache(true);
        dir = ZarvoTest::makeTempDir();
    }
    void TearDown() override { enableWaveformCache(false); }

    // A file with a resource-fork sidecar and a cache entry.
    std::shared_ptr<VLAudioFile> makeFile(const QString &name, const QByteArray &bytes = "sound")
    {
        // Sound, sidecar and cache record all get known contents. The record carries the original
        // name, so after a move or a copy it still shows which file it came from.
        const QString path = dir + QLatin1Char('/') + name;
        ZarvoTest::writeFile(path, bytes);
        ZarvoTest::writeFile(VLFile::sidecarPathForPath(path), "fork");
        VLWaveformCache::addEntry("record of " + name.toUtf8(), path);
        auto file = VLAudioFile::audioFile();
        file->setPath(path);
        file->setFormat(VLAudioFile::kFormatWAVE);
        return file;
    }
    // Compares the sidecar's contents and not just its existence, so an empty sidecar created at
    // the new place would not pass.
    static bool hasFileAndSidecar(const QString &path)
    {
        return VLFile::existsAtPath(path) &&
               ZarvoTest::readFile(VLFile::sidecarPathForPath(path)) == "fork";
    }

    QString dir;
};

TEST_F(VLAudioFileOperationsTest, MoveCarriesSidecarAndCacheEntry)
{
    auto file = makeFile("a.wav");
    // Kept before the move, because afterwards path() gives the new place.
    const QString from = file->path();
    // Makes sure there is an entry to begin with. Without it the later check that the old entry is
    // gone would pass for nothing.
    ASSERT_FALSE(VLWaveformCache::entryForPath(from).isNull());
    const QString to = dir + "/moved.wav";
    ASSERT_TRUE(file->moveToPath(to));
    EXPECT_EQ(file->path(), to);
    EXPECT_TRUE(hasFileAndSidecar(to));
    EXPECT_FALSE(VLFile::existsAtPath(from));
    EXPECT_FALSE(VLFile::existsAtPath(VLFile::sidecarPathForPath(from)));
    EXPECT_EQ(VLWaveformCache::entryForPath(to), "record of a.wav");
    EXPECT_TRUE(VLWaveformCache::entryForPath(from).isNull());
}

// A plain POSIX rename silently replaces an existing target, so the refusal has to be made on
// purpose. After it both files, both cache records and the model's path must be as before.
TEST_F(VLAudioFileOperationsTest, MoveNeverOverwrites)
{
    auto file = makeFile("a.wav", "first");
    makeFile("b.wav", "second");
    VLError error;
    EXPECT_FALSE(file->moveToPath(dir + "/b.wav", &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(file->path(), dir + "/a.wav");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/a.wav"), "first");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/b.wav"), "second");
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/a.wav"), "record of a.wav");
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/b.wav"), "record of b.wav");
}

TEST_F(VLAudioFileOperationsTest, CaseOnlyRenames)
{
    // The new name is free: the file is renamed in place.
    auto file = makeFile("kick.WAV");
    ASSERT_TRUE(file->moveToPath(dir + "/kick.wav"));
    EXPECT_EQ(file->path(), dir + "/kick.wav");
    EXPECT_TRUE(hasFileAndSidecar(dir + "/kick.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/kick.WAV"));

    // The new name is another file: the rename fails and both stay as they were.
    auto snare = makeFile("snare.WAV", "upper");
    // Needs a file system that tells case apart, since here the two spellings have to be two files
    // at once.
    makeFile("snare.wav", "lower");
    EXPECT_FALSE(snare->moveToPath(dir + "/snare.wav"));
    EXPECT_EQ(snare->path(), dir + "/snare.WAV");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/snare.WAV"), "upper");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/snare.wav"), "lower");
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/snare.WAV"), "record of snare.WAV");
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/snare.wav"), "record of snare.wav");
}

// A split set moves or copies whole: a member that cannot go takes back those that went.
TEST_F(VLAudioFileOperationsTest, SplitSetsStayWhole)
{
    // When this model is made the right-hand file does not exist yet, so at first its name can
    // only stand for a single file.
    auto set = makeFile("Piano-L.wav", "left");
    makeFile("Piano-R.wav", "right");
    set->setPath(dir + "/Piano-L.wav"); // parsed again, now that both members are there
    ASSERT_EQ(set->paths().size(), 2);
    makeFile("Keys-R.wav", "taken");
    // Hidden files are included so that a leftover sidecar would show up, whatever its name.
    // Comparing the whole listing also catches stray partial copies.
    const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);

    VLError error;
    // Keys-L is free but Keys-R is taken, so the left member could go and the right one could not.
    // The set must then be back under its old names, cache records included.
    EXPECT_FALSE(set->moveToPath(dir + "/Keys-L.wav", &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_EQ(set->path(), dir + "/Piano-L.wav");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/Piano-L.wav"), "left");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/Keys-R.wav"), "taken");
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/Piano-L.wav"), "record of Piano-L.wav");
    EXPECT_TRUE(VLWaveformCache::entryForPath(dir + "/Keys-L.wav").isNull());

    EXPECT_FALSE(set->copyToPath(dir + "/Keys-L.wav"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_TRUE(VLWaveformCache::entryForPath(dir + "/Keys-L.wav").isNull());

    // Only the left name is given, and the name of the right member follows from it.
    ASSERT_TRUE(set->moveToPath(dir + "/Organ-L.wav"));
    EXPECT_EQ(set->paths(), (QStringList{dir + "/Organ-L.wav", dir + "/Organ-R.wav"}));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/Organ-R.wav"), "right");
}

// A single file goes to exactly the name asked for, even one shaped like a member name.
TEST_F(VLAudioFileOperationsTest, SingleFileTakesTheNameAsGiven)
{
    auto kick = makeFile("kick.wav");
    ASSERT_TRUE(kick->moveToPath(dir + "/kick.L"));
    EXPECT_TRUE(hasFileAndSidecar(dir + "/kick.L"));
    EXPECT_EQ(kick->path(), dir + "/kick.L");
    auto snare = makeFile("snare.wav");
    ASSERT_TRUE(snare->copyToPath(dir + "/snare.R"));
    EXPECT_TRUE(hasFileAndSidecar(dir + "/snare.R"));
    EXPECT_TRUE(hasFileAndSidecar(dir + "/snare.wav"));
}

TEST_F(VLAudioFileOperationsTest, CopyCarriesSidecarAndCacheEntry)
{
    auto file = makeFile("a.wav");
    const QString from = file->path();
    // Unlike a move, a copy leaves sound, sidecar and cache record at the old place as well, so
    // both paths are checked below.
    ASSERT_TRUE(file->copyToPath(dir + "/copy.wav"));
    EXPECT_EQ(file->path(), dir + "/copy.wav"); // the model names the copy
    EXPECT_TRUE(hasFileAndSidecar(from));
    EXPECT_TRUE(hasFileAndSidecar(dir + "/copy.wav"));
    EXPECT_EQ(VLWaveformCache::entryForPath(from), "record of a.wav");
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/copy.wav"), "record of a.wav");

    // Copies never overwrite either.
    auto other = makeFile("b.wav", "b");
    EXPECT_FALSE(other->copyToPath(from));
    // After a refused copy the model must go on naming its own file. Had it switched to the taken
    // path, later operations would act on the other file.
    EXPECT_EQ(other->path(), dir + "/b.wav");
    EXPECT_EQ(ZarvoTest::readFile(from), "sound");
}

TEST_F(VLAudioFileOperationsTest, DuplicateTakesTheFirstFreeNumber)
{
    auto file = makeFile("hat.wav");
    // A copy of the name record works out the numbered paths, so the test does not have to know
    // how numbers are written into names.
    VLAudioFilename record = *file->filename();
    record.setNumber(0);
    const QString zero = record.path();
    ZarvoTest::writeFile(zero, "taken");
    record.setNumber(1);
    const QString one = record.path();

    // Number 0 is taken, so 1 is the first free one. The path passed in plays no part in the
    // result, which lies beside the original.
    EXPECT_EQ(file->duplicateToPath("/ignored"), one);
    EXPECT_EQ(file->path(), one);
    EXPECT_EQ(ZarvoTest::readFile(one), "sound");
    EXPECT_EQ(ZarvoTest::readFile(zero), "taken");
    EXPECT_TRUE(hasFileAndSidecar(dir + "/hat.wav"));
    EXPECT_TRUE(hasFileAndSidecar(one));

    // Without a name there is nothing to number, so the result is an empty path.
    VLAudioFile nameless;
    EXPECT_TRUE(nameless.duplicateToPath("/ignored").isEmpty());
}

TEST_F(VLAudioFileOperationsTest, DeleteRemovesSidecarAndCacheEntry)
{
    auto file = makeFile("a.wav");
    // Saved first, so the checks do not depend on what the model calls itself after the deletion.
    const QString path = file->path();
    file->deleteFiles();
    EXPECT_FALSE(VLFile::existsAtPath(path));
    EXPECT_FALSE(VLFile::existsAtPath(VLFile::sidecarPathForPath(path)));
    EXPECT_TRUE(VLWaveformCache::entryForPath(path).isNull());
}

TEST_F(VLAudioFileOperationsTest, TrashMovesTheSetIntoTheTestHomesTrash)
{
    auto file = makeFile("trashme.wav");
    const QString path = file->path();
    file->moveToTrash();
    EXPECT_FALSE(VLFile::existsAtPath(path));
    EXPECT_FALSE(VLFile::existsAtPath(VLFile::sidecarPathForPath(path)));
    EXPECT_TRUE(VLWaveformCache::entryForPath(path).isNull());
    // The freedesktop trash of the test's own HOME.
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    // Stops the test if the data location lies outside the test's own home, since the next check
    // would then look into a real user's trash.
    ASSERT_TRUE(trash.startsWith(ZarvoTest::home())) << trash.toStdString();
    EXPECT_TRUE(VLFile::existsAtPath(trash + "/trashme.wav"));
}

// setPath touches nothing on disk: the old file stays and no new one appears. Blocks that read
// from the old path follow to the new one, so the edit list goes on pointing at the model's own
// file.
TEST_F(VLAudioFileOperationsTest, SetPathRenamesOnlyTheModel)
{
    auto file = makeFile("a.wav");
    auto edits = VLEditList::createWithChannelCount(1);
    edits->addBlock(blockOver(file->path(), 10), 0);
    file->setEditList(edits);
    file->setPath(dir + "/b.wav");
    EXPECT_EQ(file->path(), dir + "/b.wav");
    EXPECT_EQ(edits->blockAtIndex(0, 0)->sourcePath(), dir + "/b.wav");
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/a.wav"));
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/b.wav"));
}

TEST_F(VLAudioFileOperationsTest, TypeAndCreatorCodes)
{
    auto file = makeFile("codes.wav");
    const QString path = file->path();
    // Writes a code and reads it back, because some file systems drop extended attributes. It also
    // plants a wrong type code that conformHFSType has to replace.
    if (!VLFile::setTypeCode(VLFourCC("test"), path) ||
        VLFile::typeCodeAtPath(path) != VLFourCC("test"))
        GTEST_SKIP() << "no extended attributes here";

    file->conformHFSType();
    EXPECT_EQ(VLFile::typeCodeAtPath(path), VLFourCC("WAVE"));
    // The type code for this format is 0. It must not be written, or it would wipe out the code
    // already on the file.
    file->setFormat(VLAudioFile::kFormatCAF); // no type code: left alone
    file->conformHFSType();
    EXPECT_EQ(VLFile::typeCodeAtPath(path), VLFourCC("WAVE"));

    file->setCreator("ZRVO");
    EXPECT_EQ(file->creatorCode(), VLFourCC("ZRVO"));
    EXPECT_EQ(file->creator(), "ZRVO");
    EXPECT_EQ(VLFile::creatorCodeAtPath(path), VLFourCC("ZRVO"));
    // More than four characters cannot form a code. The call is ignored as a whole and not cut
    // short, both in the model and on disk.
    file->setCreator("far too long");
    EXPECT_EQ(file->creatorCode(), VLFourCC("ZRVO"));
    EXPECT_EQ(VLFile::creatorCodeAtPath(path), VLFourCC("ZRVO"));
    // A shorter text is filled up with spaces to four characters, and they show when it is read
    // back.
    file->setCreator("ab");
    EXPECT_EQ(file->creator(), "ab  ");
}

TEST_F(VLAudioFileOperationsTest, SplitSetsMoveFileByFileAndKeepTheirNameUnlessAllMoved)
{
    makeFile("pad.L.aif", "left");
    makeFile("pad.R.aif", "right");
    auto file = VLAudioFile::audioFile();
    // Both members are on disk by now, so naming one of them is enough for the model to find the
    // pair.
    file->setPath(dir + "/pad.L.aif");
    ASSERT_EQ(file->paths(), (QStringList{dir + "/pad.L.aif", dir + "/pad.R.aif"}));
    EXPECT_EQ(file->pathForChannel(1), dir + "/pad.R.aif");

    ASSERT_TRUE(file->moveToPath(dir + "/drum.L.aif"));
    EXPECT_EQ(file->paths(), (QStringList{dir + "/drum.L.aif", dir + "/drum.R.aif"}));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/drum.R.aif"), "right");
    EXPECT_TRUE(hasFileAndSidecar(dir + "/drum.L.aif"));
    // The cache record has moved with the second member too, and its text still names the file it
    // came from.
    EXPECT_EQ(VLWaveformCache::entryForPath(dir + "/drum.R.aif"), "record of pad.R.aif");

    // The second member's place is taken: the first goes back, the model keeps its name.
    ZarvoTest::writeFile(dir + "/snare.R.aif", "in the way");
    EXPECT_FALSE(file->moveToPath(dir + "/snare.L.aif"));
    EXPECT_EQ(file->path(), dir + "/drum.L.aif");
    EXPECT_FALSE(VLFile::existsAtPath(dir + "/snare.L.aif"));
    // Taking the first member back must include its sidecar, or a failed move would strand the
    // resource fork under the new name.
    EXPECT_TRUE(hasFileAndSidecar(dir + "/drum.L.aif"));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/drum.R.aif"), "right");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/snare.R.aif"), "in the way");
}

// The AIFF content object fills a model as the model's own IFF parser does, but keeps the
// format fields itself: files made by hand and by other tools parse both ways, and the
// results agree but for the differences the content object is meant to have.
#include "VLAudioFileAIFFContent.h"

#include "IFFTestFiles.h"
#include "VLAIFFChunkList.h"
#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLChannelsList.h"
#include "VLConverter.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLPropertyList.h"
#include "ZarvoTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace IFFTestFiles;

QString writeTemp(const QByteArray &bytes, const QString &name = QStringLiteral("c.aif"))
{
    const QString path =
        ZarvoTest::makeTempDir(QStringLiteral("content")) + QLatin1Char('/') + name;
    ZarvoTest::writeFile(path, bytes);
    return path;
}

struct ContentParse {
    std::shared_ptr<VLAudioFile> model;
    std::shared_ptr<VLAudioFileAIFFContent> content;
    bool ok = false;
    VLError error;
};

// A fresh model named by `path`, owning a content object that parses the file.
ContentParse parseWithContent(const QString &path)
{
    ContentParse p;
    p.model = VLAudioFile::audioFile();
    p.model->setFilename(VLAudioFilename(path));
    p.content = VLAudioFileAIFFContent::createForAudioFile(p.model);
    p.model->setFileContent(p.content);
    const auto file = VLFile::createWithPath(path, &p.error);
    if (!file)
        return p;
    p.ok = p.content->parse(*file, &p.error);
    file->close();
    return p;
}

QStringList chunkTypes(const std::optional<VLChunkArray> &chunks)
{
    QStringList types;
    for (const auto &c : chunks.value_or(VLChunkArray{}))
        types << QString::fromLatin1(QByteArray::fromHex(QByteArray::number(c->type(), 16)));
    return types;
}

// A stereo file holding every chunk kind the parse reads, and one it does not.
QByteArray richAIFF()
{
    const auto marker = [](int id, int32_t position, const QByteArray &name) {
        QByteArray b = be16(id) + be32(uint32_t(position)) + char(name.size()) + name;
        if (name.size() % 2 == 0)
            b.append('\0');
        return b;
    };
    const QByteArray mark = be16(5) + marker(1, 10, "a") + marker(2, 20, "bb") + marker(3, 30, "") +
                            marker(4, 40, "loop end") + marker(5, 50, "free");
    const QByteArray aufm =
        be16(1) + QByteArray(2, 0) + char(3) + "reg" + be16(1) + be16(2) + QByteArray(8, 0);
    const QByteArray inst = QByteArray("\x3c\xfb\x10\x70\x01\x7f", 6) + be16(-3) + be16(2) +
                            be16(3) + be16(4) + be16(0) + be16(0) + be16(0);
    QByteArray basc(20, '\0');
    basc.replace(4, 4, be32(4));
    basc.replace(8, 2, be16(62));
    basc.replace(12, 2, be16(4));
    basc.replace(14, 2, be16(4));
    QByteArray trns(80 + 24, '\0');
    trns.replace(72, 4, be32(1));
    trns.replace(80, 4, be32(60));
    QByteArray cate(222 + 50, '\0');
    cate.replace(4, 5, "Drums");
    cate.replace(220, 2, be16(1));
    cate.replace(222, 3, "Dry");
    const QByteArray anal =
        be32(0x3f000000) + be32(0) + be32(4) + be32(0x3e800000) + be32(0x3f400000);
    const QByteArray ixml =
        "<BWFXML><PROJECT>Film</PROJECT><BEXT><BWF_ORIGINATOR>me</BWF_ORIGINATOR>"
        "</BEXT></BWFXML>";
    return form(comm(2, 100, 16, 1000) + ssnd(ramp16(200)) + chunk("MARK", mark) +
                appl("auFM", aufm) + chunk("INST", inst) + chunk("basc", basc) +
                chunk("trns", trns) + chunk("cate", cate) + chunk("NAME", "Title") +
                chunk("AUTH", "Author") + chunk("ANNO", "Note") +
                chunk("COMT", be16(1) + QByteArray(6, 0) + be16(4) + "cmts") + chunk("iXML", ixml) +
                chunk("VLmd", VLAudioFile::metadataArchive({{"genre", "Jazz"}})) +
                chunk("anal", anal) + chunk("ZZZZ", "kept"));
}

// Makes the file to read in `dir` and answers its path; `tool` names the program it
// runs, if any.
struct Maker {
    QString tool;
    std::function<QString(const QString &dir)> make;
};

Maker bytes(const QByteArray &file)
{
    return {{}, [file](const QString &dir) {
                ZarvoTest::writeFile(dir + "/f.aif", file);
                return dir + "/f.aif";
            }};
}

Maker tool(const QString &program, QStringList args, const QString &name)
{
    return {program, [=](const QString &dir) mutable {
        args.replaceInStrings(QStringLiteral("%o"), dir + QLatin1Char('/') + name);
        const auto r = ZarvoTest::run(program, args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return dir + QLatin1Char('/') + name;
    }};
}

QStringList ffmpegAIFF(const char *codec, const char *channels)
{
    return {"-v",   "error",
            "-f",   "lavfi",
            "-i",   "sine=frequency=300:sample_rate=22050:duration=0.05",
            "-ac",  QLatin1String(channels),
            "-c:a", QLatin1String(codec),
            "-f",   "aiff",
            "%o"};
}

QStringList soxAIFF(const char *rate, const char *channels, const char *bits)
{
    return {"-D",   "-n",
            "-r",   QLatin1String(rate),
            "-c",   QLatin1String(channels),
            "-b",   QLatin1String(bits),
            "%o",   "synth",
            "0.05", "sine",
            "440",  "sine",
            "1234", "gain",
            "-1"};
}

struct SameCase {
    const char *name;
    Maker make;
    bool littleEndianSamples = false;
    bool labelled = false; // every label kind, musical properties and analysis present
};

void PrintTo(const SameCase &c, std::ostream *os)
{
    *os << c.name;
}

class VLAudioFileContentSameTest : public ::testing::TestWithParam<SameCase> {};

TEST_P(VLAudioFileContentSameTest, ContentParseAgreesWithTheModelsOwn)
{
    ZARVO_REQUIRE_TOOL(GetParam().make.tool);
    const QString path = GetParam().make.make(ZarvoTest::makeTempDir(QStringLiteral("same")));
    VLError error;
    const auto own = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(own) << error.code();
    EXPECT_FALSE(own->fileContent()); // files opened the usual way have none
    const ContentParse p = parseWithContent(path);
    ASSERT_TRUE(p.ok) << p.error.code();
    EXPECT_EQ(p.model->fileContent(), p.content);
    const VLAudioFileAIFFContent &c = *p.content;
    const VLAudioFile &m = *p.model;

    // The format fields are the content's ...
    EXPECT_EQ(c.format(), own->format());
    EXPECT_EQ(c.encoding(), own->encoding());
    EXPECT_EQ(c.depth(), own->depth());
    EXPECT_EQ(c.rate(), own->rate());
    EXPECT_EQ(c.isFloatingPoint(), own->isFloatingPoint());
    EXPECT_EQ(c.isInterleaved(), own->isInterleaved());
    EXPECT_EQ(c.blockSizeByteOrder(), 2);
    EXPECT_EQ(c.audioDataByteOrder(), GetParam().littleEndianSamples ? 1 : 2);
    EXPECT_EQ(c.audioDataByteOrder(), own->audioDataByteOrder());
    EXPECT_EQ(c.length(), own->fileSize());
    // ... and not the model's, which does not keep the frame count either.
    EXPECT_EQ(m.format(), 0u);
    EXPECT_EQ(m.rate(), 0u);
    EXPECT_EQ(m.frames(), 0u);
    EXPECT_EQ(m.numberOfChannels(), own->numberOfChannels());

    // Labels, metadata, analysis and unrecognised chunks go into the model as usual.
    EXPECT_EQ(m.markerList()->state(), own->markerList()->state());
    EXPECT_EQ(m.regionList()->state(), own->regionList()->state());
    EXPECT_EQ(m.loopList()->state(), own->loopList()->state());
    EXPECT_EQ(m.sliceList()->state(), own->sliceList()->state());
    EXPECT_EQ(m.metadata(), own->metadata());
    // As property-list text: unanalysed values are NaN, which never equals itself.
    EXPECT_EQ(VLPropertyList::toXML(m.channelsList()->state()),
              VLPropertyList::toXML(own->channelsList()->state()));
    EXPECT_EQ(chunkTypes(m.unusedChunkList()), chunkTypes(own->unusedChunkList()));
    if (GetParam().labelled) {
        // So that the comparisons above compare something.
        EXPECT_EQ(m.markerList()->count(), 1);
        EXPECT_EQ(m.regionList()->count(), 1);
        EXPECT_EQ(m.loopList()->count(), 1);
        EXPECT_EQ(m.sliceList()->count(), 1);
        EXPECT_FLOAT_EQ(m.tempo(), 150.0f); // the Apple Loops guess from the content's rate
        EXPECT_EQ(m.MIDIBaseNote(), 60);
        EXPECT_EQ(m.metadata().value("genre").toString(), "Jazz");
        EXPECT_EQ(m.metadata().value("originator").toString(), "me");
        EXPECT_EQ(m.metadata().value("comments").toString(), "cmts");
        EXPECT_FLOAT_EQ(m.channelsList()->channel(1)->max(), 0.5f);
        EXPECT_EQ(chunkTypes(m.unusedChunkList()), QStringList{"ZZZZ"});
    }

    // The block-by-block edit list renders the same samples through the content's
    // converter.
    ASSERT_TRUE(c.converter());
    EXPECT_EQ(m.editList()->range().length, own->frames());
    const uint32_t n = own->numberOfChannels();
    EXPECT_EQ(renderChannels(*m.editList(), n, own->frames(), c.converter().get()),
              renderChannels(*own->editList(), n, own->frames(), own->fileConverter()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, VLAudioFileContentSameTest,
    ::testing::Values(
        SameCase{"rich", bytes(richAIFF()), false, true},
        SameCase{"sowt", bytes(form(comm(1, 3, 16, 1000, "sowt") + ssnd(ramp16(3)), true)), true},
        SameCase{"sox24stereo", tool("sox", soxAIFF("48000", "2", "24"), "s.aiff")},
        SameCase{"sox8mono", tool("sox", soxAIFF("8000", "1", "8"), "s.aiff")},
        SameCase{"ffSowt", tool("ffmpeg", ffmpegAIFF("pcm_s16le", "2"), "f.aifc"), true},
        SameCase{"ffFloat", tool("ffmpeg", ffmpegAIFF("pcm_f32be", "1"), "f.aifc")},
        SameCase{"ffUlaw", tool("ffmpeg", ffmpegAIFF("pcm_mulaw", "1"), "f.aifc")},
        SameCase{"ffAlaw", tool("ffmpeg", ffmpegAIFF("pcm_alaw", "2"), "f.aifc")}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace

// REX1 data is not the content's business: the file stays 'AIFF', without REX slices or
// tempo, and keeps its 'APPL' chunk; iXML vendor containers reach the metadata.
TEST(VLAudioFileContentTest, DifferencesFromTheModelsOwnParse)
{
    const QString path = writeTemp(form(
        comm(1, 100, 16, 1000) + ssnd(ramp16(100)) + appl("REX ", rex1Body(15360, 120000, {10})) +
        chunk("iXML", "<BWFXML><STEINBERG><X>1</X></STEINBERG></BWFXML>")));
    const auto own = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->format(), VLAudioFile::kFormatREX1);
    EXPECT_EQ(own->sliceList()->count(), 1);
    EXPECT_FALSE(own->metadata().contains("steinberg"));

    const ContentParse p = parseWithContent(path);
    ASSERT_TRUE(p.ok) << p.error.code();
    EXPECT_EQ(p.content->format(), VLAudioFile::kFormatAIFF);
    EXPECT_EQ(p.model->sliceList()->count(), 0);
    EXPECT_FLOAT_EQ(p.model->tempo(), 0.0f);
    EXPECT_EQ(chunkTypes(p.model->unusedChunkList()), QStringList{"APPL"});
    EXPECT_EQ(p.model->unusedChunkList()->front()->subtype(), VLFourCC("REX "));
    EXPECT_TRUE(p.model->metadata().contains("steinberg"));
}

// A split set reads each member's samples, and the content keeps the cleared interleaved
// flag; a member that is gone by the time of the parse fails it as it fails the model's.
TEST(VLAudioFileContentTest, SplitSets)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("split"));
    ZarvoTest::writeFile(dir + "/Pad.L.aif",
                         form(comm(1, 2, 16, 1000) + ssnd(be16(100) + be16(200))));
    ZarvoTest::writeFile(dir + "/Pad.R.aif",
                         form(comm(1, 2, 16, 1000) + ssnd(be16(-300) + be16(400), 4)));
    const ContentParse p = parseWithContent(dir + "/Pad.L.aif");
    ASSERT_TRUE(p.ok) << p.error.code();
    EXPECT_FALSE(p.content->isInterleaved());
    EXPECT_EQ(p.model->numberOfChannels(), 2u);
    const auto s = renderChannels(*p.model->editList(), 2, 2, p.content->converter().get());
    EXPECT_EQ(s, (std::vector<std::vector<float>>{{100 / 32768.0f, 200 / 32768.0f},
                                                  {-300 / 32768.0f, 400 / 32768.0f}}));

    // The name record is made while both members exist; then one goes.
    const auto model = VLAudioFile::audioFile();
    model->setFilename(VLAudioFilename(dir + "/Pad.L.aif"));
    ASSERT_EQ(model->filename()->numberOfFiles(), 2u);
    auto content = VLAudioFileAIFFContent::createForAudioFile(model);
    ASSERT_TRUE(QFile::remove(dir + "/Pad.R.aif"));
    const auto file = VLFile::createWithPath(dir + "/Pad.L.aif");
    ASSERT_TRUE(file);
    VLError error;
    EXPECT_FALSE(content->parse(*file, &error));
    EXPECT_NE(error.code(), 0);
    EXPECT_TRUE(model->editList()->blocks().empty()); // nothing was filled
}

TEST(VLAudioFileContentTest, Failures)
{
    struct Row {
        const char *name;
        QByteArray file;
        int code;
    };
    const Row rows[] = {
        {"noCOMM", form(ssnd(ramp16(10))), VLAudioFileError::MissingRequiredData},
        {"noSSND", form(comm(1, 10, 16, 1000)), VLAudioFileError::MissingRequiredData},
        {"shortSSND", form(comm(2, 10, 16, 1000) + ssnd(ramp16(19))),
         VLAudioFileError::MissingRequiredData},
        {"ima4", form(comm(1, 10, 16, 1000, "ima4") + ssnd(ramp16(10)), true),
         VLAudioFileError::UnsupportedFormat},
        {"zeroRate", form(comm(1, 10, 16, 0) + ssnd(ramp16(10))), VLAudioFileError::Corrupt},
        {"containerTooLong", form(comm(1, 10, 16, 1000) + ssnd(ramp16(10))).left(40),
         VLAudioFileError::FileSizeIncorrect},
        {"garbage", form(comm(1, 10, 16, 1000) + QByteArray(9, '\0') + ssnd(ramp16(10))),
         VLAudioFileError::ChunkVerificationFailed},
    };
    for (const Row &row : rows) {
        const QString path = writeTemp(row.file, QString::fromLatin1(row.name) + ".aif");
        const ContentParse p = parseWithContent(path);
        EXPECT_FALSE(p.ok) << row.name;
        EXPECT_EQ(p.error.code(), row.code) << row.name;
        // The model's own parse refuses the same file with the same code.
        VLError own;
        EXPECT_FALSE(VLAudioFile::createWithPath(path, &own)) << row.name;
        EXPECT_EQ(own.code(), row.code) << row.name;
    }
}

// The container size is checked in the content's byte order, and a smaller declared size
// lowers the content's length, not the model's file size.
TEST(VLAudioFileContentTest, WalkUsesTheContentsFields)
{
    QByteArray bytes = form(comm(1, 10, 16, 1000) + ssnd(ramp16(10)));
    const qsizetype declared = bytes.size();
    bytes += QByteArray(100, '\x7f');
    const ContentParse p = parseWithContent(writeTemp(bytes));
    ASSERT_TRUE(p.ok) << p.error.code();
    EXPECT_EQ(p.error.code(), VLAudioFileError::FileSizeAdjusted);
    EXPECT_EQ(p.content->length(), uint64_t(declared));
    EXPECT_EQ(p.model->fileSize(), 0u);

    // Only IFF containers are walked.
    const auto model = VLAudioFile::audioFile();
    model->setFilename(VLAudioFilename(writeTemp(bytes)));
    auto content = VLAudioFileAIFFContent::createForAudioFile(model);
    content->setFormat(VLAudioFile::kFormatWAVE);
    content->setBlockSizeByteOrder(1);
    VLError error;
    EXPECT_FALSE(VLAIFFChunkList::createWithFileContent(*content, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::UnsupportedFormat);
    content->setFormat(VLAudioFile::kFormatAIFF);
    content->setBlockSizeByteOrder(2);
    const auto list = VLAIFFChunkList::createWithFileContent(*content, &error);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->numberOfFiles(), 1u);
    EXPECT_TRUE(list->chunkOfType(VLFourCC("SSND")));
}

TEST(VLAudioFileContentTest, ContentWithoutItsModel)
{
    auto model = VLAudioFile::audioFile();
    const QString path = writeTemp(form(comm(1, 10, 16, 1000) + ssnd(ramp16(10))));
    model->setFilename(VLAudioFilename(path));
    auto content = VLAudioFileAIFFContent::createForAudioFile(model);
    model.reset();
    EXPECT_FALSE(content->audioFile());
    const auto file = VLFile::createWithPath(path);
    ASSERT_TRUE(file);
    VLError error;
    EXPECT_FALSE(content->parse(*file, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::InitializationFailed);

    // The base class knows no container.
    auto base = VLAudioFileContent::createForAudioFile(VLAudioFile::audioFile());
    EXPECT_TRUE(base->parse(*file));
    EXPECT_FALSE(base->constructConverter());
    EXPECT_FALSE(base->converter());
}

// Prefixes and many single-byte corruptions of a file holding each chunk kind parse
// or fail with an error through the content object too; none crashes (sanitizer builds).
TEST(VLAudioFileContentTest, DamagedFilesNeverCrash)
{
    const QByteArray rich = richAIFF();
    const QString path = ZarvoTest::makeTempDir(QStringLiteral("damaged")) + "/d.aif";
    const auto tryParse = [&path](const QByteArray &bytes) {
        ZarvoTest::writeFile(path, bytes);
        const ContentParse p = parseWithContent(path);
        if (!p.ok) {
            EXPECT_NE(p.error.code(), 0);
        }
    };
    forEachDamagedCopy(rich, 7, 300, tryParse);
}

// Model -> writer -> model: labels, metadata, analysis, kept chunks and samples survive; the
// labels and metadata are what sndfile-info, ffprobe and xml.etree read; a document's
// part files, one per block, render as the blocks did.
#include "WriterTestSupport.h"

#include "VLChannelsList.h"
#include "VLConverter.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLValue.h"

#include <QDir>
#include <QJsonDocument>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace WriterTestSupport;

namespace {

// Decodes the whole file through its own edit list and converter into one vector per channel. Two
// results can be compared with ==, and the shape is the one writeSignal takes, so a model's
// samples can go straight into the next writer.
std::vector<std::vector<float>> render(VLAudioFile &file)
{
    auto b = VLNativeAudioBuffer::createWithChannels(file.numberOfChannels(), file.frames());
    file.editList()->fillBuffer(*b, VLSampleRange{0, file.frames()}, file.fileConverter());
    std::vector<std::vector<float>> out(file.numberOfChannels());
    for (uint32_t c = 0; c < file.numberOfChannels(); ++c)
        out[c].assign(b->channel(c), b->channel(c) + file.frames());
    return out;
}

// Walks the keys of both maps together, so a key held by one side alone is reported too: value()
// gives an invalid QVariant for it, which differs from the real value. An empty string means that
// the maps agree, and otherwise each differing key stands with both its values.
std::string differences(const QVariantMap &got, const QVariantMap &want)
{
    std::string out;
    QStringList keys = got.keys() + want.keys();
    keys.removeDuplicates();
    for (const QString &k : keys)
        if (got.value(k) != want.value(k))
            out += k.toStdString() + ": " + QJsonDocument::fromVariant(got.value(k)).toJson().toStdString() +
                   " vs " + QJsonDocument::fromVariant(want.value(k)).toJson().toStdString() + "\n";
    return out;
}

// A writer with one of every label kind and every metadata group the containers carry.
void addLabelsAndMetadata(VLAudioFileWriter &w)
{
    // The labels lie at or before 0.005 s, which is frame 240 at 48 kHz and about 220 at 44.1 kHz,
    // so they fall inside the 777 and 500 frames the tests write. The marker's name has a
    // character outside ASCII to exercise the text encoding.
    auto marker = VLMarker::marker();
    marker->setPosition(0.001);
    marker->setName(QStringLiteral("Hit ü"));
    w.markerList()->addLabel(marker);
    w.regionList()->addRegionWithID(1, VLRange{0.002, 0.003})->setName(QStringLiteral("Verse"));
    w.loopList()->addLoopWithLength(0.004);
    w.sliceList()->addSliceWithPosition(0.005);
    // Two numbers share one integer in the meter keys: 3 * 256 + 4 is 3/4, and 1 * 256 + 2 is one
    // bar and two beats. The time reference is 2^32 + 5, so a container that kept just the low 32
    // bits would give back 5. Names and notes carry & and < to test the XML escaping.
    w.addMetadata({{"baseNote", 64},
                   {"detune", -20},
                   {"lowNote", 10},
                   {"highNote", 100},
                   {"timeSignature", 3 * 256 + 4},
                   {"barsBeats", 1 * 256 + 2},
                   {"tempo", 90.0},
                   {"metaName", QStringLiteral("Name & <more>")},
                   {"copyright", QStringLiteral("(c) us")},
                   {"comments", QStringLiteral("a comment")},
                   {"description", QStringLiteral("broadcast description")},
                   {"originator", QStringLiteral("zarvo")},
                   {"timeReference", qint64(4294967301LL)},
                   {"note", QStringLiteral("a <note> & more")},
                   {"project", QStringLiteral("proj\x01ect")},
                   {"track_list", QVariantList{QVariantMap{{"name", "one"}}, QVariantMap{{"name", "two"}}}},
                   {"userKey", QStringLiteral("kept in the archive")}},
                  true);
}

} // namespace

// Goes round twice, writer to file a and a's model to file b, and compares b with a. What the
// container itself rounds or clips on the first write is then no difference; what the model or the
// second writer loses is.
TEST(VLAudioFileWriterRoundTripTest, ModelThroughWriterKeepsWhatTheContainerCarries)
{
    const QString dir = ZarvoTest::makeTempDir();
    const Format formats[] = {{"acid", VLFourCC("ACID"), 24},
                              {"apll", VLFourCC("APLL"), 16, false, VLFourCC("lpcm"), 0, "aif"}};
    for (const Format &f : formats) {
        SCOPED_TRACE(f.name);
        auto first = configuredWriter(f, 2, 48000, dir);
        addLabelsAndMetadata(*first);
        // A chunk of a type the model has no use for, marked with the chunk family of its
        // container. Its five bytes are an odd length, so the file pads it, and the comparison
        // below fails if the pad byte comes back as data.
        auto kept = std::make_shared<VLChunk>();
        kept->setFormat(f.container == VLFourCC("APLL") ? VLFourCC("AIFF") : VLFourCC("WAVE"));
        kept->setType(VLFourCC("zzzz"));
        kept->appendData("kept!");
        first->setUnusedChunkList({kept});
        ASSERT_TRUE(writeSignal(*first, signal(2, 777)));
        ASSERT_TRUE(first->saveToPath(QStringLiteral("%1/%2-a.%3").arg(dir, f.name, f.extension)));
        VLError error;
        auto a = VLAudioFile::createWithWriter(*first, &error);
        ASSERT_TRUE(a) << error.description().toStdString();

        // The format, labels, metadata and kept chunks come from the model. The test sets just the
        // temporary folder and supplies the samples.
        auto second = VLAudioFileWriter::createWithAudioFile(*a);
        second->setTempDirectory(dir);
        EXPECT_EQ(second->format(), a->format());
        ASSERT_TRUE(writeSignal(*second, render(*a)));
        ASSERT_TRUE(second->saveToPath(QStringLiteral("%1/%2-b.%3").arg(dir, f.name, f.extension)));
        auto b = VLAudioFile::createWithWriter(*second, &error);
        ASSERT_TRUE(b) << error.description().toStdString();

        EXPECT_EQ(b->format(), a->format());
        EXPECT_EQ(b->depth(), a->depth());
        EXPECT_EQ(b->rate(), 48000u);
        EXPECT_EQ(b->frames(), 777u);
        // Exact equality is meant: integer samples decoded to float and encoded again at the same
        // depth must come back unchanged.
        EXPECT_EQ(render(*b), render(*a));
        EXPECT_EQ(b->markerList()->state(), a->markerList()->state());
        EXPECT_EQ(b->regionList()->state(), a->regionList()->state());
        EXPECT_EQ(b->loopList()->state(), a->loopList()->state());
        EXPECT_EQ(b->sliceList()->count(), 1);
        // Two empty lists would also have equal states, so the counts show that the first file did
        // hold the labels.
        EXPECT_EQ(a->markerList()->count(), 1);
        EXPECT_EQ(a->regionList()->count(), 1);
        EXPECT_EQ(a->loopList()->count(), 1);
        EXPECT_EQ(differences(b->metadata(), a->metadata()), "");
        // The same guard for the metadata: the difference of two empty maps is an empty string, so
        // the keys must be seen in the first file.
        for (const char *key : {"baseNote", "detune", "metaName", "comments", "userKey", "tempo", "timeSignature"})
            EXPECT_TRUE(a->metadata().contains(QLatin1String(key))) << key;
        EXPECT_EQ(a->detune(), -20);
        // 3 * 256 + 4 = 772 splits back into 772 / 256 = 3 and 772 % 256 = 4.
        EXPECT_EQ(a->meterNumerator(), 3);
        EXPECT_EQ(a->meterDenominator(), 4);
        if (f.container == VLFourCC("ACID")) {
            EXPECT_EQ(a->metadata().value("note").toString(), QStringLiteral("a <note> & more"));
            EXPECT_EQ(VLValue::toUInt64(a->metadata().value("timeReference")), 4294967301ULL);
        }
        ASSERT_TRUE(b->unusedChunkList());
        // The list may hold other chunks as well, so the kept one is searched for by type and
        // content rather than by position.
        bool found = false;
        for (const auto &chunk : *b->unusedChunkList())
            found = found || (chunk->type() == VLFourCC("zzzz") && chunk->data() == "kept!");
        EXPECT_TRUE(found);
        // The analysis is of the samples given: the first writer saw 1.5, the second the
        // clipped 1.0 the first file holds.
        EXPECT_FLOAT_EQ(a->max(), 1.5f);
        EXPECT_FLOAT_EQ(b->max(), 1.0f);
    }
}

// Reads the files with programs that share no code with the writer, so a mistake made alike in
// writing and reading cannot hide here.
TEST(VLAudioFileWriterRoundTripTest, OtherToolsReadTheLabelsAndMetadata)
{
    ZARVO_REQUIRE_TOOL("sndfile-info", "ffprobe");
    ZARVO_REQUIRE_PYTHON_MODULE("numpy");
    const QString dir = ZarvoTest::makeTempDir();
    const Format acid{"acid", VLFourCC("ACID"), 16};
    auto w = configuredWriter(acid, 1, 44100, dir);
    addLabelsAndMetadata(*w);
    ASSERT_TRUE(writeSignal(*w, signal(1, 500)));
    ASSERT_TRUE(w->saveToPath(dir + "/labels.wav"));
    const QString info = QString::fromUtf8(ZarvoTest::run("sndfile-info", {dir + "/labels.wav"}).out);
    // Looks for the chunk identifiers in the tool's log. They have four characters, hence the
    // space after "cue", and "3/4" shows that the meter was understood and not just the chunk
    // found.
    for (const char *want : {"cue ", "labl", "ltxt", "smpl", "acid", "Meter", "3/4", "LIST", "bext", "iXML"})
        EXPECT_TRUE(info.contains(QLatin1String(want))) << want << "\n" << info.toStdString();
    const QString probe = QString::fromUtf8(
        ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", dir + "/labels.wav"}).out);
    // ffmpeg names the originator "encoded_by", and the 'bext' description and the INFO
    // comment share its "comment" tag, the later one winning.
    for (const char *want : {"TAG:encoded_by=zarvo", "TAG:title=Name & <more>", "TAG:copyright=(c) us",
                             "TAG:comment=a comment", "TAG:time_reference=4294967301"})
        EXPECT_TRUE(probe.contains(QLatin1String(want))) << want << "\n" << probe.toStdString();

    // The iXML chunk parses as XML and holds the values.
    const char *script = R"PY(
import sys, struct, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
pos = 12
while pos + 8 <= len(data):
    kind, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
    if kind == b'iXML':
        root = ET.fromstring(data[pos+8:pos+8+size].rstrip(b'\0'))
        print(root.findtext('NOTE'), root.findtext('TRACK_LIST/TRACK_COUNT'), len(root.findall('TRACK_LIST/TRACK')),
              root.findtext('BEXT/BWF_TIME_REFERENCE_LOW'), root.findtext('BEXT/BWF_TIME_REFERENCE_HIGH'), sep='|')
        break
    pos += 8 + size + (size & 1)
)PY";
    // The script starts at byte 12, past the RIFF header, and steps from chunk to chunk by 8
    // header bytes, the size and a pad byte after an odd size. It strips trailing NULs, which an
    // XML parser would reject. Without an iXML chunk it prints nothing and the comparison fails.
    const auto r = ZarvoTest::python(QString::fromUtf8(script), {dir + "/labels.wav"});
    // Two tracks were given, so the count element and the number of track elements are both 2. The
    // time reference 4294967301 appears as low word 5 and high word 1, as 1 * 2^32 + 5.
    EXPECT_EQ(r.out.trimmed().toStdString(), "a <note> & more|2|2|5|1") << r.err.toStdString();

    const Format aiff{"aiff", VLFourCC("APLL"), 16, false, VLFourCC("lpcm"), 0, "aif"};
    auto a = configuredWriter(aiff, 1, 44100, dir);
    addLabelsAndMetadata(*a);
    ASSERT_TRUE(writeSignal(*a, signal(1, 500)));
    ASSERT_TRUE(a->saveToPath(dir + "/labels.aif"));
    const QString aiffInfo = QString::fromUtf8(ZarvoTest::run("sndfile-info", {dir + "/labels.aif"}).out);
    for (const char *want : {"MARK", "INST", "COMT", "NAME", "basc", "iXML"})
        EXPECT_TRUE(aiffInfo.contains(QLatin1String(want))) << want << "\n" << aiffInfo.toStdString();
}

// Renders an edit list, has it split into part files, renders the new list from those parts and
// expects the same samples. The reference is rendered before the split.
TEST(VLAudioFileWriterRoundTripTest, SeparatePartsRenderAsTheBlocksDid)
{
    const QString dir = ZarvoTest::makeTempDir();
    const Format mono{"wave16", VLFourCC("WAVE"), 16};
    auto w = configuredWriter(mono, 1, 44100, dir);
    ASSERT_TRUE(writeSignal(*w, signal(1, 4000)));
    ASSERT_TRUE(w->saveToPath(dir + "/source.wav"));
    auto file = VLAudioFile::createWithWriter(*w);
    ASSERT_TRUE(file);

    // Two blocks reading the source at other places, one with fades, one near its start.
    auto list = VLEditList::createWithChannelCount(1);
    // Copies of the file's own block keep its source, and the setters then move them. This one
    // covers 500 frames from source frame 10, so it has too little room before it for its fade and
    // the extra frames.
    auto first = file->editList()->blockAtIndex(0, 0)->copy();
    first->setSourceLocation(10);
    first->setStartSample(100);
    first->setEndSample(600);
    first->setStartFadeLength(10);
    first->setEndFadeLength(50);
    auto second = file->editList()->blockAtIndex(0, 0)->copy();
    // 700 frames from source frame 2500 end at 3200, well inside the 4000 frames, so this window
    // needs no cutting at either end. Gain and reversal must survive the split too.
    second->setSourceLocation(2500);
    second->setStartSample(1000);
    second->setEndSample(1700);
    second->setGain(0.5f);
    second->setReverse(true);
    list->addBlock(first, 0);
    list->addBlock(second, 0);
    // The range takes in the gaps at 0 to 100, 600 to 1000 and 1700 to 1800, so the silence around
    // the blocks is compared as well.
    const uint32_t frames = 1800;
    auto before = VLNativeAudioBuffer::createWithChannels(1, frames);
    list->fillBuffer(*before, VLSampleRange{0, frames}, file->fileConverter());

    const QString document = dir + "/Doc";
    QDir().mkpath(document);
    VLError error;
    // The path is a prefix to which the parts add _0000, _0001 and so on. The 20 asks for that
    // many extra source frames on each side of a block, where the source has them.
    auto parts = list->separateEditsWritableEditListForPath(document + "/Doc", 20, file->fileConverter(), &error);
    ASSERT_TRUE(parts) << error.description().toStdString();
    EXPECT_TRUE(QFile::exists(document + "/Doc_0000"));
    EXPECT_TRUE(QFile::exists(document + "/Doc_0001"));
    // Source location 10, start fade 10, extra 20: the window starts at source frame 0.
    EXPECT_EQ(parts->blockAtIndex(0, 0)->sourcePath(), QStringLiteral("Doc_0000"));
    // The window would start at 10 - 10 - 20 = -20 and is cut at 0, so the block keeps its
    // location 10. Its end is 10 + 500 + 50 + 20 = 580: the block, its end fade and the extra
    // frames.
    EXPECT_EQ(parts->blockAtIndex(0, 0)->sourceLocation(), 10u);
    EXPECT_EQ(parts->blockAtIndex(0, 0)->sourceEnd(), 10u + 500 + 50 + 20);
    // With no start fade set and room before it, the window starts at 2500 - 20 = 2480, which puts
    // the block 20 frames into its part.
    EXPECT_EQ(parts->blockAtIndex(1, 0)->sourceLocation(), 20u);
    // The original list is left alone.
    EXPECT_EQ(first->sourceLocation(), 10u);

    // Parts are headerless big-endian floats: read them as such.
    auto raw = VLConverter::createWithSourceFormat(
        VLAudioStreamDescription(44100, 1, VLAudioFormatLinearPCM, 32,
                                 VLAudioFormatFlagIsFloat | VLAudioFormatFlagIsBigEndian | VLAudioFormatFlagIsNonInterleaved),
        VLAudioStreamDescription::descriptionWithRate(44100, 1));
    ASSERT_TRUE(raw);
    // The parts are named by file name alone, as "Doc_0000" above shows, so the list needs their
    // folder before it can render.
    parts->setLocalSourcePath(document);
    auto after = VLNativeAudioBuffer::createWithChannels(1, frames);
    parts->fillBuffer(*after, VLSampleRange{0, frames}, raw.get());
    // Exact comparison holds because the parts store floats, which lose nothing of the source
    // samples.
    for (uint32_t f = 0; f < frames; ++f)
        ASSERT_EQ(after->sampleValueAtIndex(f, 0), before->sampleValueAtIndex(f, 0)) << f;

    // A block whose source cannot be read fails the form.
    auto broken = list->copy();
    // Block 0 is the one that fails, so the later check for Broken_0001 shows that no part of the
    // block after it remains.
    broken->blockAtIndex(0, 0)->setSourcePath(dir + "/missing.wav");
    EXPECT_FALSE(broken->separateEditsWritableEditListForPath(dir + "/Broken", 0, file->fileConverter(), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(QFile::exists(dir + "/Broken_0001"));
}

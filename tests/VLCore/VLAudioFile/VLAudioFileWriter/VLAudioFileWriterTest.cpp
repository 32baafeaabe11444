// The writer's chunk layouts, its sticky errors and failures, and its saves.
#include "WriterTestSupport.h"

#include "VLApplication.h"
#include "VLAudioFileError.h"
#include "VLByteOrder.h"
#include "VLChannelsList.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLHeaderChunks.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace WriterTestSupport;
using namespace VLHeaderChunks;

namespace {

const Format kWave16{"wave16", VLFourCC("WAVE"), 16};
// The fields are given by position, so the ones before the extension are written out to reach
// "aif".
const Format kAiff24{"aiff24", VLFourCC("AIFF"), 24, false, VLFourCC("lpcm"), 0, "aif"};

// These read a number at a byte offset of a chunk's data or of a whole file. The caller must keep
// the offset and the number's width within the array.
uint16_t le16(const QByteArray &b, qsizetype at) { return VLByteOrder::loadLE16(b.constData() + at); }
uint32_t le32(const QByteArray &b, qsizetype at) { return VLByteOrder::loadLE32(b.constData() + at); }
uint16_t be16(const QByteArray &b, qsizetype at) { return VLByteOrder::loadBE16(b.constData() + at); }

// Tells a replaced file from one left alone: a rename over a name gives it another inode even if
// the contents were equal. The result is 0 when the file cannot be examined.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A finished writer of a short 16-bit stereo WAVE signal in `dir`.
std::shared_ptr<VLAudioFileWriter> finishedWriter(const QString &dir, uint32_t channels = 2, bool interleaved = true)
{
    auto w = configuredWriter(kWave16, channels, 44100, dir);
    // This must come before the signal is written, since format setters are refused from then on.
    // With false the writer makes one file per channel.
    w->setInterleaved(interleaved);
    // An EXPECT, because an ASSERT returns without a value and cannot stand in a function that
    // returns one. A failure is recorded and the writer is handed back anyway.
    EXPECT_TRUE(writeSignal(*w, signal(channels, 333)));
    return w;
}

} // namespace

// --- Chunk layouts -----------------------------------------------------------------------

TEST(VLHeaderChunksTest, AcidMeterFollowsItsPublicLayout)
{
    // The metadata given and the fields expected. The beats are counted in quarters whatever the
    // meter's denominator, which is why the 6/8 case expects 6 and not 12.
    struct Case {
        QVariantMap metadata;
        uint32_t flags, beats;
        uint16_t root, denominator, numerator;
        float tempo;
    };
    // The empty map shows the defaults: four beats of 4/4 at 120 with root 0. In the others
    // playbackType 2 sets the first flag bit, and key 2 comes out as root note 62.
    const Case cases[] = {
        {{}, 0, 4, 0, 4, 4, 120.0f},
        // 3/4, two bars and one beat: 2 × 3 + 1 = 7 beats of a quarter (14 eighths).
        {{{"timeSignature", 3 * 256 + 4}, {"barsBeats", 2 * 256 + 1}, {"tempo", 97.5}, {"playbackType", 2}},
         1, 7, 0, 4, 3, 97.5f},
        // 6/8: a beat is one eighth, so two bars are 12 eighths, 6 beats of the chunk.
        {{{"timeSignature", 6 * 256 + 8}, {"barsBeats", 2 * 256}, {"key", 2}}, 0, 6, 62, 8, 6, 120.0f},
    };
    for (const Case &c : cases) {
        const QByteArray b = acidChunk(c.metadata).data();
        // The size comes first and stops the test, since the reads below use fixed offsets up to
        // byte 24.
        ASSERT_EQ(b.size(), 24);
        EXPECT_EQ(le32(b, 0), c.flags);
        EXPECT_EQ(le16(b, 4), c.root);
        EXPECT_EQ(le16(b, 6), 0x8000);
        EXPECT_EQ(le32(b, 12), c.beats);
        EXPECT_EQ(le16(b, 16), c.denominator);
        EXPECT_EQ(le16(b, 18), c.numerator);
        float tempo;
        // The four bytes are copied into a float instead of being read through a cast pointer,
        // which alignment and aliasing rules would not allow. 97.5 and 120 are exact in binary, so
        // plain equality works.
        std::memcpy(&tempo, b.constData() + 20, 4);
        EXPECT_EQ(tempo, c.tempo);
    }
}

// A detuning below zero cannot be stored as such, because both fields are unsigned. The note goes
// down by one and the fraction counts up from there.
TEST(VLHeaderChunksTest, SamplerNoteAndFractionStayUnsigned)
{
    struct Case {
        int32_t root, detune;
        uint32_t note, fraction;
    };
    // The fraction is in units of 2^-32 semitone: 25 cents are 0.25 * 2^32 = 0x40000000. For -25
    // the note drops to 59 and the fraction is 0.75 * 2^32 = 0xC0000000. Root 0 cannot drop, so
    // with -10 the note stays 0 while the fraction is still 0.9 * 2^32.
    const Case cases[] = {{60, 0, 60, 0}, {60, 25, 60, 0x40000000u}, {60, -50, 59, 0x80000000u},
                          {60, -25, 59, 0xC0000000u}, {0, -10, 0, 0xE6666666u}};
    auto loops = VLLoopList::create();
    loops->addLoopWithLength(1.0);
    for (const Case &c : cases) {
        // The identifier is passed in and out: the single loop takes 1, and 2 is left for the next
        // user of the counter.
        uint32_t id = 1;
        const auto smpl = smplChunk(*loops, 1000, c.root, c.detune, &id);
        ASSERT_TRUE(smpl);
        EXPECT_EQ(le32(smpl->data(), 12), c.note) << c.detune;
        EXPECT_EQ(le32(smpl->data(), 16), c.fraction) << c.detune;
        EXPECT_EQ(id, 2u);
    }
    // A loop of no type is left out of the chunk and of its count.
    auto none = VLLoopList::create();
    none->addLoopWithLength(1.0)->setLoopType(VLLoop::NoLoop);
    uint32_t id = 1;
    // Its sole loop being left out, nothing remains to write, so there is no chunk rather than an
    // empty one.
    EXPECT_FALSE(smplChunk(*none, 1000, 60, 0, &id));
}

// Text is stored as UTF-8, so a size taken from the number of characters would be too small for
// "é", and a cut at a byte limit could fall inside a character.
TEST(VLHeaderChunksTest, TextSizesCountBytesAndNeverSplitACharacter)
{
    // 'labl': identifier, text, NUL and the pad, all counted.
    for (const auto &[name, size] : {std::pair{"ab", 8u}, std::pair{"abc", 8u}, std::pair{"é", 8u}}) {
        // "ab" takes 4 + 2 + 1 = 7 bytes and a pad, "abc" takes 4 + 3 + 1 = 8 and needs none. "é"
        // is two bytes in UTF-8 and so comes to 8 like "ab"; counted as one character it would
        // give 6.
        auto markers = VLMarkerList::create();
        auto marker = VLMarker::marker();
        marker->setName(QString::fromUtf8(name));
        markers->addLabel(marker);
        uint32_t id = 1;
        const CueChunks cue = cueChunks(*markers, *VLRegionList::create(), 1000, &id);
        ASSERT_TRUE(cue.adtl);
        // The size is at byte 8, after the list type 'adtl' and the identifier 'labl', four bytes
        // each.
        EXPECT_EQ(le32(cue.adtl->data(), 8), size) << name;
    }
    // 'COMT': ten header bytes, the text, a pad; the length field holds bytes.
    struct Comment {
        QString text;
        qsizetype body;
        uint16_t length;
    };
    // "hello" gives 10 + 5 + 1 = 16 with its pad, "four" gives 10 + 4 = 14 without one. The long
    // text has 80000 bytes, more than the 16-bit length can say; 65535 would cut a two-byte
    // character in half, so it ends at 65534.
    const Comment comments[] = {{"hello", 16, 5}, {"four", 14, 4}, {QString(40000, QChar(0xE9)), 10 + 65534, 65534}};
    for (const Comment &c : comments) {
        const QVariantMap m{{"comments", c.text}};
        QSet<QString> carried;
        const auto chunks = aiffTextChunks(m, &carried);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].data().size(), c.body);
        EXPECT_EQ(be16(chunks[0].data(), 8), c.length);
        EXPECT_EQ(carried, QSet<QString>{"comments"});
        // A character cut in half would decode to a replacement character and encode to other
        // bytes, so the round trip shows that the text ends on a whole one.
        EXPECT_TRUE(QString::fromUtf8(chunks[0].data().mid(10, c.length)).toUtf8() == chunks[0].data().mid(10, c.length));
    }
    // INFO: the size counts NUL and pad.
    for (const auto &[text, size] : {std::pair{"12345", 6u}, std::pair{"1234", 6u}}) {
        const auto info = infoChunk(QVariantMap{{"comments", QString::fromLatin1(text)}});
        ASSERT_TRUE(info);
        // Five characters and the NUL make 6. Four and the NUL make 5, and the pad brings that to
        // 6 as well.
        EXPECT_EQ(le32(info->data(), 8), size);
    }
    // "aé" has three bytes. A limit of 2 falls inside the second character, which is dropped
    // whole.
    EXPECT_EQ(utf8Prefix(QStringLiteral("aé"), 2), QByteArray("a"));
}

// The iXML document is well-formed whatever the text holds (markup characters escaped;
// controls, non-characters and lone surrogates dropped), one element per CR-ended line
// after the declaration, and says which keys it carried.
TEST(VLHeaderChunksTest, IXMLDocumentIsWellFormedWhateverTheText)
{
    // The last character lies outside the 16-bit range and is held as a valid surrogate pair. It
    // must survive while the single surrogate before it goes, so dropping every surrogate would
    // fail.
    const QString awkward = QStringLiteral("a<b>&\"c\x01") + QChar(0xD800) + QChar(0xFFFE) + QStringLiteral("d\U0001F3B5");
    const QVariantMap metadata{{"note", awkward},
                               {"project", QStringLiteral("Film")},
                               {"description", QStringLiteral("take & mix")},
                               {"userKey", QStringLiteral("not iXML")}};
    QSet<QString> carried;
    const QByteArray doc = iXMLDocument(metadata, &carried);
    // The description counts as carried although it sits in the nested BEXT element. The unknown
    // key must not be reported, as its value is not in the document.
    EXPECT_EQ(carried, (QSet<QString>{"note", "project", "description"}));
    EXPECT_TRUE(doc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<BWFXML>\r<IXML_VERSION>1.5</IXML_VERSION>\r"))
        << doc.toStdString();
    EXPECT_TRUE(doc.endsWith("</BEXT>\r</BWFXML>")) << doc.toStdString();
    EXPECT_FALSE(doc.contains('\n'));
    const auto r = ZarvoTest::python(QStringLiteral("import sys, xml.etree.ElementTree as ET\n"
                                                    "root = ET.fromstring(sys.stdin.buffer.read())\n"
                                                    "print(root.findtext('NOTE'), root.findtext('PROJECT'),\n"
                                                    "      root.findtext('BEXT/BWF_DESCRIPTION'), sep='|')\n"),
                                     {}, doc);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The parser undoes the escapes, so the markup characters come back as given, with just the
    // control, the lone surrogate and the non-character gone.
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), QStringLiteral("a<b>&\"cd\U0001F3B5|Film|take & mix"));
}

// The UMID field is 64 bytes wide, and the three values fill it, overrun it and fall short of it.
// A value written at its own length would shift what follows and change the total of 602.
TEST(VLHeaderChunksTest, BroadcastChunkKeepsItsLayoutWhateverTheUMID)
{
    for (const QByteArray &umid : {QByteArray(64, 'u'), QByteArray(100, 'v'), QByteArray(3, 'w')}) {
        const QVariantMap m{{"description", QString(300, QChar('d'))}, {"smpteUMID", umid}, {"timeReference", 1234567}};
        const QByteArray b = bextChunk(m).data();
        ASSERT_EQ(b.size(), 602);
        // The 300 characters are cut to the 256 bytes of the description field, which is full to
        // its last byte and has no NUL after it.
        EXPECT_EQ(b.mid(0, 256), QByteArray(256, 'd'));
        EXPECT_EQ(le32(b, 338), 1234567u);
        EXPECT_EQ(le16(b, 346), 1);
        // At most 64 bytes are compared: the long value is expected cut there, and for the short
        // one just its own three bytes are looked at.
        EXPECT_EQ(b.mid(348, qMin<qsizetype>(umid.size(), 64)), umid.left(64));
    }
}

// Loops, regions and markers share one series of identifiers in the chunk, and the region data
// refers to its two ends by those numbers. A change of order must therefore be made in both chunks
// alike.
TEST(VLHeaderChunksTest, MarkerIdentifiersForLoopsRegionsAndMarkers)
{
    auto loops = VLLoopList::create();
    loops->addLoopWithLength(0.5);
    loops->addLoopWithLength(0.25);
    auto regions = VLRegionList::create();
    regions->addRegionWithID(1, VLRange{0.1, 0.2});
    auto markers = VLMarkerList::create();
    markers->addLabel(VLMarker::marker());
    const MarkChunks m = markChunks(*markers, *regions, *loops, 1000);
    ASSERT_TRUE(m.mark && m.appl);
    // Two loops need two positions each, the region two and the marker one: 4 + 2 + 1 = 7. The
    // region's pair is 5 and 6, so the four of the loops come before it.
    EXPECT_EQ(be16(m.mark->data(), 0), 7);
    const QByteArray appl = m.appl->data();
    EXPECT_EQ(appl.left(4), QByteArray("auFM"));
    EXPECT_EQ(be16(appl, 4), 1);
    // The name is stored with its length in the byte at 8, so what follows starts past that byte
    // and the characters it counts.
    const qsizetype afterName = 8 + 1 + uint8_t(appl[8]);
    EXPECT_EQ(be16(appl, afterName), 5);
    EXPECT_EQ(be16(appl, afterName + 2), 6);

    // Identifiers are positive 16-bit numbers: markers past them are left out, counted.
    auto many = VLMarkerList::create();
    for (int i = 0; i < 32800; ++i)
        many->addLabel(VLMarker::marker());
    // 32800 markers against a highest identifier of 32767 leave 33 over.
    const MarkChunks full = markChunks(*many, *VLRegionList::create(), *VLLoopList::create(), 1000);
    ASSERT_TRUE(full.mark);
    EXPECT_EQ(be16(full.mark->data(), 0), 32767);
    EXPECT_EQ(full.dropped, 33u);
}

// --- Sticky errors -------------------------------------------------------------------------

TEST(VLAudioFileWriterTest, RefusesWhatItCannotWrite)
{
    const QString dir = ZarvoTest::makeTempDir();
    struct Case {
        const char *what;
        std::function<void(VLAudioFileWriter &)> configure;
    };
    // Each change is made alone on a writer that would otherwise work, so a refusal can come from
    // nothing else. In the last case "plain" is an ordinary file, so no folder can be made below
    // it.
    const Case cases[] = {
        {"rate 0", [](VLAudioFileWriter &w) { w.setRate(0); }},
        {"no channels", [](VLAudioFileWriter &w) { w.setChannels(0); }},
        {"too many channels", [](VLAudioFileWriter &w) { w.setChannels(4097); }},
        {"no builder", [](VLAudioFileWriter &w) { w.setFormat(VLFourCC("ZZZZ")); }},
        {"depth the converter refuses", [](VLAudioFileWriter &w) { w.setDepth(40); }},
        {"temporary folder through a file", [dir](VLAudioFileWriter &w) {
             ZarvoTest::writeFile(dir + "/plain", "x");
             w.setTempDirectory(dir + "/plain/sub");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto w = configuredWriter(kWave16, 2, 44100, dir);
        // The setter's own result is ignored here. The test asks that beginWrite refuses, and that
        // the calls after it refuse as well.
        c.configure(*w);
        VLError error;
        EXPECT_FALSE(w->beginWrite(&error));
        EXPECT_FALSE(error.isNull());
        EXPECT_TRUE(w->hasFailed());
        EXPECT_TRUE(w->filePaths().isEmpty());
        EXPECT_FALSE(w->endWrite());
        EXPECT_FALSE(w->saveToPath(dir + "/out.wav"));
    }
    // Nothing is left behind in the temporary folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"plain"});
}

// The existing destination is the witness: after each refused save it must still hold the bytes it
// had before.
TEST(VLAudioFileWriterTest, FirstErrorSticksAndSavesRefuse)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/keep.wav", "original");
    auto w = configuredWriter(kWave16, 2, 44100, dir);
    ASSERT_TRUE(w->beginWrite());
    w->writeBuffer(*bufferOf(signal(2, 100)));
    w->writeBuffer(*bufferOf(signal(3, 100))); // another channel count
    EXPECT_TRUE(w->hasFailed());
    w->writeBuffer(*bufferOf(signal(2, 100)));
    EXPECT_EQ(w->frames(), 0u); // the first buffer was still collecting; nothing more came in
    VLError error;
    EXPECT_FALSE(w->endWrite(&error));
    // endWrite hands back the error that stopped the writing and does not replace it with one of
    // its own.
    EXPECT_EQ(error.code(), w->error().code());
    EXPECT_FALSE(w->saveWithInstructions({{"path", dir + "/keep.wav"}}, &error));
    EXPECT_EQ(ZarvoTest::readFile(dir + "/keep.wav"), QByteArray("original"));

    // Saving before the end, or ending twice, is refused too.
    auto unfinished = configuredWriter(kWave16, 2, 44100, dir);
    ASSERT_TRUE(unfinished->beginWrite());
    // This refusal does not stick: the endWrite after it still succeeds, so saving too early does
    // not spoil the writer.
    EXPECT_FALSE(unfinished->saveToPath(dir + "/keep.wav"));
    EXPECT_TRUE(unfinished->endWrite());
    EXPECT_FALSE(unfinished->endWrite());
    unfinished->deleteFiles();
    auto never = configuredWriter(kWave16, 2, 44100, dir);
    EXPECT_FALSE(never->endWrite());
    EXPECT_EQ(ZarvoTest::readFile(dir + "/keep.wav"), QByteArray("original"));
}

// Two limits reach the same end by different ways, one by the system refusing the write and one by
// the writer's own count. Both must give the same code and leave the destination alone.
TEST(VLAudioFileWriterTest, WriteFailuresEndInAnErrorAndTheDestinationStays)
{
    const QString dir = ZarvoTest::makeTempDir();
    ZarvoTest::writeFile(dir + "/keep.wav", "original");
    struct Case {
        const char *what;
        std::function<void()> limit;
        std::function<void()> restore;
    };
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The signal's default action ends the process. Ignored, it lets the write return EFBIG, which
    // is the error the test wants to see.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const Case cases[] = {
        {"the process's file-size limit",
         [] {
             struct rlimit l;
             ::getrlimit(RLIMIT_FSIZE, &l);
             // Just the soft limit is lowered. A process may raise that again up to the hard
             // limit, whereas a lowered hard limit could not be undone without privileges.
             l.rlim_cur = 100000;
             ::setrlimit(RLIMIT_FSIZE, &l);
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &old); }},
        {"the containers' size limit", [] { VLAudioFileWriterTesting::setMaxFileSize(100000); },
         [] { VLAudioFileWriterTesting::setMaxFileSize(0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto w = configuredWriter(kWave16, 2, 44100, dir);
        ASSERT_TRUE(w->beginWrite());
        // Lowered after beginWrite, so the files are already open and the failure belongs to the
        // writing of samples.
        c.limit();
        // One buffer is 45056 * 2 * 2 = 180224 bytes, already past the 100000 allowed. The writer
        // collects samples first, so the failure may show later than the call that caused it, at
        // the latest in endWrite.
        for (int i = 0; i < 4 && !w->hasFailed(); ++i)
            w->writeBuffer(*bufferOf(signal(2, 45056)));
        VLError error;
        const bool ended = w->endWrite(&error);
        // Restored before anything is checked, because both limits hold for the whole process and
        // would otherwise reach the checks and the next case.
        c.restore();
        EXPECT_FALSE(ended);
        EXPECT_TRUE(w->hasFailed());
        EXPECT_EQ(error.code(), -EFBIG);
        EXPECT_FALSE(w->saveWithInstructions({{"path", dir + "/keep.wav"}}));
        EXPECT_EQ(ZarvoTest::readFile(dir + "/keep.wav"), QByteArray("original"));
        w->deleteFiles();
    }
    std::signal(SIGXFSZ, oldHandler);
}

// Once writing has begun the headers, converter and buffers are made for the format as
// it was: every format setter is refused and changes nothing, and the file comes out in
// the first format (a channel count raised mid-write once made writeSample read past the
// collecting buffer).
TEST(VLAudioFileWriterTest, FormatSettersAreRefusedOnceWritingBegan)
{
    ZARVO_REQUIRE_TOOL("ffprobe");
    const QString dir = ZarvoTest::makeTempDir();
    struct Setter {
        const char *what;
        std::function<bool(VLAudioFileWriter &)> set;
    };
    // Each value differs from the 16-bit interleaved stereo WAVE at 44.1 kHz that was configured,
    // so a setter that took effect would change the snapshot.
    const Setter setters[] = {
        {"setFormat", [](VLAudioFileWriter &w) { return w.setFormat(VLFourCC("AIFF")); }},
        {"setContainerKeepingSampleFormat",
         [](VLAudioFileWriter &w) { return w.setContainerKeepingSampleFormat(VLFourCC("CAFF")); }},
        {"setDepth", [](VLAudioFileWriter &w) { return w.setDepth(24); }},
        {"setIsFloatingPoint", [](VLAudioFileWriter &w) { return w.setIsFloatingPoint(true); }},
        {"setInterleaved", [](VLAudioFileWriter &w) { return w.setInterleaved(false); }},
        {"setEncoding", [](VLAudioFileWriter &w) { return w.setEncoding(VLFourCC("ulaw")); }},
        {"setByteOrder", [](VLAudioFileWriter &w) { return w.setByteOrder(VLChunk::BigEndian); }},
        {"setRate", [](VLAudioFileWriter &w) { return w.setRate(96000); }},
        {"setChannels", [](VLAudioFileWriter &w) { return w.setChannels(3); }},
        {"setTempDirectory", [](VLAudioFileWriter &w) { return w.setTempDirectory(QStringLiteral("/")); }},
    };
    // Takes all the settings at once, so a setter that is refused but changes a neighbouring one,
    // such as the encoding along with the format, is noticed too.
    const auto shape = [](const VLAudioFileWriter &w) {
        return QVariantList{w.format(), w.encoding(),         w.byteOrder(),     w.rate(),
                            w.depth(),  w.isFloatingPoint(), w.isInterleaved(), w.channels(), w.tempDirectory()};
    };
    for (const Setter &setter : setters) {
        SCOPED_TRACE(setter.what);
        auto w = configuredWriter(kWave16, 2, 44100, dir);
        ASSERT_TRUE(w->beginWrite());
        const QVariantList before = shape(*w);
        EXPECT_FALSE(setter.set(*w));
        EXPECT_EQ(shape(*w), before);
        // Samples are offered for three channels although the writer has two. Those of the third
        // must be dropped without failing the writer or adding frames: 1000 are counted.
        for (uint32_t f = 0; f < 1000; ++f)
            for (uint32_t c = 0; c < 3; ++c)
                w->writeSample(0.25f, c);
        ASSERT_TRUE(w->endWrite());
        EXPECT_FALSE(setter.set(*w)) << "refused after the end too";
        EXPECT_EQ(w->frames(), 1000u);
        ASSERT_TRUE(w->saveToPath(dir + "/refused.wav"));
        const auto r = ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries",
                                                  "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                                  "default=nw=1", dir + "/refused.wav"});
        // The duration is in units of the stream's time base, which is one sample frame here, so
        // 1000 stands for the 1000 frames written.
        EXPECT_EQ(r.out.toStdString(), "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nduration_ts=1000\n");
        // Removed so that the next setter's check cannot read this one's file.
        QFile::remove(dir + "/refused.wav");
    }
}

// Each container's largest file comes from its size fields: 32-bit RIFF, FORM, NeXT/Sun
// and Sound Designer I sizes end a file, CAF's 64-bit sizes and the containers without a
// size field (Sound Designer II's data fork, Tidewell and raw parts) do not. The seam
// lowers the limit of the containers with size fields only.
TEST(VLAudioFileWriterTest, EachContainerLimitsItsFileSizeByItsSizeFields)
{
    const QString dir = ZarvoTest::makeTempDir();
    struct Row {
        const char *what;
        uint32_t container;
        bool limited;
    };
    const Row rows[] = {
        {"AIFF", VLFourCC("AIFF"), true},  {"Apple Loops", VLFourCC("APLL"), true},
        {"WAVE", VLFourCC("WAVE"), true},  {"ACID", VLFourCC("ACID"), true},
        {"NeXT/Sun", VLFourCC("ULAW"), true}, {"Sound Designer I", VLFourCC("SFIL"), true},
        {"CAF", VLFourCC("CAFF"), false},  {"Sound Designer II", VLFourCC("SDII"), false},
        {"Tidewell", VLFourCC("TDWL"), false}, {"raw parts", VLAudioFileWriter::kFormatRaw, false},
    };
    // 16-bit mono (float for the parts): 120 or 240 kB of samples against a 100 kB limit.
    constexpr uint32_t kFrames = 60000;
    VLAudioFileWriterTesting::setMaxFileSize(100000);
    // A failed ASSERT leaves the test at once, so the limit is put back by a destructor. Otherwise
    // it would stay lowered for the tests that run after this one.
    struct Restore {
        ~Restore() { VLAudioFileWriterTesting::setMaxFileSize(0); }
    } restore;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto w = VLAudioFileWriter::create();
        w->setFormat(row.container);
        w->setEncoding(VLFourCC("lpcm"));
        w->setDepth(16);
        w->setChannels(1);
        w->setTempDirectory(dir);
        ASSERT_TRUE(w->beginWrite());
        w->writeBuffer(*bufferOf(signal(1, kFrames)));
        VLError error;
        const bool ended = w->endWrite(&error);
        // The limited containers must fail by the end of the writing and the others must not,
        // although all get the same 60000 frames.
        EXPECT_EQ(ended, !row.limited) << error.description().toStdString();
        if (row.limited) {
            EXPECT_EQ(error.code(), -EFBIG);
        } else {
            EXPECT_EQ(w->frames(), kFrames);
            // Compared with at least, because a header may precede the samples. The width is 2 or
            // 4 bytes, depending on whether the container keeps the 16-bit depth or holds floats.
            EXPECT_GE(QFileInfo(w->filePaths().first()).size(), qint64(kFrames) * w->bytesPerSample());
        }
        w->deleteFiles();
    }
    // Failed and finished writers alike must leave nothing after deleteFiles, hidden files
    // included.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// --- Saves ---------------------------------------------------------------------------------

TEST(VLAudioFileWriterTest, ExistsActions)
{
    struct Case {
        uint32_t action;
        const char *savedAs; // empty: nothing saved
        bool replaced;
    };
    // Action 0 replaces the existing file, 1 takes the next numbered name and 2 saves nothing. The
    // last still counts as success, and the writer then has no files left.
    const Case cases[] = {{0, "take.wav", true}, {1, "take_000.wav", false}, {2, "", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        const QString dir = ZarvoTest::makeTempDir();
        const QString dest = dir + "/take.wav";
        ZarvoTest::writeFile(dest, "original");
        // Noted before the save, to tell afterwards whether the name still leads to the same file.
        const ino_t before = inodeOf(dest);
        auto w = finishedWriter(dir);
        const QStringList temporaries = w->filePaths();
        VLError error;
        ASSERT_TRUE(w->saveWithInstructions({{"path", dest}, {"existsAction", c.action}}, &error))
            << error.description().toStdString();
        // The first character of an empty string is its NUL, so this asks whether the case expects
        // a saved file.
        if (*c.savedAs) {
            EXPECT_EQ(w->filePath(), dir + "/" + c.savedAs);
            EXPECT_TRUE(VLAudioFile::createWithWriter(*w));
        } else {
            EXPECT_TRUE(w->filePaths().isEmpty());
        }
        EXPECT_EQ(ZarvoTest::readFile(dest) == "original", !c.replaced);
        EXPECT_EQ(inodeOf(dest) == before, !c.replaced);
        // The writer's own files are gone in all three cases: moved to the destination, or deleted
        // when nothing is saved.
        for (const QString &t : temporaries)
            EXPECT_FALSE(QFile::exists(t));
        // No staging name is left in the folder.
        for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    }
}

// The name is free when the save starts and taken by the time of the rename, so a check made at
// the start is not enough. Actions 1 and 2 must not overwrite the newcomer.
TEST(VLAudioFileWriterTest, ANameTakenJustBeforeTheRename)
{
    struct Case {
        uint32_t action;
        bool saves;
        const char *savedAs;
    };
    // Action 2 fails here, unlike with a name that was taken from the start, where it reports
    // success and discards the files.
    const Case cases[] = {{0, true, "late.wav"}, {1, true, "late_000.wav"}, {2, false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        const QString dir = ZarvoTest::makeTempDir();
        auto w = finishedWriter(dir);
        const QStringList temporaries = w->filePaths();
        // Creates the file once, and not for the numbered name: "late_000.wav" does not end in
        // "late.wav", so the second attempt of action 1 finds its name free.
        VLAudioFileWriterTesting::setBeforeRenameHook([](const QString &destination) {
            if (!QFile::exists(destination) && destination.endsWith("late.wav"))
                ZarvoTest::writeFile(destination, "someone else");
        });
        VLError error;
        const bool saved = w->saveWithInstructions({{"path", dir + "/late.wav"}, {"existsAction", c.action}}, &error);
        // Cleared before the checks, since the hook is not tied to this writer and would also run
        // in later saves.
        VLAudioFileWriterTesting::setBeforeRenameHook({});
        EXPECT_EQ(saved, c.saves) << error.description().toStdString();
        if (c.saves) {
            EXPECT_EQ(w->filePath(), dir + "/" + c.savedAs);
        } else {
            // Refused: the other file stays, ours is back where it was.
            EXPECT_EQ(ZarvoTest::readFile(dir + "/late.wav"), QByteArray("someone else"));
            EXPECT_EQ(w->filePaths(), temporaries);
        }
    }
}

// A rename cannot cross file systems, so this save has to copy. The writer's own files may go once
// the copy is in place and must stay if it fails.
TEST(VLAudioFileWriterTest, SavesAcrossFileSystemsAndFailsWithoutLoss)
{
    // The temporary folder on tmpfs, the destination in HOME: staged by a synced copy.
    const QString shm = QStringLiteral("/dev/shm");
    if (!QFileInfo(shm).isDir() || !QFileInfo(shm).isWritable())
        GTEST_SKIP() << "no /dev/shm";
    QDir(shm).mkpath(QStringLiteral("zarvo-writer-test"));
    const QString tmp = shm + "/zarvo-writer-test";
    const QString dir = ZarvoTest::makeTempDir();
    const QString dest = dir + "/far.wav";
    ZarvoTest::writeFile(dest, "original");
    auto w = finishedWriter(tmp);
    VLError error;
    ASSERT_TRUE(w->saveWithInstructions({{"path", dest}}, &error)) << error.description().toStdString();
    EXPECT_EQ(w->filePath(), dest);
    EXPECT_NE(ZarvoTest::readFile(dest), QByteArray("original"));
    EXPECT_TRUE(VLAudioFile::createWithWriter(*w));
    // The source of the copy has to be removed separately, which a rename would have done by
    // itself.
    EXPECT_TRUE(QDir(tmp).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A destination folder that cannot exist: the save fails, the writer's files stay.
    auto again = finishedWriter(tmp);
    const QStringList temporaries = again->filePaths();
    ZarvoTest::writeFile(dir + "/plain", "x");
    // The folder cannot be made because "plain" is an ordinary file. The failure has to leave the
    // writer as it was, so that the save after it can succeed.
    EXPECT_FALSE(again->saveWithInstructions({{"path", dir + "/plain/sub/x.wav"}}, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(again->filePaths(), temporaries);
    EXPECT_TRUE(QFile::exists(temporaries.first()));
    // ... and can still be saved elsewhere.
    EXPECT_TRUE(again->saveToPath(dir + "/second.wav"));
    // This folder lies outside the test's own temporary directory, so the test removes it itself.
    QDir(tmp).removeRecursively();
}

// One name cannot serve two files, so the channel letter goes between the name and its extension:
// Piano.wav becomes Piano-L.wav and Piano-R.wav.
TEST(VLAudioFileWriterTest, SplitOutputUnderASingleNameTakesTheDashScheme)
{
    const QString dir = ZarvoTest::makeTempDir();
    auto w = finishedWriter(dir, 2, false);
    ASSERT_EQ(w->filePaths().size(), 2);
    ASSERT_TRUE(w->saveToPath(dir + "/Piano.wav"));
    EXPECT_EQ(w->filePaths(), QStringList({dir + "/Piano-L.wav", dir + "/Piano-R.wav"}));
    // Each member is a mono file to other readers.
    const QByteArray member = ZarvoTest::readFile(dir + "/Piano-R.wav");
    // Byte 22 is the channel count: 12 bytes of RIFF header, 8 of the 'fmt ' chunk's header and 2
    // for the format code come before it.
    EXPECT_EQ(le16(member, 22), 1);
    // Read back through the writer, the two mono files make one model of two channels with 333
    // frames, not 666.
    auto file = VLAudioFile::createWithWriter(*w);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->numberOfChannels(), 2u);
    EXPECT_EQ(file->frames(), 333u);
}

TEST(VLAudioFileWriterTest, HeadersOfAnEmptyWriterAndBlocksOfOneSecond)
{
    const QString dir = ZarvoTest::makeTempDir();
    auto w = configuredWriter(kWave16, 1, 44100, dir);
    // Without the analysis the file is the bare header of 12 + 24 + 8 = 44 bytes. The RIFF size
    // leaves out its own first 8 bytes and is 36, and the data size is 0.
    w->setWriteAnalysis(false);
    ASSERT_TRUE(w->beginWrite());
    ASSERT_TRUE(w->endWrite());
    const QByteArray b = ZarvoTest::readFile(w->filePath());
    ASSERT_EQ(b.size(), 44);
    EXPECT_EQ(le32(b, 4), 36u);
    EXPECT_EQ(le32(b, 40), 0u);

    // Three 8-bit frames: three data bytes, a pad byte not counted.
    Format eight{"wave8", VLFourCC("WAVE"), 8};
    auto odd = configuredWriter(eight, 1, 44100, dir);
    odd->setWriteAnalysis(false);
    ASSERT_TRUE(writeSignal(*odd, signal(1, 3)));
    const QByteArray o = ZarvoTest::readFile(odd->filePath());
    // Three data bytes and the pad make 4. The data size stays 3 while the RIFF size counts the
    // pad as well: 48 - 8 = 40.
    EXPECT_EQ(o.size(), 44 + 4);
    EXPECT_EQ(le32(o, 40), 3u);
    EXPECT_EQ(le32(o, 4), uint32_t(o.size() - 8));

    // The AIFF frame count of a stereo writer after 100 frames is 100.
    auto aiff = configuredWriter(kAiff24, 2, 48000, dir);
    ASSERT_TRUE(writeSignal(*aiff, signal(2, 100)));
    EXPECT_EQ(aiff->frames(), 100u);
    // Samples are counted over all channels, 100 * 2, while the frames and the header's count at
    // byte 22 are per channel.
    EXPECT_EQ(aiff->samplesWritten(), 200u);
    const QByteArray a = ZarvoTest::readFile(aiff->filePath());
    EXPECT_EQ(VLByteOrder::loadBE32(a.constData() + 22), 100u);
    EXPECT_EQ(VLByteOrder::loadBE32(a.constData() + 4), uint32_t(a.size() - 8));
}

// The collecting buffer holds a second's worth (45056 frames at 44.1 kHz), its memory
// uncleared: lengths on either side of a write-out and of the sizes it grew through before
// keep every frame, in order, whether the buffers are written on the caller's thread or the
// writer's own, and whether each writer takes the buffers the writer before it left in a
// run's reserve or in the process's (their samples left over either way: each writer's
// signal here is scaled apart, so a stale frame shows).
TEST(VLAudioFileWriterTest, EveryFrameSurvivesTheBufferGrowing)
{
    const Format floatWave{"waveFloat", VLFourCC("WAVE"), 32, true};
    const uint32_t first = 4096; // the size it started with before
    // The longest length, 94209 frames, comes first: two full write-outs and 4097 frames over. The
    // short ones after it may then be given buffers full of older samples, which is where a stale
    // frame would show.
    const uint32_t lengths[] = {2 * 45056 + 4097, 1, first - 1, first, first + 1, 4 * first + 3, 45056 - 1, 45056,
                                45056 + 1};
    const QString dir = ZarvoTest::makeTempDir();
    float scale = 1.0f;
    for (const bool shared : {false, true}) {
        // Declared before the scope that uses it, so it is destroyed after it. The optional leaves
        // the scope out altogether in the runs without sharing.
        VLAudioFileWriter::BufferReserve reserve;
        std::optional<VLAudioFileWriter::BufferReserve::Scope> sharing;
        if (shared)
            sharing.emplace(reserve);
        for (const uint32_t channels : {1u, 3u}) {
            for (const uint32_t frames : lengths) {
                for (const bool async : {false, true}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames" +
                                 (async ? ", async" : "") + (shared ? ", shared buffers" : ""));
                    auto s = signal(channels, frames);
                    // Runs through 0.75, 0.5625 and so on down to about 0.24 and then back to 1,
                    // so two writers in a row do not share a scale.
                    scale = scale > 0.3f ? scale * 0.75f : 1.0f;
                    for (auto &channel : s)
                        for (float &v : channel)
                            v *= scale;
                    auto w = configuredWriter(floatWave, channels, 44100, dir);
                    w->setWriteAsynchronous(async);
                    VLError error;
                    ASSERT_TRUE(writeSignal(*w, s, &error)) << error.description().toStdString();
                    EXPECT_EQ(w->frames(), frames);
                    auto file = VLAudioFile::createWithWriter(*w, &error);
                    ASSERT_TRUE(file) << error.description().toStdString();
                    ASSERT_EQ(file->frames(), frames);
                    auto buffer = VLNativeAudioBuffer::createWithChannels(channels, frames);
                    file->editList()->fillBuffer(*buffer, VLSampleRange{0, frames}, file->fileConverter());
                    // The file holds 32-bit floats, so the samples must come back exactly, without
                    // a tolerance that could hide a frame from a neighbouring position.
                    for (uint32_t c = 0; c < channels; ++c)
                        for (uint32_t f = 0; f < frames; ++f)
                            ASSERT_EQ(buffer->sampleValueAtIndex(f, c), s[c][f]) << "frame " << f << " channel " << c;
                    // The model reads from the writer's files, so it is let go before they are
                    // deleted.
                    file.reset();
                    w->deleteFiles();
                }
            }
        }
    }
}

// --- The entry of a saved file ---------------------------------------------------------------

// A run's new file gets the entry the writer makes, not one read back: where the writer vouches
// for it, it must be the read's to the last field; elsewhere it must leave the reading to the file.
TEST(VLAudioFileWriterTest, WrittenEntryIsWhatReadingTheFileGives)
{
    struct Case {
        const char *name;
        Format format;
        uint32_t channels;
        bool interleaved;
        std::function<void(VLAudioFileWriter &)> setUp;
        bool vouched;
    };
    const Format wave24{"wave24", VLFourCC("WAVE"), 24};
    const Format waveFloat{"float", VLFourCC("WAVE"), 32, true};
    const Format wave8{"wave8", VLFourCC("WAVE"), 8};
    const Format waveULaw{"ulaw", VLFourCC("WAVE"), 16, false, VLFourCC("ulaw")};
    const Format caf{"caf", VLFourCC("CAFF"), 24, false, VLFourCC("lpcm"), 0, "caf"};
    const auto none = [](VLAudioFileWriter &) {};
    // The writer vouches for interleaved linear PCM in WAVE with its analysis. One deviation is
    // tried at a time, such as a loop, metadata, a region of no frames or another container, and
    // each must give no entry.
    const Case cases[] = {
        {"plain", kWave16, 2, true, none, true},
        {"labels", wave24, 2, true,
         [](VLAudioFileWriter &w) {
             w.markerList()->addMarkerWithPosition(0.001, QStringLiteral("Hit"));
             w.markerList()->addMarkerWithPosition(0.002);
             // A marker without a name, as against one with a name, must also come out alike in
             // the written and the read entry.
             w.markerList()->markerAtIndex(1)->setName(std::nullopt);
             w.regionList()->addRegionWithRange(VLRange(0.0, 0.004, 44100.0), QStringLiteral("Verse"));
             // Slices go only into 'acid' files: a read finds none.
             w.sliceList()->addSliceWithPosition(0.003);
         },
         true},
        {"float mono", waveFloat, 1, true, none, true},
        {"8-bit", wave8, 3, true, none, true},
        {"region of no frames", kWave16, 2, true,
         [](VLAudioFileWriter &w) { w.regionList()->addRegionWithRange(VLRange(0.001, 0.0, 44100.0)); }, false},
        {"loop", kWave16, 2, true,
         [](VLAudioFileWriter &w) { w.loopList()->addLoopWithLength(0.002); }, false},
        {"metadata", kWave16, 2, true,
         [](VLAudioFileWriter &w) { w.addMetadata({{"comments", QStringLiteral("kept")}}, true); }, false},
        {"no analysis", kWave16, 2, true, [](VLAudioFileWriter &w) { w.setWriteAnalysis(false); }, false},
        {"u-law", waveULaw, 2, true, none, false},
        {"split", kWave16, 2, false, none, false},
        {"AIFF", kAiff24, 2, true, none, false},
        {"CAF", caf, 2, true, none, false},
    };
    const QString dir = ZarvoTest::makeTempDir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = configuredWriter(c.format, c.channels, 44100, dir);
        w->setInterleaved(c.interleaved);
        c.setUp(*w);
        ASSERT_TRUE(writeSignal(*w, signal(c.channels, 333)));
        ASSERT_TRUE(w->saveToPath(dir + "/" + c.name + "." + c.format.extension));
        const QString path = w->filePath();
        // Asked after the save, because the entry belongs to the path the file was saved under.
        const auto written = w->writtenFileEntry(path);
        // An entry given where none is expected fails as well, so a case added to the writer's
        // answer has to be added to this table.
        EXPECT_EQ(written.has_value(), c.vouched);
        if (!written)
            continue;
        // Another path than the one saved is not the writer's to answer.
        EXPECT_FALSE(w->writtenFileEntry(dir + "/other.wav"));
        // Opened by path, not through the writer, so the comparison is with what the file on disk
        // says.
        const auto read = VLAudioFile::createWithPath(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(written->fields, read->fileEntry());
        EXPECT_EQ(written->analysed, read->channelsList()->hasWaveformsOfType(0));
        EXPECT_TRUE(written->analysed);
    }
}

// A run holds the temporary folder it found: a writer that finds it removed since makes it again
// rather than fail the file.
TEST(VLAudioFileWriterTest, AWriterFindingTheHeldTemporaryFolderGoneMakesItAgain)
{
    const auto app = VLApplication::sharedApplication();
    // The hold is taken before the path is asked for and lasts to the end of the test, so the
    // writer meets the same folder the test removes.
    const VLApplication::TempDirectoryHold run;
    const QString temp = app->tempDirectory();
    ASSERT_TRUE(QDir(temp).removeRecursively());
    auto w = configuredWriter(kWave16, 2, 44100, temp);
    // Writing begins in a folder that is gone at this point, so success here already means that
    // the writer made it again.
    ASSERT_TRUE(writeSignal(*w, signal(2, 100)));
    EXPECT_TRUE(QFileInfo(temp).isDir());
    // The slash is part of the comparison, so a folder whose name merely begins alike would not
    // pass.
    EXPECT_TRUE(w->filePath().startsWith(temp + QLatin1Char('/')));
    w->deleteFiles();
}

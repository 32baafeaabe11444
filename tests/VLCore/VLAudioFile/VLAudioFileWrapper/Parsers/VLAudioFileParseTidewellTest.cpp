// The Tidewell reader: documents built by Python (plistlib for the .info, numpy ">f4" for
// the parts) open with their fields and samples, damaged ones give their errors, and links
// into missing documents are resolved by a scripted user.
#include "IFFTestFiles.h"
#include "VLAudioFile.h"
#include "VLAudioFileError.h"
#include "VLChannelsList.h"
#include "VLEditBlock.h"
#include "VLEditList.h"
#include "VLFile.h"
#include "VLPrompt.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// {"folder", "name", "binary", "info", "parts": {name: [samples]}}: writes the parts as
// big-endian floats and the .info with plistlib.
const char *const kMakeDocument = R"(
import json, os, plistlib, sys
import numpy as np
spec = json.loads(sys.argv[1])
folder = spec["folder"]
os.makedirs(folder, exist_ok=True)
for name, samples in spec.get("parts", {}).items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(np.asarray(samples, dtype=">f4").tobytes())
fmt = plistlib.FMT_BINARY if spec.get("binary") else plistlib.FMT_XML
with open(os.path.join(folder, spec["name"]), "wb") as f:
    plistlib.dump(spec["info"], f, fmt=fmt)
)";

// The whole spec travels as one compact JSON argument to the script, so samples and fields reach
// Python without a temporary file. A failed script is recorded with EXPECT, as this function has
// to return a value; the path still comes back, and the test goes on to fail when it opens the
// document. The returned path is that of the .info, which is what the tests hand to
// createWithPath.
QString makeDocument(const QString &folder, const QString &name, const QJsonObject &info,
                     const QJsonObject &parts = {}, bool binary = false)
{
    const QJsonObject spec{{"folder", folder}, {"name", name}, {"info", info}, {"parts", parts}, {"binary", binary}};
    const auto r = ZarvoTest::python(QString::fromLatin1(kMakeDocument),
                                     {QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return folder + QLatin1Char('/') + name;
}

// Each sample is computed from its index instead of by adding the step repeatedly, so a test can
// write the same float expression and compare exactly. Widening to double loses nothing, and the
// script's conversion back to a 32-bit float gives the same value. For from 0.1 and step 0.1,
// frame 9 is 0.1f + 0.1f * 9.
QJsonArray ramp(int frames, float from, float step)
{
    QJsonArray a;
    for (int i = 0; i < frames; ++i)
        a.append(double(from + step * float(i)));
    return a;
}

// A block reading `frames` frames of a one-channel part from its start.
QJsonObject block(const QString &path, int type, int frames)
{
    // Ranges are stored as text holding a start and a length, so 100 frames give "{0, 100}". The
    // same text serves as the original range, which means the block is not trimmed.
    const QString range = QStringLiteral("{0, %1}").arg(frames);
    return {{"Range", range},         {"Original Range", range}, {"Path", path},
            {"Source Type", type},    {"Source Channel", 0},     {"Source Total Channels", 1},
            {"Source End", frames},   {"Gain", 1.0},             {"Active", true}};
}

// The names count from 1 while channel indexes count from 0, so the channel at index 1 is called
// "Channel 2".
QJsonArray channels(int n)
{
    QJsonArray a;
    for (int c = 0; c < n; ++c)
        a.append(QJsonObject{{"Name", QStringLiteral("Channel %1").arg(c + 1)}});
    return a;
}

// Gives each test a temporary root of its own, in which it lays out its documents. The tests place
// folders beside or away from each other under this root, because the reader's search for linked
// documents depends on where they lie.
class VLAudioFileParseTidewellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARVO_REQUIRE_PYTHON_MODULE("numpy");
        m_root = ZarvoTest::makeTempDir(QStringLiteral("tdwl"));
    }
    // The presenter is set through a static call and so outlives the test that installed it.
    // Without this reset a scripted one would still be there to answer the prompts of later tests.
    void TearDown() override { VLPrompts::setPresenter(nullptr); }

    QString m_root;
};

} // namespace

// One row per combination of property list form and presence of an edit list. The expectations do
// not depend on the row, which is how the test shows that the four ways of writing the document
// are read alike.
struct TidewellFormCase {
    const char *name;
    bool binary;
    bool editList;
};

class VLAudioFileParseTidewellFormTest : public VLAudioFileParseTidewellTest,
                                         public ::testing::WithParamInterface<TidewellFormCase> {};

// With an edit list the blocks name their parts. Without one the reader has to find song.00 and
// song.01 itself, from the document's name and the channel number, and still give the same frames
// and channel order.
TEST_P(VLAudioFileParseTidewellFormTest, OpensWithItsFieldsAndSamples)
{
    const TidewellFormCase &tc = GetParam();
    const QString folder = m_root + QStringLiteral("/song.tdwl");
    QJsonObject info{{"Rate", 48000.0}, {"Channels", channels(2)}};
    // The outer array has one entry per channel, and each entry is that channel's list of blocks.
    // Here each channel has a single block that covers its whole part.
    if (tc.editList)
        info.insert("Edit List", QJsonArray{QJsonArray{block("song.00", 0, 100)}, QJsonArray{block("song.01", 0, 100)}});
    // 400 bytes per part: 100 frames.
    const QJsonObject parts{{"song.00", ramp(100, 0.5f, -0.01f)}, {"song.01", ramp(100, -0.25f, 0.003f)}};
    const QString path = makeDocument(folder, QStringLiteral("song.info"), info, parts, tc.binary);

    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);
    ASSERT_TRUE(file) << error.code() << " " << error.action().toStdString();
    EXPECT_EQ(file->format(), VLAudioFile::kFormatTidewell);
    EXPECT_EQ(file->numberOfChannels(), 2u);
    EXPECT_EQ(file->rate(), 48000u);
    EXPECT_EQ(file->depth(), 32u);
    EXPECT_TRUE(file->isFloatingPoint());
    EXPECT_FALSE(file->isInterleaved());
    EXPECT_EQ(file->frames(), 100u);
    // No "Difference" is given in the .info, and a document with two channels then reports -1. A
    // mono document reports -2 instead, as the mono test below checks.
    EXPECT_FLOAT_EQ(file->channelsList()->difference(), -1.0f);
    EXPECT_EQ(file->channelsList()->channel(1)->name(), QStringLiteral("Channel 2"));
    // The size is the whole folder's: both parts and the .info.
    EXPECT_EQ(file->fileSize(), 800u + uint64_t(QFileInfo(path).size()));

    const auto rendered = IFFTestFiles::renderChannels(*file->editList(), 2, 100, file->fileConverter());
    for (int i = 0; i < 100; ++i) {
        // Exact equality is intended: the expression is the one ramp() evaluates, and the parts
        // hold 32-bit floats, so nothing is rounded on the way. A tolerance would hide a wrong
        // byte order or gain only in part, but it would hide small conversion errors completely.
        ASSERT_EQ(rendered[0][size_t(i)], 0.5f + -0.01f * float(i)) << i;
        ASSERT_EQ(rendered[1][size_t(i)], -0.25f + 0.003f * float(i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, VLAudioFileParseTidewellFormTest,
                         ::testing::Values(TidewellFormCase{"XMLWithEditList", false, true},
                                           TidewellFormCase{"XMLWithoutEditList", false, false},
                                           TidewellFormCase{"BinaryWithEditList", true, true},
                                           TidewellFormCase{"BinaryWithoutEditList", true, false}),
                         [](const auto &param) { return std::string(param.param.name); });

// Holds raw bytes instead of a JSON description, because makeDocument goes through plistlib and
// that can write only well-formed property lists.
struct DamagedTidewellCase {
    const char *name;
    QByteArray info; // the .info's bytes
};

class VLAudioFileParseTidewellDamagedTest : public VLAudioFileParseTidewellTest,
                                            public ::testing::WithParamInterface<DamagedTidewellCase> {};

// No parts are written here, so the .info is the only thing the reader can judge. Text that is not
// a property list gives the same code as a list that lacks its channels; callers cannot tell the
// two apart by the code.
TEST_P(VLAudioFileParseTidewellDamagedTest, IsRefusedAsMissingData)
{
    const QString folder = m_root + QStringLiteral("/bad.tdwl");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/bad.info");
    ZarvoTest::writeFile(path, GetParam().info);
    VLError error;
    EXPECT_FALSE(VLAudioFile::createWithPath(path, &error));
    EXPECT_EQ(error.code(), VLAudioFileError::MissingRequiredData);
    EXPECT_EQ(error.action(), QStringLiteral("Opening the audio file"));
}

// The body is joined to its surroundings by literal concatenation, so it must be a string literal
// and not a variable.
#define PLIST(body)                                                                                    \
    QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" body "</plist>\n")

INSTANTIATE_TEST_SUITE_P(
    Table, VLAudioFileParseTidewellDamagedTest,
    ::testing::Values(
        DamagedTidewellCase{"NoChannels", PLIST("<dict><key>Rate</key><real>44100</real></dict>")},
        DamagedTidewellCase{"ChannelsNotAnArray",
                            PLIST("<dict><key>Channels</key><string>two</string></dict>")},
        DamagedTidewellCase{"RootNotADictionary", PLIST("<array><string>Channels</string></array>")},
        DamagedTidewellCase{"NotAPropertyList", QByteArray("<?xml version=\"1.0\"?><plist><dict><key>")}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(VLAudioFileParseTidewellTest, MonoDifferenceDefaultsAndPartsStayInTheFolder)
{
    const QString folder = m_root + QStringLiteral("/mono.tdwl");
    // A part named with a path still reads the file of that name in the document.
    const QJsonObject info{{"Rate", 44100.0},
                           {"Channels", channels(1)},
                           {"Edit List", ZarvoTest::jsonArray(QJsonArray{block("../x.00", 0, 10)})}};
    const QString path = makeDocument(folder, QStringLiteral("mono.info"), info, {{"x.00", ramp(10, 0.1f, 0.1f)}});
    // A decoy at the place "../x.00" would lead to if it were followed from the document's folder.
    // Its 40 zero bytes make 10 silent frames, enough for the block, so following the path would
    // open without an error and show up only as 0 instead of 1.0 in the last sample.
    ZarvoTest::writeFile(m_root + QStringLiteral("/x.00"), QByteArray(40, '\0'));
    const auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    EXPECT_FLOAT_EQ(file->channelsList()->difference(), -2.0f);
    EXPECT_EQ(file->editList()->blockAtIndex(0, 0)->sourcePath(), folder + QStringLiteral("/x.00"));
    const auto rendered = IFFTestFiles::renderChannels(*file->editList(), 1, 10, file->fileConverter());
    EXPECT_EQ(rendered[0][9], 0.1f + 0.1f * 9.0f);

    // A value given in the .info takes the place of the default: this mono document reports 0.25
    // and not -2.
    const QString stated = makeDocument(m_root + QStringLiteral("/d.tdwl"), QStringLiteral("d.info"),
                                        {{"Rate", 44100.0}, {"Channels", channels(1)}, {"Difference", 0.25}},
                                        {{"d.00", ramp(4, 0, 0)}});
    const auto withDifference = VLAudioFile::createWithPath(stated);
    ASSERT_TRUE(withDifference);
    EXPECT_FLOAT_EQ(withDifference->channelsList()->difference(), 0.25f);
}

// --- Links into other documents ----------------------------------------------------------------

struct MissingLinkCase {
    const char *name;
    int button;           // Find 0, Cancel 1, Skip 2
    bool panelConfirms;   // Find: the panel answers the moved document
    // Whether createWithPath returns a file. Of the answers in the table, only Cancel makes it
    // fail.
    bool opens;
    // Whether the block's path ends up inside the document the user pointed to, or stays the
    // broken one.
    bool repointed;
};

class VLAudioFileParseTidewellLinkTest : public VLAudioFileParseTidewellTest,
                                         public ::testing::WithParamInterface<MissingLinkCase> {};

// Each row opens a document whose one block links to a part that does not exist. The script
// answers the single prompt, and the test then checks the prompt's text, the panel request and
// what became of the link.
TEST_P(VLAudioFileParseTidewellLinkTest, AMissingLinkAsksTheUser)
{
    const MissingLinkCase &tc = GetParam();
    // The linked document lives where the link does not point.
    const QString moved = m_root + QStringLiteral("/elsewhere/source.tdwl");
    makeDocument(moved, QStringLiteral("source.info"), {{"Rate", 44100.0}, {"Channels", channels(1)}},
                 {{"source.00", ramp(20, 0.5f, 0)}});
    // The link names a part inside a document folder, but the user is asked about the folder: the
    // texts below mention 'source.tdwl' and not source.00.
    const QString gone = QStringLiteral("/nonexistent-zarvo/source.tdwl/source.00");
    // The extra folder "a" matters. A source.tdwl beside the main document would be found without
    // a prompt, so the linked one must not be its neighbour. The main document has no parts of its
    // own.
    const QString path = makeDocument(m_root + QStringLiteral("/a/main.tdwl"), QStringLiteral("main.info"),
                                      {{"Rate", 44100.0},
                                       {"Channels", channels(1)},
                                       {"Edit List", ZarvoTest::jsonArray(QJsonArray{block(gone, 2, 20)})}});

    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{tc.button});
    // Without a path the panel counts as cancelled. The table expects that to end like Skip: the
    // file opens and the link is left as it was.
    if (tc.panelConfirms)
        presenter->setPaths({moved});
    VLPrompts::setPresenter(presenter);
    VLError error;
    const auto file = VLAudioFile::createWithPath(path, &error);

    // This has to be an ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(presenter->shown().size(), 1u);
    const VLPrompt prompt = presenter->shown().front();
    EXPECT_EQ(prompt.messageText, QStringLiteral("Linked File Not Found"));
    EXPECT_TRUE(prompt.informativeText.contains(QStringLiteral("'source.tdwl'")));
    EXPECT_EQ(prompt.buttons, (QStringList{"Find", "Cancel", "Skip"}));
    EXPECT_EQ(presenter->pathRequests().size(), tc.button == 0 ? 1u : 0u);
    if (tc.button == 0) {
        EXPECT_EQ(presenter->pathRequests().front().title, QStringLiteral("Find 'source.tdwl'"));
    }
    if (!tc.opens) {
        EXPECT_FALSE(file);
        EXPECT_EQ(error.code(), VLAudioFileError::UserCancelled);
        EXPECT_EQ(error.action(), QStringLiteral("Finding the links in a Tidewell file"));
        return;
    }
    ASSERT_TRUE(file) << error.code();
    // The length holds even where the link stays broken, so it has to come from the block's 20
    // frames and not from the size of a part.
    EXPECT_EQ(file->frames(), 20u);
    const auto linked = file->editList()->blockAtIndex(0, 0);
    // Finding the document changes the path but not the kind of block: it remains a link and is
    // not turned into a part of this document.
    EXPECT_EQ(linked->sourceType(), uint32_t(VLEditBlock::SourceLink));
    // The user chooses a folder, and the part's name from the old link is appended to it, giving
    // ".../elsewhere/source.tdwl/source.00".
    EXPECT_EQ(linked->sourcePath(), tc.repointed ? moved + QStringLiteral("/source.00") : gone);
}

INSTANTIATE_TEST_SUITE_P(Answers, VLAudioFileParseTidewellLinkTest,
                         ::testing::Values(MissingLinkCase{"Find", 0, true, true, true},
                                           MissingLinkCase{"FindThenCancelThePanel", 0, false, true, false},
                                           MissingLinkCase{"Skip", 2, false, true, false},
                                           MissingLinkCase{"Cancel", 1, false, false, false}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(VLAudioFileParseTidewellTest, ALinkedDocumentBesideTheDocumentIsFoundWithoutAsking)
{
    // Both documents were moved together: the link's document sits beside this one.
    makeDocument(m_root + QStringLiteral("/source.tdwl"), QStringLiteral("source.info"),
                 {{"Rate", 44100.0}, {"Channels", channels(1)}}, {{"source.00", ramp(8, 0.25f, 0)}});
    const QString path = makeDocument(
        m_root + QStringLiteral("/main.tdwl"), QStringLiteral("main.info"),
        {{"Rate", 44100.0},
         {"Channels", channels(1)},
         {"Edit List", ZarvoTest::jsonArray(QJsonArray{block("/old-place-zarvo/source.tdwl/source.00", 2, 8)})}});
    // The scripted answer is Cancel, so if a prompt did appear, the open would fail as well and
    // the test could not pass by accident.
    auto presenter = std::make_shared<ZarvoTest::ScriptedPresenter>(std::vector<int>{1});
    VLPrompts::setPresenter(presenter);
    const auto file = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(file);
    EXPECT_TRUE(presenter->shown().empty());
    // From the old path only the last two components survive, the document's name and the part's
    // name. They are looked up in the folder that contains this document.
    EXPECT_EQ(file->editList()->blockAtIndex(0, 0)->sourcePath(), m_root + QStringLiteral("/source.tdwl/source.00"));
    const auto rendered = IFFTestFiles::renderChannels(*file->editList(), 1, 8, file->fileConverter());
    EXPECT_EQ(rendered[0][7], 0.25f);
}

// The expected 113 is 10 + 3 + 100: the walk goes down into subfolders and includes names that
// begin with a dot. A folder that does not exist counts as 0 instead of failing.
TEST(VLFileSizeOfDirectory, CountsEveryFileBelowTheFolder)
{
    const QString root = ZarvoTest::makeTempDir(QStringLiteral("size"));
    ZarvoTest::writeFile(root + QStringLiteral("/a"), QByteArray(10, 'a'));
    ZarvoTest::writeFile(root + QStringLiteral("/._a"), QByteArray(3, 'r'));
    QDir().mkpath(root + QStringLiteral("/sub/deeper"));
    ZarvoTest::writeFile(root + QStringLiteral("/sub/deeper/b"), QByteArray(100, 'b'));
    // The link points to the 10-byte file. Counting its target again would give 123.
    QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/link"));
    EXPECT_EQ(VLFile::sizeOfDirectoryAtPath(root), 113u);
    EXPECT_EQ(VLFile::sizeOfDirectoryAtPath(root + QStringLiteral("/missing")), 0u);
}

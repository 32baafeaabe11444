// Workflow documents against Python's plistlib both ways: documents it writes (XML and
// binary, with elements to skip) read as the usable states; documents we write read in
// plistlib as written; a failed write keeps the old document; unreadable ones are errors.
#include "ActionFixtures.h"

#include "VLFile.h"
#include "ZVWorkflowDocument.h"

#include <QDir>
#include <QJsonDocument>
#include <QPoint>

namespace {

// Six elements go in and two are usable: the first, and the fifth, whose broken instructions cost
// it only that key. The string, the unknown class, the numeric class and the list are there to be
// skipped. The script takes the path as its first argument and the format as its second.
const char *const kPlistlibWriter = R"(
import plistlib, sys
states = [
    {"class": "ZVTestWriteAction", "active": True, "disclosed": False,
     "instructions": {"class": "ZVTestWriteAction", "value": 0.5, "frames": 12,
                      "destination": {"toNewFile": True, "addToList": False}}},
    "not a state",
    {"class": "ZVNoSuchAction", "active": True},
    {"class": 42},
    {"class": "ZVTestWriteAction", "preview": True, "instructions": "broken"},
    [1, 2],
]
fmt = plistlib.FMT_BINARY if sys.argv[2] == "binary" else plistlib.FMT_XML
with open(sys.argv[1], "wb") as f:
    plistlib.dump(states, f, fmt=fmt)
)";

const char *const kPlistlibReader = R"(
import json, plistlib, sys
with open(sys.argv[1], "rb") as f:
    print(json.dumps(plistlib.load(f), sort_keys=True))
)";

} // namespace

using ActionFixtures::ActionTest;

TEST_F(ActionTest, WorkflowDocumentsFromPlistlib)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("plistlib"));
    for (const char *format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        const QString path = QDir(dir).filePath(QStringLiteral("w-%1.zvwf").arg(QLatin1String(format)));
        const auto r = ZarvoTest::python(QString::fromLatin1(kPlistlibWriter), {path, QString::fromLatin1(format)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        VLError error;
        const QVariantList states = ZVWorkflowDocument::read(path, &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        // Six elements shrink to two without an error: skipping an unusable element does not make
        // the document unreadable. The exact count also guards the two index accesses below.
        ASSERT_EQ(states.size(), 2);
        const QVariantMap first = states[0].toMap();
        EXPECT_EQ(first.value("class").toString(), QStringLiteral("ZVTestWriteAction"));
        EXPECT_EQ(first.value("instructions").toMap().value("frames").toLongLong(), 12);
        EXPECT_EQ(first.value("instructions").toMap().value("destination").toMap().value("addToList").toBool(),
                  false);
        // This is the fifth element written. Its "instructions" was a string, so the key is gone
        // while the "preview" beside it survives.
        const QVariantMap second = states[1].toMap();
        EXPECT_FALSE(second.contains("instructions"));
        EXPECT_TRUE(second.value("preview").toBool());
    }
}

TEST_F(ActionTest, WorkflowDocumentsWeWriteReadInPlistlib)
{
    ZARVO_REQUIRE_PYTHON_MODULE(QStringLiteral("plistlib"), QStringLiteral("json"));
    const QString path = QDir(dir).filePath(QStringLiteral("ours.zvwf"));
    // 0.125 is exact in binary floating point, so it can be compared without a tolerance after the
    // trip through the document and JSON. The name holds characters outside ASCII to check the
    // text encoding.
    const QVariantList states{QVariantMap{
        {"class", "ZVTestWriteAction"},
        {"active", false},
        {"instructions",
         QVariantMap{{"class", "ZVTestWriteAction"}, {"value", 0.125}, {"frames", qint64(3)}, {"name", "Ä \u00e9"}}}}};
    ASSERT_TRUE(ZVWorkflowDocument::write(states, path));
    const auto r = ZarvoTest::python(QString::fromLatin1(kPlistlibReader), {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QVariant read = QJsonDocument::fromJson(r.out).toVariant();
    // value(0) yields an invalid variant for an empty list, so an unexpected root shows up as
    // failed expectations and not as an out-of-range access.
    const QVariantMap state = read.toList().value(0).toMap();
    EXPECT_EQ(state.value("class").toString(), QStringLiteral("ZVTestWriteAction"));
    EXPECT_EQ(state.value("active").toBool(), false);
    const QVariantMap instructions = state.value("instructions").toMap();
    EXPECT_EQ(instructions.value("value").toDouble(), 0.125);
    EXPECT_EQ(instructions.value("frames").toLongLong(), 3);
    EXPECT_EQ(instructions.value("name").toString(), QStringLiteral("Ä \u00e9"));
    // Our own reader must give back the whole list, which also catches keys that the single checks
    // above do not name.
    EXPECT_EQ(ZVWorkflowDocument::read(path), states);
}

TEST_F(ActionTest, WorkflowDocumentFailuresKeepWhatWasThere)
{
    const QString path = QDir(dir).filePath(QStringLiteral("keep.zvwf"));
    const QVariantList good{QVariantMap{{"class", "ZVTestWriteAction"}}};
    ASSERT_TRUE(ZVWorkflowDocument::write(good, path));
    const QByteArray before = ZarvoTest::readFile(path);
    VLError error;
    // A QPoint has no property list form, so the write fails on content although the path is
    // writable and already holds a good document.
    EXPECT_FALSE(ZVWorkflowDocument::write({QVariantMap{{"class", QPoint(1, 2)}}}, path, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(ZarvoTest::readFile(path), before);
    // The folder must hold the old document and nothing else, so a failed write may not leave a
    // temporary file behind either.
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("keep.zvwf")});

    struct Row {
        const char *name;
        QByteArray bytes;
    };
    // The first row does not parse at all. The second is a well-formed property list whose root is
    // a dictionary where a list of states is expected. Both must give an empty list together with
    // an error.
    for (const Row &row : {Row{"garbage", "not a property list"}, Row{"a dictionary", QByteArray(
                                                                        "<?xml version=\"1.0\"?><plist version=\"1.0\">"
                                                                        "<dict/></plist>")}}) {
        SCOPED_TRACE(row.name);
        const QString bad = QDir(dir).filePath(QStringLiteral("bad.zvwf"));
        ZarvoTest::writeFile(bad, row.bytes);
        VLError e;
        EXPECT_TRUE(ZVWorkflowDocument::read(bad, &e).isEmpty());
        EXPECT_FALSE(e.isNull());
    }
    // An empty list alone does not tell a missing file from a document without usable states, so
    // the error has to be set.
    VLError missing;
    EXPECT_TRUE(ZVWorkflowDocument::read(dir + QStringLiteral("/none.zvwf"), &missing).isEmpty());
    EXPECT_FALSE(missing.isNull());
}

// The workspace core: the application defaults, formatters by accessor name, the
// "Entries" tree through the defaults store, legacy file-list documents and reloads.
#include "EntryFixtures.h"
#include "TypedStreamOracle.h"
#include "VLDefaults.h"
#include "VLFormatters.h"
#include "VLThreads.h"
#include "VLTypedStream.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVEntryLoader.h"
#include "ZVWorkspace.h"
#include "ZVWorkspaceFiles.h"
#include "ZarvoAppCore.h"

#include <QtEndian>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

using namespace EntryFixtures;

namespace {

// Exercises the workspace through its own entry points, with sound files, property lists and
// documents written into the fixture's folder. Entries come into being in two steps: restoring a
// tree or adding a document creates them, and the loader reads their files afterwards, so the
// tests wait for it to go idle before they check the final status. Saved trees and typed streams
// are also decoded by outside tools, so that a writer and reader sharing the same mistake cannot
// agree with each other. The last test covers reloads that cross from a worker thread to the main
// one.
class ZVWorkspaceTest : public WorkspaceTest {
protected:
    QString path(const QString &name) const { return QDir(dir).filePath(name); }
};

} // namespace

TEST_F(ZVWorkspaceTest, TheApplicationDefaultsAreRegistered)
{
    VLDefaults &d = VLDefaults::standardUserDefaults();
    // Reading the registered values on their own keeps a value stored by the user from hiding a
    // missing default.
    const QVariantMap registered = d.registeredDefaults();
    using namespace ZVDefaultsKey;
    const std::pair<const char *, QVariant> expected[] = {
        {kPlaybackLatencyCompensation, true}, {kPlaybackConvertorQuality, 1.0},
        {kPlaybackConvertorType, qint64(0)}, {kCollectionsOpen, true},
        {kRemoveAllAfterProcess, false}, {kDisablePreviewsAfterProcess, true},
        {kAnimateSplitViews, true}, {kOpenDocumentOnLaunch, false},
        {kAutoAnalyze, true}, {kAutoScrollToZero, false},
        {kDoubleClickAction, qint64(0)}, {kUndoEnabled, true},
        {kRetainUnrecognizedData, true}, {kCheckForUpdatesAtLaunch, true},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(registered.value(QString::fromLatin1(key)), value) << key;
    // The colour is 16 bytes, four little-endian 32-bit floats, so component i starts at byte 4 *
    // i: component 2 is at byte 8 and reads 0.5.
    const QByteArray colour = d.dataForKey(QString::fromLatin1(kWaveformColor));
    ASSERT_EQ(colour.size(), 16);
    const float expectedColour[] = {0.15f, 0.15f, 0.5f, 1.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(qFromLittleEndian<float>(colour.constData() + 4 * i), expectedColour[i]) << i;
    EXPECT_FALSE(d.persistentDomain().contains(QString::fromLatin1(kAutoAnalyze))); // never written
}

TEST_F(ZVWorkspaceTest, FormattersAreSharedByAccessorName)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    EXPECT_EQ(ZVWorkspace::formatterAccessors().size(), 22);
    for (const char *name : {"creatorFormatter", "fileSizeFormatter", "formatFormatter", "midiNoteFormatter",
                             "timeSignatureFormatter", "keyFormatter", "scaleFormatter", "barsBeatsFormatter",
                             "playbackTypeFormatter"}) {
        VLFormatter *f = ws->formatter(QString::fromLatin1(name));
        ASSERT_NE(f, nullptr) << name;
        // A second lookup must return the same pointer, so a change made to one of these
        // formatters reaches everyone who uses that name.
        EXPECT_EQ(f, ws->formatter(QString::fromLatin1(name))) << name;
    }
    // Note 69 is 5 * 12 + 9, the A of its octave, and prints as A3: the numbering in which middle
    // C, note 60, is C3.
    EXPECT_EQ(ws->midiNoteFormatter()->stringForObjectValue(69), "A3");
    // An unknown or empty name gives null, so callers that take the name from elsewhere have to
    // check the result.
    EXPECT_EQ(ws->formatter("noSuchFormatter"), nullptr);
    EXPECT_EQ(ws->formatter(""), nullptr);
}

TEST_F(ZVWorkspaceTest, TheSavedTreeReadsInPlistlibAndRestoresEqual)
{
    ZARVO_REQUIRE_PYTHON_MODULE("plistlib");
    ZARVO_REQUIRE_TOOL("sox");
    writeSox(path("a.wav"));
    QDir().mkpath(path("folder"));
    writeSox(path("folder/b.wav"));
    auto root = ZVWorkspace::workspace()->tree().rootGroup();
    auto group = ZVGroupEntry::create();
    // In an XML property list the ampersand has to be escaped, so this name would show up a writer
    // that puts text out raw.
    group->setName("Snares & \"Claps\"");
    group->addEntry(ZVFileEntry::createWithPath(path("a.wav")));
    root->addEntry(group);
    root->addEntry(ZVFolderEntry::createWithPath(path("folder")));
    root->addEntry(ZVServerEntry::create());

    VLDefaults store(path("Zarvo.plist"));
    ZVWorkspace::workspace()->tree().saveEntries(&store);
    // Python opens the file from disk, so the store has to be written out before the script runs.
    ASSERT_TRUE(store.synchronize());
    const auto r = ZarvoTest::python(
        QStringLiteral("import plistlib, sys, json\n"
                       "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))['Entries']))\n"),
        {store.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QVariantMap fromPython = QJsonDocument::fromJson(r.out).object().toVariantMap();
    // Each entry is saved as its class plus what is needed to rebuild it: a name and children for
    // a group, a path for a file or folder. The folder's b.wav is absent, since a folder's
    // contents are listed again and not saved.
    const QVariantMap expected{
        {"Class", "ZVGroupEntry"},
        {"name", "root"},
        {"entries", QVariantList{QVariantMap{{"Class", "ZVGroupEntry"},
                                             {"name", "Snares & \"Claps\""},
                                             {"entries", QVariantList{QVariantMap{{"Class", "ZVFileEntry"},
                                                                                  {"path", path("a.wav")}}}}},
                                 QVariantMap{{"Class", "ZVFolderEntry"}, {"path", path("folder")}},
                                 QVariantMap{{"Class", "ZVServerEntry"}}}}};
    EXPECT_EQ(fromPython, expected) << r.out.toStdString();

    const QVariantMap saved = root->state();
    const QVariantMap infoBefore = root->entryAtIndex(0)->entryAtIndex(0)->info();
    // Without this check, the comparison after the refresh could pass on two empty maps. The rate
    // is there already, with no wait on the loader.
    ASSERT_TRUE(infoBefore.contains("rate"));
    root->removeAllEntries();
    // Restoring fills the existing root group, so the pointer taken at the start still sees the
    // new children.
    ZVWorkspace::workspace()->tree().restoreEntries(&store);
    EXPECT_EQ(root->state(), saved);
    EXPECT_EQ(root->name(), "root");
    // The launch then refreshes once, off the main thread: the file is read, the folder listed.
    ZVWorkspaceFiles::refreshEntries(ZVWorkspace::workspace());
    ASSERT_TRUE(ZVWorkspace::workspace()->tree().loader().waitUntilIdle(20000));
    EXPECT_EQ(root->entryAtIndex(0)->entryAtIndex(0)->status(), 1.0f);
    EXPECT_EQ(root->entryAtIndex(0)->entryAtIndex(0)->info(), infoBefore);
    EXPECT_EQ(root->entryAtIndex(1)->entryCount(), 1u);

    // Nothing saved: nothing added.
    VLDefaults empty(path("Empty.plist"));
    root->removeAllEntries();
    // A store with no saved entries leaves the root empty and is not treated as an error.
    ZVWorkspace::workspace()->tree().restoreEntries(&empty);
    EXPECT_EQ(root->entryCount(), 0u);
}

TEST_F(ZVWorkspaceTest, LegacyDocumentsGiveAGroupOrNone)
{
    ZARVO_REQUIRE_TOOL("sox");
    writeSox(path("one.wav"));
    // Two of these five items survive: one.wav and missing.wav. The text file, the number and the
    // empty map are dropped. A file need not exist to be listed, as missing.wav shows; its failure
    // appears only when the loader tries to read it.
    const QVariantMap document{{"FileList", QVariantList{path("one.wav"), path("notes.txt"), qint64(42),
                                                         path("missing.wav"), QVariantMap{}}},
                               {"Other", "ignored"}};
    const QByteArray archive = VLTypedStream::archivedData(document);
    ASSERT_FALSE(archive.isEmpty());
    ZarvoTest::writeFile(path("My Kit.zarvo"), archive);

    // Added as any file is: the listed headers are the entry loader's to read, not the
    // adding command's.
    ZVWorkspace *ws = ZVWorkspace::workspace();
    // The count is 1 for the document itself, not 2 for the files it lists.
    ASSERT_EQ(ZVWorkspaceFiles::addFiles(ws, {path("My Kit.zarvo")}, nullptr, -1).added, 1);
    const auto group = ws->tree().rootGroup()->entries().back();
    EXPECT_EQ(group->className(), "ZVGroupEntry");
    EXPECT_EQ(group->name(), "My Kit");
    ASSERT_EQ(group->entryCount(), 2u);
    EXPECT_EQ(group->entryAtIndex(0)->path(), path("one.wav"));
    // This has to come before the wait below, which ends the busy state.
    for (const auto &e : group->entries())
        EXPECT_EQ(ZVEntryStatus::stateOfStatus(e->status()), ZVEntryStatus::kBusy) << e->path().toStdString();
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(10000));
    EXPECT_EQ(group->entryAtIndex(0)->status(), 1.0f);
    // A file that cannot be read stays in the group with status -1, so the user's list keeps its
    // length and order.
    EXPECT_EQ(group->entryAtIndex(1)->status(), -1.0f);

    // These three archives are well formed but have the wrong shape: a bare array, a dictionary
    // without the FileList key, and a FileList that is a string. They get past the decoder and
    // test the checks made on its result.
    const QByteArray listOfPaths = VLTypedStream::archivedData(QVariantList{path("one.wav")});
    const QByteArray noList = VLTypedStream::archivedData(QVariantMap{{"Files", QVariantList{path("one.wav")}}});
    const QByteArray listIsText = VLTypedStream::archivedData(QVariantMap{{"FileList", path("one.wav")}});
    struct Case {
        const char *what;
        QByteArray bytes;
    } damaged[] = {
        {"empty", {}},
        {"truncated", archive.left(archive.size() / 2)},
        {"not an archive", "bplist00 and more"},
        {"an array", listOfPaths},
        {"no FileList", noList},
        {"FileList is text", listIsText},
    };
    for (const Case &c : damaged) {
        // Each round overwrites the same path, so the bytes are all that differs between cases.
        ZarvoTest::writeFile(path("damaged.zarvo"), c.bytes);
        EXPECT_EQ(ZVGroupEntry::createWithZarvoDocument(path("damaged.zarvo")), nullptr) << c.what;
    }
    // A file that does not exist gives the same null as a damaged one, so a caller cannot tell the
    // two apart from the result.
    EXPECT_EQ(ZVGroupEntry::createWithZarvoDocument(path("absent.zarvo")), nullptr);
}

TEST_F(ZVWorkspaceTest, NodeTypedstreamReadsTheLegacyDocumentsWeWrite)
{
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingTypedStreamOracle());
    const QVariantMap document{{"FileList", QVariantList{"/Samples/kick.wav", "/Samples/Sn\u00e4re.aif"}}};
    QJsonArray decoded;
    std::string why;
    ASSERT_TRUE(ZarvoTest::decodeTypedStreams({VLTypedStream::archivedData(document)}, &decoded, &why)) << why;
    // The decoder nests its result, so the expected value is wrapped to the same depth before the
    // two are compared.
    const QJsonArray expected = ZarvoTest::jsonArray(ZarvoTest::jsonArray(ZarvoTest::jsonArray(ZarvoTest::typedStreamOracleJson(document))));
    EXPECT_EQ(decoded, expected) << QJsonDocument(decoded).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(ZVWorkspaceTest, ReloadsPostedFromAnotherThreadArriveOnMainForLiveEntries)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    std::vector<std::shared_ptr<ZVEntry>> reloaded;
    // Declared after the vector, this object is destroyed first and takes the connection with it,
    // so the lambda cannot run on a vector that is gone.
    QObject context;
    QObject::connect(&ws->tree(), &ZVEntryTree::entryReloaded, &context,
                     [&reloaded](const std::shared_ptr<ZVEntry> &e) { reloaded.push_back(e); });
    auto kept = ZVGroupEntry::create();
    auto dropped = ZVGroupEntry::create();
    // The worker gets weak pointers only, so a posted reload does not keep its entry alive.
    std::thread worker([ws, w1 = std::weak_ptr<ZVEntry>(kept), w2 = std::weak_ptr<ZVEntry>(dropped)] {
        ws->tree().postReloadEntry(w1);
        ws->tree().postReloadEntry(w2);
    });
    worker.join();
    // The order matters here: both reloads are posted while both entries live, then one entry
    // loses its only owner before the queue runs. A reload delivered straight from the worker
    // would have reported both, giving a count of 2 and not 1.
    dropped.reset();
    VLMainThread::processPosted();
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0], kept);
}

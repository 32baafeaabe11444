// The property actions over real containers: one table of class x container, run
// through the workspace (set, undo, redo, remove), each value read back by a tool of its
// own: exiftool (WAVE 'inst', 'smpl', 'acid', LIST INFO, 'bext'; AIFF text chunks),
// sndfile-info (AIFF INST), ffprobe (tags), Python (the creator attribute, a struct
// reader for 'basc', the sample data's digest). Sound Designer II forks have no outside
// reader; the model reads them back.
#include "OwnLoopFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLFile.h"
#include "VLFormatters.h"
#include "VLValue.h"
#include "ZVActionError.h"
#include "ZVEntryLoader.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPropertyActions.h"
#include "ZVRenameActions.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

using OwnLoopFixtures::OwnLoopTest;

namespace {

enum class Container { SoxWAVE, SoxAIFF, SoxSawtooth, ACID, AppleLoops, SplitSD2, CAF, Broken };

// How a row reads its value back ("" when the file has none).
enum class Reader {
    Exif,    // exiftool's tag `tag`
    FFprobe, // the container tag `tag` as ffprobe reports it
    SndfileBaseNote,
    Creator,
    BascKey, // 'basc' byte 8: the key + 48
    Model,   // the metadata value `tag` of the reopened file
};

struct Row {
    const char *name;
    Container container;
    QVariantMap instruction; // "class", "key"/"creator", "value"
    Reader reader;
    QString tag;
    QString before; // read before the run, and after undo
    QString after;  // read after the run, and after redo
    // After a run without "value" ("creator" "" for the creator); null: no such phase.
    std::optional<QString> removed = std::nullopt;
    bool fails = false; // the run ends with an error and leaves the file byte for byte
};

QVariantMap set(const char *cls, const char *key, const QVariant &value)
{
    return {{"class", QString::fromLatin1(cls)}, {"key", QString::fromLatin1(key)}, {"value", value}};
}

QVariantMap creator(const QString &code)
{
    return {{"class", ZVActionSetCreator::kClassName}, {"creator", code}};
}

const QVariantMap kOurMetadata = {{"metaName", "Old Title"}, {"baseNote", 60}, {"tempo", 120.0f}, {"key", 0},
                                  {"timeSignature", 4 * 256 + 4}, {"playbackType", 1}};

// One of our files: ACID WAVE, Apple Loops AIFF or a split Sound Designer II set.
QString writeOurs(const QString &folder, uint32_t format, bool interleaved, const QString &name)
{
    auto w = VLAudioFileWriter::create();
    w->setFormat(format);
    w->setDepth(16);
    w->setChannels(interleaved ? 1 : 2);
    w->setRate(44100);
    w->setInterleaved(interleaved);
    w->setTempDirectory(folder);
    w->addMetadata(kOurMetadata, true);
    EXPECT_TRUE(ActionFixtures::writeConstant(*w, 0.25f, 2205));
    EXPECT_TRUE(w->saveToPath(QDir(folder).filePath(name)));
    const auto opened = VLAudioFile::createWithWriter(*w);
    EXPECT_TRUE(opened);
    return opened ? opened->path() : QString();
}

QString makeFile(Container c, const QString &folder)
{
    switch (c) {
    case Container::SoxWAVE:
        EntryFixtures::writeSox(folder + "/sine.wav", 1, 44100, 16, 0.1);
        return folder + "/sine.wav";
    case Container::SoxAIFF:
        EntryFixtures::writeSox(folder + "/sine.aif", 1, 44100, 16, 0.05);
        return folder + "/sine.aif";
    case Container::SoxSawtooth: {
        // A tone with harmonics: what pitch estimation is made for (A4, 440 Hz).
        const auto r = ZarvoTest::run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", folder + "/saw.wav", "synth",
                                              "0.5", "sawtooth", "440", "vol", "0.5"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return folder + "/saw.wav";
    }
    case Container::ACID:
        return writeOurs(folder, VLAudioFile::kFormatACID, true, "loop.wav");
    case Container::AppleLoops:
        return writeOurs(folder, VLAudioFile::kFormatAppleLoops, true, "loop.aif");
    case Container::SplitSD2:
        return writeOurs(folder, VLAudioFile::kFormatSDII, false, "Piano.sd2");
    case Container::CAF: {
        const auto r = ZarvoTest::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=0.05", "-c:a", "pcm_s16be",
                                                 folder + "/sine.caf"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return folder + "/sine.caf";
    }
    case Container::Broken:
        ZarvoTest::writeFile(folder + "/broken.wav", QByteArray("RIFF\x04\0\0\0WAVE", 12));
        return folder + "/broken.wav";
    }
    return {};
}

// The creator attribute, the 'basc' fields and a digest of the samples of each file.
const QString kFileFacts = QStringLiteral(R"(
import sys, json, struct, hashlib, os
out = {}
for p in sys.argv[1:]:
    r = {'creator': '', 'basc': None, 'audio': None}
    try:
        code = os.getxattr(p, 'user.com.apple.FinderInfo')[4:8]
        r['creator'] = '' if code == bytes(4) else code.decode('latin-1')
    except OSError:
        pass
    b = open(p, 'rb').read()
    if b[:4] in (b'RIFF', b'FORM') and len(b) >= 12:
        f = '>I' if b[:4] == b'FORM' else '<I'
        end = min(len(b), struct.unpack(f, b[4:8])[0] + 8)
        q = 12
        while q + 8 <= end:
            t, n = b[q:q + 4], struct.unpack(f, b[q + 4:q + 8])[0]
            body = b[q + 8:q + 8 + n]
            if t in (b'data', b'SSND'):
                r['audio'] = hashlib.sha1(body).hexdigest()
            if t == b'basc' and n >= 18:
                r['basc'] = list(struct.unpack('>IIHHHHH', body[:18]))
            q += 8 + n + (n & 1)
    else:
        r['audio'] = hashlib.sha1(b).hexdigest()
    out[p] = r
print(json.dumps(out))
)");

// What the tools say about a set of files, gathered with one call per tool where the
// tool takes many files.
struct Readings {
    QHash<QString, QJsonObject> exif;
    QHash<QString, QJsonObject> facts;
    QHash<QString, QJsonObject> ffprobe;
    QHash<QString, QString> sndfile;
};

Readings readAll(const std::vector<Row> &rows, const std::vector<QString> &paths)
{
    Readings r;
    QStringList all;
    for (size_t i = 0; i < rows.size(); ++i)
        all << paths[i];
    const auto exif = ZarvoTest::run("exiftool", QStringList{"-j", "-n", "-q"} + all);
    for (const auto &v : QJsonDocument::fromJson(exif.out).array())
        r.exif.insert(v.toObject()["SourceFile"].toString(), v.toObject());
    const auto facts = ZarvoTest::python(kFileFacts, all);
    EXPECT_EQ(facts.exitCode, 0) << facts.err.toStdString();
    const QJsonObject f = QJsonDocument::fromJson(facts.out).object();
    for (auto it = f.begin(); it != f.end(); ++it)
        r.facts.insert(it.key(), it.value().toObject());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].reader == Reader::FFprobe) {
            const auto p = ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "json", paths[i]});
            r.ffprobe.insert(paths[i], QJsonDocument::fromJson(p.out).object()["format"].toObject()["tags"].toObject());
        } else if (rows[i].reader == Reader::SndfileBaseNote) {
            r.sndfile.insert(paths[i], QString::fromUtf8(ZarvoTest::run("sndfile-info", {paths[i]}).out));
        }
    }
    return r;
}

QString jsonText(const QJsonValue &v)
{
    if (v.isDouble())
        return QString::number(v.toDouble());
    return v.toString();
}

QString reading(const Row &row, const QString &path, const Readings &r)
{
    switch (row.reader) {
    case Reader::Exif:
        return jsonText(r.exif.value(path).value(row.tag));
    case Reader::FFprobe: {
        const QJsonObject tags = r.ffprobe.value(path);
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (it.key().compare(row.tag, Qt::CaseInsensitive) == 0)
                return it.value().toString();
        return {};
    }
    case Reader::SndfileBaseNote: {
        const auto m = QRegularExpression("Base Note\\s*:\\s*(-?\\d+)").match(r.sndfile.value(path));
        return m.hasMatch() ? m.captured(1) : QString();
    }
    case Reader::Creator:
        return r.facts.value(path)["creator"].toString();
    case Reader::BascKey: {
        const QJsonArray basc = r.facts.value(path)["basc"].toArray();
        return basc.size() > 2 ? QString::number(basc[2].toInt()) : QString();
    }
    case Reader::Model: {
        const auto file = VLAudioFile::createWithPath(path);
        return file ? VLValue::toString(file->metadata().value(row.tag)) : QString();
    }
    }
    return {};
}

class PropertyTableTest : public OwnLoopTest {
protected:
    // The files as a phase leaves them: each row's reading, and the same samples.
    void expectReadings(const char *phase, const std::vector<Row> &rows, const std::vector<QString> &paths,
                        const std::function<std::optional<QString>(const Row &)> &expected)
    {
        SCOPED_TRACE(phase);
        const Readings r = readAll(rows, paths);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            if (rows[i].fails) {
                EXPECT_EQ(ZarvoTest::readFile(paths[i]), pristine[i]);
                continue;
            }
            if (const std::optional<QString> want = expected(rows[i])) {
                EXPECT_EQ(reading(rows[i], paths[i], r), *want);
            }
            EXPECT_EQ(r.facts.value(paths[i])["audio"].toString(), audio[i]);
        }
    }

    // Both entries of each file show what a fresh entry of it shows.
    void expectEntriesAgree(const std::vector<Row> &rows)
    {
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            const QString key = rows[i].instruction.contains("creator") ? "creator"
                                                                        : rows[i].instruction.value("key").toString();
            auto fresh = ZVFileEntry::create();
            fresh->setPath(primaries[i]->path());
            fresh->refreshNow();
            EXPECT_EQ(primaries[i]->info().value(key), fresh->info().value(key));
            EXPECT_EQ(twins[i]->info().value(key), fresh->info().value(key));
        }
    }

    std::vector<std::shared_ptr<ZVFileEntry>> primaries, twins;
    std::vector<QByteArray> pristine;
    std::vector<QString> audio;
};

TEST_F(PropertyTableTest, ClassesByContainer)
{
    ZARVO_REQUIRE_TOOL("exiftool", "sndfile-info", "ffprobe", "ffmpeg", "sox");
    ZARVO_REQUIRE_PYTHON_MODULE("json");
    const char *const kMeta = ZVActionSetMetadata::kClassName;
    const char *const kMIDI = ZVActionSetMIDIProperty::kClassName;
    const char *const kMusical = ZVActionSetMusicalProperty::kClassName;
    const QVariantMap pitch = {{"class", ZVActionSetBaseNoteFromPitch::kClassName}};

    // Where the test folder keeps no extended attributes, creators are a quiet no-op.
    const QString probe = dir + "/xattr-probe";
    ZarvoTest::writeFile(probe, "x");
    const bool xattrs = VLFile::setCreatorCode(VLFourCC("TEST"), probe) && VLFile::creatorCodeAtPath(probe) != 0;
    const QString creatorAfter = xattrs ? "ZRVO" : "";

    const std::vector<Row> rows = {
        {"wave title", Container::SoxWAVE, set(kMeta, "metaName", "New Title"), Reader::Exif, "Title", "", "New Title", ""},
        {"wave title (ffprobe)", Container::SoxWAVE, set(kMeta, "metaName", "New Title"), Reader::FFprobe, "title", "",
         "New Title", ""},
        {"wave bext", Container::SoxWAVE, set(kMeta, "description", "Take 2"), Reader::Exif, "Description", "", "Take 2",
         ""},
        {"aiff name", Container::SoxAIFF, set(kMeta, "metaName", "New Title"), Reader::Exif, "Name", "", "New Title", ""},
        {"acid title", Container::ACID, set(kMeta, "metaName", "New Title"), Reader::Exif, "Title", "Old Title",
         "New Title", ""},
        {"sd2 title", Container::SplitSD2, set(kMeta, "metaName", "New Title"), Reader::Model, "metaName", "Old Title",
         "New Title", ""},
        {"caf title", Container::CAF, set(kMeta, "metaName", "New Title"), Reader::Exif, "", "", "", std::nullopt, true},
        {"unopenable", Container::Broken, set(kMeta, "metaName", "New Title"), Reader::Exif, "", "", "", std::nullopt,
         true},

        {"wave base note", Container::SoxWAVE, set(kMIDI, "baseNote", "D3"), Reader::Exif, "UnshiftedNote", "", "62"},
        {"wave velocity", Container::SoxWAVE, set(kMIDI, "lowVelocity", "10"), Reader::Exif, "LowVelocity", "", "10"},
        {"acid inst note", Container::ACID, set(kMIDI, "baseNote", "D3"), Reader::Exif, "UnshiftedNote", "60", "62"},
        {"acid root note", Container::ACID, set(kMIDI, "baseNote", "D3"), Reader::Exif, "RootNote", "60", "62"},
        {"aiff base note", Container::SoxAIFF, set(kMIDI, "baseNote", "D3"), Reader::SndfileBaseNote, "", "", "62"},
        {"sd2 base note", Container::SplitSD2, set(kMIDI, "baseNote", "D3"), Reader::Model, "baseNote", "60", "62", ""},
        {"caf base note", Container::CAF, set(kMIDI, "baseNote", "D3"), Reader::Exif, "", "", "", std::nullopt, true},

        {"acid tempo", Container::ACID, set(kMusical, "tempo", "128 BPM"), Reader::Exif, "Tempo", "120", "128"},
        {"apple loops key", Container::AppleLoops, set(kMusical, "key", "D"), Reader::BascKey, "", "48", "50", "65535"},
        // A plain WAVE keeps musical values in 'VLmd' only.
        {"wave tempo", Container::SoxWAVE, set(kMusical, "tempo", "128"), Reader::Model, "tempo", "", "128", ""},
        {"caf tempo", Container::CAF, set(kMusical, "tempo", "128"), Reader::Exif, "", "", "", std::nullopt, true},

        {"wave pitch", Container::SoxSawtooth, pitch, Reader::Exif, "UnshiftedNote", "", "69"},
        {"wave creator", Container::SoxWAVE, creator("ZRVO"), Reader::Creator, "", "", creatorAfter, ""},
        {"unopenable creator", Container::Broken, creator("ZRVO"), Reader::Creator, "", "", "", std::nullopt, true},
    };

    ZVWorkspace *ws = ZVWorkspace::workspace();
    std::vector<QString> paths;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString folder = ZarvoTest::makeTempDir("row");
        paths.push_back(makeFile(rows[i].container, folder));
        ASSERT_FALSE(paths.back().isEmpty()) << rows[i].name;
        pristine.push_back(ZarvoTest::readFile(paths.back()));
        primaries.push_back(addEntry(paths.back()));
        // The twin shows the same file from a group of its own.
        auto group = ZVGroupEntry::create();
        ws->tree().rootGroup()->addEntry(group);
        twins.push_back(ZVFileEntry::create());
        twins.back()->setPath(primaries.back()->path());
        twins.back()->refresh();
        group->addEntry(twins.back());
    }
    {
        const Readings r = readAll(rows, paths);
        for (const QString &p : paths)
            audio.push_back(r.facts.value(p)["audio"].toString());
    }
    expectReadings("before", rows, paths, [](const Row &r) { return r.before; });

    auto perform = [&](const QVariantMap &instruction, size_t i) {
        QVariantMap full = instruction;
        full.insert("source", 3);
        full.insert("paths", QStringList{primaries[i]->path()});
        return OwnLoopTest::perform(full);
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const VLError error = perform(rows[i].instruction, i);
        EXPECT_EQ(error.isNull(), !rows[i].fails) << error.description().toStdString();
        if (rows[i].fails) {
            EXPECT_TRUE(error.failureReason().startsWith(QFileInfo(paths[i]).fileName() + " could not be changed: "))
                << error.failureReason().toStdString();
        }
    }
    expectReadings("set", rows, paths, [](const Row &r) { return r.after; });
    expectEntriesAgree(rows);

    while (ws->runController().undoManager().canUndo())
        ASSERT_TRUE(ws->runController().undo());
    expectReadings("undo", rows, paths, [](const Row &r) { return r.before; });
    expectEntriesAgree(rows);

    while (ws->runController().undoManager().canRedo())
        ASSERT_TRUE(ws->runController().redo());
    expectReadings("redo", rows, paths, [](const Row &r) { return r.after; });

    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].removed)
            continue;
        QVariantMap instruction = rows[i].instruction;
        instruction.remove("value");
        if (instruction.contains("creator"))
            instruction.insert("creator", "");
        EXPECT_TRUE(perform(instruction, i).isNull()) << rows[i].name;
    }
    expectReadings("remove", rows, paths, [](const Row &r) { return r.removed; });
}

} // namespace

// What the editors write, set as their controls set it, changes the file as asked: a
// text value, its removal by an empty field, and a note through the note formatter.
TEST_F(OwnLoopTest, EditorInstructionsChangeTheFile)
{
    ZARVO_REQUIRE_TOOL("exiftool");
    const auto entry = addWave(QStringLiteral("edited.wav"));
    const auto exif = [&](const char *tag) {
        const auto r = ZarvoTest::run("exiftool", {"-j", "-n", "-q", entry->path()});
        return QJsonDocument::fromJson(r.out).array().at(0).toObject().value(QLatin1String(tag)).toVariant().toString();
    };
    const auto text = ZVAction::createWithWorkflowView(QString::fromLatin1(ZVActionSetMetadata::kClassName), nullptr);
    auto &textEditor = static_cast<ZVPropertyAction &>(*text);
    textEditor.setEditedKey(QStringLiteral("comments"));
    textEditor.setEditedValue(QStringLiteral("From the editor"));
    ASSERT_TRUE(runAction(text->instructions(), {entry}).isNull());
    EXPECT_EQ(exif("Comment"), "From the editor");
    textEditor.setEditedValue({});
    ASSERT_TRUE(runAction(text->instructions(), {entry}).isNull());
    EXPECT_EQ(exif("Comment"), "");

    // A new MIDI editor starts on the base note.
    const auto midi = ZVAction::createWithWorkflowView(QString::fromLatin1(ZVActionSetMIDIProperty::kClassName), nullptr);
    const QString note = ZVWorkspace::newFormatter(QStringLiteral("midiNoteFormatter"))->stringForObjectValue(64);
    static_cast<ZVPropertyAction &>(*midi).setEditedValue(note);
    ASSERT_TRUE(runAction(midi->instructions(), {entry}).isNull());
    EXPECT_EQ(exif("UnshiftedNote"), "64") << note.toStdString();
}

// Coming back to the window reads changed headers again on the loader's pool. An undo
// pressed while such a read waits still runs (refused, it would lose its step), and the
// read, asked for before the undo, brings nothing of the undone value back.
TEST_F(OwnLoopTest, UndoWhileTheHeaderIsBeingRead)
{
    ZARVO_REQUIRE_TOOL("ffprobe");
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const auto entry = addWave(QStringLiteral("read.wav"));
    const auto comment = [&] {
        const auto r = ZarvoTest::run("ffprobe", {"-v", "error", "-show_entries", "format_tags=comment", "-of",
                                                  "default=nw=1:nk=1", entry->path()});
        return QString::fromUtf8(r.out).trimmed();
    };
    const auto shown = [&] { return entry->info().values().contains(QVariant(QStringLiteral("Take two"))); };
    ASSERT_TRUE(perform({{"class", ZVActionSetMetadata::kClassName},
                         {"key", "comments"},
                         {"value", "Take two"},
                         {"source", 3},
                         {"paths", QStringList{entry->path()}}})
                    .isNull());
    ASSERT_EQ(comment(), "Take two");
    ASSERT_TRUE(shown());

    ws->tree().loader().refresh(entry);
    ASSERT_EQ(ZVEntryStatus::stateOfStatus(entry->status()), ZVEntryStatus::kBusy);
    ASSERT_TRUE(ws->runController().undo());
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(promptIdentifiers().contains("Files Busy Alert"));
    EXPECT_EQ(comment(), "");
    EXPECT_TRUE(ws->runController().undoManager().canRedo());
    ASSERT_TRUE(ws->tree().loader().waitUntilIdle(10000));
    EXPECT_FALSE(shown());
    EXPECT_NE(ZVEntryStatus::stateOfStatus(entry->status()), ZVEntryStatus::kBusy);
}

// The loops of their own rewrite headers and rename files in place: a file the user may
// not write is refused before either happens, with the read-only error naming it, its
// bytes, name and mode as they were. Tests run as root, whom a mode does not bind: the
// stage hook answers the permission check with the EACCES another user gets for 0444.
// Copies under new names only read the file and go on.
TEST_F(OwnLoopTest, FilesTheUserMayNotWriteAreRefused)
{
    const QString tokens = QString::fromLatin1(ZVActionRenameFromTokens::kClassName);
    const struct {
        const char *name;
        QVariantMap instructions;
        bool refused;
    } rows[] = {
        {"metadata", set(ZVActionSetMetadata::kClassName, "comments", "Locked out"), true},
        {"MIDI note", set(ZVActionSetMIDIProperty::kClassName, "baseNote", "D3"), true},
        {"creator", creator(QStringLiteral("ZRVO")), true},
        {"rename in place",
         {{"class", tokens}, {"expression", "renamed.wav"}, {"destination", QVariantMap{{"toNewFile", false}}}},
         true},
        {"rename to a copy",
         {{"class", tokens}, {"expression", "copied.wav"}, {"destination", QVariantMap{{"toNewFile", true}}}},
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto entry = addWave(QStringLiteral("locked.wav"));
        const QByteArray lockedPath = QFile::encodeName(entry->path());
        ASSERT_EQ(::chmod(lockedPath.constData(), 0444), 0);
        const QByteArray before = ZarvoTest::readFile(entry->path());
        const QStringList namesBefore = names();
        const QString refused = entry->path();
        VLFileTesting::setStageHook([refused](const char *stage, const QString &path) {
            return std::string_view(stage) == "write-access" && path == refused ? EACCES : 0;
        });
        record = {};
        const VLError error = runAction(row.instructions, {entry});
        VLFileTesting::setStageHook({});
        struct stat st {};
        ASSERT_EQ(::stat(lockedPath.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(ZarvoTest::readFile(entry->path()), before);
        if (row.refused) {
            EXPECT_EQ(error.code(), ZVActionResult::kReadOnly) << error.description().toStdString();
            EXPECT_TRUE(error.failureReason().contains(QStringLiteral("locked.wav")))
                << error.failureReason().toStdString();
            EXPECT_EQ(names(), namesBefore);
            EXPECT_EQ(record.willProcessEntries, 0);
            EXPECT_EQ(entry->path(), refused);
        } else {
            EXPECT_TRUE(error.isNull()) << error.description().toStdString();
            EXPECT_TRUE(names().contains(QStringLiteral("copied.wav")));
        }
        ASSERT_EQ(::chmod(lockedPath.constData(), 0644), 0);
        for (const QString &n : names())
            QFile::remove(QDir(dir).filePath(n));
    }
}

/*
 * Runs a scripted write action over workspace entries and records the signals of the run
 * controller. ActionTest::run puts the class name into the instructions and creates the action by
 * that name; TestWriteAction then reads its return codes, format and sample value from the
 * instructions, so a test steers each run by keys alone. SetUp connects the signals that fill the
 * record, and TearDown disconnects them. All four signals append to one list of tags, which
 * therefore keeps their order across signals.
 */
#include "ActionFixtures.h"

#include "VLAudioFile.h"
#include "VLAudioFileWriter.h"
#include "VLDefaults.h"
#include "VLFile.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"
#include "ZarvoAppCore.h"

#include <QDir>

namespace ActionFixtures {

// Writes the value to every channel of a frame before going on to the next frame. A failed start
// returns before any sample is written, and the result of endWrite decides the rest.
bool writeConstant(VLAudioFileWriter &writer, float value, uint32_t frames)
{
    if (!writer.beginWrite())
        return false;
    for (uint32_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < writer.channels(); ++c)
            writer.writeSample(value, uint32_t(c));
    return writer.endWrite();
}

int32_t TestWriteAction::preProcessWithEntries(const ZVFileEntryArray &, const ZVActionSettings &settings)
{
    m_forceCounting = settings.boolean(QStringLiteral("forceCounting"));
    return ZVActionResult::kGoOn;
}

int32_t TestWriteAction::processAudioFile(VLAudioFile &, ZVFileEntry &, const ZVActionSettings &settings,
                                          VLAudioFileWriter &writer, int32_t)
{
    // No table: every key is the run's own.
    const QVariantMap &instructions = settings.instructions();
    const QVariantList codes = VLValue::listForKey(instructions, QStringLiteral("codes"));
    // Counts the files this action has been given, and the count picks the entry of "codes". With
    // codes of kGoOn and then another value, the first file is written and the second returns that
    // value with nothing written. Files beyond the list are written.
    const int call = m_calls++;
    if (call < codes.size() && VLValue::toInt32(codes[call]) != ZVActionResult::kGoOn)
        return VLValue::toInt32(codes[call]);
    // The format and layout are changed only when their key is present, since a missing key would
    // otherwise read as 0 or false. Both must be set before beginWrite.
    if (instructions.contains(QStringLiteral("format")))
        writer.setFormat(VLValue::uintForKey(instructions, QStringLiteral("format")));
    if (instructions.contains(QStringLiteral("interleaved")))
        writer.setInterleaved(VLValue::boolForKey(instructions, QStringLiteral("interleaved")));
    const float value = VLValue::floatForKey(instructions, QStringLiteral("value"), 0.25f);
    const uint32_t frames = VLValue::uintForKey(instructions, QStringLiteral("frames"), 1000);
    // Reports success with the writer begun but not ended, so that a test can see how the run
    // deals with it.
    if (VLValue::boolForKey(instructions, QStringLiteral("skipEnd"))) {
        writer.beginWrite();
        return ZVActionResult::kGoOn;
    }
    return writeConstant(writer, value, frames) ? ZVActionResult::kGoOn : ZVActionResult::kModalError;
}

void ActionTest::SetUp()
{
    // The base class goes first, because the workspace is used below.
    WorkspaceTest::SetUp();
    // Must precede run, which creates the action by its class name.
    ZVAction::registerClass<TestWriteAction>();
    VLDefaults::standardUserDefaults().setObject(true, QString::fromLatin1(ZVDefaultsKey::kUndoEnabled));
    // Empty functions remove any clock or hook that is still installed.
    VLFile::setMicrosecondClock({});
    VLFileTesting::setStageHook({});
    ZVWorkspace *ws = ZVWorkspace::workspace();
    // The lambdas capture the fixture, but the connection's context is the workspace, so it would
    // not end with the fixture by itself. Each connection is kept for TearDown to cut.
    connections.push_back(QObject::connect(&ws->runController(), &ZVRunController::runWillProcessWithAction, ws,
                                           [this](quint64 tag, const QVariantMap &info) {
                                               record.tags.push_back(tag);
                                               record.willProcess.push_back(info);
                                           }));
    connections.push_back(QObject::connect(&ws->runController(), &ZVRunController::runWillProcessEntry, ws,
                                           [this](quint64 tag, const std::shared_ptr<ZVEntry> &) {
                                               record.tags.push_back(tag);
                                               ++record.willProcessEntries;
                                           }));
    connections.push_back(QObject::connect(&ws->runController(), &ZVRunController::runDidProcessEntry, ws,
                                           [this](quint64 tag, const std::shared_ptr<ZVEntry> &) {
                                               record.tags.push_back(tag);
                                               ++record.didProcessEntries;
                                           }));
    connections.push_back(QObject::connect(&ws->runController(), &ZVRunController::runDidProcessWithAction, ws,
                                           [this](quint64 tag, const QVariantMap &info) {
                                               record.tags.push_back(tag);
                                               record.didProcess.push_back(info);
                                           }));
}

void ActionTest::TearDown()
{
    for (const auto &c : connections)
        QObject::disconnect(c);
    // Clears what a test may have installed, so that it doesn't reach the next one.
    VLFileTesting::setStageHook({});
    VLFile::setMicrosecondClock({});
    WorkspaceTest::TearDown();
}

// Writes 0.05 s at 44100 Hz, about 2205 frames. When no entry can be made, the result is null and
// the tree stays as it was.
std::shared_ptr<ZVFileEntry> ActionTest::addFile(const QString &name, int channels, int bits)
{
    const QString path = QDir(dir).filePath(name);
    EntryFixtures::writeSox(path, channels, 44100, bits, 0.05);
    auto entry = ZVFileEntry::createWithPath(path);
    if (entry)
        ZVWorkspace::workspace()->tree().rootGroup()->addEntry(entry);
    return entry;
}

VLError ActionTest::run(const ZVFileEntryArray &entries, QVariantMap instructions, ZVFileEntryArray *results)
{
    // Replaces any "class" key of the caller, in this function's own copy of the map.
    instructions.insert(QStringLiteral("class"), QString::fromLatin1(TestWriteAction::kClassName));
    auto action = ZVAction::createWithClassName(QString::fromLatin1(TestWriteAction::kClassName));
    ZVFileEntryArray out;
    VLError error;
    action->processEntries(entries, instructions, out, &error);
    if (results)
        *results = out;
    return error;
}

QStringList ActionTest::namesIn(const QString &folder) const
{
    // Hidden and system files are included, so that leftovers with a leading dot show up as well.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Gives a fixed, case-sensitive order to compare with.
    names.sort();
    return names;
}

QVariantMap ActionTest::newFile(const QString &directory, bool addToList)
{
    QVariantMap d{{QStringLiteral("toNewFile"), true}, {QStringLiteral("addToList"), addToList}};
    // An empty directory leaves the key out altogether, which differs from passing an empty
    // string.
    if (!directory.isEmpty())
        d.insert(QStringLiteral("directory"), directory);
    return d;
}

} // namespace ActionFixtures

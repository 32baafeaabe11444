/*
 * Runs actions either directly on a list of entries or through the workspace's run controller,
 * where undo and redo can follow. The workspace outlives a single test, so its undo manager is
 * emptied at both ends of each one. The undo list is read from the record of the run signals, not
 * from the undo manager.
 */
#include "OwnLoopFixtures.h"

#include "VLPropertyList.h"
#include "VLValue.h"
#include "ZVFileEntry.h"
#include "ZVGroupEntry.h"
#include "ZVUndoManager.h"
#include "ZVWorkspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>

namespace OwnLoopFixtures {

void OwnLoopTest::SetUp()
{
    ActionTest::SetUp();
    ZVWorkspace::workspace()->runController().undoManager().removeAllActions();
}

void OwnLoopTest::TearDown()
{
    // This switch is not part of the fixture object, so a test that turned it on would otherwise
    // leave it on for the next.
    VLFileTesting::setRenameNoReplaceUnsupported(false);
    ZVWorkspace::workspace()->runController().undoManager().removeAllActions();
    ActionTest::TearDown();
}

std::shared_ptr<ZVFileEntry> OwnLoopTest::addWave(const QString &name, const QString &folder, int frames)
{
    const QString path = QDir(folder.isEmpty() ? dir : folder).filePath(name);
    ZarvoTest::writeFile(path, EntryFixtures::wavBytes(1, 44100, frames));
    return addEntry(path);
}

std::shared_ptr<ZVFileEntry> OwnLoopTest::addEntry(const QString &path)
{
    auto entry = ZVFileEntry::create();
    entry->setPath(ZVFileEntry::entryPathForPath(path));
    entry->refresh();
    ZVWorkspace::workspace()->tree().rootGroup()->addEntry(entry);
    return entry;
}

VLError OwnLoopTest::runAction(const QVariantMap &instructions, const ZVFileEntryArray &entries,
                               ZVFileEntryArray *results)
{
    auto action = ZVAction::createWithClassName(VLValue::stringForKey(instructions, QStringLiteral("class")));
    EXPECT_TRUE(action) << instructions.value("class").toString().toStdString();
    if (!action)
        return VLError::errorWithReason(-1, QStringLiteral("test"), QStringLiteral("no such action"));
    ZVFileEntryArray out;
    VLError error;
    action->processEntries(entries, instructions, out, &error);
    // The results are handed over even when the run ended in an error.
    if (results)
        *results = out;
    return error;
}

QVariantList OwnLoopTest::lastUndoList() const
{
    if (record.didProcess.empty())
        return {};
    // The dictionary carries the undo list as serialized property list data, so it is decoded
    // before it can be read as a list.
    return VLValue::toList(VLPropertyList::fromData(VLValue::toData(record.didProcess.back().value("undoList"))));
}

VLError OwnLoopTest::perform(const QVariantMap &instruction)
{
    ZVWorkspace *ws = ZVWorkspace::workspace();
    VLError error;
    // Its destruction at return drops the connection, so the lambda cannot write to the local
    // error later.
    QObject context;
    QObject::connect(&ws->runController(), &ZVRunController::processEnded, &context,
                     [&error](ZVRunTag, const VLError &e, bool) { error = e; });
    ws->runController().performInstructions({instruction}, false);
    // What the action left for the event loop (the refresh of folder entries).
    QCoreApplication::sendPostedEvents();
    return error;
}

QStringList OwnLoopTest::names(const QString &folder) const
{
    return namesIn(folder.isEmpty() ? dir : folder);
}

} // namespace OwnLoopFixtures

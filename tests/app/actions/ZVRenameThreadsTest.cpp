// A rename and a property change on the work thread while main walks the tree, reads
// paths, names and infos, and serves the run's calls: under the thread sanitizer this
// shows that every change of the tree happens on main. Files are written here (no
// process is started once threads run).
#include "RunFixtures.h"

#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVPropertyActions.h"
#include "ZVRenameActions.h"
#include "ZVUndoManager.h"

#include <QDir>
#include <QFileInfo>

using namespace RunFixtures;

namespace {

class ZVRenameThreadsTest : public RunTest {};

TEST_F(ZVRenameThreadsTest, WorkerRenamesWhileMainWalksTheTree)
{
    const auto files = addFiles(40, QStringLiteral("take"));
    // The same files through a mirrored folder, and one twin in a group.
    auto mirror = ZVFolderEntry::createWithPath(dir);
    ws->rootGroup()->addEntry(mirror);
    auto group = ZVGroupEntry::create();
    ws->rootGroup()->addEntry(group);
    auto twin = ZVFileEntry::createWithPath(files[0]->path());
    group->addEntry(twin);

    CallbackRecorder recorder(ws);
    const ZVRunTag tag = ws->performInstructions(
        {QVariantMap{{"class", ZVActionSetMetadata::kClassName}, {"key", "metaName"}, {"value", "Take"}, {"source", 0}},
         QVariantMap{{"class", ZVActionRenameFromTokens::kClassName},
                     {"expression", "/Title/ /Number/./Extension/"},
                     {"numberStart", 1},
                     {"numberDigits", 3},
                     {"destination", QVariantMap{{"toNewFile", false}}},
                     {"source", 2}}},
        true);
    ASSERT_NE(tag, 0u);
    // Main keeps reading what the worker changes through it.
    size_t walks = 0;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &e : ws->fileEntries()) {
            const QString path = e->path();
            const QString name = e->name();
            const QVariantMap info = e->info();
            Q_UNUSED(path);
            Q_UNUSED(name);
            Q_UNUSED(info);
        }
        ++walks;
        return recorder.ended(tag);
    }));
    EXPECT_GT(walks, 1u);

    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 40);
    EXPECT_EQ(names.first(), "Take 001.wav");
    EXPECT_EQ(names.last(), "Take 040.wav");
    for (const auto &f : files)
        EXPECT_TRUE(QFileInfo::exists(f->path())) << f->path().toStdString();
    EXPECT_EQ(twin->path(), files[0]->path());
    ASSERT_EQ(mirror->entries().size(), 40u);
    for (const auto &child : mirror->entries())
        EXPECT_TRUE(child->path().contains("Take ")) << child->path().toStdString();
    EXPECT_TRUE(ws->undoManager().canUndo());
}

} // namespace

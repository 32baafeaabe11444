#include "VLWritingFile.h"

#include "VLApplication.h"
#include "VLBase.h"
#include "VLWaveformCache.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <vector>

TEST(VLWritingFileTest, CreatesOrOpens)
{
    const QString dir = ZarvoTest::makeTempDir();
    VLError e;
    auto fresh = VLWritingFile::writingFileWithPath(dir + "/new.wav", &e);
    ASSERT_TRUE(fresh) << e.description().toStdString();
    EXPECT_TRUE(fresh->isWritable());
    EXPECT_EQ(fresh->length(), 0);
    ASSERT_TRUE(fresh->writeData("RIFF"));

    ZarvoTest::writeFile(dir + "/old.wav", "contents");
    auto existing = VLWritingFile::writingFileWithPath(dir + "/old.wav");
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->readDataFromPosition(0, 100), QByteArray("contents"));

    VLError missing;
    EXPECT_FALSE(VLWritingFile::writingFileWithPath(dir + "/no/such/folder/x.wav", &missing));
    EXPECT_FALSE(missing.isNull());

    fresh->setDataChunkSizePosition(40);
    fresh->setFileChunkSizePosition(4);
    fresh->setSampleCountPosition(22);
    fresh->setAudioDataPosition(44);
    EXPECT_EQ(fresh->dataChunkSizePosition(), 40);
    EXPECT_EQ(fresh->fileChunkSizePosition(), 4);
    EXPECT_EQ(fresh->sampleCountPosition(), 22);
    EXPECT_EQ(fresh->audioDataPosition(), 44);
}

TEST(VLWritingFileTest, RenameMovesTheCacheEntry)
{
    const QString dir = ZarvoTest::makeTempDir();
    std::vector<QStringList> moves;
    VLWritingFile::setWaveformCacheEntryMover(
        [&](const QString &from, const QString &to) { moves.push_back({from, to}); });
    auto f = VLWritingFile::writingFileWithPath(dir + "/a.wav");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->setPath(dir + "/b.wav"));
    EXPECT_EQ(f->path(), dir + "/b.wav");
    EXPECT_TRUE(VLFile::existsAtPath(dir + "/b.wav"));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], QStringList({dir + "/a.wav", dir + "/b.wav"}));

    // A rename onto an existing file fails, leaves both files and moves no entry.
    ZarvoTest::writeFile(dir + "/taken.wav", "other");
    VLError e;
    EXPECT_FALSE(f->setPath(dir + "/taken.wav", &e));
    EXPECT_FALSE(e.isNull());
    EXPECT_EQ(f->path(), dir + "/b.wav");
    EXPECT_EQ(ZarvoTest::readFile(dir + "/taken.wav"), QByteArray("other"));
    EXPECT_EQ(moves.size(), 1u);

    VLWritingFile::setWaveformCacheEntryMover(nullptr);
    EXPECT_TRUE(f->setPath(dir + "/c.wav"));
    EXPECT_EQ(moves.size(), 1u);

    // VLAudioFileInit installs the cache's hook once per process: put it back for the
    // tests that follow in this process.
    VLWritingFile::setWaveformCacheEntryMover(&VLWaveformCache::moveEntry);
}

TEST(VLWritingFileTest, TypeAndCreatorCodes)
{
    const QString dir = ZarvoTest::makeTempDir();
    auto f = VLWritingFile::writingFileWithPath(dir + "/a.aif");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->writeCreatorAndFileType(VLFourCC("AIFF")));
    // File systems without extended attributes keep no codes, and that is no failure.
    if (VLFile::typeCodeAtPath(f->path()) != 0) {
        EXPECT_EQ(VLFile::typeCodeAtPath(f->path()), VLFourCC("AIFF"));
        EXPECT_EQ(VLFile::creatorCodeAtPath(f->path()), VLApplication::sharedApplication()->creatorCode());
    }
}

// A file written through the descriptor that made it answers its length without asking the file
// system: it must still be the length the file system gives, whatever the writes, and ask again
// once the file is where others can write it.
TEST(VLWritingFileTest, AFileMadeHereKnowsItsLengthAsTheFileSystemDoes)
{
    const QString dir = ZarvoTest::makeTempDir();
    std::vector<int> descriptors;
    const QStringList paths = VLFile::uniqueFilesInDirectory(dir, QString(), {"00", "01"}, nullptr, &descriptors);
    ASSERT_EQ(paths.size(), 2);
    ASSERT_EQ(descriptors.size(), 2u);
    auto f = VLWritingFile::writingFileWithDescriptor(descriptors[0], paths[0]);
    auto other = VLWritingFile::writingFileWithDescriptor(descriptors[1], paths[1]);
    const auto onDisk = [&] { return VLFile::lengthOfFileAtPath(f->path()); };
    EXPECT_EQ(f->length(), 0);
    ASSERT_TRUE(f->writeData("RIFF----WAVE"));
    EXPECT_EQ(f->length(), onDisk());
    ASSERT_TRUE(f->writeDataPieces({QByteArrayView("fmt "), QByteArrayView("12345678")}));
    EXPECT_EQ(f->length(), onDisk());
    // A write inside the file leaves its length, one past the end grows it over the gap.
    ASSERT_TRUE(f->writeIntValue(7, 4));
    EXPECT_EQ(f->length(), onDisk());
    ASSERT_TRUE(f->writeBufferToPosition("x", 1, 100));
    EXPECT_EQ(f->length(), 101);
    EXPECT_EQ(f->length(), onDisk());
    ASSERT_TRUE(f->setLength(50));
    EXPECT_EQ(f->length(), onDisk());
    ASSERT_TRUE(f->moveToEnd());
    EXPECT_EQ(f->position(), 50);
    EXPECT_EQ(other->length(), 0);

    // Renamed, it asks the file system: another writer may add to it there.
    ASSERT_TRUE(f->setPath(dir + "/placed.wav"));
    {
        QFile outside(dir + "/placed.wav");
        ASSERT_TRUE(outside.open(QIODevice::Append));
        outside.write("more");
    }
    EXPECT_EQ(f->length(), 54);
}

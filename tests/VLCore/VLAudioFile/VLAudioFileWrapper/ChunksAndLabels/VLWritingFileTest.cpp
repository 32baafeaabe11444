#include "VLWritingFile.h"

#include "VLApplication.h"
#include "VLBase.h"
#include "VLWaveformCache.h"
#include "ZarvoTest.h"

#include <gtest/gtest.h>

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

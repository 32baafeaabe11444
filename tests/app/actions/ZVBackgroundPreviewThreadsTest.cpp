// The editors' background previews: work off the main thread, results announced on it,
// only for the latest values; work that a later request made useless is skipped, and an
// editor that goes away while its work runs hears nothing.
#include "EntryFixtures.h"
#include "VLAudioFile.h"
#include "VLThreads.h"
#include "ZVBackgroundPreview.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Lets the work through once opened.
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Runs what the worker posted to main until `done` holds (events, not a clock; the
// deadline only ends a hang).
bool serveMainUntil(const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        VLMainThread::processPosted();
    }
    return done();
}

class BackgroundPreviewThreadsTest : public ::testing::Test {
protected:
    // The previews' queue, as the workspace makes it.
    ZVBackgroundPreview::Queue queue;
    std::shared_ptr<VLAudioFile> file = VLAudioFile::audioFile();
};

} // namespace

TEST_F(BackgroundPreviewThreadsTest, WorksElsewhereAndAnswersOnMain)
{
    ASSERT_TRUE(file->copy());
    ZVBackgroundPreview preview;
    std::atomic<bool> computedOffMain{false};
    bool readyOnMain = false;
    int readies = 0;
    const auto first = preview.resultFor(
        *file, {1},
        [&](VLAudioFile &) {
            computedOffMain = !VLMainThread::isMainThread();
            return QVariantList{42};
        },
        [&] {
            readyOnMain = VLMainThread::isMainThread();
            ++readies;
        });
    EXPECT_FALSE(first);
    EXPECT_TRUE(preview.isBusy());
    // Asking again while it runs starts nothing more.
    EXPECT_FALSE(preview.resultFor(*file, {1}, [](VLAudioFile &) { return QVariantList{-1}; }, {}));
    ASSERT_TRUE(serveMainUntil([&] { return !preview.isBusy(); }));
    EXPECT_TRUE(computedOffMain);
    EXPECT_TRUE(readyOnMain);
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(preview.resultFor(*file, {1}, {}, {}), QVariantList{42});
}

TEST_F(BackgroundPreviewThreadsTest, OnlyTheLatestValuesAreWorkedOutAndAnnounced)
{
    ZVBackgroundPreview preview;
    Gate gate, started;
    std::atomic<int> computed{0};
    int readies = 0;
    auto compute = [&](int value) {
        return [&, value](VLAudioFile &) {
            if (value == 0) {
                started.open();
                gate.pass();
            }
            ++computed;
            return QVariantList{value * 10};
        };
    };
    EXPECT_FALSE(preview.resultFor(*file, {0}, compute(0), [&] { ++readies; }));
    // The others come while the first runs.
    started.pass();
    for (int value = 1; value < 20; ++value)
        EXPECT_FALSE(preview.resultFor(*file, {value}, compute(value), [&] { ++readies; }));
    gate.open();
    ASSERT_TRUE(serveMainUntil([&] { return !preview.isBusy(); }));
    // The first was running when the others came; of those only the last is worked out.
    EXPECT_EQ(computed.load(), 2);
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(preview.resultFor(*file, {19}, {}, {}), QVariantList{190});
}

TEST_F(BackgroundPreviewThreadsTest, AnEditorGoneMeanwhileHearsNothing)
{
    Gate gate, entered;
    std::atomic<bool> finished{false};
    bool heard = false;
    {
        ZVBackgroundPreview preview;
        preview.resultFor(
            *file, {7},
            [&](VLAudioFile &) {
                entered.open();
                gate.pass();
                finished = true;
                return QVariantList{7};
            },
            [&] { heard = true; });
        // Gone while its work runs.
        entered.pass();
    }
    gate.open();
    ASSERT_TRUE(serveMainUntil([&] { return finished.load(); }));
    // Whatever was posted has run by now.
    VLMainThread::processPosted();
    QCoreApplication::processEvents();
    EXPECT_FALSE(heard);
}

// The same model, path, length and rate after the file was saved over in place (a fade,
// say): the result of the old contents must not be shown for the new ones.
TEST_F(BackgroundPreviewThreadsTest, AFileSavedInPlaceIsWorkedOutAgain)
{
    const QString dir = ZarvoTest::makeTempDir(QStringLiteral("preview-stamp"));
    const QString path = QDir(dir).filePath(QStringLiteral("pad.wav"));
    const auto write = [&path](char fill) {
        QByteArray bytes = EntryFixtures::wavBytes(1, 44100, 100);
        bytes.replace(44, 200, QByteArray(200, fill));
        // Saved as the actions save: a new file renamed over the old name.
        QSaveFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        EXPECT_TRUE(f.commit());
    };
    write(0);
    const auto model = VLAudioFile::createWithPath(path);
    ASSERT_TRUE(model);
    ZVBackgroundPreview preview;
    int computed = 0;
    const auto compute = [&computed](VLAudioFile &) { return QVariantList{++computed}; };
    EXPECT_FALSE(preview.resultFor(*model, {1}, compute, {}));
    ASSERT_TRUE(serveMainUntil([&] { return !preview.isBusy(); }));
    EXPECT_EQ(preview.resultFor(*model, {1}, compute, {}), QVariantList{1});

    write(0x10);
    EXPECT_FALSE(preview.resultFor(*model, {1}, compute, {})) << "the old contents' result";
    ASSERT_TRUE(serveMainUntil([&] { return !preview.isBusy(); }));
    EXPECT_EQ(preview.resultFor(*model, {1}, compute, {}), QVariantList{2});
}

/*
 * Runs the remote control against recorded key events instead of a real receiver. A backend
 * supplies two functions: one finds the device node in a temporary sysfs tree, the other opens it
 * as a replayed recording wrapped in a spy that counts opens, grabs and closes. The tests turn the
 * event loop by hand and compare the calls a recording delegate collected. Constructing the remote
 * opens and grabs the receiver, while start() is what lets presses through. The last test runs the
 * command line tool on the same kind of recordings.
 */
#include "FakeSysfs.h"
#include "VLApplicationLog.h"
#include "VLRemoteControl.h"
#include "ZarvoTest.h"
#include "remote/Recording.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

using namespace platform::remote;

namespace {

QString fixture(const char *name)
{
    return ZarvoTest::sourcePath(QStringLiteral("tests/fixtures/remote/") + QLatin1String(name));
}

// What happened to the sources a remote control opened.
struct SpyState {
    int opened = 0;
    int destroyed = 0;
    int ungrabs = 0;
    bool grabbed = false;
    bool refuseGrab = false;
    bool failReads = false;
    // Not owned: it points into the source the remote control currently holds and is null once
    // that source is destroyed, so it may be fed only while the remote is enabled.
    RecordingSource *last = nullptr;
};

// Passes everything on to a recording and notes what the remote control does with it. The state is
// shared with the fixture, so the counts can still be read after the remote has destroyed the
// source.
class SpySource : public EventSource {
public:
    SpySource(std::unique_ptr<RecordingSource> inner, std::shared_ptr<SpyState> state)
        : m_inner(std::move(inner)), m_state(std::move(state))
    {
        ++m_state->opened;
        m_state->last = m_inner.get();
        // Set before the remote control gets the source, so that even its first grab is refused.
        m_inner->setGrabRefused(m_state->refuseGrab);
    }
    ~SpySource() override
    {
        ++m_state->destroyed;
        m_state->last = nullptr;
    }
    int fd() const override { return m_inner->fd(); }
    bool hasKey(uint16_t code) const override { return m_inner->hasKey(code); }
    // Stores the result and returns it, so the flag stays false when the grab is refused.
    bool grab() override { return m_state->grabbed = m_inner->grab(); }
    void ungrab() override
    {
        // Counts only the release of a grab that was really held. An ungrab after a refused grab,
        // or a second one in a row, leaves the count as it was.
        if (m_state->grabbed)
            ++m_state->ungrabs;
        m_state->grabbed = false;
        m_inner->ungrab();
    }
    ReadStatus next(Event &event, bool sync) override
    {
        // Looked at on every read, so a test can make a source fail after it was opened and
        // grabbed normally.
        return m_state->failReads ? ReadStatus::Failed : m_inner->next(event, sync);
    }

private:
    std::unique_ptr<RecordingSource> m_inner;
    std::shared_ptr<SpyState> m_state;
};

class Recorder : public VLRemoteControlDelegate {
public:
    QStringList calls;
    std::function<void(VLRemoteControl *)> onCall;
    void note(const char *call, VLRemoteControl *remote)
    {
        // Noted before the hook runs, so the press is recorded even if the hook disables the
        // remote.
        calls.append(QLatin1String(call));
        if (onCall)
            onCall(remote);
    }
    void menuClicked(VLRemoteControl *r) override { note("menu", r); }
    void playClicked(VLRemoteControl *r) override { note("play", r); }
    void nextClicked(VLRemoteControl *r) override { note("next", r); }
    void previousClicked(VLRemoteControl *r) override { note("previous", r); }
    void volumeUpClicked(VLRemoteControl *r) override { note("volumeUp", r); }
    void volumeDownClicked(VLRemoteControl *r) override { note("volumeDown", r); }
};

// The event loop's turns until nothing more arrives; readable descriptors are served at
// once, so no waiting is involved.
void turnEventLoop()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

class RemoteControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = ZarvoTest::makeTempDir();
        // Two input devices, of which only event1 belongs to a remote receiver, so finding the
        // right one takes more than picking the first.
        RemoteTest::makeSysfs(m_root, {{QStringLiteral("event0"), QStringLiteral("hid")},
                                       {QStringLiteral("event1"), QStringLiteral("rc")}});
        ASSERT_TRUE(VLApplicationLog::create());
    }
    void TearDown() override { VLApplicationLog::dispose(); }

    // Each open creates a fresh source from its own copy of the recording, so a remote that is
    // enabled again replays it from the start. The spy state is looked up at that moment too, so a
    // test may replace m_spy before it builds a remote.
    VLRemoteControl::Backend backend(const Recording &recording)
    {
        const QString root = m_root;
        return VLRemoteControl::Backend{
            [root] { return findReceiver(root + QStringLiteral("/sys"), root + QStringLiteral("/dev")); },
            [this, recording](const QString &node, QString *error) -> std::unique_ptr<EventSource> {
                m_nodes.append(node);
                auto source = RecordingSource::create(recording, error);
                if (!source)
                    return nullptr;
                return std::make_unique<SpySource>(std::move(source), m_spy);
            }};
    }
    VLRemoteControl::Backend backend(const char *name)
    {
        const std::optional<Recording> recording = readRecording(fixture(name));
        // A fatal assertion needs a function that returns void, so this one carries on with an
        // empty recording after reporting the failure.
        EXPECT_TRUE(recording);
        return backend(recording.value_or(Recording{}));
    }
    static QString log() { return QString::fromUtf8(ZarvoTest::readFile(VLApplicationLog::logFilePath())); }

    QString m_root;
    QStringList m_nodes;
    std::shared_ptr<SpyState> m_spy = std::make_shared<SpyState>();
};

TEST_F(RemoteControlTest, EachPressIsOneCallToTheDelegate)
{
    struct Row {
        const char *recording;
        QStringList calls;
    };
    const Row rows[] = {
        // Released and auto-repeated: still one press; OK is no button of ours.
        {"play.evemu", {QStringLiteral("play")}},
        {"buttons.evemu",
         {QStringLiteral("menu"), QStringLiteral("play"), QStringLiteral("next"), QStringLiteral("previous"),
          QStringLiteral("volumeUp"), QStringLiteral("volumeDown"), QStringLiteral("play")}},
        // Menu went down while events were dropped: found in the resync, one press.
        {"dropped.evemu", {QStringLiteral("next"), QStringLiteral("menu"), QStringLiteral("play")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.recording);
        // Built inside the loop so that it is destroyed at the end of each row; the three
        // destroyed sources and the released grab checked below depend on that.
        VLRemoteControl remote(backend(row.recording));
        ASSERT_TRUE(remote.enabled());
        EXPECT_TRUE(m_spy->grabbed);
        Recorder recorder;
        remote.setDelegate(&recorder);
        turnEventLoop();
        EXPECT_TRUE(recorder.calls.isEmpty()) << "enabling alone delivers nothing";
        remote.start();
        turnEventLoop();
        EXPECT_EQ(recorder.calls, row.calls);
    }
    EXPECT_EQ(m_nodes.size(), 3);
    EXPECT_EQ(m_nodes.value(0), m_root + QStringLiteral("/dev/input/event1")) << "the receiver, not the keyboard";
    EXPECT_EQ(m_spy->destroyed, 3);
    EXPECT_FALSE(m_spy->grabbed) << "ending the remote control lets the receiver go";
}

TEST_F(RemoteControlTest, StopHoldsPressesUntilTheNextStart)
{
    VLRemoteControl remote(backend("play.evemu"));
    Recorder recorder;
    remote.setDelegate(&recorder);
    remote.start();
    turnEventLoop();
    remote.stop();
    ASSERT_TRUE(m_spy->last);
    // Fed while the remote is stopped: the press must wait in the source, neither delivered nor
    // lost, until the next start().
    m_spy->last->feed({{EV_KEY, KEY_VOLUMEUP, 1}, {EV_SYN, SYN_REPORT, 0}});
    turnEventLoop();
    EXPECT_EQ(recorder.calls, QStringList{QStringLiteral("play")});
    remote.start();
    turnEventLoop();
    EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("play"), QStringLiteral("volumeUp")}));

    // A delegate that answers none of the buttons gets nothing; events are still read.
    VLRemoteControlDelegate silent;
    remote.setDelegate(&silent);
    m_spy->last->feed({{EV_KEY, KEY_MENU, 1}});
    turnEventLoop();
    remote.setDelegate(&recorder);
    m_spy->last->feed({{EV_KEY, KEY_NEXTSONG, 1}});
    turnEventLoop();
    EXPECT_EQ(recorder.calls.last(), QStringLiteral("next"));
    // Three calls and not four: the menu press was read and dropped while the silent delegate was
    // set, so it does not turn up later for the recorder.
    EXPECT_EQ(recorder.calls.size(), 3);
}

TEST_F(RemoteControlTest, AFailedSetUpHoldsNothingAndSaysWhy)
{
    // A receiver with keys, but none that the remote control uses, so it opens and grabs normally
    // and fails at the last step of the set-up.
    Recording noButtons;
    noButtons.keys.set(KEY_OK);
    noButtons.keys.set(KEY_1);
    const std::optional<Recording> play = readRecording(fixture("play.evemu"));
    ASSERT_TRUE(play);
    struct Row {
        const char *what;
        // A function and not a finished backend, because the loop replaces m_spy first. The
        // refused grab is then set on the row's own state.
        std::function<VLRemoteControl::Backend()> make;
        QString warning;
        int opened;
        int ungrabs;
    };
    const QString node = m_root + QStringLiteral("/dev/input/event1");
    // The last two numbers show how far the set-up got. Without a receiver nothing is opened (0,
    // 0), a refused grab opens the source but has nothing to release (1, 0), and missing buttons
    // are noticed after the grab, which must be undone (1, 1).
    const Row rows[] = {
        {"no receiver",
         [&] {
             auto b = backend(*play);
             b.find = [] { return findReceiver(QStringLiteral("/nonexistent")); };
             return b;
         },
         QStringLiteral("Finding the remote receiver failed"), 0, 0},
        {"the node is a regular file",
         [&] {
             auto b = backend(*play);
             // Uses the real opener on the tree's node. That is an ordinary file, so the device
             // ioctl fails with the system's text for it, and no spy is ever created.
             b.open = [](const QString &n, QString *error) { return openDevice(n, error); };
             return b;
         },
         QStringLiteral("Creating the plugin for the remote failed: %1: Inappropriate ioctl for device").arg(node), 0,
         0},
        {"another process holds the receiver",
         [&] {
             m_spy->refuseGrab = true;
             return backend(*play);
         },
         QStringLiteral("Attempting to sieze the remote failed: %1").arg(node), 1, 0},
        {"a receiver without any of the buttons", [&] { return backend(noButtons); },
         QStringLiteral("Retrieving the remote interface elements failed: %1").arg(node), 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        m_spy = std::make_shared<SpyState>();
        VLRemoteControl remote(row.make());
        EXPECT_FALSE(remote.enabled());
        EXPECT_EQ(m_spy->opened, row.opened);
        EXPECT_EQ(m_spy->destroyed, row.opened) << "nothing kept open";
        EXPECT_EQ(m_spy->ungrabs, row.ungrabs);
        EXPECT_FALSE(m_spy->grabbed);
        remote.start(); // nothing to start
        remote.stop();
        EXPECT_TRUE(log().contains(QStringLiteral("VLRemoteControl")));
        EXPECT_TRUE(log().contains(row.warning)) << log().toStdString();
    }
}

TEST_F(RemoteControlTest, EnablingAndDisablingTwiceActOnce)
{
    VLRemoteControl remote(backend("play.evemu"));
    remote.setEnabled(true);
    // The constructor has already enabled the remote, so enabling it again must not open a second
    // source.
    EXPECT_EQ(m_spy->opened, 1);
    remote.setEnabled(false);
    remote.setEnabled(false);
    EXPECT_FALSE(remote.enabled());
    EXPECT_EQ(m_spy->destroyed, 1);
    EXPECT_EQ(m_spy->ungrabs, 1);
    remote.start();
    turnEventLoop();
    // A start() while disabled must do no harm, and enabling afterwards opens and grabs a new
    // source.
    remote.setEnabled(true);
    EXPECT_EQ(m_spy->opened, 2);
    EXPECT_TRUE(m_spy->grabbed);
}

TEST_F(RemoteControlTest, TheDelegateMayDisableTheRemoteWhileItTakesAPress)
{
    VLRemoteControl remote(backend("buttons.evemu"));
    Recorder recorder;
    // Disabling destroys the source while the remote is still delivering a press read from it. The
    // recording holds seven presses, and the six after the first must not arrive.
    recorder.onCall = [](VLRemoteControl *r) { r->setEnabled(false); };
    remote.setDelegate(&recorder);
    remote.start();
    turnEventLoop();
    EXPECT_EQ(recorder.calls, QStringList{QStringLiteral("menu")});
    EXPECT_FALSE(remote.enabled());
    EXPECT_EQ(m_spy->destroyed, 1);
}

TEST_F(RemoteControlTest, AReceiverThatFailsIsLetGo)
{
    VLRemoteControl remote(backend("play.evemu"));
    Recorder recorder;
    remote.setDelegate(&recorder);
    // Set after the constructor, so opening and grabbing succeed and the first read after start()
    // is what fails. The remote then disables itself and releases its grab once.
    m_spy->failReads = true;
    remote.start();
    turnEventLoop();
    EXPECT_TRUE(recorder.calls.isEmpty());
    EXPECT_FALSE(remote.enabled());
    EXPECT_EQ(m_spy->ungrabs, 1);
    EXPECT_TRUE(log().contains(QStringLiteral("Reading the remote failed")));
}

TEST_F(RemoteControlTest, QuittingDisablesIt)
{
    // Nothing else of these libraries watches the quit.
    VLRemoteControl remote(backend("play.evemu"));
    ASSERT_TRUE(remote.enabled());
    // Emits the signal by name without ending the test's application. The direct connection runs
    // the call before returning, so the checks need no turn of the event loop.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(remote.enabled());
    EXPECT_FALSE(m_spy->grabbed);
}

TEST(ZarvoRemoteTest, PrintsARecordingsCalls)
{
    const QString tool = ZarvoTest::builtPath("zarvo-remote");
    const ZarvoTest::ProcessResult played = ZarvoTest::run(tool, {fixture("dropped.evemu")});
    EXPECT_EQ(played.exitCode, 0) << played.err.toStdString();
    // The same three presses, in the same order, that the delegate test expects from this
    // recording.
    EXPECT_EQ(played.out, "nextClicked\nmenuClicked\nplayClicked\n");

    const QString garbage = ZarvoTest::makeTempDir() + QStringLiteral("/garbage.evemu");
    // An event line with a time and two numbers lacks its value, so the tool must name the line
    // and print no calls.
    ZarvoTest::writeFile(garbage, "E: 0.1 1 2\n");
    const ZarvoTest::ProcessResult refused = ZarvoTest::run(tool, {garbage});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("line 1: an event needs")) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty());

    // A bad argument gives exit code 2, distinct from the 1 for an unreadable recording.
    EXPECT_EQ(ZarvoTest::run(tool, {QStringLiteral("--for"), QStringLiteral("x")}).exitCode, 2);
}

} // namespace

/*
 * Tests the parser for evemu recordings and the event source that plays them back. The good
 * fixtures are parsed and printed as text, which must equal what a Python script reads from the
 * same files through evemu's library. Bad input must be refused with an exact message. The
 * playback tests turn a recording into a RecordingSource and read it with next(), in normal mode
 * until a drop is reported and then in sync mode for the key changes that were missed. drain()
 * does the repeated reading for them.
 */
#include "ZarvoTest.h"
#include "remote/Recording.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

using namespace platform::remote;

namespace {

QString fixture(const char *name)
{
    return ZarvoTest::sourcePath(QStringLiteral("tests/fixtures/remote/") + QLatin1String(name));
}

// What evemu's own library reads in a recording, in the oracle script's lines.
std::string evemuReads(const QString &path)
{
    // The script is handed to Python as text, with the recording's path as its argument. A failed
    // run is reported here along with the script's error output.
    const QByteArray script = ZarvoTest::readFile(ZarvoTest::sourcePath(QStringLiteral("tests/platform/remote/evemu_oracle.py")));
    const ZarvoTest::ProcessResult r = ZarvoTest::python(QString::fromUtf8(script), {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out.toStdString();
}

// Prints a recording in the oracle's format: the name, the set key codes in ascending decimal
// order, then one line for each event. The two readings are compared as whole text, so a
// difference in order, spacing or the closing newline fails too.
std::string ourReading(const Recording &recording)
{
    QStringList lines{QStringLiteral("name ") + recording.name};
    QStringList keys;
    for (size_t code = 0; code < recording.keys.size(); ++code) {
        if (recording.keys.test(code))
            keys.append(QString::number(code));
    }
    lines.append(QStringLiteral("keys ") + keys.join(QLatin1Char(' ')));
    for (const RecordedEvent &e : recording.events)
        lines.append(QStringLiteral("event %1 %2 %3 %4").arg(e.event.type).arg(e.event.code).arg(e.event.value).arg(e.microseconds));
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString();
}

// The library counts as missing only when neither of the two install paths has it.
bool evemuLibraryMissing()
{
    return !QFileInfo::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/libevemu.so.3"))
           && !QFileInfo::exists(QStringLiteral("/usr/lib/libevemu.so.3"));
}

TEST(RecordingTest, ReadsTheRecordingsAsEvemuDoes)
{
    // This has to come before the first evemuReads call, which needs both Python and the library.
    ZARVO_REQUIRE_ORACLE(ZarvoTest::missingPrograms({QStringLiteral("/usr/bin/python3")})
                         + (evemuLibraryMissing() ? "libevemu.so.3 (evemu-tools)" : ""));
    for (const char *name : {"play.evemu", "buttons.evemu", "dropped.evemu"}) {
        SCOPED_TRACE(name);
        QString error;
        const std::optional<Recording> recording = readRecording(fixture(name), &error);
        ASSERT_TRUE(recording) << error.toStdString();
        EXPECT_EQ(ourReading(*recording), evemuReads(fixture(name)));
    }
}

TEST(RecordingTest, RefusesWhatIsNotARecordingNamingTheLine)
{
    struct Row {
        const char *text;
        const char *error;
    };
    const Row rows[] = {
        {"N: x\nE: 0.000001 0001 00a4\n", "line 2: an event needs a time, a type, a code and a value"},
        {"E: 1 0001 00a4 1\n", "line 1: not a time: 1"},
        {"E: 0.1000000 0001 00a4 1\n", "line 1: not a time: 0.1000000"},
        {"E: -1.000000 0001 00a4 1\n", "line 1: not a time: -1.000000"},
        {"E: 0.000001 10000 00a4 1\n", "line 1: not a type and code"},
        {"E: 0.000001 0001 -0a4 1\n", "line 1: not a type and code"},
        {"E: 0.000001 0001 00a4 99999999999\n", "line 1: not a value: 99999999999"},
        {"# c\nB: 01 00 00\n", "line 2: a bits line needs a type and eight bytes"},
        {"B: 20 00 00 00 00 00 00 00 00\n", "line 1: no event type 20"},
        {"B: 01 00 00 00 00 00 00 00 zz\n", "line 1: not a byte: zz"},
        {"X: what\n", "line 1: not a line of an evemu recording"},
        {"hello\n", "line 1: not a line of an evemu recording"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QString error;
        EXPECT_FALSE(parseRecording(row.text, &error));
        EXPECT_EQ(error, QLatin1String(row.error));
    }
    // A thirteenth line of key bits would run past the last key.
    QByteArray tooMany;
    // A bits line carries eight bytes, or 64 keys, so twelve lines fill the 768 key codes of the
    // kernel header and the thirteenth must be refused.
    for (int i = 0; i < 13; ++i)
        tooMany += "B: 01 ff ff ff ff ff ff ff ff\n";
    QString error;
    EXPECT_FALSE(parseRecording(tooMany, &error));
    EXPECT_EQ(error, QStringLiteral("line 13: too many bits lines"));
    // The length limit also holds for a last line that has no newline.
    EXPECT_FALSE(parseRecording(QByteArray(5000, 'N'), &error));
    EXPECT_EQ(error, QStringLiteral("line 1: longer than 4096 bytes"));
    EXPECT_FALSE(readRecording(fixture("absent.evemu"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// Stops at the first status other than Event and does not say which it was. When that status is
// Dropped, this call has already consumed it, and the caller can go straight on in sync mode.
std::vector<Event> drain(EventSource &source, bool sync)
{
    std::vector<Event> events;
    Event e;
    while (source.next(e, sync) == ReadStatus::Event)
        events.push_back(e);
    return events;
}

TEST(RecordingTest, PlaysItsEventsThroughThePipeInOrder)
{
    const std::optional<Recording> recording = readRecording(fixture("buttons.evemu"));
    ASSERT_TRUE(recording);
    auto source = RecordingSource::create(*recording);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->hasKey(KEY_PLAYPAUSE));
    EXPECT_FALSE(source->hasKey(KEY_A));
    // This code lies far beyond the last key, so the answer must be a plain false and not a lookup
    // outside the key set.
    EXPECT_FALSE(source->hasKey(0xffff));
    std::vector<Event> expected;
    for (const RecordedEvent &e : recording->events)
        expected.push_back(e.event);
    EXPECT_EQ(drain(*source, false), expected);

    // More than the pipe holds at once: fed as it is read.
    std::vector<Event> many;
    // The running value makes each event different, so a lost, repeated or swapped event shows in
    // the comparison.
    for (int i = 0; i < 20000; ++i)
        many.push_back(Event{EV_MSC, MSC_SCAN, i});
    source->feed(many);
    EXPECT_EQ(drain(*source, false), many);
}

TEST(RecordingTest, AfterADropTheKeyStateChangeComesInSyncMode)
{
    const std::optional<Recording> recording = readRecording(fixture("dropped.evemu"));
    ASSERT_TRUE(recording);
    auto source = RecordingSource::create(*recording);
    ASSERT_TRUE(source);
    const std::vector<Event> before{{EV_MSC, MSC_SCAN, -2146499556}, {EV_KEY, KEY_NEXTSONG, 1}, {EV_SYN, SYN_REPORT, 0}};
    Event e;
    for (const Event &expected : before) {
        ASSERT_EQ(source->next(e, false), ReadStatus::Event);
        EXPECT_EQ(e, expected);
    }
    // After the drop, sync mode gives the difference between the key state before and after it.
    // NEXTSONG was down and is now up, MENU is now down, and a SYN_REPORT closes the changes.
    // Again then means that nothing is left to synchronise, and normal reading resumes with the
    // event after the dropped part.
    ASSERT_EQ(source->next(e, false), ReadStatus::Dropped);
    EXPECT_EQ(drain(*source, true),
              (std::vector<Event>{{EV_KEY, KEY_MENU, 1}, {EV_KEY, KEY_NEXTSONG, 0}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_EQ(source->next(e, true), ReadStatus::Again);
    ASSERT_EQ(source->next(e, false), ReadStatus::Event);
    EXPECT_EQ(e, (Event{EV_KEY, KEY_MENU, 0}));

    // Reading on in the middle of a resync skips its rest, as libevdev does; the next
    // drop then changes only what changed since.
    source->feed({{EV_SYN, SYN_DROPPED, 0}, {EV_KEY, KEY_MENU, 1}, {EV_KEY, KEY_PLAY, 1}, {EV_SYN, SYN_REPORT, 0},
                  {EV_KEY, KEY_OK, 1}, {EV_SYN, SYN_REPORT, 0},
                  {EV_SYN, SYN_DROPPED, 0}, {EV_KEY, KEY_PLAY, 0}, {EV_SYN, SYN_REPORT, 0}});
    drain(*source, false); // up to the first drop
    // Takes only the first change of the resync and leaves the press of PLAY unread.
    ASSERT_EQ(source->next(e, true), ReadStatus::Event);
    EXPECT_EQ(e, (Event{EV_KEY, KEY_MENU, 1}));
    // The read after these two is the second drop.
    EXPECT_EQ(drain(*source, false), (std::vector<Event>{{EV_KEY, KEY_OK, 1}, {EV_SYN, SYN_REPORT, 0}}));
    // PLAY counts as down since the first drop although its press was never delivered, so its
    // release is the one change to report. MENU and OK are not repeated.
    EXPECT_EQ(drain(*source, true), (std::vector<Event>{{EV_KEY, KEY_PLAY, 0}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST(RecordingTest, AGrabCanBeRefusedAsWhenAnotherProcessHoldsTheDevice)
{
    auto source = RecordingSource::create(Recording{});
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->grab());
    EXPECT_TRUE(source->isGrabbed());
    source->ungrab();
    // The grab was given back first, so the last check shows that a refused grab does not leave
    // the source marked as grabbed.
    source->setGrabRefused(true);
    EXPECT_FALSE(source->grab());
    EXPECT_FALSE(source->isGrabbed());
}

} // namespace

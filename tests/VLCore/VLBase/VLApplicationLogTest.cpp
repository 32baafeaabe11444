/*
 * Exercises the application log by driving its static interface and judging the text that ends up
 * on disk or in Qt's message handler. The log's state is shared by the whole process, so the
 * fixture resets settings and folder around each test. A test that reads the file follows a fixed
 * order: settings, create, log calls, dispose, then reading. Small helpers split the file into
 * lines, recognise the start of a record and collect what goes to the message handler. The last
 * tests repeat this with several threads writing at once.
 */
#include "VLApplicationLog.h"
#include "VLPaths.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Matches only the start of a record: date, time with milliseconds, a number in brackets and a
// space. Continuation lines of a long message are indented instead, so they don't match.
const QRegularExpression kLineStart(
    QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] )"));

// Splits on newlines and drops the empty piece after the final one, so the size equals the number
// of lines: "a\nb\n" gives two entries, and an empty file gives none.
QStringList linesOf(const QString &path)
{
    QStringList lines = QString::fromUtf8(ZarvoTest::readFile(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Collects what goes to qWarning while alive.
class WarningCapture {
public:
    // The list is static and outlives each capture, so it is emptied here before the handler
    // starts filling it again.
    WarningCapture()
    {
        s_captured.clear();
        // Qt takes a plain function pointer, so the lambda can't capture this; that is why the
        // list and its mutex are static. The message type is ignored, so messages of every
        // severity are collected.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            // Qt calls the handler on whichever thread logs, so appending needs the lock.
            std::lock_guard lock(s_mutex);
            s_captured << m;
        });
    }
    // Puts back the handler found at construction. Nested captures would have to end in reverse
    // order, and they would share one list.
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    QStringList captured() const
    {
        std::lock_guard lock(s_mutex);
        return s_captured;
    }

private:
    QtMessageHandler m_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline QStringList s_captured;
};

// Brings the process-wide log back to a known state: closed, active, threshold Info, no rules, a
// cap of 4 MB and no files.
void resetLog()
{
    // Closing comes first, so that the folder isn't removed while the log still has its file open.
    VLApplicationLog::dispose();
    VLApplicationLog::setActive(true);
    VLApplicationLog::setThreshold(VLLogLevel::Info);
    VLApplicationLog::setRules({});
    VLApplicationLog::setMaximumSize(4 * 1024 * 1024);
    // Removes the whole folder, which also takes the rotated ".1" file with it.
    QDir(QFileInfo(VLApplicationLog::logFilePath()).absolutePath()).removeRecursively();
}

// Resets after a test as well as before it, so that rules and caps don't leak into other tests in
// the same process.
class VLApplicationLogTest : public ::testing::Test {
protected:
    void SetUp() override { resetLog(); }
    void TearDown() override { resetLog(); }
    QString path() const { return VLApplicationLog::logFilePath(); }
};

TEST_F(VLApplicationLogTest, CreateOpensTheFileUnderStateHomeAndWritesContext)
{
    EXPECT_EQ(path(), qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Velmora/Zarvo.log"));
    EXPECT_TRUE(path().startsWith(ZarvoTest::home()));
    // The folder must be absent here, otherwise the test wouldn't show that create makes it.
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(path()).absolutePath()));

    ASSERT_TRUE(VLApplicationLog::create());
    EXPECT_TRUE(VLApplicationLog::isOpen());
    int sender = 0;
    // Must stay directly above the macro call: the record carries the source line of that call,
    // and the expected text is built from this number.
    const int line = __LINE__ + 1;
    VL_LOG_INFO("Writing", &sender, QStringLiteral("beginWrite"));
    VL_LOG_WARNING(QStringLiteral("HDSupport"), nullptr, QStringLiteral("sending request failed"));
    // Calls log without the macro and with an empty context, which must come out as "ERROR -:
    // bare".
    VLApplicationLog::log(VLLogLevel::Error, VLApplicationLogContext{}, QStringLiteral("bare"));
    VLApplicationLog::dispose();
    EXPECT_FALSE(VLApplicationLog::isOpen());

    // Neither the group nor others may read the file.
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    const QStringList lines = linesOf(path());
    // Five lines: the opening marker, three records and the closing marker.
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('\n')).toStdString();
    for (const QString &l : lines)
        EXPECT_TRUE(kLineStart.match(l).hasMatch()) << l.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("---- log opened ----")));
    // The sender appears as its address in hexadecimal. The next record passes a null sender, and
    // there the address is left out.
    const QString expected = QStringLiteral("INFO Writing VLApplicationLogTest.cpp:%1 TestBody 0x%2: beginWrite")
                                 .arg(line)
                                 .arg(quintptr(&sender), 0, 16);
    EXPECT_TRUE(lines[1].endsWith(expected)) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" WARNING HDSupport VLApplicationLogTest.cpp:")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" TestBody: sending request failed"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("] ERROR -: bare"))) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("---- log closed ----")));

    // A second launch appends.
    ASSERT_TRUE(VLApplicationLog::create());
    VL_LOG_INFO("Writing", nullptr, QStringLiteral("second run"));
    VLApplicationLog::dispose();
    const QStringList again = linesOf(path());
    // Eight is the first run's five lines plus marker, record and marker, so the new record sits
    // at index 6.
    ASSERT_EQ(again.size(), 8);
    EXPECT_EQ(again.mid(0, 5), lines);
    EXPECT_TRUE(again[6].endsWith(QStringLiteral(": second run")));
}

TEST_F(VLApplicationLogTest, ThresholdsDecideWhatIsWritten)
{
    VLApplicationLog::setThreshold(VLLogLevel::Warning);
    VLApplicationLog::setThreshold(VLLogLevel::Debug, QStringLiteral("Writing"));
    VLApplicationLog::setThreshold(VLLogLevel::Off, QStringLiteral("Quiet"));
    VLApplicationLog::setThreshold(VLLogLevel::Trace, QStringLiteral("Dormant"));
    // The rule stays in the list but no longer counts, so Trace for this domain falls back to the
    // default of Warning.
    VLApplicationLog::setRuleActive(QStringLiteral("Dormant"), false);

    struct Case {
        VLLogLevel level;
        const char *domain;
        bool written;
    };
    const Case cases[] = {
        {VLLogLevel::Info, "Other", false},     // below the default threshold
        {VLLogLevel::Warning, "Other", true},
        {VLLogLevel::Error, "", true},          // no domain: the default threshold
        {VLLogLevel::Info, "", false},
        {VLLogLevel::Trace, "Writing", false},  // the rule's threshold
        {VLLogLevel::Debug, "Writing", true},
        {VLLogLevel::Info, "Writing", true},
        {VLLogLevel::Error, "Quiet", false},    // silenced
        {VLLogLevel::Trace, "Dormant", false},  // inactive rule: the default applies
        {VLLogLevel::Warning, "Dormant", true},
        {VLLogLevel::Info, "writing", false},   // domains are case-sensitive
    };
    ASSERT_TRUE(VLApplicationLog::create());
    int built = 0;
    // Counts how often the message argument is evaluated. Five of the eleven cases are written, so
    // the counter must end at 5.
    auto message = [&built](int i) {
        ++built;
        return QStringLiteral("case %1 end").arg(i);
    };
    int expectedBuilt = 0;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(VLApplicationLog::isLogging(c.level, QString::fromLatin1(c.domain)), c.written) << i;
        VL_LOG(c.level, c.domain, nullptr, message(i));
        expectedBuilt += c.written ? 1 : 0;
    }
    // The macro builds the message only for lines that are written.
    EXPECT_EQ(built, expectedBuilt);

    // Inactive: thresholds and rules are set aside, only warnings and errors remain.
    VLApplicationLog::setActive(false);
    EXPECT_FALSE(VLApplicationLog::isActive());
    VL_LOG_INFO("Writing", nullptr, QStringLiteral("inactive info"));
    // The rule that silences this domain is ignored while the log is inactive, so the warning must
    // reach the file.
    VL_LOG_WARNING("Quiet", nullptr, QStringLiteral("inactive warning"));
    VLApplicationLog::dispose();

    const QString text = QString::fromUtf8(ZarvoTest::readFile(path()));
    // The colon before and " end" after the number make the match exact; without them case 1 would
    // also be found in "case 10".
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(text.contains(QStringLiteral(": case %1 end\n").arg(i)), cases[i].written) << i;
    EXPECT_FALSE(text.contains(QStringLiteral("inactive info")));
    EXPECT_TRUE(text.contains(QStringLiteral("inactive warning")));
}

TEST_F(VLApplicationLogTest, RulesKeepTheirOrderAndOneEntryPerDomain)
{
    EXPECT_EQ(VLApplicationLog::defaultThreshold(), VLLogLevel::Info);
    VLApplicationLog::setThreshold(VLLogLevel::Debug, QStringLiteral("B"));
    VLApplicationLog::setThreshold(VLLogLevel::Error, QStringLiteral("A"));
    VLApplicationLog::setThreshold(VLLogLevel::Trace, QStringLiteral("B"));  // changes in place
    // Levels outside the enum are pulled to the nearest end: 99 reads back as Off here, and -3 as
    // Trace further down.
    VLApplicationLog::setThreshold(static_cast<VLLogLevel>(99), QStringLiteral("C"));
    using R = VLLogRule;
    EXPECT_EQ(VLApplicationLog::rules(),
              (std::vector<R>{{QStringLiteral("B"), VLLogLevel::Trace, true},
                              {QStringLiteral("A"), VLLogLevel::Error, true},
                              {QStringLiteral("C"), VLLogLevel::Off, true}}));
    VLApplicationLog::setRuleActive(QStringLiteral("A"), false);
    // The rule for A is inactive, so its Error gives way to the default Info.
    EXPECT_EQ(VLApplicationLog::threshold(QStringLiteral("A")), VLLogLevel::Info);
    EXPECT_EQ(VLApplicationLog::threshold(QStringLiteral("B")), VLLogLevel::Trace);
    VLApplicationLog::removeRule(QStringLiteral("B"));
    // Removing an unknown domain must change nothing: A and C remain.
    VLApplicationLog::removeRule(QStringLiteral("missing"));
    EXPECT_EQ(VLApplicationLog::threshold(QStringLiteral("B")), VLLogLevel::Info);
    ASSERT_EQ(VLApplicationLog::rules().size(), 2u);

    // Restoring saved rules: duplicates and rules without a domain are dropped.
    VLApplicationLog::setRules({{QStringLiteral("X"), VLLogLevel::Warning, true},
                                {QString(), VLLogLevel::Trace, true},
                                {QStringLiteral("X"), VLLogLevel::Trace, true},
                                {QStringLiteral("Y"), static_cast<VLLogLevel>(-3), false}});
    // The first of two duplicates wins, so X keeps Warning rather than the later Trace.
    EXPECT_EQ(VLApplicationLog::rules(),
              (std::vector<R>{{QStringLiteral("X"), VLLogLevel::Warning, true},
                              {QStringLiteral("Y"), VLLogLevel::Trace, false}}));
}

TEST_F(VLApplicationLogTest, RotatesOnceAtTheSizeCap)
{
    VLApplicationLog::setMaximumSize(4096);
    EXPECT_EQ(VLApplicationLog::maximumSize(), 4096);
    ASSERT_TRUE(VLApplicationLog::create());
    const QString filler(60, QLatin1Char('x'));
    constexpr int kCount = 300;  // about 40 KB: several rotations
    for (int i = 0; i < kCount; ++i)
        VL_LOG_INFO("Rotate", nullptr, QStringLiteral("line %1 %2").arg(i, 4, 10, QLatin1Char('0')).arg(filler));
    VLApplicationLog::dispose();

    const QString older = path() + QStringLiteral(".1");
    ASSERT_TRUE(QFileInfo::exists(older));
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral(".2")));
    EXPECT_LE(QFileInfo(path()).size(), 4096);
    EXPECT_LE(QFileInfo(older).size(), 4096);
    // Together with the cap this brackets the size: rotation must wait until the next line no
    // longer fits.
    EXPECT_GT(QFileInfo(older).size(), 3000);  // filled, not rotated early

    // Together the two files hold the newest lines, whole and in order, and end with
    // the last one written.
    QStringList lines = linesOf(older) + linesOf(path());
    // Marker lines carry neither number nor filler and would fail the checks below.
    lines.removeIf([](const QString &l) { return l.contains(QStringLiteral("---- log")); });
    ASSERT_GT(lines.size(), 20);
    // -1 means no line seen yet. The oldest lines have been rotated away, so the first surviving
    // number isn't known and only the steps after it are checked.
    int previous = -1;
    for (const QString &l : lines) {
        ASSERT_TRUE(kLineStart.match(l).hasMatch()) << l.toStdString();
        ASSERT_TRUE(l.endsWith(filler)) << l.toStdString();
        // Takes the four digits after ": line ", so "0123" becomes 123.
        const int n = l.section(QStringLiteral(": line "), 1).left(4).toInt();
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1);
        }
        previous = n;
    }
    EXPECT_EQ(previous, kCount - 1);
}

TEST_F(VLApplicationLogTest, OversizedFileFromAnEarlierRunRotatesAtOnce)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // 10001 bytes with the newline, well over the cap set next.
    ZarvoTest::writeFile(path(), QByteArray(10000, 'o') + '\n');
    VLApplicationLog::setMaximumSize(4096);
    ASSERT_TRUE(VLApplicationLog::create());
    VL_LOG_ERROR("Start", nullptr, QStringLiteral("fresh"));
    VLApplicationLog::dispose();
    // The old file is moved whole, not trimmed to the cap.
    EXPECT_EQ(QFileInfo(path() + QStringLiteral(".1")).size(), 10001);
    EXPECT_LT(QFileInfo(path()).size(), 4096);
    EXPECT_TRUE(ZarvoTest::readFile(path()).contains(": fresh\n"));
}

TEST_F(VLApplicationLogTest, MessagesStayOneRecordAndBounded)
{
    ASSERT_TRUE(VLApplicationLog::create());
    // Checks three things at once: "\r\n" becomes a plain newline, following lines are indented by
    // four spaces, and the final newline adds no empty line.
    VL_LOG_ERROR("Exceptions", nullptr, QStringLiteral("reason\r\nframe 1\nframe 2\n"));
    // A message far beyond the limit, ending in a character outside the basic plane
    // placed so that the cut falls inside it.
    QString huge(VLApplicationLog::kMaximumMessageLength - 1, QLatin1Char('a'));
    // The character takes two UTF-16 units, and the first is the last unit within the limit. A
    // plain cut would keep half a pair, so the whole character must go, leaving limit minus one
    // letters before " [cut]".
    huge += QString::fromUcs4(U"\U0001F50A") + QString(5000, QLatin1Char('b'));
    VL_LOG_INFO("Big", nullptr, huge);
    VL_LOG_INFO("Text", nullptr, QStringLiteral("Grüße, Ärger, 音"));
    VLApplicationLog::dispose();

    const QByteArray bytes = ZarvoTest::readFile(path());
    const QString text = QString::fromUtf8(bytes);
    // Invalid bytes would decode to replacement characters and encode differently, so an equal
    // round trip proves the encoding.
    EXPECT_EQ(text.toUtf8(), bytes);  // valid UTF-8 throughout
    EXPECT_TRUE(text.contains(QStringLiteral(": reason\n    frame 1\n    frame 2\n")));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
    EXPECT_TRUE(text.contains(QString(VLApplicationLog::kMaximumMessageLength - 1, QLatin1Char('a')) +
                              QStringLiteral(" [cut]\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("bbb")));
    EXPECT_TRUE(text.contains(QStringLiteral(": Grüße, Ärger, 音\n")));
    for (const QString &l : linesOf(path())) {
        if (!l.startsWith(QStringLiteral("    "))) {
            EXPECT_TRUE(kLineStart.match(l).hasMatch()) << l.left(80).toStdString();
        }
    }
}

TEST_F(VLApplicationLogTest, WithoutAnOpenLogOnlyWarningsReachStderr)
{
    // Installed before the first log call, because with no open log warnings go to Qt's message
    // handler.
    WarningCapture capture;
    VL_LOG_INFO("Early", nullptr, QStringLiteral("early info"));
    VL_LOG_WARNING("Early", nullptr, QStringLiteral("early warning"));
    ASSERT_TRUE(VLApplicationLog::create());
    VL_LOG_WARNING("Open", nullptr, QStringLiteral("to the file"));
    VLApplicationLog::dispose();
    VL_LOG_ERROR("Late", nullptr, QStringLiteral("late error"));
    // An Off rule must also silence the fallback, not just the file.
    VLApplicationLog::setThreshold(VLLogLevel::Off, QStringLiteral("Late"));
    VL_LOG_ERROR("Late", nullptr, QStringLiteral("silenced error"));

    const QString all = capture.captured().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("early info")));
    EXPECT_TRUE(all.contains(QStringLiteral("WARNING Early")));
    EXPECT_TRUE(all.contains(QStringLiteral("early warning")));
    EXPECT_FALSE(all.contains(QStringLiteral("to the file")));
    EXPECT_TRUE(all.contains(QStringLiteral("late error")));
    EXPECT_FALSE(all.contains(QStringLiteral("silenced error")));
    const QByteArray file = ZarvoTest::readFile(path());
    EXPECT_TRUE(file.contains("to the file"));
    // Messages logged before create are not copied into the file afterwards.
    EXPECT_FALSE(file.contains("early"));
    EXPECT_FALSE(file.contains("late error"));
}

TEST_F(VLApplicationLogTest, UnwritableLocationFallsBackToStderr)
{
    // A file where the log's folder should be: the folder cannot be made.
    const QString folder = QFileInfo(path()).absolutePath();
    ZarvoTest::writeFile(folder, "not a folder");
    WarningCapture capture;
    EXPECT_FALSE(VLApplicationLog::create());
    EXPECT_FALSE(VLApplicationLog::isOpen());
    VL_LOG_ERROR("Fallback", nullptr, QStringLiteral("still seen"));
    // The reset removes a directory tree, not a plain file, so the obstacle has to be deleted here
    // or it would block later tests.
    QFile::remove(folder);
    EXPECT_TRUE(capture.captured().join(QLatin1Char('\n')).contains(QStringLiteral("still seen")));
}

// Same fixture under a second suite name, so a test filter can pick out the threaded tests.
class VLApplicationLogThreadsTest : public VLApplicationLogTest {};

TEST_F(VLApplicationLogThreadsTest, ConcurrentLinesAreWhole)
{
    ASSERT_TRUE(VLApplicationLog::create());
    constexpr int kThreads = 8, kPerThread = 400;
    const QString payload(120, QLatin1Char('p'));
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop variable changes; the payload is only
        // referenced and must outlive the joins.
        workers.emplace_back([t, &payload] {
            for (int i = 0; i < kPerThread; ++i)
                VL_LOG_INFO("Work", nullptr, QStringLiteral("t%1 i%2 %3 end").arg(t).arg(i).arg(payload));
        });
    }
    for (std::thread &w : workers)
        w.join();
    VLApplicationLog::dispose();

    const QStringList lines = linesOf(path());
    // 8 x 400 records plus two markers is 3202 lines, far below the 4 MB cap, so no rotation takes
    // lines away.
    ASSERT_EQ(lines.size(), kThreads * kPerThread + 2);
    // Holds the next number expected from each thread; threads may interleave freely, but none may
    // skip or repeat.
    std::vector<int> next(kThreads, 0);
    const QRegularExpression body(QStringLiteral(R"(: t(\d+) i(\d+) (p+) end$)"));
    for (const QString &l : lines) {
        ASSERT_TRUE(kLineStart.match(l).hasMatch()) << l.toStdString();
        if (l.contains(QStringLiteral("---- log")))
            continue;
        const QRegularExpressionMatch m = body.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        EXPECT_EQ(m.captured(3).size(), payload.size());
        const int t = m.captured(1).toInt();
        // Guards the index into the counters.
        ASSERT_LT(t, kThreads);
        // Each thread's lines keep that thread's order.
        EXPECT_EQ(m.captured(2).toInt(), next[size_t(t)]++);
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[size_t(t)], kPerThread);
}

TEST_F(VLApplicationLogThreadsTest, RotationWhileThreadsLogAndSettingsChange)
{
    VLApplicationLog::setMaximumSize(8192);
    ASSERT_TRUE(VLApplicationLog::create());
    std::atomic<bool> stop{false};
    std::thread settings([&] {
        int i = 0;
        while (!stop.load()) {
            // Info passes at either level and also by the default when the rule is inactive, so
            // the changing settings never suppress the workers' lines.
            VLApplicationLog::setThreshold(i % 2 ? VLLogLevel::Debug : VLLogLevel::Info, QStringLiteral("Work"));
            VLApplicationLog::setRuleActive(QStringLiteral("Work"), i % 3 != 0);
            (void)VLApplicationLog::rules();
            ++i;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                VL_LOG_INFO("Work", nullptr, QStringLiteral("t%1 i%2 end").arg(t).arg(i));
        });
    }
    for (std::thread &w : workers)
        w.join();
    // Stopped only after the workers have finished, so settings keep changing for as long as lines
    // are written.
    stop = true;
    settings.join();
    VLApplicationLog::dispose();

    EXPECT_LE(QFileInfo(path()).size(), 8192);
    EXPECT_LE(QFileInfo(path() + QStringLiteral(".1")).size(), 8192);
    // Which lines survive rotation depends on timing, so only their shape is checked: a proper
    // start, and either " end" or a marker's dashes at the close.
    for (const QString &file : {path(), path() + QStringLiteral(".1")}) {
        for (const QString &l : linesOf(file)) {
            EXPECT_TRUE(kLineStart.match(l).hasMatch()) << l.toStdString();
            EXPECT_TRUE(l.endsWith(QStringLiteral(" end")) || l.endsWith(QStringLiteral("----")))
                << l.toStdString();
        }
    }
}

} // namespace

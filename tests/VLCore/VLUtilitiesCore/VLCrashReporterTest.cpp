// A helper program with the reporter dies in three ways; each report's frames, resolved
// with addr2line through the report's memory map, name the function that crashed.
#include "VLCrashReporter.h"
#include "VLHelpDeskLaunch.h"

#include "VLApplication.h"
#include "VLPaths.h"
#include "ZarvoTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// One executable mapping of the crashed process: addresses from start up to but not including end,
// loaded from path beginning at offset in that file.
struct Mapping {
    quint64 start = 0, end = 0, offset = 0;
    QString path;
};

// The functions named by the report's frames, through addr2line.
QStringList resolvedFunctions(const QString &report)
{
    // Splits the report in two: frames are searched for before this heading and mappings after it,
    // so neither pattern can match in the other's part.
    const qsizetype mapAt = report.indexOf(QStringLiteral("Memory map:\n"));
    std::vector<Mapping> maps;
    // Takes only private executable mappings backed by a file. The path has to begin with a slash,
    // which leaves out anonymous memory and entries such as [vdso]. The dot in "r.xp" accepts a
    // mapping whether or not it is writable.
    static const QRegularExpression mapLine(
        QStringLiteral("^([0-9a-f]+)-([0-9a-f]+) r.xp ([0-9a-f]+) \\S+ \\d+\\s+(/\\S.*)$"),
        QRegularExpression::MultilineOption);
    for (auto it = mapLine.globalMatch(report.mid(mapAt)); it.hasNext();) {
        const auto m = it.next();
        maps.push_back({m.captured(1).toULongLong(nullptr, 16), m.captured(2).toULongLong(nullptr, 16),
                        m.captured(3).toULongLong(nullptr, 16), m.captured(4)});
    }
    QStringList functions;
    static const QRegularExpression frame(QStringLiteral("\\[0x([0-9a-f]+)\\]"));
    for (auto it = frame.globalMatch(report.left(mapAt)); it.hasNext();) {
        // A return address: the call is the byte before.
        const quint64 address = it.next().captured(1).toULongLong(nullptr, 16) - 1;
        // Finds the mapping that holds the address; a frame that lies in none of them adds no
        // name.
        for (const Mapping &map : maps) {
            if (address < map.start || address >= map.end)
                continue;
            // Turns the address into an offset in the mapped file. With a mapping at 0x401000
            // whose offset is 0x1000, a frame [0x401156] becomes 0x401155 after the step back, and
            // 0x401155 - 0x401000 + 0x1000 = 0x1155 is looked up.
            const auto out = ZarvoTest::run(QStringLiteral("addr2line"),
                                            {QStringLiteral("-f"), QStringLiteral("-e"), map.path,
                                             QStringLiteral("0x%1").arg(address - map.start + map.offset, 0, 16)});
            // With -f the function name comes on the first line and the source position on the
            // second, so only the first is kept.
            functions.append(QString::fromUtf8(out.out).section(QLatin1Char('\n'), 0, 0));
            break;
        }
    }
    return functions;
}

TEST(VLCrashReporterTest, EachWayToDieLeavesAReportNamingTheCrashingFunction)
{
    ZARVO_REQUIRE_TOOL(QStringLiteral("addr2line"));
    const QString helper = ZarvoTest::builtPath("crash-helper");
    ASSERT_FALSE(helper.isEmpty());
    // An uncaught exception ends in std::terminate and then abort, so the "throw" row expects
    // SIGABRT as its signal while the cause names the exception. The function names must match
    // those in the crash helper.
    struct Row {
        const char *how, *cause, *function;
        int signal;
    } rows[] = {
        {"segv", "SIGSEGV", "zarvoCrashHelperSegv", SIGSEGV},
        {"abort", "SIGABRT", "zarvoCrashHelperAbort", SIGABRT},
        {"throw", "uncaught exception: std::runtime_error: the helper's own exception", "zarvoCrashHelperThrow", SIGABRT},
    };
    // The three runs share one state folder, so each adds its report to the same log.
    const QString state = ZarvoTest::makeTempDir(QStringLiteral("state"));
    const QString log = state + QStringLiteral("/Velmora/Zarvo.crash.log");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.how);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        // The sanitizers leave these signals to the program's own handlers.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0:detect_leaks=0"));
        process.setProcessEnvironment(env);
        // The size before the run marks where the new report begins. It is 0 while the log does
        // not exist, so the first report is read from the start, and a later row cannot pass on an
        // earlier row's text.
        const qint64 sizeBefore = QFileInfo(log).size();
        process.start(helper, {QString::fromLatin1(row.how)});
        ASSERT_TRUE(process.waitForFinished(60000));
        // The reporter must let the signal end the process after writing; a handler that exited
        // normally would hide the crash from whoever started the program.
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << process.readAllStandardError().toStdString();
        // On Unix, QProcess gives the signal number as the exit code of a process that a signal
        // killed.
        EXPECT_EQ(process.exitCode(), row.signal);
        const QString report = QString::fromUtf8(ZarvoTest::readFile(log).mid(sizeBefore));
        EXPECT_TRUE(report.contains(QLatin1String(VLCrashReporter::kReportHeader) + QLatin1String(row.cause))) << report.left(300).toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("*** end of report")));
        EXPECT_TRUE(resolvedFunctions(report).contains(QString::fromLatin1(row.function)))
            << resolvedFunctions(report).join(QLatin1Char(' ')).toStdString();
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &info), 0);
    // The mask leaves just the permission bits: the log may be read and written by its owner and
    // by nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(VLCrashReporterTest, TheLogIsTrimmedToItsNewestReportsAtInstall)
{
    const QString helper = ZarvoTest::builtPath("crash-helper");
    const QString state = ZarvoTest::makeTempDir(QStringLiteral("trim"));
    const QString log = state + QStringLiteral("/Velmora/Zarvo.crash.log");
    QDir().mkpath(state + QStringLiteral("/Velmora"));
    QByteArray old;
    // Fills the log with complete small reports until it is at least 4096 bytes over the limit, so
    // that installing has to cut some of them.
    while (old.size() < VLCrashReporter::kMaximumLogSize + 4096)
        old += QByteArray("\n") + VLCrashReporter::kReportHeader + "SIGSEGV\nold frames\n*** end of report\n";
    ZarvoTest::writeFile(log, old);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    process.setProcessEnvironment(env);
    // No way to die has this name, so the helper installs the reporter, which is when the trimming
    // happens, and returns 0.
    process.start(helper, {QStringLiteral("nothing")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray kept = ZarvoTest::readFile(log);
    EXPECT_LE(kept.size(), VLCrashReporter::kMaximumLogSize);
    // The cut has to fall between reports: what is kept opens with the newline and header that
    // begin each one. This also fails if the log was emptied altogether.
    EXPECT_TRUE(kept.startsWith(QByteArray("\n") + VLCrashReporter::kReportHeader));
}

TEST(VLHelpDeskLaunchTest, TheMarkerTellsACrashFromAQuit)
{
    // Starts without a marker, since one left by earlier code would make the first launch look
    // like one after a crash.
    QFile::remove(VLHelpDeskLaunch::launchFilePath());
    EXPECT_FALSE(VLHelpDeskLaunch::checkAndMark()); // first launch
    EXPECT_TRUE(QFileInfo::exists(VLHelpDeskLaunch::launchFilePath()));
    EXPECT_TRUE(VLHelpDeskLaunch::checkAndMark()); // the last run never quit
    EXPECT_TRUE(QFileInfo::exists(VLHelpDeskLaunch::launchFilePath()));
    // Quitting removes the marker, which is why the next check answers false again; the last line
    // does the same so that none is left behind.
    VLHelpDeskLaunch::markQuit();
    EXPECT_FALSE(QFileInfo::exists(VLHelpDeskLaunch::launchFilePath()));
    EXPECT_FALSE(VLHelpDeskLaunch::checkAndMark());
    VLHelpDeskLaunch::markQuit();
}

TEST(VLHelpDeskLaunchTest, EmptyingTheTemporaryFolderRemovesLinksNotTheirTargets)
{
    const QString temp = VLApplication::sharedApplication()->tempDirectory();
    const QString outside = ZarvoTest::makeTempDir(QStringLiteral("outside"));
    ZarvoTest::writeFile(outside + QStringLiteral("/keep.wav"), "keep");
    ZarvoTest::writeFile(temp + QStringLiteral("/stale.zip"), "x");
    QDir().mkpath(temp + QStringLiteral("/sub/deeper"));
    ZarvoTest::writeFile(temp + QStringLiteral("/sub/deeper/f"), "x");
    // One link leads to a folder and one to a file, because removal could follow either: the first
    // by descending into it, the second by acting on its target.
    ASSERT_TRUE(QFile::link(outside, temp + QStringLiteral("/folder-link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.wav"), temp + QStringLiteral("/file-link")));
    EXPECT_TRUE(VLHelpDeskLaunch::emptyTempDirectory());
    // Hidden and System make the listing count dot files and broken links too, which a plain
    // listing would pass over.
    EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_EQ(ZarvoTest::readFile(outside + QStringLiteral("/keep.wav")), QByteArray("keep"));

    // A temporary folder that is itself a link is left alone: the program's temporary
    // files go to a private folder instead, and that is what is emptied.
    ASSERT_TRUE(QDir(temp).removeRecursively());
    // The real folder had to go first, as QFile::link does not replace an existing entry.
    ASSERT_TRUE(QFile::link(outside, temp));
    EXPECT_NE(VLApplication::sharedApplication()->tempDirectory(), temp);
    EXPECT_TRUE(VLHelpDeskLaunch::emptyTempDirectory());
    // The link's target still has its file, so emptying did not reach through the link.
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.wav")));
    // Removes the link itself and not the folder it points to, so the usual path is free again for
    // later tests.
    QFile::remove(temp);
}

} // namespace

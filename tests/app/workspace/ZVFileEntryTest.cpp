// File entries over real files: the type filter, the split mapping, the info against
// soxi, the status course, the status stack and the progress throttle.
#include "EntryFixtures.h"
#include "VLApplication.h"
#include "VLAudioFileError.h"
#include "VLThreads.h"
#include "ZVFileEntry.h"
#include "ZVFolderEntry.h"
#include "ZVGroupEntry.h"
#include "ZVWorkspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include <sys/fsuid.h>
#include <unistd.h>

using namespace EntryFixtures;

namespace {

class ZVFileEntryTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        ZARVO_REQUIRE_TOOL("sox", "soxi");
    }
    QString path(const QString &name) const { return QDir(dir).filePath(name); }
};

using ZarvoTest::soxi;

// Sets a file's modification time (nanoseconds) with Python, so a test can put back
// the time a file had.
void setModificationTime(const QString &path, qint64 ns)
{
    const auto r = ZarvoTest::python(QStringLiteral("import os, sys\nos.utime(sys.argv[1], ns=(int(sys.argv[2]), int(sys.argv[2])))\n"),
                                     {path, QString::number(ns)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

qint64 modificationTime(const QString &path)
{
    const auto r = ZarvoTest::python(QStringLiteral("import os, sys\nprint(os.stat(sys.argv[1]).st_mtime_ns)\n"), {path});
    return r.out.trimmed().toLongLong();
}

} // namespace

TEST_F(ZVFileEntryTest, TheTypeFilterAcceptsByTypeCodeOrExtension)
{
    ZARVO_REQUIRE_PYTHON_MODULE("os");
    struct Case {
        const char *name;
        const char *soxType; // nullptr: a few bytes of text
        const char *typeCode;
        bool withoutREX;
        bool withREX;
    } cases[] = {
        {"plain.wav", "wav", nullptr, true, true},
        {"upper.AIFF", "aiff", nullptr, true, true},
        {"sound.txt", "wav", "WAVE", true, true},
        {"notes.txt", nullptr, nullptr, false, false},
        {"loop.RX2", nullptr, nullptr, false, true},
        {"loop.rx2", nullptr, nullptr, false, true},
        {"typed.dat", nullptr, "REX2", false, true},
        {"old.dat", nullptr, "REX ", true, true},
        {"sound.aifc", "aifc", nullptr, false, false},
        {"sound.w64", "w64", nullptr, false, false},
        {"doc.tdwl", nullptr, nullptr, false, false},
        {"typed.aifc", "aifc", "AIFC", true, true},
        {"noext", "wav", nullptr, false, false},
    };
    for (const Case &c : cases) {
        const QString p = path(QString::fromLatin1(c.name));
        if (c.soxType)
            writeSox(p, 1, 22050, 16, 0.01, QString::fromLatin1(c.soxType));
        else
            ZarvoTest::writeFile(p, "not audio");
        if (c.typeCode) {
            char code[5] = {};
            std::copy(c.typeCode, c.typeCode + 4, code);
            setTypeCodeWithPython(p, *reinterpret_cast<const char(*)[5]>(code));
        }
        for (bool rex : {false, true}) {
            ZVWorkspace::workspace()->setREXLibraryAvailable(rex);
            EXPECT_EQ(ZVFileEntry::createWithPath(p) != nullptr, rex ? c.withREX : c.withoutREX)
                << c.name << (rex ? " with REX" : " without REX");
        }
    }
}

TEST_F(ZVFileEntryTest, SplitMembersStandAsTheirLeftMember)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/s/A.R", "/s/A.L"},     {"/s/A.Lsb", "/s/A.L"}, {"/s/A.Lfe", "/s/A.L"}, {"/s/A.Rs", "/s/A.L"},
        {"/s/A.r", "/s/A.r"},     {"/s/A.L", "/s/A.L"},   {"/s/A.LFE", "/s/A.LFE"}, {"/s/A.R.wav", "/s/A.R.wav"},
        {"/s.R/name", "/s.R/name"}, {"/s/R", "/s/R"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(ZVFileEntry::entryPathForPath(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;

    // On disk: the right member of a typed split set makes an entry for the left one; a
    // lower-case "r" is not a member name.
    for (const char *name : {"Pad.L", "Pad.R", "Pad.r"}) {
        writeSox(path(name), 1, 44100, 16, 0.05, "aiff");
        setTypeCodeWithPython(path(name), "AIFF");
    }
    auto fromRight = ZVFileEntry::createWithPath(path("Pad.R"));
    ASSERT_TRUE(fromRight);
    EXPECT_EQ(fromRight->path(), path("Pad.L"));
    auto lower = ZVFileEntry::createWithPath(path("Pad.r"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->path(), path("Pad.r"));
}

TEST_F(ZVFileEntryTest, InfoAgreesWithSoxi)
{
    struct Case {
        const char *name;
        int channels, rate, bits;
        double seconds;
    } cases[] = {
        {"stereo.wav", 2, 44100, 16, 0.1},
        {"mono24.aiff", 1, 48000, 24, 0.05},
        {"stereo8.wav", 2, 22050, 8, 0.02},
        {"quad16.aiff", 4, 22050, 16, 0.02},
        {"float.caf", 2, 96000, 32, 0.01},
    };
    for (const Case &c : cases) {
        const QString p = path(c.name);
        writeSox(p, c.channels, c.rate, c.bits, c.seconds);
        auto e = ZVFileEntry::createWithPath(p);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->status(), 1.0f) << c.name;
        EXPECT_EQ(QString::number(e->rate()), soxi("-r", p)) << c.name;
        EXPECT_EQ(QString::number(e->channels()), soxi("-c", p)) << c.name;
        EXPECT_EQ(QString::number(e->samples()), soxi("-s", p)) << c.name;
        EXPECT_EQ(QString::number(e->range()), soxi("-b", p)) << c.name;
        EXPECT_EQ(e->info().value("path").toString(), p);
        EXPECT_EQ(e->name(), c.name);
        EXPECT_TRUE(e->modificationDate().isValid());
        EXPECT_TRUE(e->audioFile() != nullptr);
    }
}

TEST_F(ZVFileEntryTest, TheStatusFollowsTheFileWithoutReopeningAnUnchangedOne)
{
    const QString p = path("course.wav");
    writeSox(p);
    auto e = ZVFileEntry::createWithPath(p);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 1.0f);
    const QVariantMap loaded = e->info();

    // Missing: -1 pushed once, default info.
    ASSERT_TRUE(QFile::rename(p, p + ".away"));
    e->refresh();
    e->refresh();
    EXPECT_EQ(e->status(), -1.0f);
    EXPECT_EQ(e->statusStack()[1], 1.0f);
    EXPECT_EQ(e->statusStack()[2], 0.0f);
    EXPECT_EQ(e->info(), (QVariantMap{{"path", p}, {"name", "course.wav"}}));
    EXPECT_EQ(e->audioFile(), nullptr);

    // Back with its old time but other bytes: -1 popped, the file is not reopened (a
    // reopen would find no audio in it).
    ASSERT_TRUE(QFile::rename(p + ".away", p));
    const qint64 time = modificationTime(p);
    ZarvoTest::writeFile(p, "no longer audio");
    setModificationTime(p, time);
    e->refresh();
    EXPECT_EQ(e->status(), 1.0f);

    // A time one nanosecond later is a change: the file is read again.
    setModificationTime(p, time + 1);
    e->refresh();
    EXPECT_EQ(e->status(), float(ZVEntryStatus::kBadFile));
    EXPECT_EQ(e->info().size(), 2);
    EXPECT_NE(loaded, e->info());
}

TEST_F(ZVFileEntryTest, UnreadableFilesGetTheirStatusAndDefaultInfo)
{
    QByteArray riffNoFormat("RIFF\x04\x00\x00\x00WAVE", 12);
    // A well-formed WAVE whose samples are ADPCM (format tag 2), which nothing here decodes.
    QByteArray adpcm("RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00"
                     "\x02\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00"
                     "data\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 52);
    // sox writes 24-bit WAVE as WAVE_FORMAT_EXTENSIBLE, which is refused by name.
    const QString extensible = path("extensible.wav");
    ZarvoTest::run("sox", {"-n", "-b", "24", extensible, "synth", "0.01", "sine", "440"});
    struct Case {
        const char *name;
        QByteArray bytes;
        int status;
        const char *reason; // what the entry says of it
    } cases[] = {
        {"text.wav", "these are not the bytes of a sound", ZVEntryStatus::kBadFile, "The file is missing required data."},
        {"adpcm.wav", adpcm, ZVEntryStatus::kUnsupported,
         "The file format is unsupported. WAVE format tag 0x0002 is not supported."},
        {"extensible.wav", ZarvoTest::readFile(extensible), ZVEntryStatus::kUnsupported,
         "The file format is unsupported. WAVE format tag 0xFFFE (extensible) is not supported."},
        {"empty.wav", QByteArray(), ZVEntryStatus::kBadFile, "The file has no data."},
        {"header-only.wav", riffNoFormat, ZVEntryStatus::kBadFile, "The chunk verification failed."},
    };
    for (const Case &c : cases) {
        const QString p = path(c.name);
        ZarvoTest::writeFile(p, c.bytes);
        auto e = ZVFileEntry::createWithPath(p);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->status(), float(c.status)) << c.name;
        EXPECT_EQ(e->info(), (QVariantMap{{"path", p}, {"name", c.name}})) << c.name;
        EXPECT_EQ(e->color(), ZVColor::grey());
        EXPECT_EQ(e->audioFile(), nullptr);
        EXPECT_EQ(e->openFailureText().toStdString(), c.reason) << c.name;
        // The entry loader's read carries the same reason.
        auto loaded = ZVFileEntry::createUnloaded(p);
        loaded->applyRead(ZVFileEntry::readFile(p, std::nullopt));
        EXPECT_EQ(loaded->status(), float(c.status)) << c.name;
        EXPECT_EQ(loaded->openFailureText(), e->openFailureText()) << c.name;
    }

    // Once the file opens, the reason is gone.
    writeSox(path("text.wav"));
    auto fixed = ZVFileEntry::createWithPath(path("text.wav"));
    ZarvoTest::writeFile(path("text.wav"), "not a sound again");
    fixed->refreshNow();
    ASSERT_FALSE(fixed->openFailureText().isEmpty());
    writeSox(path("text.wav"));
    fixed->refreshNow();
    EXPECT_EQ(fixed->status(), float(ZVEntryStatus::kNeedsAnalysis));
    EXPECT_TRUE(fixed->openFailureText().isEmpty());
    EXPECT_TRUE(fixed->openError().isNull());
}

TEST_F(ZVFileEntryTest, AFileWithoutReadPermissionIsNotCalledMissing)
{
    // A folder whose every parent is searchable by anyone (the test HOME is not), so
    // that only the file itself is refused.
    QTemporaryDir open(QDir::tempPath() + QStringLiteral("/zarvo-locked-XXXXXX"));
    ASSERT_TRUE(open.isValid());
    QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString p = QDir(open.path()).filePath("locked.wav");
    writeSox(p);
    ASSERT_TRUE(QFile::setPermissions(p, {}));
    // Root reads a mode-000 file regardless. A file-system uid other than 0 drops the
    // file-access capabilities for this thread alone (setfsuid is per thread), so the
    // open meets the same EACCES that any other user meets.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        ::setfsuid(65534);
    auto e = ZVFileEntry::createWithPath(p);
    auto loaded = ZVFileEntry::createUnloaded(p);
    loaded->applyRead(ZVFileEntry::readFile(p, std::nullopt));
    if (asRoot)
        ::setfsuid(0);
    ASSERT_TRUE(e);
    for (const auto &entry : {e, loaded}) {
        EXPECT_EQ(entry->status(), float(ZVEntryStatus::kNotFound));
        EXPECT_TRUE(ZVFileEntry::isPermissionError(entry->openError()));
        EXPECT_TRUE(entry->openFailureText().contains("Permission denied")) << entry->openFailureText().toStdString();
    }
    // A file that is really gone is only missing.
    QFile::remove(p);
    e->refresh();
    EXPECT_EQ(e->status(), float(ZVEntryStatus::kNotFound));
    EXPECT_TRUE(e->openError().isNull());
}

TEST_F(ZVFileEntryTest, TheStatusStackKeepsEightValues)
{
    auto e = ZVFileEntry::create();
    e->setStatus(3);
    e->pushStatus(4);
    e->pushStatus(4); // equal to the top: nothing
    EXPECT_EQ(e->status(), 4.0f);
    e->popStatus();
    EXPECT_EQ(e->status(), 3.0f);
    for (int v = 10; v < 20; ++v)
        e->pushStatus(v);
    const auto stack = e->statusStack();
    EXPECT_EQ(stack[0], 19.0f);
    EXPECT_EQ(stack[7], 12.0f); // the oldest values fell off the bottom
    for (int i = 0; i < 8; ++i)
        e->popStatus();
    EXPECT_EQ(e->status(), 0.0f);
    EXPECT_EQ(e->color(), ZVColor::grey());
    e->setStatus(3);
    EXPECT_EQ(e->color(), ZVColor::black());
    ZVEntryArray toAnalyze;
    e->setStatus(1);
    e->collectEntriesToAnalyze(toAnalyze);
    EXPECT_EQ(toAnalyze.size(), 1u);
}

TEST_F(ZVFileEntryTest, ProgressRedrawsAtMostTwiceASecondAndAlwaysAnswersTheStopCode)
{
    double clock = 100.0;
    ZVFileEntry::setClock([&clock] { return clock; });
    ZVWorkspace *ws = ZVWorkspace::workspace();
    const auto run = std::make_shared<ZVRun>(1);
    int redraws = 0;
    QObject context;
    QObject::connect(&ws->tree(), &ZVEntryTree::entryReloaded, &context, [&redraws](const std::shared_ptr<ZVEntry> &) { ++redraws; });

    auto e = ZVFileEntry::create();
    e->setContext(ws->tree().context()); // a row of the workspace's list
    e->setStatus(4);
    ZVEntryProgress progress(*e, run);
    progress.reset();
    struct Step {
        double advance;
        float fraction;
        int32_t stop;
        float status; // after the call
        int redraws;  // so far
    } steps[] = {
        // Binary fractions of a second, so that "exactly 0.5 s" is exact.
        {0.75, 0.3f, ZVStopCode::kGoOn, 4.3f, 1},
        {0.75, 1.7f, ZVStopCode::kGoOn, 5.0f, 2},    // clamped at 1: the state moves on
        {0.125, 0.2f, ZVStopCode::kStop, 5.0f, 2},   // too soon: no change, the code still comes
        {0.375, 0.2f, ZVStopCode::kCancel, 5.0f, 2}, // 0.5 s since the last redraw is not more
        {0.125, 0.2f, ZVStopCode::kGoOn, 5.2f, 3},
        {0.75, NAN, ZVStopCode::kGoOn, 5.0f, 4},     // NaN counts as nothing done
        {0.75, -0.5f, ZVStopCode::kGoOn, 4.5f, 5},   // no lower clamp
    };
    for (const Step &s : steps) {
        clock += s.advance;
        run->setStopCode(s.stop);
        EXPECT_EQ(progress.update(s.fraction), s.stop);
        VLMainThread::processPosted();
        EXPECT_FLOAT_EQ(e->status(), s.status) << s.fraction;
        EXPECT_EQ(redraws, s.redraws) << s.fraction;
    }

    // A redraw posted for an entry that is gone by then does nothing.
    clock += 1.0;
    EXPECT_TRUE(e->showProgress(0.5f));
    e.reset();
    VLMainThread::processPosted();
    EXPECT_EQ(redraws, 5);
}

TEST_F(ZVFileEntryTest, ProgressErrorsCarryTheStopCode)
{
    double clock = 0.0;
    ZVFileEntry::setClock([&clock] { return clock; });
    auto e = ZVFileEntry::create();
    const auto run = std::make_shared<ZVRun>(1);
    ZVEntryProgress progress(*e, run);
    for (int32_t code : {ZVStopCode::kStop, ZVStopCode::kCancel}) {
        run->setStopCode(code);
        VLError error;
        EXPECT_FALSE(progress.update(0.5f, &error));
        EXPECT_TRUE(error.isInDomain(VLProgressError::instance()));
        EXPECT_EQ(error.code(), code);
        EXPECT_FALSE(progress.update(0.5f, nullptr));
    }
    run->setStopCode(VLProgressModalError);
    VLApplication::sharedApplication()->stopModalWithError(VLAudioFileError::errorWithCode(-7, "Writing"));
    VLError error;
    EXPECT_FALSE(progress.update(0.5f, &error));
    EXPECT_TRUE(error.isInDomain(VLAudioFileError::instance()));
    VLApplication::sharedApplication()->clearModalError();
    run->setStopCode(ZVStopCode::kGoOn);
    EXPECT_TRUE(progress.update(0.5f, &error));
    // Without a run nothing stops the operation.
    EXPECT_EQ(ZVEntryProgress(*e, nullptr).update(0.5f), ZVStopCode::kGoOn);
    VLMainThread::processPosted();
}

TEST_F(ZVFileEntryTest, AnalysisEndsReadyOrNeedingAnalysis)
{
    const QString p = path("analyse.wav");
    writeSox(p);
    auto e = ZVFileEntry::createWithPath(p);
    ASSERT_TRUE(e);
    const bool ok = e->analyze();
    EXPECT_EQ(e->status(), ok ? 3.0f : 1.0f);
    VLMainThread::processPosted();

    auto missing = ZVFileEntry::create();
    missing->setPath(path("none.wav"));
    EXPECT_FALSE(missing->analyze());
    EXPECT_EQ(missing->status(), 1.0f);
}

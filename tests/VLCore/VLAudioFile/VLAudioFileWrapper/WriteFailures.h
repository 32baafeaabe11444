// The ways a test makes file writes fail: the process's file-size limit (SIGXFSZ
// ignored, so a write answers EFBIG) and the writer's own limit for containers that keep
// sizes in fields, each row with a restore that undoes the limit whatever the test found;
// and a small tmpfs that fills up, in a mount namespace of its own.
#pragma once

#include "VLAudioFileWriter.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QString>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace WriteFailures {

struct Limit {
    const char *what;
    std::function<void()> limit;
    std::function<void()> restore;
};

// What the code under test writes: only headerless parts and Tidewell documents, which
// keep no sizes and so have no size limit of their own, or also files of containers that
// keep sizes in fields.
enum class Writes { UnsizedOnly, SizedContainers };

// Files may grow to `bytes` before writes fail.
inline std::vector<Limit> limits(rlim_t bytes, Writes writes = Writes::SizedContainers)
{
    auto old = std::make_shared<struct rlimit>();
    std::vector<Limit> rows{
        {"the process's file-size limit",
         [bytes, old] {
             std::signal(SIGXFSZ, SIG_IGN);
             ::getrlimit(RLIMIT_FSIZE, old.get());
             struct rlimit l = *old;
             l.rlim_cur = bytes;
             ::setrlimit(RLIMIT_FSIZE, &l);
         },
         [old] {
             ::setrlimit(RLIMIT_FSIZE, old.get());
             std::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    if (writes == Writes::SizedContainers)
        rows.push_back({"the containers' size limit",
                        [bytes] { VLAudioFileWriterTesting::setMaxFileSize(qint64(bytes)); },
                        [] { VLAudioFileWriterTesting::setMaxFileSize(0); }});
    return rows;
}

// Restores a limit when the scope ends, also when an assertion returns early.
class Scoped {
public:
    explicit Scoped(const Limit &limit) : m_restore(limit.restore) { limit.limit(); }
    ~Scoped() { m_restore(); }
    Scoped(const Scoped &) = delete;
    Scoped &operator=(const Scoped &) = delete;

private:
    std::function<void()> m_restore;
};

// Runs this test program again with only the tests of `filter`, inside a mount namespace
// of its own where a tmpfs of `size` (mount's size option, "64k") is mounted on a new
// folder; the child finds that folder in the environment variable `variable`. `refused`:
// mounting is not allowed here, and the caller skips, naming its row.
struct TmpfsRun {
    bool refused = false;
    ZarvoTest::ProcessResult result;
};
inline TmpfsRun runOnSmallTmpfs(const QString &filter, const QString &variable, const QString &size)
{
    const QString mountPoint = ZarvoTest::makeTempDir(QStringLiteral("tmpfs"));
    const QString script = QStringLiteral("mount -t tmpfs -o size=\"$3\" zarvo \"$1\" || exit 77; "
                                          "export %1=\"$1\"; exec \"$2\" --gtest_filter=\"$4\"")
                               .arg(variable);
    TmpfsRun run;
    run.result = ZarvoTest::run(QStringLiteral("unshare"),
                                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                 QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), mountPoint,
                                 QCoreApplication::applicationFilePath(), size, filter});
    run.refused = run.result.exitCode == 77 || run.result.exitCode == -1;
    return run;
}

// The child ran its one test, and it passed without skipping.
inline void expectOneTestPassed(const ZarvoTest::ProcessResult &r)
{
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("SKIPPED")) << r.out.toStdString();
}

} // namespace WriteFailures

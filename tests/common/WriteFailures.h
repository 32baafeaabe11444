// The ways a test makes file writes fail: the process's file-size limit (SIGXFSZ
// ignored, so a write answers EFBIG) and the writer's own limit for containers that keep
// sizes in fields, each row with a restore that undoes the limit whatever the test found;
// and a folder that fills up (a small tmpfs in a mount namespace of its own, or the file
// layer's injected ENOSPC).
#pragma once

#include "VLAudioFileWriter.h"
#include "VLFile.h"
#include "ZarvoTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <limits>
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

// A folder that runs out of space, for a test that this program runs again as a child:
// where mounting is allowed, a tmpfs of `bytes` in a mount namespace of the child's own;
// where it is refused, a plain folder whose writes the file layer fails with ENOSPC once
// the files in it hold `bytes` (VLFileTesting's stage hook). Either way the row runs.
//
// The parent: runs the tests of `filter` (disabled tests, which only a parent runs) with
// the folder in the environment variable `variable`.
struct TmpfsRun {
    bool injected = false; // the mount was refused: the full disk is the file layer's
    ZarvoTest::ProcessResult result;
};
inline constexpr const char *kInjectedSpaceVariable = "ZARVO_INJECTED_SPACE";
inline TmpfsRun runOnSmallTmpfs(const QString &filter, const QString &variable, qint64 bytes)
{
    const QString folder = ZarvoTest::makeTempDir(QStringLiteral("tmpfs"));
    const QStringList childArgs{QStringLiteral("--gtest_filter=") + filter,
                                QStringLiteral("--gtest_also_run_disabled_tests")};
    const QString script = QStringLiteral("mount -t tmpfs -o size=\"$3\" zarvo \"$1\" || exit 77; "
                                          "export %1=\"$1\"; exec \"$2\" \"$4\" \"$5\"")
                               .arg(variable);
    TmpfsRun run;
    run.result = ZarvoTest::run(QStringLiteral("unshare"),
                                QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            script, QStringLiteral("sh"), folder,
                                            QCoreApplication::applicationFilePath(), QString::number(bytes)} +
                                    childArgs);
    // Refused: our exit code after mount, unshare missing or refused (no test ever ran).
    const bool ran = run.result.out.contains("[==========]");
    if (run.result.exitCode == 77 || !ran) {
        run.injected = true;
        qputenv(variable.toLocal8Bit().constData(), QFile::encodeName(folder));
        qputenv(kInjectedSpaceVariable, QByteArray::number(bytes));
        run.result = ZarvoTest::run(QCoreApplication::applicationFilePath(), childArgs);
        qunsetenv(variable.toLocal8Bit().constData());
        qunsetenv(kInjectedSpaceVariable);
    }
    return run;
}

// The child's side: the folder from the environment (empty when not run by a parent),
// filled as the parent set it up.
class FullFolder {
public:
    explicit FullFolder(const QString &variable)
        : m_root(qEnvironmentVariable(variable.toLocal8Bit().constData())),
          m_injected(qEnvironmentVariableIsSet(kInjectedSpaceVariable))
    {
        if (!m_injected)
            return;
        m_limit->store(qEnvironmentVariable(kInjectedSpaceVariable).toLongLong());
        VLFileTesting::setStageHook([root = m_root + QLatin1Char('/'), limit = m_limit](const char *stage,
                                                                                       const QString &path) {
            // "staged": a save's file that arrived by a rename from the same file system,
            // which a real full disk would have refused as a copy from another.
            const bool write = qstrcmp(stage, "write") == 0 || qstrcmp(stage, "write-at") == 0 ||
                               qstrcmp(stage, "copy") == 0 || qstrcmp(stage, "staged") == 0;
            return write && path.startsWith(root) && bytesIn(root) >= limit->load() ? ENOSPC : 0;
        });
    }
    ~FullFolder()
    {
        if (m_injected)
            VLFileTesting::setStageHook({});
        else if (!m_root.isEmpty())
            QFile::remove(fillerPath());
    }
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;

    const QString &root() const { return m_root; }
    bool injected() const { return m_injected; }
    // Leaves `room` bytes free: a filler file on the tmpfs, a lower limit when injected.
    void fill(off_t room)
    {
        if (m_injected) {
            m_limit->store(bytesIn(m_root) + room);
            return;
        }
        const QByteArray path = QFile::encodeName(fillerPath());
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'f');
        off_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;)
            size += n;
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(::ftruncate(fd, std::max<off_t>(0, size - room)), 0);
        ::close(fd);
    }
    // Gives the space back.
    void empty()
    {
        if (m_injected)
            m_limit->store(std::numeric_limits<qint64>::max());
        else
            QFile::remove(fillerPath());
    }
    // The file that fills a tmpfs, which a test leaves out of what it compares.
    static QString fillerName() { return QStringLiteral("filler"); }

private:
    QString fillerPath() const { return QDir(m_root).filePath(fillerName()); }
    // The bytes of the files under `root`, hidden ones included.
    static qint64 bytesIn(const QString &root)
    {
        qint64 total = 0;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
        return total;
    }

    QString m_root;
    bool m_injected;
    // Shared with the hook, which runs on whichever thread writes.
    std::shared_ptr<std::atomic<qint64>> m_limit =
        std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max());
};

// The child ran its one test, and it passed without skipping.
inline void expectOneTestPassed(const ZarvoTest::ProcessResult &r)
{
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("SKIPPED")) << r.out.toStdString();
}

} // namespace WriteFailures

// The two ways a test makes every later file write fail: the process's file-size limit
// (SIGXFSZ ignored, so a write answers EFBIG) and the writer's own container-size limit.
// Each row limits, and its restore undoes the limit whatever the test found.
#pragma once

#include "VLAudioFileWriter.h"

#include <sys/resource.h>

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

// Files may grow to `bytes` before writes fail.
inline std::vector<Limit> limits(rlim_t bytes)
{
    auto old = std::make_shared<struct rlimit>();
    return {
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
        {"the containers' size limit", [bytes] { VLAudioFileWriterTesting::setMaxFileSize(qint64(bytes)); },
         [] { VLAudioFileWriterTesting::setMaxFileSize(0); }},
    };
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

} // namespace WriteFailures

// Dies as asked, with the crash reporter installed: "segv", "abort" or "throw".
#include "VLCrashReporter.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" {
// The crash test looks for this exact name among the report's frames: extern "C" keeps it
// unmangled, and noinline gives the crash a frame of its own instead of one merged into main.
__attribute__((noinline)) void zarvoCrashHelperSegv(volatile int *p)
{
    *p = 42;
}
__attribute__((noinline)) void zarvoCrashHelperAbort()
{
    std::abort();
}
__attribute__((noinline)) void zarvoCrashHelperThrow()
{
    throw std::runtime_error("the helper's own exception");
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString problem;
    if (!VLCrashReporter::install(&problem)) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }
    const char *how = argc > 1 ? argv[1] : "";
    volatile int *nowhere = nullptr;
    if (!std::strcmp(how, "segv"))
        zarvoCrashHelperSegv(nowhere);
    else if (!std::strcmp(how, "abort"))
        zarvoCrashHelperAbort();
    else if (!std::strcmp(how, "throw"))
        zarvoCrashHelperThrow();
    // Reached with no argument or an unknown one; the trimming test passes "nothing" to run just
    // the install.
    return 0;
}

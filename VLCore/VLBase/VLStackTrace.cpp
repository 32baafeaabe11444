#include "VLStackTrace.h"

#include <execinfo.h>
#include <cstdlib>

QString stackTrace(int skipFrames)
{
    constexpr int kMaximumFrames = 128;
    void *frames[kMaximumFrames];
    const int count = backtrace(frames, kMaximumFrames);
    char **symbols = backtrace_symbols(frames, count);
    QString text;
    // The caller's frame is the one that returns where this call returns; frames before it
    // are this function's and, under sanitizers, backtrace()'s interceptor.
    void *const returnAddress = __builtin_return_address(0);
    int caller = 1;
    for (int i = 0; i < count; ++i) {
        if (frames[i] == returnAddress) {
            caller = i;
            break;
        }
    }
    const int first = caller + (skipFrames > 0 ? skipFrames : 0);
    for (int i = first; i < count; ++i) {
        text += QStringLiteral("#%1 ").arg(i - first);
        if (symbols)
            text += QString::fromLocal8Bit(symbols[i]);
        else
            text += QStringLiteral("[0x%1]").arg(quintptr(frames[i]), 0, 16);
        text += QLatin1Char('\n');
    }
    std::free(symbols);
    return text;
}

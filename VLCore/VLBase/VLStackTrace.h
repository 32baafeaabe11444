// The calling thread's stack as text, one frame a line, for logs and error reports.
#pragma once

#include <QString>

// "#0 module(symbol+0x1c) [0x7f...]" lines, innermost first, leaving out this function
// and `skipFrames` callers. Uses glibc's backtrace(): not async-signal-safe (it may
// allocate); the crash reporter writes its frames itself.
[[gnu::noinline]] QString stackTrace(int skipFrames = 0);

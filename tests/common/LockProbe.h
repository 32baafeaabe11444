// The lock probe: counts the calls that may block (locks, waits, sleeps) or touch files
// (open, write) made on an armed thread. Compile LockProbe.cpp into the test program itself
// (not a library): it defines those functions, so that every call in the process comes here
// first and goes on to the real one. try-locks are not counted: the render thread may try.
//
// Arm the thread that must not block (a render callback, through the null device's cycle
// hooks), run, disarm, read the counts. Nothing here allocates or locks while armed.
#pragma once

#include <cstdint>

namespace LockProbe {

struct Counts {
    uint64_t locks = 0;   // mutex and rwlock acquisitions that may wait
    uint64_t waits = 0;   // condition and semaphore waits
    uint64_t sleeps = 0;  // nanosleep, clock_nanosleep, usleep, sleep
    uint64_t opens = 0;   // open, openat
    uint64_t writes = 0;  // write
    uint64_t total() const { return locks + waits + sleeps + opens + writes; }
};

// The calling thread counts from now on / stops counting.
void arm();
void disarm();
bool isArmed();
// Counted on every armed thread since the last reset.
Counts counts();
void reset();

} // namespace LockProbe

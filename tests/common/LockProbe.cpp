// Interposes the blocking and file calls: the test program's own definitions come first in
// symbol lookup, so calls from every library land here; each goes on to the next definition
// (the sanitizer's interceptor where a sanitizer runtime is linked in, else libc's).
#include "LockProbe.h"

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

namespace {

thread_local bool t_armed = false;
std::atomic<uint64_t> g_locks{0}, g_waits{0}, g_sleeps{0}, g_opens{0}, g_writes{0};

void count(std::atomic<uint64_t> &counter)
{
    if (t_armed)
        counter.fetch_add(1, std::memory_order_relaxed);
}

// The next definition of `name`, looked up once. A sanitizer runtime linked statically into
// the program sits before us, not after: its interceptor is taken by its own name, else the
// thread sanitizer would see locks taken behind its back. No static-local guard on the way:
// a guard may itself lock.
template <typename F> F next(std::atomic<void *> &cache, const char *interceptor, const char *name)
{
    void *f = cache.load(std::memory_order_acquire);
    if (!f) {
        f = dlsym(RTLD_DEFAULT, interceptor);
        if (!f)
            f = dlsym(RTLD_NEXT, name);
        cache.store(f, std::memory_order_release);
    }
    return reinterpret_cast<F>(f);
}

} // namespace

namespace LockProbe {

void arm()
{
    t_armed = true;
}

void disarm()
{
    t_armed = false;
}

bool isArmed()
{
    return t_armed;
}

Counts counts()
{
    return {g_locks.load(), g_waits.load(), g_sleeps.load(), g_opens.load(), g_writes.load()};
}

void reset()
{
    for (auto *c : {&g_locks, &g_waits, &g_sleeps, &g_opens, &g_writes})
        c->store(0);
}

} // namespace LockProbe

// Each forwarder looks its target up at its first call, which may come before main.
#define LOCK_PROBE_FORWARD(ret, name, counter, params, args)                                       \
    extern "C" ret name params                                                                     \
    {                                                                                              \
        count(counter);                                                                            \
        static std::atomic<void *> cache{nullptr};                                                 \
        return next<ret(*) params>(cache, "__interceptor_" #name, #name) args;                     \
    }

LOCK_PROBE_FORWARD(int, pthread_mutex_lock, g_locks, (pthread_mutex_t * m), (m))
LOCK_PROBE_FORWARD(int, pthread_rwlock_rdlock, g_locks, (pthread_rwlock_t * l), (l))
LOCK_PROBE_FORWARD(int, pthread_rwlock_wrlock, g_locks, (pthread_rwlock_t * l), (l))
LOCK_PROBE_FORWARD(int, pthread_cond_wait, g_waits, (pthread_cond_t * c, pthread_mutex_t *m),
                   (c, m))
LOCK_PROBE_FORWARD(int, pthread_cond_timedwait, g_waits,
                   (pthread_cond_t * c, pthread_mutex_t *m, const struct timespec *t), (c, m, t))
LOCK_PROBE_FORWARD(int, pthread_cond_clockwait, g_waits,
                   (pthread_cond_t * c, pthread_mutex_t *m, clockid_t k, const struct timespec *t),
                   (c, m, k, t))
LOCK_PROBE_FORWARD(int, sem_wait, g_waits, (sem_t * s), (s))
LOCK_PROBE_FORWARD(int, sem_timedwait, g_waits, (sem_t * s, const struct timespec *t), (s, t))
LOCK_PROBE_FORWARD(int, nanosleep, g_sleeps, (const struct timespec *r, struct timespec *rem),
                   (r, rem))
LOCK_PROBE_FORWARD(int, clock_nanosleep, g_sleeps,
                   (clockid_t c, int f, const struct timespec *r, struct timespec *rem),
                   (c, f, r, rem))
LOCK_PROBE_FORWARD(int, usleep, g_sleeps, (useconds_t u), (u))
LOCK_PROBE_FORWARD(unsigned int, sleep, g_sleeps, (unsigned int s), (s))
LOCK_PROBE_FORWARD(ssize_t, write, g_writes, (int fd, const void *b, size_t n), (fd, b, n))

// open and openat take a mode only with O_CREAT or O_TMPFILE.
#define LOCK_PROBE_OPEN(name, params, args, flagsName)                                             \
    extern "C" int name params                                                                     \
    {                                                                                              \
        count(g_opens);                                                                            \
        mode_t mode = 0;                                                                           \
        if (flagsName & (O_CREAT | O_TMPFILE)) {                                                   \
            va_list ap;                                                                            \
            va_start(ap, flagsName);                                                               \
            mode = mode_t(va_arg(ap, int));                                                        \
            va_end(ap);                                                                            \
        }                                                                                          \
        static std::atomic<void *> cache{nullptr};                                                 \
        return next<int (*)(PARAMS_##name)>(cache, "__interceptor_" #name, #name) args;            \
    }
#define PARAMS_open const char *, int, ...
#define PARAMS_open64 const char *, int, ...
#define PARAMS_openat int, const char *, int, ...
#define PARAMS_openat64 int, const char *, int, ...
LOCK_PROBE_OPEN(open, (const char *path, int flags, ...), (path, flags, mode), flags)
LOCK_PROBE_OPEN(open64, (const char *path, int flags, ...), (path, flags, mode), flags)
LOCK_PROBE_OPEN(openat, (int dir, const char *path, int flags, ...), (dir, path, flags, mode),
                flags)
LOCK_PROBE_OPEN(openat64, (int dir, const char *path, int flags, ...), (dir, path, flags, mode),
                flags)

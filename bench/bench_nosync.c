// Preloaded into a benchmark's second pass to measure what the syncs cost: every call
// that waits for the disk answers at once. Never near a user's files.
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int syncfs(int fd) { (void)fd; return 0; }
int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    (void)fd;
    (void)offset;
    (void)length;
    (void)flags;
    return 0;
}
void sync(void) {}

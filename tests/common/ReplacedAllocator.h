// Every form of the global operator new and delete, routed to two hooks that the including
// test file defines (in the global namespace):
//   void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept; // null: failed
//   void replacedFree(void *p) noexcept;
// Include it in exactly one source file of a test binary: the binary's libraries resolve
// to these too, so a test can count or refuse what the code under test allocates.
#pragma once

#include <cstddef>
#include <new>

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept;
void replacedFree(void *p) noexcept;

// The system's own allocation behind the hooks: malloc, or posix_memalign for
// over-aligned requests; a size of 0 still gives a unique pointer.
#include <cstdlib>
inline void *systemAllocate(std::size_t size, std::size_t alignment) noexcept
{
    if (size == 0)
        size = 1;
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void *p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

namespace ReplacedAllocatorDetail {
inline void *allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void *p = replacedAllocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace ReplacedAllocatorDetail

// Clang's thread sanitizer links its own operator new and delete statically, and two
// definitions do not link: there the binary keeps the sanitizer's, the hooks see nothing,
// and counts of allocations read 0. The same tests count for real in the other builds.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARVO_ALLOCATOR_KEPT_BY_SANITIZER 1
#endif
#endif
#ifndef ZARVO_ALLOCATOR_KEPT_BY_SANITIZER
void *operator new(std::size_t n)
{
    return ReplacedAllocatorDetail::allocateOrThrow(n, 0);
}
void *operator new[](std::size_t n)
{
    return ReplacedAllocatorDetail::allocateOrThrow(n, 0);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    return replacedAllocate(n, 0);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return replacedAllocate(n, 0);
}
void *operator new(std::size_t n, std::align_val_t a)
{
    return ReplacedAllocatorDetail::allocateOrThrow(n, std::size_t(a));
}
void *operator new[](std::size_t n, std::align_val_t a)
{
    return ReplacedAllocatorDetail::allocateOrThrow(n, std::size_t(a));
}
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return replacedAllocate(n, std::size_t(a));
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return replacedAllocate(n, std::size_t(a));
}
void operator delete(void *p) noexcept
{
    replacedFree(p);
}
void operator delete[](void *p) noexcept
{
    replacedFree(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    replacedFree(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    replacedFree(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    replacedFree(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    replacedFree(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    replacedFree(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    replacedFree(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    replacedFree(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    replacedFree(p);
}
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    replacedFree(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    replacedFree(p);
}
#endif

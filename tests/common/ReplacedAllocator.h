// Every form of the global operator new and delete, routed to two hooks that the including
// test file defines first (in the global namespace):
//   void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept; // null: failed
//   void replacedFree(void *p) noexcept;
// Include it in exactly one source file of a test binary: the binary's libraries resolve
// to these too, so a test can count or refuse what the code under test allocates.
#pragma once

#include <cstddef>
#include <new>

void *replacedAllocate(std::size_t size, std::size_t alignment) noexcept;
void replacedFree(void *p) noexcept;

namespace ReplacedAllocatorDetail {
inline void *allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void *p = replacedAllocate(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace ReplacedAllocatorDetail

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

/*
 * Replaces the program's global allocation functions and counts calls through one flag and one
 * counter shared by all threads. Counting functions report to noteAllocation first and then take
 * memory from the underlying C allocator. A CountingScope zeroes the counter and raises the flag,
 * and its destructor lowers the flag again. Scopes must not overlap, since an inner one would
 * reset the outer one's count and end its counting.
 */
#include "common/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
void noteAllocation() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define TAVROTEST_COUNTS_MALLOC 1
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
void *malloc(std::size_t n) {
    noteAllocation();
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t m) {
    noteAllocation();
    return __libc_calloc(n, m);
}
void *realloc(void *p, std::size_t n) {
    noteAllocation();
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}
namespace {
// Goes past the counting malloc above, so one operator new adds one to the count and not two. Size
// 0 becomes 1 because malloc(0) may return null, which operator new would take for a failure.
void *rawAlloc(std::size_t n) { return __libc_malloc(n ? n : 1); }
void rawFree(void *p) { __libc_free(p); }
}  // namespace
#else
#define TAVROTEST_COUNTS_MALLOC 0
namespace {
void *rawAlloc(std::size_t n) { return std::malloc(n ? n : 1); }
void rawFree(void *p) { std::free(p); }
}  // namespace
#endif

// Every allocation through operator new is counted once.
void *operator new(std::size_t n) {
    noteAllocation();
    void *p = rawAlloc(n);
    if (p == nullptr) std::abort();
    return p;
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    noteAllocation();
    return rawAlloc(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { rawFree(p); }
void operator delete[](void *p) noexcept { rawFree(p); }
void operator delete(void *p, std::size_t) noexcept { rawFree(p); }
void operator delete[](void *p, std::size_t) noexcept { rawFree(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { rawFree(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { rawFree(p); }

namespace tavrotest {

bool countsMalloc() { return TAVROTEST_COUNTS_MALLOC != 0; }

CountingScope::CountingScope() {
    // Zeroed before the flag goes up, so an allocation counted in this scope is not wiped by the
    // reset.
    gAllocations = 0;
    gCounting = true;
}
CountingScope::~CountingScope() { gCounting = false; }
long CountingScope::count() const { return gAllocations.load(); }

}  // namespace tavrotest

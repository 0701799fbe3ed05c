// Memory: processing allocates nothing, and an exhausted allocator makes
// creation return null instead of failing inside the library.
//
// This executable replaces the global allocation functions with counting
// ones that can be told to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tavrorec_windnr.h"
#include "windnr/windnr_signals.h"

namespace {

long g_allocations = 0;
long g_failAfter = -1;  // allocations left before the next one fails; -1 never

void* CountedAlloc(std::size_t size) {
    if (g_failAfter == 0) return nullptr;
    if (g_failAfter > 0) --g_failAfter;
    ++g_allocations;
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = CountedAlloc(size);
    if (p == nullptr) std::abort();  // the throwing form is not used by the library
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using wnrtest::AsPairs;
using wnrtest::Pairs;

TEST(WindNrMemory, ProcessingAllocatesNothing) {
    void* h = Velmira_WindNR_Init(48000, 1);
    ASSERT_NE(h, nullptr);
    // a scene with wind, so the spectral path and every transition state run
    Pairs in = wnrtest::Scene(4 * 48000, 48000, 30000, 130000, 3);
    Pairs out(in.size());
    const long before = g_allocations;
    for (int pos = 0, k = 0; pos < 4 * 48000; ++k) {
        const int c = 1 + (k * 97) % 700 < 4 * 48000 - pos ? 1 + (k * 97) % 700 : 4 * 48000 - pos;
        Velmira_WindNR_Exe(h, AsPairs(out) + pos, AsPairs(in) + pos, c);
        pos += c;
    }
    EXPECT_EQ(g_allocations, before);
    EXPECT_NE(out, Pairs(out.size(), 0));
    EXPECT_EQ(Velmira_WindNR_Reset(h), 0);
}

TEST(WindNrMemory, InitAllocatesTheObjectAndItsHandleCell) {
    const long before = g_allocations;
    void* h = Velmira_WindNR_Init(16000, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_allocations - before, 2);
    Velmira_WindNR_Reset(h);
}

// The handle cell comes first, then the object: either failing gives null
// and frees what was taken (the sanitizer build reports any leak).
TEST(WindNrMemory, ExhaustedAllocatorGivesNull) {
    g_failAfter = 0;
    EXPECT_EQ(Velmira_WindNR_Factory::Create(), nullptr);
    g_failAfter = 0;
    EXPECT_EQ(Velmira_WindNR_Init(48000, 1), nullptr);
    g_failAfter = 1;  // the cell succeeds, the object fails
    EXPECT_EQ(Velmira_WindNR_Init(48000, 1), nullptr);
    g_failAfter = -1;
    // and with memory again everything works
    void* h = Velmira_WindNR_Init(48000, 1);
    ASSERT_NE(h, nullptr);
    Pairs in = wnrtest::WhiteNoise(1024, 3000, 1), out(in.size());
    Velmira_WindNR_Exe(h, AsPairs(out), AsPairs(in), 1024);
    EXPECT_EQ(out[2 * 512], in[0]);
    EXPECT_EQ(Velmira_WindNR_Reset(h), 0);
}

}  // namespace

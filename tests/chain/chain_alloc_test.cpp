// No heap allocation inside any per-block call after set-up. This test
// executable replaces the global allocation functions with counting ones
// (operator new everywhere; malloc and friends too where the C library
// allows it and no sanitizer owns them).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "chain/chain_harness.h"
#include "chain/chain_signals.h"
#include "tavrorec_mbc.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
void noteAllocation() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define CHAIN_TEST_COUNTS_MALLOC 1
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
void *rawAlloc(std::size_t n) { return __libc_malloc(n ? n : 1); }
void rawFree(void *p) { __libc_free(p); }
}  // namespace
#else
#define CHAIN_TEST_COUNTS_MALLOC 0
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

using namespace chaintest;

namespace {

struct Counting {
    Counting() {
        gAllocations = 0;
        gCounting = true;
    }
    ~Counting() { gCounting = false; }
    long count() const { return gAllocations.load(); }
};

}  // namespace

TEST(ChainAllocation, TheCounterSeesAllocations) {
    // The counter is live: an allocation by the test itself and the two the
    // library makes at set-up (the wind noise reduction object and its handle)
    // are seen.
    {
        Counting c;
        int *p = new int(3);
        EXPECT_EQ(c.count(), 1);
        delete p;
    }
#if CHAIN_TEST_COUNTS_MALLOC
    {
        Counting c;
        void *p = std::malloc(16);
        EXPECT_EQ(c.count(), 1);
        std::free(p);
    }
#endif
    Counting c;
    initChain(fullSetup());
    EXPECT_GE(c.count(), 2);
}

TEST(ChainAllocation, NoneInsideAnyPerBlockCall) {
    const std::vector<int16_t> scene = stereoScene(512 * 20, 48000, 21, 1024, 6000);
    const std::vector<int16_t> mono = channel(scene, 1);
    SetupArgs s = fullSetup();
    s.calibSwitch = 1;
    s.polarityWord = -1;
    initChain(s);  // set-up may allocate

    std::vector<int16_t> in(32768), out(32768);
    tavrotest::Rng rng(4);
    struct Step {
        Chain chain;
        int16_t code;
        int16_t mode;
        int processOn;
    };
    // Every chain, rates with and without wind noise reduction, 8 kHz,
    // mono and stereo, bypass, and returns to stages that were skipped (which
    // restart them from rest).
    const Step steps[] = {
        {Chain::Standard, 0, 2, 1},  {Chain::Standard, 0, 1, 1},   {Chain::Interview, 0, 2, 1},
        {Chain::Standard, 0, 2, 1},  {Chain::LowVolume, 1, 2, 1},  {Chain::Standard, 1, 2, 1},
        {Chain::Standard, 0, 2, 0},  {Chain::Standard, 0, 2, 1},   {Chain::Interview, 5, 1, 1},
        {Chain::Standard, 6, 2, 1},  {Chain::LowVolume, 6, 1, 1},  {Chain::Standard, 0, 2, 1},
    };
    long total = 0;
    for (const Step &st : steps) {
        const std::vector<int16_t> &src = st.mode == 2 ? scene : mono;
        size_t pos = 0;
        for (int b = 0; b < 12; ++b) {
            const int32_t samples = rng.range(1, 2000);
            const size_t values = static_cast<size_t>(samples) * st.mode;
            for (size_t i = 0; i < values; ++i) in[i] = src[(pos + i) % src.size()];
            pos += values;
            Counting c;
            TavroRecConfigAll(st.code, static_cast<int16_t>(2 * samples), in.data(), out.data(), st.mode);
            TavroRecWindNoiseReductionConfig(1);
            TavroRecMicCalibrationConfig(1);
            entryOf(st.chain)(st.processOn, 0, 0, 0, 0, 0, 0, 0);
            total += c.count();
        }
    }
    EXPECT_EQ(total, 0);

    // After close the chain still runs, without allocating.
    TavroRecClose();
    Counting c;
    TavroRecConfigAll(0, 1024, in.data(), out.data(), 2);
    TavroRecExe(1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(c.count(), 0);
}

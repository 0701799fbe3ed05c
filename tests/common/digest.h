// Golden digests: a 64-bit FNV-1a hash over the exact bytes of a stage's
// output, in little-endian order whatever the machine, so the same digest
// holds on x86-64 and ARM.
#ifndef TAVROREC_TEST_DIGEST_H
#define TAVROREC_TEST_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrotest {

class Digest {
public:
    void bytes(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h_ ^= b[i];
            h_ *= 1099511628211ull;
        }
    }
    void add(int16_t v) { addU(static_cast<uint16_t>(v), 2); }
    void add(int32_t v) { addU(static_cast<uint32_t>(v), 4); }
    void add(int64_t v) { addU(static_cast<uint64_t>(v), 8); }
    template <typename T>
    void add(const T* v, size_t n) {
        for (size_t i = 0; i < n; ++i) add(v[i]);
    }
    uint64_t value() const { return h_; }
    std::string hex() const {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
        return buf;
    }

private:
    void addU(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(v >> (8 * i));
            bytes(&c, 1);
        }
    }
    uint64_t h_ = 1469598103934665603ull;
};

// Deterministic pseudo-random numbers (xorshift32), identical everywhere.
class Rng {
public:
    explicit Rng(uint32_t seed = 1u) : s_(seed ? seed : 1u) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Uniform in lo..hi inclusive.
    int32_t range(int32_t lo, int32_t hi) {
        uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1u;
        return static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
    }
    int16_t sample() { return static_cast<int16_t>(next() >> 16); }

private:
    uint32_t s_;
};

}  // namespace tavrotest

// Compares a digest with the committed value and prints the actual one, so a
// deliberate change can be reviewed and recorded.
#define EXPECT_DIGEST(digest, expected_hex) \
    EXPECT_EQ((digest).hex(), std::string(expected_hex)) << "digest of " #digest

#endif

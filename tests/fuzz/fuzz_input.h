// Reads a fuzzer's bytes as a stream of typed values. Past the end every
// read returns 0, so any input is a complete program.
#ifndef TAVROREC_FUZZ_INPUT_H
#define TAVROREC_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrofuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool done() const { return n_ == 0; }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    int16_t i16() { return static_cast<int16_t>(static_cast<uint16_t>(take(2))); }
    int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(take(4))); }
    // A value in lo..hi (inclusive), most often; the whole int32 range now and then.
    int32_t around(int32_t lo, int32_t hi) {
        const uint8_t sel = u8();
        if (sel < 16) return i32();
        const uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo) + 1u;
        return static_cast<int32_t>(lo + static_cast<int64_t>(static_cast<uint32_t>(take(4)) % span));
    }
    // A value in lo..hi, never outside: for arguments that give a buffer's size.
    int32_t bounded(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(hi) - lo) + 1u;
        return static_cast<int32_t>(lo + static_cast<int64_t>(static_cast<uint32_t>(take(4)) % span));
    }
    int16_t around16(int16_t lo, int16_t hi) {
        const uint8_t sel = u8();
        if (sel < 16) return i16();
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
        return static_cast<int16_t>(lo + static_cast<int32_t>(static_cast<uint32_t>(take(2)) % span));
    }
    // Fills n samples: random, full scale, silence or a ramp, chosen by the input.
    void samples(int16_t *x, size_t n) {
        const uint8_t kind = u8() % 4;
        const int16_t base = i16();
        uint32_t s = static_cast<uint32_t>(i32()) | 1u;
        for (size_t i = 0; i < n; ++i) {
            switch (kind) {
                case 0: s ^= s << 13; s ^= s >> 17; s ^= s << 5; x[i] = static_cast<int16_t>(s >> 16); break;
                case 1: x[i] = (i & 1) ? 32767 : -32768; break;
                case 2: x[i] = 0; break;
                default: x[i] = static_cast<int16_t>(base + static_cast<int16_t>(i)); break;
            }
        }
    }

private:
    uint64_t take(size_t k) {
        uint64_t v = 0;
        for (size_t i = 0; i < k; ++i) {
            v |= static_cast<uint64_t>(n_ ? *p_ : 0) << (8 * i);
            if (n_) { ++p_; --n_; }
        }
        return v;
    }
    const uint8_t *p_;
    size_t n_;
};

}  // namespace tavrofuzz

#endif

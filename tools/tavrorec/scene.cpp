#include "scene.h"

#include <algorithm>
#include <cmath>

namespace tavrorec_tool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// xorshift64* generator: the same sequence on every run.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
    uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 2685821657736338717ULL;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double symmetric() { return 2.0 * uniform() - 1.0; }
    double gauss() {  // sum of four uniforms, scaled to unit variance
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0);
    }

private:
    uint64_t s_;
};

// Two-pole resonator with unit peak gain, for formants.
struct Resonator {
    double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
    void set(double freq, double bandwidth, int rate) {
        const double r = std::exp(-kPi * bandwidth / rate);
        a1 = 2.0 * r * std::cos(2.0 * kPi * freq / rate);
        a2 = -r * r;
        g = 1.0 - r;
    }
    double step(double x) {
        const double y = g * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One-pole low-pass.
struct LowPass {
    double a = 0, y = 0;
    void set(double freq, int rate) { a = std::exp(-2.0 * kPi * freq / rate); }
    double step(double x) { return y = (1.0 - a) * x + a * y; }
};

// Speech-like signal: syllables of a glottal pulse train (or noise, for
// fricatives) through three formant resonators, with a syllabic envelope
// and pauses between words. Returns one channel, peak-normalised to 1.
std::vector<double> speech(int rate, double seconds, uint64_t seed) {
    Rng rng(seed);
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<double> out(n, 0.0);
    static const double kVowels[5][3] = {
        {730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {570, 840, 2410}, {300, 870, 2240}};
    size_t pos = static_cast<size_t>(0.05 * rate);
    Resonator f[3];
    LowPass tilt;
    tilt.set(1500.0, rate);
    double phase = 0;
    int wordLeft = 0;
    while (pos < n) {
        if (wordLeft == 0) {  // pause between words
            pos += static_cast<size_t>((0.08 + 0.25 * rng.uniform()) * rate);
            wordLeft = 1 + static_cast<int>(rng.uniform() * 4);
            continue;
        }
        --wordLeft;
        const size_t len = static_cast<size_t>((0.12 + 0.18 * rng.uniform()) * rate);
        const bool fricative = rng.uniform() < 0.2;
        const double *v = kVowels[static_cast<int>(rng.uniform() * 5) % 5];
        for (int k = 0; k < 3; ++k)
            f[k].set(fricative ? 3500.0 + 2500.0 * k : v[k] * (0.95 + 0.1 * rng.uniform()),
                     fricative ? 1500.0 : 80.0 + 40.0 * k, rate);
        const double f0a = 100.0 + 110.0 * rng.uniform();
        const double f0b = f0a * (0.85 + 0.3 * rng.uniform());
        const double amp = 0.5 + 0.5 * rng.uniform();
        for (size_t i = 0; i < len && pos + i < n; ++i) {
            const double t = static_cast<double>(i) / len;
            const double env = amp * std::sin(kPi * t) * std::sin(kPi * t);
            double x;
            if (fricative) {
                x = 0.6 * rng.gauss();
            } else {
                const double f0 = f0a + (f0b - f0a) * t;
                phase += f0 / rate;
                x = 0.0;
                if (phase >= 1.0) {
                    phase -= 1.0;
                    x = 8.0;  // glottal pulse
                }
                x = tilt.step(x) + 0.02 * rng.gauss();
            }
            const double y = f[0].step(x) + 0.7 * f[1].step(x) + 0.4 * f[2].step(x);
            out[pos + i] += env * y;
        }
        pos += len;
    }
    double peak = 1e-9;
    for (double x : out) peak = std::max(peak, std::fabs(x));
    for (double &x : out) x /= peak;
    return out;
}

// Turbulent low-frequency noise with slow gusts, normalised to unit RMS.
std::vector<double> wind(int rate, size_t n, uint64_t seed) {
    Rng rng(seed);
    LowPass lp[3];
    lp[0].set(60.0, rate);
    lp[1].set(200.0, rate);
    lp[2].set(400.0, rate);
    LowPass gust;
    gust.set(1.5, rate);
    std::vector<double> out(n);
    double sumsq = 0;
    for (size_t i = 0; i < n; ++i) {
        const double g = 0.4 + std::fabs(gust.step(rng.gauss() * 40.0));
        const double x = lp[2].step(lp[1].step(lp[0].step(rng.gauss())));
        out[i] = g * x;
        sumsq += out[i] * out[i];
    }
    const double rms = std::sqrt(sumsq / std::max<size_t>(n, 1));
    for (double &x : out) x /= rms > 0 ? rms : 1.0;
    return out;
}

double dbToAmp(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

Scene makeDemoScene() {
    Scene sc;
    const int rate = sc.rate;
    const double total = 20.0;
    const size_t n = static_cast<size_t>(total * rate);
    std::vector<double> left(n, 0.0), right(n, 0.0);

    // Speech passages: start, end, level of the speech peaks in dBFS.
    struct Passage {
        double start, end, peakDb;
        const char *label;
    };
    const Passage passages[] = {
        {0.6, 4.6, -30.0, "quiet speech"},
        {5.0, 8.6, -4.0, "loud speech"},
        {8.6, 12.4, -14.0, "speech in strong wind"},
        {13.4, 16.6, -30.0, "quiet speech"},
        {16.6, 19.6, -4.0, "loud speech"},
    };
    uint64_t seed = 0x7a5f3c1du;
    for (const Passage &p : passages) {
        const std::vector<double> s = speech(rate, p.end - p.start, seed++);
        const size_t off = static_cast<size_t>(p.start * rate);
        const double a = dbToAmp(p.peakDb) * 32767.0;
        // 10 ms fades, so that a passage never starts or stops with a click.
        const double fadeLen = 0.01 * rate;
        auto fade = [&](size_t i) { return std::min({1.0, i / fadeLen, (s.size() - i) / fadeLen}); };
        // The talker reaches the right microphone 3 samples later and 1 dB
        // weaker: the two signals are coherent, as speech is.
        for (size_t i = 0; i < s.size() && off + i < n; ++i) {
            left[off + i] += a * fade(i) * s[i];
            if (off + i + 3 < n) right[off + i + 3] += 0.89 * a * fade(i) * s[i];
        }
        sc.segments.push_back({p.start, p.end, p.label});
    }

    // Steady noise floor, independent between the microphones, about
    // -60 dBFS RMS, with a gentle low-frequency tilt.
    {
        Rng rl(11), rr(12);
        LowPass tl, tr;
        tl.set(3000.0, rate);
        tr.set(3000.0, rate);
        const double a = dbToAmp(-60.0) * 32768.0 * 1.6;
        for (size_t i = 0; i < n; ++i) {
            left[i] += a * tl.step(rl.gauss());
            right[i] += a * tr.step(rr.gauss());
        }
        sc.segments.push_back({0.0, total, "noise floor"});
    }

    // Strong wind from 9.0 s to 12.0 s, independent at each microphone,
    // about -16 dBFS RMS, with 0.2 s fades.
    {
        const double ws = 9.0, we = 12.0, fade = 0.2;
        const size_t off = static_cast<size_t>(ws * rate), len = static_cast<size_t>((we - ws) * rate);
        const std::vector<double> wl = wind(rate, len, 101), wr = wind(rate, len, 202);
        const double a = dbToAmp(-16.0) * 32768.0;
        for (size_t i = 0; i < len; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double env = std::min({1.0, t / fade, (we - ws - t) / fade});
            left[off + i] += a * env * wl[i];
            right[off + i] += a * env * wr[i];
        }
        sc.segments.push_back({ws, we, "strong wind"});
    }

    // Digital silence: both microphones exactly zero.
    const double gs = 12.6, ge = 13.4;
    for (size_t i = static_cast<size_t>(gs * rate); i < static_cast<size_t>(ge * rate); ++i) left[i] = right[i] = 0.0;
    sc.segments.push_back({gs, ge, "digital silence"});

    sc.pairs.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        auto q = [](double x) {
            const double r = std::nearbyint(x);
            return static_cast<int16_t>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
        };
        sc.pairs[2 * i] = q(left[i]);
        sc.pairs[2 * i + 1] = q(right[i]);
    }
    return sc;
}

}  // namespace tavrorec_tool

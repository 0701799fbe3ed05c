// A whole scene: speech identical in both microphones with a stretch of
// strong independent low-frequency wind in the middle. Wind is reported
// during the stretch only, and the low-frequency energy of the output falls
// well below the input's while it blows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "tavrorec_windnr.h"
#include "windnr/windnr_signals.h"

namespace {

using wnrtest::AsPairs;
using wnrtest::MakeObject;
using wnrtest::Pairs;

// Energy of one channel below about 250 Hz (a fourth-order low-pass made of
// two Butterworth biquads, double precision) over pairs [from, to).
double LowBandEnergy(const Pairs& v, int ch, int rate, int from, int to) {
    const double kPi = 3.14159265358979323846;
    const double fc = 250.0;
    const double k = std::tan(kPi * fc / rate);
    const double qs[2] = {0.5411961, 1.3065630};  // 1/Q of the two sections
    double b0[2], b1[2], b2[2], a1[2], a2[2], z1[2] = {0, 0}, z2[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        const double norm = 1.0 / (1.0 + k * qs[s] + k * k);
        b0[s] = k * k * norm;
        b1[s] = 2.0 * b0[s];
        b2[s] = b0[s];
        a1[s] = 2.0 * (k * k - 1.0) * norm;
        a2[s] = (1.0 - k * qs[s] + k * k) * norm;
    }
    double e = 0.0;
    const int n = static_cast<int>(v.size() / 2);
    for (int i = 0; i < n && i < to; ++i) {
        double x = v[2 * static_cast<size_t>(i) + ch];
        for (int s = 0; s < 2; ++s) {
            const double y = b0[s] * x + z1[s];
            z1[s] = b1[s] * x - a1[s] * y + z2[s];
            z2[s] = b2[s] * x - a2[s] * y;
            x = y;
        }
        if (i >= from) e += x * x;
    }
    return e;
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

TEST(WindNrScene, WindIsReportedDuringTheStretchAndItsLowBandIsSuppressed) {
    const int rate = 48000;
    const int total = 5 * rate;
    const int windStart = rate;          // 1.0 s
    const int windEnd = 3 * rate;        // 3.0 s
    const Pairs in = wnrtest::Scene(total, rate, windStart, windEnd, 77);
    auto obj = MakeObject(rate, VELMIRA_WINDNR_BUFFERED);
    Pairs buf = in;
    // calls of one hop: hop k of the input is detected during call k + 1
    // (the ring holds the hop until it is complete)
    const int hop = 256;
    std::vector<int> reported;
    std::vector<int> active;
    for (int pos = 0; pos < total; pos += hop) {
        const int n = total - pos < hop ? total - pos : hop;
        obj->Exe(AsPairs(buf) + pos, AsPairs(buf) + pos, n);
        reported.push_back(obj->wdHangoverFlag);
        active.push_back(obj->stActive);
    }
    const int hops = static_cast<int>(reported.size());
    const int startHop = windStart / hop;
    const int endHop = windEnd / hop;
    int before = 0, during = 0, duringCount = 0, after = 0;
    for (int k = 0; k < hops; ++k) {
        if (k < startHop) before += reported[k];
        // from the onset (40 hops) plus a margin for the first gust
        if (k >= startHop + 60 && k < endHop) {
            during += reported[k];
            ++duringCount;
        }
        // after the hangover (200 hops) and the statistic's decay
        if (k >= endHop + 240) after += reported[k];
    }
    std::printf("wind reported: %d hops before, %d of %d during, %d after\n", before, during,
                duringCount, after);
    EXPECT_EQ(before, 0);
    EXPECT_GE(during, duringCount * 95 / 100);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(obj->stState, 0);

    // Low band, output aligned with the input (latency 512 pairs): during
    // the wind, from 0.6 s after its start (onset and fade in done), well
    // below the input's; before the wind, the dry output equals the input.
    const int latency = 512;
    Pairs aligned(buf.begin() + 2 * latency, buf.end());
    const int from = windStart + rate * 6 / 10;
    for (int ch = 0; ch < 2; ++ch) {
        const double eIn = LowBandEnergy(in, ch, rate, from, windEnd);
        const double eOut = LowBandEnergy(aligned, ch, rate, from, windEnd);
        std::printf("channel %d: low band during the wind %.1f dB relative to the input\n", ch,
                    Db(eOut / eIn));
        EXPECT_LT(Db(eOut / eIn), -10.0) << ch;
    }
    for (int t = 0; t < windStart; ++t)
        ASSERT_EQ(aligned[2 * t], in[2 * t]) << t;
}

}  // namespace

// Golden digests of the object's output over wind scenes, the same on every
// architecture.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/digest.h"
#include "tavrorec_windnr.h"
#include "windnr/windnr_signals.h"

namespace {

using wnrtest::AsPairs;
using wnrtest::Pairs;

// Golden digests of the object's output: 48 kHz buffered over a scene, and
// one rate per transform order (N = 128, 256, 512) in both modes. Each
// digest covers the output stream and the per-call detection state.
struct GoldenCase {
    int rate;
    int flag;
    int call;
    int windShift;  // slower wind where the short hops need it to be detected
    const char* digest;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.rate << " Hz " << (c.flag == 1 ? "buffered" : "frame") << ", calls of " << c.call;
}

class WindNrGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(WindNrGolden, OutputStreamDigest) {
    const GoldenCase c = GetParam();
    const int total = c.rate * 3;  // 3 s with wind from 0.8 s to 2.2 s
    const Pairs in = wnrtest::Scene(total, c.rate, c.rate * 8 / 10, c.rate * 22 / 10,
                                    static_cast<uint32_t>(c.rate / 100 + c.flag), c.windShift);
    void* h = Velmira_WindNR_Init(c.rate, c.flag);
    ASSERT_NE(h, nullptr);
    auto* obj = static_cast<Velmira_WindNR*>(*static_cast<Velmira_WindNR_Interface**>(h));
    Pairs buf = in;
    tavrotest::Digest d, states;
    int activeCalls = 0;
    for (int pos = 0; pos < total; pos += c.call) {
        const int n = total - pos < c.call ? total - pos : c.call;
        Velmira_WindNR_Exe(h, AsPairs(buf) + pos, AsPairs(buf) + pos, n);
        states.add(static_cast<int32_t>(obj->stState * 16 + obj->strengthIndex));
        states.add(obj->phaseSpread);
        activeCalls += obj->stActive;
    }
    for (short s : buf) d.add(static_cast<int16_t>(s));
    d.add(static_cast<int64_t>(states.value()));
    EXPECT_GT(activeCalls, 0);  // the spectral path ran
    EXPECT_DIGEST(d, c.digest);
    EXPECT_EQ(Velmira_WindNR_Reset(h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, WindNrGolden,
    testing::Values(GoldenCase{48000, 1, 512, 0, "a05af2266d12285d"},
                    GoldenCase{48000, 0, 256, 0, "a9b9ada12ebc4533"},
                    GoldenCase{44100, 1, 441, 0, "8c50d2cfca21f6e2"},
                    GoldenCase{16000, 1, 160, 0, "04be7edda1343dc1"},
                    GoldenCase{22050, 0, 128, 0, "cd641b94463d6996"},
                    GoldenCase{8000, 1, 80, 9, "c436889d1376c43b"},
                    GoldenCase{12000, 0, 64, 9, "beb2848e159b04dd"}),
    [](const testing::TestParamInfo<GoldenCase>& i) {
        return std::to_string(i.param.rate) + (i.param.flag == 1 ? "Buffered" : "Frame");
    });

}  // namespace

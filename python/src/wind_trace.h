// The wind noise reduction state over a run, for notebooks: after every
// processing frame of the chain, the detector's decision and the smooth
// transition's state read from the chain's wind noise reduction object
// (read only: the output is the same with or without the trace).
#ifndef TAVROREC_PYTHON_WIND_TRACE_H
#define TAVROREC_PYTHON_WIND_TRACE_H

#include <cstdint>
#include <vector>

#include "processing.h"
#include "wind_probe.h"

namespace tavrorec_python {

class WindTrace final : public tavrorec_tool::Observer {
public:
    // procFrame: pairs per processing frame of the chain.
    WindTrace(int rate, int procFrame) : rate_(rate), procFrame_(procFrame) {}

    void onInput(const int16_t *, int64_t) override {}
    void onOutput(const int16_t *, int64_t) override {}
    void afterBlock(int64_t pairsFed) override {
        // A frame is processed as soon as it is complete, so after this call
        // the chain has processed every whole frame of the pairs fed so far.
        const int64_t frames = pairsFed / procFrame_;
        if (frames == framesSeen_) return;
        framesSeen_ = frames;
        const Velmira_WindNR *w = tavrorec_tool::chainWindObject();
        if (!w) return;
        time.push_back(static_cast<double>(frames * procFrame_) / rate_);
        state.push_back(tavrorec_tool::inspectWind(*w));
    }

    std::vector<double> time;  // seconds of input processed when the state was read
    std::vector<tavrorec_tool::WindSnapshot> state;

private:
    int rate_, procFrame_;
    int64_t framesSeen_ = 0;
};

}  // namespace tavrorec_python

#endif

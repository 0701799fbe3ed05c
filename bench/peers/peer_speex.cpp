// Runs a scene through SpeexDSP's preprocessor (Debian's libspeexdsp) in
// 10 ms frames: denoise and automatic gain control, one state per channel
// (the preprocessor is mono). CONFIG: denoise-agc
#include <speex/speex_preprocess.h>

#include <cstring>

#include "peer_driver.h"

// Processes the scene in place in memory: each interleaved block is split by channel, run through
// that channel's own state and woven back, and the processor time of that loop alone is reported
// with the seconds of audio it covered.
int main(int argc, char **argv) {
    const peer_bench::Args a = peer_bench::parseArgs(argc, argv, "denoise-agc");
    peer_bench::requireConfig(a, "denoise-agc");
    std::vector<int16_t> x = peer_bench::readRaw(a.scene);
    const int block = a.rate / 100;
    SpeexPreprocessState *st[2] = {nullptr, nullptr};
    for (int c = 0; c < a.channels; ++c) {
        st[c] = speex_preprocess_state_init(block, a.rate);
        int on = 1;
        speex_preprocess_ctl(st[c], SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(st[c], SPEEX_PREPROCESS_SET_AGC, &on);
    }
    const size_t values = static_cast<size_t>(block) * a.channels;
    // Integer division leaves out a trailing partial block: at 48000 Hz stereo a block holds 960
    // values, so 2000 values give 2 blocks and the last 80 stay unprocessed.
    const size_t blocks = x.size() / values;
    std::vector<int16_t> ch(static_cast<size_t>(block));
    const double t0 = peer_bench::cpuSeconds();
    for (size_t b = 0; b < blocks; ++b) {
        int16_t *p = x.data() + b * values;
        for (int c = 0; c < a.channels; ++c) {
            // The preprocessor needs contiguous samples; in stereo, c = 1 and i = 3 reads p[7].
            for (int i = 0; i < block; ++i) ch[i] = p[i * a.channels + c];
            speex_preprocess_run(st[c], ch.data());
            for (int i = 0; i < block; ++i) p[i * a.channels + c] = ch[i];
        }
    }
    const double cpu = peer_bench::cpuSeconds() - t0;
    for (int c = 0; c < a.channels; ++c) speex_preprocess_state_destroy(st[c]);
    peer_bench::report(static_cast<double>(blocks * block) / a.rate, cpu, x);
    return 0;
}

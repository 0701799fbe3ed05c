// Runs a scene through WebRTC's audio processing module (Debian's
// libwebrtc-audio-processing) in 10 ms frames: high-pass filter, adaptive
// digital gain control and noise suppression at level high, the closest
// configuration to this library's standard chain. CONFIG: full | light
//   full   the module as created by default: its experimental AGC (an analog
//          microphone-volume controller, on by default in this release) runs
//          beside the adaptive digital gain control;
//   light  the same with the experimental AGC off: a file-processing host has
//          no microphone volume to drive, so this is the lightest equivalent
//          configuration and the one the benchmark's ratios use.
#include <cstring>

#include "peer_driver.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

int main(int argc, char **argv) {
    const peer_bench::Args a = peer_bench::parseArgs(argc, argv, "full | light");
    const bool light = std::strcmp(a.config, "light") == 0;
    if (!light) peer_bench::requireConfig(a, "full");
    std::vector<int16_t> x = peer_bench::readRaw(a.scene);
    webrtc::Config config;
    if (light) config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    webrtc::AudioProcessing *apm = webrtc::AudioProcessing::Create(config);
    if (apm->high_pass_filter()->Enable(true) != 0 ||
        apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) != 0 ||
        apm->gain_control()->Enable(true) != 0 ||
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0 ||
        apm->noise_suppression()->Enable(true) != 0) {
        std::fprintf(stderr, "configuration refused\n");
        return 1;
    }
    const size_t block = static_cast<size_t>(a.rate / 100);
    const size_t values = block * static_cast<size_t>(a.channels);
    const size_t blocks = x.size() / values;
    webrtc::AudioFrame frame;
    const double t0 = peer_bench::cpuSeconds();
    for (size_t b = 0; b < blocks; ++b) {
        frame.UpdateFrame(0, 0, x.data() + b * values, block, a.rate, webrtc::AudioFrame::kNormalSpeech,
                          webrtc::AudioFrame::kVadUnknown, a.channels);
        if (apm->ProcessStream(&frame) != 0) {
            std::fprintf(stderr, "processing failed at frame %zu\n", b);
            return 1;
        }
        std::memcpy(x.data() + b * values, frame.data_, values * sizeof(int16_t));
    }
    const double cpu = peer_bench::cpuSeconds() - t0;
    delete apm;
    peer_bench::report(static_cast<double>(blocks * block) / a.rate, cpu, x);
    return 0;
}

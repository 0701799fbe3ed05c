// Writes the peer benchmark's scenes as raw 16-bit files into a folder:
//   synth48.raw   the tool's two-microphone demo scene (speech-like passages,
//                 noise floor, wind independent between the microphones),
//                 48 kHz interleaved stereo, looped to 30 s;
//   speech48.raw  the alsa-utils voice recordings one after another with
//                 short pauses, reaching the second microphone 3 samples
//                 later and 1 dB weaker, over a low noise floor taken from
//                 the same folder's noise recording (a different stretch of
//                 it at each microphone), 48 kHz stereo, 30 s;
//   synth16.raw, speech16.raw   the first microphone of each, resampled to
//                 16 kHz mono (SpeexDSP's resampler).
// Prints the demo scene's segments (start, end in seconds, label).
// Usage: peer_scene OUTDIR [SOUNDS_DIR]   (default /usr/share/sounds/alsa)
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_file.h"
#include "scene.h"
#include "tool_error.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kPairs = 30 * kRate;

std::vector<int16_t> readMono(const std::string &path) {
    tavrorec_tool::AudioReader r(path);
    if (r.info().rate != kRate) throw tavrorec_tool::ToolError(path + ": not 48 kHz");
    const int ch = r.info().channels;
    std::vector<int16_t> buf(static_cast<size_t>(r.info().frames) * ch), mono;
    const int64_t got = r.read(buf.data(), r.info().frames);
    for (int64_t i = 0; i < got; ++i) mono.push_back(buf[static_cast<size_t>(i) * ch]);
    return mono;
}

int16_t clip(double x) {
    const double r = std::nearbyint(x);
    return static_cast<int16_t>(r > 32767.0 ? 32767.0 : (r < -32768.0 ? -32768.0 : r));
}

std::vector<int16_t> speechScene(const std::string &dir) {
    static const char *const kVoices[] = {"Front_Center", "Front_Left", "Front_Right", "Rear_Center",
                                          "Rear_Left",    "Rear_Right", "Side_Left",  "Side_Right"};
    std::vector<double> talk;
    while (talk.size() < kPairs) {
        for (const char *v : kVoices) {
            const std::vector<int16_t> s = readMono(dir + "/" + v + ".wav");
            talk.insert(talk.end(), s.begin(), s.end());
            talk.insert(talk.end(), static_cast<size_t>(0.3 * kRate), 0.0);
        }
    }
    const std::vector<int16_t> noise = readMono(dir + "/Noise.wav");
    double power = 0;
    for (int16_t x : noise) power += static_cast<double>(x) * x;
    const double noiseGain = 32768.0 * std::pow(10.0, -60.0 / 20.0) / std::sqrt(power / noise.size());
    std::vector<int16_t> out(2 * kPairs);
    for (size_t i = 0; i < kPairs; ++i) {
        const double l = talk[i] + noiseGain * noise[i % noise.size()];
        const double r = (i >= 3 ? 0.89 * talk[i - 3] : 0.0) + noiseGain * noise[(i + noise.size() / 2) % noise.size()];
        out[2 * i] = clip(l);
        out[2 * i + 1] = clip(r);
    }
    return out;
}

std::vector<int16_t> firstMicAt16k(const std::vector<int16_t> &stereo) {
    std::vector<int16_t> in(stereo.size() / 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = stereo[2 * i];
    int err = 0;
    SpeexResamplerState *rs = speex_resampler_init(1, kRate, 16000, 8, &err);
    if (rs == nullptr) throw tavrorec_tool::ToolError("resampler refused");
    std::vector<int16_t> out(in.size() / 3 + 16);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(in.size()), outLen = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(rs, 0, in.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(rs);
    out.resize(outLen);
    return out;
}

void writeRaw(const std::string &path, const std::vector<int16_t> &v) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(v.data(), sizeof v[0], v.size(), f) != v.size() || std::fclose(f) != 0)
        throw tavrorec_tool::ToolError("cannot write " + path);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTDIR [SOUNDS_DIR]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1], sounds = argc > 2 ? argv[2] : "/usr/share/sounds/alsa";
    try {
        const tavrorec_tool::Scene sc = tavrorec_tool::makeDemoScene();
        std::vector<int16_t> synth(2 * kPairs);
        for (size_t i = 0; i < synth.size(); ++i) synth[i] = sc.pairs[i % sc.pairs.size()];
        const std::vector<int16_t> speech = speechScene(sounds);
        writeRaw(out + "/synth48.raw", synth);
        writeRaw(out + "/speech48.raw", speech);
        writeRaw(out + "/synth16.raw", firstMicAt16k(synth));
        writeRaw(out + "/speech16.raw", firstMicAt16k(speech));
        for (const tavrorec_tool::SceneSegment &s : sc.segments)
            std::printf("segment %.2f %.2f %s\n", s.start, s.end, s.label.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "peer_scene: %s\n", e.what());
        return 1;
    }
    return 0;
}

/*
 * Shares one lilv world among the plugin tests and says where two interleaved streams part.
 */
#include "test_common.h"

#include <fstream>

namespace lv2test {

World &world() {
    // Built on first use, so the bundle is loaded once and URIDs agree between instances.
    static World w;
    return w;
}

const std::string kExampleTuning = std::string(TAVROREC_SOURCE_DIR) + "/tools/examples/tuning-example.json";

std::string writeFile(const std::string &name, const std::string &text) {
    const std::string path = tempDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

std::string firstDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels) {
    if (a.size() != b.size()) return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    // The index counts samples: with two channels, i = 7 is frame 3, channel 1.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "frame " + std::to_string(i / channels) + " channel " + std::to_string(i % channels) + ": " +
                   std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "none";
}

}  // namespace lv2test

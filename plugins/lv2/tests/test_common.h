// What the plugin tests share: the lilv world of the build tree's bundle,
// the example tuning file, files in the test's folder, and the comparison of
// two streams with the first difference in the message.
#ifndef TAVROREC_LV2_TEST_COMMON_H
#define TAVROREC_LV2_TEST_COMMON_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_host.h"

namespace lv2test {

World &world();
extern const std::string kExampleTuning;
// A file of this text in the tests' temporary folder; its path.
std::string writeFile(const std::string &name, const std::string &text);
// The first frame where two interleaved streams differ, for the message.
std::string firstDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels);

}  // namespace lv2test

#define EXPECT_SAME_AUDIO(a, b, ch) \
    EXPECT_TRUE((a) == (b)) << "first difference: " << lv2test::firstDifference(a, b, ch)

#endif

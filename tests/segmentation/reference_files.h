// Reading the files make_reference.py writes (the inputs and the numpy
// reference's masks, raw float32 in this machine's byte order) and comparing
// masks, for the tests of the inference and of the camera's mask worker.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "kernels.h"

namespace segmentation_reference {

using zelcam::segmentation::Path;

// The whole file; a test failure and no bytes when it cannot be read.
inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exactly `count` floats from the file at `path`; a test failure when its
// size is not count floats (missing values are then 0).
inline std::vector<float> read_float_file(const std::string& path, std::size_t count) {
    const auto bytes = read_bytes(path);
    EXPECT_EQ(bytes.size(), count * sizeof(float)) << path;
    std::vector<float> values(count);
    std::memcpy(values.data(), bytes.data(), std::min(bytes.size(), count * sizeof(float)));
    return values;
}

// The largest absolute difference between values at the same index.
inline float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

inline const char* path_name(Path path) {
    switch (path) {
    case Path::scalar: return "scalar";
    case Path::sse2: return "sse2";
    case Path::avx2: return "avx2";
    case Path::neon: return "neon";
    }
    return "?";
}

// One code path on one of the reference inputs ("astronaut", "moved").
struct PathCase {
    Path path;
    const char* input;
};

inline void PrintTo(const PathCase& c, std::ostream* os) { *os << path_name(c.path) << " on " << c.input; }

// A test name for the case: path, underscore, input.
inline std::string case_name(const testing::TestParamInfo<PathCase>& info) {
    return std::string(path_name(info.param.path)) + "_" + info.param.input;
}

} // namespace segmentation_reference

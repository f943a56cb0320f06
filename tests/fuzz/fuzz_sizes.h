// Reading picture and frame sizes from a fuzzer's input, and failing a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

// A side from two little-endian bytes at p: 1 to 65536.
inline int side(const std::uint8_t* p) { return 1 + (p[0] | p[1] << 8); }

// Halves the longer side (rounding up) until w * h is at most max_pixels, so
// a very wide or tall size keeps its shape and a run stays fast.
inline void bound(int& w, int& h, std::size_t max_pixels) {
    while (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) > max_pixels) {
        if (w >= h) {
            w = (w + 1) / 2;
        } else {
            h = (h + 1) / 2;
        }
    }
}

// Two sizes from the first 8 bytes of the input (width and height of the
// first, then of the second, 16 bits each), each bounded to max_pixels.
struct TwoSizes {
    int w1, h1, w2, h2;
    TwoSizes(const std::uint8_t* data, std::size_t max_pixels)
        : w1(side(data)), h1(side(data + 2)), w2(side(data + 4)), h2(side(data + 6)) {
        bound(w1, h1, max_pixels);
        bound(w2, h2, max_pixels);
    }
};

// Ends the run as a crash, which libFuzzer reports with the input.
inline void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace fuzz

// The plain C++ path: one float per "register".
#include <cmath>

#include "kernels_impl.h"

namespace zelcam::segmentation {
namespace {

struct Scalar {
    using R = float;
    static constexpr int pixel_block = 4;
    static constexpr bool by_lane = false;
    static constexpr int width = 1;
    static R zero() { return 0.0f; }
    static R set1(float x) { return x; }
    static R load(const float* p) { return *p; }
    static void store(float* p, R x) { *p = x; }
    static R add(R a, R b) { return a + b; }
    static R mul(R a, R b) { return a * b; }
    static R div(R a, R b) { return a / b; }
    static R fmadd(R a, R b, R c) { return a * b + c; }
    static R max(R a, R b) { return a > b ? a : b; }
    static R min(R a, R b) { return a < b ? a : b; }
    static R exp(R x) { return std::exp(x); }
};

}  // namespace

const Kernels& scalar_kernels() {
    static const Kernels kernels = make_kernels<Scalar>();
    return kernels;
}

}  // namespace zelcam::segmentation

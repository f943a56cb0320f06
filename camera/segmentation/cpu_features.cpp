#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zelcam::segmentation {

#if defined(__x86_64__) || defined(__i386__)

namespace {

bool has_avx2_fma() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool fma = (c & bit_FMA) != 0;
    const bool osxsave = (c & bit_OSXSAVE) != 0;
    const bool avx = (c & bit_AVX) != 0;
    if (!fma || !osxsave || !avx) return false;
    // The operating system must save the XMM and YMM state (XCR0 bits 1, 2);
    // xgetbv is written out as the compiler offers it only with -mxsave.
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX2) != 0;
}

}  // namespace

bool path_supported(Path path) {
    if (path == Path::avx2) {
        static const bool avx2 = has_avx2_fma();
        return avx2;
    }
    return true;
}

Path best_path() { return path_supported(Path::avx2) ? Path::avx2 : Path::sse2; }

#elif defined(__aarch64__)

// The SSE2 and AVX2 kernels are x86 code and not built here: the scalar path.
bool path_supported(Path path) { return path == Path::scalar; }

Path best_path() { return Path::scalar; }

#endif

}  // namespace zelcam::segmentation

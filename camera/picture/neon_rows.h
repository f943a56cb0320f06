// The NEON forms of the picture pipeline's rows on 64-bit Arm, where NEON is
// always there: each is written beside its SSE2 form, in the same file, and
// gives the bytes of the plain form (the same integer arithmetic; for floats
// the same operations in the same order, never fused: the library is built
// with -ffp-contract=off on every target, so that the plain form too rounds
// each product as the x86 build does). Internal to the picture pipeline.
#pragma once

#if defined(__aarch64__) || defined(_M_ARM64)
#define ZELCAM_PICTURE_NEON 1
#include <arm_neon.h>
// A function built for the Armv8.2 dot product (UDOT, SDOT), called only
// where zelcam::arm::has_dot_product() says so. GCC 12 takes the extension
// only with an architecture, and lets arm_neon.h's intrinsics inline only
// into the function itself (not a lambda inside it).
#if defined(__clang__)
#define ZELCAM_DOT_PRODUCT __attribute__((target("dotprod")))
#else
#define ZELCAM_DOT_PRODUCT __attribute__((target("arch=armv8.2-a+dotprod")))
#endif
#endif

namespace zelcam::picture::rows {

// Whether the NEON rows run: on Arm always, unless use_neon_rows(false) (a
// test comparing them with the plain forms on the same input) has turned
// them off; elsewhere false. Read once per row.
bool neon_rows();
void use_neon_rows(bool on);

} // namespace zelcam::picture::rows

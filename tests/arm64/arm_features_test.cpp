// The dot-product answer of src/common/arm_features.h against the processor
// itself: a dot-product instruction is run with SIGILL caught, and under
// tests/arm64/qemu-both each emulated processor must give its own answer
// (qemu's Cortex-A53 has none, its "max" has it), so that both branches of
// every caller are reached. And the tests' hook.
#include <gtest/gtest.h>

#include <arm_neon.h>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arm_features.h"

namespace zelcam::arm {
namespace {

sigjmp_buf illegal_instruction;

void on_illegal_instruction(int) { siglongjmp(illegal_instruction, 1); }

// GCC 12 takes the architecture spelled out ("+dotprod" alone does not
// enable arm_neon.h's dot-product functions); clang takes it too.
__attribute__((target("arch=armv8.2-a+dotprod"), noinline)) std::uint32_t udot_sum(const std::uint8_t* a,
                                                                                 const std::uint8_t* b) {
    return vaddvq_u32(vdotq_u32(vdupq_n_u32(0), vld1q_u8(a), vld1q_u8(b)));
}

// Whether UDOT runs here; its sum of 16 byte products in `sum` when it does.
bool dot_product_runs(std::uint32_t* sum) {
    std::uint8_t a[16], b[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<std::uint8_t>(200 + i);
        b[i] = static_cast<std::uint8_t>(3 * i + 1);
    }
    struct sigaction action;
    struct sigaction before;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_illegal_instruction;
    sigemptyset(&action.sa_mask);
    sigaction(SIGILL, &action, &before);
    volatile bool ran = false;
    if (sigsetjmp(illegal_instruction, 1) == 0) {
        *sum = udot_sum(a, b);
        ran = true;
    }
    sigaction(SIGILL, &before, nullptr);
    return ran;
}

TEST(DotProduct, TheSystemAnswersAsTheProcessorRuns) {
    std::uint32_t sum = 0;
    const bool runs = dot_product_runs(&sum);
    EXPECT_EQ(system_has_dot_product(), runs);
    EXPECT_EQ(has_dot_product(), runs);
    if (runs) {
        std::uint32_t expected = 0;
        for (std::uint32_t i = 0; i < 16; ++i) expected += (200 + i) * (3 * i + 1);
        EXPECT_EQ(sum, expected);
    }
}

TEST(DotProduct, EachEmulatedProcessorGivesItsOwnAnswer) {
    const char* cpu = std::getenv("ZELCAM_QEMU_CPU");
    if (cpu == nullptr) GTEST_SKIP() << "not run by tests/arm64/qemu-both";
    const std::string name = cpu;
    ASSERT_TRUE(name == "cortex-a53" || name == "max") << "no answer known for -cpu " << name;
    EXPECT_EQ(has_dot_product(), name == "max") << "-cpu " << name;
}

TEST(DotProduct, TestsCanForceTheAnswer) {
    const bool system = system_has_dot_product();
    has_dot_product();  // the system's answer is kept from here on
    const struct {
        DotProduct forced;
        bool answer;
    } cases[] = {{DotProduct::off, false}, {DotProduct::on, true}, {DotProduct::detect, system},
                 {DotProduct::on, true}, {DotProduct::off, false}, {DotProduct::detect, system}};
    for (const auto& c : cases) {
        force_dot_product(c.forced);
        EXPECT_EQ(has_dot_product(), c.answer) << "forced " << static_cast<int>(c.forced);
    }
    force_dot_product(DotProduct::detect);
}

}  // namespace
}  // namespace zelcam::arm

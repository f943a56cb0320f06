// The AVX2 rows as the Windows build has them, run under Wine (and natively
// where the processor has AVX2): the conversion's rows give the same bytes
// as its definition (yuv_coefficients.h), the live frame's weights and blend
// the same as their plain forms (live_rows_avx2.h), both
// called alone and through the rows that pick them, at widths that reach
// the 32-pixel, 16-pixel and plain kernels, each from two stack depths 16
// bytes apart. Windows aligns the stack to 16 bytes only, so one of the two
// is never 32-byte aligned: a 256-bit value kept there with an aligned move
// (GCC bug 54412) faults in one of them. What Wine cannot show: a processor
// or system without AVX2, where the rows must never run (the tests skip the
// direct calls there), and Debian's compiler already writes unaligned moves
// for these spills, so that the build's assembler option is proved here on
// this code, not on a compiler that writes aligned ones.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <alloca.h>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

#include "convert_rows.h"
#include "convert_rows_avx2.h"
#include "guided_fit.h"
#include "live_rows_avx2.h"
#include "row_definitions.h"

namespace zelcam::picture::testing {
namespace {

using rows::Chroma;

// f() called from a frame `pad` bytes deeper.
template <class F>
void at_depth(std::size_t pad, F f) {
    volatile char* p = static_cast<volatile char*>(alloca(pad));
    p[0] = 0;
    f();
}

TEST(Avx2Rows, Yuv420SameBytesAsTheDefinition) {
    const bool avx2 = rows::avx2::available();
    unsigned seed = 1;
    for (const int w : widths) {
        const Image image = random_image(w, 2, seed++);
        for (const bool interleaved : {false, true}) {
            const Yuv420 want = expected_420(image, interleaved);
            for (const std::size_t pad : {16u, 32u}) {
                Yuv420 got(w), direct(w);
                const auto chroma_of = [&](Yuv420& r) {
                    return interleaved ? Chroma{r.u.data(), r.u.data() + 1, true} : Chroma{r.u.data(), r.v.data(), false};
                };
                std::size_t done = 0;
                at_depth(pad, [&] {
                    rows::yuv420_rows(row(image, 0), row(image, 1), static_cast<std::size_t>(w), got.y_top.data(),
                        got.y_bottom.data(), chroma_of(got));
                    if (avx2) {
                        done = rows::avx2::yuv420_rows(row(image, 0), row(image, 1), static_cast<std::size_t>(w),
                            direct.y_top.data(), direct.y_bottom.data(), chroma_of(direct));
                    }
                });
                const auto where = ::testing::Message() << "width " << w << (interleaved ? " NV12" : " I420") << " pad " << pad;
                EXPECT_EQ(got.y_top, want.y_top) << where;
                EXPECT_EQ(got.y_bottom, want.y_bottom) << where;
                EXPECT_EQ(got.u, want.u) << where;
                EXPECT_EQ(got.v, want.v) << where;
                if (!avx2) continue;
                EXPECT_EQ(done, static_cast<std::size_t>(w) / 32 * 32) << where;
                const std::size_t chroma_done = interleaved ? done : done / 2;
                for (std::size_t i = 0; i < done; ++i) {
                    ASSERT_EQ(direct.y_top[i], want.y_top[i]) << where << " pixel " << i;
                    ASSERT_EQ(direct.y_bottom[i], want.y_bottom[i]) << where << " pixel " << i;
                }
                for (std::size_t i = 0; i < chroma_done; ++i) {
                    ASSERT_EQ(direct.u[i], want.u[i]) << where << " chroma " << i;
                    if (!interleaved) {
                        ASSERT_EQ(direct.v[i], want.v[i]) << where << " chroma " << i;
                    }
                }
            }
        }
    }
}

TEST(Avx2Rows, Yuy2SameBytesAsTheDefinition) {
    const bool avx2 = rows::avx2::available();
    unsigned seed = 100;
    for (const int w : widths) {
        const Image image = random_image(w, 1, seed++);
        const std::vector<std::uint8_t> want = expected_yuy2(image);
        for (const std::size_t pad : {16u, 32u}) {
            std::vector<std::uint8_t> got(want.size()), direct(want.size());
            std::size_t done = 0;
            at_depth(pad, [&] {
                rows::yuy2_row(row(image, 0), static_cast<std::size_t>(w), got.data());
                if (avx2) done = rows::avx2::yuy2_row(row(image, 0), static_cast<std::size_t>(w), direct.data());
            });
            EXPECT_EQ(got, want) << "width " << w << " pad " << pad;
            if (!avx2) continue;
            EXPECT_EQ(done, static_cast<std::size_t>(w) / 32 * 32) << "width " << w;
            for (std::size_t i = 0; i < done * 2; ++i) ASSERT_EQ(direct[i], want[i]) << "width " << w << " byte " << i;
        }
    }
}

// Coefficients that reach both clamps and every weight between: colour
// terms of either sign around a constant that puts most pixels inside.
TEST(Avx2Rows, MaskWeightsSameAsThePlainForm) {
    if (!rows::avx2::available()) GTEST_SKIP() << "no AVX2 here";
    unsigned seed = 200;
    for (const int w : widths) {
        const Image image = random_image(w, 1, seed++);
        const auto plane = static_cast<std::size_t>(w);
        std::vector<float> top(4 * plane), step(4 * plane);
        for (std::size_t i = 0; i < top.size(); ++i) {
            const bool constant = i >= 3 * plane;
            const float spread = constant ? 300.0f : 2.0f;
            top[i] = (static_cast<float>((i * 2654435761u) % 1000) / 1000.0f - 0.5f) * spread + (constant ? 128.0f : 0.0f);
            step[i] = (static_cast<float>((i * 40503u) % 1000) / 1000.0f - 0.5f) * spread / 4;
        }
        for (const float fy : {0.0f, 0.3125f, 0.99f}) {
            const std::vector<std::uint16_t> want = expected_weights(top, step, plane, fy, image);
            for (const std::size_t pad : {16u, 32u}) {
                std::vector<std::uint16_t> got(plane, 999);
                std::size_t done = 0;
                at_depth(pad, [&] { done = rows::avx2::mask_weights(top.data(), step.data(), plane, fy, row(image, 0), plane, got.data()); });
                EXPECT_EQ(done, plane / 16 * 16) << "width " << w;
                for (std::size_t x = 0; x < done; ++x) ASSERT_EQ(got[x], want[x]) << "width " << w << " fy " << fy << " pixel " << x;
            }
        }
    }
}

TEST(Avx2Rows, BlendSameAsThePlainForm) {
    if (!rows::avx2::available()) GTEST_SKIP() << "no AVX2 here";
    unsigned seed = 300;
    for (const int w : widths) {
        const Image camera = random_image(w, 1, seed++), background = random_image(w, 1, seed++);
        std::vector<std::uint16_t> m(static_cast<std::size_t>(w));
        // Both ends and the steps between, in an order that puts each in
        // every lane.
        for (std::size_t x = 0; x < m.size(); ++x) m[x] = static_cast<std::uint16_t>((x * 37) % 257);
        std::vector<std::uint8_t> want(camera.pixels.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            const unsigned k = m[i / 4];
            want[i] = static_cast<std::uint8_t>((camera.pixels[i] * k + background.pixels[i] * (256 - k) + 128) >> 8);
        }
        for (const std::size_t pad : {16u, 32u}) {
            std::vector<std::uint8_t> got(want.size(), 0);
            std::size_t done = 0;
            at_depth(pad, [&] {
                done = rows::avx2::blend_row(row(camera, 0), row(background, 0), m.data(), m.size(), got.data());
            });
            EXPECT_EQ(done, m.size() / 8 * 8) << "width " << w;
            for (std::size_t i = 0; i < done * 4; ++i) ASSERT_EQ(got[i], want[i]) << "width " << w << " byte " << i;
        }
    }
}

// The fit built with AVX2 against the same code built as the tests are, at
// mask widths that leave every remainder of 8 and 4, over a noisy guide and
// a mask that reaches both clamps: the same floats.
TEST(Avx2Rows, FitSameAsThePlainBuild) {
    if (!rows::avx2::available()) GTEST_SKIP() << "no AVX2 here";
    for (const int w : {1, 13, 37, 256}) {
        for (const std::size_t radius : {0u, 2u}) {
            const auto width = static_cast<std::size_t>(w), height = std::size_t{11};
            const Image guide = random_image(w, static_cast<int>(height), static_cast<unsigned>(w) + 7);
            std::vector<float> mask(width * height);
            for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>((i * 7919) % 13) / 10.0f - 0.1f;
            std::vector<float> across(width, 0.2f), down(height, 0.2f), padded(width + 2 * radius, 0.0f),
                ring((2 * radius + 1) * fit::plane_count * width), line(fit::plane_count * width), total(line.size()),
                means(line.size()), coefficients(4 * width * height);
            std::vector<float> plain(4 * (width + 1) * height), wide(plain.size());
            const auto buffers = [&](std::vector<float>& quads) {
                return fit::Buffers{width, height, radius, 0.002f, 3.0f, across.data(), down.data(), padded.data(), ring.data(),
                    line.data(), total.data(), means.data(), coefficients.data(), quads.data()};
            };
            fit::fit_windows(buffers(plain), guide.pixels.data(), mask.data());
            at_depth(16, [&] { rows::avx2::fit_windows(buffers(wide), guide.pixels.data(), mask.data()); });
            ASSERT_EQ(wide, plain) << "mask width " << w << " radius " << radius;
        }
    }
}

TEST(Avx2Rows, Yuy2DecodeSameAsTheDefinition) {
    if (!rows::avx2::available()) GTEST_SKIP() << "no AVX2 here";
    std::uint32_t state = 12345;
    for (const int w : widths) {
        const auto width = static_cast<std::size_t>(w), groups = (width + 1) / 2;
        std::vector<std::uint8_t> row(groups * 4);
        for (std::uint8_t& b : row) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        for (const std::size_t pad : {16u, 32u}) {
            std::vector<std::uint8_t> got(width * 4, 0);
            std::size_t g = 0;
            at_depth(pad, [&] { g = rows::avx2::yuy2_inside(row.data(), groups, width, got.data()); });
            EXPECT_EQ((g - 1) % 8, 0u) << "width " << w;
            for (std::size_t x = 2; x < 2 * g; ++x) {
                std::uint8_t want[4];
                expected_yuy2_pixel(row, groups, x, want);
                for (std::size_t c = 0; c < 4; ++c) ASSERT_EQ(got[x * 4 + c], want[c]) << "width " << w << " pixel " << x;
            }
        }
    }
}

} // namespace
} // namespace zelcam::picture::testing

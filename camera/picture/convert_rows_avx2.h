// AVX2 forms of the conversion's row kernels (convert_rows.h), 32 pixels at
// a time, chosen at run time where the processor has AVX2. Built in a
// translation unit of their own with -mavx2, and not for Windows: GCC on
// mingw-w64 spills 256-bit registers to a stack it does not align to 32
// bytes (GCC bug 54412). Each returns the pixels it did (a multiple of
// 32); the caller does the rest and gets the same bytes as the plain form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert_rows.h"

namespace zelcam::picture::rows::avx2 {

// Whether the processor and the build can run these.
bool available();

std::size_t yuv420_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width, std::uint8_t* y_top,
    std::uint8_t* y_bottom, const Chroma& chroma);

std::size_t yuy2_row(const std::uint8_t* bgrx, std::size_t width, std::uint8_t* out);

} // namespace zelcam::picture::rows::avx2

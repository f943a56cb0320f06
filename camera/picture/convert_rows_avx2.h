// AVX2 forms of the conversion's row kernels (convert_rows.h), 32 pixels at
// a time, chosen at run time where the processor has AVX2 and the system
// saves its registers. Built in a translation unit of their own with -mavx2
// (on Windows also assembled with unaligned vector moves only: see
// CMakeLists.txt); nothing here may be called before available(). Each
// returns the pixels it did (a multiple of 32); the caller does the rest and
// gets the same bytes as the plain form.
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

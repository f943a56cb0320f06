// The guided filter's fit built with AVX2 (guided_fit.h), eight floats to a
// register where the SSE2 build has four.
#include "live_rows_avx2.h"

#include "guided_fit.h"

namespace zelcam::picture::rows::avx2 {

void fit_windows(const fit::Buffers& buffers, const std::uint8_t* guide, const float* mask) {
    fit::fit_windows(buffers, guide, mask);
}

} // namespace zelcam::picture::rows::avx2

// Conversion of a frame whose rows are made on demand, so that a frame put
// together row by row (the live frame's blend) goes to the output layout
// without being stored whole first. Internal to the picture pipeline.
#pragma once

#include <cstdint>

#include "frame_format.h"

namespace zelcam::picture {

// The rows of a frame, BGRX, top-down. convert() asks for each row once, in
// increasing order, and reads a row only until it has asked for the row two
// further on: a source may reuse two row buffers in turn.
class FrameRows {
public:
    virtual const std::uint8_t* row(int y) = 0;

protected:
    ~FrameRows() = default;
};

// convert() of render.h, from `rows` of a format.width x format.height frame.
void convert(FrameRows& rows, const FrameFormat& format, std::uint8_t* out);

} // namespace zelcam::picture

// The bytes a Media Foundation sample carries, for the tests that compare
// frames.
#pragma once

#include <mfobjects.h>

#include <cstdint>
#include <vector>

namespace camera_host {

// The sample's buffers as one run of bytes; empty for no sample or a buffer
// that cannot be read.
std::vector<std::uint8_t> sample_bytes(IMFSample* sample);

} // namespace camera_host

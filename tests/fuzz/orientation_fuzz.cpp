// Fuzzes reading the orientation mark of a picture file, which comes from
// whatever file a person sets as the background and is read inside every
// host that shows the camera. Besides crashes and sanitizer reports (the
// input is held in a buffer of exactly its size) it checks that the answer
// is one of the eight orientations, and that turning a small picture by it
// moves every pixel exactly once and swaps the sides exactly when sideways.
//
// Input: the file's bytes; the first two also give the test picture's sides.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orientation.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    const int orientation = zelcam_camera::stored_orientation(file.data(), file.size());
    check(orientation >= 1 && orientation <= 8);

    zelcam::picture::Image image;
    image.width = 1 + (size > 0 ? data[0] % 9 : 0);
    image.height = 1 + (size > 1 ? data[1] % 9 : 0);
    const std::uint32_t count = static_cast<std::uint32_t>(image.width * image.height);
    for (std::uint32_t i = 0; i < count; ++i) {
        image.pixels.resize(image.pixels.size() + 4);
        std::memcpy(image.pixels.data() + i * 4, &i, 4);
    }
    const int width = image.width;
    const int height = image.height;
    zelcam_camera::show_upright(image, orientation);
    const bool sideways = zelcam_camera::turns_sideways(orientation);
    check(image.width == (sideways ? height : width));
    check(image.height == (sideways ? width : height));
    check(image.pixels.size() == std::size_t{count} * 4);
    std::vector<bool> seen(count, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        std::memcpy(&id, image.pixels.data() + i * 4, 4);
        check(id < count && !seen[id]);
        seen[id] = true;
    }
    return 0;
}

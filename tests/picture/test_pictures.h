// Pictures for the picture pipeline's tests.
#pragma once

#include <cstdint>
#include <random>

#include "image.h"

namespace zelcam::picture::testing {

// The member order is the byte order of a pixel in Image, so an initialiser such as {10, 20, 30}
// means blue 10, green 20, red 30.
struct Colour {
    std::uint8_t b, g, r;
};

inline void put(Image& image, int x, int y, Colour c) {
    // Rows follow each other without padding, four bytes a pixel: in an image 8 wide, pixel (3, 2)
    // starts at byte (2 * 8 + 3) * 4 = 76. x and y must lie inside the image.
    std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 0;
}

inline Colour at(const Image& image, int x, int y) {
    const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
    return {p[0], p[1], p[2]};
}

template <class ColourOf>
Image make_image(int width, int height, ColourOf colour_of) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) put(image, x, y, colour_of(x, y));
    }
    return image;
}

// Every byte random, the fourth too (the pipeline must not read it).
inline Image random_image(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Image image = make_image(width, height, [](int, int) { return Colour{}; });
    // Replaces the 0 that put() stored in the fourth byte too; the same seed gives the same image
    // again.
    for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random() & 0xFF);
    return image;
}

} // namespace zelcam::picture::testing

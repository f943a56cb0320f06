// The picture the streaming tests give the camera and what they check of the
// camera and its frames, shared by the 64-bit and the 32-bit host's tests: a 4:3 picture of
// red, green, blue and white quadrants (top left, top right, bottom left,
// bottom right) with a little noise, so that equal frames mean equal
// sampling, and a black square at the centre, a third of the height.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_graph.h"
#include "frame_readback.h"

namespace camera_host {

constexpr int picture_width = 1200;
constexpr int picture_height = 900;
constexpr int square_side = 300;

// The picture's pixels: red, green, blue, rows top-down.
std::vector<std::uint8_t> quadrant_picture_rgb();

// What a person would see in `frame` of the picture: each quadrant's colour
// where it belongs (not mirrored, not upside down) and the centre square
// square, of the size that covering the frame gives it (aspect kept, cropped
// at the centre). Reports failures through GoogleTest's EXPECT.
void expect_what_a_person_sees(const RgbFrame& frame);

// The system device enumerator lists the camera by its friendly name with its
// class, and binding that name gives a filter of that class. Leaves the list
// in `devices` and the camera's place in it in `index`. Reports failures
// through GoogleTest's EXPECT and ASSERT.
void expect_listed_with_its_class_and_bound(std::vector<Device>& devices, std::size_t& index);

// Where two frames first differ and how many bytes differ, for a message.
std::string difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want);

} // namespace camera_host

#include "orientation.h"

#include <cstring>
#include <utility>
#include <vector>

namespace zelcam_camera {
namespace {

constexpr std::uint16_t orientation_tag = 274;

// Reads the TIFF structure at `tiff` (size bytes): byte order, first
// directory, its orientation entry. Every offset is checked against the size.
int tiff_orientation(const std::uint8_t* tiff, std::size_t size) {
    if (size < 8) return 1;
    bool big_endian;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        big_endian = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        big_endian = true;
    } else {
        return 1;
    }
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(big_endian ? (tiff[at] << 8) | tiff[at + 1] : (tiff[at + 1] << 8) | tiff[at]);
    };
    auto u32 = [&](std::size_t at) {
        return big_endian ? (std::uint32_t{u16(at)} << 16) | u16(at + 2) : (std::uint32_t{u16(at + 2)} << 16) | u16(at);
    };
    if (u16(2) != 42) return 1;
    const std::size_t directory = u32(4);
    if (directory > size - 2) return 1;
    const std::size_t entries = u16(directory);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + i * 12;
        if (entry > size - 12) return 1;
        if (u16(entry) != orientation_tag) continue;
        // One SHORT, held in the entry itself.
        if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
        const int value = u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// The TIFF structure of a JPEG file's Exif block (segment APP1, after
// "Exif\0\0"), searched for among the segments before the picture data.
int jpeg_orientation(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 2; // after the start of image marker
    while (at + 4 <= size && data[at] == 0xFF) {
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2; // markers that carry no length
            continue;
        }
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1; // the picture data starts, or the file ends
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2 || length > size - at - 2) return 1;
        const std::uint8_t* payload = data + at + 4;
        const std::size_t payload_size = length - 2;
        if (marker == 0xE1 && payload_size >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
            return tiff_orientation(payload + 6, payload_size - 6);
        }
        at += 2 + length;
    }
    return 1;
}

} // namespace

int stored_orientation(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 4) return 1;
    if (data[0] == 0xFF && data[1] == 0xD8) return jpeg_orientation(data, size);
    if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')) return tiff_orientation(data, size);
    return 1;
}

void show_upright(zelcam::picture::Image& image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.empty()) return;
    const int w = image.width;
    const int h = image.height;
    const bool sideways = turns_sideways(orientation);
    const int out_w = sideways ? h : w;
    const int out_h = sideways ? w : h;
    std::vector<std::uint8_t> out(image.pixels.size());
    // For each shown pixel (x, y), the stored pixel it comes from.
    for (int y = 0; y < out_h; ++y) {
        for (int x = 0; x < out_w; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                 // mirrored left to right
            case 3: sx = w - 1 - x; sy = h - 1 - y; break; // turned half round
            case 4: sy = h - 1 - y; break;                 // mirrored top to bottom
            case 5: sx = y; sy = x; break;                 // mirrored across the main diagonal
            case 6: sx = y; sy = h - 1 - x; break;         // shown turned 90 degrees clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break; // mirrored across the other diagonal
            case 8: sx = w - 1 - y; sy = x; break;         // shown turned 90 degrees anticlockwise
            }
            std::memcpy(&out[(static_cast<std::size_t>(y) * out_w + x) * 4],
                        &image.pixels[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
        }
    }
    image.pixels = std::move(out);
    image.width = out_w;
    image.height = out_h;
}

} // namespace zelcam_camera

// Pictures decoded with Windows Imaging Component, compared with what Pillow
// decodes from the same files, and every kind of path that is no usable
// picture.
#include "picture_loader.h"

#include "frames_test_support.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using zelcam::picture::Image;
using zelcam_camera::builtin_picture;
using zelcam_camera::load_picture_file;

namespace {

using namespace std::chrono_literals;
using frames_test::Clock;
using frames_test::milliseconds_since;
using frames_test::picture_path;

// Loads `path` on a thread; `hung` is set when it did not return in time.
std::optional<Image> load_bounded(const std::string& path, bool& hung) {
    auto result = std::make_shared<std::optional<Image>>();
    hung = !frames_test::finishes_within(5000ms, [result, path] { *result = load_picture_file(path); });
    return hung ? std::nullopt : *result;
}

struct Decoded {
    const char* name;
    int tolerance; // per colour byte
};

class DecodesLikePillow : public testing::TestWithParam<Decoded> {};

TEST_P(DecodesLikePillow, SamePixelsOverBlack) {
    const Image expected = frames_test::expected_picture(GetParam().name);
    ASSERT_FALSE(expected.empty()) << "no expected pixels for " << GetParam().name;
    const auto image = load_picture_file(picture_path(GetParam().name));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, expected.width);
    EXPECT_EQ(image->height, expected.height);
    EXPECT_LE(frames_test::largest_colour_difference(*image, expected), GetParam().tolerance);
}

// JPEG decoders may round the colour conversion differently, by one at most
// with full-resolution chroma. The turned photos are marked with each of the
// eight orientations and must come out upright, as Pillow turns them.
INSTANTIATE_TEST_SUITE_P(Formats, DecodesLikePillow,
                         testing::Values(Decoded{"alpha.png", 0}, Decoded{"photo.jpg", 1}, Decoded{"plain.bmp", 0},
                                         Decoded{"palette.gif", 0}, Decoded{"lzw.tif", 0}, Decoded{"turned1.jpg", 1},
                                         Decoded{"turned2.jpg", 1}, Decoded{"turned3.jpg", 1},
                                         Decoded{"turned4.jpg", 1}, Decoded{"turned5.jpg", 1},
                                         Decoded{"turned6.jpg", 1}, Decoded{"turned7.jpg", 1},
                                         Decoded{"turned8.jpg", 1}, Decoded{"turned6.tif", 0},
                                         Decoded{"damaged_exif.jpg", 1}),
                         [](const testing::TestParamInfo<Decoded>& param) {
                             std::string name = param.param.name;
                             for (char& c : name) c = c == '.' ? '_' : c;
                             return name;
                         });

TEST(PictureLoader, LargePicturesAreScaledDownUprightWithTheirAspect) {
    // Both still cover 3840 x 2160; the photo is stored on its side, so the
    // scale must follow its upright size.
    struct Large {
        const char* name;
        int width, height; // as kept
        int tolerance;     // per colour byte
    };
    for (const Large& large : {Large{"quadrants.png", 3840, 2160, 0}, Large{"sideways_quadrants.jpg", 4320, 2160, 3}}) {
        const auto image = load_picture_file(picture_path(large.name));
        ASSERT_TRUE(image.has_value()) << large.name;
        ASSERT_EQ(image->width, large.width) << large.name;
        ASSERT_EQ(image->height, large.height) << large.name;
        struct Spot {
            int x, y; // in quarters of the picture
            int b, g, r;
        };
        // The centre of each quadrant: red, green / blue, white.
        for (const Spot& spot : {Spot{1, 1, 0, 0, 255}, Spot{3, 1, 0, 255, 0}, Spot{1, 3, 255, 0, 0},
                                 Spot{3, 3, 255, 255, 255}}) {
            const std::size_t x = static_cast<std::size_t>(spot.x * large.width / 4);
            const std::size_t y = static_cast<std::size_t>(spot.y * large.height / 4);
            const std::uint8_t* pixel = &image->pixels[(y * static_cast<std::size_t>(large.width) + x) * 4];
            EXPECT_NEAR(pixel[0], spot.b, large.tolerance) << large.name << " at " << x << "," << y;
            EXPECT_NEAR(pixel[1], spot.g, large.tolerance) << large.name << " at " << x << "," << y;
            EXPECT_NEAR(pixel[2], spot.r, large.tolerance) << large.name << " at " << x << "," << y;
        }
    }
}

TEST(PictureLoader, PathsLongerThanMaxPathAndOutsideAscii) {
    // A folder chain far beyond MAX_PATH, its last name in the system code
    // page ("\xF6" is o with diaeresis in 1252), holding a copy of a picture.
    std::string path = picture_path("");
    for (char letter = 'a'; letter <= 'f'; ++letter) {
        path += std::string(50, letter) + (letter == 'f' ? "\xF6\\" : "\\");
        CreateDirectoryW((L"\\\\?\\" + widen(path)).c_str(), nullptr);
    }
    path += "plain.bmp";
    ASSERT_GT(path.size(), 300u);
    ASSERT_TRUE(CopyFileW((L"\\\\?\\" + widen(picture_path("plain.bmp"))).c_str(), (L"\\\\?\\" + widen(path)).c_str(),
                          FALSE))
        << GetLastError();

    const auto image = load_picture_file(path);
    ASSERT_TRUE(image.has_value()) << path;
    EXPECT_EQ(frames_test::largest_colour_difference(*image, frames_test::expected_picture("plain.bmp")), 0);
}

struct UnusablePath {
    const char* label;
    const char* path;   // as it is, or with `in_pictures` a test file's name
    bool in_pictures;
};

// A pipe that exists and never sees a writer: opening it connects to this
// program, reading it would wait for ever. Its own end does not wait, so
// that the test can ask whether anybody connected.
class Unusable : public testing::TestWithParam<UnusablePath> {
protected:
    void SetUp() override {
        pipe_ = CreateNamedPipeA("\\\\.\\pipe\\zelcam-frames-test", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 4,
                                 4096, 4096, 0, nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    }
    // Whether nobody has opened the pipe yet.
    bool still_listening() const {
        return !ConnectNamedPipe(pipe_, nullptr) && GetLastError() == ERROR_PIPE_LISTENING;
    }
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// Nothing but a file on a drive or a share is opened for a picture: not a
// device, not a pipe, locally or through a server's pipe share. Wine does
// not connect \\server\pipe\ paths to local pipes as Windows does, so only
// the local pipe shows the open; the others show the refusal alone.
TEST_P(Unusable, GivesNothingQuicklyAndOpensNothingElse) {
    const UnusablePath& c = GetParam();
    const std::string path = c.in_pictures ? picture_path(c.path) : c.path;
    ASSERT_TRUE(still_listening());
    const auto start = Clock::now();
    bool hung = false;
    if (!c.in_pictures) {
        EXPECT_FALSE(zelcam_camera::picture_stamp(path).has_value()) << path;
    }
    const auto image = load_bounded(path, hung);
    ASSERT_FALSE(hung) << path;
    EXPECT_FALSE(image.has_value()) << path;
    EXPECT_LT(milliseconds_since(start), 1000.0) << path;
    EXPECT_TRUE(still_listening()) << path << " opened the test's pipe";
}

INSTANTIATE_TEST_SUITE_P(Paths, Unusable,
                         testing::Values(UnusablePath{"empty_path", "", false},
                                         UnusablePath{"missing", "missing.png", true},
                                         UnusablePath{"corrupt", "corrupt.png", true},
                                         UnusablePath{"empty_file", "empty.png", true},
                                         UnusablePath{"huge_declared_size", "huge.png", true},
                                         UnusablePath{"beyond_pixel_limit", "over_limit.png", true},
                                         UnusablePath{"beyond_file_limit", "too_large.png", true},
                                         UnusablePath{"folder", "", true},
                                         UnusablePath{"drive_root", "C:\\", false},
                                         UnusablePath{"console", "CON", false},
                                         UnusablePath{"console_input", "CONIN$", false},
                                         UnusablePath{"null_device", "NUL", false},
                                         UnusablePath{"null_device_in_folder", "NUL.png", true},
                                         UnusablePath{"waiting_pipe", "\\\\.\\pipe\\zelcam-frames-test", false},
                                         UnusablePath{"pipe_of_a_server", "\\\\localhost\\pipe\\zelcam-frames-test", false},
                                         UnusablePath{"pipe_of_a_server_long_form",
                                                      "\\\\?\\UNC\\127.0.0.1\\PIPE\\zelcam-frames-test", false},
                                         UnusablePath{"device_namespace", "\\\\.\\NUL", false},
                                         UnusablePath{"serial_port", "COM1", false},
                                         UnusablePath{"object_namespace", "\\\\?\\GLOBALROOT\\Device\\Null", false}),
                         [](const testing::TestParamInfo<UnusablePath>& param) {
                             return std::string(param.param.label);
                         });

TEST(BuiltinPicture, DarkBlueFieldWithWhiteDiscInTheCentre) {
    const Image& picture = builtin_picture();
    ASSERT_EQ(picture.width, 2048);
    ASSERT_EQ(picture.height, 1152);
    // The disc: radius 48 around the centre, tested at each pixel's centre.
    std::size_t white = 0, field = 0, other = 0, expected_white = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * 2048 + x) * 4];
            const double dx = x + 0.5 - 1024, dy = y + 0.5 - 576;
            const bool in_disc = dx * dx + dy * dy <= 48.0 * 48.0;
            expected_white += in_disc;
            if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && in_disc) {
                ++white;
            } else if (p[0] == 0x42 && p[1] == 0x1B && p[2] == 0x0C && !in_disc) {
                ++field;
            } else {
                ++other;
            }
        }
    }
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(white, expected_white);
    EXPECT_GT(white, 7000u); // about pi * 48 * 48
    // The same object every time: decoded once.
    EXPECT_EQ(&builtin_picture(), &picture);
}

} // namespace

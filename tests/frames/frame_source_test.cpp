// The frames of a streaming pin: the stored settings rendered by the
// portable pipeline, and changes written by another process showing within
// 100 ms.
#include "frame_source.h"

#include "frames_test_support.h"
#include "picture_loader.h"
#include "render.h"
#include "timing_attempts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using zelcam::picture::FrameFormat;
using zelcam::picture::frame_bytes;
using zelcam::picture::Image;
using zelcam::picture::PixelFormat;
using zelcam::picture::render_frame;
using zelcam_camera::builtin_picture;
using zelcam_camera::FrameSource;
using zelcam_camera::load_picture_file;

namespace {

using frames_test::Clock;
using frames_test::milliseconds_since;
using frames_test::picture_path;
using frames_test::write_number;
using frames_test::write_text;

using Frame = std::vector<std::uint8_t>;

Frame rendered(const Image& picture, int level, const FrameFormat& format) {
    Frame frame(frame_bytes(format));
    render_frame(picture, level, format, frame.data());
    return frame;
}

Frame newest(FrameSource& source) {
    Frame frame(frame_bytes(source.format()));
    source.copy_newest(frame.data());
    return frame;
}

// Milliseconds until the source's newest frame is `want`; negative when it
// did not become that within two seconds.
double time_until(FrameSource& source, const Frame& want, Clock::time_point since) {
    Frame frame(want.size());
    while (milliseconds_since(since) < 2000.0) {
        source.copy_newest(frame.data());
        if (frame == want) return milliseconds_since(since);
        Sleep(1);
    }
    return -1.0;
}

class Frames : public testing::Test {
protected:
    void SetUp() override { frames_test::remove_settings_key(); }
    void TearDown() override { frames_test::remove_settings_key(); }
};

struct Shown {
    const char* background; // null: none
    bool test_picture;      // `background` names a test picture; otherwise it is the path as it is
    int level;
    FrameFormat format;
    bool builtin; // the picture cannot be used
};

TEST_F(Frames, FirstFrameIsTheStoredSettingsRendered) {
    const Shown cases[] = {
        {"alpha.png", true, 3, {PixelFormat::i420, 640, 480}, false},
        {"photo.jpg", true, 0, {PixelFormat::yuy2, 1280, 720}, false},
        {"lzw.tif", true, 10, {PixelFormat::nv12, 1920, 1080}, false},
        {"palette.gif", true, 5, {PixelFormat::rgb24, 641, 361}, false},
        {"turned6.jpg", true, 1, {PixelFormat::rgb32, 640, 480}, false},
        {nullptr, false, 2, {PixelFormat::rgb32, 1280, 720}, true},
        {"corrupt.png", true, 4, {PixelFormat::i420, 1920, 1080}, true},
        {"\\\\.\\pipe\\none-here", false, 0, {PixelFormat::rgb32, 640, 480}, true},
        {"CON", false, 1, {PixelFormat::nv12, 640, 480}, true},
    };
    for (const Shown& c : cases) {
        const std::string path = c.background == nullptr ? std::string()
                                 : c.test_picture         ? picture_path(c.background)
                                                          : std::string(c.background);
        write_text("Background", c.background == nullptr ? nullptr : path.c_str());
        write_number("BlurLevel", c.level);
        const Image picture = c.builtin ? builtin_picture() : load_picture_file(path).value_or(Image{});
        ASSERT_FALSE(picture.empty()) << path;

        FrameSource source(c.format);
        EXPECT_EQ(source.format().width, c.format.width);
        EXPECT_TRUE(newest(source) == rendered(picture, c.level, c.format))
            << (c.background ? c.background : "(none)") << " at level " << c.level;
    }
}

TEST_F(Frames, ChangesWrittenElsewhereShowWithin100Milliseconds) {
    const FrameFormat format{PixelFormat::nv12, 1920, 1080};
    const std::string beach = picture_path("photo.jpg");
    const std::string other = picture_path("alpha.png");
    write_text("Background", beach.c_str());
    write_number("BlurLevel", 0);
    FrameSource source(format);

    const Image beach_picture = load_picture_file(beach).value();
    const Image other_picture = load_picture_file(other).value();
    struct Change {
        const char* what;
        const char* background; // null: keep
        int level;
        const Image* picture;
    };
    const Change changes[] = {
        {"level 10", nullptr, 10, &beach_picture},
        {"another picture", other.c_str(), 10, &other_picture},
        {"level 4", nullptr, 4, &other_picture},
        {"an unusable picture", "NUL", 4, &builtin_picture()},
        {"the picture again", beach.c_str(), 0, &beach_picture},
    };
    // Each change is timed from its write. A busy machine can hold up the
    // source's thread past the 100 ms; the state before the change is then
    // written back and shown, and the change is made again
    // (timing_attempts.h), to the same goal.
    Frame shown_before = rendered(beach_picture, 0, format);
    const char* background_before = beach.c_str();
    int level_before = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const auto render_start = Clock::now();
        const Frame want = rendered(*change.picture, change.level, format);
        const double render = milliseconds_since(render_start);
        bool first = true;
        const std::string problem = timing::within_attempts(change.what, [&]() -> std::string {
            if (!first) {
                write_text("Background", background_before);
                write_number("BlurLevel", level_before);
                if (time_until(source, shown_before, Clock::now()) < 0.0) return "the state before never showed again";
            }
            first = false;
            const auto start = Clock::now();
            if (change.background != nullptr) write_text("Background", change.background);
            write_number("BlurLevel", change.level);
            const double took = time_until(source, want, start);
            std::printf("%s reached the frames after %.1f ms (render_frame alone: %.1f ms)\n", change.what, took,
                        render);
            if (took < 0.0) return "never showed";
            if (took >= 100.0) return "showed after " + std::to_string(took) + " ms";
            return "";
        });
        EXPECT_EQ(problem, "");
        if (change.background != nullptr) background_before = change.background;
        level_before = change.level;
        shown_before = want;
    }
}

void save_as(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    ASSERT_TRUE(out.good()) << to;
}

TEST_F(Frames, PictureSavedOverShowsTheNewOne) {
    const FrameFormat format{PixelFormat::rgb32, 640, 480};
    const std::string path = picture_path("saved-over.png");
    save_as(picture_path("alpha.png"), path);
    write_text("Background", path.c_str());
    FrameSource source(format);
    struct Save {
        const char* what;
        const char* from;
        bool set_again; // the same path stored again, as `zelcam.exe -bg=` does
    };
    // Storing the same path again notifies at once on Windows; Wine's registry
    // reports no change for a value written with the data it has, so here
    // both rows rely on the source's own look at the file, four times a
    // second.
    for (const Save& save : {Save{"set again", "photo.jpg", true}, Save{"only saved", "lzw.tif", false},
                             Save{"set again", "alpha.png", true}}) {
        const Frame want = rendered(load_picture_file(picture_path(save.from)).value(), 0, format);
        const auto start = Clock::now();
        save_as(picture_path(save.from), path);
        if (save.set_again) write_text("Background", path.c_str());
        const double took = time_until(source, want, start);
        EXPECT_GE(took, 0.0) << save.what << ", " << save.from << " never showed";
        EXPECT_LT(took, 500.0) << save.what << ", " << save.from;
    }
}

TEST_F(Frames, SourcesStopPromptlyWhateverTheyAreDoing) {
    const FrameFormat format{PixelFormat::i420, 1920, 1080};
    struct Moment {
        const char* what;
        const char* background; // a test picture set before the source starts, or null
        bool change_first;      // a change is being rendered as the source ends
        double limit;           // ms
    };
    // The slow picture takes about a second to decode, most of it after the
    // source was made: the source ends without waiting for that (as for a
    // file on a share that no longer answers), and its worker finishes by
    // itself.
    for (const Moment& moment : {Moment{"idle", nullptr, false, 100.0}, Moment{"rendering", nullptr, true, 200.0},
                                 Moment{"decoding", "slow.png", false, 450.0}}) {
        if (moment.background != nullptr) write_text("Background", picture_path(moment.background).c_str());
        auto source = std::make_unique<FrameSource>(format);
        if (moment.change_first) {
            write_number("BlurLevel", 10);
            Sleep(15); // the worker has seen it and is blurring
        }
        const auto start = Clock::now();
        source.reset();
        const double took = milliseconds_since(start);
        std::printf("stopped while %s after %.1f ms\n", moment.what, took);
        EXPECT_LT(took, moment.limit) << moment.what;
    }
}

TEST_F(Frames, PictureThatHoldsItsLoaderHoldsNoLaterPicture) {
    // The slow picture holds whoever decodes it for about a second; it plays
    // a file on a share that no longer answers, which Wine cannot show (on
    // Windows the open, or only the look at the file's size, waits for the
    // network's time-out). A picture set while it is held shows at once and
    // stays when the slow one is done. Set late, it also shows that the
    // worker's own looks at the held file, four times a second meanwhile,
    // tie up no more loaders.
    const FrameFormat format{PixelFormat::rgb32, 640, 480};
    const std::string slow = picture_path("slow.png");
    const std::string good = picture_path("alpha.png");
    const auto decode_start = Clock::now();
    ASSERT_TRUE(load_picture_file(slow).has_value());
    const double slow_ms = milliseconds_since(decode_start);
    ASSERT_GT(slow_ms, 400.0) << "too quick to hold anything";
    const Frame want = rendered(load_picture_file(good).value(), 0, format);
    write_number("BlurLevel", 0);
    for (const double held : {0.1, 0.6}) { // how far into the slow decode, as a fraction of it
        write_text("Background", nullptr);
        FrameSource source(format);
        write_text("Background", slow.c_str());
        Sleep(static_cast<DWORD>(held * slow_ms));
        const auto start = Clock::now();
        write_text("Background", good.c_str());
        const double took = time_until(source, want, start);
        std::printf("a picture set %.0f ms into a %.0f ms decode showed after %.1f ms\n", held * slow_ms, slow_ms, took);
        EXPECT_GE(took, 0.0) << held;
        EXPECT_LT(took, 0.3 * slow_ms) << held;
        Sleep(static_cast<DWORD>(slow_ms));
        EXPECT_TRUE(newest(source) == want) << "the slow picture's late answer was shown, " << held;
    }
}

TEST_F(Frames, SlowPictureShowsTheBuiltinFirstThenItselfAndNextSourcesAtOnce) {
    // The large picture takes a while to decode and scale; the first frame
    // must not wait for it longer than a host would. A source made after it
    // (another format, as a host that changes the format makes one) shows the
    // picture at once, without decoding it again.
    const std::string path = picture_path("quadrants.png");
    const Image picture = load_picture_file(path).value();
    write_text("Background", path.c_str());
    struct Step {
        FrameFormat format;
        bool may_show_builtin_first;
    };
    for (const Step& step : {Step{{PixelFormat::rgb32, 1280, 720}, true}, Step{{PixelFormat::i420, 640, 480}, false},
                             Step{{PixelFormat::yuy2, 1920, 1080}, false}}) {
        const Frame want = rendered(picture, 0, step.format);
        const auto start = Clock::now();
        FrameSource source(step.format);
        const double construction = milliseconds_since(start);
        EXPECT_LT(construction, 500.0); // the decode alone takes longer
        const Frame first = newest(source);
        if (step.may_show_builtin_first) {
            EXPECT_TRUE(first == want || first == rendered(builtin_picture(), 0, step.format));
            EXPECT_GE(time_until(source, want, Clock::now()), 0.0);
        } else {
            EXPECT_TRUE(first == want) << step.format.width << "x" << step.format.height;
        }
        std::printf("%dx%d: first frame after %.1f ms, %s\n", step.format.width, step.format.height, construction,
                    first == want ? "the picture itself" : "the built-in picture first");
    }
}

} // namespace

// The test video input device registered for the machine while a GoogleTest
// program runs, with what its tests share: the device's counts and the
// picture it plays as Windows Imaging Component decodes it. For programs
// that link test_source_control, windows_test_support and wic_files.cpp.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <string>
#include <utility>

#include "image.h"
#include "test_files.h"
#include "test_source_control.h"
#include "wic_files.h"
#include "wide_text.h"

namespace test_source {

// zelcam_test_source.dll beside the running test program; the second
// device's zelcam_test_source2.dll.
inline std::wstring source_library() { return widen(test_support::own_folder() + "zelcam_test_source.dll"); }
inline std::wstring second_source_library() { return widen(test_support::own_folder() + "zelcam_test_source2.dll"); }

struct SharedSource {
    Counters counters;             // held open, so counts outlive the device's instances
    std::wstring picture_path;     // the picture the device plays, as this process names it
    zelcam::picture::Image picture; // that picture as WIC decodes it
};
// Set while the environment is up.
inline SharedSource* shared = nullptr;

// Sets up COM on the main thread, registers the device and decodes
// `picture_path`; undoes it all (and removes the device's settings) at the end.
class SourceEnvironment : public testing::Environment {
public:
    explicit SourceEnvironment(std::wstring picture_path) : picture_path_(std::move(picture_path)) {}
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        shared = new SharedSource;
        shared->picture_path = picture_path_;
        ASSERT_TRUE(shared->counters.valid());
        ASSERT_EQ(register_source(source_library()), S_OK);
        auto picture = camera_host::decode_picture(picture_path_);
        ASSERT_TRUE(picture.has_value());
        shared->picture = std::move(*picture);
    }
    void TearDown() override {
        clear_settings();
        unregister_source(source_library());
        delete shared;
        shared = nullptr;
        CoUninitialize();
    }

private:
    std::wstring picture_path_;
};

// The settings of one test: the shared picture played in `mode`, nothing
// else stored.
inline void play(Mode mode) {
    ASSERT_TRUE(clear_settings());
    ASSERT_TRUE(write_picture(shared->picture_path));
    ASSERT_TRUE(write_mode(mode));
}

} // namespace test_source

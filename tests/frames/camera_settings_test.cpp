// The settings as a running camera reads them, and the notice of their change
// when another process writes them.
#include "camera_settings.h"

#include "frames_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using zelcam_camera::CameraSettings;
using zelcam_camera::read_settings;
using zelcam_camera::SettingsChangeNotice;

namespace {

using frames_test::write_number;
using frames_test::write_raw;
using frames_test::write_text;

class Settings : public testing::Test {
protected:
    void SetUp() override { frames_test::remove_settings_key(); }
    void TearDown() override { frames_test::remove_settings_key(); }
};

struct Stored {
    long long camera, level; // negative: absent
    const char* background;  // null: absent
    std::optional<std::uint32_t> want_camera;
    int want_level;
    const char* want_background;
};

TEST_F(Settings, ReadAsStoredWithDefaults) {
    const Stored cases[] = {
        {-1, -1, nullptr, std::nullopt, 0, ""},
        {3, 7, "C:\\pics\\beach.png", 3u, 7, "C:\\pics\\beach.png"},
        {0, 10, "", 0u, 10, ""},
        {4294967295, 0, "a\xF6.png", 4294967295u, 0, "a\xF6.png"},
        {-1, 11, nullptr, std::nullopt, 0, ""},         // out of range: the default
        {-1, 4294967295, nullptr, std::nullopt, 0, ""}, // not a negative level either
    };
    for (const Stored& c : cases) {
        write_number("Camera", c.camera);
        write_number("BlurLevel", c.level);
        write_text("Background", c.background);
        const CameraSettings settings = read_settings();
        EXPECT_EQ(settings.camera, c.want_camera) << c.camera;
        EXPECT_EQ(settings.blur_level, c.want_level) << c.level;
        EXPECT_EQ(settings.background, c.want_background) << (c.background ? c.background : "(absent)");
    }
}

TEST_F(Settings, ValuesOfAnotherTypeReadAsTheirDefault) {
    write_text("BlurLevel", "5");
    write_text("Camera", "2");
    write_number("Background", 7);
    const CameraSettings settings = read_settings();
    EXPECT_FALSE(settings.camera.has_value());
    EXPECT_EQ(settings.blur_level, 0);
    EXPECT_EQ(settings.background, "");
}

// Numbers stored by another program in a size or type of its own: none is
// a level or a camera, whatever its first bytes say.
TEST_F(Settings, NumbersOfAnotherSizeOrTypeReadAsAbsent) {
    const unsigned char five[8] = {5, 0, 0, 0, 0, 0, 0, 0};
    struct Raw {
        DWORD type;
        DWORD size;
    };
    for (const Raw raw : {Raw{REG_DWORD, 0}, Raw{REG_DWORD, 1}, Raw{REG_DWORD, 2}, Raw{REG_DWORD, 3},
                          Raw{REG_DWORD, 5}, Raw{REG_DWORD, 8}, Raw{REG_BINARY, 4}, Raw{REG_QWORD, 8},
                          Raw{REG_DWORD_BIG_ENDIAN, 4}}) {
        write_raw("BlurLevel", raw.type, five, raw.size);
        write_raw("Camera", raw.type, five, raw.size);
        const CameraSettings settings = read_settings();
        EXPECT_EQ(settings.blur_level, 0) << "type " << raw.type << ", " << raw.size << " bytes";
        EXPECT_FALSE(settings.camera.has_value()) << "type " << raw.type << ", " << raw.size << " bytes";
    }
    write_raw("BlurLevel", REG_DWORD, five, 4);
    EXPECT_EQ(read_settings().blur_level, 5);
}

// The selected device's identity is UTF-16 as stored, characters outside
// the code page included.
TEST_F(Settings, DeviceIdentityReadAsStoredInUtf16) {
    EXPECT_EQ(read_settings().camera_device, L"");
    const std::wstring identity = L"@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Kamera \u674e \U0001F600";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Zelvora Nimbrel\\ZelCam", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LSTATUS status =
        RegSetValueExW(key, L"CameraDevice", 0, REG_SZ, reinterpret_cast<const BYTE*>(identity.c_str()),
                       static_cast<DWORD>((identity.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(read_settings().camera_device, identity);
    write_number("CameraDevice", 1);
    EXPECT_EQ(read_settings().camera_device, L"");
}

bool signalled_within(HANDLE event, DWORD ms) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }

TEST_F(Settings, NoticeCreatesTheKeyAndFiresOncePerArming) {
    SettingsChangeNotice notice;
    ASSERT_NE(notice.event(), nullptr);
    EXPECT_FALSE(signalled_within(notice.event(), 50)) << "set before any change";

    write_number("BlurLevel", 4);
    EXPECT_TRUE(signalled_within(notice.event(), 100));
    // It stays set until re-armed, whoever looks.
    EXPECT_TRUE(signalled_within(notice.event(), 0));

    notice.rearm();
    EXPECT_FALSE(signalled_within(notice.event(), 50)) << "set again without a change";
    write_text("Background", "b.png");
    EXPECT_TRUE(signalled_within(notice.event(), 100));
}

TEST_F(Settings, NoticeOutlivesTheThreadThatArmedIt) {
    // As on Windows 8 and later (Wine ties no notification to a thread at
    // all, so there this shows only that the thread's end is no change). The
    // camera's own worker arms the notice from the thread that waits, so
    // older systems do not depend on this.
    std::unique_ptr<SettingsChangeNotice> notice;
    std::thread([&notice] { notice = std::make_unique<SettingsChangeNotice>(); }).join();
    EXPECT_FALSE(signalled_within(notice->event(), 50)) << "the arming thread's end counted as a change";
    write_number("BlurLevel", 2);
    EXPECT_TRUE(signalled_within(notice->event(), 100));
}

TEST_F(Settings, NoticeFollowsTheKeyWhenItIsRemovedAndMadeAgain) {
    SettingsChangeNotice notice;
    frames_test::remove_settings_key();
    // A person may remove the key with the registry editor while a camera
    // runs; the next setting written makes it again.
    ASSERT_TRUE(signalled_within(notice.event(), 100));
    notice.rearm();
    EXPECT_FALSE(signalled_within(notice.event(), 50)) << "set again without a change";
    write_number("BlurLevel", 9);
    ASSERT_TRUE(signalled_within(notice.event(), 200));
    notice.rearm();
    EXPECT_EQ(read_settings().blur_level, 9);
    write_number("BlurLevel", 1);
    EXPECT_TRUE(signalled_within(notice.event(), 200));
}

} // namespace

// zelcam.dll called directly, its registry key read and written beside it as
// another run of the tool or a person with the registry editor would. Each
// test starts and ends with the key removed.
#include "zelcam.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <variant>

namespace {

const char settings_key[] = "Software\\Zelvora Nimbrel\\ZelCam";

struct Absent {};
using Stored = std::variant<Absent, std::uint32_t, std::string>;

std::string describe(const Stored& value) {
    if (std::holds_alternative<std::uint32_t>(value)) return "number " + std::to_string(std::get<std::uint32_t>(value));
    if (std::holds_alternative<std::string>(value)) return "text \"" + std::get<std::string>(value) + "\"";
    return "absent";
}

// Describes the value as the registry holds it, of whatever type; types other
// than numbers and strings by their type code.
std::string read_value(const char* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueA(HKEY_CURRENT_USER, settings_key, name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
        return describe(Absent{});
    std::string data(size, '\0');
    if (RegGetValueA(HKEY_CURRENT_USER, settings_key, name, RRF_RT_ANY, &type, data.data(), &size) != ERROR_SUCCESS)
        return "unreadable";
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), sizeof number);
        return describe(std::uint32_t{number});
    }
    if (type == REG_SZ) return describe(std::string(data.c_str()));
    return "type " + std::to_string(type);
}

void write_value(const char* name, const Stored& value) {
    if (std::holds_alternative<Absent>(value)) {
        const LSTATUS status = RegDeleteKeyValueA(HKEY_CURRENT_USER, settings_key, name);
        ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
        return;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, settings_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    LSTATUS status;
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        const DWORD data = *number;
        status = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    } else {
        const std::string& text = std::get<std::string>(value);
        status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

void remove_key() {
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, settings_key);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

class CameraLibrary : public ::testing::Test {
protected:
    void SetUp() override { remove_key(); }
    void TearDown() override { remove_key(); }

    // The stored count and the list, checked for the one virtual camera when
    // the count is 1; returns the count (99 when the library stored none).
    static std::uint64_t listed_cameras() {
        std::uint64_t count = 99;
        const CameraEntry* list = zel_cam_enumerate_cameras(&count);
        if (count == 1) {
            EXPECT_NE(list, nullptr);
            if (list != nullptr) {
                EXPECT_EQ(list[0].id, 0u);
                EXPECT_STREQ(list[0].name, "ZelCam Virtual Camera");
            }
        }
        return count;
    }
};

TEST_F(CameraLibrary, RegistrationShowsAndRemovesTheVirtualCamera) {
    EXPECT_EQ(listed_cameras(), 0u);
    EXPECT_EQ(zel_cam_can_blur(), 0);

    const char first[] = "C:\\Program Files\\ZelCam\\zelcam.dll";
    EXPECT_EQ(zel_cam_register(first), 0);
    EXPECT_EQ(read_value("LibraryPath"), describe(std::string(first)));
    std::uint64_t count = 0;
    const CameraEntry* kept = zel_cam_enumerate_cameras(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(zel_cam_can_blur(), 1);

    // A second registration replaces the path and lists no second camera.
    const char second[] = "D:\\tools\\zelcam.dll";
    EXPECT_EQ(zel_cam_register(second), 0);
    EXPECT_EQ(read_value("LibraryPath"), describe(std::string(second)));
    EXPECT_EQ(listed_cameras(), 1u);

    // The list returned earlier outlives the calls that followed it.
    EXPECT_EQ(kept->id, 0u);
    EXPECT_STREQ(kept->name, "ZelCam Virtual Camera");

    EXPECT_EQ(zel_cam_unregister(), 0);
    EXPECT_EQ(read_value("LibraryPath"), describe(Absent{}));
    EXPECT_EQ(listed_cameras(), 0u);
    EXPECT_EQ(zel_cam_can_blur(), 0);
    EXPECT_EQ(zel_cam_unregister(), ERROR_FILE_NOT_FOUND);
}

TEST_F(CameraLibrary, DeregistrationKeepsTheSettings) {
    ASSERT_EQ(zel_cam_register("C:\\ZelCam\\zelcam.dll"), 0);
    ASSERT_EQ(zel_cam_select_camera(3), 0);
    ASSERT_EQ(zel_cam_set_blur_level(4), 0);
    ASSERT_EQ(zel_cam_set_bg_image("C:\\Pictures\\office.png"), 0);
    ASSERT_EQ(zel_cam_unregister(), 0);
    EXPECT_EQ(read_value("Camera"), describe(std::uint32_t{3}));
    EXPECT_EQ(read_value("BlurLevel"), describe(std::uint32_t{4}));
    EXPECT_EQ(read_value("Background"), describe(std::string("C:\\Pictures\\office.png")));
}

TEST_F(CameraLibrary, VersionIsTheLibrarysOwnLastingText) {
    const char* version = zel_cam_get_version();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "ZelCam camera library " ZELCAM_LIBRARY_VERSION);
    zel_cam_register("C:\\ZelCam\\zelcam.dll");
    zel_cam_unregister();
    EXPECT_STREQ(version, "ZelCam camera library " ZELCAM_LIBRARY_VERSION);
}

// What an earlier run or a person left in LibraryPath decides the list and
// the blur answer.
struct RegistrationCase {
    const char* label;
    Stored library_path;
    std::uint64_t cameras;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.label; }

class RegistrationFromRegistry : public CameraLibrary, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationFromRegistry, DecidesListAndBlurAnswer) {
    const RegistrationCase& c = GetParam();
    write_value("LibraryPath", c.library_path);
    EXPECT_EQ(listed_cameras(), c.cameras);
    EXPECT_EQ(zel_cam_can_blur(), c.cameras == 1 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RegistrationFromRegistry,
    ::testing::Values(RegistrationCase{"NoValue", Absent{}, 0},
                      RegistrationCase{"Path", std::string("E:\\elsewhere\\zelcam.dll"), 1},
                      RegistrationCase{"EmptyText", std::string(), 0},
                      RegistrationCase{"NumberInstead", std::uint32_t{1}, 0}),
    [](const ::testing::TestParamInfo<RegistrationCase>& param) { return std::string(param.param.label); });

// One call and the value it leaves, from a value stored before (`before`):
// accepted calls replace it, refused ones leave it as it was.
struct SettingCase {
    const char* label;
    std::function<std::int32_t()> call;
    const char* value;
    Stored before;
    std::int32_t result;
    Stored after;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.label; }

class Setting : public CameraLibrary, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(Setting, LeavesItsValueInTheRegistry) {
    const SettingCase& c = GetParam();
    write_value(c.value, c.before);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(read_value(c.value), describe(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Setting,
    ::testing::Values(
        SettingCase{"SelectCamera", [] { return zel_cam_select_camera(7); }, "Camera", Absent{}, 0, std::uint32_t{7}},
        SettingCase{"SelectLargestId", [] { return zel_cam_select_camera(4294967295u); }, "Camera",
                    std::uint32_t{7}, 0, std::uint32_t{4294967295u}},
        SettingCase{"BlurOff", [] { return zel_cam_set_blur_level(0); }, "BlurLevel", std::uint32_t{5}, 0,
                    std::uint32_t{0}},
        SettingCase{"BlurFull", [] { return zel_cam_set_blur_level(10); }, "BlurLevel", Absent{}, 0,
                    std::uint32_t{10}},
        SettingCase{"BlurBelowRange", [] { return zel_cam_set_blur_level(-1); }, "BlurLevel", std::uint32_t{5},
                    ERROR_INVALID_PARAMETER, std::uint32_t{5}},
        SettingCase{"BlurAboveRange", [] { return zel_cam_set_blur_level(11); }, "BlurLevel", Absent{},
                    ERROR_INVALID_PARAMETER, Absent{}},
        SettingCase{"Background", [] { return zel_cam_set_bg_image("C:\\Pictures\\beach.png"); }, "Background",
                    std::string("old.png"), 0, std::string("C:\\Pictures\\beach.png")},
        SettingCase{"NoBackground", [] { return zel_cam_set_bg_image(""); }, "Background", std::string("old.png"), 0,
                    std::string()},
        // A byte of the system code page (a-umlaut in 1252) comes back unchanged.
        SettingCase{"BackgroundBeyondAscii", [] { return zel_cam_set_bg_image("C:\\Bilder\\Strand\xe4.png"); },
                    "Background", Absent{}, 0, std::string("C:\\Bilder\\Strand\xe4.png")},
        SettingCase{"BackgroundOverNumber", [] { return zel_cam_set_bg_image("a.png"); }, "Background",
                    std::uint32_t{1}, 0, std::string("a.png")},
        SettingCase{"NullBackground", [] { return zel_cam_set_bg_image(nullptr); }, "Background",
                    std::string("old.png"), ERROR_INVALID_PARAMETER, std::string("old.png")},
        SettingCase{"NullLibraryPath", [] { return zel_cam_register(nullptr); }, "LibraryPath",
                    std::string("C:\\ZelCam\\zelcam.dll"), ERROR_INVALID_PARAMETER,
                    std::string("C:\\ZelCam\\zelcam.dll")},
        SettingCase{"EmptyLibraryPath", [] { return zel_cam_register(""); }, "LibraryPath", Absent{},
                    ERROR_INVALID_PARAMETER, Absent{}}),
    [](const ::testing::TestParamInfo<SettingCase>& param) { return std::string(param.param.label); });

} // namespace

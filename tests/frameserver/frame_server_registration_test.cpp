// The machine-wide registration of zelcam.dll with the Frame Server camera of
// Windows 11: regsvr32 (and its entry points called here) registers the Media
// Foundation source's class and creates the camera; /u removes both and
// leaves the registry as it was. The agent's --add-camera and --remove-camera
// make the same calls for the installer. Wine 8 has no mfsensorgroup.dll: the test's
// own stand-in (fake_sensor_group.cpp) is copied into System32 for a test
// that needs it and taken out again, and it writes down every call it gets.
#include "camera_keys.h"
#include "child_process.h"
#include "registry_tree.h"
#include "test_files.h"
#include "video_inputs.h"
#include "wide_text.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using registry_tree::Tree;
using Lines = std::vector<std::string>;

const std::wstring media_source_class = L"{CADE6612-71FC-4EBE-9139-51AAB16D4C47}";
const std::wstring media_source_key = camera_keys::classes + L"\\CLSID\\" + media_source_class;
const std::wstring media_source_key32 = camera_keys::classes + L"\\Wow6432Node\\CLSID\\" + media_source_class;

// The creation both adding and removing make: a software camera of System
// lifetime for all users, named ZelCam, fed by the media source's class,
// listed as a video camera only (KSCATEGORY_VIDEO_CAMERA).
const std::string creation =
    "create type=0 lifetime=1 access=1 name=ZelCam source={CADE6612-71FC-4EBE-9139-51AAB16D4C47} "
    "categories={E5323777-F976-4F5B-9B55-B94699C46E44}";
const Lines added = {creation, "start callback=none", "shutdown", "released"};
const Lines removed = {creation, "remove", "shutdown", "released"};

// zelcam.dll beside this program, loaded for its entry points and kept.
HMODULE library() {
    static const HMODULE module = LoadLibraryW(widen(test_support::own_folder() + "zelcam.dll").c_str());
    return module;
}

std::wstring library_file() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(library(), path, MAX_PATH);
    return path;
}

std::filesystem::path system_folder() {
    wchar_t path[MAX_PATH] = {};
    GetSystemDirectoryW(path, MAX_PATH);
    return path;
}

Lines lines_of(const std::filesystem::path& file) {
    Lines lines;
    std::string text = test_support::read_file(file);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The friendly names of the DirectShow video input devices, as DirectShow
// programs list them.
std::vector<std::wstring> directshow_cameras() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<std::wstring> names = camera_tests::video_input_names();
    if (SUCCEEDED(com)) CoUninitialize();
    return names;
}

std::size_t count_of(const std::vector<std::wstring>& names, const std::wstring& name) {
    std::size_t count = 0;
    for (const std::wstring& each : names) count += each == name ? 1 : 0;
    return count;
}

HRESULT call_entry_point(const char* name) {
    using EntryPoint = HRESULT(STDAPICALLTYPE*)();
    const auto entry = reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(library(), name)));
    return entry == nullptr ? E_NOTIMPL : entry();
}

// regsvr32 of the given system folder on `library`; its exit status.
std::uint32_t run_regsvr32(const char* folder, const std::wstring& library, bool install) {
    const test_support::TempFolder output;
    std::vector<std::string> args{"/s", narrow(library)};
    if (!install) args.insert(args.begin(), "/u");
    const test_support::ProcessResult r = test_support::run_process(
        std::string("C:\\windows\\") + folder + "\\regsvr32.exe", args, {}, output.path());
    EXPECT_TRUE(r.started) << r.start_error;
    return r.exit_code;
}

class FrameServerRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(library(), nullptr);
        clean();
        log_ = scratch_.path() / "calls.txt";
        SetEnvironmentVariableW(L"ZELCAM_FAKE_SENSOR_GROUP_LOG", log_.wstring().c_str());
        SetEnvironmentVariableW(L"ZELCAM_FAKE_SENSOR_GROUP_FAIL", nullptr);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"ZELCAM_FAKE_SENSOR_GROUP_LOG", nullptr);
        SetEnvironmentVariableW(L"ZELCAM_FAKE_SENSOR_GROUP_FAIL", nullptr);
        clean();
    }

    // Puts the stand-in where Windows 11 keeps mfsensorgroup.dll.
    void install_double() {
        ASSERT_TRUE(test_support::copy_file(test_support::windows_path(ZELCAM_FAKE_SENSOR_GROUP), system_double()));
    }

    // The calls the stand-in got since the last look, which are then forgotten.
    Lines calls() {
        Lines lines = lines_of(log_);
        DeleteFileW(log_.wstring().c_str());
        return lines;
    }

    static std::filesystem::path system_double() { return system_folder() / "mfsensorgroup.dll"; }

    // No stand-in, no registration and no record left by this test or a
    // failed earlier run: the other tests of this prefix must find Wine's own
    // System32, which has no mfsensorgroup.dll.
    static void clean() {
        DeleteFileW(system_double().wstring().c_str());
        EXPECT_EQ(GetFileAttributesW(system_double().wstring().c_str()), INVALID_FILE_ATTRIBUTES);
        camera_keys::remove_registration();
        EXPECT_TRUE(registry_tree::remove(HKEY_LOCAL_MACHINE, media_source_key));
        EXPECT_TRUE(registry_tree::remove(HKEY_LOCAL_MACHINE, media_source_key32));
    }

    test_support::TempFolder scratch_;
    std::filesystem::path log_;
};

// regsvr32 itself, and its entry points called in this process.
struct Way {
    const char* label;
    std::function<bool(bool install)> run; // true when it reported success
};
void PrintTo(const Way& way, std::ostream* os) { *os << way.label; }

const Way ways[] = {
    {"EntryPoints",
     [](bool install) { return call_entry_point(install ? "DllRegisterServer" : "DllUnregisterServer") == S_OK; }},
    {"Regsvr32", [](bool install) { return run_regsvr32("system32", library_file(), install) == 0; }},
};

class EachWay : public FrameServerRegistration, public ::testing::WithParamInterface<Way> {};

TEST_P(EachWay, RegistersTheSourceAndCreatesTheCameraThenRemovesBoth) {
    install_double();
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    const Tree vendor_before = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::vendor_key);

    // Twice: the second run finds the camera there and makes it again, with
    // the same creation, which Windows answers with the existing camera.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(GetParam().run(true)) << "run " << run;
        EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, media_source_key),
                  camera_keys::expected_class(library_file()));
        EXPECT_EQ(calls(), added) << "run " << run;
    }
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::device_key), camera_keys::expected_device());
    // The media source's class is no DirectShow device: DirectShow programs
    // list the one camera, as they did without Frame Server.
    EXPECT_EQ(count_of(directshow_cameras(), L"ZelCam Virtual Camera"), 1u);

    ASSERT_TRUE(GetParam().run(false));
    EXPECT_EQ(calls(), removed);
    const Tree machine_after = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    EXPECT_TRUE(machine_after == machine_before) << registry_tree::differences(machine_before, machine_after);
    const Tree vendor_after = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::vendor_key);
    EXPECT_TRUE(vendor_after == vendor_before) << registry_tree::differences(vendor_before, vendor_after);

    // Nothing registered: nothing to remove, and no camera is made for it.
    ASSERT_TRUE(GetParam().run(false));
    EXPECT_EQ(calls(), Lines{});
}

TEST_P(EachWay, WithoutFrameServerRegistersTheDirectShowCameraOnlyQuietly) {
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    ASSERT_TRUE(GetParam().run(true));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::class_key),
              camera_keys::expected_class(library_file()));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, media_source_key), Tree{});
    EXPECT_EQ(count_of(directshow_cameras(), L"ZelCam Virtual Camera"), 1u);

    ASSERT_TRUE(GetParam().run(false));
    const Tree machine_after = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    EXPECT_TRUE(machine_after == machine_before) << registry_tree::differences(machine_before, machine_after);
    EXPECT_FALSE(std::filesystem::exists(log_));
}

INSTANTIATE_TEST_SUITE_P(Ways, EachWay, ::testing::ValuesIn(ways),
                         [](const ::testing::TestParamInfo<Way>& param) { return std::string(param.param.label); });

// A call of the camera's that fails (as without administrator rights or with
// desktop programs denied the camera): registering leaves nothing behind and
// reports the error; unregistering still removes every key.
struct FailureCase {
    const char* failing;
    bool install; // the failure comes while registering, else while removing
    Lines calls;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.failing; }

class Failure : public FrameServerRegistration, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, IsReportedAndLeavesTheRegistryAsItWas) {
    const FailureCase& c = GetParam();
    install_double();
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    const Tree vendor_before = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::vendor_key);
    if (!c.install) {
        ASSERT_EQ(call_entry_point("DllRegisterServer"), S_OK);
        calls();
    }

    SetEnvironmentVariableA("ZELCAM_FAKE_SENSOR_GROUP_FAIL", c.failing);
    EXPECT_EQ(call_entry_point(c.install ? "DllRegisterServer" : "DllUnregisterServer"), E_ACCESSDENIED);
    EXPECT_EQ(calls(), c.calls);
    const Tree machine_after = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    EXPECT_TRUE(machine_after == machine_before) << registry_tree::differences(machine_before, machine_after);
    const Tree vendor_after = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::vendor_key);
    EXPECT_TRUE(vendor_after == vendor_before) << registry_tree::differences(vendor_before, vendor_after);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Failure,
    ::testing::Values(FailureCase{"create", true, {creation}},
                      FailureCase{"start", true, {creation, "start callback=none", "shutdown", "released"}},
                      FailureCase{"remove", false, {creation, "remove", "shutdown", "released"}}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.failing); });

// A mfsensorgroup.dll beside regsvr32's current folder and on PATH is not
// Windows' own: it is never loaded.
TEST_F(FrameServerRegistration, NeverLoadsTheDllFromTheSearchPath) {
    const test_support::TempFolder folder;
    ASSERT_TRUE(test_support::copy_file(test_support::windows_path(ZELCAM_FAKE_SENSOR_GROUP),
                                        folder.path() / "mfsensorgroup.dll"));
    const std::string path_value = narrow(folder.path().wstring()) + ";C:\\windows\\system32;C:\\windows";
    for (const bool install : {true, false}) {
        const test_support::TempFolder output;
        std::vector<std::string> args{"/s", narrow(library_file())};
        if (!install) args.insert(args.begin(), "/u");
        const test_support::ChildProcess child = test_support::start_process(
            "C:\\windows\\system32\\regsvr32.exe", args, {{"PATH", path_value}}, output.path() / "out",
            output.path() / "err", 0, folder.path());
        ASSERT_TRUE(child.started()) << child.start_error;
        const test_support::ProcessResult r = test_support::finish_process(child, {}, {}, 60000);
        EXPECT_EQ(r.exit_code, 0u) << (install ? "regsvr32" : "regsvr32 /u");
        EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, media_source_key), Tree{});
    }
    EXPECT_FALSE(std::filesystem::exists(log_));
}

// Frame Server is a 64-bit service: the 32-bit library registers no class
// for it in either view and makes no camera, whatever System32 holds.
TEST_F(FrameServerRegistration, TheThirtyTwoBitLibraryRegistersNoMediaSource) {
    install_double();
    const std::wstring library32 = library_file().substr(0, library_file().size() - 4) + L"32.dll";
    ASSERT_EQ(run_regsvr32("syswow64", library32, true), 0u);
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::class_key32),
              camera_keys::expected_class(library32));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, media_source_key32), Tree{});
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, media_source_key), Tree{});
    ASSERT_EQ(run_regsvr32("syswow64", library32, false), 0u);
    EXPECT_EQ(calls(), Lines{});
}

// zelcam-agent.exe --add-camera / --remove-camera, which the installer runs
// elevated after writing the class itself: 0 when done or when this Windows
// has no Frame Server cameras, else the failing call's HRESULT.
struct AgentCase {
    const char* label;
    const char* command;
    bool frame_server;   // the stand-in is in System32
    const char* failing; // the stand-in's call that fails, or none
    std::uint32_t exit_code;
    Lines calls;
};
void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.label; }

class AgentSwitch : public FrameServerRegistration, public ::testing::WithParamInterface<AgentCase> {};

TEST_P(AgentSwitch, CreatesOrRemovesTheCameraAndSaysHowItWent) {
    const AgentCase& c = GetParam();
    if (c.frame_server) install_double();
    SetEnvironmentVariableA("ZELCAM_FAKE_SENSOR_GROUP_FAIL", c.failing);
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    const test_support::TempFolder output;
    const test_support::ProcessResult r =
        test_support::run_process(test_support::own_folder() + "zelcam-agent.exe", {c.command}, {}, output.path());
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(calls(), c.calls);
    // The class is the installer's to write: the agent touches no key.
    const Tree machine_after = registry_tree::read(HKEY_LOCAL_MACHINE, camera_keys::classes);
    EXPECT_TRUE(machine_after == machine_before) << registry_tree::differences(machine_before, machine_after);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, AgentSwitch,
    ::testing::Values(
        AgentCase{"Add", "--add-camera", true, nullptr, 0, added},
        AgentCase{"Remove", "--remove-camera", true, nullptr, 0, removed},
        AgentCase{"AddRefused", "--add-camera", true, "start", 0x80070005u,
                  {creation, "start callback=none", "shutdown", "released"}},
        AgentCase{"RemoveRefused", "--remove-camera", true, "remove", 0x80070005u, removed},
        AgentCase{"AddWithoutFrameServer", "--add-camera", false, nullptr, 0, {}},
        AgentCase{"RemoveWithoutFrameServer", "--remove-camera", false, nullptr, 0, {}}),
    [](const ::testing::TestParamInfo<AgentCase>& param) { return std::string(param.param.label); });

} // namespace

// zelcam.dll called directly, the registry read and written beside it as
// another run of the tool, regsvr32 or a person with the registry editor
// would. Each test starts and ends with the settings key and the camera's
// registration removed, per user and for the machine.
//
// Wine reads COM classes only from the machine's Software\Classes and ignores
// the user's, which Windows merges in: the per-user registration is checked
// key by key, and copied into the machine's classes where the test needs the
// system device enumerator to see it.
#include "zelcam.h"

#include "camera_keys.h"
#include "child_process.h"
#include "cpu_features.h"
#include "registry_tree.h"
#include "video_inputs.h"
#include "test_files.h"
#include "wide_text.h"

#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

// The blur answer while the camera is registered: the segmentation must run
// at the frame rate too, which takes AVX2 and FMA.
int registered_blur_answer() {
    return zelcam::segmentation::path_supported(zelcam::segmentation::Path::avx2) ? 1 : 0;
}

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

using namespace camera_keys;
using registry_tree::Tree;

void write_server(HKEY root, const std::wstring& path) {
    ASSERT_TRUE(registry_tree::write_text(root, class_key + L"\\InprocServer32", nullptr, path));
}

// A video input device of the machine as another program would register it.
void write_device(const std::wstring& instance, const std::wstring& name) {
    ASSERT_TRUE(registry_tree::write_text(HKEY_LOCAL_MACHINE, category_key + L"\\Instance\\" + instance,
                                          L"FriendlyName", name));
}

// zelcam.dll's full path, as this program loaded it.
std::wstring library_file() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(GetModuleHandleW(L"zelcam.dll"), path, MAX_PATH);
    return path;
}

class CameraLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        remove_key();
        remove_registration();
    }
    void TearDown() override {
        remove_key();
        remove_registration();
    }

    // The names of the list, in order, each checked for its id and its NUL.
    static std::vector<std::string> listed_names() {
        std::uint64_t count = 99;
        const CameraEntry* list = zel_cam_enumerate_cameras(&count);
        EXPECT_NE(count, 99u) << "no count stored";
        std::vector<std::string> names;
        if (count == 0 || count == 99) return names;
        EXPECT_NE(list, nullptr);
        if (list == nullptr) return names;
        for (std::uint64_t i = 0; i < count; ++i) {
            EXPECT_EQ(list[i].id, i);
            EXPECT_NE(std::memchr(list[i].name, '\0', sizeof list[i].name), nullptr) << "entry " << i;
            names.emplace_back(list[i].name, strnlen(list[i].name, sizeof list[i].name));
        }
        return names;
    }
};

// How the user's classes look before the camera registers: the parent keys
// missing, there but empty, or holding another device that must survive.
enum class Before { no_category, empty_instances, other_device };

struct PerUserCase {
    const char* label;
    Before before;
};

void PrintTo(const PerUserCase& c, std::ostream* os) { *os << c.label; }

class PerUserRegistration : public CameraLibrary, public ::testing::WithParamInterface<PerUserCase> {
protected:
    void TearDown() override {
        registry_tree::remove(HKEY_CURRENT_USER, category_key);
        CameraLibrary::TearDown();
    }
};

TEST_P(PerUserRegistration, WritesItsKeysAndLeavesTheClassesAsTheyWere) {
    const PerUserCase& c = GetParam();
    ASSERT_TRUE(registry_tree::remove(HKEY_CURRENT_USER, category_key));
    if (c.before == Before::empty_instances) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (category_key + L"\\Instance").c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    if (c.before == Before::other_device) {
        ASSERT_TRUE(registry_tree::write_text(
            HKEY_CURRENT_USER, category_key + L"\\Instance\\{00000000-0000-0000-0000-0000000000AB}", L"FriendlyName",
            L"Other"));
    }
    const Tree user_before = registry_tree::read(HKEY_CURRENT_USER, classes);
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, class_key);

    EXPECT_EQ(zel_cam_register("C:\\Program Files\\ZelCam\\zelcam.dll"), 0);
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, class_key), expected_class(L"C:\\Program Files\\ZelCam\\zelcam.dll"));
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, device_key), expected_device());

    // Again with another path, one of the system code page's own characters
    // in it (a-umlaut in 1252): it replaces the first, in UTF-16.
    EXPECT_EQ(zel_cam_register("D:\\Werkzeug\\Kamera\xe4\\zelcam.dll"), 0);
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, class_key), expected_class(L"D:\\Werkzeug\\Kamera\u00e4\\zelcam.dll"));
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, device_key), expected_device());
    // Neither the machine's classes nor the settings take part.
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key), machine_before);
    EXPECT_EQ(read_value("LibraryPath"), describe(Absent{}));

    EXPECT_EQ(zel_cam_unregister(), 0);
    const Tree user_after = registry_tree::read(HKEY_CURRENT_USER, classes);
    EXPECT_TRUE(user_after == user_before) << registry_tree::differences(user_before, user_after);
    EXPECT_EQ(zel_cam_unregister(), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Before, PerUserRegistration,
                         ::testing::Values(PerUserCase{"NoCategoryKey", Before::no_category},
                                           PerUserCase{"EmptyInstanceKey", Before::empty_instances},
                                           PerUserCase{"AnotherDevice", Before::other_device}),
                         [](const ::testing::TestParamInfo<PerUserCase>& param) { return std::string(param.param.label); });

// zel_cam_register with zelcam32.dll beside the given file or not, from a
// state with or without settings, and with the parent keys opened by another
// program while registered (as COM and devenum open them through
// HKEY_CLASSES_ROOT; under Wine that replaces a key's class name, which an
// earlier design used as its mark).
struct BothViewsCase {
    const char* label;
    bool with_32bit_file;
    bool settings_before;
    bool parents_reopened;
};

void PrintTo(const BothViewsCase& c, std::ostream* os) { *os << c.label; }

class PerUserViews : public CameraLibrary, public ::testing::WithParamInterface<BothViewsCase> {};

TEST_P(PerUserViews, RegisterBothViewsAndLeaveTheRegistryAsItWas) {
    const BothViewsCase& c = GetParam();
    const test_support::TempFolder folder;
    const std::wstring path64 = (folder.path() / "zelcam.dll").wstring();
    const std::wstring path32 = (folder.path() / "zelcam32.dll").wstring();
    ASSERT_TRUE(test_support::copy_file(library_file(), path64));
    if (c.with_32bit_file) {
        const std::wstring built32 = library_file().substr(0, library_file().size() - 4) + L"32.dll";
        ASSERT_TRUE(test_support::copy_file(built32, path32));
    }
    if (c.settings_before) write_value("BlurLevel", std::uint32_t{6});
    const Tree classes_before = registry_tree::read(HKEY_CURRENT_USER, classes);
    const Tree vendor_before = registry_tree::read(HKEY_CURRENT_USER, vendor_key);

    ASSERT_EQ(zel_cam_register(narrow(path64).c_str()), 0);
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, class_key), expected_class(path64));
    EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, device_key), expected_device());
    const Tree class32 = read_in_view(HKEY_CURRENT_USER, KEY_WOW64_32KEY, ZELCAM_CAMERA_CLSID_TEXT);
    const Tree device32 = read_in_view(HKEY_CURRENT_USER, KEY_WOW64_32KEY,
                                       L"{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance\\" ZELCAM_CAMERA_CLSID_TEXT);
    if (running_on_wine()) {
        // One key in both views: the 64-bit registration is what 32-bit
        // programs would read, untouched, and nothing lands where Windows
        // keeps the 32-bit view.
        EXPECT_EQ(class32, expected_class(path64));
        EXPECT_EQ(device32, expected_device());
        EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, classes + L"\\Wow6432Node"), Tree{});
    } else {
        EXPECT_EQ(class32, c.with_32bit_file ? expected_class(path32) : Tree{});
        EXPECT_EQ(device32, c.with_32bit_file ? expected_device() : Tree{});
        EXPECT_EQ(registry_tree::read(HKEY_CURRENT_USER, class_key32), class32);
    }
    EXPECT_EQ(zel_cam_can_blur(), registered_blur_answer());
    if (c.parents_reopened) {
        for (const std::wstring& key : {classes + L"\\CLSID", category_key, category_key + L"\\Instance"}) {
            HKEY opened = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &opened,
                                      nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(opened);
        }
    }

    EXPECT_EQ(zel_cam_unregister(), 0);
    const Tree classes_after = registry_tree::read(HKEY_CURRENT_USER, classes);
    EXPECT_TRUE(classes_after == classes_before) << registry_tree::differences(classes_before, classes_after);
    const Tree vendor_after = registry_tree::read(HKEY_CURRENT_USER, vendor_key);
    EXPECT_TRUE(vendor_after == vendor_before) << registry_tree::differences(vendor_before, vendor_after);
    EXPECT_EQ(zel_cam_can_blur(), 0);
    EXPECT_EQ(zel_cam_unregister(), ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PerUserViews,
    ::testing::Values(BothViewsCase{"With32BitFile", true, false, false},
                      BothViewsCase{"Without32BitFile", false, false, false},
                      BothViewsCase{"With32BitFileAndSettings", true, true, false},
                      BothViewsCase{"ParentsReopenedWhileRegistered", true, false, true},
                      BothViewsCase{"ParentsReopenedWithSettings", false, true, true}),
    [](const ::testing::TestParamInfo<BothViewsCase>& param) { return std::string(param.param.label); });

TEST_F(CameraLibrary, RegisteringNothingWritesNothing) {
    const Tree before = registry_tree::read(HKEY_CURRENT_USER, classes);
    EXPECT_EQ(zel_cam_register(nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(zel_cam_register(""), ERROR_INVALID_PARAMETER);
    const Tree after = registry_tree::read(HKEY_CURRENT_USER, classes);
    EXPECT_TRUE(after == before) << registry_tree::differences(before, after);
}

// The machine-wide registration, by regsvr32's entry points called here and
// by Wine's regsvr32 itself.
struct MachineCase {
    const char* label;
    std::function<void(bool install)> run;
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.label; }

class MachineRegistration : public CameraLibrary, public ::testing::WithParamInterface<MachineCase> {};

void call_entry_point(const char* name) {
    using EntryPoint = HRESULT(STDAPICALLTYPE*)();
    const auto entry = reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"zelcam.dll"), name)));
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry(), S_OK) << name;
}

// What a host gets when it creates the camera's filter by its class, as
// binding the listed device does.
HRESULT create_camera_filter() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const CLSID camera = ZELCAM_CAMERA_CLSID_INIT;
    IBaseFilter* filter = nullptr;
    const HRESULT created = CoCreateInstance(camera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                             reinterpret_cast<void**>(&filter));
    if (filter != nullptr) filter->Release();
    if (SUCCEEDED(com)) CoUninitialize();
    return created;
}

void run_regsvr32(bool install) {
    const test_support::TempFolder output;
    std::vector<std::string> args{"/s", narrow(library_file())};
    if (!install) args.insert(args.begin(), "/u");
    const test_support::ProcessResult r =
        test_support::run_process("C:\\windows\\system32\\regsvr32.exe", args, {}, output.path());
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, 0u) << (install ? "regsvr32" : "regsvr32 /u");
}

TEST_P(MachineRegistration, WritesTheMachinesKeysAndRemovesThem) {
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
    const Tree user_before = registry_tree::read(HKEY_CURRENT_USER, classes);

    GetParam().run(true);
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key), expected_class(library_file()));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, device_key), expected_device());
    EXPECT_EQ(listed_names(), std::vector<std::string>{"ZelCam Virtual Camera"});
    EXPECT_EQ(zel_cam_can_blur(), registered_blur_answer());
    EXPECT_EQ(create_camera_filter(), S_OK);

    GetParam().run(false);
    const Tree machine_after = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
    EXPECT_TRUE(machine_after == machine_before) << registry_tree::differences(machine_before, machine_after);
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    EXPECT_EQ(zel_cam_can_blur(), 0);
    EXPECT_EQ(create_camera_filter(), REGDB_E_CLASSNOTREG);
    // Removing what is not there is no failure for regsvr32.
    GetParam().run(false);
    const Tree user_after = registry_tree::read(HKEY_CURRENT_USER, classes);
    EXPECT_TRUE(user_after == user_before) << registry_tree::differences(user_before, user_after);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MachineRegistration,
    ::testing::Values(MachineCase{"EntryPoints",
                                  [](bool install) {
                                      call_entry_point(install ? "DllRegisterServer" : "DllUnregisterServer");
                                  }},
                      MachineCase{"Regsvr32", run_regsvr32}),
    [](const ::testing::TestParamInfo<MachineCase>& param) { return std::string(param.param.label); });

// The 32-bit regsvr32 with zelcam32.dll and the 64-bit one with zelcam.dll:
// each writes the machine's classes in its own view only, which Wine keeps
// apart as Windows does, and the 64-bit device enumerator lists only the
// 64-bit registration. Each /u leaves the other view as it was.
void run_regsvr32_of(const char* system_folder, const std::wstring& library, bool install) {
    const test_support::TempFolder output;
    std::vector<std::string> args{"/s", narrow(library)};
    if (!install) args.insert(args.begin(), "/u");
    const test_support::ProcessResult r = test_support::run_process(
        std::string("C:\\windows\\") + system_folder + "\\regsvr32.exe", args, {}, output.path());
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, 0u) << system_folder << (install ? " regsvr32 " : " regsvr32 /u ") << narrow(library);
}

TEST_F(CameraLibrary, Regsvr32OfEachBitnessWritesItsOwnMachineView) {
    const std::wstring library32 = library_file().substr(0, library_file().size() - 4) + L"32.dll";
    const Tree machine_before = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
    const Tree vendor_before = registry_tree::read(HKEY_LOCAL_MACHINE, vendor_key);

    run_regsvr32_of("syswow64", library32, true);
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key32), expected_class(library32));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, device_key32), expected_device());
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key), Tree{});
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, device_key), Tree{});
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
    // 32-bit hosts can load it: that counts.
    EXPECT_EQ(zel_cam_can_blur(), registered_blur_answer());

    run_regsvr32_of("system32", library_file(), true);
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key), expected_class(library_file()));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key32), expected_class(library32));
    EXPECT_EQ(listed_names(), std::vector<std::string>{"ZelCam Virtual Camera"});

    run_regsvr32_of("syswow64", library32, false);
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key32), Tree{});
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, device_key32), Tree{});
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key), expected_class(library_file()));
    EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, device_key), expected_device());

    run_regsvr32_of("system32", library_file(), false);
    const Tree machine_after = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
    EXPECT_TRUE(machine_after == machine_before) << registry_tree::differences(machine_before, machine_after);
    const Tree vendor_after = registry_tree::read(HKEY_LOCAL_MACHINE, vendor_key);
    EXPECT_TRUE(vendor_after == vendor_before) << registry_tree::differences(vendor_before, vendor_after);
    EXPECT_EQ(zel_cam_can_blur(), 0);
}

// The list is the system device enumerator's, in its order, with the names
// narrowed to the system code page (1252 here) and cut to the field.
class DeviceList : public CameraLibrary {
protected:
    void TearDown() override {
        for (const wchar_t* instance : instances)
            registry_tree::remove(HKEY_LOCAL_MACHINE, category_key + L"\\Instance\\" + instance);
        CameraLibrary::TearDown();
    }
    static constexpr const wchar_t* instances[] = {L"{00000000-0000-0000-0000-0000000000C1}",
                                                   L"{00000000-0000-0000-0000-0000000000C2}",
                                                   L"{00000000-0000-0000-0000-0000000000C3}"};
};

TEST_F(DeviceList, ListsTheEnumeratorsDevicesWithOursWhileRegistered) {
    EXPECT_EQ(listed_names(), std::vector<std::string>{});

    ASSERT_EQ(zel_cam_register(narrow(library_file()).c_str()), 0);
    copy_to_machine();
    // 300 a-umlauts are 300 bytes in 1252: cut to the field's 255. A
    // character that 1252 lacks becomes "?", not a look-alike.
    const std::wstring long_name = L"Kamera " + std::wstring(300, L'\u00e4');
    write_device(instances[0], long_name);
    write_device(instances[1], L"Ger\u00e4t \u674e \uff02x\uff02");
    write_device(instances[2], L"");
    const std::map<std::wstring, std::string> expected{
        {L"ZelCam Virtual Camera", "ZelCam Virtual Camera"},
        {long_name, "Kamera " + std::string(248, '\xe4')},
        {L"Ger\u00e4t \u674e \uff02x\uff02", "Ger\xe4t ? ?x?"},
        {L"", ""}};

    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::vector<std::wstring> order = camera_tests::video_input_names();
    if (SUCCEEDED(com)) CoUninitialize();
    ASSERT_EQ(order.size(), expected.size());
    std::vector<std::string> want;
    for (const std::wstring& name : order) {
        ASSERT_EQ(expected.count(name), 1u) << narrow(name, CP_UTF8);
        want.push_back(expected.at(name));
    }
    EXPECT_EQ(listed_names(), want);

    // A list returned earlier outlives the calls that follow it.
    std::uint64_t count = 0;
    const CameraEntry* kept = zel_cam_enumerate_cameras(&count);
    ASSERT_EQ(count, want.size());
    for (const wchar_t* instance : instances) registry_tree::remove(HKEY_LOCAL_MACHINE, category_key + L"\\Instance\\" + instance);
    EXPECT_EQ(listed_names(), std::vector<std::string>{"ZelCam Virtual Camera"});
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(kept[i].name, want[i]);

    ASSERT_EQ(zel_cam_unregister(), 0);
    remove_registration();
    EXPECT_EQ(listed_names(), std::vector<std::string>{});
}

// The selected device's display name, read through the wide API; "absent"
// when there is none.
std::wstring stored_device() {
    const wchar_t* key = L"Software\\Zelvora Nimbrel\\ZelCam";
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"CameraDevice", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return L"absent";
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"CameraDevice", RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return L"unreadable";
    text.resize(wcslen(text.c_str()));
    return text;
}

// The display names in the order this process's own enumerator gives them,
// and which of them is our camera (by the CLSID in its properties).
std::vector<std::pair<std::wstring, bool>> enumerator_display_names() {
    std::vector<std::pair<std::wstring, bool>> names;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ICreateDevEnum* devices = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devices)))) {
        IEnumMoniker* category = nullptr;
        if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &category, 0) == S_OK) {
            IMoniker* device = nullptr;
            while (category->Next(1, &device, nullptr) == S_OK) {
                LPOLESTR name = nullptr;
                IBindCtx* context = nullptr;
                CreateBindCtx(0, &context);
                device->GetDisplayName(context, nullptr, &name);
                IPropertyBag* bag = nullptr;
                VARIANT clsid;
                VariantInit(&clsid);
                bool ours = false;
                if (SUCCEEDED(device->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                    ours = SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
                           _wcsicmp(clsid.bstrVal, ZELCAM_CAMERA_CLSID_TEXT) == 0;
                    VariantClear(&clsid);
                    bag->Release();
                }
                names.emplace_back(name != nullptr ? name : L"", ours);
                CoTaskMemFree(name);
                if (context != nullptr) context->Release();
                device->Release();
            }
            category->Release();
        }
        devices->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return names;
}

// Selecting a position stores the identity of the device there, so that the
// camera follows the device rather than a position that moves when devices
// come and go; our own camera's position and one past the list select none.
TEST_F(DeviceList, SelectionStoresTheDevicesIdentity) {
    ASSERT_EQ(zel_cam_register(narrow(library_file()).c_str()), 0);
    copy_to_machine();
    write_device(instances[0], L"Webcam");
    // A device whose identity holds characters outside the code page.
    const std::wstring odd_instance = L"Kamera \u674e \u00e4";
    const struct Removal {
        const std::wstring& instance;
        ~Removal() { registry_tree::remove(HKEY_LOCAL_MACHINE, category_key + L"\\Instance\\" + instance); }
    } removal{odd_instance};
    write_device(odd_instance, L"Kamera");
    write_device(instances[1], L"");
    const auto order = enumerator_display_names();
    ASSERT_EQ(order.size(), 4u);
    std::size_t found = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& [display_name, ours] = order[i];
        SCOPED_TRACE(narrow(display_name, CP_UTF8));
        // A value left by an earlier selection is replaced or removed.
        write_value("CameraDevice", std::string("old"));
        ASSERT_EQ(zel_cam_select_camera(static_cast<std::uint32_t>(i)), 0);
        EXPECT_EQ(read_value("Camera"), describe(std::uint32_t(i)));
        EXPECT_EQ(stored_device(), ours ? L"absent" : display_name);
        for (const std::wstring& instance : {std::wstring(instances[0]), odd_instance, std::wstring(instances[1])})
            if (display_name.size() > instance.size() &&
                display_name.compare(display_name.size() - instance.size(), instance.size(), instance) == 0)
                ++found;
    }
    EXPECT_EQ(found, 3u) << "the stored identity names the device's own key";
    for (const std::uint32_t id : {4u, 4294967295u}) {
        write_value("CameraDevice", std::string("old"));
        ASSERT_EQ(zel_cam_select_camera(id), 0);
        EXPECT_EQ(read_value("Camera"), describe(std::uint32_t(id)));
        EXPECT_EQ(stored_device(), L"absent") << id;
    }
}

// COM as the caller's thread had it, before and after the list: none, a
// single-threaded apartment or the multithreaded one.
struct ComCase {
    const char* label;
    bool initialise;
    DWORD model;
    HRESULT probe_after; // CoInitializeEx(apartment-threaded) right after the call
};

void PrintTo(const ComCase& c, std::ostream* os) { *os << c.label; }

class ComLeftAsFound : public CameraLibrary, public ::testing::WithParamInterface<ComCase> {};

TEST_P(ComLeftAsFound, ByTheList) {
    const ComCase& c = GetParam();
    ASSERT_EQ(zel_cam_register(narrow(library_file()).c_str()), 0);
    copy_to_machine();
    std::thread([&c] {
        if (c.initialise) {
            ASSERT_EQ(CoInitializeEx(nullptr, c.model), S_OK);
        }
        EXPECT_EQ(listed_names(), std::vector<std::string>{"ZelCam Virtual Camera"});
        const HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(probe, c.probe_after);
        if (SUCCEEDED(probe)) CoUninitialize();
        if (c.initialise) CoUninitialize();
        // Nothing the list did is left over: the thread has no COM now.
        const HRESULT clean = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(clean, S_OK);
        if (SUCCEEDED(clean)) CoUninitialize();
    }).join();
}

INSTANTIATE_TEST_SUITE_P(Threads, ComLeftAsFound,
                         ::testing::Values(ComCase{"NoCom", false, 0, S_OK},
                                           ComCase{"SingleThreaded", true, COINIT_APARTMENTTHREADED, S_FALSE},
                                           ComCase{"Multithreaded", true, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE}),
                         [](const ::testing::TestParamInfo<ComCase>& param) { return std::string(param.param.label); });

// Where the camera's class names which file decides the blur answer (1:
// the registered answer).
struct BlurCase {
    const char* label;
    const wchar_t* user_file;    // InprocServer32 per user; null: no key
    const wchar_t* machine_file; // the same for the machine
    int answer;
};

void PrintTo(const BlurCase& c, std::ostream* os) { *os << c.label; }

class BlurAnswer : public CameraLibrary, public ::testing::WithParamInterface<BlurCase> {};

// Stands for the library file that exists, and for a folder.
const wchar_t present[] = L"<library>";
const wchar_t folder[] = L"<folder>";

TEST_P(BlurAnswer, FollowsTheFileTheClassNames) {
    const BlurCase& c = GetParam();
    const test_support::TempFolder scratch;
    auto resolve = [&](const wchar_t* file) -> std::wstring {
        if (file == present) return library_file();
        if (file == folder) return scratch.path().wstring();
        return file;
    };
    if (c.user_file != nullptr) write_server(HKEY_CURRENT_USER, resolve(c.user_file));
    if (c.machine_file != nullptr) write_server(HKEY_LOCAL_MACHINE, resolve(c.machine_file));
    EXPECT_EQ(zel_cam_can_blur(), c.answer * registered_blur_answer());
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, BlurAnswer,
    ::testing::Values(BlurCase{"None", nullptr, nullptr, 0}, BlurCase{"UserFilePresent", present, nullptr, 1},
                      BlurCase{"UserFileGone", L"C:\\nowhere\\zelcam.dll", nullptr, 0},
                      BlurCase{"UserFolder", folder, nullptr, 0}, BlurCase{"UserEmptyPath", L"", nullptr, 0},
                      BlurCase{"MachineFilePresent", nullptr, present, 1},
                      BlurCase{"MachineFileGone", nullptr, L"C:\\nowhere\\zelcam.dll", 0},
                      BlurCase{"UserGoneMachinePresent", L"C:\\nowhere\\zelcam.dll", present, 1}),
    [](const ::testing::TestParamInfo<BlurCase>& param) { return std::string(param.param.label); });

TEST_F(CameraLibrary, VersionIsTheLibrarysOwnLastingText) {
    const char* version = zel_cam_get_version();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "ZelCam camera library " ZELCAM_LIBRARY_VERSION);
    zel_cam_register("C:\\ZelCam\\zelcam.dll");
    zel_cam_unregister();
    EXPECT_STREQ(version, "ZelCam camera library " ZELCAM_LIBRARY_VERSION);
}

TEST_F(CameraLibrary, RegistrationKeepsTheSettings) {
    ASSERT_EQ(zel_cam_select_camera(3), 0);
    ASSERT_EQ(zel_cam_set_blur_level(4), 0);
    ASSERT_EQ(zel_cam_set_bg_image("C:\\Pictures\\office.png"), 0);
    ASSERT_EQ(zel_cam_register("C:\\ZelCam\\zelcam.dll"), 0);
    ASSERT_EQ(zel_cam_unregister(), 0);
    EXPECT_EQ(read_value("Camera"), describe(std::uint32_t{3}));
    EXPECT_EQ(read_value("BlurLevel"), describe(std::uint32_t{4}));
    EXPECT_EQ(read_value("Background"), describe(std::string("C:\\Pictures\\office.png")));
}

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
        SettingCase{"BackgroundOverNumber", [] { return zel_cam_set_bg_image("C:\\a.png"); }, "Background",
                    std::uint32_t{1}, 0, std::string("C:\\a.png")},
        SettingCase{"NullBackground", [] { return zel_cam_set_bg_image(nullptr); }, "Background",
                    std::string("old.png"), ERROR_INVALID_PARAMETER, std::string("old.png")}),
    [](const ::testing::TestParamInfo<SettingCase>& param) { return std::string(param.param.label); });

// The camera opens the picture inside another program, whose current folder
// is its own: a path typed relative to the folder the tool ran in is stored
// made absolute against that folder.
TEST_F(CameraLibrary, StoresARelativeBackgroundAgainstTheCurrentFolder) {
    char previous[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\windows"));
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"beach.png", "C:\\windows\\beach.png"},
        {"..\\Pictures\\.\\beach.png", "C:\\Pictures\\beach.png"},
        {"D:\\beach.png", "D:\\beach.png"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel_cam_set_bg_image(c.typed), 0) << c.typed;
        EXPECT_EQ(read_value("Background"), describe(std::string(c.stored))) << c.typed;
    }
    SetCurrentDirectoryA(previous);
}

} // namespace

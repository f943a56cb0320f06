// zelcam32.dll in a 32-bit program, loaded as a 32-bit host loads a camera
// library: by its full path, each function looked up by its plain name. The
// library keeps its settings in the same key as the 64-bit one, so both serve
// one camera; the test reads that key through the 64-bit view of the
// registry, as the 64-bit library and the tool see it. Each test starts and
// ends with the key removed.
#include "zelcam.h"

#define STRSAFE_NO_DEPRECATE
#include <dshow.h>
#include <windows.h>

#include "camera_identity.h"
#include "com_ptr.h"
#include "module_path_win.h"
#include "registry_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

static_assert(sizeof(void*) == 4, "this program tests the 32-bit library in a 32-bit process");

namespace {

const char settings_key[] = "Software\\Zelvora Nimbrel\\ZelCam";

const char* const function_names[] = {
    "zel_cam_get_version",    "zel_cam_enumerate_cameras", "zel_cam_register",     "zel_cam_unregister",
    "zel_cam_select_camera",  "zel_cam_set_blur_level",    "zel_cam_set_bg_image", "zel_cam_can_blur",
    "DllGetClassObject",      "DllCanUnloadNow",           "DllRegisterServer",    "DllUnregisterServer",
};


// zelcam32.dll beside this program.
std::wstring library_path() { return module_folder(nullptr) + L"zelcam32.dll"; }

// The value as the 64-bit view holds it: "number N", "text \"T\"", "absent",
// or "type N" for other types.
std::string read_value_64(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, settings_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return "absent";
    DWORD type = 0;
    char data[512] = {};
    DWORD size = sizeof data - 1;
    const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return "absent";
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, data, sizeof number);
        return "number " + std::to_string(number);
    }
    if (type == REG_SZ) return "text \"" + std::string(data) + "\"";
    return "type " + std::to_string(type);
}

void remove_key() {
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, settings_key);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

class Camera32Library : public ::testing::Test {
protected:
    void SetUp() override {
        remove_key();
        module_ = LoadLibraryW(library_path().c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibrary of zelcam32.dll failed: " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
        remove_key();
    }

    // The exported function `name` as the header declares it (`Declared` is
    // the type of a pointer to it); null when the library does not export it.
    template <typename Declared>
    Declared function(const char* name) const {
        // By way of void (*)(), the type that a cast from FARPROC may take
        // without a warning about incompatible function types.
        return reinterpret_cast<Declared>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

    HMODULE module_ = nullptr;
};

TEST_F(Camera32Library, ExportsItsFunctionsByTheirPlainNames) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64) << "not a 32-bit process on a 64-bit system";
    for (const char* name : function_names) EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
}

TEST_F(Camera32Library, GivesItsVersion) {
    const auto get_version = function<decltype(&zel_cam_get_version)>("zel_cam_get_version");
    ASSERT_NE(get_version, nullptr);
    const char* version = get_version();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "ZelCam camera library " ZELCAM_LIBRARY_VERSION);
}

TEST_F(Camera32Library, KeepsSettingsWhereThe64BitLibraryReadsThem) {
    const auto select_camera = function<decltype(&zel_cam_select_camera)>("zel_cam_select_camera");
    const auto set_blur_level = function<decltype(&zel_cam_set_blur_level)>("zel_cam_set_blur_level");
    const auto set_bg_image = function<decltype(&zel_cam_set_bg_image)>("zel_cam_set_bg_image");
    ASSERT_TRUE(select_camera && set_blur_level && set_bg_image);

    EXPECT_EQ(select_camera(4294967295u), 0);
    EXPECT_EQ(read_value_64("Camera"), "number 4294967295");
    EXPECT_EQ(set_blur_level(10), 0);
    EXPECT_EQ(set_blur_level(11), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(read_value_64("BlurLevel"), "number 10");
    EXPECT_EQ(set_bg_image("D:\\Pictures\\beach.png"), 0);
    EXPECT_EQ(read_value_64("Background"), "text \"D:\\Pictures\\beach.png\"");
}

// The camera's DirectShow filter, made in this 32-bit process through the
// library's class factory as COM makes it for a 32-bit host.
TEST_F(Camera32Library, ServesTheCamerasFilter) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get_class_object = function<GetClassObject>("DllGetClassObject");
    ASSERT_NE(get_class_object, nullptr);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        const CLSID camera = ZELCAM_CAMERA_CLSID_INIT;
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get_class_object(camera, IID_IClassFactory, factory.put_void()), S_OK);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
        CLSID reported{};
        EXPECT_EQ(filter->GetClassID(&reported), S_OK);
        EXPECT_TRUE(IsEqualCLSID(reported, camera));
        ComPtr<IPin> pin;
        ASSERT_EQ(filter->FindPin(L"Capture", pin.put()), S_OK);
        const ComPtr<IAMStreamConfig> config = pin.query<IAMStreamConfig>();
        ASSERT_TRUE(config);
        int count = 0;
        int size = 0;
        EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
        EXPECT_EQ(count, 15);
        EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    }
    CoUninitialize();
}

// The camera's keys for the machine, read in this process's own (32-bit)
// view, and the friendly names the 32-bit device enumerator lists.
const std::wstring classes = L"Software\\Classes";
const std::wstring class_key = classes + L"\\CLSID\\" ZELCAM_CAMERA_CLSID_TEXT;
const std::wstring device_key =
    classes + L"\\CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance\\" ZELCAM_CAMERA_CLSID_TEXT;

std::vector<std::wstring> listed_devices() {
    std::vector<std::wstring> names;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.put_void())))
        return names;
    ComPtr<IEnumMoniker> category;
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, category.put(), 0) != S_OK) return names;
    for (;;) {
        ComPtr<IMoniker> device;
        if (category->Next(1, device.put(), nullptr) != S_OK) break;
        ComPtr<IPropertyBag> bag;
        if (FAILED(device->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) continue;
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR)
            names.emplace_back(name.bstrVal);
        VariantClear(&name);
    }
    return names;
}

bool present_in_64bit_view(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// What a 32-bit host gets for the camera's class.
HRESULT create_camera_filter() {
    const CLSID camera = ZELCAM_CAMERA_CLSID_INIT;
    ComPtr<IBaseFilter> filter;
    return CoCreateInstance(camera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.put_void());
}

// The 32-bit library's DllRegisterServer, as the 32-bit regsvr32 calls it:
// the machine's classes in the 32-bit view, which this 32-bit process's
// device enumerator lists and its COM loads, while the 64-bit view stays
// without the camera. DllUnregisterServer leaves the view as it was.
TEST_F(Camera32Library, RegistersForTheMachineIn32BitHostsView) {
    using EntryPoint = HRESULT(STDAPICALLTYPE*)();
    const auto register_server = function<EntryPoint>("DllRegisterServer");
    const auto unregister_server = function<EntryPoint>("DllUnregisterServer");
    ASSERT_TRUE(register_server && unregister_server);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        const registry_tree::Tree before = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
        ASSERT_EQ(register_server(), S_OK);
        const registry_tree::Tree expected_class{
            {L"", {}},
            {L"InprocServer32",
             {{L"", registry_tree::text(library_path())}, {L"ThreadingModel", registry_tree::text(L"Both")}}}};
        EXPECT_EQ(registry_tree::read(HKEY_LOCAL_MACHINE, class_key), expected_class);
        EXPECT_FALSE(present_in_64bit_view(class_key));
        EXPECT_FALSE(present_in_64bit_view(device_key));
        EXPECT_EQ(listed_devices(), std::vector<std::wstring>{L"ZelCam Virtual Camera"});
        EXPECT_EQ(create_camera_filter(), S_OK);

        EXPECT_EQ(unregister_server(), S_OK);
        const registry_tree::Tree after = registry_tree::read(HKEY_LOCAL_MACHINE, classes);
        EXPECT_TRUE(after == before) << registry_tree::differences(before, after);
        EXPECT_EQ(listed_devices(), std::vector<std::wstring>{});
        EXPECT_EQ(create_camera_filter(), REGDB_E_CLASSNOTREG);
    }
    CoUninitialize();
}

} // namespace

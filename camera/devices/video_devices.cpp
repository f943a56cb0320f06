#include "video_devices.h"

#include "camera_identity.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>
#include <uuids.h>

#include <functional>

namespace zelcam_camera {
namespace {

// COM for the length of one call. A thread that already has it keeps what
// it has, in whichever apartment: COM answers RPC_E_CHANGED_MODE for a thread
// that is in the other one, which is no reason not to use it there.
class ComForThisCall {
public:
    ComForThisCall() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;
    ~ComForThisCall() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

std::wstring property_text(IMoniker& device, const wchar_t* name) {
    ComPtr<IPropertyBag> properties;
    if (FAILED(device.BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.put_void()))) return {};
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    if (SUCCEEDED(properties->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        text.assign(value.bstrVal, SysStringLen(value.bstrVal));
    VariantClear(&value);
    return text;
}

std::wstring display_name_of(IMoniker& device) {
    ComPtr<IBindCtx> context;
    if (FAILED(CreateBindCtx(0, context.put()))) return {};
    LPOLESTR name = nullptr;
    std::wstring text;
    if (SUCCEEDED(device.GetDisplayName(context.get(), nullptr, &name)) && name != nullptr) text = name;
    CoTaskMemFree(name);
    return text;
}

// Calls `visit` for each device of the category in order until it returns
// false. The calling thread has COM.
void for_each_device(const std::function<bool(IMoniker&)>& visit) {
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.put_void())))
        return;
    ComPtr<IEnumMoniker> category;
    // S_FALSE and no enumerator: the category holds no device.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, category.put(), 0) != S_OK || !category)
        return;
    ComPtr<IMoniker> device;
    while (category->Next(1, device.put(), nullptr) == S_OK && device) {
        if (!visit(*device.get())) return;
    }
}

} // namespace

bool is_our_camera(IMoniker& device) {
    static const CLSID ours = ZELCAM_CAMERA_CLSID_INIT;
    const std::wstring text = property_text(device, L"CLSID");
    CLSID clsid;
    return !text.empty() && SUCCEEDED(CLSIDFromString(text.c_str(), &clsid)) && IsEqualCLSID(clsid, ours);
}

std::vector<VideoInputDevice> video_input_devices() {
    const ComForThisCall com;
    if (!com.usable()) return {};
    std::vector<VideoInputDevice> list;
    for_each_device([&list](IMoniker& device) {
        list.push_back({property_text(device, L"FriendlyName"), display_name_of(device), is_our_camera(device)});
        return true;
    });
    // Every interface is released above, before COM may be left.
    return list;
}

std::vector<std::wstring> video_input_device_names() {
    std::vector<std::wstring> names;
    for (VideoInputDevice& device : video_input_devices()) names.push_back(std::move(device.name));
    return names;
}

ComPtr<IMoniker> find_video_input_device(const std::wstring& display_name) {
    ComPtr<IMoniker> found;
    if (display_name.empty()) return found;
    for_each_device([&](IMoniker& device) {
        if (display_name_of(device) != display_name) return true;
        found = ComPtr<IMoniker>::share(&device);
        return false;
    });
    return found;
}

} // namespace zelcam_camera

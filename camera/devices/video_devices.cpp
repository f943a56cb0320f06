#include "video_devices.h"

#include "com_ptr.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>
#include <uuids.h>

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

std::wstring friendly_name(IMoniker& device) {
    ComPtr<IPropertyBag> properties;
    if (FAILED(device.BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.put_void()))) return {};
    VARIANT value;
    VariantInit(&value);
    std::wstring name;
    if (SUCCEEDED(properties->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        name.assign(value.bstrVal, SysStringLen(value.bstrVal));
    VariantClear(&value);
    return name;
}

} // namespace

std::vector<std::wstring> video_input_device_names() {
    const ComForThisCall com;
    if (!com.usable()) return {};
    std::vector<std::wstring> names;
    {
        ComPtr<ICreateDevEnum> devices;
        if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                    devices.put_void())))
            return {};
        ComPtr<IEnumMoniker> category;
        // S_FALSE and no enumerator: the category holds no device.
        if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, category.put(), 0) != S_OK || !category)
            return {};
        ComPtr<IMoniker> device;
        while (category->Next(1, device.put(), nullptr) == S_OK) names.push_back(friendly_name(*device.get()));
    }
    // Every interface is released above, before COM may be left.
    return names;
}

} // namespace zelcam_camera

#include "video_inputs.h"

#define STRSAFE_NO_DEPRECATE
#include <windows.h>
#include <dshow.h>

#include "com_ptr.h"

namespace camera_tests {

std::vector<std::wstring> video_input_names() {
    std::vector<std::wstring> names;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.put_void())))
        return names;
    ComPtr<IEnumMoniker> category;
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, category.put(), 0) != S_OK) return names;
    ComPtr<IMoniker> device;
    while (category->Next(1, device.put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(device->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) continue;
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) names.emplace_back(name.bstrVal);
        VariantClear(&name);
    }
    return names;
}

} // namespace camera_tests

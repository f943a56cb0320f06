#include "producer_library_win.h"

#include <string>

#include "camera_identity.h"

namespace zelcam_agent {
namespace {

// The folder of this program, ending in a backslash; empty on failure.
std::wstring own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

} // namespace

ComPtr<zelcam_camera::IFrameProducer> ProducerLibrary::make_producer() {
    if (library_ == nullptr) {
        const std::wstring folder = own_folder();
        if (folder.empty()) return {};
        const std::wstring path = folder + L"zelcam.dll";
        // The library's own imports are Windows' own, from System32.
        library_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library_ == nullptr) return {};
    }
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(library_, "DllGetClassObject")));
    if (get == nullptr) return {};
    static const CLSID producer_class = ZELCAM_FRAME_PRODUCER_CLSID_INIT;
    ComPtr<IClassFactory> factory;
    if (FAILED(get(producer_class, IID_IClassFactory, factory.put_void())) || !factory) return {};
    ComPtr<zelcam_camera::IFrameProducer> producer;
    if (FAILED(factory->CreateInstance(nullptr, zelcam_camera::frame_producer_iid, producer.put_void()))) return {};
    return producer;
}

} // namespace zelcam_agent

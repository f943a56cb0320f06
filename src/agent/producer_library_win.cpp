#include "producer_library_win.h"

#include <string>

#include "camera_identity.h"
#include "module_path_win.h"

namespace zelcam_agent {

ComPtr<zelcam_camera::IFrameProducer> ProducerLibrary::make_producer() {
    if (library_ == nullptr) {
        const std::wstring folder = module_folder(nullptr);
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

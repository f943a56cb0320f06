#include "model_resource.h"

#include "module_handle.h"

#include <windows.h>

namespace zelcam_camera {

ModelBytes embedded_model() {
    // A resource of a loaded image lies in its mapping: LoadResource and
    // LockResource only give its address, and nothing needs releasing.
    const HMODULE module = this_module();
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(ZELCAM_MODEL_RESOURCE), MAKEINTRESOURCEW(10));
    if (resource == nullptr) return {};
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, resource);
    if (data == nullptr || size == 0) return {};
    return {static_cast<const std::uint8_t*>(data), size};
}

} // namespace zelcam_camera

// The one wrapper of every COM entry point of the Media Foundation source.
// Frame Server runs every camera of the machine in one process: an
// exception leaving one of our methods would end it, and with it all
// cameras for all programs. So no exception leaves: memory running out
// answers E_OUTOFMEMORY, anything else E_UNEXPECTED.
#pragma once

#include <windows.h>

#include <new>

namespace zelcam_camera::mediafoundation {

template <typename Body>
HRESULT com_entry(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace zelcam_camera::mediafoundation

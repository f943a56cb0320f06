#include "module.h"

#include "camera_identity.h"
#include "class_factory.h"
#include "source_filter.h"
#ifdef ZELCAM_BUILDING_LIBRARY
#include "frame_producer.h"
#endif
#ifdef ZELCAM_MEDIA_SOURCE
#include "media_source_activate.h"
#endif

#define STRSAFE_NO_DEPRECATE
#include <windows.h>
#include <objbase.h>

#include <atomic>

namespace zelcam_camera {

namespace {

std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

} // namespace

void object_created() { ++live_objects; }
void object_destroyed() { --live_objects; }
void server_locked() { ++server_locks; }
void server_unlocked() { --server_locks; }
bool server_idle() { return live_objects.load() == 0 && server_locks.load() == 0; }

} // namespace zelcam_camera

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
#ifdef ZELCAM_MEDIA_SOURCE
    // Frame Server's camera source: 64-bit only, as Frame Server is.
    static const CLSID media_source_clsid = ZELCAM_MEDIA_SOURCE_CLSID_INIT;
    if (IsEqualCLSID(clsid, media_source_clsid))
        return zelcam_camera::create_class_factory(zelcam_camera::mediafoundation::create_media_source_activate, iid, out);
#endif
#ifdef ZELCAM_BUILDING_LIBRARY
    // The test device's server (tests/test_source) is built from this file
    // too and serves its own filter alone.
    static const CLSID producer = ZELCAM_FRAME_PRODUCER_CLSID_INIT;
    if (IsEqualCLSID(clsid, producer)) {
        return zelcam_camera::create_class_factory(zelcam_camera::create_frame_producer, iid, out);
    }
#endif
    if (!IsEqualCLSID(clsid, zelcam_camera::source_filter_clsid())) return CLASS_E_CLASSNOTAVAILABLE;
    return zelcam_camera::create_class_factory(iid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // S_FALSE, a success code, tells COM to keep the library loaded.
    return zelcam_camera::server_idle() ? S_OK : S_FALSE;
}

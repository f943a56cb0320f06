#include "virtual_camera_win.h"

#include "camera_identity.h"
#include "com_ptr.h"
#include "mf_declarations.h"

#include <mfapi.h>

#include <memory>
#include <type_traits>

namespace zelcam_camera::frameserver {
namespace {

// KSCATEGORY_VIDEO_CAMERA, {E5323777-F976-4F5B-9B55-B94699C46E44}: the one
// category the camera is listed under. Media Foundation and WinRT programs
// list cameras of this category; DirectShow lists KSCATEGORY_VIDEO and
// KSCATEGORY_CAPTURE devices, which the default categories would add, so that
// DirectShow programs would show this camera beside our DirectShow one.
constexpr GUID video_camera_category = {0xe5323777, 0xf976, 0x4f5b, {0x9b, 0x55, 0xb9, 0x46, 0x99, 0xc4, 0x6e, 0x44}};

struct FreeLibraryDeleter {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryDeleter>;

// System32's own copy only: a DLL of that name in the program's folder, the
// current folder or on PATH is never loaded into an elevated installer or
// regsvr32.
Library load_system_library(const wchar_t* name) {
    return Library(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

template <typename Function>
Function find_function(const Library& library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library.get(), name)));
}

// COM for the length of one call. A thread already in an apartment of
// either kind (regsvr32 runs DllRegisterServer in its STA) keeps it: the
// calls below work from both.
class ComForCall {
public:
    ComForCall() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComForCall() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComForCall(const ComForCall&) = delete;
    ComForCall& operator=(const ComForCall&) = delete;

    HRESULT failure() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

private:
    HRESULT result_;
};

// Media Foundation started for the length of one call (the virtual-camera
// API is part of it), through mfplat.dll loaded from System32 like
// mfsensorgroup.dll, so that the library imports neither.
class MediaFoundationForCall {
public:
    MediaFoundationForCall() : mfplat_(load_system_library(L"mfplat.dll")) {
        using Startup = HRESULT(STDAPICALLTYPE*)(ULONG, DWORD);
        const auto startup = mfplat_ ? find_function<Startup>(mfplat_, "MFStartup") : nullptr;
        shutdown_ = mfplat_ ? find_function<Shutdown>(mfplat_, "MFShutdown") : nullptr;
        // No Media Foundation at all: then there is no Frame Server either.
        if (startup == nullptr || shutdown_ == nullptr) {
            result_ = S_FALSE;
            return;
        }
        result_ = startup(MF_VERSION, MFSTARTUP_LITE);
    }
    ~MediaFoundationForCall() {
        if (result_ == S_OK) shutdown_();
    }
    MediaFoundationForCall(const MediaFoundationForCall&) = delete;
    MediaFoundationForCall& operator=(const MediaFoundationForCall&) = delete;

    // S_OK when started, else what the call answers instead.
    HRESULT result() const { return result_; }

private:
    using Shutdown = HRESULT(STDAPICALLTYPE*)();
    Library mfplat_;
    Shutdown shutdown_ = nullptr;
    HRESULT result_ = E_FAIL;
};

// Makes the camera object that stands for our camera and runs `action` on it.
// Creating it with exactly the arguments of an existing camera opens that
// one, so adding and removing use the same creation.
template <typename Action>
HRESULT with_camera(Action action) noexcept {
    try {
        const Library sensor_group = load_system_library(L"mfsensorgroup.dll");
        if (!sensor_group) return S_FALSE;
        const auto create = find_function<MFCreateVirtualCameraFunction>(sensor_group, "MFCreateVirtualCamera");
        if (create == nullptr) return S_FALSE;

        const ComForCall com;
        if (FAILED(com.failure())) return com.failure();
        const MediaFoundationForCall media_foundation;
        if (media_foundation.result() != S_OK) return media_foundation.result();

        ComPtr<IMFVirtualCamera> camera;
        HRESULT result = create(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                                MFVirtualCameraAccess_AllUsers, camera_name, ZELCAM_MEDIA_SOURCE_CLSID_TEXT,
                                &video_camera_category, 1, camera.put());
        if (FAILED(result)) return result;
        if (!camera) return E_POINTER;
        result = action(*camera.get());
        // Frees only what this process holds: a camera of System lifetime
        // stays, and its Start or Remove has taken effect already.
        camera->Shutdown();
        return FAILED(result) ? result : S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

HRESULT add_camera() noexcept {
    // No callback: nothing of ours stays to hear the camera's events.
    return with_camera([](IMFVirtualCamera& camera) { return camera.Start(nullptr); });
}

HRESULT remove_camera() noexcept {
    return with_camera([](IMFVirtualCamera& camera) { return camera.Remove(); });
}

} // namespace zelcam_camera::frameserver

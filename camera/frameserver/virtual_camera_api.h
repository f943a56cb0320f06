// The part of Windows 11's virtual-camera API (mfvirtualcamera.h, build
// 22000 and later) that mingw-w64 lacks: the three enumerations, the
// IMFVirtualCamera interface and the type of MFCreateVirtualCamera, which
// mfsensorgroup.dll exports and which is looked up at run time only (the
// library still loads where that DLL or the function is missing).
//
// Written from the API reference: enumerators in their documented order
// (values from 0), IMFVirtualCamera deriving from IMFAttributes with its
// methods in the documented slot order after IMFAttributes' 30, and its IID
// {1C08A864-EF6C-4C75-AF59-5F2D68DA9563} as the Windows API metadata gives it.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfobjects.h>

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };

enum MFVirtualCameraLifetime {
    MFVirtualCameraLifetime_Session = 0, // gone with the IMFVirtualCamera that made it
    MFVirtualCameraLifetime_System = 1,  // stays across sessions and restarts
};

enum MFVirtualCameraAccess {
    MFVirtualCameraAccess_CurrentUser = 0,
    MFVirtualCameraAccess_AllUsers = 1, // creating it takes an administrator
};

struct IMFCameraSyncObject;
struct _DEVPROPKEY;

MIDL_INTERFACE("1C08A864-EF6C-4C75-AF59-5F2D68DA9563")
IMFVirtualCamera : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR device_source_info) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const _DEVPROPKEY* key, ULONG type, const BYTE* data,
                                                  ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entry_name, LPCWSTR subkey_path, DWORD type,
                                                       const BYTE* data, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(const GUID* property_set, ULONG property_id, ULONG flags,
                                                         void* payload, ULONG payload_size, void* data,
                                                         ULONG data_size, ULONG* data_written) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(const GUID* event_set, ULONG event_id, ULONG flags,
                                                      HANDLE event, IMFCameraSyncObject** sync) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(const GUID* event_set, ULONG event_id, ULONG flags,
                                                          HANDLE semaphore, LONG adjustment,
                                                          IMFCameraSyncObject** sync) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
__CRT_UUID_DECL(IMFVirtualCamera, 0x1c08a864, 0xef6c, 0x4c75, 0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95, 0x63)

// MFCreateVirtualCamera: `categories` may be null (then `category_count` is
// 0) for the default device-interface categories.
using MFCreateVirtualCameraFunction = HRESULT(STDAPICALLTYPE*)(MFVirtualCameraType type,
                                                               MFVirtualCameraLifetime lifetime,
                                                               MFVirtualCameraAccess access,
                                                               LPCWSTR friendly_name, LPCWSTR source_id,
                                                               const GUID* categories, ULONG category_count,
                                                               IMFVirtualCamera** camera);

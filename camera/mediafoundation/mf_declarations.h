// The Media Foundation declarations that the toolchain's headers (mingw-w64
// 10) lack, written from their documented GUIDs and method tables. Every
// file of the camera that needs one of them includes this header, never a
// declaration of its own. Sections by area; an area added later goes at the
// end.
#pragma once

#include <windows.h>

#include <mfidl.h>
#include <mfobjects.h>

// ---- Capture device streams: the attributes a camera's stream carries ----

// UINT32: the stream's identifier inside the device.
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = {
    0x11bd5120, 0xd124, 0x446b, {0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9}};
// GUID: the stream's kind as a kernel-streaming pin category (PINNAME_VIDEO_CAPTURE).
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = {
    0x2939e7b8, 0xa62e, 0x4579, {0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba}};
// UINT32: nonzero when Frame Server may share the stream among its clients.
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = {
    0x1cb378e9, 0xb279, 0x41d4, {0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83, 0x20}};
// UINT32: the kinds of frame the stream carries, MFFrameSourceTypes bits.
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = {
    0x17145fd1, 0x1b2b, 0x423c, {0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35, 0x88}};
// UINT32: how many frames the stream's consumer may hold at once.
inline constexpr GUID MF_DEVICESTREAM_MAX_FRAME_BUFFERS = {
    0x1684cebe, 0x3175, 0x4985, {0x88, 0x2c, 0x0e, 0xfd, 0x3e, 0x8a, 0xc1, 0x1e}};

enum MFFrameSourceTypes {
    MFFrameSourceTypes_Color = 0x0001,
    MFFrameSourceTypes_Infrared = 0x0002,
    MFFrameSourceTypes_Depth = 0x0004,
    MFFrameSourceTypes_Image = 0x0008,
    MFFrameSourceTypes_Custom = 0x0080,
};

// The device category of cameras that only Frame Server lists.
inline constexpr GUID KSCATEGORY_SENSOR_CAMERA = {
    0x24e552d7, 0x6523, 0x47f7, {0xa6, 0x47, 0xd3, 0x46, 0x5b, 0xf1, 0xf5, 0xca}};

// ---- Media streams that are started and stopped one by one ----

// MF_STREAM_STATE itself is in mfobjects.h.
MIDL_INTERFACE("c5bc37d6-75c7-46a1-a132-81b5f723c20f")
IMFMediaStream2 : public IMFMediaStream {
public:
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE * value) = 0;
};
__CRT_UUID_DECL(IMFMediaStream2, 0xc5bc37d6, 0x75c7, 0x46a1, 0xa1, 0x32, 0x81, 0xb5, 0xf7, 0x23, 0xc2, 0x0f)

// ---- Sample allocators handed to a source by its host ----

enum MFSampleAllocatorUsage {
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
};

MIDL_INTERFACE("da62b958-3a38-4a97-bd27-149c640c0771")
IMFSampleAllocatorControl : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD output_stream, IUnknown * allocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD output_stream, DWORD * input_stream,
                                                        MFSampleAllocatorUsage * usage) = 0;
};
__CRT_UUID_DECL(IMFSampleAllocatorControl, 0xda62b958, 0x3a38, 0x4a97, 0xbd, 0x27, 0x14, 0x9c, 0x64, 0x0c, 0x07,
                0x71)

// ---- Virtual cameras (mfvirtualcamera.h, Windows 11 build 22000 and later) ----
// MFCreateVirtualCamera is exported by mfsensorgroup.dll and looked up at run
// time only, so the library still loads where that DLL or the function is
// missing. Enumerators in their documented order (values from 0);
// IMFVirtualCamera derives from IMFAttributes with its methods in the
// documented slot order after IMFAttributes' 30, its IID as the Windows API
// metadata gives it.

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

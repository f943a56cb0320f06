// A stand-in for Windows 11's mfsensorgroup.dll, for the tests only (Wine 8
// has none): MFCreateVirtualCamera answers a camera object that does nothing
// but write down, one line per call, what it was asked, into the file that
// ZELCAM_FAKE_SENSOR_GROUP_LOG names (nothing is written without it):
//
//   create type=0 lifetime=1 access=1 name=ZelCam source={...} categories={...},{...}
//   start callback=none|given
//   remove | stop | shutdown | released (the last reference went)
//   <method> for any other method, which answers E_NOTIMPL
//
// ZELCAM_FAKE_SENSOR_GROUP_FAIL=create|start|remove makes that call answer
// E_ACCESSDENIED, as Windows does for a caller without the rights.
#include "mf_declarations.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::string environment(const char* name) {
    char value[1024] = {};
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

void record(const std::string& line) {
    const std::string path = environment("ZELCAM_FAKE_SENSOR_GROUP_LOG");
    if (path.empty()) return;
    const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

HRESULT answer(const char* call) {
    return environment("ZELCAM_FAKE_SENSOR_GROUP_FAIL") == call ? E_ACCESSDENIED : S_OK;
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr) return "(null)";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(size - 1));
    return bytes;
}

std::string guid_text(const GUID& guid) {
    char text[40] = {};
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

class FakeCamera final : public IMFVirtualCamera {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFAttributes) || iid == __uuidof(IMFVirtualCamera)) {
            *out = static_cast<IMFVirtualCamera*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            record("released");
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) override {
        record(std::string("start callback=") + (callback == nullptr ? "none" : "given"));
        return answer("start");
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        record("stop");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Remove() override {
        record("remove");
        return answer("remove");
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override {
        record("shutdown");
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR) override { return other("AddDeviceSourceInfo"); }
    HRESULT STDMETHODCALLTYPE AddProperty(const _DEVPROPKEY*, ULONG, const BYTE*, ULONG) override {
        return other("AddProperty");
    }
    HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override {
        return other("AddRegistryEntry");
    }
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource**) override { return other("GetMediaSource"); }
    HRESULT STDMETHODCALLTYPE SendCameraProperty(const GUID*, ULONG, ULONG, void*, ULONG, void*, ULONG,
                                                 ULONG*) override {
        return other("SendCameraProperty");
    }
    HRESULT STDMETHODCALLTYPE CreateSyncEvent(const GUID*, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) override {
        return other("CreateSyncEvent");
    }
    HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(const GUID*, ULONG, ULONG, HANDLE, LONG,
                                                  IMFCameraSyncObject**) override {
        return other("CreateSyncSemaphore");
    }

    HRESULT STDMETHODCALLTYPE GetItem(REFGUID, PROPVARIANT*) override { return other("GetItem"); }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID, MF_ATTRIBUTE_TYPE*) override { return other("GetItemType"); }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID, REFPROPVARIANT, WINBOOL*) override {
        return other("CompareItem");
    }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, WINBOOL*) override {
        return other("Compare");
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID, UINT32*) override { return other("GetUINT32"); }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID, UINT64*) override { return other("GetUINT64"); }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID, double*) override { return other("GetDouble"); }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID, GUID*) override { return other("GetGUID"); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID, UINT32*) override { return other("GetStringLength"); }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID, LPWSTR, UINT32, UINT32*) override { return other("GetString"); }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override {
        return other("GetAllocatedString");
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID, UINT32*) override { return other("GetBlobSize"); }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override { return other("GetBlob"); }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override {
        return other("GetAllocatedBlob");
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID, REFIID, LPVOID*) override { return other("GetUnknown"); }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID, REFPROPVARIANT) override { return other("SetItem"); }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID) override { return other("DeleteItem"); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return other("DeleteAllItems"); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID, UINT32) override { return other("SetUINT32"); }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID, UINT64) override { return other("SetUINT64"); }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID, double) override { return other("SetDouble"); }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID, REFGUID) override { return other("SetGUID"); }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID, LPCWSTR) override { return other("SetString"); }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID, const UINT8*, UINT32) override { return other("SetBlob"); }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID, IUnknown*) override { return other("SetUnknown"); }
    HRESULT STDMETHODCALLTYPE LockStore() override { return other("LockStore"); }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return other("UnlockStore"); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32*) override { return other("GetCount"); }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32, GUID*, PROPVARIANT*) override { return other("GetItemByIndex"); }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes*) override { return other("CopyAllItems"); }

private:
    ~FakeCamera() = default;
    static HRESULT other(const char* method) {
        record(method);
        return E_NOTIMPL;
    }
    std::atomic<ULONG> references_{1};
};

} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE MFCreateVirtualCamera(
    MFVirtualCameraType type, MFVirtualCameraLifetime lifetime, MFVirtualCameraAccess access, LPCWSTR friendly_name,
    LPCWSTR source_id, const GUID* categories, ULONG category_count, IMFVirtualCamera** camera) {
    std::string line = "create type=" + std::to_string(type) + " lifetime=" + std::to_string(lifetime) +
                       " access=" + std::to_string(access) + " name=" + utf8(friendly_name) +
                       " source=" + utf8(source_id) + " categories=";
    if (categories == nullptr) line += "(null) count=" + std::to_string(category_count);
    for (ULONG i = 0; categories != nullptr && i < category_count; ++i)
        line += (i == 0 ? "" : ",") + guid_text(categories[i]);
    record(line);
    if (camera == nullptr) return E_POINTER;
    *camera = nullptr;
    const HRESULT result = answer("create");
    if (FAILED(result)) return result;
    *camera = new FakeCamera;
    return S_OK;
}

#include "media_source_frames.h"

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "channel_writer_win.h"
#include "com_ptr.h"
#include "frame_channel.h"
#include "module_path_win.h"
#include "sample_bytes.h"

namespace camera_host {
namespace {

namespace channel = zelcam_camera::channel;

const auto first_video = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

int fail(const char* what, HRESULT result) {
    std::printf("error %s 0x%08lx\n", what, static_cast<unsigned long>(result));
    return 1;
}


const char* type_name(const GUID& subtype) {
    if (IsEqualGUID(subtype, MFVideoFormat_NV12)) return "NV12";
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) return "YUY2";
    if (IsEqualGUID(subtype, MFVideoFormat_RGB32)) return "RGB32";
    return nullptr;
}

class SourceLibrary {
public:
    // Never freed: the source's stream thread may end after its last
    // reference goes (stream_worker.h), holding the library until it does.
    HRESULT load() {
        const std::wstring folder = module_folder(nullptr);
        if (folder.empty()) return HRESULT_FROM_WIN32(GetLastError());
        const std::wstring path = folder + L"zelcam.dll";
        const HMODULE library =
            LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library == nullptr) return HRESULT_FROM_WIN32(GetLastError());
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        const auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
        if (get == nullptr) return HRESULT_FROM_WIN32(GetLastError());
        static const CLSID source_class = ZELCAM_MEDIA_SOURCE_CLSID_INIT;
        return get(source_class, IID_IClassFactory, factory_.put_void());
    }

    // A source from a new activate, as Frame Server makes one.
    HRESULT make(ComPtr<IMFMediaSource>& source) {
        ComPtr<IMFActivate> activate;
        HRESULT result = factory_->CreateInstance(nullptr, IID_IMFActivate, activate.put_void());
        if (SUCCEEDED(result)) result = activate->ActivateObject(IID_IMFMediaSource, source.put_void());
        return result;
    }

private:
    ComPtr<IClassFactory> factory_;
};

// Reads frames of one source in its native type `index`.
class Reading {
public:
    HRESULT open(SourceLibrary& library, DWORD index) {
        ComPtr<IMFMediaSource> source;
        HRESULT result = library.make(source);
        if (SUCCEEDED(result)) result = MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader_.put());
        if (SUCCEEDED(result)) result = reader_->GetNativeMediaType(first_video, index, type_.put());
        if (SUCCEEDED(result)) result = reader_->SetCurrentMediaType(first_video, nullptr, type_.get());
        return result;
    }
    ~Reading() {
        // Wine 8's reader deadlocks when its last reference goes inside one
        // of its own work items, which it then waits for: the items of the
        // last read are given time to end, so that the last reference is
        // this one. The reader shuts the source down.
        if (reader_) Sleep(200);
    }

    const ComPtr<IMFMediaType>& type() const { return type_; }

    HRESULT frame(std::vector<std::uint8_t>& bytes) {
        DWORD actual = 0, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        const HRESULT result = reader_->ReadSample(first_video, 0, &actual, &flags, &time, sample.put());
        if (FAILED(result)) return result;
        if (!sample || (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0) return E_FAIL;
        bytes = sample_bytes(sample.get());
        return bytes.empty() ? E_FAIL : S_OK;
    }

private:
    ComPtr<IMFSourceReader> reader_;
    ComPtr<IMFMediaType> type_;
};

int frames(int level, const std::string& folder) {
    SourceLibrary library;
    HRESULT result = library.load();
    if (FAILED(result)) return fail("library", result);

    // The source makes the channel when it starts; as the agent does, this
    // opens it and writes the level, and keeps it mapped: a source started
    // later opens the same channel, whose level stays.
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return fail("session", HRESULT_FROM_WIN32(GetLastError()));
    channel::ChannelWriter agent(session);
    {
        Reading first;
        std::vector<std::uint8_t> bytes;
        if (FAILED(result = first.open(library, 0)) || FAILED(result = first.frame(bytes)))
            return fail("first-source", result);
        if (!agent.open()) return fail("channel", E_FAIL);
        channel::write_level(agent.data(), agent.size(), level);
    }

    for (DWORD index = 0;; ++index) {
        Reading reading;
        if ((result = reading.open(library, index)) == MF_E_NO_MORE_TYPES) break;
        if (FAILED(result)) return fail("type", result);
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0;
        reading.type()->GetGUID(MF_MT_SUBTYPE, &subtype);
        MFGetAttributeSize(reading.type().get(), MF_MT_FRAME_SIZE, &width, &height);
        const char* name = type_name(subtype);
        if (name == nullptr) return fail("subtype", E_UNEXPECTED);
        std::vector<std::uint8_t> first, second;
        if (FAILED(result = reading.frame(first)) || FAILED(result = reading.frame(second)))
            return fail("frame", result);
        // The level was in the channel before this source started, so both
        // show the picture at it; two that differ mean that something else
        // writes into the channel (an agent of this session).
        if (first != second) return fail("unsteady", E_FAIL);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::ofstream out(folder + "\\" + name + "_" + size + ".raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));
        if (!out) return fail("save", E_FAIL);
        std::printf("frame %s %s %zu\n", name, size.c_str(), second.size());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int media_source_frames(int level, const std::string& folder) {
    const HRESULT started = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(started)) return fail("mfstartup", started);
    const int status = frames(level, folder);
    MFShutdown();
    return status;
}

} // namespace camera_host

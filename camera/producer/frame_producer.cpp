#include "frame_producer.h"

#include "camera_settings.h"
#include "frame_source.h"
#include "module.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace zelcam_camera {
namespace {

using zelcam::picture::FrameFormat;
using zelcam::picture::PixelFormat;

// How old the level handed out may be: the agent writes it for the Media
// Foundation source's own picture, shown only when the agent's frames stop.
constexpr ULONGLONG level_refresh_ms = 250;

class FrameProducer final : public IFrameProducer {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, frame_producer_iid)) {
            *out = static_cast<IFrameProducer*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE Start(UINT32 pixel, UINT32 width, UINT32 height) override {
        if (pixel > static_cast<UINT32>(PixelFormat::rgb32) || width < 1 || width > 1920 || height < 1 ||
            height > 1080) {
            return E_INVALIDARG;
        }
        const FrameFormat format{static_cast<PixelFormat>(pixel), static_cast<int>(width), static_cast<int>(height)};
        try {
            std::lock_guard<std::mutex> guard(lock_);
            if (source_ && source_->format().pixel == format.pixel && source_->format().width == format.width &&
                source_->format().height == format.height) {
                return S_OK;
            }
            // The old source ends first, so that its webcam is free (or its
            // share of the session's webcam passed on) for the new one.
            source_.reset();
            source_ = std::make_unique<FrameSource>(format);
            bytes_ = zelcam::picture::frame_bytes(format);
            level_read_ms_ = 0;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

    HRESULT STDMETHODCALLTYPE CopyNewest(BYTE* bytes, UINT32 size, INT32* level) override {
        if (bytes == nullptr || level == nullptr) return E_POINTER;
        try {
            std::lock_guard<std::mutex> guard(lock_);
            if (!source_) return E_UNEXPECTED;
            if (size != bytes_) return E_INVALIDARG;
            source_->copy_newest(bytes);
            const ULONGLONG now = GetTickCount64();
            if (level_read_ms_ == 0 || now - level_read_ms_ >= level_refresh_ms) {
                level_ = std::clamp(read_settings().blur_level, 0, 10);
                level_read_ms_ = now;
            }
            *level = level_;
            return S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        try {
            std::lock_guard<std::mutex> guard(lock_);
            source_.reset();
            return S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ObjectCount count_;
    std::atomic<long> references_{1};
    std::mutex lock_;
    std::unique_ptr<FrameSource> source_; // under lock_
    std::size_t bytes_ = 0;               // under lock_
    int level_ = 0;                       // under lock_
    ULONGLONG level_read_ms_ = 0;         // under lock_
};

} // namespace

HRESULT create_frame_producer(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    try {
        return create_object<FrameProducer>(iid, out);
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace zelcam_camera

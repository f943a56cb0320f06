#include "channel_reader_win.h"

#include "channel_objects_win.h"
#include "frame_channel.h"

namespace zelcam_camera::channel {
namespace {

// A frame older than this is no frame: the agent is gone or hung.
constexpr std::uint64_t fresh_ms = 1000;
// How often, at most, the source wakes an agent that sends nothing, and
// tries again to make a section it could not make.
constexpr ULONGLONG retry_ms = 1000;

} // namespace

FrameChannelReader::FrameChannelReader(const zelcam::picture::FrameFormat& format) : format_(format) {}

FrameChannelReader::~FrameChannelReader() {
    stop();
    std::lock_guard<std::mutex> guard(lock_);
    close_channel();
}

void FrameChannelReader::close_channel() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
    size_ = 0;
    section_ = UniqueHandle();
    wake_ = UniqueHandle();
}

void FrameChannelReader::open_channel() {
    opened_ms_ = GetTickCount64();
    const std::vector<std::uint8_t> user = session_user_sid(session_);
    if (user.empty()) return;
    const auto security = section_security(user);
    if (security->attributes() == nullptr) return;
    const std::wstring name = channel_object_name(session_, L"Frames");
    const auto bytes = static_cast<std::uint64_t>(channel_bytes());
    SetLastError(ERROR_SUCCESS);
    UniqueHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, security->attributes(), PAGE_READWRITE,
                                            static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name.c_str()));
    // A section of that name made before ours is used only when it is
    // another source's (as owner, its user: LocalService, or the user a
    // test runs as); its security stays what its maker gave it.
    if (!section.valid() || (GetLastError() == ERROR_ALREADY_EXISTS && !owned_by_trusted_party(section.get()))) {
        return;
    }
    void* view = MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) return;
    // A section someone else made may be of any size: the view is as large
    // as the section, which VirtualQuery tells.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) != sizeof region) {
        UnmapViewOfFile(view);
        return;
    }
    section_ = std::move(section);
    view_ = static_cast<std::uint8_t*>(view);
    size_ = region.RegionSize;
    format_channel(view_, size_);
}

void FrameChannelReader::wake() {
    woken_ms_ = GetTickCount64();
    // The agent makes the event; one started after the source is found by
    // the next try.
    if (!wake_.valid()) {
        wake_ = UniqueHandle(OpenEventW(EVENT_MODIFY_STATE, FALSE, channel_object_name(session_, L"Wake").c_str()));
    }
    if (wake_.valid()) SetEvent(wake_.get());
}

void FrameChannelReader::start() noexcept {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        const DWORD console = WTSGetActiveConsoleSessionId();
        if (console != session_ || view_ == nullptr) close_channel();
        session_ = console;
        started_ = true;
        if (console == 0xFFFFFFFFu) return; // no console session now: retried by copy_newest
        if (view_ == nullptr) open_channel();
        if (view_ == nullptr) return;
        // Whatever was written over the block meanwhile, each start makes it
        // a channel again (one that is still ours is kept as it is).
        format_channel(view_, size_);
        post_request(view_, size_, true, format_, GetTickCount64());
        wake();
    } catch (...) {
        // Nothing here throws but memory running out: no channel then.
    }
}

void FrameChannelReader::stop() noexcept {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) return;
        started_ = false;
        if (view_ == nullptr) return;
        post_request(view_, size_, false, format_, GetTickCount64());
        wake();
    } catch (...) {
    }
}

bool FrameChannelReader::copy_newest(std::uint8_t* out) noexcept {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_ || out == nullptr) return false;
        const ULONGLONG now = GetTickCount64();
        if (view_ == nullptr) {
            if (now - opened_ms_ < retry_ms) return false;
            session_ = WTSGetActiveConsoleSessionId();
            if (session_ == 0xFFFFFFFFu) {
                opened_ms_ = now;
                return false;
            }
            open_channel();
            if (view_ == nullptr) return false;
            post_request(view_, size_, true, format_, now);
            wake();
        }
        beat(view_, size_, now);
        // A copy torn by the agent's next frame is tried once more: the
        // agent writes the other slot next, so the second copy is whole.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ReadResult read = read_frame(view_, size_, format_, now, fresh_ms, out);
            if (read == ReadResult::fresh) return true;
            if (read != ReadResult::torn) break;
        }
        if (now - woken_ms_ >= retry_ms) wake();
        return false;
    } catch (...) {
        return false;
    }
}

int FrameChannelReader::level() const noexcept {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        return read_level(view_, size_);
    } catch (...) {
        return 0;
    }
}

} // namespace zelcam_camera::channel

#include "channel_writer_win.h"

#include "channel_objects_win.h"

namespace zelcam_camera::channel {

ChannelWriter::ChannelWriter(DWORD session) : session_(session) {
    const auto security = wake_security();
    if (security->attributes() == nullptr) return;
    // Events need no privilege in Global\, unlike sections; auto-reset, so
    // that one set wakes the agent once.
    wake_ = UniqueHandle(CreateEventExW(security->attributes(), channel_object_name(session, L"Wake").c_str(), 0,
                                        SYNCHRONIZE | EVENT_MODIFY_STATE));
}

ChannelWriter::~ChannelWriter() { close(); }

bool ChannelWriter::open() {
    if (view_ != nullptr) return true;
    UniqueHandle section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE,
                                          channel_object_name(session_, L"Frames").c_str()));
    if (!section.valid() || !owned_by_trusted_party(section.get())) return false;
    void* view = MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) return false;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) != sizeof region) {
        UnmapViewOfFile(view);
        return false;
    }
    section_ = std::move(section);
    view_ = static_cast<std::uint8_t*>(view);
    size_ = region.RegionSize;
    return true;
}

void ChannelWriter::close() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
    size_ = 0;
    section_ = UniqueHandle();
}

} // namespace zelcam_camera::channel

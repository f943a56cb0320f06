#include "shared_view_win.h"

#include "frame_block.h"
#include "object_security_win.h"

namespace zelcam_camera::sharing {

SharedView::SharedView(Access access, Host host) {
    const std::wstring name = session_object_name(L"Frames", host);
    if (name.empty() || (access == Access::write && host == Host::app_container)) return;
    if (access == Access::write) {
        // Containers read the webcam's frames and nothing more: they never
        // own, and a block they could write would let any packaged program
        // of this user put its pictures into every other program's camera.
        const auto security = session_object_security(SECTION_ALL_ACCESS, SECTION_MAP_READ);
        if (security->attributes() == nullptr) return;
        const auto bytes = static_cast<std::uint64_t>(block_bytes());
        mapping_ = UniqueHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, security->attributes(), PAGE_READWRITE,
                                                   static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes),
                                                   name.c_str()));
    } else {
        mapping_ = UniqueHandle(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    }
    if (!mapping_.valid()) return;
    void* view = MapViewOfFile(mapping_.get(), access == Access::write ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return;
    // A block someone else made first may be of any size: the view is as
    // large as the section, which VirtualQuery tells (rounded up to pages,
    // all of them readable).
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) != sizeof region) {
        UnmapViewOfFile(view);
        return;
    }
    view_ = static_cast<std::uint8_t*>(view);
    size_ = region.RegionSize;
}

SharedView::~SharedView() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
}

} // namespace zelcam_camera::sharing

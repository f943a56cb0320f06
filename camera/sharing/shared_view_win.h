// The session's frame block (frame_block.h) mapped into this process: made
// by the owner of the webcam, always a desktop instance, opened for reading
// by the other instances, AppContainer ones included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session_objects_win.h"
#include "unique_handle.h"

namespace zelcam_camera::sharing {

class SharedView {
public:
    enum class Access { write, read };

    // Write: creates the block (block_bytes(); all access for this user,
    // SECTION_MAP_READ alone for ALL APPLICATION PACKAGES) or opens the one
    // there; never in an AppContainer, which cannot make it. Read: opens the
    // one there, if any, by the name `host` reaches it by. data() is null
    // when neither worked. Whoever made the block, size() is what was
    // mapped, so a block smaller than ours is never read past its end.
    explicit SharedView(Access access, Host host = this_host());
    SharedView(const SharedView&) = delete;
    SharedView& operator=(const SharedView&) = delete;
    ~SharedView(); // unmaps

    std::uint8_t* data() const { return view_; }
    std::size_t size() const { return size_; }

private:
    UniqueHandle mapping_;
    std::uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace zelcam_camera::sharing

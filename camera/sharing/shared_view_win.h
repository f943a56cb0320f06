// The session's frame block (frame_block.h) mapped into this process: made
// by the owner of the webcam, opened for reading by the other instances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unique_handle.h"

namespace zelcam_camera::sharing {

class SharedView {
public:
    enum class Access { write, read };

    // Write: creates the block (block_bytes(), user-only security) or opens
    // the one there. Read: opens the one there, if any. data() is null when
    // neither worked. Whoever made the block, size() is what was mapped, so
    // a block smaller than ours is never read past its end.
    explicit SharedView(Access access);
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

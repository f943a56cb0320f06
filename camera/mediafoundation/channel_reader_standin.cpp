// TEMPORARY: stands in for the frame channel's reader until the channel
// itself (camera/channel/channel_reader_win.cpp) is in the tree; it never
// has a frame and reports level 0, so the source always shows the built-in
// picture. Deleted when the channel arrives.
#include "channel_reader_win.h"

namespace zelcam_camera::channel {

FrameChannelReader::FrameChannelReader(const zelcam::picture::FrameFormat& format) : format_(format) {}
FrameChannelReader::~FrameChannelReader() = default;
void FrameChannelReader::start() noexcept {}
void FrameChannelReader::stop() noexcept {}
bool FrameChannelReader::copy_newest(std::uint8_t*) noexcept { return false; }
int FrameChannelReader::level() const noexcept { return 0; }

} // namespace zelcam_camera::channel

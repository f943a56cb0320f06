// The settings' picture looked at and decoded away from the frame worker. A
// picture on a share that no longer answers may hold whoever opens the file,
// or only asks for its size, for the network's time-out (tens of seconds on
// Windows); the frames must keep coming meanwhile, and a picture set after
// it must not wait for it.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "image.h"
#include "picture_loader.h"

namespace zelcam_camera {

class PictureLoads {
public:
    // What a loader found at a path: the file's stamp (nullopt: no file on a
    // disk) and its picture (null: it cannot be used).
    struct Answer {
        std::string path;
        std::optional<PictureStamp> stamp;
        std::shared_ptr<const zelcam::picture::Image> picture;
    };

    // Throws std::bad_alloc when memory runs out. Without an event (no
    // handles left) ready() is null and answers are found only by take().
    PictureLoads();
    PictureLoads(const PictureLoads&) = delete;
    PictureLoads& operator=(const PictureLoads&) = delete;
    // Tells the loaders to end and does not wait for them: one held by a file
    // ends when the file lets it go, keeping this library loaded until then.
    ~PictureLoads();

    // Asks for the file at `path` as it is now: its stamp, and its picture,
    // decoded again only when the file changed since it was last decoded in
    // this process. The newest request wins: a request not yet begun when a
    // newer one comes is dropped, and so is the answer to one that was. A
    // request for the path whose answer is still awaited adds nothing, so that
    // asking four times a second about a file that holds its loader does not
    // tie up more loaders. Up to three loaders work at once; a request beyond
    // that waits for the first of them to be let go. Never blocks on a file.
    void request(const std::string& path);

    // Set while an answer to the newest request is there to take.
    HANDLE ready() const;

    // The answer to the newest request, once; nullopt while none is there.
    std::optional<Answer> take();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// What a loader answers about `path`, found on the caller's thread, which the
// file may hold as long as it likes.
PictureLoads::Answer look_at_picture(const std::string& path);

} // namespace zelcam_camera

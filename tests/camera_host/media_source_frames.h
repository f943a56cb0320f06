// camera_host's `mfsource`: frames of the camera's Media Foundation source as
// a program reads them, the source made as Frame Server makes it but without
// the registry: zelcam.dll beside this program, loaded by its full path, its
// class factory of ZELCAM_MEDIA_SOURCE_CLSID from DllGetClassObject, the
// source from that factory's IMFActivate, read with Media Foundation's
// source reader.
#pragma once

#include <string>

namespace camera_host {

// Plays the agent's part of the frame channel so that the source shows the
// built-in picture at `level` (0..10): one source started first makes the
// channel, the level is written into it, and it stays mapped here so that
// every later source finds it. Then, in each of the source's types in its
// own order, a new source gives two frames, which must be equal; the second
// one's bytes (the sample's contiguous buffer: the type's rows top-down,
// each `width` pixels long) go to `folder`\<type>_<width>x<height>.raw, and
// one line is printed:
//   frame <type> <width>x<height> <bytes>     type NV12, YUY2 or RGB32
// Returns 0, or 1 after an "error <what> <HRESULT>" line. COM must be
// initialised on this thread; Media Foundation is started and shut down here.
int media_source_frames(int level, const std::string& folder);

} // namespace camera_host

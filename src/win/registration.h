// The "-r" command: registers the virtual camera implemented by the library
// file beside the tool's own executable.
#pragma once

#include <cstdint>

// Derives the library path from the tool's own path, checks that the file can
// be opened for reading, and passes the path to zel_cam_register. Prints
// nothing on success; each failure is one line on standard_error()
// (line_writer.h). Returns 0 once the library has been asked to register
// (whatever it reports), else -1.
std::int32_t register_virtual_camera();

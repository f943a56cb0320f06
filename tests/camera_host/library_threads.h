// The threads of this process that began in one module: for telling which
// threads a camera library runs (its streaming, frames and model threads)
// apart from the host's and the system's.
#pragma once

#include <windows.h>

#include <cstddef>

namespace camera_host {

// The module whose image holds `address` (a function, or an object's
// vtable pointer); null when none does.
HMODULE module_holding(const void* address);

// The threads of this process alive now whose start address lies in
// `module`; 0 when they cannot be listed.
std::size_t threads_begun_in(HMODULE module);

} // namespace camera_host

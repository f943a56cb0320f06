// Stands in for the Windows log sink in native tests: write_log_line()
// records each text it receives, in order.
#pragma once

#include <string>
#include <vector>

namespace recording_log_sink {
// The texts passed to write_log_line(), oldest first; tests clear it.
extern std::vector<std::string> lines;
// When set, the next write_log_line() records its text, clears the flag and
// throws std::runtime_error.
extern bool throw_next;
} // namespace recording_log_sink

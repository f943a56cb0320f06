/*
 * Keeps each text in memory before any requested failure, so tests can also see what a throwing
 * call received.
 */
#include "recording_log_sink.h"

#include <stdexcept>

#include "log_sink.h"

namespace recording_log_sink {
std::vector<std::string> lines;
bool throw_next = false;
} // namespace recording_log_sink

void write_log_line(const std::string& text) {
    recording_log_sink::lines.push_back(text);
    if (recording_log_sink::throw_next) {
        // Cleared before the throw, so one setting fails one call.
        recording_log_sink::throw_next = false;
        throw std::runtime_error("log sink failure");
    }
}

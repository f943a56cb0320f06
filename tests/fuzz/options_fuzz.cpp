// Fuzzes option matching, number reading and the whole dispatch with argument
// vectors made from the input: NUL bytes separate the arguments.
//
// Besides crashes and sanitizer reports it checks the operations against
// independent models: matching against a plain prefix comparison, number
// reading against the C library's strtoull.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "fuzz_arguments.h"
#include "options.h"
#include "recording_camera.h"
#include "recording_line_writer.h"

namespace {

constexpr const char* prefixes[] = {"-h", "-v", "-e", "-r", "-u", "-d=", "-b=", "-bg=", "-q", "-m="};

void check(bool ok) {
    if (!ok) std::abort();
}

OptionNumber model_number(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long wide = std::strtoull(start, &end, 10);
    if (end == start) return {NumberStatus::not_a_number, 0};
    // strtoull negates modulo 2^64; undo that to get the typed magnitude.
    const char* p = start;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    const unsigned long long magnitude = negative ? 0ull - wide : wide;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return {NumberStatus::too_large, 0};
    const auto value = static_cast<std::uint32_t>(magnitude);
    return {NumberStatus::ok, negative ? 0u - value : value};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzArguments args(data, size);
    const std::vector<std::string>& texts = args.texts;
    const int argc = args.argc();

    for (const char* prefix : prefixes) {
        const std::size_t length = std::strlen(prefix);
        int expected = -1;
        for (int i = 1; i < argc && expected < 0; ++i) {
            if (texts[static_cast<std::size_t>(i)].compare(0, length, prefix) == 0) expected = i;
        }
        check(find_option(argc, args.argv.data(), prefix) == expected);
        const std::string value = option_value(argc, args.argv.data(), prefix);
        check(value == (expected < 0 ? "" : texts[static_cast<std::size_t>(expected)].substr(length)));
        const OptionNumber number = option_number(argc, args.argv.data(), prefix);
        const OptionNumber model = model_number(value);
        check(number.status == model.status && number.value == model.value);
    }

    recording_camera::Config config;
    config.cameras = {recording_camera::make_entry(1, "one")};
    recording_camera::reset(config);
    RecordingLineWriter out;
    RecordingLineWriter err;
    const int status = run_commands(argc, args.argv.data(), out, err);
    check(status == 0 || status == -1);
    // Failures, and only failures, write one line to the error stream, which
    // holds the offending text, line breaks typed in it included.
    if (status == 0) {
        check(err.lines.empty());
    } else {
        check(err.lines.size() == 1);
        const std::string& errors = err.lines[0];
        bool known = false;
        for (const char* start : {"Invalid camera id: ", "Camera id too large: ", "Invalid blur level: ",
                                  "Blur level too large: "}) {
            known = known || errors.rfind(start, 0) == 0;
        }
        check(known);
    }
    return 0;
}

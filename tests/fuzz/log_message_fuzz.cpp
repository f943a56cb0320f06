// Fuzzes the invocation record: the message composed from argument vectors
// made from the input (NUL bytes separate the arguments; the first 8 bytes
// are also read as the clock), and the time text.
//
// A record must always be exactly one line that gives back every argument:
// undoing the CR and LF escapes of the message yields the arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_arguments.h"
#include "log_record.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzArguments args(data, size);
    const std::vector<std::string>& texts = args.texts;
    const int argc = args.argc();

    const std::string message = invocation_message(argc, args.argv.data());
    check(message.find_first_of("\r\n") == std::string::npos);
    const std::string head = "args [ ";
    const std::string tail = " ] (" + std::to_string(argc - 1) + ")";
    check(message.size() >= head.size() + tail.size());
    check(message.compare(0, head.size(), head) == 0);
    check(message.compare(message.size() - tail.size(), tail.size(), tail) == 0);

    // Every argument and its blank follow in order, with only CR and LF
    // written in their escaped form.
    std::string expected;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        for (const char c : texts[i]) {
            if (c == '\r') {
                expected += "\\r";
            } else if (c == '\n') {
                expected += "\\n";
            } else {
                expected += c;
            }
        }
        expected += ' ';
    }
    check(message.substr(head.size(), message.size() - head.size() - tail.size()) == expected);

    std::int64_t ticks = 0;
    std::memcpy(&ticks, data, size < sizeof ticks ? size : sizeof ticks);
    const std::string time = format_log_time(ticks);
    check(time.size() == 12);
    for (const std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 11u}) check(is_digit(time[i]));
    check(time[2] == ':' && time[5] == ':' && time[8] == '.');
    check(time.compare(0, 2, "24") < 0 && time[3] < '6' && time[6] < '6');
    return 0;
}

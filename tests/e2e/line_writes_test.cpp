// Every output line leaves zelcam.exe as one write: its standard output or
// error is a message-mode pipe, which keeps each write as one message, and
// each message must be exactly one whole line.
#include <windows.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

struct WritesCase {
    const char* name;
    std::vector<std::string> args;
    bool error_stream; // the pipe is standard error, standard output goes to NUL
    std::vector<std::string> writes;
};

void PrintTo(const WritesCase& c, std::ostream* os) { *os << c.name; }

class LineWrites : public e2e::ToolTest, public testing::WithParamInterface<WritesCase> {};

// The messages that arrive on `pipe` until its writers have all closed it.
std::vector<std::string> read_messages(HANDLE pipe) {
    std::vector<std::string> messages;
    std::string message;
    for (;;) {
        char buffer[65536];
        DWORD read = 0;
        const BOOL whole = ReadFile(pipe, buffer, sizeof buffer, &read, nullptr);
        message.append(buffer, read);
        if (whole) {
            messages.push_back(message);
            message.clear();
        } else if (GetLastError() != ERROR_MORE_DATA) {
            break;
        }
    }
    return messages;
}

TEST_P(LineWrites, EachLineIsOneWrite) {
    const WritesCase& c = GetParam();
    const std::string name = "\\\\.\\pipe\\zelcam-line-writes-" + std::to_string(GetCurrentProcessId());
    const UniqueHandle pipe(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 65536, 0,
                                             nullptr));
    ASSERT_TRUE(pipe.valid()) << "error " << GetLastError();
    const test_support::ChildProcess tool =
        test_support::start_process(e2e::recording_tool(), c.args, {}, c.error_stream ? "NUL" : name,
                                    c.error_stream ? name : "NUL");
    ASSERT_TRUE(tool.started()) << "error " << tool.start_error;
    const std::vector<std::string> messages = read_messages(pipe.get());
    ASSERT_EQ(WaitForSingleObject(tool.process.get(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(messages, c.writes);
}

const std::string long_path(30000, 'p');

const WritesCase cases[] = {
    {"Settings", {"-q", "-bg=a b.png", "-b=4", "-d=2"}, false,
     {"camera: 2\r\n", "setting blur level to 4\r\n", "setting background a b.png\r\n", "1\r\n"}},
    {"LineBreakInsideText", {"-bg=two\nlines"}, false, {"setting background two\r\nlines\r\n"}},
    {"LongLine", {"-bg=" + long_path}, false, {"setting background " + long_path + "\r\n"}},
    {"Error", {"-d=x"}, true, {"Invalid camera id: x\r\n"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, LineWrites, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<WritesCase>& p) { return std::string(p.param.name); });

} // namespace

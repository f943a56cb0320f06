// The built zelcam.exe end to end: started with CreateProcess, under this
// program as its debugger so that the debugger output channel is seen exactly
// as sent. Only help runs, which never call the camera library.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "test_files.h"
#include "unique_handle.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

constexpr std::uint64_t log_limit = 10'485'760;

// zelcam.exe is built into the same folder as this program.
std::string tool_path() { return test_support::own_folder() + "zelcam.exe"; }

// The environment the tool runs in: this process's own, with APPDATA and TZ
// replaced (absent when not given).
struct Environment {
    std::optional<std::string> appdata;
    std::optional<std::string> tz;
};

test_support::EnvChanges changes_for(const Environment& environment) {
    return {{"APPDATA", environment.appdata}, {"TZ", environment.tz}};
}

struct ToolRun {
    DWORD exit_code = 0;
    DWORD thread_id = 0; // the primary thread, which runs main
    std::string out;
    std::string err;
    std::vector<std::string> debug_strings; // as sent, terminating NUL removed
};

// Runs the tool to its end as its debugger, collecting what it sends to the
// debugger output channel.
ToolRun run_tool(const std::vector<std::string>& arguments, const Environment& environment,
                 const std::string& working_folder = {}) {
    const TempFolder outputs;
    const fs::path out_path = outputs.path() / "out";
    const fs::path err_path = outputs.path() / "err";
    ToolRun run;
    {
        const test_support::ChildProcess tool =
            test_support::start_process(tool_path(), arguments, changes_for(environment), out_path, err_path,
                                        DEBUG_ONLY_THIS_PROCESS, working_folder);
        if (!tool.started()) {
            ADD_FAILURE() << "CreateProcess failed: " << tool.start_error << " for " << tool_path();
            return run;
        }
        run.thread_id = tool.thread_id;

        for (bool ended = false; !ended;) {
            DEBUG_EVENT event{};
            if (!WaitForDebugEvent(&event, 60000)) {
                ADD_FAILURE() << "no debug event: " << GetLastError();
                TerminateProcess(tool.process.get(), 1);
                return run;
            }
            DWORD status = DBG_CONTINUE;
            switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
                break;
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                std::string text(info.nDebugStringLength, '\0');
                SIZE_T read = 0;
                ReadProcessMemory(tool.process.get(), info.lpDebugStringData, text.data(), text.size(), &read);
                text.resize(read);
                if (!text.empty() && text.back() == '\0') text.pop_back();
                if (info.fUnicode == 0) run.debug_strings.push_back(text);
                break;
            }
            case EXCEPTION_DEBUG_EVENT:
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    status = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                run.exit_code = event.u.ExitProcess.dwExitCode;
                ended = true;
                break;
            default:
                break;
            }
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        }
        WaitForSingleObject(tool.process.get(), 60000);
    }
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

// The wall clock as 100-nanosecond ticks since 1970.
std::int64_t now_ticks() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t since_1601 = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(since_1601 - 116'444'736'000'000'000ULL);
}

// "HH:MM:SS.mmm" for a time `offset_minutes` east of UTC, computed here
// without any time-zone library.
std::string time_of_day(std::int64_t ticks, int offset_minutes) {
    const std::int64_t local = ticks + std::int64_t{offset_minutes} * 60 * 10'000'000;
    const std::int64_t seconds = (local / 10'000'000) % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(local % 10'000'000 / 10'000));
    return text;
}

bool within(const std::string& time, const std::string& before, const std::string& after) {
    if (before <= after) return before <= time && time <= after;
    return before <= time || time <= after; // midnight passed
}

// A record's pieces: "<time> <thread> INFO main:95 <message>", with a 12
// character time and a decimal thread identifier.
struct Record {
    std::string time;
    std::string thread;
    std::string message;
};

std::optional<Record> parse_record(const std::string& line) {
    static const std::string origin = " INFO main:95 ";
    static const std::regex head(R"((\d\d:\d\d:\d\d\.\d\d\d) ([1-9]\d*))");
    const std::size_t at = line.find(origin);
    std::smatch m;
    const std::string start = line.substr(0, at);
    if (at == std::string::npos || !std::regex_match(start, m, head)) return std::nullopt;
    return Record{m[1], m[2], line.substr(at + origin.size())};
}

class ToolLog : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::create_directory(folder_)); }

    TempFolder appdata_;
    const fs::path folder_ = appdata_.path() / "Zelvora Nimbrel";
    const fs::path file_ = folder_ / "zelcam.log";
};

TEST_F(ToolLog, WritesOneWholeRecordToTheFileAndTheDebugger) {
    const std::string before = time_of_day(now_ticks(), 330);
    const ToolRun run = run_tool({"-h", "a b", "", "x\ny"}, {appdata_.path().string(), "IST-5:30"});
    const std::string after = time_of_day(now_ticks(), 330);
    EXPECT_EQ(run.exit_code, 0u);

    const std::string stored = read_file(file_);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stored, m, std::regex(R"(^\d\d:\d\d:\d\d\.\d\d\d)"))) << stored;
    const std::string time = m.str();
    EXPECT_TRUE(within(time, before, after)) << before << " <= " << time << " <= " << after;
    const std::string line = time + " " + std::to_string(run.thread_id) + " INFO main:95 args [ -h a b  x\\ny  ] (4)";
    EXPECT_EQ(stored, line + "\r\n");
    EXPECT_EQ(run.debug_strings, std::vector<std::string>{line + "\n"});
}

// However the log fares, the run prints and ends exactly as it would anyway,
// and the debugger output has the record.
enum class Setting { folder_present, folder_absent, appdata_unset, file_held };

std::string setting_name(const testing::TestParamInfo<Setting>& param) {
    static const char* const names[] = {"FolderPresent", "FolderAbsent", "AppDataUnset", "FileHeld"};
    return names[static_cast<int>(param.param)];
}

void PrintTo(Setting setting, std::ostream* os) {
    *os << setting_name({setting, 0});
}

class ToolLogSetting : public ToolLog, public testing::WithParamInterface<Setting> {};

TEST_P(ToolLogSetting, NeverChangesTheRun) {
    const ToolRun baseline = run_tool({"-h"}, {appdata_.path().string(), {}});
    ASSERT_EQ(baseline.out.rfind(tool_path() + " [options]\r\n", 0), 0u) << baseline.out;
    ASSERT_TRUE(fs::remove(file_));

    Environment environment{appdata_.path().string(), {}};
    std::string working_folder;
    std::optional<fs::path> stray_file; // where a file must not appear
    // Removes a folder this test made outside its scratch folder.
    struct Cleanup {
        fs::path made;
        ~Cleanup() {
            std::error_code ignored;
            if (!made.empty()) fs::remove_all(made, ignored);
        }
    } cleanup;
    UniqueHandle held;
    // Sets this process's APPDATA for as long as it lives.
    struct InheritedAppData {
        std::optional<std::string> old;
        explicit InheritedAppData(const std::string& value) {
            if (const char* current = std::getenv("APPDATA")) old = current;
            _putenv_s("APPDATA", value.c_str());
        }
        ~InheritedAppData() { _putenv_s("APPDATA", old ? old->c_str() : ""); }
    };
    std::optional<InheritedAppData> inherited;
    switch (GetParam()) {
    case Setting::folder_present:
        break;
    case Setting::folder_absent:
        fs::remove(folder_);
        break;
    case Setting::appdata_unset: {
        // Without APPDATA the path must not fall back to "\Zelvora Nimbrel\..."
        // at the root of the current drive: prepare that folder and watch it.
        environment.appdata.reset();
        working_folder = appdata_.path().string();
        const fs::path stray_folder = appdata_.path().root_path() / "Zelvora Nimbrel";
        if (fs::create_directory(stray_folder)) cleanup.made = stray_folder;
        ASSERT_TRUE(fs::is_directory(stray_folder));
        stray_file = stray_folder / "zelcam.log";
        ASSERT_FALSE(fs::exists(*stray_file));
        // This process's own APPDATA leads to the prepared folder, so a child
        // that inherited it instead of running without one would write there.
        inherited.emplace(appdata_.path().string());
        break;
    }
    case Setting::file_held:
        write_file(file_, "old\r\n");
        held = UniqueHandle(CreateFileA(file_.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        break;
    }

    const ToolRun run = run_tool({"-h"}, environment, working_folder);
    held = UniqueHandle();

    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.out, baseline.out);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.debug_strings.size(), 1u);
    const std::string& sent = run.debug_strings[0];
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), '\n');
    const std::string line = sent.substr(0, sent.size() - 1);
    const std::optional<Record> record = parse_record(line);
    ASSERT_TRUE(record) << sent;
    EXPECT_EQ(record->message, "args [ -h  ] (1)");

    switch (GetParam()) {
    case Setting::folder_present:
        EXPECT_EQ(read_file(file_), line + "\r\n");
        break;
    case Setting::folder_absent:
        EXPECT_FALSE(fs::exists(folder_));
        break;
    case Setting::appdata_unset:
        EXPECT_FALSE(fs::exists(*stray_file));
        EXPECT_FALSE(fs::exists(file_));
        break;
    case Setting::file_held:
        EXPECT_EQ(read_file(file_), "old\r\n");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ToolLogSetting,
    testing::Values(Setting::folder_present, Setting::folder_absent, Setting::appdata_unset, Setting::file_held),
    setting_name);

// Concurrent runs, started together: every record ends up in the file whole,
// once, and carries its own run's thread. Starting over the limit, exactly one
// run empties the file and no line is lost around that.
class ToolLogConcurrent : public ToolLog, public testing::WithParamInterface<bool> {};

TEST_P(ToolLogConcurrent, KeepsEveryRecordWhole) {
    constexpr int runs = 50;
    const bool over_limit = GetParam();
    if (over_limit) write_file(file_, std::string(log_limit + 1, 'x'));

    // Long lines take the runtime several writes each, and the runs are
    // released together, so that unguarded writers would overlap.
    const std::string padding(8000, 'p');
    std::vector<test_support::ChildProcess> tools;
    for (int i = 0; i < runs; ++i) {
        tools.push_back(test_support::start_process(tool_path(), {"-h", "run-" + std::to_string(i), padding},
                                                    changes_for({appdata_.path().string(), {}}), "NUL", "NUL",
                                                    CREATE_SUSPENDED));
        ASSERT_TRUE(tools.back().started()) << "error " << tools.back().start_error;
    }
    for (const test_support::ChildProcess& tool : tools) ResumeThread(tool.thread.get());
    std::vector<HANDLE> handles;
    for (const test_support::ChildProcess& tool : tools) handles.push_back(tool.process.get());
    ASSERT_EQ(WaitForMultipleObjects(runs, handles.data(), TRUE, 120000), WAIT_OBJECT_0);
    // A run that Wine ended before it began (status 1: the tool never exits
    // with it) leaves no record; every other run must end with 0.
    std::set<int> lost;
    for (int i = 0; i < runs; ++i) {
        DWORD code = 0xFFFF;
        GetExitCodeProcess(handles[static_cast<std::size_t>(i)], &code);
        if (code == 1) {
            lost.insert(i);
        } else {
            EXPECT_EQ(code, 0u) << "run " << i;
        }
    }
    ASSERT_LE(lost.size(), 2u) << "Wine lost too many starts";

    std::vector<std::string> lines;
    ASSERT_TRUE(test_support::split_crlf_lines(read_file(file_), lines)) << "the file does not end in a whole line";
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(runs) - lost.size());
    std::set<int> seen;
    for (const std::string& line : lines) {
        const std::optional<Record> record = parse_record(line);
        int i = -1;
        const bool whole = record && std::sscanf(record->message.c_str(), "args [ -h run-%d ", &i) == 1 &&
                           i >= 0 && i < runs &&
                           record->message == "args [ -h run-" + std::to_string(i) + " " + padding + "  ] (3)";
        if (!whole) {
            ADD_FAILURE() << "not a whole record: " << line.substr(0, 100) << "...";
            continue;
        }
        EXPECT_EQ(lost.count(i), 0u) << "run " << i << " ended with 1 after logging";
        EXPECT_TRUE(seen.insert(i).second) << "run " << i << " logged twice";
        EXPECT_EQ(record->thread, std::to_string(tools[static_cast<std::size_t>(i)].thread_id)) << "run " << i;
    }
    EXPECT_EQ(seen.size() + lost.size(), static_cast<std::size_t>(runs));
}

INSTANTIATE_TEST_SUITE_P(Start, ToolLogConcurrent, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& param) { return std::string(param.param ? "OverLimit" : "BelowLimit"); });

} // namespace

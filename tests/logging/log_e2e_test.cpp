// The built zelcam.exe end to end: started with CreateProcess, under this
// program as its debugger so that the debugger output channel is seen exactly
// as sent. Only help runs, which never call the camera library. Beside it,
// log_probe.exe plays another program on the machine, and the time-zone tests
// also convert fixed instants with the log's own format_log_time.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "log_record.h"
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

// The environment the tool runs in: this process's own, TZ included, with
// APPDATA replaced (absent when not given).
test_support::EnvChanges changes_for(const std::optional<std::string>& appdata) {
    return {{"APPDATA", appdata}};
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
ToolRun run_tool(const std::vector<std::string>& arguments, const std::optional<std::string>& appdata,
                 const std::string& working_folder = {}) {
    const TempFolder outputs;
    const fs::path out_path = outputs.path() / "out";
    const fs::path err_path = outputs.path() / "err";
    ToolRun run;
    {
        const test_support::ChildProcess tool =
            test_support::start_process(tool_path(), arguments, changes_for(appdata), out_path, err_path,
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

constexpr std::int64_t second = 10'000'000;
constexpr std::int64_t millisecond = 10'000;

// "HH:MM:SS.mmm" for a time `offset_minutes` east of UTC, computed here
// without any time-zone library.
std::string time_of_day(std::int64_t ticks, int offset_minutes) {
    const std::int64_t local = ticks + std::int64_t{offset_minutes} * 60 * second;
    const std::int64_t seconds = (local / second) % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                  static_cast<int>(local % second / millisecond));
    return text;
}

bool within(const std::string& time, const std::string& before, const std::string& after) {
    if (before <= after) return before <= time && time <= after;
    return before <= time || time <= after; // midnight passed
}

// Days since 1970-01-01 of a date of the Gregorian calendar (month 1-12).
std::int64_t days_from_civil(int year, int month, int day) {
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return std::int64_t{era} * 146097 + day_of_era - 719468;
}

// The year of a day counted from 1970-01-01 as days_from_civil does.
int year_of(std::int64_t days) {
    int year = 1970 + static_cast<int>(days / 366);
    while (days_from_civil(year + 1, 1, 1) <= days) ++year;
    return year;
}

// 0 for Sunday: 1970-01-01 was a Thursday.
int weekday(std::int64_t days) { return static_cast<int>((days + 4) % 7); }

std::int64_t nth_sunday(int year, int month, int n) {
    const std::int64_t first = days_from_civil(year, month, 1);
    return first + (7 - weekday(first)) % 7 + 7 * (n - 1);
}

std::int64_t last_sunday(int year, int month) {
    const std::int64_t last = days_from_civil(year, month + 1, 1) - 1;
    return last - weekday(last);
}

// The offsets of the zones that the time-zone tests run in: minutes east of
// UTC at `seconds` since 1970 (UTC), from the zones' rules written out here.

// Central European Time with the European Union's summer time (since 1996):
// from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday
// of October.
int central_europe(std::int64_t seconds) {
    const int year = year_of(seconds / 86400);
    const std::int64_t begins = last_sunday(year, 3) * 86400 + 3600;
    const std::int64_t ends = last_sunday(year, 10) * 86400 + 3600;
    return begins <= seconds && seconds < ends ? 120 : 60;
}

// US Eastern Time with the United States' daylight time (since 2007): from
// 02:00 standard time (07:00 UTC) on the second Sunday of March to 02:00
// daylight time (06:00 UTC) on the first Sunday of November.
int us_eastern(std::int64_t seconds) {
    const int year = year_of(seconds / 86400);
    const std::int64_t begins = nth_sunday(year, 3, 2) * 86400 + 7 * 3600;
    const std::int64_t ends = nth_sunday(year, 11, 1) * 86400 + 6 * 3600;
    return begins <= seconds && seconds < ends ? -240 : -300;
}

// India Standard Time, all year.
int india(std::int64_t) { return 330; }

// Instants on either side of each change of the two rules, and some away
// from them, as ticks.
constexpr std::int64_t instants[] = {
    1774746000 * second - millisecond, 1774746000 * second, // 2026-03-29 01:00 UTC: Europe's summer time begins
    1792890000 * second - millisecond, 1792890000 * second, // 2026-10-25 01:00 UTC: it ends
    1772953200 * second - millisecond, 1772953200 * second, // 2026-03-08 07:00 UTC: New York's daylight time begins
    1793512800 * second - millisecond, 1793512800 * second, // 2026-11-01 06:00 UTC: it ends
    1593604800 * second,                                    // 2020-07-01 12:00 UTC: summer of an earlier year
    1800014400 * second + 42 * millisecond,                 // 2027-01-15 12:00:00.042 UTC: winter of a later one
    1782930600 * second,                                    // 2026-07-01 18:30 UTC: midnight in India
};

struct Zone {
    const char* tz;
    int (*offset_minutes)(std::int64_t seconds);
    const char* at_instants[std::size(instants)]; // the local time of day at each of `instants`
};

const Zone zones[] = {
    {"Europe/Berlin", central_europe,
     {"01:59:59.999", "03:00:00.000", "02:59:59.999", "02:00:00.000", "07:59:59.999", "08:00:00.000",
      "06:59:59.999", "07:00:00.000", "14:00:00.000", "13:00:00.042", "20:30:00.000"}},
    {"America/New_York", us_eastern,
     {"20:59:59.999", "21:00:00.000", "20:59:59.999", "21:00:00.000", "01:59:59.999", "03:00:00.000",
      "01:59:59.999", "01:00:00.000", "08:00:00.000", "07:00:00.042", "14:30:00.000"}},
    {"IST-5:30", india,
     {"06:29:59.999", "06:30:00.000", "06:29:59.999", "06:30:00.000", "12:29:59.999", "12:30:00.000",
      "11:29:59.999", "11:30:00.000", "17:30:00.000", "17:30:00.042", "00:00:00.000"}},
};

// The zone of `zones` that this program's TZ names, or null. Under Wine a
// Windows program's time zone follows the TZ that Wine was started with: a TZ
// put in a child's environment does not change the child's zone. So the
// time-zone tests run only where this program itself was started with one
// of `zones` (their CTest entries, log_time_zone_*, set it).
const Zone* this_programs_zone() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) return nullptr;
    for (const Zone& zone : zones)
        if (std::strcmp(zone.tz, tz) == 0) return &zone;
    return nullptr;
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

// log_probe.exe (log_probe.cpp) is built into the same folder.
std::string probe_path() { return test_support::own_folder() + "log_probe.exe"; }

// APPDATA as a child started with `appdata`, the way run_tool starts the
// tool, finds it in its environment; nullopt when it has none.
std::optional<std::string> child_appdata(const std::optional<std::string>& appdata) {
    const TempFolder outputs;
    const test_support::ProcessResult probe =
        test_support::run_process(probe_path(), {"environment"}, changes_for(appdata), outputs.path());
    EXPECT_TRUE(probe.started && probe.exit_code == 0) << "log_probe: " << probe.exit_code;
    std::vector<std::string> lines;
    EXPECT_TRUE(test_support::split_crlf_lines(probe.out, lines) && !lines.empty()) << probe.out;
    for (const std::string& line : lines)
        if (_strnicmp(line.c_str(), "APPDATA=", 8) == 0) return line.substr(8);
    return std::nullopt;
}

// The log's lock name, or the lock on the log file's far byte, held by
// another program, log_probe, from construction until release(): as a mutex
// it owns ("hold-mutex"), as an event ("hold-event"), the file lock
// ("hold-lock") or the mutex and the file lock ("hold-mutex-and-lock").
class NameHolder {
public:
    NameHolder(const std::string& mode, const fs::path& log_file) {
        std::vector<std::string> arguments{mode, "", ""};
        if (mode.find("lock") != std::string::npos) arguments.push_back(log_file.string());
        static int count = 0;
        const std::string prefix = "zelcam-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++);
        const std::string ready_name = prefix + "-ready";
        const std::string release_name = prefix + "-release";
        ready_ = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str()));
        release_ = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, release_name.c_str()));
        // A start that Wine loses (status 1 before the program ran) is tried again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            arguments[1] = ready_name;
            arguments[2] = release_name;
            probe_ = test_support::start_process(probe_path(), arguments, {}, "NUL", "NUL");
            if (!probe_.started()) return;
            const HANDLE waits[] = {ready_.get(), probe_.process.get()};
            held_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
            if (held_ || exit_code() != 1) return;
        }
    }
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;
    ~NameHolder() { release(); }

    bool held() const { return held_; }
    // Lets the probe go; its exit status, 0 when it held the name throughout.
    DWORD release() {
        SetEvent(release_.get());
        if (probe_.started()) WaitForSingleObject(probe_.process.get(), 30000);
        return exit_code();
    }
    DWORD exit_code() const {
        DWORD code = 0xFFFF;
        if (probe_.started()) GetExitCodeProcess(probe_.process.get(), &code);
        return code;
    }

private:
    UniqueHandle ready_;
    UniqueHandle release_;
    test_support::ChildProcess probe_;
    bool held_ = false;
};

class ToolLog : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::create_directory(folder_)); }

    TempFolder appdata_;
    const fs::path folder_ = appdata_.path() / "Zelvora Nimbrel";
    const fs::path file_ = folder_ / "zelcam.log";
};

TEST_F(ToolLog, WritesOneWholeRecordToTheFileAndTheDebugger) {
    const ToolRun run = run_tool({"-h", "a b", "", "x\ny"}, appdata_.path().string());
    EXPECT_EQ(run.exit_code, 0u);

    const std::string stored = read_file(file_);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stored, m, std::regex(R"(^\d\d:\d\d:\d\d\.\d\d\d)"))) << stored;
    const std::string line = m.str() + " " + std::to_string(run.thread_id) + " INFO main:95 args [ -h a b  x\\ny  ] (4)";
    EXPECT_EQ(stored, line + "\r\n");
    EXPECT_EQ(run.debug_strings, std::vector<std::string>{line + "\n"});
}

// The record's time is the time of day in the system's zone with its
// daylight rules, also where TZ holds an Area/City name, as Cygwin's and
// MSYS2's shells set it (the tool inherits this program's TZ).
class SystemTimeZone : public ToolLog {
protected:
    void SetUp() override {
        zone_ = this_programs_zone();
        if (zone_ == nullptr) GTEST_SKIP() << "runs with TZ set by its CTest entries";
        ToolLog::SetUp();
    }

    const Zone* zone_ = nullptr;
};

TEST_F(SystemTimeZone, FormatsInstantsAroundTheDaylightChanges) {
    for (std::size_t i = 0; i < std::size(instants); ++i) {
        EXPECT_EQ(format_log_time(instants[i]), zone_->at_instants[i]) << zone_->tz << ", instant " << i;
        // The rules that the next test takes its expectation from.
        EXPECT_EQ(time_of_day(instants[i], zone_->offset_minutes(instants[i] / second)), zone_->at_instants[i])
            << "rules of " << zone_->tz << ", instant " << i;
    }
}

TEST_F(SystemTimeZone, TheToolLogsTheTimeOfDayNow) {
    const std::int64_t before = now_ticks();
    const ToolRun run = run_tool({"-h"}, appdata_.path().string());
    const std::int64_t after = now_ticks();
    EXPECT_EQ(run.exit_code, 0u);

    std::vector<std::string> lines;
    ASSERT_TRUE(test_support::split_crlf_lines(read_file(file_), lines));
    ASSERT_EQ(lines.size(), 1u);
    const std::optional<Record> record = parse_record(lines[0]);
    ASSERT_TRUE(record) << lines[0];
    // Should the zone's offset change during the run, either one will do.
    bool in_window = false;
    std::string windows;
    for (const std::int64_t at : {before, after}) {
        const int offset = zone_->offset_minutes(at / second);
        const std::string from = time_of_day(before, offset);
        const std::string to = time_of_day(after, offset);
        in_window = in_window || within(record->time, from, to);
        windows += " [" + from + ", " + to + "]";
    }
    EXPECT_TRUE(in_window) << zone_->tz << ": " << record->time << " not in" << windows;
}

// "HH:MM:SS.mmm" of the system's own local clock now.
std::string local_clock_now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

// The record's time is the system's own local clock at that instant, the
// clock that honours daylight saving switched off and dynamic zones. Wine
// has neither setting, and its clock follows the zone Wine was started in:
// what can be shown here is that the record agrees with that clock, in
// whatever zone this program runs (the log_time_zone_* entries among them).
TEST_F(ToolLog, TakesTheTimeFromTheSystemsLocalClock) {
    const std::string before = local_clock_now();
    const ToolRun run = run_tool({"-h"}, appdata_.path().string());
    const std::string after = local_clock_now();
    ASSERT_EQ(run.debug_strings.size(), 1u);
    const std::optional<Record> record = parse_record(run.debug_strings[0].substr(0, run.debug_strings[0].size() - 1));
    ASSERT_TRUE(record) << run.debug_strings[0];
    EXPECT_TRUE(within(record->time, before, after)) << record->time << " not in [" << before << ", " << after << "]";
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
    const ToolRun baseline = run_tool({"-h"}, appdata_.path().string());
    ASSERT_EQ(baseline.out.rfind(tool_path() + " [options]\r\n", 0), 0u) << baseline.out;
    ASSERT_TRUE(fs::remove(file_));

    std::optional<std::string> appdata = appdata_.path().string();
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
        appdata.reset();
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

    const ToolRun run = run_tool({"-h"}, appdata, working_folder);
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
        EXPECT_EQ(child_appdata(appdata), appdata);
        break;
    case Setting::folder_absent:
        EXPECT_FALSE(fs::exists(folder_));
        break;
    case Setting::appdata_unset:
        EXPECT_FALSE(fs::exists(*stray_file));
        EXPECT_FALSE(fs::exists(file_));
        // Wine gives a program started from Linux an APPDATA of its own: the
        // run must really have gone without one.
        EXPECT_EQ(child_appdata(appdata), std::nullopt);
        break;
    case Setting::file_held:
        EXPECT_EQ(read_file(file_), "old\r\n");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ToolLogSetting,
    testing::Values(Setting::folder_present, Setting::folder_absent, Setting::appdata_unset, Setting::file_held),
    setting_name);

// The size limit end to end, against the figure itself: a file of exactly
// 10,485,760 bytes is appended to, one of a byte more is emptied first.
struct LimitCase {
    const char* name;
    std::uint64_t size;
    bool emptied;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolLogLimit : public ToolLog, public testing::WithParamInterface<LimitCase> {};

TEST_P(ToolLogLimit, AppendsUpToTheLimitAndEmptiesPastIt) {
    const LimitCase& c = GetParam();
    const std::string before(c.size, 'x');
    write_file(file_, before);

    const ToolRun run = run_tool({"-h"}, appdata_.path().string());

    ASSERT_EQ(run.debug_strings.size(), 1u);
    const std::string& sent = run.debug_strings[0];
    const std::string stored_line = sent.substr(0, sent.size() - 1) + "\r\n";
    const std::string after = read_file(file_);
    const std::string expected = c.emptied ? stored_line : before + stored_line;
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "ends with: " << after.substr(after.size() - std::min<std::size_t>(after.size(), 80));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ToolLogLimit, testing::Values(
    LimitCase{"ExactlyTheLimit", log_limit, false},
    LimitCase{"OneByteOver", log_limit + 1, true}),
    [](const testing::TestParamInfo<LimitCase>& param) { return std::string(param.param.name); });

// A full disk, played by a file-size limit: the CTest entry log_file_size_limit
// runs this program, and so the tool, under a limit of
// ZELCAM_TEST_FILE_SIZE_LIMIT bytes with SIGXFSZ ignored, so that a write
// past it stops short at the limit and reports success for the part written.
// The record does not fit: the file keeps its bytes as they were, whole
// lines only, and the run prints and ends as it would anyway.
std::optional<std::uint64_t> file_size_limit() {
    const char* limit = std::getenv("ZELCAM_TEST_FILE_SIZE_LIMIT");
    if (limit == nullptr) return std::nullopt;
    return std::strtoull(limit, nullptr, 10);
}

class FileSizeLimit : public ToolLog, public testing::WithParamInterface<std::uint64_t> {
protected:
    void SetUp() override {
        limit_ = file_size_limit();
        if (!limit_) GTEST_SKIP() << "runs under the file-size limit that its CTest entry sets";
        ToolLog::SetUp();
    }

    std::optional<std::uint64_t> limit_;
};

TEST_P(FileSizeLimit, AShortWriteLeavesTheFileAsItWas) {
    const std::uint64_t room = GetParam(); // bytes left below the limit
    // The limit is in force: a file cannot grow past it.
    const fs::path beyond = appdata_.path() / "beyond";
    write_file(beyond, std::string(*limit_ + 100, 'b'));
    ASSERT_EQ(fs::file_size(beyond), *limit_);
    fs::remove(beyond);

    // A record longer than any room left; where there is room, it is whole.
    const std::vector<std::string> arguments{"-h", std::string(200, 'r')};
    const TempFolder roomy;
    ASSERT_TRUE(fs::create_directory(roomy.path() / "Zelvora Nimbrel"));
    const ToolRun baseline = run_tool(arguments, roomy.path().string());
    const std::string record = read_file(roomy.path() / "Zelvora Nimbrel" / "zelcam.log");
    ASSERT_GT(record.size(), room) << record;

    const std::string before = std::string(*limit_ - room - 2, 'x') + "\r\n";
    write_file(file_, before);
    const ToolRun run = run_tool(arguments, appdata_.path().string());

    EXPECT_EQ(run.exit_code, baseline.exit_code);
    EXPECT_EQ(run.out, baseline.out);
    EXPECT_EQ(run.err, baseline.err);
    EXPECT_EQ(run.debug_strings.size(), 1u);
    const std::string after = read_file(file_);
    ASSERT_EQ(after.size(), before.size()) << "ends with: " << after.substr(after.size() - std::min<std::size_t>(after.size(), 80));
    EXPECT_TRUE(after == before);
}

INSTANTIATE_TEST_SUITE_P(RoomLeft, FileSizeLimit, testing::Values(1, 58, 150),
    [](const testing::TestParamInfo<std::uint64_t>& param) { return std::to_string(param.param) + "Bytes"; });

// Concurrent runs, started together: every record ends up in the file whole,
// once, and carries its own run's thread. Starting over the limit, exactly one
// run empties the file and no line is lost around that. The same holds while
// another program keeps the lock name, the lock on the file's far byte, or
// both, from every run for longer than the whole burst: holding the mutex,
// having taken the name for an event, holding the file lock.
struct BurstCase {
    const char* name;
    const char* name_holder; // log_probe's mode during the burst; none if null
    bool over_limit;
};

void PrintTo(const BurstCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolLogConcurrent : public ToolLog, public testing::WithParamInterface<BurstCase> {};

TEST_P(ToolLogConcurrent, KeepsEveryRecordWhole) {
    constexpr int runs = 50;
    const BurstCase& c = GetParam();
    if (c.over_limit) write_file(file_, std::string(log_limit + 1, 'x'));
    std::optional<NameHolder> holder;
    if (c.name_holder != nullptr) {
        holder.emplace(c.name_holder, file_);
        ASSERT_TRUE(holder->held()) << "log_probe ended with " << holder->exit_code();
    }

    // Long lines take the runtime several writes each, and the runs are
    // released together, so that unguarded writers would overlap.
    const std::string padding(8000, 'p');
    std::vector<test_support::ChildProcess> tools;
    for (int i = 0; i < runs; ++i) {
        tools.push_back(test_support::start_process(tool_path(), {"-h", "run-" + std::to_string(i), padding},
                                                    changes_for(appdata_.path().string()), "NUL", "NUL",
                                                    CREATE_SUSPENDED));
        ASSERT_TRUE(tools.back().started()) << "error " << tools.back().start_error;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const test_support::ChildProcess& tool : tools) ResumeThread(tool.thread.get());
    std::vector<HANDLE> handles;
    for (const test_support::ChildProcess& tool : tools) handles.push_back(tool.process.get());
    ASSERT_EQ(WaitForMultipleObjects(runs, handles.data(), TRUE, 120000), WAIT_OBJECT_0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%s: %d runs in %lld ms\n", c.name, runs, static_cast<long long>(took.count()));
    // Each run waits a second at most for each thing held, side by side with
    // the others: runs that queued behind one another for their waits would
    // take tens of seconds.
    EXPECT_LT(took, std::chrono::seconds(15));
    if (holder) {
        EXPECT_EQ(holder->release(), 0u) << "log_probe did not hold the name throughout";
    }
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

INSTANTIATE_TEST_SUITE_P(Start, ToolLogConcurrent, testing::Values(
    BurstCase{"BelowLimit", nullptr, false},
    BurstCase{"OverLimit", nullptr, true},
    BurstCase{"MutexHeldBelowLimit", "hold-mutex", false},
    BurstCase{"MutexHeldOverLimit", "hold-mutex", true},
    BurstCase{"NameTakenByAnEventBelowLimit", "hold-event", false},
    BurstCase{"NameTakenByAnEventOverLimit", "hold-event", true},
    BurstCase{"FileLockHeldBelowLimit", "hold-lock", false},
    BurstCase{"MutexAndFileLockHeldBelowLimit", "hold-mutex-and-lock", false},
    BurstCase{"MutexAndFileLockHeldOverLimit", "hold-mutex-and-lock", true}),
    [](const testing::TestParamInfo<BurstCase>& param) { return std::string(param.param.name); });

} // namespace

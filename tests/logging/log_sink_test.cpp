// The Windows log sink against real files, with APPDATA pointed at a scratch
// folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "log_sink.h"
#include "test_files.h"
#include "unique_handle.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

constexpr const char* record = "09:41:07.052 948 INFO main:95 args [ -d=3 -b=5  ] (2)";
const std::string stored_line = std::string(record) + "\r\n";
constexpr const char* mutex_name = "ZelCamMainLoggerLock";

class LogSink : public testing::Test {
protected:
    void SetUp() override {
        // Holding a handle keeps the named mutex in existence between calls,
        // so that an ownership the sink fails to release stays visible.
        ASSERT_TRUE(mutex_.valid());
        if (const char* old = std::getenv("APPDATA")) old_appdata_ = old;
        // The sink reads APPDATA through the C runtime, which _putenv_s updates.
        ASSERT_EQ(_putenv_s("APPDATA", root_.path().string().c_str()), 0);
        ASSERT_TRUE(fs::create_directory(folder_));
    }
    void TearDown() override { _putenv_s("APPDATA", old_appdata_ ? old_appdata_->c_str() : ""); }

    TempFolder root_;
    const fs::path folder_ = root_.path() / "Zelvora Nimbrel";
    const fs::path file_ = folder_ / "zelcam.log";
    const UniqueHandle mutex_{CreateMutexA(nullptr, FALSE, mutex_name)};

private:
    std::optional<std::string> old_appdata_;
};

struct FileCase {
    const char* name;
    bool exists;
    std::size_t filler; // bytes of 'x' at the start of the file
    const char* tail;   // bytes after the filler
    bool emptied;       // the line replaces the contents instead of following them
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class LogSinkFile : public LogSink, public testing::WithParamInterface<FileCase> {};

TEST_P(LogSinkFile, AppendsOrEmptiesAtTheLimit) {
    const FileCase& c = GetParam();
    const std::string before = std::string(c.filler, 'x') + c.tail;
    if (c.exists) write_file(file_, before);

    write_log_line(record);

    const std::string expected = c.emptied ? stored_line : before + stored_line;
    const std::string after = read_file(file_);
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "ends with: " << after.substr(after.size() - std::min<size_t>(after.size(), 80));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSinkFile, testing::Values(
    FileCase{"Absent", false, 0, "", false},
    FileCase{"Empty", true, 0, "", false},
    FileCase{"EarlierLines", true, 0, "one\r\ntwo\r\n", false},
    FileCase{"LastLineUnended", true, 0, "one\r\ntwo", false},
    FileCase{"ExactlyAtLimit", true, log_file_limit, "", false},
    FileCase{"AtLimitCountingCR", true, log_file_limit - 2, "\r\n", false},
    FileCase{"OneOverByItsCR", true, log_file_limit - 1, "\r\n", true},
    FileCase{"OneOver", true, log_file_limit + 1, "", true}),
    [](const testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

TEST_F(LogSink, TheLineThatPassesTheLimitStaysAndTheNextEmptiesTheFile) {
    write_file(file_, std::string(log_file_limit, 'x'));
    write_log_line(record);
    EXPECT_EQ(fs::file_size(file_), log_file_limit + stored_line.size());
    write_log_line(record);
    EXPECT_EQ(read_file(file_), stored_line);
}

TEST_F(LogSink, NeverCreatesTheFolder) {
    fs::remove(folder_);
    write_log_line(record);
    EXPECT_FALSE(fs::exists(folder_));
}

// Another program has the file open: the sink writes only when that program
// shares the file for writing, and tries again with the next line.
struct HeldCase {
    const char* name;
    DWORD share;
    bool written;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class LogSinkHeldFile : public LogSink, public testing::WithParamInterface<HeldCase> {};

TEST_P(LogSinkHeldFile, WritesOnlyWhereSharingAllows) {
    const HeldCase& c = GetParam();
    write_file(file_, "old\r\n");
    {
        const UniqueHandle held(CreateFileA(file_.string().c_str(), GENERIC_READ | GENERIC_WRITE, c.share, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        write_log_line(record);
    }
    EXPECT_EQ(read_file(file_), c.written ? "old\r\n" + stored_line : "old\r\n");
    write_log_line(record);
    EXPECT_EQ(read_file(file_), (c.written ? "old\r\n" + stored_line : "old\r\n") + stored_line);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSinkHeldFile, testing::Values(
    HeldCase{"NotShared", 0, false},
    HeldCase{"SharedForReading", FILE_SHARE_READ, false},
    HeldCase{"SharedForReadingAndWriting", FILE_SHARE_READ | FILE_SHARE_WRITE, true}),
    [](const testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

// Another program has the file mapped into memory: while the mapping lasts,
// Windows refuses to cut the file, so a file over the limit cannot be
// emptied and gets no line; the next line after the mapping ends empties it.
struct MappedCase {
    const char* name;
    std::size_t size;
    bool written_while_mapped;
};

void PrintTo(const MappedCase& c, std::ostream* os) {
    *os << c.name;
}

class LogSinkMappedFile : public LogSink, public testing::WithParamInterface<MappedCase> {};

TEST_P(LogSinkMappedFile, IsNotEmptiedWhileMapped) {
    const MappedCase& c = GetParam();
    const std::string before(c.size, 'x');
    write_file(file_, before);
    {
        const UniqueHandle held(CreateFileA(file_.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        const UniqueHandle mapping(CreateFileMappingA(held.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        ASSERT_TRUE(mapping.valid());
        void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        write_log_line(record);
        UnmapViewOfFile(view);
    }
    const std::string after = read_file(file_);
    const std::string expected = c.written_while_mapped ? before + stored_line : before;
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSinkMappedFile, testing::Values(
    MappedCase{"BelowLimit", 100, true},
    MappedCase{"OverLimit", log_file_limit + 1, false}),
    [](const testing::TestParamInfo<MappedCase>& param) { return std::string(param.param.name); });

// WaitForSingleObject on the log's mutex from a thread of its own: only a
// clean WAIT_OBJECT_0 shows that whoever held it last released it.
DWORD take_mutex_on_another_thread() {
    DWORD result = WAIT_FAILED;
    std::thread([&result] {
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, mutex_name));
        result = WaitForSingleObject(mutex.get(), 2000);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex.get());
    }).join();
    return result;
}

TEST_F(LogSink, ReleasesTheMutexAfterTheLine) {
    write_log_line(record);
    EXPECT_EQ(take_mutex_on_another_thread(), WAIT_OBJECT_0);
    EXPECT_EQ(read_file(file_), stored_line);
}

TEST_F(LogSink, TakesOverAnAbandonedMutexAndReleasesIt) {
    std::thread([] {
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, mutex_name));
        WaitForSingleObject(mutex.get(), INFINITE); // and ends without releasing it
    }).join();
    write_log_line(record);
    EXPECT_EQ(read_file(file_), stored_line);
    EXPECT_EQ(take_mutex_on_another_thread(), WAIT_OBJECT_0);
}

// Another writer holds the mutex, the lock on the log file, or both, and
// hangs: the line is written all the same, after a bounded wait for each.
// So also when it holds the sink's own second file lock besides.
enum class Stuck { mutex, file_lock, both, everything };

struct StuckCase {
    const char* name;
    Stuck holds;
    std::chrono::milliseconds least; // the shortest wait that shows each hold was waited for
};

void PrintTo(const StuckCase& c, std::ostream* os) {
    *os << c.name;
}

class LogSinkStuckHolder : public LogSink, public testing::WithParamInterface<StuckCase> {};

TEST_P(LogSinkStuckHolder, WritesTheLineAfterABoundedWait) {
    const StuckCase& c = GetParam();
    write_file(file_, "old\r\n");
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        const UniqueHandle mutex(CreateMutexA(nullptr, FALSE, mutex_name));
        const UniqueHandle file(CreateFileA(file_.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        OVERLAPPED far_byte{};
        far_byte.Offset = 0xFFFFFFF0;
        far_byte.OffsetHigh = 0x7FFFFFFF;
        OVERLAPPED own_byte{};
        own_byte.Offset = 0xFFFFFFE0;
        own_byte.OffsetHigh = 0x7FFFFFFF;
        const bool mutex_held = c.holds == Stuck::file_lock || WaitForSingleObject(mutex.get(), INFINITE) == WAIT_OBJECT_0;
        const bool file_held = c.holds == Stuck::mutex || LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
        const bool own_held = c.holds != Stuck::everything || LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &own_byte);
        EXPECT_TRUE(mutex_held && file_held && own_held);
        held.set_value();
        release.get_future().wait();
        if (c.holds == Stuck::everything) UnlockFileEx(file.get(), 0, 1, 0, &own_byte);
        if (c.holds != Stuck::mutex) UnlockFileEx(file.get(), 0, 1, 0, &far_byte);
        if (c.holds != Stuck::file_lock) ReleaseMutex(mutex.get());
    });
    held.get_future().wait();

    const auto start = std::chrono::steady_clock::now();
    write_log_line(record);
    const auto waited = std::chrono::steady_clock::now() - start;
    release.set_value();
    holder.join();

    EXPECT_GE(waited, c.least);
    EXPECT_LT(waited, c.least + std::chrono::seconds(2));
    EXPECT_EQ(read_file(file_), "old\r\n" + stored_line);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSinkStuckHolder, testing::Values(
    StuckCase{"Mutex", Stuck::mutex, std::chrono::milliseconds(500)},
    StuckCase{"FileLock", Stuck::file_lock, std::chrono::milliseconds(500)},
    StuckCase{"Both", Stuck::both, std::chrono::milliseconds(1500)},
    StuckCase{"BothAndTheSecondFileLock", Stuck::everything, std::chrono::milliseconds(2500)}),
    [](const testing::TestParamInfo<StuckCase>& param) { return std::string(param.param.name); });

// APPDATA with characters outside the system code page, or so long that
// the log file's path passes MAX_PATH: the line reaches the folder that
// APPDATA names, and no other; the folder rule holds there too.
struct AppDataCase {
    const char* name;
    const wchar_t* leaf;       // APPDATA's folder, under the scratch folder
    int depth;                 // 40-character folders between the two
    bool log_folder;           // "Zelvora Nimbrel" made in APPDATA
    const wchar_t* look_alike; // a folder beside it with a look-alike name and its own log folder, or null
};

void PrintTo(const AppDataCase& c, std::ostream* os) {
    *os << c.name;
}

class LogSinkAppData : public LogSink, public testing::WithParamInterface<AppDataCase> {
protected:
    void TearDown() override {
        // The long folders are removed through their extended form.
        std::error_code ignored;
        fs::remove_all(extended(root_.path().wstring() + L"\\deep"), ignored);
        LogSink::TearDown();
    }
    // A path of the scratch folder in its "\\?\" form, which every file
    // function below takes however long the path.
    static fs::path extended(const std::wstring& path) { return fs::path(L"\\\\?\\" + path); }
};

TEST_P(LogSinkAppData, ReachesTheFolderAppDataNames) {
    const AppDataCase& c = GetParam();
    std::wstring appdata = root_.path().wstring();
    if (c.depth > 0) appdata += L"\\deep";
    if (c.depth > 0) {
        ASSERT_TRUE(fs::create_directory(extended(appdata)));
    }
    for (int i = 0; i < c.depth; ++i) {
        appdata += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(fs::create_directory(extended(appdata)));
    }
    const std::wstring parent = appdata;
    appdata += L"\\";
    appdata += c.leaf;
    ASSERT_TRUE(fs::create_directory(extended(appdata)));
    if (c.log_folder) {
        ASSERT_TRUE(fs::create_directory(extended(appdata + L"\\Zelvora Nimbrel")));
    }
    const fs::path file = extended(appdata + L"\\Zelvora Nimbrel\\zelcam.log");
    std::optional<fs::path> look_alike_file;
    if (c.look_alike != nullptr) {
        const std::wstring look_alike = parent + L"\\" + c.look_alike;
        ASSERT_TRUE(fs::create_directory(extended(look_alike)));
        ASSERT_TRUE(fs::create_directory(extended(look_alike + L"\\Zelvora Nimbrel")));
        look_alike_file = extended(look_alike + L"\\Zelvora Nimbrel\\zelcam.log");
    }
    if (c.depth > 0) {
        ASSERT_GT(file.wstring().size() - 4, std::size_t{260});
    }
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", appdata.c_str()));

    write_log_line(record);
    write_log_line(record);

    if (c.log_folder) {
        EXPECT_EQ(read_file(file), stored_line + stored_line);
    } else {
        EXPECT_FALSE(fs::exists(extended(appdata + L"\\Zelvora Nimbrel")));
    }
    if (look_alike_file) {
        EXPECT_FALSE(fs::exists(*look_alike_file));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSinkAppData, testing::Values(
    AppDataCase{"Cyrillic", L"\u0420\u043e\u0443\u043c\u0438\u043d\u0433", 0, true, nullptr},
    AppDataCase{"BesideABestFitLookAlike", L"Dvo\u0159\u00e1k", 0, true, L"Dvor\u00e1k"},
    AppDataCase{"LookAlikeOnly", L"Dvo\u0159\u00e1k", 0, false, L"Dvor\u00e1k"},
    AppDataCase{"LongerThanMaxPath", L"Roaming", 6, true, nullptr},
    AppDataCase{"LongerThanMaxPathCyrillic", L"\u0420\u043e\u0443\u043c\u0438\u043d\u0433", 6, true, nullptr},
    AppDataCase{"LongerThanMaxPathFolderAbsent", L"Roaming", 6, false, nullptr}),
    [](const testing::TestParamInfo<AppDataCase>& param) { return std::string(param.param.name); });

// Every byte value, an LF or a CR LF inside the text among them, is stored
// as the C runtime's text mode stores it: each LF as CR LF, all else as is.
TEST_F(LogSink, StoresEveryByteAsTextModeDoes) {
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
    ASSERT_EQ(bytes[10], '\n');

    write_log_line(bytes + "\r\n\n");

    EXPECT_EQ(read_file(file_), bytes.substr(0, 10) + "\r\n" + bytes.substr(11) + "\r\r\n" + "\r\n" + "\r\n");
}

} // namespace

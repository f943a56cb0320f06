// The log record natively: time text, invocation message and record layout,
// with write_log_line() recorded by the fake sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "log_platform.h"
#include "log_record.h"
#include "recording_log_sink.h"

namespace {

// Ticks are 100-nanosecond units counted from 1970 UTC, so 10,000 of them make a millisecond.
constexpr std::int64_t second = 10'000'000;
constexpr std::int64_t millisecond = 10'000;

// Puts the process in time zone `tz` for the test's lifetime.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        // The old value is copied into a string first, because setenv() may invalidate the pointer
        // that getenv() returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        // The C library converts by its own cached zone data, which tzset() reloads from TZ.
        tzset();
    }
    // A TZ that was unset is removed again rather than set to an empty string, which is a
    // different setting.
    ~TimeZone() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// In these POSIX zone strings the offset is what must be added to local time to reach UTC, so
// "IST-5:30" lies five and a half hours ahead of UTC.
struct TimeCase {
    const char* tz;
    std::int64_t ticks;
    const char* expected;
};

// GoogleTest finds this by argument type and uses it to name the case in a failure message.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << "TZ=" << c.tz << " ticks=" << c.ticks;
}

class FormatLogTime : public testing::TestWithParam<TimeCase> {};

TEST_P(FormatLogTime, GivesLocalTimeOfDayWithMilliseconds) {
    const TimeCase& c = GetParam();
    // The zone has to outlive the format_log_time() call below.
    const TimeZone zone(c.tz);
    EXPECT_EQ(format_log_time(c.ticks), c.expected);
}

// Parts of a millisecond are dropped, not rounded: 9,999 ticks still give .000. Below zero the
// rounding goes down, so tick -1 is 23:59:59.999. The oldest tick lies 10,085.4775808 seconds past
// a whole number of days before 1970, which leaves 76,314.522 seconds of its day, or 21:11:54.522.
// For the local midnight case, 66,600 seconds is 18:30 UTC, and 5:30 more makes 24:00.
INSTANTIATE_TEST_SUITE_P(Cases, FormatLogTime, testing::Values(
    TimeCase{"UTC0", 0, "00:00:00.000"},
    TimeCase{"UTC0", millisecond - 1, "00:00:00.000"},
    TimeCase{"UTC0", 3723 * second + 4 * millisecond, "01:02:03.004"},
    TimeCase{"UTC0", 34867 * second + 52 * millisecond, "09:41:07.052"},
    TimeCase{"UTC0", 10 * second + 5 * millisecond, "00:00:10.005"},
    TimeCase{"UTC0", 10 * second + 42 * millisecond, "00:00:10.042"},
    TimeCase{"UTC0", 86400 * second - 1, "23:59:59.999"},
    TimeCase{"UTC0", 1'700'000'000 * second + 999 * millisecond, "22:13:20.999"},
    // Before 1970 the time counts back from midnight, down to the oldest tick.
    TimeCase{"UTC0", -1, "23:59:59.999"},
    TimeCase{"UTC0", std::numeric_limits<std::int64_t>::min(), "21:11:54.522"},
    // Half-hour offset, and the day rolling over at local midnight.
    TimeCase{"IST-5:30", 0, "05:30:00.000"},
    TimeCase{"IST-5:30", 66600 * second + 42 * millisecond, "00:00:00.042"},
    // Daylight saving time: 12:00 UTC in January and in July.
    TimeCase{"EST5EDT,M3.2.0,M11.1.0", 1'673'784'000 * second, "07:00:00.000"},
    TimeCase{"EST5EDT,M3.2.0,M11.1.0", 1'688'212'800 * second, "08:00:00.000"}));

struct MessageCase {
    std::vector<const char*> arguments; // after the start name
    const char* expected;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.expected));
}

class InvocationMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(InvocationMessage, ListsArgumentsAfterTheStartName) {
    std::vector<const char*> argv{"zelcam.exe"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    argv.push_back(nullptr);
    // The closing null is not counted in argc: two arguments make a vector of four, argc is 3 and
    // the message ends in (2).
    EXPECT_EQ(invocation_message(static_cast<int>(argv.size() - 1), argv.data()), GetParam().expected);
}

// Each argument is followed by one space, and the closing bracket has a space of its own. No
// arguments therefore leave two spaces between the brackets, and a single empty argument leaves
// three.
INSTANTIATE_TEST_SUITE_P(Cases, InvocationMessage, testing::Values(
    MessageCase{{}, "args [  ] (0)"},
    MessageCase{{""}, "args [   ] (1)"},
    MessageCase{{"-d=3", "-b=5"}, "args [ -d=3 -b=5  ] (2)"},
    MessageCase{{"-bg=C:\\My Pictures\\new.png", " "}, "args [ -bg=C:\\My Pictures\\new.png    ] (2)"},
    // Every byte but CR and LF is kept as received, backslashes included.
    MessageCase{{"\t\x01\x1b\x7f\xe9\\\\r"}, "args [ \t\x01\x1b\x7f\xe9\\\\r  ] (1)"},
    // CR and LF are made visible, so an argument cannot start a forged record.
    MessageCase{{"a\nb", "\r\n"}, "args [ a\\nb \\r\\n  ] (2)"},
    MessageCase{{"x\n09:41:07.052 948 INFO main:95 args [  ] (0)"},
                "args [ x\\n09:41:07.052 948 INFO main:95 args [  ] (0)  ] (1)"}));

class LogRecordTest : public testing::Test {
protected:
    // The fake sink's state is global, so texts or a pending throw from one test would otherwise
    // reach the next.
    void SetUp() override {
        recording_log_sink::lines.clear();
        recording_log_sink::throw_next = false;
    }
};

TEST_F(LogRecordTest, EndingHandsTheWholeTextOverOnce) {
    {
        LogRecord record;
        // The string_view covers only two characters, so "d" must not appear. The lowest int32 is
        // written as a subtraction because 2147483648 alone does not fit the type.
        record << "a" << std::string_view("bcd", 2) << std::string("|") << std::int32_t{-2147483647 - 1} << " "
               << std::uint32_t{4294967295u} << " " << std::int32_t{0};
        EXPECT_TRUE(recording_log_sink::lines.empty()) << "written before its end";
    }
    EXPECT_EQ(recording_log_sink::lines, std::vector<std::string>{"abc|-2147483648 4294967295 0"});
}

TEST_F(LogRecordTest, AnEmptyRecordIsStillOneLine) {
    { LogRecord record; }
    EXPECT_EQ(recording_log_sink::lines, std::vector<std::string>{""});
}

// The record is written as it is destroyed, where an escaping exception would end the process. The
// fake stores the text before it throws, so "lost" is listed too, and "next" shows that later
// records still get through.
TEST_F(LogRecordTest, AFailingSinkDoesNotEscapeTheRecord) {
    recording_log_sink::throw_next = true;
    LogRecord() << "lost";
    LogRecord() << "next";
    EXPECT_EQ(recording_log_sink::lines, (std::vector<std::string>{"lost", "next"}));
}

std::int64_t now_ticks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, second>>;
    // The cast drops what is finer than a tick, and the tick length comes from the same constant
    // as the cases above.
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(LogRecordTest, InvocationRecordCarriesTimeThreadLevelOriginAndMessage) {
    const TimeZone zone("IST-5:30");
    const char* argv[] = {"zelcam.exe", "-d=3", "-b=5", nullptr};
    // The record's own time cannot be known in advance, so it is bracketed by two readings
    // formatted in the same zone.
    const std::string before = format_log_time(now_ticks());
    write_invocation_record(3, argv);
    const std::string after = format_log_time(now_ticks());

    ASSERT_EQ(recording_log_sink::lines.size(), 1u);
    const std::string& line = recording_log_sink::lines[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((\d\d:\d\d:\d\d\.\d\d\d) ([1-9]\d*) (.*))"))) << line;
    EXPECT_EQ(m[3].str(), "INFO main:95 args [ -d=3 -b=5  ] (2)");
    EXPECT_EQ(m[2].str(), std::to_string(current_thread_id()));
    const std::string time = m[1].str();
    // The times are fixed-width digits, so comparing them as strings orders them by time of day.
    // If before is 23:59:59.999 and after is 00:00:00.001, a valid time is late enough or early
    // enough, but not both.
    if (before <= after) {
        EXPECT_TRUE(before <= time && time <= after) << before << " <= " << time << " <= " << after;
    } else { // local midnight passed during the call
        EXPECT_TRUE(before <= time || time <= after) << before << " <= " << time << " <= " << after;
    }
}

} // namespace

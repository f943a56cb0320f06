// Generated command lines, odd ones included, end in one of the defined
// outcomes, each with exactly one log record; long arguments pass whole.
#include <windows.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using e2e::exit_failure;

// The log's records; an unended last one is marked so that it matches none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // An unended record gets extra text at its end, so the comparison of the record's tail in both
    // tests fails for it.
    if (!test_support::split_crlf_lines(text, lines)) lines.back() += "<no line end>";
    return lines;
}

class Stress : public e2e::ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_TRUE(test_support::make_folder(scratch + "Zelvora Nimbrel"));
    }
    std::string log_file() const { return scratch + "Zelvora Nimbrel\\zelcam.log"; }
    // scratch ends in a backslash, as log_file() relies on. It is cut off here so that APPDATA
    // names the folder without one. Runs of one test share the folder, so their records pile up in
    // one log.
    e2e::ToolRun run_logged(const std::vector<std::string>& args) { return run(args, {{"APPDATA", scratch.substr(0, scratch.size() - 1)}}); }
};

// Arguments made of a switch prefix (or none) and an awkward value.
std::vector<std::string> generate_arguments(std::mt19937& random) {
    static const char* const prefixes[] = {"-h", "-v", "-e", "-r", "-u", "-d=", "-b=", "-bg=", "-q", "-m=",
                                           "",   "x",  "--", "-B=", "/d=", "-d", "-bg"};
    // The numbers lie on both sides of the signed and unsigned 32-bit limits: 2147483647 and
    // 2147483648, 4294967295 and 4294967296. The rest mixes signs, blanks, control characters,
    // quotes and backslashes that command-line quoting has to carry through.
    static const char* const values[] = {
        "", "0", "10", "11", "2147483647", "2147483648", "4294967295", "4294967296", "-1", "-4294967295",
        "-4294967296", "+7", " 12", "\t3", "99999999999999999999", "abc", "4.9", "0x1F", "\"quoted\"", "a b",
        "\t", "\x01\x02\x1b", "\x7f", "\\", "trailing\\", "\\\"", "=", "C:\\My Pictures\\a.png", "\xe9t\xe9",
        "line\nbreak", "cr\rhere"};
    // Zero to five arguments. "-d=" with "2147483648" gives "-d=2147483648", and two empty halves
    // give an empty argument.
    std::vector<std::string> args(random() % 6);
    for (auto& arg : args) {
        arg = std::string(prefixes[random() % std::size(prefixes)]) + values[random() % std::size(values)];
    }
    return args;
}

TEST_F(Stress, EveryGeneratedCommandLineEndsInADefinedOutcome) {
    static const char* const failure_starts[] = {"Invalid camera id: ", "Camera id too large: ",
                                                 "Invalid blur level: ", "Blur level too large: "};
    // The seed is fixed, so a failing command line can be met again by running the test again.
    std::mt19937 random(20261220);
    constexpr int runs = 300;
    for (int i = 0; i < runs; ++i) {
        const std::vector<std::string> args = generate_arguments(random);
        std::ostringstream shown;
        for (const auto& arg : args) shown << '[' << arg << "] ";
        // Adds the arguments to the failure messages of this round; the brackets make empty and
        // blank ones visible.
        SCOPED_TRACE(shown.str());

        const e2e::ToolRun r = run_logged(args);
        // Other codes, such as that of a crash, stop the test here. They are shown in hexadecimal,
        // the usual form of Windows status codes.
        ASSERT_TRUE(r.exit_code == 0 || r.exit_code == exit_failure) << std::hex << r.exit_code;
        if (r.exit_code == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            // The array's size stands for "no known message". A match replaces it with the
            // message's index, where 0 and 1 refuse a camera and 2 and 3 a blur level.
            std::size_t known = std::size(failure_starts);
            for (std::size_t k = 0; k < std::size(failure_starts); ++k) {
                if (r.err.rfind(failure_starts[k], 0) == 0) known = k;
            }
            ASSERT_LT(known, std::size(failure_starts)) << r.err;
            // The message is known to be non-empty here, since it begins with one of the texts
            // above, so taking off two characters cannot wrap around.
            EXPECT_EQ(r.err.substr(r.err.size() - 2), "\r\n");
            // A refused camera applies nothing; a refused blur level may
            // follow a selected camera, and nothing comes after it.
            const bool camera_selected = known >= 2 && r.calls.size() == 1 && r.calls[0].rfind("select_camera ", 0) == 0;
            if (camera_selected) {
                // "select_camera " is 14 characters long, so the call "select_camera 10" leaves
                // "10" and the expected output is "camera: 10".
                EXPECT_EQ(r.out, "camera: " + r.calls[0].substr(14) + "\r\n");
            } else {
                EXPECT_EQ(r.out, "");
                EXPECT_TRUE(r.calls.empty());
            }
        }

        const std::vector<std::string> records = lines_of(test_support::read_file(log_file()));
        // The log is not cleared between rounds: after round i it must hold i + 1 records, and the
        // newest is the last.
        ASSERT_EQ(records.size(), static_cast<std::size_t>(i + 1)) << "one record per run";
        const std::string& record = records.back();
        EXPECT_NE(record.find(" INFO main:95 args [ "), std::string::npos) << record;
        EXPECT_EQ(record.substr(record.rfind(" ] (")), " ] (" + std::to_string(args.size()) + ")");
    }
}

TEST_F(Stress, LongArgumentReachesLibraryAndLogWhole) {
    std::string path(30000, 'p');
    // Backslashes fall at 0, 100, up to 29900, so the last character is a 'p'. The whole argument
    // stays below the 32767 characters Windows allows for a command line.
    for (std::size_t i = 0; i < path.size(); i += 100) path[i] = '\\';
    const e2e::ToolRun r = run_logged({"-bg=" + path});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, "setting background " + path + "\r\n");
    EXPECT_EQ(r.calls, std::vector<std::string>{"set_bg_image " + path});
    const std::vector<std::string> records = lines_of(test_support::read_file(log_file()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(records[0].find(" INFO main:95 ")), " INFO main:95 args [ -bg=" + path + "  ] (1)");
}

} // namespace

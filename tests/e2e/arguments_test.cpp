// How the tool reads its command line: UTF-16 arguments narrowed to the
// system code page without best fit, no wildcard expansion, and the start
// name exactly as typed.
#include <windows.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

using Calls = std::vector<std::string>;

// This process's current folder, changed for as long as the object lives; a
// child started meanwhile inherits it.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) {
        char old[MAX_PATH];
        old_.assign(old, GetCurrentDirectoryA(MAX_PATH, old));
        EXPECT_TRUE(SetCurrentDirectoryA(folder.c_str())) << folder;
    }
    ~CurrentFolder() { SetCurrentDirectoryA(old_.c_str()); }

private:
    std::string old_;
};

class Arguments : public e2e::ToolTest {};

// The arguments go to the tool as UTF-16 (written here in UTF-8); the expected
// bytes are those of code page 1252, the one Wine gives here.
TEST_F(Arguments, ReachTheLibraryInTheSystemCodePageWithoutBestFit) {
    ASSERT_EQ(GetACP(), 1252u) << "the expected bytes below are code page 1252's";
    const struct {
        const char* typed; // UTF-8
        const char* received;
    } cases[] = {
        // A full-width quotation mark (U+FF02) would best-fit to '"', which
        // the Windows runtime then takes as quoting, splitting the argument
        // and letting "-r" through as a switch of its own.
        {"-bg=a\xEF\xBC\x82 -r \xEF\xBC\x82" "b", "a? -r ?b"},
        // Full-width hyphen-minus (U+FF0D) and reverse solidus (U+FF3C).
        {"-bg=\xEF\xBC\x8Dr\xEF\xBC\xBCx", "?r?x"},
        // A character of the code page keeps its byte; one it lacks is '?'.
        {"-bg=K\xC3\xB6ln-\xE6\x9D\x8E.png", "K\xF6ln-?.png"},
    };
    for (const auto& c : cases) {
        const e2e::ToolRun r = run_tool(e2e::recording_tool(), {c.typed}, {}, CP_UTF8);
        EXPECT_EQ(r.out, std::string("setting background ") + c.received + "\r\n") << c.typed;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.calls, Calls{std::string("set_bg_image ") + c.received}) << c.typed;
    }
}

TEST_F(Arguments, WildcardsStayAsTyped) {
    ASSERT_TRUE(test_support::make_folder(scratch + "Zelvora Nimbrel"));
    test_support::write_file(scratch + "camera.dll", "");
    const CurrentFolder here(scratch); // where "*" and "*.dll" would match files
    const e2e::ToolRun r = run({"*", "*.dll", "-bg=*.dll"}, {{"APPDATA", scratch.substr(0, scratch.size() - 1)}});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.calls, Calls{"set_bg_image *.dll"});
    const std::string log = test_support::read_file(scratch + "Zelvora Nimbrel\\zelcam.log");
    EXPECT_NE(log.find(" INFO main:95 args [ * *.dll -bg=*.dll  ] (3)\r\n"), std::string::npos) << log;
}

TEST_F(Arguments, HelpStartsWithTheStartNameAsTyped) {
    const CurrentFolder here(test_support::own_folder());
    for (const char* name : {"zelcam", "zelcam.exe", ".\\zelcam.exe", "..\\e2e\\ZelCam.exe"}) {
        const e2e::ToolRun r = run_tool(name, {"-h"});
        EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), std::string(name) + " [options]");
        EXPECT_EQ(r.exit_code, 0u) << name;
    }
}

} // namespace

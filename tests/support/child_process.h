// Starting a program under test the way a console user's shell would: a
// command line the C runtime reads back argument for argument, this process's
// environment with some variables set or removed, standard input from NUL
// and standard output and error into files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unique_handle.h"

namespace test_support {

// Environment changes for a child: a value sets the variable, nullopt removes
// it. Everything else is inherited from this process.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Quotes one argument so that the C runtime's command-line parser gives it
// back unchanged (spaces, tabs, newlines, quotes, trailing backslashes,
// empty); an argument that needs none is returned as it is.
std::string quote_argument(const std::string& arg);

// This process's environment with `changes` applied in order, as the block
// CreateProcess takes: "name=value" entries each ending in NUL, sorted by name
// without regard to case (the way Windows keeps them), then one more NUL.
std::string environment_block(const EnvChanges& changes);

// Opens `path` (a file, or a device such as NUL) for `access`, shared for
// reading and writing, with a handle a child process inherits. `disposition`
// is CreateFile's (CREATE_ALWAYS, OPEN_EXISTING, ...). Invalid on failure.
UniqueHandle open_inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition);

// A started child. Owns its process and primary-thread handles; nothing is
// owned when it did not start.
struct ChildProcess {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD thread_id = 0;   // the primary thread, which runs main
    DWORD start_error = 0; // GetLastError() when it could not start
    bool started() const { return process.valid(); }
};

// Starts `program` with `args` after it, in the environment of `env`, in
// `working_folder` (empty: this process's). `program` is a path, or a bare
// name that is looked up as a command line's first word is (this program's
// folder first); argv[0] is exactly this text. Standard input reads NUL;
// standard output and error go to `out_file` and `err_file`, created or
// emptied (NUL discards). The parent's handles to those files are closed once
// the child holds its own. `creation_flags` reach CreateProcess unchanged (for
// example CREATE_SUSPENDED, or DEBUG_ONLY_THIS_PROCESS for a caller that then
// runs the debug loop itself). A start that fails is tried again, three
// times in all, as Wine now and then fails one. The command line reaches the
// child as UTF-16, converted from `code_page` (CP_UTF8 for arguments the
// system code page cannot hold).
ChildProcess start_process(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                           const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                           DWORD creation_flags = 0, const std::filesystem::path& working_folder = {},
                           UINT code_page = CP_ACP);

struct ProcessResult {
    std::string out;             // standard output, byte for byte
    std::string err;             // standard error, byte for byte
    std::uint32_t exit_code = 0; // as GetExitCodeProcess gives it
    bool started = false;
    std::uint32_t start_error = 0; // GetLastError() when it could not start
};

// Whether a run never got to the program itself: the start failed, or Wine
// ended the new process with status 1 before it ran, which it does now and
// then (about once in thousands of starts, "failed to map the shared user
// data"). The programs under test never exit with 1 and no output.
bool wine_lost_the_start(const ProcessResult& result);

// Waits at most `timeout_ms` for a started `child` to end, and ends one still
// running then with exit code 0xDEAD; its output read back from `out_file`
// and `err_file` (an empty path: not read).
ProcessResult finish_process(const ChildProcess& child, const std::filesystem::path& out_file,
                             const std::filesystem::path& err_file, unsigned timeout_ms);

// Runs `program` as start_process does, with its output in stdout.bin and
// stderr.bin in `output_folder`, and waits for its end. One still running
// after `timeout_ms` is ended with exit code 0xDEAD. A start that Wine lost
// (wine_lost_the_start) is tried again, three times in all.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                          const std::filesystem::path& output_folder, unsigned timeout_ms = 60000,
                          UINT code_page = CP_ACP);

} // namespace test_support

// Runs a Windows program the way a console user's shell would, with its
// standard output and error captured into files, and hands back the exact
// bytes and the full 32-bit exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Environment changes for the child: a value sets the variable, nullopt
// removes it. Everything else is inherited.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProcessResult {
    std::string out;            // standard output, byte for byte
    std::string err;            // standard error, byte for byte
    std::uint32_t exit_code = 0; // as GetExitCodeProcess gives it
    bool started = false;
    std::uint32_t start_error = 0; // GetLastError() when it could not start
};

// Quotes one argument so that the C runtime's command-line parser gives it
// back unchanged (spaces, tabs, quotes, trailing backslashes, empty).
std::string quote_argument(const std::string& arg);

// Runs `program` with `args` (after argv[0], which is `program` as given) in
// `directory`, waits at most `timeout_ms`. Output files live in `scratch`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                          const std::string& scratch, unsigned timeout_ms = 60000);

// A fresh, empty, uniquely named folder under the temporary folder.
std::string make_scratch_folder();

// The folder holding this test program, with a trailing backslash.
std::string own_folder();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool copy_file(const std::string& from, const std::string& to);
bool make_folder(const std::string& path);

} // namespace e2e

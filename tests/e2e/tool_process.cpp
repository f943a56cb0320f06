/*
 * Runs a child program and brings back its output and exit code, with small file helpers for
 * setting up such runs. run_process opens the output files, joins the quoted arguments into one
 * command line, builds the environment block, starts the child and waits, and reads the files once
 * its own handles to them are gone. Folder strings here end in a backslash, because file names are
 * appended to them directly. The one piece of shared state is the counter that numbers scratch
 * folders.
 */
#include "tool_process.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "unique_handle.h"

namespace e2e {
namespace {

UniqueHandle create_inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
    // TRUE marks the handle as inheritable; without it the child could not use the handle as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return UniqueHandle(h);
}

// The current environment with the changes applied, as a block sorted the way
// Windows keeps it (names compared without regard to case).
std::string environment_block(const EnvChanges& changes) {
    auto less = [](const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) < 0; };
    // Names that differ only in case share one entry, so a change to "PATH" replaces an inherited
    // "Path" instead of adding a second variable.
    std::map<std::string, std::string, decltype(less)> vars(less);
    char* block = GetEnvironmentStringsA();
    // The block is a run of null-terminated entries closed by an empty one, so each step skips an
    // entry and its null.
    for (const char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
        const std::string entry(p);
        const std::size_t eq = entry.find('=', 1); // "=C:=C:\..." entries start with '='
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsA(block);
    for (const auto& [name, value] : changes) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::string result;
    for (const auto& [name, value] : vars) result += name + "=" + value + '\0';
    // A second null ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
    result += '\0';
    return result;
}

} // namespace

std::string quote_argument(const std::string& arg) {
    // Backslashes alone need no quoting, because the parser treats them specially only in front of
    // a quote.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    // The loop has no end condition of its own: it leaves by the break below, once the end is
    // reached after a possibly empty run of backslashes. An empty argument leaves at once and
    // becomes "".
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == '\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            quoted.append(backslashes * 2, '\\'); // they precede the closing quote
            break;
        }
        if (*it == '"') {
            // Each backslash is doubled and one more escapes the quote itself, so \" becomes \\\".
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            // In front of an ordinary character backslashes stand for themselves, so C:\My Files
            // keeps its single one.
            quoted.append(backslashes, '\\');
        }
        quoted += *it;
    }
    return quoted + "\"";
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                          const std::string& scratch, unsigned timeout_ms) {
    ProcessResult result;
    const std::string out_path = scratch + "stdout.bin";
    const std::string err_path = scratch + "stderr.bin";
    {
        // Reading from NUL gives end of file at once, so a child that reads its input does not
        // wait for a keyboard.
        UniqueHandle in = create_inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
        UniqueHandle out = create_inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
        UniqueHandle err = create_inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
        // Here started stays false and start_error stays 0, as no start was attempted.
        if (!out.valid() || !err.valid()) return result;

        std::string command_line = quote_argument(program);
        for (const auto& arg : args) command_line += " " + quote_argument(arg);
        std::string block = environment_block(env);

        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION info{};
        // TRUE lets the child inherit the three handles, which STARTF_USESTDHANDLES requires. The
        // null folder argument makes it start in this process's current folder.
        if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr,
                            &startup, &info)) {
            // Read at once, before another system call can replace the error.
            result.start_error = GetLastError();
            return result;
        }
        UniqueHandle process(info.hProcess);
        UniqueHandle thread(info.hThread);
        result.started = true;
        if (WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
            // 0xDEAD becomes the exit code that marks a run ended at its time limit. Termination
            // is asynchronous, so a second, bounded wait lets it finish before the code and files
            // are read.
            TerminateProcess(process.get(), 0xDEAD);
            WaitForSingleObject(process.get(), 5000);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        result.exit_code = code;
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::string make_scratch_folder() {
    // The process id keeps test programs running side by side apart, and the atomic counter does
    // the same for threads within one.
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    for (;;) {
        std::ostringstream name;
        name << temp << "zelcam-e2e-" << GetCurrentProcessId() << "-" << counter++ << "\\";
        if (CreateDirectoryA(name.str().c_str(), nullptr)) return name.str();
        // A name already taken leads to the next number. Other errors would repeat for each
        // number, so they end the search with an empty string.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
}

std::string own_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    // Cuts after the last backslash, which stays in the result so that a file name can follow
    // directly.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// FALSE lets the copy replace an existing target.
bool copy_file(const std::string& from, const std::string& to) { return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0; }

// Makes one level only: the parent must exist, and a folder that is already there gives false.
bool make_folder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

} // namespace e2e

/*
 * Starts a program with its standard handles on files and gathers what it left behind. run_process
 * repeats run_once, which joins start_process and finish_process over the same two output files,
 * until wine_lost_the_start says the program was reached or the tries run out. start_process takes
 * its command line from quote_argument and its variables from environment_block. A caller that
 * must act while the child lives calls the two halves itself, with the same paths for both.
 */
#include "child_process.h"

#include <cstring>
#include <map>

#include "test_files.h"
#include "wide_text.h"

namespace test_support {

std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        // A run of backslashes is counted first, since how it must be written depends on the
        // character that follows it.
        while (it != arg.end() && *it == '\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            quoted.append(backslashes * 2, '\\'); // they precede the closing quote
            break;
        }
        if (*it == '"') {
            // Each backslash is doubled and one more escapes the quote: a\"b, with one backslash,
            // gets 1 * 2 + 1 = 3 before its quote mark.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted += *it;
    }
    return quoted + "\"";
}

std::string environment_block(const EnvChanges& changes) {
    // The map's order is also the block's order, and names differing only in case are one key, so
    // a change to "path" replaces an inherited "Path" rather than adding a second entry.
    auto less = [](const std::string& a, const std::string& b) { return _stricmp(a.c_str(), b.c_str()) < 0; };
    std::map<std::string, std::string, decltype(less)> vars(less);
    char* block = GetEnvironmentStringsA();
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
    // The entries carry their own NULs inside the string, so its length, not strlen, tells where
    // the block ends.
    result += '\0';
    return result;
}

UniqueHandle open_inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return UniqueHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

ChildProcess start_process(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                           const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                           DWORD creation_flags, const std::filesystem::path& working_folder, UINT code_page) {
    ChildProcess child;
    // These three handles close when this function returns, on every path; by then a started child
    // has inherited its own.
    const UniqueHandle in = open_inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    const UniqueHandle out = open_inheritable(out_file, GENERIC_WRITE, CREATE_ALWAYS);
    const UniqueHandle err = open_inheritable(err_file, GENERIC_WRITE, CREATE_ALWAYS);
    if (!in.valid() || !out.valid() || !err.valid()) {
        child.start_error = GetLastError();
        return child;
    }

    std::string command_line = quote_argument(program);
    for (const auto& arg : args) command_line += " " + quote_argument(arg);
    // Not const, because CreateProcessW may write into the command line buffer it is given.
    std::wstring wide_command_line = widen(command_line, code_page);
    // A bare name is looked up the way a command line's first word is.
    const bool bare_name = program.find_first_of("\\/") == std::string::npos;
    const std::wstring application = widen(program, CP_ACP);
    std::wstring block = widen(environment_block(env), CP_ACP);
    const std::wstring folder = working_folder.wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles set below would be ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    // Under Wine a start among many at once now and then fails outright
    // (ERROR_INTERNAL_ERROR) with nothing started; the same call then works.
    for (int attempt = 0;; ++attempt) {
        // A null application name makes CreateProcessW search for the command line's first word; a
        // path is passed as it stands. TRUE lets the child inherit the handles, and the flag for a
        // Unicode environment is needed because the block is wide.
        if (CreateProcessW(bare_name ? nullptr : application.c_str(), wide_command_line.data(), nullptr, nullptr,
                           TRUE, creation_flags | CREATE_UNICODE_ENVIRONMENT, block.data(),
                           folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
            break;
        }
        child.start_error = GetLastError();
        // Attempts 0, 1 and 2 make three tries with two pauses between them; the last error stays
        // in start_error.
        if (attempt == 2) return child;
        Sleep(50);
    }
    // Clears the error an earlier attempt may have left.
    child.start_error = 0;
    child.process = UniqueHandle(info.hProcess);
    child.thread = UniqueHandle(info.hThread);
    child.thread_id = info.dwThreadId;
    return child;
}

ProcessResult finish_process(const ChildProcess& child, const std::filesystem::path& out_file,
                             const std::filesystem::path& err_file, unsigned timeout_ms) {
    ProcessResult result;
    result.start_error = child.start_error;
    if (!child.started()) return result;
    result.started = true;
    if (WaitForSingleObject(child.process.get(), timeout_ms) != WAIT_OBJECT_0) {
        // Termination only begins here, so the second wait gives the process up to five seconds to
        // be gone before its exit code and files are read.
        TerminateProcess(child.process.get(), 0xDEAD);
        WaitForSingleObject(child.process.get(), 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    result.exit_code = code;
    if (!out_file.empty()) result.out = read_file(out_file);
    if (!err_file.empty()) result.err = read_file(err_file);
    return result;
}

namespace {

// Both halves get the same paths. Each start empties the two files, so a repeated run does not
// show the output of the one before.
ProcessResult run_once(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                       const std::filesystem::path& output_folder, unsigned timeout_ms, UINT code_page) {
    const std::filesystem::path out_path = output_folder / "stdout.bin";
    const std::filesystem::path err_path = output_folder / "stderr.bin";
    const ChildProcess child = start_process(program, args, env, out_path, err_path, 0, {}, code_page);
    return finish_process(child, out_path, err_path, timeout_ms);
}

} // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                          const std::filesystem::path& output_folder, unsigned timeout_ms, UINT code_page) {
    ProcessResult result;
    // When all tries are lost the last result is returned as it is. start_process has its own
    // three tries, so a program that cannot be started may cost nine calls of CreateProcessW.
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = run_once(program, args, env, output_folder, timeout_ms, code_page);
        if (!wine_lost_the_start(result)) break;
    }
    return result;
}

bool wine_lost_the_start(const ProcessResult& result) {
    // A run ended for its timeout has code 0xDEAD, so it does not count as lost and is not
    // repeated.
    return !result.started || (result.exit_code == 1 && result.out.empty() && result.err.empty());
}

} // namespace test_support
